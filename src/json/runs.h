// Reading a long JSON array on every core: its elements are cut into runs of
// consecutive elements, each run is read on some worker, and the results are
// taken in order on the calling thread, so that what the caller sees, the
// first failure included, is what a plain loop over the elements gives.
//
//   struct Part { platform::Status status; std::vector<Digest> digests; };
//   platform::Status s = json::ReadRuns<Part>(list, 4096,
//       [&](std::size_t elements) { out.reserve(elements); },
//       [&](json::ItemIterator first, std::size_t count) { return readPart(first, count); },
//       [&](Part&& part) { append(out, part); });
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "json/json.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace json {

// `sized(n)` is told the number of elements first. `read(first, count)`
// reads `count` elements from `first` and returns a Run whose `status`
// member says whether they could be read; it runs on any worker and must
// only read shared state. `take(run)` gets each good run in order; the first
// run that failed stops the reading and its status is returned.
template <class Run, class Sized, class Read, class Take>
platform::Status ReadRuns(const Value& list, std::size_t perRun, Sized&& sized, Read&& read, Take&& take) {
  std::vector<ItemIterator> starts;
  std::size_t count = 0;
  for (auto item = list.items().begin(); item != std::default_sentinel; ++item, ++count)
    if (count % perRun == 0) starts.push_back(item);
  sized(count);
  platform::Status first;
  platform::OrderedMap<Run>(
      starts.size(), platform::UsableCores(), 8,
      [&](unsigned, std::size_t r) { return read(starts[r], std::min(perRun, count - r * perRun)); },
      [&](std::size_t, Run&& run) {
        if (!run.status) {
          first = std::move(run.status);
          return false;
        }
        take(std::move(run));
        return true;
      });
  return first;
}

}  // namespace json

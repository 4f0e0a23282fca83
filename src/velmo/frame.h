// What every check of the library shares: reading its inputs, and turning a
// result code or an unusable input into the outcome the command line prints.
//
//   velmo::EvidenceOutcome o = velmo::Begin<velmo::EvidenceOutcome>(velmo::Check::kEvidence);
//   auto bytes = velmo::Read(input);
//   if (!bytes) return velmo::BadInput(std::move(o), bytes.error().message());
//   return velmo::Finish(std::move(o), velmo::Code::kBadSeal, "the body ...");   // "BAD_SEAL\n", status 2
#pragma once

#include <cerrno>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"
#include "progress/progress.h"
#include "velmo/outcome.h"
#include "velmo/roots.h"
#include "velmo/verify.h"

namespace velmo {

// The certificates behind a Roots.
struct Roots::Impl {
  pki::Pool pool;
};

struct Progress::Impl {
  progress::Counter counter;
};

// The counter behind a Progress, or null for none.
inline progress::Counter* CounterOf(Progress* p) { return p == nullptr ? nullptr : &p->impl().counter; }

// An empty outcome of the check (code OK, status 0, no text yet).
template <class O>
O Begin(Check check) {
  O o;
  o.check = check;
  o.code = Code::kOK;
  o.status = 0;
  return o;
}

// Sets the code and its status, then adds the code's line to `out` and, when
// `detail` is given, the detail's line to `err`.
void SetCode(Outcome& o, Code code, std::optional<std::string_view> detail = std::nullopt);

template <class O>
O Finish(O o, Code code, std::optional<std::string_view> detail = std::nullopt) {
  SetCode(o, code, detail);
  return o;
}

// An input that cannot be used: "velmo-verify: MESSAGE" on `err`, status 64;
// what `out` holds so far stays.
void SetBadInput(Outcome& o, std::string_view message);

template <class O>
O BadInput(O o, std::string_view message) {
  SetBadInput(o, message);
  return o;
}

// Loads the time zone once per process, whichever thread comes first.
platform::Status LoadTimeZone();

// The system's text for ENOMEM.
std::string OutOfMemoryMessage();

// The machine failed the check: "velmo-verify: MESSAGE" on `err`, status 70.
void SetInternal(Outcome& o, std::string_view message);

// Runs a check and keeps every exception inside the library: memory running
// out, a thread that cannot start, or the time zone that will not load give
// an INTERNAL outcome (status 70).
template <class O, class F>
O Guard(Check check, F&& run) noexcept {
  O failed;
  failed.check = check;
  try {
    if (const platform::Status loaded = LoadTimeZone(); !loaded) {
      SetInternal(failed, loaded.error().message());
      return failed;
    }
    return run();
  } catch (const std::bad_alloc&) {
    SetInternal(failed, OutOfMemoryMessage());
  } catch (const std::exception& e) {
    SetInternal(failed, e.what());
  } catch (...) {
    SetInternal(failed, "unknown failure");
  }
  return failed;
}

// The roots a check is given, or the message of roots that did not load.
platform::Result<const pki::Pool*> PoolOf(const Roots& roots);

// The check instant: the option's, or now.
platform::Instant AtOrNow(const std::optional<Instant>& at);

// The whole input: a file's errors are platform::ReadFile's ("open PATH:
// reason"); a stream's "read NAME: ...".
platform::Result<std::string> Read(const Input& input);

// Reads a JSON input into a record through `decode` (lenient reading); the
// error "NAME: MESSAGE" when it does not parse or decode, or the reading
// error as it stands.
platform::Status ReadJson(const Input& input, const std::function<platform::Status(const json::Value&)>& decode);

// The 1-based place of a 0-based index as a file states it. The index is not
// examined, so even the largest int64 prints its true successor.
std::string Place(std::int64_t index);

}  // namespace velmo

/*
 * Forwards counts to a counter, or drops them when the pointer is null.
 */
#include "progress/progress.h"

namespace progress {

void Add(Counter* counter, std::uint64_t n) {
  if (counter != nullptr) counter->Add(n);
}

void SetTotal(Counter* counter, std::uint64_t total) {
  if (counter != nullptr) counter->SetTotal(total);
}

}  // namespace progress

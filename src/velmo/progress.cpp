/*
 * Holds the counter that CounterOf hands to a check; the destructor is defined here, where Impl is
 * complete.
 */
#include "velmo/frame.h"
#include "velmo/verify.h"

namespace velmo {

Progress::Progress() : impl_(std::make_unique<Impl>()) {}
Progress::~Progress() = default;

std::uint64_t Progress::done() const { return impl_->counter.done(); }
std::uint64_t Progress::total() const { return impl_->counter.total(); }

}  // namespace velmo

// How many threads one check may use.
#include "platform/parallel.h"
#include "velmo/verify.h"

namespace velmo {

void SetThreadsPerCheck(unsigned threads) { platform::LimitCores(threads); }

}  // namespace velmo

/*
 * Converts between instants and calendar days in one zone through cctz, which reads the zone from
 * bytes linked into the program. Load installs Factory, and cctz calls it for a MemorySource to
 * read from. The three conversions share the zone that Load fills, so Load must succeed before
 * them.
 */
#include "tz/tz.h"

#include <chrono>
#include <cstring>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <cctz/zone_info_source.h>

namespace tz::data {
extern const unsigned char kAlmatyTzif[];
extern const std::size_t kAlmatyTzifSize;
}  // namespace tz::data

namespace tz {

namespace {

constexpr const char* kZoneName = "Asia/Almaty";

// Serves the compiled-in TZif bytes to cctz.
class MemorySource : public cctz::ZoneInfoSource {
 public:
  std::size_t Read(void* ptr, std::size_t size) override {
    // Clamped to the bytes left, so a read at the end returns 0, like end of file.
    const std::size_t n = std::min(size, data::kAlmatyTzifSize - pos_);
    std::memcpy(ptr, data::kAlmatyTzif + pos_, n);
    pos_ += n;
    return n;
  }
  int Skip(std::size_t offset) override {
    if (offset > data::kAlmatyTzifSize - pos_) return -1;
    pos_ += offset;
    return 0;
  }

 private:
  std::size_t pos_ = 0;
};

std::unique_ptr<cctz::ZoneInfoSource> Factory(
    const std::string& name, const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>&) {
  // Only the compiled-in zone is ever served: no file on the machine is read.
  if (name == kZoneName) return std::make_unique<MemorySource>();
  return nullptr;
}

cctz::time_zone& Zone() {
  static cctz::time_zone zone;
  return zone;
}

bool loaded = false;

using Seconds = cctz::time_point<cctz::seconds>;

Seconds ToPoint(const platform::Instant& t) { return Seconds(cctz::seconds(t.seconds)); }

}  // namespace

platform::Status Load() {
  if (loaded) return {};
  // Must be set before load_time_zone, which asks the factory for the data.
  cctz_extension::zone_info_source_factory = &Factory;
  if (!cctz::load_time_zone(kZoneName, &Zone())) {
    return platform::Fail(std::string("tz: cannot load the zone ") + kZoneName);
  }
  // Set only on success, so a failed Load can be tried again.
  loaded = true;
  return {};
}

platform::CivilDay DayOf(const platform::Instant& t) {
  const cctz::civil_second cs = cctz::convert(ToPoint(t), Zone());
  return platform::CivilDay{cs.year(), cs.month(), cs.day()};
}

platform::Instant StartOfDay(const platform::CivilDay& day) {
  const cctz::civil_second cs(day.year, day.month, day.day, 0, 0, 0);
  // The offset comes from the zone data for that day: 2024-06-10 at UTC+5 starts at
  // 2024-06-09T19:00:00Z.
  const Seconds p = cctz::convert(cs, Zone());
  return platform::Instant{p.time_since_epoch().count(), 0};
}

int OffsetAt(const platform::Instant& t) { return Zone().lookup(ToPoint(t)).offset; }

}  // namespace tz

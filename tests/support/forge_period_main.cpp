// Writes a period of artefacts for audits of many days at once (see
// forge_period.h) and prints one JSON line: the instant to judge them at, the
// roots file, the days and the number of files written.
//
//   velmo_forge_period OUT --days N --packs P --envelopes E [--seed S]
//       [--media-bytes B] [--break-link DAY] [--drop-day DAY] [--substitute-seal DAY]
//
// DAY is a date of the period (YYYY-MM-DD) or its number, 1 for the first.
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "platform/time.h"
#include "support/forge_period.h"

namespace {

constexpr const char* kUsage =
    "usage: velmo_forge_period OUT --days N --packs P --envelopes E [--seed S]\n"
    "           [--media-bytes B] [--break-link DAY] [--drop-day DAY] [--substitute-seal DAY]\n"
    "DAY: a date of the period (YYYY-MM-DD) or its number, 1 for the first\n";

// Marks a malformed command line found by parse, as opposed to the plain invalid_argument that
// WritePeriod throws for a spec it cannot make.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

template <typename T>
T number(std::string_view name, std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end is checked too: "3x"
  // yields 3 but is refused. Empty text, a value out of range for T and, for an unsigned T, a
  // minus sign fail through ec.
  if (ec != std::errc() || end != text.data() + text.size())
    throw UsageError(fmt::format("{} takes a number, not \"{}\"", name, text));
  return value;
}

// The day's place in the period, from 0.
int dayIndex(std::string_view name, std::string_view text, const forge::PeriodSpec& spec) {
  // "2025-01-03" and "3" both give 2. The range is not checked here: "0" gives -1, which checkSpec
  // refuses later.
  if (auto day = platform::ParseDay(text))
    return static_cast<int>(platform::DaysFromCivil(*day) -
                            platform::DaysFromCivil(*platform::ParseDay(spec.firstDay)));
  return number<int>(name, text) - 1;
}

forge::PeriodSpec parse(int argc, char** argv, std::string& out) {
  // Collected first and read afterwards, so options may come in any order and a repeated one keeps
  // its last value.
  std::map<std::string, std::string, std::less<>> options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--")) {
      if (i + 1 == argc) throw UsageError(fmt::format("{} needs a value", arg));
      // Takes the next argument as the value whatever it looks like, even if it starts with "--".
      options[std::string(arg)] = argv[++i];
    } else if (out.empty()) {
      out = arg;
    } else {
      throw UsageError("one output folder only");
    }
  }
  forge::PeriodSpec spec;
  for (const char* required : {"--days", "--packs", "--envelopes"})
    if (!options.contains(required)) throw UsageError(fmt::format("{} is required", required));
  if (out.empty()) throw UsageError("no output folder");
  // The three day options only pass the name check here; dayIndex reads them after the loop.
  for (const auto& [name, value] : options) {
    if (name == "--days") {
      spec.days = number<int>(name, value);
    } else if (name == "--packs") {
      spec.packs = number<int>(name, value);
    } else if (name == "--envelopes") {
      spec.envelopes = number<int>(name, value);
    } else if (name == "--seed") {
      spec.seed = number<std::uint64_t>(name, value);
    } else if (name == "--media-bytes") {
      spec.mediaBytes = number<std::size_t>(name, value);
    } else if (name != "--break-link" && name != "--drop-day" && name != "--substitute-seal") {
      throw UsageError(fmt::format("unknown option {}", name));
    }
  }
  if (auto it = options.find("--break-link"); it != options.end())
    spec.breakLink = dayIndex(it->first, it->second, spec);
  if (auto it = options.find("--drop-day"); it != options.end()) spec.dropDay = dayIndex(it->first, it->second, spec);
  if (auto it = options.find("--substitute-seal"); it != options.end())
    spec.substituteSeal = dayIndex(it->first, it->second, spec);
  return spec;
}

// Escapes nothing, which is enough for dates and instants; a quote or backslash in the text would
// break the JSON.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  forge::PeriodSpec spec;
  try {
    spec = parse(argc, argv, out);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "velmo_forge_period: %s\n%s", e.what(), kUsage);
    return 64;
  }
  try {
    // The JSON line is printed only after this returns, so its presence on standard output means
    // the whole period was written.
    const forge::Period p = forge::WritePeriod(out, spec);
    std::string days;
    for (const std::string& d : p.days) days += (days.empty() ? "" : ", ") + quoted(d);
    fmt::print("{{\"at\": {}, \"roots\": \"roots.pem\", \"days\": [{}], \"files\": {}}}\n", quoted(p.at), days,
               p.files);
  } catch (const std::invalid_argument& e) {
    // This handler must stay ahead of the one for std::exception, a base class that would
    // otherwise catch a refused spec and return 1 without the usage text.
    std::fprintf(stderr, "velmo_forge_period: %s\n%s", e.what(), kUsage);
    return 64;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmo_forge_period: %s\n", e.what());
    return 1;
  }
  return 0;
}

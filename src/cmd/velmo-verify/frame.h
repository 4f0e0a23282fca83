// What every command shares: the usage text, the failure exit, the option
// readers, the "--at" instant, and the readers of roots, files and JSON files
// that end the process with status 64 when the input cannot be used.
//
// Only this front end prints and exits; the packages below it return values.
//
//   Options o = readOptions(args, {"--ca", "--at"});   // usage() on a missing value
//   if (o.positional.size() != 1 || o.value("--ca").empty()) usage();
//   pki::Pool roots = loadRoots(o.value("--ca"));
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"

namespace cli {

using Args = std::vector<std::string>;

// The usage text and a line feed on standard error, then status 64.
[[noreturn]] void usage();

// The result and a line feed on standard output, the detail and a line feed
// on standard error, then the status.
[[noreturn]] void fail(int status, std::string_view result, std::string_view detail);

// "velmo-verify: " and the message on standard error, then status 64.
[[noreturn]] void failInput(std::string_view message);

// The status of a run whose output could not be written (EX_IOERR), and of
// one that ran out of memory (EX_SOFTWARE).
inline constexpr int kLostOutput = 74;
inline constexpr int kOutOfMemory = 70;

// Flushes standard output and standard error and ends the process with the
// status, or with kLostOutput when a write to either failed; a failed
// standard output is reported on standard error.
[[noreturn]] void exitWith(int status);

// Writes text to standard output or standard error as it stands.
void out(std::string_view text);
void err(std::string_view text);

// Name/value pairs only: every first of a pair must be an allowed name and
// have a value after it, else usage(). A repeated name keeps its later value;
// absent names read as "".
std::map<std::string, std::string> flags(const Args& args, std::initializer_list<std::string_view> allowed);

// The option loop of the commands with positional arguments: an argument that
// is exactly one of `names` takes the next argument as its value (usage() when
// none follows, or when an "--at" value is not an RFC 3339 instant); every
// other argument is positional. Where each came in the command line is kept
// for commands whose rules depend on the order.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::size_t> positionalAt;       // the index in `args` of each positional
  std::map<std::string, std::string> values;   // a repeated name keeps its later value
  std::map<std::string, std::size_t> firstAt;  // the index of each name's first use

  std::string value(const std::string& name) const;
  bool has(const std::string& name) const { return values.contains(name); }
};
Options readOptions(const Args& args, std::initializer_list<std::string_view> names);

// The check instant: the "--at" value parsed as an RFC 3339 instant (usage()
// when it does not parse), or `now` when the option is absent.
platform::Instant atInstant(const Options& options, platform::Instant now);
// The same for one "--at" text ("" means absent).
platform::Instant parseAt(const std::string& value, bool given, platform::Instant now);

// The roots file as a pool; "velmo-verify: no root certificate in PATH" and
// status 64 when it cannot be loaded or holds no certificate.
pki::Pool loadRoots(const std::string& path);

// The whole file, or "velmo-verify: " and the system's message, status 64.
std::string readFile(const std::string& path);

// Reads a JSON file into a record through `decode` (lenient reading), or ends
// the process: status 64 with "velmo-verify: PATH: MESSAGE" when the file does
// not decode.
void readJSONWith(const std::string& path, const std::function<platform::Status(const json::Value&)>& decode);

template <class T>
T readJSON(const std::string& path, platform::Status (*decode)(const json::Value&, T&)) {
  T record{};
  readJSONWith(path, [&](const json::Value& v) { return decode(v, record); });
  return record;
}

}  // namespace cli

// What every command shares: the option readers, the "--at" instant, the
// usage outcome, and the writers of standard output and standard error.
//
// The commands parse their arguments and call one entry of libvelmo-verify;
// a command line they cannot use gives the usage outcome (status 64). Only
// main.cpp writes and exits.
//
//   std::optional<Options> o = readOptions(args, {"--ca", "--at"});   // nullopt: a value is missing
//   if (!o || o->positional.size() != 1 || o->value("--ca").empty()) return std::nullopt;   // usage
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/verify.h"

namespace cli {

using Args = std::vector<std::string>;

// The usage text and a line feed on standard error, status 64.
velmo::Outcome usageOutcome();

// The status of a run whose output could not be written (EX_IOERR), and of
// one that ran out of memory or whose libraries failed it (EX_SOFTWARE).
inline constexpr int kLostOutput = 74;
inline constexpr int kOutOfMemory = 70;
inline constexpr int kLibraryFailure = 70;

// Flushes standard output and standard error and ends the process with the
// status, or with kLostOutput when a write to either failed; a failed
// standard output is reported on standard error.
[[noreturn]] void exitWith(int status);

// Writes text to standard output or standard error as it stands.
void out(std::string_view text);
void err(std::string_view text);

// Flushes standard output, keeping its first write error for exitWith, so
// that what it holds goes out before anything written to standard error.
void flushOut();

// Name/value pairs only: every first of a pair must be an allowed name and
// have a value after it, else nullopt (usage). A repeated name keeps its later
// value; absent names read as "".
std::optional<std::map<std::string, std::string>> flags(const Args& args,
                                                        std::initializer_list<std::string_view> allowed);

// The option loop of the commands with positional arguments: an argument that
// is exactly one of `names` takes the next argument as its value (nullopt, a
// usage error, when none follows, or when an "--at" value is not an RFC 3339
// instant); every other argument is positional. Where each came in the
// command line is kept for commands whose rules depend on the order.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::size_t> positionalAt;       // the index in `args` of each positional
  std::map<std::string, std::string> values;   // a repeated name keeps its later value
  std::map<std::string, std::size_t> firstAt;  // the index of each name's first use

  std::string value(const std::string& name) const;
  bool has(const std::string& name) const { return values.contains(name); }
};
std::optional<Options> readOptions(const Args& args, std::initializer_list<std::string_view> names);

// The check instant: the "--at" value (readOptions has checked that it
// parses), or `now` when the option is absent.
velmo::Instant atInstant(const Options& options, velmo::Instant now);

}  // namespace cli

/*
 * Reads command lines and input files for the commands, and ends the process when either cannot be
 * used. Text leaves through out() and err(), which remember the first write error of each stream
 * in unlocked globals. usage(), fail() and failInput() all finish in exitWith(), which consults
 * those errors and may replace the requested status. As none of them returns, the readers use a
 * parsed value right after the check that guards it.
 */
#include "cmd/velmo-verify/frame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "cmd/velmo-verify/progress_line.h"
#include "json/file.h"
#include "platform/files.h"

namespace cli {

namespace {

constexpr std::string_view kUsage =
    "usage: velmo-verify <media> <envelope.p7s> --roots root.pem [--at RFC3339] [--ncanode URL]\n"
    "       velmo-verify revocations <file.p7s> --ca root.pem [--at RFC3339]\n"
    "       velmo-verify anchor <file.p7s> --ca root.pem [--at RFC3339]\n"
    "       velmo-verify ledger --day YYYY-MM-DD --ots FILE.ots --inputs FILE.json [--btc-header-url URL]\n"
    "       velmo-verify inclusion --proof FILE.json --approval NUMBER\n"
    "       velmo-verify seal FILE.json --ca root.pem [--at RFC3339] [--batch-proof FILE.json]\n"
    "       velmo-verify evidence PACK.zip --ca root.pem [--at RFC3339]";

bool isOneOf(const std::string& arg, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (arg == n) return true;
  return false;
}

// The first write error of each stream (an errno value), 0 while none.
int outError = 0;
int errError = 0;

void write(std::FILE* stream, std::string_view text, int& error) {
  // A short write may leave errno at 0, which here means no error, so EIO stands in to keep the
  // loss on record.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && error == 0) error = errno != 0 ? errno : EIO;
}

// Flushes the stream and returns its first write error, 0 when all went out.
int flushed(std::FILE* stream, int& error) {
  if (std::fflush(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (std::ferror(stream) && error == 0) error = EIO;
  return error;
}

}  // namespace

// A progress line is erased before anything else is written.
void out(std::string_view text) {
  StopProgress();
  write(stdout, text, outError);
}
void err(std::string_view text) {
  StopProgress();
  write(stderr, text, errError);
}

// std::exit() does not run the destructors of a command's local objects, so a running progress
// thread has to be stopped and joined here. Standard output is flushed first so that its failure
// can still be reported on standard error, which is flushed last. With a full disk, exitWith(3)
// therefore ends with 74.
void exitWith(int status) {
  StopProgress();
  // Output that did not reach its reader must not pass for a finished check.
  if (const int lost = flushed(stdout, outError); lost != 0) {
    err("velmo-verify: write standard output: " + platform::SystemMessage(lost) + "\n");
    status = kLostOutput;
  }
  if (flushed(stderr, errError) != 0) status = kLostOutput;
  std::exit(status);
}

void usage() {
  err(kUsage);
  err("\n");
  exitWith(64);
}

void fail(int status, std::string_view result, std::string_view detail) {
  out(result);
  out("\n");
  // Sends the result out before the detail, which keeps their order when both streams share one
  // destination. The returned error can be dropped because outError keeps it for exitWith().
  flushed(stdout, outError);
  err(detail);
  err("\n");
  exitWith(status);
}

void failInput(std::string_view message) {
  err("velmo-verify: ");
  err(message);
  err("\n");
  exitWith(64);
}

std::map<std::string, std::string> flags(const Args& args, std::initializer_list<std::string_view> allowed) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    // An odd number of arguments ends here too: the last name has no value after it.
    if (!isOneOf(args[i], allowed) || i + 1 >= args.size()) usage();
    values[args[i]] = args[i + 1];
  }
  return values;
}

std::string Options::value(const std::string& name) const {
  const auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

Options readOptions(const Args& args, std::initializer_list<std::string_view> names) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isOneOf(args[i], names)) {
      if (i + 1 >= args.size()) usage();
      // Every "--at" value must parse, also one that a later "--at" replaces.
      if (args[i] == "--at" && !platform::ParseRFC3339(args[i + 1])) usage();
      o.values[args[i]] = args[i + 1];
      // Unlike the assignment above, try_emplace keeps the first index. For "--ca a x --ca b" the
      // value is b, firstAt is 0 and x is positional at 2.
      o.firstAt.try_emplace(args[i], i);
      // Steps over the value, so in "--ca --at" the second word is the value of "--ca" and not an
      // option.
      ++i;
    } else {
      o.positional.push_back(args[i]);
      o.positionalAt.push_back(i);
    }
  }
  return o;
}

platform::Instant parseAt(const std::string& value, bool given, platform::Instant now) {
  // The flag decides, not the text: an empty "--at" value that was given still goes to the parser.
  if (!given) return now;
  auto at = platform::ParseRFC3339(value);
  if (!at) usage();
  return *at;
}

platform::Instant atInstant(const Options& options, platform::Instant now) {
  const auto it = options.values.find("--at");
  return parseAt(it == options.values.end() ? "" : it->second, it != options.values.end(), now);
}

pki::Pool loadRoots(const std::string& path) {
  auto certs = pki::LoadCerts(path);
  if (!certs || certs->empty()) {
    err("velmo-verify: no root certificate in " + path + "\n");
    exitWith(64);
  }
  return pki::Pool(std::move(*certs));
}

std::string readFile(const std::string& path) {
  auto bytes = platform::ReadFile(path);
  if (!bytes) failInput(bytes.error().message());
  return std::move(*bytes);
}

void readJSONWith(const std::string& path, const std::function<platform::Status(const json::Value&)>& decode) {
  auto file = json::TextFile::Open(path);
  if (!file) failInput(file.error().message());
  auto doc = json::Parse(file->text(), json::Trailing::kWhiteSpaceOnly);
  if (!doc) failInput(path + ": " + doc.error().message());
  auto status = decode(*doc);
  if (!status) failInput(path + ": " + status.error().message());
}

}  // namespace cli

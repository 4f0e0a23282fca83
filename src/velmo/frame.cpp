/*
 * Builds outcomes and gathers inputs for the checks. Guard loads the time zone before a check
 * runs; the check then draws on PoolOf, AtOrNow and the readers, and ends early through SetCode or
 * SetBadInput when something fails. SetCode puts the code's name on `out`, while SetBadInput and
 * SetInternal write to `err` only. All three look up the status by `o.check`, so that field must
 * be set first.
 */
#include "velmo/frame.h"

#include <istream>
#include <utility>

#include <fmt/core.h>

#include "json/file.h"
#include "platform/files.h"
#include "tz/tz.h"

namespace velmo {

void SetCode(Outcome& o, Code code, std::optional<std::string_view> detail) {
  o.code = code;
  o.status = StatusOf(o.check, code);
  o.out += Name(code);
  o.out += '\n';
  if (detail) {
    o.err += *detail;
    o.err += '\n';
  }
}

void SetBadInput(Outcome& o, std::string_view message) {
  o.code = Code::kBadInput;
  o.status = StatusOf(o.check, Code::kBadInput);
  o.err += fmt::format("velmo-verify: {}\n", message);
}

void SetInternal(Outcome& o, std::string_view message) {
  o.code = Code::kInternal;
  o.status = StatusOf(o.check, Code::kInternal);
  o.err += fmt::format("velmo-verify: {}\n", message);
}

platform::Status LoadTimeZone() {
  // The static is initialized once even under concurrent first calls. A failed status is kept as
  // well, so later checks report the same failure without another attempt.
  static const platform::Status loaded = tz::Load();
  return loaded;
}

std::string OutOfMemoryMessage() { return platform::SystemMessage(ENOMEM); }

platform::Result<const pki::Pool*> PoolOf(const Roots& roots) {
  if (!roots.ok() || roots.impl() == nullptr) return platform::Fail(roots.error());
  return &roots.impl()->pool;
}

platform::Instant AtOrNow(const std::optional<Instant>& at) {
  if (!at) return platform::Instant::Now();
  return platform::Instant{at->seconds, at->nanos};
}

platform::Result<std::string> Read(const Input& input) {
  if (input.bytes) return *input.bytes;
  if (input.stream == nullptr) return platform::ReadFile(input.name);
  std::string bytes;
  char buffer[64 * 1024];
  // A short last read fails the stream but leaves gcount above zero, so its bytes still count:
  // 70,000 bytes arrive as 65,536 and then 4,464.
  while (input.stream->read(buffer, sizeof buffer) || input.stream->gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(input.stream->gcount()));
    if (bytes.size() > platform::kMaxStreamedFileBytes)
      return platform::Failf("read {}: larger than {} bytes", input.name, platform::kMaxStreamedFileBytes);
  }
  if (input.stream->bad()) return platform::Failf("read {}: the stream failed", input.name);
  return bytes;
}

platform::Status ReadJson(const Input& input, const std::function<platform::Status(const json::Value&)>& decode) {
  auto parseAndDecode = [&](std::string_view text) -> platform::Status {
    auto doc = json::Parse(text, json::Trailing::kWhiteSpaceOnly);
    if (!doc) return platform::Fail(input.name + ": " + doc.error().message());
    auto status = decode(*doc);
    if (!status) return platform::Fail(input.name + ": " + status.error().message());
    return platform::Ok();
  };
  if (input.bytes || input.stream != nullptr) {
    VV_ASSIGN_OR_RETURN(const std::string bytes, Read(input));
    return parseAndDecode(bytes);
  }
  VV_ASSIGN_OR_RETURN(const json::TextFile file, json::TextFile::Open(input.name));
  return parseAndDecode(file.text());
}

std::string Place(std::int64_t index) {
  std::int64_t n = 0;
  // The successor of the largest int64 does not fit the type, so its text is written out.
  if (__builtin_add_overflow(index, 1, &n)) return "9223372036854775808";
  return fmt::format("{}", n);
}

}  // namespace velmo

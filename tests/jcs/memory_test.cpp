// Hostile shapes read, decoded and canonicalized under a memory limit: the
// reader must stay within ten bytes per input byte whatever the shape. Each
// case runs in a child process whose data segment is capped at what it holds
// already plus 10 N + 16 MiB for an input of N bytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "jcs/jcs.h"
#include "json/decode.h"
#include "json/json.h"

namespace {

constexpr std::size_t kElements = 500'000;

std::string repeat(std::string_view open, std::string_view item, std::size_t n, std::string_view close) {
  std::string out(open);
  out.reserve(open.size() + n * (item.size() + 1) + close.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(',');
    out.append(item);
  }
  out.append(close);
  return out;
}

// The data segment in use now, from the kernel's own accounting.
rlim_t dataInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Everything a hostile document goes through: reading, a lenient record
// decode that ignores the shape, a list decode that reads it, canonical form.
void readEverything(const std::string& doc) {
  auto parsed = json::Parse(doc);
  if (!parsed) _exit(2);
  std::string name;
  std::vector<std::int64_t> numbers;
  (void)json::ReadObject(
      *parsed, {"test.Record", ""}, json::Mode::kLenient,
      {json::Str("name", name), json::List<std::int64_t>("shape", numbers, "[]int64",
                                                         [](const json::Value& v, const json::Where& w,
                                                            std::int64_t& n) { return json::ToInt(v, w, n); })});
  (void)jcs::Canonicalize(doc);
}

bool withinLimit(const std::string& shape) {
  const std::string doc = "{\"name\":\"x\",\"shape\":" + shape + "}";
  const pid_t pid = fork();
  if (pid == 0) {
    const rlim_t cap = dataInUse() + 10 * doc.size() + (16u << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(3);
    try {
      readEverything(doc);
    } catch (...) {
      _exit(4);  // out of memory: never back into the test runner
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(JsonMemory, HostileShapesStayWithinTenBytesPerByte) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit a data limit";
#endif
  struct Case {
    const char* name;
    std::string shape;
  };
  const Case cases[] = {
      {"tiny elements", repeat("[", "0", 4 * kElements, "]")},
      {"empty arrays", repeat("[", "[]", 2 * kElements, "]")},
      {"empty objects", repeat("[", "{}", 2 * kElements, "]")},
      {"a long string", "\"" + std::string(8 * kElements, 'a') + "\""},
      {"a long escaped string", "\"" + std::string(4 * kElements, '\\') + "\""},
      {"one member repeated", repeat("{", "\"a\":0", kElements, "}")},
      {"distinct members",
       [] {
         std::string s = "{";
         for (std::size_t i = 0; i < kElements / 4; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
         return s + "}";
       }()},
      {"nesting at the cap", std::string(json::kMaxDepth - 2, '[') + std::string(json::kMaxDepth - 2, ']')},
  };
  for (const Case& c : cases) EXPECT_TRUE(withinLimit(c.shape)) << c.name;
}

}  // namespace

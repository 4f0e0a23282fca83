// The one-pass reader of a plain day against the whole-file reader: the same
// record and messages when it reads a file, and no reading at all when the
// file is outside the plain shape.
#include "ledger/plain_day.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "jcs/jcs.h"
#include "ledger/decode.h"
#include "ledger/encode.h"
#include "platform/encoding.h"

namespace {

using ledger::Inputs;
using ledger::Leaf;

// Reduces a read to one line of text, so that two readers can be compared with a single EXPECT_EQ.
// A failed read gives only its message and leaves the record out. After a good read the outcome of
// Check is part of the line, so the two records must also pass or fail that check with the same
// words.
std::string describe(const platform::Status& read, Inputs& in) {
  if (!read) return "error: " + read.error().message();
  const platform::Status checked = in.Check();
  return fmt::format("v={} day={} body={} anchor={} root={} count={} digest={} leaves={} check={}", in.V, in.Day,
                     in.AnchorBody, in.AnchorSHA256, in.MerkleRoot, in.LeafCount, in.Digest,
                     in.Summary ? in.Summary->size() : 0, checked ? "ok" : checked.error().message());
}

// The reference result. A text that does not parse gives a line starting with "parse: ", which
// describe never produces, so a case can match the plain reader only if its text is well-formed
// JSON.
std::string wholeFile(std::string_view text) {
  auto doc = json::Parse(text, json::Trailing::kWhiteSpaceOnly);
  if (!doc) return "parse: " + doc.error().message();
  Inputs in;
  const platform::Status read = ledger::DecodeInputsForCheck(*doc, in);
  return describe(read, in);
}

// The plain reader fed `text` in reads of at most `readSize` bytes.
std::optional<std::string> plainDay(std::string_view text, std::size_t window = ledger::kPlainDayWindow,
                                    std::size_t readSize = 1 << 20, progress::Counter* counter = nullptr) {
  // Counts the bytes handed out so far. The source captures it by reference, so each call goes on
  // where the last one ended.
  std::size_t pos = 0;
  const ledger::ByteSource source = [&](char* into, std::size_t size) -> std::ptrdiff_t {
    // The smallest of three limits: the room in the reader's buffer, the read size under test and
    // what is left of the text. With 10,000 bytes left, enough room and a read size of 7,777, the
    // calls return 7,777, then 2,223, then 0, which marks the end.
    const std::size_t n = std::min({size, readSize, text.size() - pos});
    std::memcpy(into, text.data() + pos, n);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  Inputs in;
  // There are three outcomes: nullopt when the reader stands aside, a failed Status when it reads
  // the file and finds an error, and a good Status. Only the first is passed on as nullopt;
  // describe turns the other two into text.
  const std::optional<platform::Status> read = ledger::ReadPlainDay(source, in, counter, window);
  if (!read) return std::nullopt;
  return describe(*read, in);
}

// A day of `n` leaves in canonical order, as the service publishes it.
std::string publishedDay(std::size_t n) {
  std::vector<Leaf> leaves;
  for (std::size_t i = 0; i < n; ++i) {
    // One second per leaf, so the times rise with i and the leaves are already in order of time.
    // Leaf 19,999 gets 05:33:19; the hour would wrap to 00 only from leaf 86,400 on.
    const std::string at = fmt::format("2024-01-05T{:02}:{:02}:{:02}Z", i / 3600 % 24, i / 60 % 60, i % 60);
    // Every hundredth leaf is a seal, which has a subject in place of an approval number. A day of
    // five leaves has none: leaf 3 is revoked and the other four are issued.
    if (i % 100 == 99) {
      leaves.push_back(Leaf{.Kind = "stats_seal", .Subject = fmt::format("stats:{}", i), .SHA256 = "s", .Time = at});
    } else {
      // The time is given as SignedAt for revoked leaves too. The published text still names it
      // revoked_at, which a case below relies on when it looks for that name.
      leaves.push_back(Leaf{.Kind = i % 10 == 3 ? "revoked" : "issued",
                            .ApprovalNumber = fmt::format("VA-2024-{:06}", i),
                            .ManifestSHA256 = std::string(64, 'a'),
                            .SignedAt = at});
    }
  }
  auto in = ledger::NewInputs("2024-01-05", R"({"day":"2024-01-05"})", leaves);
  EXPECT_TRUE(in);
  return jcs::Marshal(ledger::InputsJSON(*in)).value();
}

// A pattern that is not found fails the test. Otherwise a change in the published form would leave
// the text as it was, and the case would pass without testing its variation.
std::string replaceFirst(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, since an empty one is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(ReadPlainDay, ReadsWhatTheWholeFileReaderReads) {
  const std::string day = publishedDay(5);
  // Cuts out the member from its name up to the comma before merkle_root. This works because
  // canonical JSON sorts the names, which puts merkle_root right after leaves, day before the list
  // and v at the end.
  const std::string list = day.substr(day.find("\"leaves\":"), day.find(",\"merkle_root\"") - day.find("\"leaves\":"));
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"as published", day},
      {"white space between the tokens of the leaves",
       replaceAll(replaceAll(replaceAll(day, "\",\"", "\" ,\n\t\""), "\":\"", "\" : \""), "},{", "}\r\n, {")},
      {"white space around the list", replaceFirst(replaceFirst(day, "[{", "[ \n{"), "}],", "} \n] ,")},
      {"the list first", "{" + list + "," + replaceFirst(day, list + ",", "").substr(1)},
      {"a member of a leaf given twice",
       replaceFirst(day, "{\"approval_number\":", "{\"kind\":\"x\",\"approval_number\":")},
      {"brackets, braces and commas inside strings", replaceFirst(day, "VA-2024-000001", "VA-{2024}],[0001")},
      // A leaf written compactly with four members is hashed as it stands only
      // when those are the members of its canonical form, in its order.
      {"a revoked leaf with the time of an issued one", replaceFirst(day, "\"revoked_at\"", "\"signed_at\"")},
      {"the members of a leaf in another order",
       replaceFirst(day, "{\"approval_number\":\"VA-2024-000000\",\"kind\":\"issued\",",
                    "{\"kind\":\"issued\",\"approval_number\":\"VA-2024-000000\",")},
      {"an empty leaf", replaceFirst(day, "[{", "[{},{")},
      {"no leaves", replaceFirst(day, list, "\"leaves\":[ ]")},
      {"a wrong leaf count", replaceFirst(day, "\"leaf_count\":5", "\"leaf_count\":6")},
      {"a member of the wrong type before the list", replaceFirst(day, "\"day\":\"2024-01-05\"", "\"day\":5")},
      {"a member of the wrong type after the list", replaceFirst(day, "\"v\":", "\"v\":\"x\",\"w\":")},
      {"escapes and other names outside the list",
       replaceFirst(day, "{\"anchor_body\"", "{\"Day\":\"\\u0041\",\"anchor_body\"")},
  };
  for (const auto& c : cases) {
    // The plain reader has to take each of these files itself. Errors count as well: for a member
    // of the wrong type it must give the message of the whole-file reader, not stand aside.
    const std::optional<std::string> plain = plainDay(c.text);
    ASSERT_TRUE(plain.has_value()) << c.what;
    EXPECT_EQ(*plain, wholeFile(c.text)) << c.what;
  }
}

TEST(ReadPlainDay, RunsAcrossBuffersAndReads) {
  // 20,000 leaves (five runs, about 3 MB) through buffers of 1.5 MiB, read
  // in pieces that end anywhere.
  const std::string day = publishedDay(20000);
  // Pieces of 7,777 bytes end in the middle of names and strings and take over 200 reads to fill
  // one buffer; pieces of 1 MiB are still smaller than the buffer.
  for (std::size_t readSize : {std::size_t{7777}, std::size_t{1} << 20}) {
    // A fresh counter for each read size, so that 20,000 is the count of one read and not a sum.
    progress::Counter counter;
    const std::optional<std::string> plain = plainDay(day, std::size_t{3} << 19, readSize, &counter);
    ASSERT_TRUE(plain.has_value()) << readSize;
    EXPECT_EQ(*plain, wholeFile(day));
    EXPECT_EQ(counter.done(), 20000u);
    EXPECT_EQ(counter.total(), 20000u);
  }
}

TEST(ReadPlainDay, StandsAsideOutsideThePlainShape) {
  const std::string day = publishedDay(5);
  const struct {
    const char* what;
    std::string text;
    // Only the last two cases set their own buffer size. With 256 bytes, half a buffer is 128,
    // while a single issued leaf already takes 172.
    std::size_t window = ledger::kPlainDayWindow;
  } cases[] = {
      {"an escape in a leaf", replaceFirst(day, "VA-2024-000001", "VA-2024-\\u0030\\u0030\\u00301")},
      {"a leaf member named in other letter case", replaceFirst(day, "\"kind\":\"issued\"", "\"Kind\":\"issued\"")},
      {"an unknown leaf member", replaceFirst(day, "\"kind\":\"issued\"", "\"kind\":\"issued\",\"x\":\"y\"")},
      {"a number in a leaf", replaceFirst(day, "\"kind\":\"issued\"", "\"kind\":\"issued\",\"at\":5")},
      {"a byte above 0x7F in a leaf", replaceFirst(day, "VA-2024-000001", "VA-2024-\xC3\xA9")},
      {"an object in a leaf", replaceFirst(day, "\"kind\":\"issued\"", "\"kind\":{\"a\":\"b\"}")},
      {"leaves out of canonical order",
       replaceFirst(replaceFirst(day, "VA-2024-000001", "VA-2024-9"), "T00:00:01Z", "T23:00:01Z")},
      {"a second leaves member", replaceFirst(day, "\"v\":", "\"Leaves\":[],\"v\":")},
      {"null leaves after the list", replaceFirst(day, "\"v\":", "\"leaves\":null,\"v\":")},
      {"leaves not a list", "{\"leaves\":{}}"},
      {"a file cut short in the list", day.substr(0, day.size() / 2)},
      {"a trailing comma in the list", replaceFirst(day, "}],", "},],")},
      {"text after the record", day + "x"},
      {"the list beyond the first buffer", "{\"pad\":\"" + std::string(100, 'x') + "\"," + day.substr(1), 64},
      {"a run larger than half a buffer", day, 256},
  };
  // A Status that holds an error would also count as a value here, so the reader must not report
  // these files as bad; it has to return nullopt.
  for (const auto& c : cases) EXPECT_FALSE(plainDay(c.text, c.window).has_value()) << c.what;

  // A negative count from the source means that the read failed. This too ends in nullopt and not
  // in an error.
  const ledger::ByteSource failing = [](char*, std::size_t) -> std::ptrdiff_t { return -1; };
  Inputs in;
  EXPECT_FALSE(ledger::ReadPlainDay(failing, in).has_value());
}

}  // namespace

#include "json/json.h"
#include "support/vectors.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The outcome the reading rules give every file of the JSONTestSuite: y_
// files are read, n_ files refused; of the i_ files, invalid UTF-8 and lone
// surrogates are read (replaced by U+FFFD), UTF-16 text and a BOM are refused,
// deep nesting and odd numbers are read.
bool ExpectAccepted(const std::string& name) {
  if (name.starts_with("y_")) return true;
  if (name.starts_with("n_")) return false;
  if (name.find("UTF-16") != std::string::npos || name.find("utf16") != std::string::npos ||
      name.find("BOM") != std::string::npos)
    return false;
  return true;
}

TEST(JsonParse, JSONTestSuiteParsingFiles) {
  const fs::path dir = support::VectorPath("jsontestsuite/test_parsing");
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = support::ReadVector(entry.path());
    const auto doc = json::Parse(text);
    EXPECT_EQ(doc.has_value(), ExpectAccepted(name))
        << name << ": " << (doc ? std::string("accepted") : doc.error().message());
    ++files;
  }
  EXPECT_GT(files, 300);
}

TEST(JsonParse, KeepsMembersInOrderWithDuplicatesAndLiterals) {
  const auto doc = json::Parse(R"( {"b":1.50, "a":"x", "b":-0, "c":[true,null]} )");
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::pair<std::string, json::Value>> members;
  for (const json::Member& m : doc->root().members()) members.emplace_back(m.name, m.value);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[0].second.text(), "1.50");
  EXPECT_EQ(members[2].second.text(), "-0");
  std::vector<json::Kind> items;
  for (const json::Value& item : members[3].second.items()) items.push_back(item.kind);
  EXPECT_EQ(items, (std::vector<json::Kind>{json::Kind::kBool, json::Kind::kNull}));
  EXPECT_EQ(doc->root().begin(), 1u);
  EXPECT_EQ(doc->root().end(), 45u);
  EXPECT_EQ(members[3].second.raw(), "[true,null]");
}

TEST(JsonParse, StringsResolveEscapesAndReplaceInvalidText) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\u00e9\n\/")", "a\xC3\xA9\n/"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},                  // lone high surrogate
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // inverted pair
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},                                                         // high then a plain escape
      {"\"\xE2\x82\"", "\xEF\xBF\xBD"},                              // one maximal invalid subpart
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xFF"
       "a\"",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const Case& c : cases) {
    const auto doc = json::Parse(c.input);
    ASSERT_TRUE(doc) << c.input;
    EXPECT_EQ(doc->root().text(), c.want) << c.input;
  }
}

// Strings are scanned many bytes at a time: an invalid byte, an escape or a
// control byte must be seen wherever it falls within such a block.
TEST(JsonParse, StringsScannedInBlocksSeeEveryByte) {
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'a'), after(40 - at, 'b');
    // Trailing space lets the whole string fall in full blocks.
    const std::string pad(32, ' ');
    const auto read = [&pad](const std::string& input) {
      const std::string text = input + pad;
      const auto doc = json::Parse(text);
      return doc ? doc->root().text() : "error: " + doc.error().message();
    };
    EXPECT_EQ(read("\"" + before + "\xFF" + after + "\""), before + "\xEF\xBF\xBD" + after) << at;
    EXPECT_EQ(read("\"" + before + "\\n" + after + "\""), before + "\n" + after) << at;
    EXPECT_EQ(read("\"" + before + "\xC3\xA9" + after + "\""), before + "\xC3\xA9" + after) << at;
    EXPECT_EQ(read("\"" + before + "\x01" + after + "\""), "error: invalid character '\\x01' in string literal") << at;
    // A string whose bytes are all plain ASCII is viewed in place.
    const std::string list = "[\"" + before + after + "\",\"" + before + "\xC3\xA9" + after + "\"]" + pad;
    const auto doc = json::Parse(list);
    ASSERT_TRUE(doc);
    std::vector<bool> plain;
    for (const json::Value& item : doc->root().items()) {
      std::string_view view;
      plain.push_back(item.plain(view));
    }
    EXPECT_EQ(plain, (std::vector<bool>{true, false})) << at;
  }
}

TEST(JsonParse, SyntaxMessages) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xEF\xBB\xBF{}", "invalid character '\u00ef' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    const auto doc = json::Parse(c.input);
    ASSERT_FALSE(doc) << c.input;
    EXPECT_EQ(doc.error().message(), c.want) << c.input;
  }
}

TEST(JsonParse, FirstValueModeIgnoresWhatFollows) {
  std::size_t used = 0;
  const auto doc = json::Parse("{\"a\":1} trailing ][", json::Trailing::kIgnored, &used);
  ASSERT_TRUE(doc);
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(json::Parse("  ", json::Trailing::kIgnored).error().message(), "EOF");
  EXPECT_EQ(json::Parse("[1", json::Trailing::kIgnored).error().message(), "unexpected EOF");
}

TEST(JsonParse, DeepNestingIsBoundedWithoutRecursion) {
  const std::string ok = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::Parse(ok));
  const std::string deep = std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  const auto doc = json::Parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "exceeded max depth");
  const std::string open(100000, '[');
  EXPECT_FALSE(json::Parse(open));
}

// Nesting at the cap, arrays and objects in turn: walking down, copying the
// handles, moving the document and dropping it all work in bounded stack.
TEST(JsonParse, DeepNestingWalksCopiesAndFreesWithoutRecursion) {
  std::string text;
  for (std::size_t d = 0; d < json::kMaxDepth; ++d) text += d % 2 ? R"({"k":)" : "[";
  text += "7";
  for (std::size_t d = json::kMaxDepth; d-- > 0;) text += d % 2 ? "}" : "]";
  auto parsed = json::Parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  const json::Document doc = std::move(*parsed);  // values stay valid when a document moves
  std::vector<json::Value> path;                  // copies of every handle on the way down
  json::Value v = doc.root();
  while (v.kind == json::Kind::kArray || v.kind == json::Kind::kObject) {
    path.push_back(v);
    if (v.kind == json::Kind::kArray) {
      v = *v.items().begin();
    } else {
      const json::Members members = v.members();
      const json::MemberIterator first = members.begin();
      EXPECT_EQ(first->name, "k");
      v = first->value;
    }
  }
  EXPECT_EQ(path.size(), json::kMaxDepth);
  EXPECT_EQ(v.text(), "7");
  EXPECT_EQ(path.front().end(), text.size());
  EXPECT_EQ(path.back().raw(), "{\"k\":7}");
}

}  // namespace

namespace {

// A long array of elements all alike, long enough to be checked in pieces on
// a machine with two cores or more: each element's strings hold commas and
// brackets like those between elements, so guesses of where a piece starts
// often land inside a string.
constexpr std::string_view kElement = R"({"s":"},{\"t\":[1],[2]},{","n":[0,{"k":"],["}],"e":{}})";

std::string longArray(std::size_t elements, std::string_view element = kElement) {
  std::string text = "[";
  for (std::size_t i = 0; i < elements; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + "]";
}

constexpr std::size_t kLongElements = (std::size_t{6} << 20) / (kElement.size() + 1);

TEST(JsonParse, LongArraysReadAsAWhole) {
  std::string text = longArray(kLongElements);
  // One element longer than a piece, and white space around elements.
  const std::size_t at = text.size() / 2;
  const std::size_t cut = text.rfind("},{\"s\"", at) + 2;
  const std::string bigElement = "[\"" + std::string(3 << 20, 'x') + "\" , {\"s\":\"},{\"}]";
  const std::string longOne = "\n  " + bigElement + " ,\t";
  text.insert(cut, longOne);
  const auto doc = json::Parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  std::size_t n = 0;
  std::size_t nested = 0;
  for (const json::Value& item : doc->root().items()) {
    ++n;
    if (item.kind == json::Kind::kArray) {
      EXPECT_EQ(item.raw(), bigElement);
      ++nested;
      continue;
    }
    ASSERT_EQ(item.raw(), kElement) << "element " << n;
    std::size_t members = 0;
    for (const json::Member& m : item.members()) members += m.value.end() > m.value.begin() ? 1 : 0;
    ASSERT_EQ(members, 3u);
  }
  EXPECT_EQ(n, kLongElements + 1);
  EXPECT_EQ(nested, 1u);
  EXPECT_EQ(doc->root().end(), text.size());

  const std::string blank = "[" + std::string(5 << 20, ' ') + "]";
  const auto empty = json::Parse(blank);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->root().items().begin(), std::default_sentinel);
}

// A fault anywhere in a long array, near where pieces are cut or not, gives
// the message the same fault gives in a short array, and of two faults the
// first one counts.
TEST(JsonParse, LongArraysReportTheFirstFault) {
  const std::string text = longArray(kLongElements);
  const std::string shortText = longArray(3);
  const std::size_t stride = kElement.size() + 1;
  // The fault at `offset` in the element; its message in a short array.
  const auto expected = [&](std::size_t offset, char byte) {
    std::string s = shortText;
    s[1 + stride + offset] = byte;
    const auto doc = json::Parse(s);
    return doc ? std::string("accepted") : doc.error().message();
  };
  struct Fault {
    std::size_t near;  // a byte offset in the text
    std::size_t offset;
    char byte;
  };
  const std::vector<Fault> faults = {
      {1 << 20, kElement.size(), 'x'},  // in place of the comma between elements
      {2 << 20, 0, '['},                // an element that opens an array instead
      {(2 << 20) + 3, 5, '\x01'},       // a control byte inside a string
      {3 << 20, 1, '}'},                // no member name
      {(4 << 20) - 1, 9, '"'},          // a string ends early
      {5 << 20, kElement.size() - 1, ','},
      {text.size() - 100, 30, ':'},
  };
  for (const Fault& f : faults) {
    std::string bad = text;
    const std::size_t element = (f.near - 1) / stride;
    bad[1 + element * stride + f.offset] = f.byte;
    const auto doc = json::Parse(bad);
    EXPECT_EQ(doc ? std::string("accepted") : doc.error().message(), expected(f.offset, f.byte)) << f.near;
  }
  // Two faults: the earlier one is reported.
  std::string two = text;
  two[1 + ((3 << 20) / stride) * stride + kElement.size()] = 'x';
  two[1 + ((1 << 20) / stride) * stride + 1] = '}';
  const auto doc = json::Parse(two);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), expected(1, '}'));

  // A cut text, and nesting past the cap in an element after the first piece.
  const auto cut = json::Parse(std::string_view(text).substr(0, text.size() - 40));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "unexpected end of JSON input");
  const std::string deep = std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']');
  std::string nested = text;
  nested.insert(nested.size() - 1, "," + deep);
  const auto atCap = json::Parse(nested);
  EXPECT_TRUE(atCap) << atCap.error().message();
  nested.insert(nested.size() - 1, ",[" + deep + "]");
  const auto past = json::Parse(nested);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "exceeded max depth");
}

// Short arrays in a long document are checked in one go each, and a long
// array after them, nested in an object, in pieces with the same outcome.
TEST(JsonParse, ShortArraysBeforeALongOne) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += fmt::format("\"m{}\":[{}],", i, i);
  const std::string tail = "\"long\":" + longArray(kLongElements) + "}";
  const std::string whole = text + tail;
  const auto doc = json::Parse(whole);
  ASSERT_TRUE(doc) << doc.error().message();
  std::size_t members = 0, items = 0;
  for (const json::Member& m : doc->root().members()) {
    ++members;
    if (m.name == "long")
      for (auto it = m.value.items().begin(); it != std::default_sentinel; ++it) ++items;
  }
  EXPECT_EQ(members, 200001u);
  EXPECT_EQ(items, kLongElements);

  // A control byte inside a string of a late element, and of a short array.
  const std::size_t stride = kElement.size() + 1;
  const std::size_t arrayAt = text.size() + std::string_view("\"long\":").size();
  std::string bad = whole;
  bad[arrayAt + 1 + (kLongElements - 10) * stride + 5] = '\x01';
  std::string shortBad = text + "\"long\":" + longArray(3) + "}";
  shortBad[arrayAt + 1 + stride + 5] = '\x01';
  const auto longFault = json::Parse(bad);
  const auto shortFault = json::Parse(shortBad);
  ASSERT_FALSE(longFault);
  ASSERT_FALSE(shortFault);
  EXPECT_EQ(longFault.error().message(), shortFault.error().message());
}

}  // namespace

// The block header check against a fake block explorer on 127.0.0.1, with
// the real headers of blocks 358391 and 523364.
#include "cmd/velmo-verify/blockheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/encoding.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "support/vectors.h"

namespace {

using namespace std::chrono_literals;
using support::HttpReply;
using support::HttpRequest;
using support::HttpServer;

struct Block {
  std::int64_t height;
  std::string id;      // as the vectors write it, lowercase
  std::string header;  // hex, lowercase
  std::string root;    // header bytes 36 to 67
};

std::string Vector(const std::string& name) {
  std::string s = support::ReadVector("opentimestamps/block-headers/" + name);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

Block Load(std::int64_t height) {
  Block b{height, Vector(std::to_string(height) + ".blockid.txt"), Vector(std::to_string(height) + ".header.hex"), ""};
  b.root = platform::HexDecode(b.header).value_or("").substr(36, 32);
  return b;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string Reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

// An explorer that answers the two requests from a table of paths; any other
// path gets 404.
class Explorer {
 public:
  Explorer()
      : server_([this](const HttpRequest& r) {
          auto it = replies_.find(r.target);
          if (it == replies_.end()) return HttpReply::Text(404, "not found");
          return it->second;
        }) {}

  // Serves a block as a well-behaved explorer would.
  void Serve(const Block& b, const std::string& prefix = "") {
    Id(b.height, b.id + "\n", prefix);
    Header(b.id, b.header, prefix);
  }
  void Id(std::int64_t height, std::string body, const std::string& prefix = "") {
    replies_[prefix + "/block-height/" + std::to_string(height)] = HttpReply::Text(200, std::move(body));
  }
  void Header(const std::string& id, std::string body, const std::string& prefix = "") {
    replies_[prefix + "/block/" + id + "/header"] = HttpReply::Text(200, std::move(body));
  }
  void Set(const std::string& path, HttpReply reply) { replies_[path] = std::move(reply); }

  std::string url() const { return server_.url(); }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const HttpRequest& r : server_.requests()) out.push_back(r.target);
    return out;
  }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

 private:
  std::map<std::string, HttpReply> replies_;  // filled before the first request
  HttpServer server_;
};

std::string Check(const std::string& address, const std::vector<cli::BitcoinAttestation>& atts,
                  std::chrono::milliseconds limit = cli::kFetchLimit) {
  auto s = cli::checkHeader(address, atts, limit);
  return s ? "ok" : s.error().message();
}

class BlockHeaderTest : public ::testing::Test {
 protected:
  Block a = Load(358391);
  Block b = Load(523364);
};

TEST_F(BlockHeaderTest, VectorsAreConsistent) {
  EXPECT_EQ(a.id, "000000000000000003e892881a8cdcdc117c06d444057c98b6f04a9ee75a2319");
  EXPECT_EQ(a.header.size(), 160u);
  EXPECT_EQ(platform::HexEncode(a.root), "007ee445d23ad061af4a36b809501fab1ac4f2d7e7a739817dd0cbb7ec661b8a");
  EXPECT_EQ(b.header.size(), 160u);
}

TEST_F(BlockHeaderTest, EveryAttestationIsCheckedInOrder) {
  Explorer ex;
  ex.Serve(a);
  ex.Serve(b);
  EXPECT_EQ(Check(ex.url(), {{523364, b.root}, {358391, a.root}}), "ok");
  const std::vector<std::string> want = {"/block-height/523364", "/block/" + b.id + "/header", "/block-height/358391",
                                         "/block/" + a.id + "/header"};
  EXPECT_EQ(ex.paths(), want);
  for (const HttpRequest& r : ex.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(BlockHeaderTest, NoAttestationMeansNoRequest) {
  Explorer ex;
  EXPECT_EQ(Check(ex.url(), {}), "ok");
  EXPECT_TRUE(ex.paths().empty());
}

TEST_F(BlockHeaderTest, TrailingSlashesOfTheAddressAreDropped) {
  for (std::string suffix : {"", "/", "///"}) {
    Explorer ex;
    ex.Serve(a, "/api");
    EXPECT_EQ(Check(ex.url() + "/api" + suffix, {{358391, a.root}}), "ok") << suffix;
    const std::vector<std::string> want = {"/api/block-height/358391", "/api/block/" + a.id + "/header"};
    EXPECT_EQ(ex.paths(), want) << suffix;
  }
}

TEST_F(BlockHeaderTest, WhiteSpaceAroundRepliesAndEitherCaseOfHeaderHex) {
  Explorer ex;
  ex.Id(358391, " \t" + a.id + "\r\n");
  ex.Header(a.id, "\n" + Upper(a.header) + "\n");
  EXPECT_EQ(Check(ex.url(), {{358391, a.root}}), "ok");
}

TEST_F(BlockHeaderTest, HeaderThatIsNot80Bytes) {
  for (std::string header : {a.header.substr(0, 158), a.header + "00", a.header.substr(0, 159), std::string(),
                             a.header.substr(0, 80) + " " + a.header.substr(80), "zz" + a.header.substr(2)}) {
    Explorer ex;
    ex.Id(358391, a.id);
    ex.Header(a.id, header);
    EXPECT_EQ(Check(ex.url(), {{358391, a.root}}), "block 358391: the explorer did not return an 80-byte header")
        << header;
  }
}

TEST_F(BlockHeaderTest, IdMustBeTheLowercaseHashOfTheHeader) {
  struct Case {
    std::string id, header;
  };
  const Case cases[] = {
      {Upper(a.id), a.header},  // the explorer's id in capitals
      {a.id, b.header},         // another block's header
      {Reversed(a.id), a.header},
      {"0" + a.id, a.header},
  };
  for (const Case& c : cases) {
    Explorer ex;
    ex.Id(358391, c.id + "\n");
    ex.Header(c.id, c.header);
    EXPECT_EQ(Check(ex.url(), {{358391, a.root}}),
              "block 358391: the header does not hash to the block id the explorer gave")
        << c.id;
    EXPECT_EQ(ex.paths().size(), 2u);
  }
}

TEST_F(BlockHeaderTest, RootMustBeTheHeaderBytesAsTheyStand) {
  const std::string header_root = platform::HexEncode(a.root);
  for (std::string msg : {Reversed(a.root), b.root, a.root.substr(0, 31), a.root + '\0', std::string()}) {
    Explorer ex;
    ex.Serve(a);
    EXPECT_EQ(Check(ex.url(), {{358391, msg}}), "block 358391: the merkle root in the header is " + header_root +
                                                    ", the proof commits to " + platform::HexEncode(msg));
  }
}

TEST_F(BlockHeaderTest, FirstFailureEndsTheCheck) {
  // The first attestation is confirmed, the second is not.
  Explorer ex;
  ex.Serve(a);
  ex.Serve(b);
  EXPECT_EQ(Check(ex.url(), {{358391, a.root}, {523364, a.root}}),
            "block 523364: the merkle root in the header is " + platform::HexEncode(b.root) +
                ", the proof commits to " + platform::HexEncode(a.root));
  EXPECT_EQ(ex.paths().size(), 4u);

  // A failure on the first leaves the second unasked.
  Explorer ex2;
  ex2.Serve(b);
  EXPECT_EQ(Check(ex2.url(), {{358391, a.root}, {523364, b.root}}), ex2.url() + "/block-height/358391: status 404");
  EXPECT_EQ(ex2.paths(), std::vector<std::string>{"/block-height/358391"});
}

TEST_F(BlockHeaderTest, StatusOtherThan200NamesTheWholeUrl) {
  Explorer ex;
  ex.Id(358391, a.id);
  ex.Set("/block/" + a.id + "/header", HttpReply::Text(500, a.header));
  EXPECT_EQ(Check(ex.url() + "//", {{358391, a.root}}), ex.url() + "/block/" + a.id + "/header: status 500");

  Explorer ex2;
  ex2.Set("/block-height/358391", HttpReply::Text(204, a.id));
  EXPECT_EQ(Check(ex2.url(), {{358391, a.root}}), ex2.url() + "/block-height/358391: status 204");
}

TEST_F(BlockHeaderTest, RedirectsAreFollowed) {
  Explorer ex;
  ex.Set("/block-height/358391", HttpReply::Text(301, "").Header("Location", "/v2/height/358391"));
  ex.Id(358391, a.id, "/v2");
  ex.Set("/v2/height/358391", HttpReply::Text(200, a.id));
  ex.Header(a.id, a.header);
  EXPECT_EQ(Check(ex.url(), {{358391, a.root}}), "ok");
}

TEST_F(BlockHeaderTest, IdFromTheExplorerStaysOnePathSegment) {
  Explorer ex;
  ex.Id(358391, "../../x?y=1#z w");
  EXPECT_EQ(Check(ex.url(), {{358391, a.root}}), ex.url() + "/block/..%2F..%2Fx%3Fy%3D1%23z%20w/header: status 404");
  EXPECT_EQ(ex.paths().back(), "/block/..%2F..%2Fx%3Fy%3D1%23z%20w/header");
}

TEST_F(BlockHeaderTest, BodyIsCutAt4096BytesWithoutError) {
  // The header followed by white space well past the cap: what is read is the
  // header and the first of the white space.
  Explorer ex;
  ex.Id(358391, a.id);
  ex.Set("/block/" + a.id + "/header", HttpReply::Text(200, a.header + std::string(100000, ' ')).Filler(10 << 20));
  EXPECT_EQ(Check(ex.url(), {{358391, a.root}}), "ok");

  Explorer big;
  big.Set("/big", HttpReply::Text(200, std::string(5000, 'a')));
  big.Set("/exact", HttpReply::Text(200, std::string(4096, 'b')));
  auto cut = cli::fetch(big.url() + "/big");
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(*cut, std::string(4096, 'a'));
  auto exact = cli::fetch(big.url() + "/exact");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(*exact, std::string(4096, 'b'));
}

TEST_F(BlockHeaderTest, SlowOrAbsentExplorer) {
  Explorer ex;
  ex.Set("/block-height/358391", HttpReply::Text(200, a.id).Delay(5s));
  const std::string slow = Check(ex.url(), {{358391, a.root}}, 200ms);
  EXPECT_TRUE(slow.starts_with("Get \"" + ex.url() + "/block-height/358391\": ")) << slow;
  EXPECT_NE(slow.find("timed out"), std::string::npos) << slow;

  Explorer stall;
  stall.Set("/block-height/358391", HttpReply::Text(200, a.id).BodyDelay(5s));
  EXPECT_NE(Check(stall.url(), {{358391, a.root}}, 200ms).find("timed out"), std::string::npos);

  std::string url;
  {
    Explorer gone;
    url = gone.url();
  }
  const std::string unreachable = Check(url, {{358391, a.root}});
  EXPECT_TRUE(unreachable.starts_with("Get \"" + url + "/block-height/358391\": ")) << unreachable;

  EXPECT_TRUE(Check("file:///etc", {{358391, a.root}}).starts_with("Get \"file:///etc/block-height/358391\": "));
}

}  // namespace

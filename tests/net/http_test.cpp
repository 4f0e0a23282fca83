// The HTTP client against a real server on 127.0.0.1: what is sent, the body
// cap, redirects, the time limit, the caller's deadline and the failures.
#include "net/http.h"

#include "internal/curl_api.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using support::HttpReply;
using support::HttpRequest;
using support::HttpServer;

// The limits for tests that should not hit a time bound: 5 seconds, no caller's deadline, and a
// cap of 1 MiB on the reply body unless the test passes its own.
net::Limits Quick(std::size_t cap = 1 << 20) {
  return net::Limits{.timeout = 5s, .deadline = std::nullopt, .maxBody = cap};
}

// Error messages carry the URL in double quotes; this adds the quotes without escaping anything
// inside.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// A 404 is an ordinary result here: the call succeeds and the caller must look at the status.
// Errors are kept for exchanges that did not complete.
TEST(HttpTest, GetSendsNoBodyAndReturnsStatusAndBody) {
  HttpServer server([](const HttpRequest&) { return HttpReply::Text(404, "nope"); });
  auto r = net::Get(server.url() + "/a/b?c=1", Quick());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "nope");
  EXPECT_FALSE(r->cut);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a/b?c=1");
  EXPECT_EQ(reqs[0].body, "");
  // A GET must not announce a content type, since it carries no body.
  EXPECT_FALSE(reqs[0].header("Content-Type"));
}

TEST(HttpTest, PostSendsTheJsonBodyAtOnce) {
  HttpServer server([](const HttpRequest&) { return HttpReply::Text(200, "{}"); });
  // Large enough that a client waiting for "100 Continue" would stall.
  const std::string body = "{\"cms\":\"" + std::string(2 << 20, 'A') + "\"}";
  // The body is a little over 2 MiB while Quick caps at 1 MiB, so this also shows that maxBody
  // bounds the reply and not the request.
  auto r = net::PostJSON(server.url() + "/cms/verify", body, Quick());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // libcurl may add "Expect: 100-continue" to a large POST by itself and then wait for an interim
  // reply; the header must be absent for the body to go out at once.
  EXPECT_FALSE(reqs[0].header("Expect"));
  EXPECT_EQ(reqs[0].body, body);
}

// A body over the cap is still a success: the first maxBody bytes are returned and cut is set.
// With a cap of 100, a body of exactly 100 bytes is whole, while 101 bytes give 100 and cut.
TEST(HttpTest, BodyIsCutAtTheCap) {
  struct Case {
    std::size_t sent;
    bool cut;
  };
  for (Case c : {Case{0, false}, Case{99, false}, Case{100, false}, Case{101, true}, Case{64u << 20, true}}) {
    // A short body held whole, the rest streamed.
    const std::size_t held = std::min<std::size_t>(c.sent, 10);
    // The handler holds c and held by reference. That works because the server is declared after
    // them in the loop body and is destroyed before they go.
    HttpServer server(
        [&](const HttpRequest&) { return HttpReply::Text(200, std::string(held, 'y')).Filler(c.sent - held); });
    auto r = net::Get(server.url(), Quick(100));
    ASSERT_TRUE(r) << c.sent << ": " << r.error().message();
    EXPECT_EQ(r->cut, c.cut) << c.sent;
    EXPECT_EQ(r->body.size(), std::min<std::size_t>(c.sent, 100)) << c.sent;
  }
}

// The number in the path is the count of redirects still to come, so /hop/10 needs exactly ten and
// /hop/11 one too many.
TEST(HttpTest, RedirectsAreFollowedUpToTen) {
  HttpServer server([](const HttpRequest& r) {
    // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
    const int n = std::stoi(r.target.substr(5));
    if (n == 0) return HttpReply::Text(200, "landed");
    // Odd steps answer 302 and even ones 307, so one chain covers both codes.
    return HttpReply::Text(n % 2 ? 302 : 307, "moved").Header("Location", "/hop/" + std::to_string(n - 1));
  });
  auto ten = net::Get(server.url() + "/hop/10", Quick());
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "landed");
  auto eleven = net::Get(server.url() + "/hop/11", Quick());
  ASSERT_FALSE(eleven);
  // The error names the address the caller asked for, not the hop at which the chain was given up.
  EXPECT_TRUE(eleven.error().message().starts_with("Get " + Quoted(server.url() + "/hop/11") + ": "))
      << eleven.error().message();
}

// The scheme is checked both on the first address and on a redirect's target. Without the second
// check a server could point the client at a local file.
TEST(HttpTest, RedirectsAndAddressesLeaveHttpNever) {
  HttpServer server(
      [](const HttpRequest&) { return HttpReply::Text(302, "").Header("Location", "file:///etc/passwd"); });
  auto r = net::Get(server.url(), Quick());
  ASSERT_FALSE(r);
  auto f = net::Get("file:///etc/passwd", Quick());
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().message().starts_with("Get \"file:///etc/passwd\": ")) << f.error().message();
}

TEST(HttpTest, UnreachableServiceIsAnErrorNamingTheRequest) {
  // The address is kept outside the block because the server is gone when the block ends, and the
  // request must then find nobody listening.
  std::string url;
  {
    HttpServer gone([](const HttpRequest&) { return HttpReply(); });
    url = gone.url() + "/x";
  }
  auto r = net::Get(url, Quick());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Get " + Quoted(url) + ": ")) << r.error().message();
  // kReadError is kept for a reply that broke off in its body; a failure before that must not
  // match it.
  EXPECT_FALSE(r.error().Is(net::kReadError));
}

// The connection is made but closed with no status line, so this counts as a failure to send and
// the message starts with the method and URL.
TEST(HttpTest, ConnectionClosedWithoutReplyIsASendFailure) {
  HttpServer server([](const HttpRequest&) { return HttpReply::HangUp(); });
  auto r = net::PostJSON(server.url() + "/p", "{}", Quick());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Post " + Quoted(server.url() + "/p") + ": ")) << r.error().message();
  EXPECT_FALSE(r.error().Is(net::kReadError));
}

TEST(HttpTest, BodyCutShortIsAReadError) {
  // The header promises 10 bytes and 3 arrive before the end, so the status is known but the body
  // is incomplete. The short text must not be returned as if it were whole.
  HttpServer server([](const HttpRequest&) { return HttpReply::Text(200, "abc").ContentLength(10); });
  auto r = net::Get(server.url(), Quick());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(net::kReadError)) << r.error().message();
}

// One limit of 200 ms runs over headers and body together. Which error comes out depends on where
// it strikes: before the headers it is a request failure, during the body a kReadError.
TEST(HttpTest, TimeLimitCoversTheWholeExchange) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/head") return HttpReply::Text(200, "late").Delay(5s);
    return HttpReply::Text(200, "late").BodyDelay(5s);
  });
  const net::Limits limits{.timeout = 200ms, .deadline = std::nullopt, .maxBody = 100};
  auto head = net::Get(server.url() + "/head", limits);
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().message().starts_with("Get " + Quoted(server.url() + "/head") + ": "))
      << head.error().message();
  EXPECT_NE(head.error().message().find("timed out"), std::string::npos) << head.error().message();
  auto body = net::Get(server.url() + "/body", limits);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().Is(net::kReadError)) << body.error().message();
}

TEST(HttpTest, CallersDeadlineBindsWhenItIsShorter) {
  // The first request loads libcurl, which on a busy machine could eat the
  // whole deadline before anything is sent.
  ASSERT_TRUE(net::Load());
  HttpServer server([](const HttpRequest&) { return HttpReply::Text(200, "late").Delay(5s); });
  // The server's delay of 5 s lies between the 200 ms deadline and the 20 s timeout, so an early
  // return can only come from the deadline. Its message differs from the "timed out" of the
  // timeout.
  const net::Limits limits{.timeout = 20s, .deadline = platform::Deadline::After(200ms), .maxBody = 100};
  auto r = net::Get(server.url() + "/d", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get " + Quoted(server.url() + "/d") + ": context deadline exceeded");

  // A deadline already passed sends nothing.
  const net::Limits passed{.timeout = 20s, .deadline = platform::Deadline::After(-1s), .maxBody = 100};
  auto p = net::Get(server.url() + "/p", passed);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "Get " + Quoted(server.url() + "/p") + ": context deadline exceeded");
  // The one request counted is the earlier /d; the call to /p failed before reaching the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTest, MissingLibraryIsAClearError) {
  // The whole message is compared, including the dynamic loader's own wording after the prefix.
  auto r = net::LoadCurl("libvelmo-no-such-curl.so.4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "cannot load the HTTP library: libvelmo-no-such-curl.so.4: cannot open shared object file: No such file or "
            "directory");
  // A failed load under one name must not spoil the normal load that follows.
  EXPECT_TRUE(net::Load()) << "libcurl.so.4 itself loads";
}

TEST(HttpTest, ParseURL) {
  struct Case {
    std::string text;
    bool parses;
    std::string scheme, host;
  };
  const Case cases[] = {
      {"http://example.com", true, "http", "example.com"},
      {"HTTPS://Example.com:8443/api/?q=1", true, "https", "Example.com"},
      {"http://[::1]:80/", true, "http", "[::1]"},
      {"ftp://example.com/", true, "ftp", "example.com"},
      {"http://user:pw@example.com/", true, "http", "example.com"},
      {"https:///cms", true, "https", ""},
      {"example.com", false, "", ""},
      {"", false, "", ""},
      {"http://exa\nmple.com", false, "", ""},
      {"http://host:port/", false, "", ""},
  };
  for (const Case& c : cases) {
    auto u = net::ParseURL(c.text);
    ASSERT_EQ(u.has_value(), c.parses) << c.text;
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
  }
}

TEST(HttpTest, EscapePathSegment) {
  EXPECT_EQ(net::EscapePathSegment("00000000abcDEF-._~"), "00000000abcDEF-._~");
  // Slash, question mark and hash are escaped, so the text stays one segment and cannot start a
  // new segment, a query or a fragment. Bytes outside the unreserved set become a percent sign and
  // two upper-case hex digits, taken byte by byte: 0xff gives %FF.
  EXPECT_EQ(net::EscapePathSegment("a/b?c#d e%\n\xff"), "a%2Fb%3Fc%23d%20e%25%0A%FF");
}

}  // namespace

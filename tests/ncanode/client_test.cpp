// The NCANode client against a fake service on 127.0.0.1: the request it
// sends, the one retry by CRL, the reasons, the reply cap, the time limits and
// the slots.
#include "ncanode/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/encoding.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using support::HttpReply;
using support::HttpRequest;
using support::HttpServer;

// A limit for a whole Verify call, counted from the moment Soon is called. It is far longer than a
// working exchange needs and only keeps a hanging test from running on.
platform::Deadline Soon() { return platform::Deadline::After(10s); }

// A report with one signer.
std::string Report(bool valid, std::string_view status, std::string_view sub, std::string_view message = "") {
  // Doubled braces stand for single ones in a format string. The arguments are inserted without
  // escaping, so they must not contain quotes or backslashes. The serial number is in upper case
  // on purpose, because the client returns it in lower case.
  return fmt::format(R"({{"valid": {}, "signers": [{{"status": "{}", "subIndication": "{}", "message": "{}",
      "adesLevel": "BASELINE_B", "certificates": [{{"serialNumber": "ABCDEF", "issuer": {{"commonName": "NCA"}}}}]}}]}})",
                     valid ? "true" : "false", status, sub, message);
}

// Without a second argument the client keeps its normal limit for each request; the tests of slow
// replies pass 200 ms instead.
ncanode::Client MakeClient(const std::string& address, std::chrono::milliseconds limit = ncanode::kRequestLimit) {
  auto c = ncanode::Client::New(address, limit);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// The text for success cannot be mistaken for a failure with an empty detail, which still shows
// its code.
std::string Message(const ncanode::Verdict& v) { return v.failure ? v.failure->Message() : "(no error)"; }

TEST(ClientNewTest, AcceptsHttpAddressesWithAHost) {
  struct Case {
    std::string address, base;
  };
  // All slashes at the end are dropped, so "/api/v2//" becomes "/api/v2", while the scheme keeps
  // the letter case it was given in.
  const Case cases[] = {
      {"http://nca.example", "http://nca.example"},
      {"https://nca.example:14579/", "https://nca.example:14579"},
      {"HTTPS://nca.example/api/v2//", "HTTPS://nca.example/api/v2"},
      {"Http://127.0.0.1:1", "Http://127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    auto client = ncanode::Client::New(c.address);
    ASSERT_TRUE(client) << c.address << ": " << client.error().message();
    EXPECT_EQ(client->base(), c.base);
  }
}

TEST(ClientNewTest, RefusesOtherAddresses) {
  struct Case {
    std::string address, message;
  };
  const Case cases[] = {
      {"ftp://nca.example/", R"(ncanode: "ftp://nca.example/" is not an http URL)"},
      {"https://", R"(ncanode: "https://" is not an http URL)"},
      {"https:///cms", R"(ncanode: "https:///cms" is not an http URL)"},
      {"nca.example", R"(ncanode: "nca.example" is not an http URL)"},
      {"", R"(ncanode: "" is not an http URL)"},
      {"http://nca\n.example", R"(ncanode: "http://nca\n.example" is not an http URL)"},
  };
  for (const Case& c : cases) {
    auto client = ncanode::Client::New(c.address);
    ASSERT_FALSE(client) << c.address;
    EXPECT_EQ(client.error().message(), c.message);
  }
}

TEST(ClientTest, PostsTheSignedFileToTheBasePath) {
  HttpServer server([](const HttpRequest&) { return HttpReply::Text(200, Report(true, "VALID", "")); });
  // The two slashes at the end must go, or the target checked below would read
  // "/api///cms/verify".
  const ncanode::Client client = MakeClient(server.url() + "/api//");
  // The length is given because the fourth byte is zero: without it the string would end after
  // three bytes, and the test would not show that binary content is sent whole.
  const std::string file("\x30\x82\x01\x00\xff", 5);

  // Without content the request has no "data" member at all; with content, as in the second call,
  // it is sent in base64 next to the signed file.
  ncanode::Verdict v = client.Verify(Soon(), file, std::nullopt);
  EXPECT_FALSE(v.failure) << Message(v);
  v = client.Verify(Soon(), file, std::string_view("media"));
  EXPECT_FALSE(v.failure) << Message(v);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const HttpRequest& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/cms/verify");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // The five bytes 30 82 01 00 ff give seven base64 characters and one "=" of padding. The bodies
  // are compared as whole strings, so the order of the members counts too.
  EXPECT_EQ(reqs[0].body, R"({"cms":"MIIBAP8=","revocationCheck":["OCSP"]})");
  EXPECT_EQ(reqs[1].body, R"({"cms":"MIIBAP8=","data":"bWVkaWE=","revocationCheck":["OCSP"]})");
}

TEST(ClientTest, ValidReportReturnsTheSigner) {
  HttpServer server([](const HttpRequest&) { return HttpReply::Text(200, Report(true, "VALID", "", "ok")); });
  ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
  ASSERT_FALSE(v.failure) << Message(v);
  EXPECT_EQ(v.signer.Status, "VALID");
  EXPECT_EQ(v.signer.Message, "ok");
  EXPECT_EQ(v.signer.Level, "BASELINE_B");
  // The report says "ABCDEF"; the client turns serial numbers into lower case.
  EXPECT_EQ(v.signer.Serial, "abcdef");
  EXPECT_EQ(v.signer.IssuerCN, "NCA");
}

TEST(ClientTest, MissingRevocationDataIsAskedOnceMoreByCrl) {
  struct Case {
    std::string second;  // the reply to the CRL request
    std::string message;
    bool signer;  // the signer comes back with the error
  };
  // The second reply decides alone. When it lacks revocation data as well, its own message "no CRL
  // either" is reported and not the "no OCSP" of the first.
  const Case cases[] = {
      {Report(true, "VALID", ""), "(no error)", true},
      {Report(false, "INDETERMINATE", "REVOCATION_DATA_MISSING", "no CRL either"),
       "revocation_unavailable: no CRL either", true},
      {Report(false, "TOTAL_FAILED", "CERT_REVOKED", "revoked"), "cert_revoked: revoked", true},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const HttpRequest& r) {
      // The body tells the two requests apart: the first asks for OCSP, the repeated one for CRL.
      if (r.body.find("\"OCSP\"") != std::string::npos)
        return HttpReply::Text(200, Report(false, "INDETERMINATE", "REVOCATION_DATA_MISSING", "no OCSP"));
      return HttpReply::Text(200, c.second);
    });
    ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
    EXPECT_EQ(Message(v), c.message);
    EXPECT_EQ(v.signer.Serial.empty(), !c.signer);
    auto reqs = server.requests();
    // Exactly two requests, even when the second reply again lacks the data: there is no third
    // attempt.
    ASSERT_EQ(reqs.size(), 2u) << c.message;
    EXPECT_EQ(reqs[0].body, R"({"cms":"eA==","revocationCheck":["OCSP"]})");
    EXPECT_EQ(reqs[1].body, R"({"cms":"eA==","revocationCheck":["CRL"]})");
  }
}

TEST(ClientTest, RetryOnlyForOneSignerThatIsNotValid) {
  // "VALID" with the sub-indication, or two signers lacking data: no second request.
  const std::string two = R"({"valid": false, "signers": [
      {"status": "INDETERMINATE", "subIndication": "REVOCATION_DATA_MISSING"},
      {"status": "INDETERMINATE", "subIndication": "REVOCATION_DATA_MISSING"}]})";
  struct Case {
    std::string reply, message;
  };
  // Both replies carry the sub-indication that normally leads to a second request. A status of
  // "VALID" rules the retry out but still gives the reason revocation_unavailable; two signers
  // fail on their number before anything else is looked at.
  const Case cases[] = {
      {Report(false, "VALID", "REVOCATION_DATA_MISSING", "odd"), "revocation_unavailable: odd"},
      {two, "bad_signature: expected one signer, NCANode found 2"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const HttpRequest&) { return HttpReply::Text(200, c.reply); });
    ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
    EXPECT_EQ(Message(v), c.message);
    EXPECT_EQ(server.requests().size(), 1u) << c.message;
  }
}

TEST(ClientTest, ErrorOfTheSecondRequestComesWithoutSigner) {
  HttpServer server([](const HttpRequest& r) {
    if (r.body.find("\"OCSP\"") != std::string::npos)
      return HttpReply::Text(200, Report(false, "INDETERMINATE", "REVOCATION_DATA_MISSING"));
    return HttpReply::Text(503, "busy");
  });
  ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
  // The failure of the second request replaces the result of the first, and its signer goes with
  // it. A caller thus sees an empty signer although the first report had named one.
  EXPECT_EQ(Message(v), "outer_unavailable: verify answered 503");
  EXPECT_EQ(v.signer, ncanode::Signer{});
}

TEST(ClientTest, ReportsThatAreNotValidGetTheirReason) {
  struct Case {
    bool valid;
    std::string status, sub, message;
  };
  // The sub-indication picks the reason, whatever the status: CERT_REVOKED gives cert_revoked with
  // TOTAL_FAILED and with VALID alike. Names must match in letter case, so "cert_revoked" falls
  // back to bad_signature, as an empty one does.
  const Case cases[] = {
      {false, "TOTAL_FAILED", "CERT_REVOKED", "cert_revoked: m"},
      {false, "INDETERMINATE", "REVOKED_NO_POE", "cert_revoked: m"},
      {false, "INDETERMINATE", "CHAIN_INCOMPLETE", "untrusted_issuer: m"},
      {false, "INDETERMINATE", "NO_SIGNING_CERTIFICATE_FOUND", "untrusted_issuer: m"},
      {false, "TOTAL_FAILED", "TIMESTAMP_INVALID", "timestamp_invalid: m"},
      {false, "INDETERMINATE", "OUT_OF_BOUNDS_NO_POE", "cert_expired: m"},
      {false, "TOTAL_FAILED", "HASH_FAILURE", "bad_signature: m"},
      {false, "TOTAL_FAILED", "", "bad_signature: m"},
      {false, "TOTAL_FAILED", "cert_revoked", "bad_signature: m"},
      // The report's verdict and the signer's status must both say valid.
      {false, "VALID", "", "bad_signature: m"},
      {false, "VALID", "CERT_REVOKED", "cert_revoked: m"},
      {true, "valid", "", "bad_signature: m"},
      {true, "INDETERMINATE", "OUT_OF_BOUNDS_NO_POE", "cert_expired: m"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const HttpRequest&) { return HttpReply::Text(200, Report(c.valid, c.status, c.sub, "m")); });
    ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
    EXPECT_EQ(Message(v), c.message) << c.status << " " << c.sub;
    // The signer comes back with the failure, and its status and sub-indication stay as the report
    // spelled them; "valid" is not turned into "VALID".
    EXPECT_EQ(v.signer.Status, c.status);
    EXPECT_EQ(v.signer.SubIndication, c.sub);
  }
}

TEST(ClientTest, ErrorMessageIsTheReasonAloneWithoutDetail) {
  HttpServer server(
      [](const HttpRequest&) { return HttpReply::Text(200, Report(false, "TOTAL_FAILED", "CERT_REVOKED")); });
  ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
  ASSERT_TRUE(v.failure);
  EXPECT_EQ(v.failure->Code, "cert_revoked");
  EXPECT_EQ(v.failure->Detail.message(), "");
  // With an empty detail the colon is left out as well, so the message is just the code.
  EXPECT_EQ(v.failure->Message(), "cert_revoked");
  // The converted error keeps its identity, so callers can tell the reasons apart with Is and need
  // not compare texts.
  const platform::Error e = ncanode::ToError(*v.failure);
  EXPECT_EQ(e.message(), "cert_revoked");
  EXPECT_TRUE(e.Is(ncanode::kCertRevoked));
  EXPECT_FALSE(e.Is(ncanode::kBadSignature));
}

TEST(ClientTest, SignerCountOtherThanOne) {
  // A reply of "null" decodes without error and counts as a report with no signers, so it ends in
  // bad_signature and not in outer_unavailable.
  for (std::string reply : {std::string(R"({"valid": true, "signers": []})"), std::string("null"),
                            std::string(R"({"valid": true, "signers": [{"status": "VALID"}, {"status": "VALID"}]})")}) {
    HttpServer server([&](const HttpRequest&) { return HttpReply::Text(200, reply); });
    ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
    // Only the reply with two signers contains "[{", so the expected number is 2 for that one and
    // 0 for the other two.
    const std::size_t n = reply.find("[{") != std::string::npos ? 2 : 0;
    EXPECT_EQ(Message(v), fmt::format("bad_signature: expected one signer, NCANode found {}", n));
    EXPECT_EQ(v.signer, ncanode::Signer{});
  }
}

TEST(ClientTest, StatusOtherThan200) {
  struct Case {
    int status;
    std::string body, message;
  };
  // Statuses from 500 up mean that the service is at fault, so their body is not looked at, even
  // if it says "content hash". Below that the request was refused: 400 and 422 with "content hash"
  // in exactly this letter case give content_mismatch, the others here bad_signature. A 201 fails
  // even with a valid report in it.
  const Case cases[] = {
      {400, "error: content hash does not match", "content_mismatch: the content differs from the one that was signed"},
      {422, "{\"message\":\"content hash\"}", "content_mismatch: the content differs from the one that was signed"},
      {400, "Content Hash differs", "bad_signature: verify answered 400"},
      {404, "not found", "bad_signature: verify answered 404"},
      {499, "", "bad_signature: verify answered 499"},
      {201, Report(true, "VALID", ""), "bad_signature: verify answered 201"},
      {500, "content hash", "outer_unavailable: verify answered 500"},
      {503, "", "outer_unavailable: verify answered 503"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const HttpRequest&) { return HttpReply::Text(c.status, c.body); });
    ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
    EXPECT_EQ(Message(v), c.message) << c.status;
    EXPECT_EQ(v.signer, ncanode::Signer{});
  }
}

TEST(ClientTest, ReplyThatDoesNotDecode) {
  struct Case {
    std::string body, message;
  };
  // A reply that cannot be read says nothing about the signature, so the reason is
  // outer_unavailable and not bad_signature. The last case shows that a complete report followed
  // by more JSON is refused too.
  const Case cases[] = {
      {"<html>", "outer_unavailable: verify reply: invalid character '<' looking for beginning of value"},
      {"", "outer_unavailable: verify reply: unexpected end of JSON input"},
      {R"({"valid": 1})",
       "outer_unavailable: verify reply: json: member \"valid\" of verifyReply: expected true or false, found a "
       "number"},
      {Report(true, "VALID", "") + "{}",
       "outer_unavailable: verify reply: invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    HttpServer server([&](const HttpRequest&) { return HttpReply::Text(200, c.body); });
    ncanode::Verdict v = MakeClient(server.url()).Verify(Soon(), "x", std::nullopt);
    EXPECT_EQ(Message(v), c.message);
  }
}

TEST(ClientTest, ReplyIsHeldUpTo1048576Bytes) {
  // A valid report padded with white space to the cap, then one byte more.
  const std::string report = Report(true, "VALID", "");
  // The sizes are the cap itself, one byte more, and 64 MiB. White space may follow a JSON value,
  // so the padded report still decodes at exactly the cap.
  for (std::size_t size : {ncanode::kMaxReply, ncanode::kMaxReply + 1, std::size_t{64} << 20}) {
    HttpServer padded([&](const HttpRequest&) {
      // The body built in memory never grows beyond the cap plus one byte. For 64 MiB the
      // remaining 66,060,287 bytes are left to Filler.
      HttpReply r =
          HttpReply::Text(200, report + std::string(std::min(size, ncanode::kMaxReply + 1) - report.size(), ' '));
      if (size > ncanode::kMaxReply + 1) r.Filler(size - r.body.size());
      return r;
    });
    ncanode::Verdict v = MakeClient(padded.url()).Verify(Soon(), "x", std::nullopt);
    if (size == ncanode::kMaxReply) {
      EXPECT_FALSE(v.failure) << Message(v);
    } else {
      EXPECT_EQ(Message(v), "outer_unavailable: the reply is larger than 1048576 bytes") << size;
    }
  }
  // The cap holds whatever the status.
  HttpServer big404([](const HttpRequest&) { return HttpReply::Text(404, "content hash").Filler(ncanode::kMaxReply); });
  EXPECT_EQ(Message(MakeClient(big404.url()).Verify(Soon(), "x", std::nullopt)),
            "outer_unavailable: the reply is larger than 1048576 bytes");
}

TEST(ClientTest, ServiceThatCannotBeReached) {
  // Outlives the server, which is gone at the end of the inner block, so nothing listens at this
  // address any more.
  std::string url;
  {
    HttpServer gone([](const HttpRequest&) { return HttpReply(); });
    url = gone.url();
  }
  ncanode::Verdict v = MakeClient(url + "/").Verify(Soon(), "x", std::nullopt);
  ASSERT_TRUE(v.failure);
  EXPECT_EQ(v.failure->Code, "outer_unavailable");
  // Only the start of the message is compared, because the text behind it comes from the system
  // and may differ between platforms.
  EXPECT_TRUE(v.failure->Detail.message().starts_with("Post \"" + url + "/cms/verify\": "))
      << v.failure->Detail.message();
}

TEST(ClientTest, ConnectionDroppedWhileSendingOrReading) {
  // The connection ends before any reply, so the error names the request that was sent. In the
  // second half the reply has begun, and the error is about reading it.
  HttpServer hang([](const HttpRequest&) { return HttpReply::HangUp(); });
  ncanode::Verdict v = MakeClient(hang.url()).Verify(Soon(), "x", std::nullopt);
  ASSERT_TRUE(v.failure);
  EXPECT_EQ(v.failure->Code, "outer_unavailable");
  EXPECT_TRUE(v.failure->Detail.message().starts_with("Post \"" + hang.url() + "/cms/verify\": "))
      << v.failure->Detail.message();

  // Announces 100 bytes but sends 8, so the client has to notice that the body ends early.
  HttpServer cut([](const HttpRequest&) { return HttpReply::Text(200, "{\"valid\"").ContentLength(100); });
  v = MakeClient(cut.url()).Verify(Soon(), "x", std::nullopt);
  ASSERT_TRUE(v.failure);
  EXPECT_EQ(v.failure->Code, "outer_unavailable");
  EXPECT_TRUE(v.failure->Detail.message().starts_with("reading the reply: ")) << v.failure->Detail.message();
}

TEST(ClientTest, EachRequestHasItsOwnTimeLimit) {
  HttpServer server([](const HttpRequest& r) {
    // Two ways to be slow: on "/slow" the whole reply is late, on any other path only its body.
    // The client tells them apart in the message.
    if (r.target == "/slow/cms/verify") return HttpReply::Text(200, Report(true, "VALID", "")).Delay(5s);
    return HttpReply::Text(200, Report(true, "VALID", "")).BodyDelay(5s);
  });
  // The limit of 200 ms is far below both the 5 s delay and the 10 s deadline, so only the limit
  // for a single request can end the call.
  ncanode::Verdict v = MakeClient(server.url() + "/slow", 200ms).Verify(Soon(), "x", std::nullopt);
  ASSERT_TRUE(v.failure);
  EXPECT_EQ(v.failure->Code, "outer_unavailable");
  EXPECT_TRUE(v.failure->Detail.message().starts_with("Post \"" + server.url() + "/slow/cms/verify\": "))
      << v.failure->Detail.message();
  EXPECT_NE(v.failure->Detail.message().find("timed out"), std::string::npos) << v.failure->Detail.message();

  v = MakeClient(server.url() + "/stall", 200ms).Verify(Soon(), "x", std::nullopt);
  ASSERT_TRUE(v.failure);
  EXPECT_TRUE(v.failure->Detail.message().starts_with("reading the reply: ")) << v.failure->Detail.message();
}

TEST(ClientTest, CallersDeadlineCoversBothRequests) {
  // The first answer comes at once, the retry is slow: the deadline, not the
  // client's 20 seconds, ends the retry.
  HttpServer server([](const HttpRequest& r) {
    const std::string missing = Report(false, "INDETERMINATE", "REVOCATION_DATA_MISSING");
    // The first reply uses up about 100 ms of the 400, which leaves roughly 300 ms for the second
    // request against a delay of 5 s.
    if (r.body.find("\"OCSP\"") != std::string::npos) return HttpReply::Text(200, missing).Delay(100ms);
    return HttpReply::Text(200, Report(true, "VALID", "")).Delay(5s);
  });
  ncanode::Verdict v = MakeClient(server.url()).Verify(platform::Deadline::After(400ms), "x", std::nullopt);
  // The wording tells the two limits apart: the caller's deadline gives "context deadline
  // exceeded", while the client's own limit gives "timed out".
  EXPECT_EQ(Message(v), "outer_unavailable: Post \"" + server.url() + "/cms/verify\": context deadline exceeded");
  // Both requests reached the server, so it was the second one that ran out of time and not the
  // wait for the first.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ClientTest, AtMostFourRequestsInFlight) {
  // Guards open, which the server's handlers read and let_through sets.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  HttpServer server([&](const HttpRequest&) {
    std::unique_lock lock(mu);
    // Holds each request until open is set, so that its caller keeps the slot. The condition is
    // tested again after each wake-up and lets later requests through at once.
    cv.wait(lock, [&] { return open; });
    return HttpReply::Text(200, Report(true, "VALID", ""));
  });
  // All callers below share this one client at the same time.
  const ncanode::Client client = MakeClient(server.url());
  auto let_through = [&] {
    {
      // The flag is set under the lock. Otherwise a handler could test it, find it false and miss
      // the wake-up that comes before it starts to wait.
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  };
  // Whatever happens below, the held requests are let through before the
  // server is taken down.
  struct Opener {
    std::function<void()> f;
    // Runs before the server is destroyed, because opener is declared after it and locals go in
    // reverse order. On the normal path it is the second call, which changes nothing, as open is
    // already true.
    ~Opener() { f(); }
  } opener{let_through};

  std::vector<std::thread> callers;
  // Sized in advance, so that each thread writes to its own element and no lock is needed.
  std::vector<std::string> results(4);
  // Each thread takes its own copy of i, since the loop goes on changing the variable while the
  // threads start.
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] { results[i] = Message(client.Verify(Soon(), "x", std::nullopt)); });
  while (server.requests().size() < 4) std::this_thread::sleep_for(10ms);

  // A fifth caller finds no slot before its deadline and sends nothing.
  ncanode::Verdict fifth = client.Verify(platform::Deadline::After(300ms), "x", std::nullopt);
  EXPECT_EQ(Message(fifth), "outer_unavailable: waiting for a free slot: context deadline exceeded");
  EXPECT_EQ(server.requests().size(), 4u);

  let_through();
  // The results may be read only after the join, when no thread writes to them any more.
  for (std::thread& t : callers) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "(no error)");

  // Every slot was given back, failures included.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Message(client.Verify(Soon(), "x", std::nullopt)), "(no error)");
}

}  // namespace

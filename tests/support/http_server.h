// A small real HTTP/1.1 server for tests that stand in for outside services.
//
// It listens on 127.0.0.1 on a port the system picks, answers each
// connection on its own thread with one reply from the handler, and records
// every request it read. A reply can be delayed, stalled between head and
// body, padded with a long body that is streamed rather than held, announce a
// longer body than it sends, or be no reply at all (the connection closed).
//
//   support::HttpServer server([](const support::HttpRequest& r) {
//     return support::HttpReply::Text(200, "hello");
//   });
//   net::Get(server.url() + "/x", limits);
//   EXPECT_EQ(server.requests().at(0).target, "/x");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace support {

struct HttpRequest {
  std::string method;
  std::string target;  // the request target as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (any letter case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};         // wait before anything is sent
  std::chrono::milliseconds body_delay{0};    // wait after the head, before the body
  std::size_t filler = 0;                     // this many 'x' bytes streamed after `body`
  std::optional<std::size_t> content_length;  // announced instead of the true length
  bool hang_up = false;                       // close the connection without a reply

  // Builders, for handlers that set a few of the above:
  //   return HttpReply::Text(200, "ok").Delay(5s);
  static HttpReply Text(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static HttpReply HangUp() {
    HttpReply r;
    r.hang_up = true;
    return r;
  }
  HttpReply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  HttpReply& Delay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  HttpReply& BodyDelay(std::chrono::milliseconds d) {
    body_delay = d;
    return *this;
  }
  HttpReply& Filler(std::size_t n) {
    filler = n;
    return *this;
  }
  HttpReply& ContentLength(std::size_t n) {
    content_length = n;
    return *this;
  }
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const;
  int port() const { return port_; }

  // The requests read so far, in the order they arrived.
  std::vector<HttpRequest> requests() const;

 private:
  void acceptLoop();
  void serve(int fd);
  // Waits for `d` or until the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d);

  HttpHandler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace support

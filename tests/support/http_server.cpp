/*
 * Serves canned HTTP replies to tests on a loopback port, with one accepting thread and one thread
 * per connection, each handling a single request. A connection thread reads the head and body,
 * records the request, asks the handler for a reply and sends it with the delays, filler, false
 * length or hang-up it asks for. mu_ guards the recorded requests and the thread list. Shutdown
 * rests on stopping_, which the loops check between short waits, plus a pipe for the acceptor and
 * cv_ for pauses.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

namespace {

// Bounds a single wait on a connection, so a loop with an idle peer looks at stopping_ again after
// about 20 ms.
constexpr int kPollMs = 20;
// Tested before each read, so a head may pass it by one buffer: at exactly 65536 bytes another
// 16384 can still be taken in.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Names compare without regard to case and the first match wins. A header present with no value
// gives an empty string, not nullopt.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const std::string want = Lower(name);
  for (const auto& [n, v] : headers)
    if (Lower(n) == want) return v;
  return std::nullopt;
}

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, read back below with getsockname, so servers running
  // side by side do not collide.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the pipe and the listening socket. Clients can connect as
  // soon as the constructor returns.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  // Set before any wake-up, so that a woken thread finds it true.
  stopping_ = true;
  cv_.notify_all();
  const char b = 0;
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  // Joined first: once the acceptor has ended, no further thread can be added to connections_, and
  // the swap below gets them all.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined outside it, because connection threads lock mu_
    // themselves and would otherwise deadlock with this one.
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// True when the full time has passed, false when the server is stopping; callers give up the reply
// on false.
bool HttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void HttpServer::acceptLoop() {
  while (!stopping_) {
    // Waits without a timeout, so the byte written to the pipe by the destructor is what ends an
    // idle loop.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Finished threads stay in the list until the destructor joins them.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// Reads what is available within one poll period; 0 on a closed peer, -1 on
// an error, -2 when nothing came.
long ReadSome(int fd, char* buf, std::size_t n) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, kPollMs);
  if (r == 0) return -2;
  if (r < 0) return errno == EINTR ? -2 : -1;
  return ::recv(fd, buf, n, 0);
}

}  // namespace

void HttpServer::serve(int fd) {
  // Sends everything or returns false, on shutdown or a broken connection. The short poll keeps a
  // client that stops reading from holding the thread past shutdown.
  auto send_all = [&](std::string_view data) -> bool {
    while (!data.empty()) {
      if (stopping_) return false;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, kPollMs);
      if (r == 0) continue;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
      // process. MSG_DONTWAIT takes only what fits now; the rest goes round the loop again.
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };

  // The head.
  std::string in;
  std::size_t head_end = std::string::npos;
  char buf[16384];
  while (head_end == std::string::npos) {
    if (stopping_ || in.size() > kMaxHead) return void(::close(fd));
    const long n = ReadSome(fd, buf, sizeof buf);
    if (n == -2) continue;
    if (n <= 0) return void(::close(fd));
    in.append(buf, static_cast<std::size_t>(n));
    // Searches all input so far, so a blank line split between two reads is still found.
    head_end = in.find("\r\n\r\n");
  }
  HttpRequest req;
  std::string_view head(in.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.rfind(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the target "/a". A line with fewer
  // than two spaces is refused by closing the connection.
  if (sp1 == std::string_view::npos || sp2 <= sp1) return void(::close(fd));
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    const auto colon = line.find(':');
    // line_end has already moved on, so skipping a line without a colon still makes progress.
    if (colon == std::string_view::npos) continue;
    std::string name(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    if (Lower(name) == "content-length") content_length = std::stoul(value);
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  // The body.
  req.body = in.substr(head_end + 4);
  // Part of the body may have arrived with the head; only the remainder is read. Without a
  // Content-Length the expected size is 0 and no more is awaited.
  while (req.body.size() < content_length) {
    if (stopping_) return void(::close(fd));
    const long n = ReadSome(fd, buf, sizeof buf);
    if (n == -2) continue;
    if (n <= 0) return void(::close(fd));
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    // Recorded before the handler runs, so a client that has its reply will find the request in
    // requests(), and hung-up or delayed ones appear too.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }

  // Called without the lock, possibly from several connection threads at once, so state shared
  // between handler calls needs its own protection.
  const HttpReply reply = handler_(req);
  if (reply.delay.count() > 0 && !pause(reply.delay)) return void(::close(fd));
  if (reply.hang_up) return void(::close(fd));

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Status") + "\r\n";
  // A body of 5 bytes with 10 of filler declares 15; an explicit content_length replaces that
  // figure without changing what is sent.
  const std::size_t length = reply.content_length.value_or(reply.body.size() + reply.filler);
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
  out += "\r\n";
  bool ok = send_all(out);
  if (ok && reply.body_delay.count() > 0) ok = pause(reply.body_delay);
  if (ok) ok = send_all(reply.body);
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t left = reply.filler; ok && left > 0;) {
    // Filler of 150000 bytes goes out as 65536, 65536 and 18928, so its size does not determine
    // the memory used.
    const std::size_t n = std::min(left, chunk.size());
    ok = send_all(std::string_view(chunk).substr(0, n));
    left -= n;
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read to the end before the socket goes away.
  for (int i = 0; i < 50 && !stopping_; ++i) {
    // With a silent client this lasts about a second, 50 waits of 20 ms. Closing with unread input
    // could reset the connection and lose the end of the reply.
    const long n = ReadSome(fd, buf, sizeof buf);
    if (n == 0 || n == -1) break;
  }
  ::close(fd);
}

}  // namespace support

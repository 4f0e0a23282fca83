/*
 * Performs one HTTP exchange per call of Do on a fresh libcurl handle, with URL parsing and path
 * escaping beside it. Get and PostJSON just build a Request; Do turns it and the limits into curl
 * options and runs the transfer. Meanwhile curl calls OnHeader and OnBody, which record in a
 * shared Transfer what has arrived. Do then reads that record to tell a capped body from a failed
 * one, and a read failure from a send failure.
 */
#include "net/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <fmt/core.h>

#include "internal/curl_api.h"
#include "platform/quote.h"

namespace net {

using platform::Error;

namespace {

// The loaded library; only called once Curl() has succeeded (a handle exists).
const CurlApi& api() { return **Curl(); }

// These deleters fetch the table anew instead of storing it, which leaves the unique_ptrs without
// state; unique_ptr does not call them for null.
struct EasyCloser {
  void operator()(CURL* c) const { api().easy_cleanup(c); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { api().slist_free_all(l); }
};
struct UrlCloser {
  void operator()(CURLU* u) const { api().url_cleanup(u); }
};
// Strings handed out by curl_url_get belong to the caller and must go back through curl_free, not
// delete.
struct CurlFree {
  void operator()(char* p) const { api().free(p); }
};

// What the callbacks see of one transfer.
struct Transfer {
  // Never longer than maxBody; OnBody relies on this when it subtracts the two unsigned sizes.
  std::string body;
  std::size_t maxBody = 0;
  bool cut = false;
  // Head of the reply being received.
  long code = 0;
  // Describes the current head only: OnHeader clears it at each status line, so a redirect's
  // Location does not count for the reply after it.
  bool location = false;
  // The head of the final reply has arrived: what fails from now on is a
  // failure to read its body.
  bool readingBody = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->readingBody = true;
  // With a cap of 4096 and 4000 bytes held, room is 96: a chunk of 96 is kept whole and nothing is
  // cut, while a chunk of 200 leaves its first 96 bytes and sets cut.
  const std::size_t room = t->maxBody - t->body.size();
  if (n > room) {
    // Keep what fits and stop the transfer here: nothing past the cap is read.
    t->body.append(data, room);
    t->cut = true;
    // Any count other than n makes curl end the transfer with CURLE_WRITE_ERROR; Do accepts that
    // error when cut is set.
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// The casts matter: std::tolower is undefined for negative values, which a plain char may hold.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool IsFollowedRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// curl passes the header lines one by one, for each reply of the exchange, including interim and
// redirect replies. The state therefore restarts at a status line and is judged at the blank line
// that ends the head.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->code = 0;
    t->location = false;
    // In "HTTP/1.1 200 OK" the space is at index 8 and the code at 9 to 11. A line too short for
    // three characters leaves code at 0, which the blank line does not take for a final reply.
    if (auto sp = line.find(' '); sp != std::string_view::npos && sp + 4 <= line.size()) {
      long code = 0;
      auto digits = line.substr(sp + 1, 3);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), code).ec == std::errc()) t->code = code;
    }
  } else if (StartsWithNoCase(line, "location:")) {
    t->location = true;
  } else if (line == "\r\n" || line == "\n") {
    // After a 1xx head or a redirect that will be followed, another head is still to come. A 302
    // with Location thus leaves the flag unset, while a 302 without it counts as final.
    if (t->code >= 200 && !(IsFollowedRedirect(t->code) && t->location)) t->readingBody = true;
  }
  return n;
}

// "GET" -> "Get", the form in which messages name the method.
std::string MethodWord(std::string_view method) {
  std::string w(method);
  for (std::size_t i = 1; i < w.size(); ++i) w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
  return w;
}

}  // namespace

Result<Response> Do(const Request& request, const Limits& limits) {
  const std::string prefix = fmt::format("{} {}: ", MethodWord(request.method), platform::Quote(request.url));
  const platform::Result<const CurlApi*> loaded = Curl();
  if (!loaded) return platform::Fail(prefix + loaded.error().message());
  const CurlApi& curlApi = **loaded;

  // The shorter of the two limits wins: with 20000 ms allowed and 5000 ms left, curl gets 5000.
  // deadlineBinds remembers which one it was, so that a timeout can be reported as the caller's
  // deadline.
  std::chrono::milliseconds timeout = limits.timeout;
  bool deadlineBinds = false;
  if (limits.deadline) {
    if (limits.deadline->Passed()) return platform::Fail(prefix + std::string(platform::kDeadlineExceeded));
    const auto left = limits.deadline->Remaining();
    if (left < timeout) {
      timeout = left;
      deadlineBinds = true;
    }
  }
  // A zero limit would mean "no limit" to curl.
  if (timeout.count() < 1) timeout = std::chrono::milliseconds(1);

  std::unique_ptr<CURL, EasyCloser> curl(curlApi.easy_init());
  if (!curl) return platform::Fail(prefix + "cannot create a transfer");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListCloser> headers;
  auto addHeader = [&](const std::string& line) -> bool {
    curl_slist* l = curlApi.slist_append(headers.get(), line.c_str());
    // On failure curl leaves the existing list untouched, and `headers` still owns and frees it.
    if (l == nullptr) return false;
    // The list grew in place or moved to `l`; either way `l` now owns every
    // entry, so the old handle is dropped without freeing it.
    static_cast<void>(headers.release());
    headers.reset(l);
    return true;
  };
  for (const auto& [name, value] : request.headers)
    if (!addHeader(fmt::format("{}: {}", name, value))) return platform::Fail(prefix + "out of memory");
  // curl would otherwise hold back a larger body until the server answers
  // "100 Continue"; plain clients send the body at once.
  if (request.body && !addHeader("Expect:")) return platform::Fail(prefix + "out of memory");

  // curl is given only the addresses of t and errbuf, so both must stay in place while the
  // transfer runs.
  Transfer t;
  t.maxBody = limits.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURLcode set = CURLE_OK;
  // The first failure sticks and later options are skipped, so one test after the last option is
  // enough. easy_setopt is variadic and converts nothing: each value must already have the type
  // curl expects, hence 1L and the casts.
  auto opt = [&](CURLoption o, auto v) {
    if (set == CURLE_OK) set = curlApi.easy_setopt(c, o, v);
  };
  opt(CURLOPT_ERRORBUFFER, errbuf);
  opt(CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  // By default curl repeats a POST as a GET after 301, 302 or 303, and as a POST after 307 or 308.
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, 10L);
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_PROXY, "");
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  opt(CURLOPT_WRITEFUNCTION, &OnBody);
  opt(CURLOPT_WRITEDATA, &t);
  opt(CURLOPT_HEADERFUNCTION, &OnHeader);
  opt(CURLOPT_HEADERDATA, &t);
  if (headers) opt(CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    opt(CURLOPT_POST, 1L);
    // curl reads the body from the request itself, which outlives the transfer.
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    // With the length given outright, curl does not measure the body as a C string, so a NUL byte
    // would not end it early.
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    opt(CURLOPT_POSTFIELDS, body.data());
  } else if (request.method != "GET") {
    return platform::Fail(prefix + "unsupported method");
  }
  if (set != CURLE_OK) return platform::Fail(prefix + curlApi.easy_strerror(set));

  const CURLcode rc = curlApi.easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cut)) {
    // errbuf holds the more specific text but may be left empty, in which case the general text
    // for the code stands in.
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curlApi.easy_strerror(rc));
    // Replaced before the branch below, so both kinds of error name the deadline.
    if (rc == CURLE_OPERATION_TIMEDOUT && deadlineBinds) why = std::string(platform::kDeadlineExceeded);
    if (t.readingBody) return std::unexpected(Error::Base(kReadError, why));
    return platform::Fail(prefix + why);
  }
  Response r;
  curlApi.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(t.body);
  r.cut = t.cut;
  return r;
}

platform::Status Load() {
  if (platform::Result<const CurlApi*> loaded = Curl(); !loaded) return std::unexpected(loaded.error());
  return {};
}

Result<Response> Get(const std::string& url, const Limits& limits) {
  return Do(Request{.method = "GET", .url = url, .headers = {}, .body = std::nullopt}, limits);
}

Result<Response> PostJSON(const std::string& url, std::string jsonBody, const Limits& limits) {
  return Do(
      Request{
          .method = "POST", .url = url, .headers = {{"Content-Type", "application/json"}}, .body = std::move(jsonBody)},
      limits);
}

std::optional<URL> ParseURL(std::string_view text) {
  // Rejecting control bytes also rules out NUL, so the C string passed to curl below carries the
  // whole text.
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7f) return std::nullopt;
  }
  if (!Curl()) return std::nullopt;
  const CurlApi& curlApi = api();
  std::unique_ptr<CURLU, UrlCloser> u(curlApi.url());
  if (!u) return std::nullopt;
  const std::string s(text);
  // The flag lets schemes that curl cannot speak parse too, leaving it to the caller to judge the
  // scheme.
  if (curlApi.url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  URL out;
  char* part = nullptr;
  if (curlApi.url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFree> scheme(part);
  out.scheme = scheme.get();
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // curl reads "https:///x" as host "x"; the host is what stands between
  // "//" and the path, and may not be empty.
  const std::size_t colon = text.find(':');
  // A colon is certain here, since curl refuses a text without a scheme when no default is asked
  // for.
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return out;
  part = nullptr;
  if (curlApi.url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
    std::unique_ptr<char, CurlFree> host(part);
    out.host = host.get();
  }
  return out;
}

std::string EscapePathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The unsigned byte splits into two values from 0 to 15: "/" is 0x2F, so 2 and 15 give
      // "%2F". Text in UTF-8 is escaped byte by byte.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace net

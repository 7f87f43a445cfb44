// HTTP and HTTPS requests with one overall deadline and a cap on the reply body, for the
// loopback service API and the rules server. libcurl backs it on Linux, WinHTTP on Windows.
//
// Contract, the same on both backends:
// - Every status code is a response, not an error; redirects are returned as they are, never
//   followed.
// - The deadline covers resolving, connecting, sending and reading the whole reply; when it
//   passes the call fails with httpTimedOut and no partial reply.
// - abortRequested ends a request at once, stalled or not, with httpAborted.
// - A body longer than maxResponseBytes (announced or actually sent) fails with
//   httpResponseTooLarge; no part of it is returned (unless the request asks for the cut).
// - No proxy is used and no header is added beyond the backend's own (Host, Content-Length,
//   Accept and the like); callers name their own Content-Type.
// - The Linux build refuses any destination outside loopback (net_guard.h), before a packet is
//   sent; a host name other than "localhost" is refused there before it is looked up.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/result.h"

namespace vk::platform {

inline const ErrorKind httpTimedOut{"HTTP request timed out"};
inline const ErrorKind httpResponseTooLarge{"HTTP response too large"};
inline const ErrorKind httpAborted{"HTTP request aborted"};

// Replies whose header block is larger than this are refused; real servers send a few hundred
// bytes.
inline constexpr std::size_t kMaxHTTPResponseHeaderBytes = 64 << 10;

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
  std::string method = "GET";
  std::string url;  // "http://" or "https://"
  HTTPHeaders headers;
  // Sent when non-empty; a POST without one goes out with "Content-Length: 0".
  std::string body;
  // Required: zero or negative is refused.
  std::chrono::milliseconds timeout{0};
  std::size_t maxResponseBytes = 8 << 20;
  // With this set, a longer body is cut at maxResponseBytes and the reply returned with
  // bodyTruncated, instead of failing; the bytes beyond are not read.
  bool truncateAtLimit = false;
  // A PEM file of the only certificate authorities trusted for https, in place of the system's
  // (tests against a private server). The Windows backend refuses a request that names one.
  std::string trustedCAFile;
  // When set, the body goes to the sink piece by piece (with the reply's status) instead of
  // into HTTPResponse::body; the size cap still counts every byte. A sink that returns false
  // stops the read: the reply is returned as received so far, with bodyTruncated set.
  std::function<bool(int status, std::string_view piece)> bodySink;
  // When set, asked while the request runs, also while nothing arrives (at least once a
  // second); once it answers true the call fails with httpAborted. For work that must end now
  // (the program exits), which a stalled server would otherwise hold until the deadline.
  std::function<bool()> abortRequested;
};

struct HTTPResponse {
  int status = 0;
  HTTPHeaders headers;  // of the final reply, in the order received
  std::string body;
  bool bodyTruncated = false;  // only with truncateAtLimit

  // The first value of a header, its name compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Blocks the calling thread for at most the request's time-out (plus a few milliseconds to
  // tear the connection down). Safe to call from several threads at once.
  virtual Result<HTTPResponse> send(const HTTPRequest& request) = 0;
};

std::unique_ptr<HTTPClient> makeHTTPClient();

// The checks both backends make before anything is sent: a token as method, an http or https
// URL without blanks or control characters, header names as tokens and values without CR, LF
// or other control characters (no header injection), a positive time-out.
Status validateHTTPRequest(const HTTPRequest& request);

// "GET \"http://...\"": the prefix of every error of a request.
std::string httpRequestLabel(const HTTPRequest& request);

// ---- inline definitions (the platform layer has no shared source file) ----

namespace http_detail {

using vk::equalFoldASCII;

inline bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

inline bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

}  // namespace http_detail

inline std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http_detail::equalFoldASCII(key, name)) return value;
  }
  return std::nullopt;
}

inline std::string httpRequestLabel(const HTTPRequest& request) { return request.method + " \"" + request.url + "\""; }

inline Status validateHTTPRequest(const HTTPRequest& request) {
  using namespace http_detail;
  if (request.method.size() > 32 || !isToken(request.method)) {
    return fail("HTTP request: invalid method \"" + request.method + "\"");
  }
  const std::string_view url = request.url;
  const bool http = url.size() > 7 && equalFoldASCII(url.substr(0, 7), "http://");
  const bool https = url.size() > 8 && equalFoldASCII(url.substr(0, 8), "https://");
  if (!http && !https) return fail(httpRequestLabel(request) + ": unsupported URL: only http and https are allowed");
  for (char c : url) {
    if (isControl(c) || c == ' ') return fail(httpRequestLabel(request) + ": invalid URL: blank or control character");
  }
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return fail(httpRequestLabel(request) + ": invalid header name \"" + name + "\"");
    for (char c : value) {
      if (isControl(c) && c != '\t') {
        return fail(httpRequestLabel(request) + ": invalid value of header \"" + name + "\": control character");
      }
    }
  }
  if (request.timeout <= std::chrono::milliseconds::zero()) {
    return fail(httpRequestLabel(request) + ": no time-out given");
  }
  return {};
}

}  // namespace vk::platform

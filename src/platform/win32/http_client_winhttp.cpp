/*
 * Sends one HTTP request over asynchronous WinHTTP and blocks the caller until the reply is
 * complete, fails, runs out of time or is aborted. WinHTTPClient::send prepares the handles and a
 * shared Transfer, starts the request and waits on the Transfer's condition variable. From there
 * onStatus drives the chain: request sent, response received, headers taken, then one read after
 * another until a zero-length read or a limit ends it. The first side to set the finished flag
 * decides the outcome. The Transfer is reference counted because callbacks can arrive after send
 * has returned.
 */
#include <windows.h>
// winhttp.h needs the Windows types first.
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/http_client.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

using win32::fromWide;
using win32::toWide;

// Gives the wording for a failure code, with the bare number for those not listed.
// ERROR_WINHTTP_TIMEOUT has no case because send turns a transfer that failed with it into its own
// timed-out error first.
std::string winHTTPErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server sent an invalid reply";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "invalid URL";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return sformat("response headers exceed %d bytes", kMaxHTTPResponseHeaderBytes);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "the server's certificate is not valid";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      return sformat("WinHTTP error %d", static_cast<unsigned>(code));
  }
}

// What the status callback and the waiting caller share. The request handle owns one
// reference (see onStatus), so a transfer the caller gave up on stays valid until WinHTTP
// has let go of it.
struct Transfer {
  // Guards finished and the outcome fields set together with it. The reply fields below are
  // written without it: the callback chain writes them before it sets finished under the lock, and
  // the caller reads them only after seeing finished under the same lock.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;  // set once; no WinHTTP call is made for the transfer after it
  // Empty means the transfer did not fail in WinHTTP; the two flags below report the limits
  // enforced here, which have no WinHTTP code.
  std::optional<DWORD> failure;
  bool bodyTooLarge = false;
  bool headersTooLarge = false;

  // Written by the callback chain before `finished`, read by the caller after it.
  int status = 0;
  HTTPHeaders headers;
  std::string body;
  std::size_t maxBody = 0;
  bool truncate = false;
  bool bodyTruncated = false;
  // When set, it receives the body piece by piece and body stays empty. Returning false ends the
  // transfer early as a success with bodyTruncated set.
  std::function<bool(int, std::string_view)> sink;
  // Body bytes accepted so far, whether stored or given to the sink. It never exceeds maxBody, so
  // maxBody - bodyBytes cannot wrap around.
  std::size_t bodyBytes = 0;
  std::vector<char> buffer = std::vector<char>(64 << 10);

  // WinHTTP may still read these after a caller that timed out has returned.
  std::wstring requestHeaders;
  std::string requestBody;

  // Releases the lock before returning, so the WinHTTP call that follows is not made under it.
  // WinHTTP may run the callback on the calling thread, and that would lock the same non-recursive
  // mutex again.
  bool active() {
    std::lock_guard lock(mu);
    return !finished;
  }
  // The first outcome wins: a later error, such as the one caused by closing the handle after a
  // time-out, leaves the recorded result unchanged. Without an argument it records success.
  void finish(std::optional<DWORD> error = std::nullopt) {
    std::lock_guard lock(mu);
    if (finished) return;
    finished = true;
    failure = error;
    cv.notify_all();
  }
  void finishTooLarge(bool inHeaders) {
    std::lock_guard lock(mu);
    if (finished) return;
    finished = true;
    (inHeaders ? headersTooLarge : bodyTooLarge) = true;
    cv.notify_all();
  }
};

using TransferRef = std::shared_ptr<Transfer>;

constexpr std::chrono::milliseconds kAbortPoll{100};

// Splits the CRLF-separated header text into name and value pairs, keeping their order and any
// duplicates. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" pos starts at 15, the first line read is "A:
// b", the next is empty and skipped, and the loop ends at pos 23 because 23 + 2 is the full length
// of 25.
void parseRawHeaders(const std::string& raw, HTTPHeaders& out) {
  std::size_t pos = raw.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    const std::size_t next = raw.find("\r\n", pos + 2);
    const std::string line = raw.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    const std::size_t colon = line.find(':');
    // Lines without a colon are dropped rather than failing the reply.
    if (line.empty() || colon == std::string::npos) continue;
    auto trim = [](std::string s) {
      const std::size_t b = s.find_first_not_of(" \t");
      const std::size_t e = s.find_last_not_of(" \t");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    out.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

// Starts one asynchronous read; its result comes back to onStatus as READ_COMPLETE, which calls
// here again. No second read may start before that, since they share one buffer.
void readNext(HINTERNET h, Transfer& t) {
  if (!t.active()) return;
  // One byte past the cap is enough to tell that the body is too long.
  const std::size_t room = t.maxBody - t.bodyBytes;
  // With a cap of 100 and 40 bytes taken, room is 60 and 61 are asked for. At exactly the cap it
  // still asks for 1 byte, which tells a body that ends there from one that goes on.
  const std::size_t want = room < t.buffer.size() ? room + 1 : t.buffer.size();
  if (!WinHttpReadData(h, t.buffer.data(), static_cast<DWORD>(want), nullptr)) t.finish(GetLastError());
}

// Runs once the headers have arrived: stores the status and headers, applies the header and
// announced-length limits, then starts the first body read.
void takeHeaders(HINTERNET h, Transfer& t) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    t.finish(GetLastError());
    return;
  }
  t.status = static_cast<int>(status);

  size = 0;
  // A sizing call that is meant to fail with ERROR_INSUFFICIENT_BUFFER, leaving the needed size in
  // bytes, not characters, in size.
  WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    t.finish(GetLastError());
    return;
  }
  if (size / sizeof(wchar_t) > kMaxHTTPResponseHeaderBytes) {
    t.finishTooLarge(true);
    return;
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    t.finish(GetLastError());
    return;
  }
  // On success the size no longer counts the terminator, so this cuts the trailing nulls before
  // parsing.
  raw.resize(size / sizeof(wchar_t));
  parseRawHeaders(fromWide(raw), t.headers);

  // Refuse an announced length at once instead of reading up to the cap.
  for (const auto& [name, value] : t.headers) {
    // A caller that accepts a shortened body wants its beginning however long the whole is, so the
    // announced length is no reason to refuse.
    if (t.truncate) break;
    if (!http_detail::equalFoldASCII(name, "Content-Length")) continue;
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    const bool digits = !value.empty() && end == value.data() + value.size();
    // A length too big for 64 bits is over any cap, so it is refused as well. A length equal to
    // the cap passes, and a value that is not a plain number is ignored, leaving the limit to the
    // count kept while reading.
    if ((ec == std::errc::result_out_of_range) || (digits && ec == std::errc() && length > t.maxBody)) {
      t.finishTooLarge(false);
      return;
    }
  }
  readNext(h, t);
}

// Each step starts the next asynchronous call and returns, so no thread is held between events.
// The context is a heap-allocated TransferRef that belongs to the request handle; HANDLE_CLOSING
// is the last callback for a handle, which makes it the place to delete it.
void CALLBACK onStatus(HINTERNET h, DWORD_PTR context, DWORD code, LPVOID info, DWORD length) {
  // The session and connection handles carry no context.
  if (context == 0) return;
  auto* ref = reinterpret_cast<TransferRef*>(context);
  if (code == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    return;
  }
  Transfer& t = **ref;
  switch (code) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (t.active() && !WinHttpReceiveResponse(h, nullptr)) t.finish(GetLastError());
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      if (t.active()) takeHeaders(h, t);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      // A read of zero bytes is how WinHTTP marks the end of the body.
      if (length == 0) {
        t.finish();
        break;
      }
      {
        const std::size_t room = t.maxBody - t.bodyBytes;
        const bool over = length > room;
        if (over && !t.truncate) {
          t.finishTooLarge(false);
          break;
        }
        // With a cap of 100, 90 bytes taken and 11 arriving, room is 10: a truncating transfer
        // keeps 10 and ends, while any other has already failed above.
        const std::size_t kept = over ? room : length;
        t.bodyBytes += kept;
        if (t.sink) {
          if (kept > 0 && !t.sink(t.status, std::string_view(t.buffer.data(), kept))) {
            t.bodyTruncated = true;
            t.finish();
            break;
          }
        } else {
          t.body.append(t.buffer.data(), kept);
        }
        if (over) {
          t.bodyTruncated = true;
          t.finish();
        } else {
          readNext(h, t);
        }
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      t.finish(static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    default:
      break;
  }
}

// Sole owner of a WinHTTP handle; null means none, and reset may be called repeatedly.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_;
};

// Holds no state of its own: every send opens and closes its own session, so no connection or
// cookie carries over between requests.
class WinHTTPClient final : public HTTPClient {
 public:
  Result<HTTPResponse> send(const HTTPRequest& request) override {
    if (Status s = validateHTTPRequest(request); !s) return fail(s.error());
    const std::string label = httpRequestLabel(request);
    // Refused outright, so that a caller does not believe the file was taken into account.
    if (!request.trustedCAFile.empty()) return fail(label + ": a private certificate authority file is not supported");
    auto failed = [&](DWORD code) { return fail(label + ": " + winHTTPErrorText(code)); };
    // Taken before any setup, so the time spent preparing the request counts against the time-out
    // too.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;

    auto url = toWide(request.url);
    if (!url) return fail(label + ": invalid URL");
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given string
    // instead of copying. The parts are not null-terminated and are valid only while url lives.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url->c_str(), static_cast<DWORD>(url->size()), 0, &parts) || parts.dwHostNameLength == 0) {
      return fail(label + ": invalid URL");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty() || target.front() != L'/') target.insert(0, L"/");
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    auto t = std::make_shared<Transfer>();
    // The request belongs to the caller, so what the callbacks need from it is copied into the
    // Transfer.
    t->maxBody = request.maxResponseBytes;
    t->truncate = request.truncateAtLimit;
    t->sink = request.bodySink;
    t->requestBody = request.body;
    for (const auto& [name, value] : request.headers) {
      auto line = toWide(name + ": " + value + "\r\n");
      if (!line) return fail(line.error().wrap(label));
      t->requestHeaders += *line;
    }
    const auto method = toWide(request.method);
    if (!method) return fail(method.error().wrap(label));

    // No user agent unless the caller names one; never a proxy.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) return failed(GetLastError());
    // Set on the session before the other handles are opened, because they inherit the callback
    // from it. Success may return null, meaning there was no earlier callback, hence the
    // comparison with the invalid value.
    if (WinHttpSetStatusCallback(session.get(), onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return failed(GetLastError());
    }
    // Each phase gets the whole budget as a backstop; the wait below holds the overall one.
    const int ms = static_cast<int>(std::clamp<std::int64_t>(request.timeout.count(), 1, INT_MAX));
    // WinHTTP takes 0 as no time-out at all, which is why the value is at least 1. The result is
    // not checked because the wait below ends at the deadline regardless.
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);

    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failed(GetLastError());
    InternetHandle handle(WinHttpOpenRequest(connection.get(), method->c_str(), target.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return failed(GetLastError());
    // A redirect reply is handed back to the caller with its 3xx status and headers.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
      return failed(GetLastError());
    }
    DWORD headerCap = kMaxHTTPResponseHeaderBytes;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerCap, sizeof headerCap);

    // From here the request handle owns a reference, dropped when WinHTTP reports it closing.
    auto* ref = new TransferRef(t);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      const DWORD error = GetLastError();
      // The handle did not take the context, so no closing callback will free the reference.
      delete ref;
      return failed(error);
    }

    const auto bodyLength = static_cast<DWORD>(t->requestBody.size());
    if (!WinHttpSendRequest(
            handle.get(), t->requestHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : t->requestHeaders.c_str(),
            static_cast<DWORD>(t->requestHeaders.size()),
            bodyLength == 0 ? WINHTTP_NO_REQUEST_DATA : t->requestBody.data(), bodyLength, bodyLength, context)) {
      // The context is already set, so closing the handle on return frees the reference through
      // onStatus; deleting it here would free it twice.
      return failed(GetLastError());
    }

    HTTPResponse response;
    std::optional<DWORD> failure;
    bool timedOut = false;
    bool aborted = false;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
    {
      std::unique_lock lock(t->mu);
      // With an abort to watch for, the wait wakes every 100 ms to ask.
      for (;;) {
        // With a time-out of 250 ms the waits end at about 100, 200 and 250 ms. A transfer found
        // finished on waking wins over both the deadline and an abort.
        const auto until =
            request.abortRequested ? std::min(deadline, std::chrono::steady_clock::now() + kAbortPoll) : deadline;
        if (t->cv.wait_until(lock, until, [&] { return t->finished; })) break;
        if (std::chrono::steady_clock::now() >= deadline) {
          timedOut = true;
        } else if (request.abortRequested && request.abortRequested()) {
          aborted = true;
        } else {
          continue;
        }
        t->finished = true;  // the callback chain stops at its next step
        break;
      }
      // After a time-out or an abort a callback may still be filling these fields, so they are
      // left alone.
      if (!timedOut && !aborted) {
        failure = t->failure;
        bodyTooLarge = t->bodyTooLarge;
        headersTooLarge = t->headersTooLarge;
        response.status = t->status;
        response.bodyTruncated = t->bodyTruncated;
        response.headers = std::move(t->headers);
        response.body = std::move(t->body);
      }
    }
    // Closing the request aborts whatever WinHTTP still has in flight for it.
    handle.reset();
    // Children are closed before their parents; on the early returns, reverse order of declaration
    // does the same.
    connection.reset();
    session.reset();

    // WinHTTP's own receive time-out can fire a moment before the deadline; wine's passes the
    // socket's WSAETIMEDOUT (10060) through instead of ERROR_WINHTTP_TIMEOUT.
    constexpr DWORD kSocketTimedOut = 10060;
    if (aborted) return fail(Error(label + ": aborted", httpAborted));
    // An empty failure compares unequal to both codes, so a transfer without an error passes
    // through.
    if (timedOut || failure == ERROR_WINHTTP_TIMEOUT || failure == kSocketTimedOut) {
      return fail(Error(sformat("%s: timed out after %v", label, request.timeout), httpTimedOut));
    }
    if (bodyTooLarge) {
      return fail(
          Error(sformat("%s: response body exceeds %d bytes", label, request.maxResponseBytes), httpResponseTooLarge));
    }
    // The limit found by takeHeaders gets the same text as the one WinHTTP enforces itself.
    if (headersTooLarge) return failed(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
    if (failure) return failed(*failure);
    // Any complete reply is a success here, a 404 or 500 included; judging the status is left to
    // the caller.
    return response;
  }
};

}  // namespace

std::unique_ptr<HTTPClient> makeHTTPClient() { return std::make_unique<WinHTTPClient>(); }

}  // namespace vk::platform

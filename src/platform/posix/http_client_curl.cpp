/*
 * Carries out HTTP requests with libcurl, one fresh easy handle per send. The host is checked
 * before the handle exists, and the resolved address again when curl opens a socket. During the
 * blocking curl_easy_perform the callbacks collect headers and body in a Transfer on send's stack.
 * A callback that stops the transfer first records why in that Transfer, because curl's result
 * code alone is ambiguous; send and transferError then read those fields to choose between a
 * shortened response and a specific error.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/format.h"
#include "platform/http_client.h"
#include "platform/net_guard.h"

namespace vk::platform {
namespace {

// State of one send, reached by the callbacks through their user pointer. curl_easy_perform runs
// them on the calling thread, so no lock is needed.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t maxBody = 0;
  bool truncate = false;
  std::function<bool(int, std::string_view)> sink;
  // Counts only the bytes kept, so it never exceeds maxBody; the subtraction in onBody relies on
  // that.
  std::size_t bodyBytes = 0;
  bool sinkStopped = false;
  HTTPHeaders headers;
  std::size_t headerBytes = 0;
  bool headersTooLarge = false;
  std::string body;
  bool bodyTooLarge = false;
  std::optional<Error> refused;  // by the destination guard
  std::function<bool()> abortRequested;
  bool aborted = false;
};

std::string trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.headerBytes += n;
  if (t.headerBytes > kMaxHTTPResponseHeaderBytes) {
    t.headersTooLarge = true;
    // Any result other than n makes curl fail with CURLE_WRITE_ERROR, the same code a stopped body
    // gives; the flag tells them apart.
    return 0;
  }
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply (100 Continue) came before; keep only the last.
    t.headers.clear();
    // The count restarts with this line, so finished interim blocks no longer use up the limit.
    t.headerBytes = n;
    return n;
  }
  if (line.starts_with(" ") || line.starts_with("\t")) {
    // Obsolete line folding continues the previous value.
    if (!t.headers.empty()) {
      // "X: a" followed by "   b" becomes "a b"; a continuation with no header before it is
      // dropped.
      const std::string more = trimOWS(line);
      if (!more.empty()) t.headers.back().second += " " + more;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // the blank line ending the block
  t.headers.emplace_back(trimOWS(line.substr(0, colon)), trimOWS(line.substr(colon + 1)));
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Compares with the room left instead of adding, which could overflow. With maxBody 10,
  // bodyBytes 8 and n 5, the room is 2: a truncating request keeps 2 bytes, any other fails
  // without keeping this chunk.
  const bool over = n > t.maxBody - t.bodyBytes;
  if (over && !t.truncate) {
    t.bodyTooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  const std::size_t kept = over ? t.maxBody - t.bodyBytes : n;
  t.bodyBytes += kept;
  if (t.sink) {
    long status = 0;
    // The sink gets the status with every chunk, so it can tell an error page from the wanted
    // content before send returns.
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (kept > 0 && !t.sink(static_cast<int>(status), std::string_view(data, kept))) {
      t.sinkStopped = true;
      return 0;
    }
  } else {
    t.body.append(data, kept);
  }
  // Stops only once a byte beyond the limit arrives: a 10-byte body under a limit of 10 ends
  // normally and is not marked truncated.
  if (over) {
    t.bodyTooLarge = true;
    return 0;
  }
  return n;
}

// curl calls this at least once a second, also while the transfer stalls.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.abortRequested || !t.abortRequested()) return 0;
  t.aborted = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// Every socket curl opens goes through here, after the name was resolved, so the guard sees
// the real address whatever the URL said.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address->family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
  } else if (address->family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
  }
  if (raw == nullptr || ::inet_ntop(address->family, raw, text, sizeof text) == nullptr) {
    // curl may try several addresses for one name; the first refusal is the one reported.
    if (!t.refused) t.refused = Error("winsim: destination of unknown address family; refused");
    return CURL_SOCKET_BAD;
  }
  if (Status s = checkOutboundDestination(text); !s) {
    if (!t.refused) t.refused = s.error();
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the connection from leaking into programs the process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A host name would be looked up through the system's resolver, which may sit outside
// loopback; only address literals and "localhost" (which curl answers itself) go on.
Status checkHost(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return fail("out of memory");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(parsed, curl_url_cleanup);
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return fail("invalid URL");
  char* hostPart = nullptr;
  if (curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) != CURLUE_OK || hostPart == nullptr) {
    return fail("invalid URL: no host");
  }
  std::string host(hostPart);
  // The host is a separate allocation that the guard does not cover, so it is copied and freed
  // before the returns below.
  curl_free(hostPart);
  if (http_detail::equalFoldASCII(host, "localhost")) return {};
  // curl hands back an IPv6 host in brackets, which inet_pton rejects: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  // Passing here is no approval of the literal; onOpenSocket still judges the address.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return {};
  return checkOutboundDestination(host);
}

// curl_global_init must finish before any handle is made; call_once also holds back clients
// constructed at the same moment on other threads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlHTTPClient final : public HTTPClient {
 public:
  CurlHTTPClient() { initCurlOnce(); }

  // Blocks until the exchange ends. Any HTTP status, 404 included, is a successful result; errors
  // are kept for requests that were refused, failed or broke a limit.
  Result<HTTPResponse> send(const HTTPRequest& request) override {
    if (Status s = validateHTTPRequest(request); !s) return fail(s.error());
    const std::string label = httpRequestLabel(request);
    if (Status s = checkHost(request.url); !s) return fail(s.error().wrap(label));

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return fail(label + ": cannot start the HTTP client");
    CURL* h = handle.get();

    // curl stores bare pointers to t, the header list and errorText, so all three must live until
    // curl_easy_perform returns.
    Transfer t;
    t.maxBody = request.maxResponseBytes;
    t.truncate = request.truncateAtLimit;
    t.sink = request.bodySink;
    t.handle = h;
    t.abortRequested = request.abortRequested;

    struct HeaderList {
      curl_slist* items = nullptr;
      ~HeaderList() { curl_slist_free_all(items); }
      bool add(const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact, so items is
        // replaced only on success and the destructor can still free it.
        curl_slist* next = curl_slist_append(items, line.c_str());
        if (next == nullptr) return false;
        items = next;
        return true;
      }
    } list;
    bool hasContentType = false;
    bool hasExpect = false;
    bool headersOK = true;
    for (const auto& [name, value] : request.headers) {
      hasContentType = hasContentType || http_detail::equalFoldASCII(name, "Content-Type");
      hasExpect = hasExpect || http_detail::equalFoldASCII(name, "Expect");
      // "Name;" is how curl sends a header with an empty value.
      headersOK = headersOK && list.add(value.empty() ? name + ";" : name + ": " + value);
    }
    // A body would otherwise be labelled as a form, and large ones would wait for 100 Continue.
    if (!hasContentType) headersOK = headersOK && list.add("Content-Type:");
    // A name with nothing after the colon tells curl to leave out its own header, unlike the
    // "Name;" form above.
    if (!hasExpect) headersOK = headersOK && list.add("Expect:");
    if (!headersOK) return fail(label + ": out of memory");

    char errorText[CURL_ERROR_SIZE] = {};
    const auto timeoutMs = static_cast<long>(request.timeout.count());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Other schemes curl knows, such as file, would open no socket and so never reach
    // onOpenSocket.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // A redirect comes back as a plain 3xx response; its target has not passed checkHost.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.items);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    if (request.abortRequested) {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
      // curl has progress reports off by default and would never call onProgress.
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (!request.trustedCAFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, request.trustedCAFile.c_str());
      // Drops the default certificate directory, so its authorities are not accepted beside those
      // in the file.
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // curl takes 0 as no limit, so a zero limit is left to onBody, where the first byte exceeds
    // it. A truncating request must not be refused for its announced length.
    if (request.maxResponseBytes > 0 && !request.truncateAtLimit) {
      // Refuses an announced length at once; the write callback catches the rest.
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    }

    // NOBODY also tells curl not to wait for a body, which merely renaming the method to HEAD
    // would not.
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      // curl does not copy these bytes, so request.body must stay unchanged during the transfer;
      // the explicit size lets it hold NULs. A GET with a body also comes here and gets its method
      // name back below.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    // Stops the caller asked for also arrive as CURLE_WRITE_ERROR. A 12-byte body with truncation
    // at 10 gives cut = true and a response of 10 bytes; oversized headers set neither flag and
    // remain an error.
    const bool cut = code == CURLE_WRITE_ERROR && !t.refused && (t.sinkStopped || (t.truncate && t.bodyTooLarge));
    if (code != CURLE_OK && !cut) return fail(transferError(h, code, t, request, label, errorText));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HTTPResponse response;
    response.bodyTruncated = cut;
    response.status = static_cast<int>(status);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    return response;
  }

 private:
  // Reasons recorded by the callbacks come before curl's generic codes: a refused destination
  // would otherwise read as a failed connection.
  static Error transferError(CURL* h, CURLcode code, const Transfer& t, const HTTPRequest& request,
                             const std::string& label, const char* errorText) {
    if (t.refused) return t.refused->wrap(label);
    if (t.aborted) return Error(label + ": aborted", httpAborted);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return Error(sformat("%s: timed out after %v", label, request.timeout), httpTimedOut);
    }
    if (t.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      return Error(sformat("%s: response body exceeds %d bytes", label, request.maxResponseBytes),
                   httpResponseTooLarge);
    }
    if (t.headersTooLarge)
      return Error(sformat("%s: response headers exceed %d bytes", label, kMaxHTTPResponseHeaderBytes));
    if (code == CURLE_COULDNT_CONNECT) {
      long osError = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
      if (osError == ECONNREFUSED) return Error(label + ": connection refused");
    }
    // The buffer has the more specific text, but curl may leave it empty.
    std::string detail = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    return Error(label + ": " + detail);
  }
};

}  // namespace

std::unique_ptr<HTTPClient> makeHTTPClient() { return std::make_unique<CurlHTTPClient>(); }

}  // namespace vk::platform

// What a handler of the service API sees and fills: one admitted request, already read whole
// and bounded, and the reply the server writes back. Free of Boost so that handler files stay
// light; the server (api_server.cpp) turns these into HTTP.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vk {

struct ServiceAPIContext;

// Largest request body an endpoint reads unless its route sets its own cap (POST /config
// takes a whole configuration, up to kMaxConfigBytes).
inline constexpr std::size_t kServiceAPIMaxBodyBytes = 1 << 20;
// Largest request line plus header block.
inline constexpr std::size_t kServiceAPIMaxHeaderBytes = 32 << 10;
// The 503 answer to a body that does not fit in what the bodies in progress leave free.
inline constexpr std::string_view kServiceAPIBusyMessage =
    "service busy: too many large requests in progress, try again shortly";
// The answer to a request while its kind of handler is busy on every connection it may use.
inline constexpr std::string_view kServiceAPIHandlersBusyMessage =
    "service busy: too many requests in progress, try again shortly";

struct APIRequest {
  std::string method;  // as sent, case kept
  std::string target;  // the request target as sent
  std::string path;    // target up to "?"
  std::string rawQuery;
  std::string peer;  // "127.0.0.1:53412", "[::1]:53412"; empty when unknown
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, the name compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The first value of a query key, percent-decoded; "" when absent or given without a value.
  std::string query(std::string_view key) const;
};

// The method, target (path and raw query) and headers of a parsed request head, as the server
// reads them; `Head` is the HTTP library's header type, kept out of this header.
template <class Head>
void readAPIRequestHead(const Head& head, APIRequest& request) {
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  const std::size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.rawQuery = request.target.substr(q + 1);
  for (const auto& field : head) request.headers.emplace_back(field.name_string(), field.value());
}

struct APIReply {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
  std::string body;
  // Runs once the reply has been written (or the client went away), off the I/O threads.
  std::function<void()> afterReply;
};

// The first value of `key` in a raw query string ("a=1&b=%20x"), as Go's url.Query reads it:
// pairs split at "&", "+" is a blank, a pair with a bad escape or a ";" is skipped.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// Sets "Content-Type: application/json; charset=utf-8", the status, and the value as compact
// JSON with <, > and & escaped, followed by a line feed.
void writeJSON(APIReply& reply, int status, const JSON& value);

// The same for a value already encoded that way (without the line feed).
void writeJSONText(APIReply& reply, int status, std::string encoded);

// A JSON object with its keys in byte order, whatever order they are given in; the values
// keep their own order. The small reply records of the API are built this way.
JSON alphabeticalObject(std::vector<std::pair<std::string, JSON>> fields);

// {"message": ..., "ok": false}
JSON apiErrorReply(std::string_view message);

// Go's http.NotFound: 404, "404 page not found\n" as plain text.
void writeNotFound(APIReply& reply);

// True when the peer address text begins with "127.0.0.1:" or "[::1]:". Otherwise the reply is
// already 403 "localhost only".
bool localhostOnly(APIReply& reply, const APIRequest& request);

// ---- the route table ----

// Everything a handler may reach: the service's parts and this server's own facts.
struct APIEnv {
  ServiceAPIContext& context;
  std::chrono::system_clock::time_point startedAt;
  std::chrono::steady_clock::time_point startedSteady;
};

enum APIMethod : unsigned { kAPIGet = 1, kAPIPost = 2 };

// Why the server refused a request before its handler ran.
enum class APIRefusal {
  Method,         // not one of the route's methods
  NotJSONClient,  // from a web page ("Origin", Sec-Fetch-Site), or a POST of another content type
  BodyTooLarge,   // a body beyond the route's cap
};

// 405 "method not allowed", 403 "local JSON client required", 413 "request body too large",
// each as apiErrorReply.
void writeStandardAPIRefusal(APIRefusal refusal, const APIRequest& request, APIReply& reply);

using APIHandler = void (*)(const APIEnv& env, const APIRequest& request, APIReply& reply);
// Replaces the standard refusal reply for a route that answers refusals its own way.
using APIRefusalWriter = void (*)(APIRefusal refusal, const APIRequest& request, APIReply& reply);

struct APIRoute {
  std::string_view path;  // exact
  unsigned methods = 0;   // APIMethod bits
  APIHandler handler = nullptr;
  std::size_t maxBodyBytes = kServiceAPIMaxBodyBytes;
  // null: 405 "method not allowed", 403 "local JSON client required", 413 "request body too large"
  APIRefusalWriter refusal = nullptr;
};

// Every endpoint the service answers; paths outside it get 404.
const std::vector<APIRoute>& serviceAPIRoutes();
const APIRoute* findServiceAPIRoute(std::string_view path);

}  // namespace vk

// The service API's reading of one request up to its handler: the head parsed with the
// server's limits into what a handler sees, the admission checks that the server makes from
// it, the body within its cap, and the body of POST /config decoded as its handler decodes it.
// (The route table sits with the handlers, which would bring the whole service along.)
// A broken property aborts, so the replay run and libFuzzer both report it.
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/config.h"
#include "core/config_json_fields.h"
#include "grammar/domain_rule_lines.h"
#include "service/api_http.h"

namespace {

namespace http = boost::beast::http;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "api_request_fuzz: broken property: %s\n", what);
  std::abort();
}

// Feeds bytes to the parser as a socket would hand them over; false on a parse error.
bool feed(http::request_parser<http::string_body>& parser, std::string_view& rest, bool headerOnly) {
  while (!rest.empty() && !(headerOnly ? parser.is_header_done() : parser.is_done())) {
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more) return true;
    if (ec) return false;
    if (used == 0) return true;
    rest.remove_prefix(used);
  }
  return true;
}

void checkConfigBody(const std::string& body) {
  auto parsed = vk::parseJSONReplacingInvalid(body, vk::kMaxConfigBytes, vk::JSONExtent::firstValue);
  if (!parsed || parsed->is_null()) return;
  vk::VeskConfig config;
  if (!vk::readJSONOver(*parsed, config)) return;
  (void)vk::checkConfigAddresses(config);
  (void)vk::checkedDomainRuleLines(config.DomainSuffixes, "domain_suffixes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  http::request_parser<http::string_body> parser;
  // The head alone first, as the server reads it: the body is read only once its cap is set.
  parser.eager(false);
  parser.header_limit(static_cast<std::uint32_t>(vk::kServiceAPIMaxHeaderBytes));
  parser.body_limit(boost::none);
  if (!feed(parser, rest, true) || !parser.is_header_done()) return 0;

  const auto& head = parser.get();
  vk::APIRequest request;
  vk::readAPIRequestHead(head, request);
  request.peer = "127.0.0.1:50000";

  vk::APIReply reply;
  check(vk::localhostOnly(reply, request), "a loopback peer is admitted");
  request.peer = "[::2]:1";
  check(!vk::localhostOnly(reply, request) && reply.status == 403, "another peer is refused");

  for (const auto& [name, value] : request.headers) {
    const auto found = request.header(name);
    check(found.has_value(), "every header can be found by its name");
  }
  for (std::string_view key : {"target", "after", "limit", "fast", ""}) {
    const std::string value = request.query(key);
    const auto first = vk::firstQueryValue(request.rawQuery, key);
    check(value == first.value_or(""), "the query value is the first one");
  }

  for (vk::APIRefusal refusal : {vk::APIRefusal::Method, vk::APIRefusal::NotJSONClient, vk::APIRefusal::BodyTooLarge}) {
    vk::APIReply refused;
    vk::writeStandardAPIRefusal(refusal, request, refused);
    check(refused.status >= 400 && !refused.body.empty(), "a refusal is an error with a body");
  }

  if (parser.is_done()) return 0;
  const std::size_t cap = request.path == "/config" ? vk::kMaxConfigBytes : vk::kServiceAPIMaxBodyBytes;
  const auto length = parser.content_length();
  if (length && *length > cap) return 0;
  parser.body_limit(cap);
  parser.eager(true);
  if (!feed(parser, rest, false) || !parser.is_done()) return 0;
  request.body = parser.get().body();
  check(request.body.size() <= cap, "a body within its cap");
  if (request.path == "/config") checkConfigBody(request.body);
  return 0;
}

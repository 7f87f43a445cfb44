/*
 * Reads header and query values out of a request and fills replies in the forms the API uses.
 * Lookups scan the header list or raw query on each call and return the first match. JSON replies
 * built here, refusals included, go through writeJSONText, which sets the type and adds the line
 * feed; the 404 is plain text. The functions share no state and work on their arguments alone.
 */
#include "service/api_http.h"

#include <algorithm>

#include "platform/http_client.h"

namespace vk {
namespace {

// Gives -1 for a character that is no hex digit, which queryUnescape takes as a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's url.QueryUnescape: "+" is a blank, "%" takes exactly two hex digits.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: at i = 0, "%41" (size 3) passes and "%4" (size 2)
      // fails.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> APIRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::http_detail::equalFoldASCII(key, name)) return value;
  }
  return std::nullopt;
}

std::string APIRequest::query(std::string_view key) const { return firstQueryValue(rawQuery, key).value_or(""); }

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    // The last pair needs its own branch: npos + 1 wraps to 0, so the same text would be read
    // again without end.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of the name or value.
    auto name = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) continue;
    if (*name == key) return value;
  }
  return std::nullopt;
}

void writeJSON(APIReply& reply, int status, const JSON& value) {
  writeJSONText(reply, status, dumpCompactHTMLSafe(value));
}

void writeJSONText(APIReply& reply, int status, std::string encoded) {
  reply.status = status;
  reply.contentType = "application/json; charset=utf-8";
  reply.body = std::move(encoded);
  reply.body.push_back('\n');
}

JSON alphabeticalObject(std::vector<std::pair<std::string, JSON>> fields) {
  // Stable, so of two fields with the same key the one given later is assigned last and wins.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  JSON object = JSON::object();
  for (auto& [key, value] : fields) object[key] = std::move(value);
  return object;
}

JSON apiErrorReply(std::string_view message) {
  return alphabeticalObject({{"ok", false}, {"message", std::string(message)}});
}

void writeNotFound(APIReply& reply) {
  reply.status = 404;
  reply.contentType = "text/plain; charset=utf-8";
  reply.headers = {{"X-Content-Type-Options", "nosniff"}};
  reply.body = "404 page not found\n";
}

bool localhostOnly(APIReply& reply, const APIRequest& request) {
  const std::string_view peer = request.peer;
  if (peer.starts_with("127.0.0.1:") || peer.starts_with("[::1]:")) return true;
  writeJSON(reply, 403, apiErrorReply("localhost only"));
  return false;
}

void writeStandardAPIRefusal(APIRefusal refusal, const APIRequest&, APIReply& reply) {
  // There is no default: a refusal without a case here would leave the reply as it came in.
  switch (refusal) {
    case APIRefusal::Method:
      return writeJSON(reply, 405, apiErrorReply("method not allowed"));
    case APIRefusal::NotJSONClient:
      return writeJSON(reply, 403, apiErrorReply("local JSON client required"));
    case APIRefusal::BodyTooLarge:
      return writeJSON(reply, 413, apiErrorReply("request body too large"));
  }
}

}  // namespace vk

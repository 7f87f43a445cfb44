#include "domainrules/simple_domain_input.h"

#include <optional>

#include "base/text.h"

namespace vk {

namespace {

void dropPrefix(std::string_view& s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// The host of a "host:port" text in the standard form: split at the last ":"; a host in
// brackets must close directly before that colon, any other host holds no ":"; no stray "["
// or "]" anywhere. The port may be anything, also empty.
std::optional<std::string_view> splitHost(std::string_view s) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t noOpenFrom = 0;
  std::size_t noCloseFrom = 0;
  std::string_view host;
  if (s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = s.substr(1, close - 1);
    noOpenFrom = 1;
    noCloseFrom = close + 1;
  } else {
    host = s.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (s.find('[', noOpenFrom) != std::string_view::npos) return std::nullopt;
  if (s.find(']', noCloseFrom) != std::string_view::npos) return std::nullopt;
  return host;
}

}  // namespace

std::string normalizeSimpleDomainInput(std::string_view text) {
  const std::string lowered = toLower(trimSpace(text));
  std::string_view s = lowered;

  dropPrefix(s, "http://");
  dropPrefix(s, "https://");
  dropPrefix(s, "*.");
  dropPrefix(s, ".");

  if (const std::size_t cut = s.find_first_of("/?#"); cut != std::string_view::npos) s = s.substr(0, cut);

  if (s.find(':') != std::string_view::npos) {
    if (const std::optional<std::string_view> host = splitHost(s)) {
      s = *host;
    } else if (const std::size_t colon = s.rfind(':');
               s.find(']') == std::string_view::npos && parseDecimalInt64(s.substr(colon + 1)).has_value()) {
      s = s.substr(0, colon);
    }
  }

  return std::string(trimSpace(s));
}

}  // namespace vk

/*
 * Converts route times between optional clock values and RFC 3339 text or JSON strings, with
 * absence standing as the zero time in both directions.
 */
#include "approuting/app_records_json.h"

#include "base/text.h"
#include "base/time_format.h"
#include "platform/environment.h"

namespace vk {
namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace

std::string formatAppRouteTime(const OptionalTime& t) {
  if (!t) return std::string(kZeroTime);
  return formatRFC3339Nano(*t, platform::localUTCOffsetSeconds(*t));
}

// Normal parsing goes first; only text it refuses is tested for the zero-time prefix, whatever
// offset follows. Other refused text returns the parser's error.
Result<OptionalTime> parseAppRouteTime(std::string_view text) {
  auto parsed = parseRFC3339(text);
  if (parsed) return OptionalTime(*parsed);
  // The zero time lies outside the clock's range.
  if (startsWith(text, "0001-01-01T00:00:00")) return OptionalTime{};
  return fail(parsed.error());
}

JSON appRouteTimeJSON(const OptionalTime& t) { return formatAppRouteTime(t); }

Result<OptionalTime> appRouteTimeFromJSON(const JSON& value) {
  if (!value.is_string()) return fail("expected string, got " + std::string(jsonTypeName(value)));
  return parseAppRouteTime(value.get<std::string>());
}

}  // namespace vk

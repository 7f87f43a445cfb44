// The texts of the DNS live-event view ("Живой журнал" of the DNS-proxy page) and of its
// domain test, decided without touching a widget: the short local time of an event, the
// filter, the fixed-width table of events and the label texts. Pure, callable on any thread.
//
// Widths count Unicode code points, not bytes (a byte that is not UTF-8 counts as one), so a
// Cyrillic name, "─" and "…" take one place each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dnsproxy/dns_events.h"

namespace vk {

// The table's columns: time, source, result, type; the fifth (domain and details) takes the
// rest and wraps at kDNSLiveDetailWidth. Two blanks separate the columns.
inline constexpr int kDNSLiveTimeWidth = 8;
inline constexpr int kDNSLiveSourceWidth = 9;
inline constexpr int kDNSLiveResultWidth = 10;
inline constexpr int kDNSLiveTypeWidth = 5;
inline constexpr int kDNSLiveDetailWidth = 45;
// The blanks before every line of an event after its first: the four columns and their
// separators.
inline constexpr int kDNSLiveDetailIndent = 40;

// "HH:MM:SS" of an RFC 3339 text (with or without a fraction of a second) in the computer's
// local time zone; "время неизвестно" for a blank text; any other text that does not parse
// is returned as it came (untrimmed).
std::string formatRFC3339Time(std::string_view text);

// The Russian name of a match source ("" and "none", "common", "personal", "effective",
// "common_personal", decided trimmed and lower-cased); any other value unchanged.
std::string localizeDNSMatchSource(std::string_view source);

struct DNSLiveFilter {
  std::string Text;  // trimmed
  bool OnlyMatches = false;
  bool OnlyErrors = false;

  bool operator==(const DNSLiveFilter&) const = default;
};

// Matched when only matches are asked for, a non-blank error when only errors are, and the
// filter text (lower-cased) inside the event's searchable text: domain, type, source, rule,
// match source and its Russian name, upstream, error, answers, route results and "совпало" or
// "не совпало", lower-cased and joined by blanks.
bool dnsLiveEventMatchesFilter(const DNSProxyEvent& event, const DNSLiveFilter& filter);
// The events that pass, in their order.
std::vector<DNSProxyEvent> filterDNSLiveEvents(const std::vector<DNSProxyEvent>& events, const DNSLiveFilter& filter);

// "0 из 0 (0%)" without queries, else "3 из 7 (42.9%)": matches, queries, the share of
// matches to one decimal place.
std::string formatDNSLiveMatchRate(std::uint64_t queries, std::uint64_t matches);

// White space runs become one blank and the ends are trimmed; a longer text than width ends
// in "…" after width - 1 characters ("…" alone for width 1); width 0 or less keeps it whole.
std::string fitDNSLiveColumn(std::string_view text, int width);
// The text (line breaks and white space runs as single blanks, trimmed) in lines of at most
// width characters, cut at the last blank in the line's second half, else at width; no line
// for an empty text, the whole text as one line for width 0 or less.
std::vector<std::string> wrapDNSLiveValue(std::string_view text, int width);

// The two header rows (titles, then rules of "─"), joined by CR LF.
std::string dnsLiveTableHeader();
// The header, then the rows (each the text of one event), all joined by CR LF.
std::string dnsLiveTableText(const std::vector<std::string>& rows);
// The lines of one event joined by CR LF: its four cells and the first line of its name, then
// each further line of the name and of its details 40 blanks in.
std::string formatDNSProxyEvent(const DNSProxyEvent& event);
// The table of the events that pass the filter.
std::string dnsLiveTableTextOf(const std::vector<DNSProxyEvent>& events, const DNSLiveFilter& filter);

// "текст «…» · только совпадения · только ошибки", the parts that apply, or "без фильтра".
std::string dnsLiveFilterDescription(const DNSLiveFilter& filter);
// "Показано событий: %d из %d · %s".
std::string dnsLiveCountText(std::size_t shown, std::size_t kept, const DNSLiveFilter& filter);

// dnsLiveConnectionLabel after a fetch that succeeded: the port-53 conflict, else the proxy's
// state and counters (with the live log on) or the counters with the note that the log is off.
std::string dnsLiveConnectionText(const ServiceDNSProxyEventsResponse& reply, bool liveLogEnabled);
// dnsLiveConnectionLabel after a fetch that failed.
std::string dnsLiveFetchFailureText(std::string_view message);

// dnsTestResultLabel for a test reply that decoded: the verdict, upstream, answers and
// revision when "ok", else "Проверка не выполнена: " with its error.
std::string dnsDomainTestResultText(const DNSProxyTestResponse& reply);

// The row that marks a restart of the service (its event ids count anew): id 0, source
// "system", stamped `at` (RFC 3339 UTC with fraction).
DNSProxyEvent dnsLiveRestartEvent(std::string at);

}  // namespace vk

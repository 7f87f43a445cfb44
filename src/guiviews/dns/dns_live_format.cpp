/*
 * Turns DNS proxy events and service replies into the Russian text of the live view. An event
 * first passes the filter, then its time, source, result and type are fitted into fixed cells and
 * its details are wrapped into the last column, and the rows are joined under the header. All
 * measuring is done in code points after white space has been collapsed, and the cell widths,
 * separators and detail indent have to agree or the columns shift. The functions keep no state
 * between calls; the label functions share the helpers for blank fallbacks, match sources and
 * rates.
 */
#include "guiviews/dns/dns_live_format.h"

#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/environment.h"

namespace vk {
namespace {

constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kRule = "─";
constexpr std::string_view kSeparator = "  ";

// Every run of white space as one blank, without blanks at the ends.
std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Remembers white space that has been seen but not yet written. It is written before the next
  // visible character, so a run gives one blank, and a run at the end gives none because nothing
  // follows it.
  bool blank = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip the decoder and count as a valid rune of one byte.
    DecodedRune r{c, 1, true};
    if (c >= 0x80) r = decodeRune(s.substr(i));
    // A byte that does not decode is not treated as white space; it is copied through unchanged.
    if (r.valid && isSpaceRune(r.rune)) {
      blank = true;
    } else {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

// Pads by code points, so "Кэш" (3 letters, 6 bytes) gets 6 blanks in a 9-wide cell. A cell that
// is too wide is not cut here, so callers fit their text first.
void appendPadded(std::string& out, std::string_view cell, int width) {
  out += cell;
  for (auto n = static_cast<int>(runeCount(cell)); n < width; ++n) out += ' ';
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The four cells of a line, each padded, with the separators after them.
std::string cellsLine(std::string_view time, std::string_view source, std::string_view result, std::string_view type) {
  // The widths and separators add up to 8+2 + 9+2 + 10+2 + 5+2 = 40, which is
  // kDNSLiveDetailIndent. Changing a width or the separator means changing that constant too, or
  // continuation lines no longer sit under the details.
  std::string out;
  appendPadded(out, time, kDNSLiveTimeWidth);
  out += kSeparator;
  appendPadded(out, source, kDNSLiveSourceWidth);
  out += kSeparator;
  appendPadded(out, result, kDNSLiveResultWidth);
  out += kSeparator;
  appendPadded(out, type, kDNSLiveTypeWidth);
  out += kSeparator;
  return out;
}

std::string sourceKey(std::string_view source) { return toLower(trimSpace(source)); }

// A name that matched a rule, routed or not.
bool matchedARule(const DNSProxyEvent& e) { return e.Matched || e.RoutingStopped; }

// Returns the trimmed text, not the original, so outer white space is dropped even when the
// fallback is not used.
std::string orText(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trimSpace(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace

std::string formatRFC3339Time(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) return "время неизвестно";
  auto instant = parseRFC3339(trimmed);
  if (!instant) return std::string(text);
  const std::tm tm = platform::localCalendar(*instant);
  return sformat("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string localizeDNSMatchSource(std::string_view source) {
  const std::string key = toLower(trimSpace(source));
  if (key.empty() || key == "none") return "совпадения нет";
  if (key == "common") return "общий список";
  if (key == "personal") return "личный список";
  if (key == "effective") return "итоговый список";
  if (key == "common_personal") return "общий и личный списки";
  return std::string(source);
}

// The two switches and the text are combined with "and": with both switches on, an event needs a
// match and an error at once.
bool dnsLiveEventMatchesFilter(const DNSProxyEvent& e, const DNSLiveFilter& filter) {
  if (filter.OnlyMatches && !matchedARule(e)) return false;
  if (filter.OnlyErrors && trimSpace(e.Error).empty()) return false;
  const std::string needle = toLower(trimSpace(filter.Text));
  // A filter text of nothing but blanks lets the event through before the searchable text is
  // built.
  if (needle.empty()) return true;
  std::string haystack;
  for (const std::string_view part :
       {std::string_view(e.Domain), std::string_view(e.QueryType), std::string_view(e.Source),
        std::string_view(e.MatchedRule), std::string_view(e.MatchSource)}) {
    // The blank keeps neighbouring fields from running together, yet a needle with a blank can
    // span two of them: "probe.net a" finds domain "probe.net" with type "A".
    haystack += part;
    haystack += ' ';
  }
  haystack += localizeDNSMatchSource(e.MatchSource);
  for (const std::string_view part : {std::string_view(e.Upstream), std::string_view(e.Error)}) {
    haystack += ' ';
    haystack += part;
  }
  haystack += ' ';
  haystack += join(e.AnswerIPs, " ");
  haystack += ' ';
  haystack += join(e.RouteResults, " ");
  // "не совпало" contains "совпало", so searching for the short word also finds unmatched events;
  // the longer phrase is the one that separates them.
  haystack += matchedARule(e) ? " совпало" : " не совпало";
  return toLower(haystack).find(needle) != std::string::npos;
}

std::vector<DNSProxyEvent> filterDNSLiveEvents(const std::vector<DNSProxyEvent>& events, const DNSLiveFilter& filter) {
  std::vector<DNSProxyEvent> out;
  for (const DNSProxyEvent& e : events) {
    if (dnsLiveEventMatchesFilter(e, filter)) out.push_back(e);
  }
  return out;
}

std::string formatDNSLiveMatchRate(std::uint64_t queries, std::uint64_t matches) {
  // Avoids the division by zero. A match count that arrives without queries is dropped and shown
  // as 0 too.
  if (queries == 0) return "0 из 0 (0%)";
  const double percent = 100.0 * static_cast<double>(matches) / static_cast<double>(queries);
  // Rounding happens in the format alone: 3 of 7 gives 42.857 and prints 42.9, and 9999 of 10000
  // gives 99.99 and prints 100.0.
  return sformat("%d из %d (%.1f%%)", matches, queries, percent);
}

std::string fitDNSLiveColumn(std::string_view text, int width) {
  std::string fitted = collapseSpace(text);
  if (width <= 0 || runeCount(fitted) <= static_cast<std::size_t>(width)) return fitted;
  if (width == 1) return std::string(kEllipsis);
  // runeOffset turns a count of code points into a byte offset, so the cut cannot split a
  // multi-byte character. For "abcdef" and width 5, four letters stay and the ellipsis is the
  // fifth.
  fitted.resize(runeOffset(fitted, static_cast<std::size_t>(width - 1)));
  fitted += kEllipsis;
  return fitted;
}

std::vector<std::string> wrapDNSLiveValue(std::string_view text, int width) {
  // Line breaks are white space, so the collapsing turns them into blanks too.
  const std::string value = collapseSpace(text);
  if (value.empty()) return {};
  if (width <= 0) return {value};
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  // A view into value, which has to stay alive and unchanged until the last line has been copied
  // out.
  std::string_view rest = value;
  std::vector<std::size_t> starts;  // of the first w + 1 code points of rest
  for (;;) {
    starts.clear();
    // Stops after w + 1 starts. That is enough to know whether the rest still needs cutting, and
    // starts[w] is the byte offset of a cut at full width.
    for (std::size_t i = 0; i < rest.size() && starts.size() <= w;) {
      starts.push_back(i);
      const auto c = static_cast<unsigned char>(rest[i]);
      i += c < 0x80 ? 1 : decodeRune(rest.substr(i)).size;
    }
    if (starts.size() <= w) break;  // at most w code points remain
    std::size_t cut = w;
    // Looks for the last blank from w - 1 down to w / 2, so width 45 tries 44 to 22. A blank at 21
    // is ignored and the text is cut at 45, which keeps lines from getting very short.
    for (std::size_t p = w - 1; p >= w / 2; --p) {
      if (rest[starts[p]] == ' ') {
        cut = p;
        break;
      }
      // p is unsigned and w / 2 is 0 for width 1; without this stop the decrement would wrap round
      // and index far outside starts.
      if (p == 0) break;
    }
    const std::string_view line = trimSpace(rest.substr(0, starts[cut]));
    if (!line.empty()) lines.emplace_back(line);
    // Trimming drops the blank at the cut, so the next line starts with a visible character. The
    // cut is at least one code point in, so the rest shrinks with every pass and the loop ends.
    rest = trimSpace(rest.substr(starts[cut]));
  }
  if (!rest.empty()) lines.emplace_back(rest);
  return lines;
}

std::string dnsLiveTableHeader() {
  std::string out = cellsLine("Время", "Источник", "Результат", "Тип");
  out += "Домен и подробности\r\n";
  out += cellsLine(repeated(kRule, kDNSLiveTimeWidth), repeated(kRule, kDNSLiveSourceWidth),
                   repeated(kRule, kDNSLiveResultWidth), repeated(kRule, kDNSLiveTypeWidth));
  out += repeated(kRule, kDNSLiveDetailWidth);
  return out;
}

std::string dnsLiveTableText(const std::vector<std::string>& rows) {
  std::string out = dnsLiveTableHeader();
  for (const std::string& row : rows) {
    out += "\r\n";
    out += row;
  }
  return out;
}

std::string formatDNSProxyEvent(const DNSProxyEvent& e) {
  const std::string source = sourceKey(e.Source);
  const bool system = source == "system";
  const char* sourceCell = source == "test" ? "Проверка" : source == "cache" ? "Кэш" : system ? "Система" : "Запрос";
  // The order sets the priority: an error hides a match, and a match hides the system wording. A
  // matched query that failed therefore shows "Ошибка", while its rule still appears in the
  // details.
  const char* resultCell = !trimSpace(e.Error).empty() ? "Ошибка"
                           : matchedARule(e)           ? "Совпало"
                           : system                    ? "Событие"
                                                       : "Не совпало";
  const std::string_view type = trimSpace(e.QueryType);
  const std::string typeCell = type.empty() ? std::string("—") : asciiUpperCopy(type);

  std::vector<std::string> details;
  // The fallback makes the first detail non-empty, so there is text to put on the line of the
  // cells.
  details.push_back(orText(e.Domain, "<неизвестный запрос>"));
  // A system row shows just its message; server, revision and the other query details would mean
  // nothing for it.
  if (!system) {
    if (matchedARule(e)) {
      details.push_back(sformat("Правило: %s · источник: %s", orText(e.MatchedRule, "не задан"),
                                localizeDNSMatchSource(e.MatchSource)));
    }
    if (e.RoutingStopped) {
      details.emplace_back("DNS-Прокси удержан или останавливается: имя отправлено в обычный DNS, маршрут не менялся");
    }
    details.push_back(sformat("DNS-сервер: %s · ревизия: %d", e.Upstream, e.ConfigRev));
    if (!e.Transport.empty()) {
      details.push_back(sformat("Обмен: %s · попыток %d · %d мс", e.Transport, e.Attempts, e.DurationMS));
    }
    // The retry reason is left out when there is an error, which gets its own line at the end.
    if (!e.RetryReason.empty() && e.Error.empty()) details.push_back("Причина повтора: " + e.RetryReason);
    if (!e.AnswerIPs.empty()) details.push_back("Ответы: " + join(e.AnswerIPs, ", "));
    if (!e.RouteResults.empty()) details.push_back("Маршрут: " + join(e.RouteResults, "; "));
    if (!e.Error.empty()) details.push_back("Ошибка: " + e.Error);
  }

  // Each cell is fitted before it is padded, so a long value such as the text for an unknown time
  // cannot push the later columns to the right.
  std::string out = cellsLine(
      fitDNSLiveColumn(formatRFC3339Time(e.At), kDNSLiveTimeWidth), fitDNSLiveColumn(sourceCell, kDNSLiveSourceWidth),
      fitDNSLiveColumn(resultCell, kDNSLiveResultWidth), fitDNSLiveColumn(typeCell, kDNSLiveTypeWidth));
  // Stays true across details, not per detail: the very first wrapped line continues the line of
  // the cells, and all later ones get a line break and the indent.
  bool first = true;
  for (const std::string& detail : details) {
    for (const std::string& line : wrapDNSLiveValue(detail, kDNSLiveDetailWidth)) {
      if (!first) {
        out += "\r\n";
        out.append(kDNSLiveDetailIndent, ' ');
      }
      first = false;
      out += line;
    }
  }
  return out;
}

// Filters and formats in one pass without copying the events that pass.
std::string dnsLiveTableTextOf(const std::vector<DNSProxyEvent>& events, const DNSLiveFilter& filter) {
  std::vector<std::string> rows;
  rows.reserve(events.size());
  for (const DNSProxyEvent& e : events) {
    if (dnsLiveEventMatchesFilter(e, filter)) rows.push_back(formatDNSProxyEvent(e));
  }
  return dnsLiveTableText(rows);
}

std::string dnsLiveFilterDescription(const DNSLiveFilter& filter) {
  std::vector<std::string> parts;
  const std::string_view text = trimSpace(filter.Text);
  if (!text.empty()) parts.push_back("текст «" + std::string(text) + "»");
  if (filter.OnlyMatches) parts.emplace_back("только совпадения");
  if (filter.OnlyErrors) parts.emplace_back("только ошибки");
  return parts.empty() ? "без фильтра" : join(parts, " · ");
}

std::string dnsLiveCountText(std::size_t shown, std::size_t kept, const DNSLiveFilter& filter) {
  return sformat("Показано событий: %d из %d · %s", shown, kept, dnsLiveFilterDescription(filter));
}

std::string dnsLiveConnectionText(const ServiceDNSProxyEventsResponse& r, bool liveLogEnabled) {
  // The port conflict comes first and hides state and counters, whether the live log is on or off.
  if (r.PortConflict) {
    return "DNS-прокси не может занять UDP-порт 53 · " + orText(r.PortConflictText, "не задан") +
           " · см. подробности на вкладке «Состояние системы»";
  }
  const std::string rate = formatDNSLiveMatchRate(r.QueryCount, r.MatchCount);
  if (liveLogEnabled) {
    // KeptServing is tested before Running because both can be set at once, and "работает" would
    // then hide that names are not being routed.
    const char* state = r.KeptServing ? "удержан: все имена идут в обычный DNS без маршрутизации, пока не удастся "
                                        "восстановить исходные DNS-серверы"
                        : r.Running   ? "работает"
                                      : "остановлен";
    return sformat("DNS-Прокси %s · ревизия %d · правил %d (общих %d, личных %d) · доменов в кэше %d · совпадений %s",
                   state, r.ConfigRevision, r.DomainRules, r.CommonRules, r.PersonalRules, r.CachedDomains, rate);
  }
  return sformat(
      "Журнал запросов отключён · результат проверки добавлен · правил %d (общих %d, личных %d) · доменов в кэше %d · "
      "совпадений %s",
      r.DomainRules, r.CommonRules, r.PersonalRules, r.CachedDomains, rate);
}

std::string dnsLiveFetchFailureText(std::string_view message) {
  return "Журнал DNS-запросов: " + orText(message, "служба недоступна");
}

std::string dnsDomainTestResultText(const DNSProxyTestResponse& r) {
  // A reply that is not OK gives the error text alone; the other fields are not read, whatever
  // they hold.
  if (!r.OK) return "Проверка не выполнена: " + r.Error;
  const std::string verdict = r.Matched
                                  ? sformat("совпал по правилу %s (%s), используется DNS для совпадений",
                                            orText(r.MatchedRule, "не задан"), localizeDNSMatchSource(r.MatchSource))
                                  : std::string("не совпал, используется DNS для остальных запросов");
  const std::string answers = r.AnswerIPs.empty() ? std::string("A-записей нет") : "A: " + join(r.AnswerIPs, ", ");
  return sformat("%s — %s (%s), %s, rev %d", r.Domain, verdict, r.Upstream, answers, r.ConfigRevision);
}

// As a system event without match or error, this row is dropped when either switch of the filter
// is on, and a filter text has to occur in it like in any other row.
DNSProxyEvent dnsLiveRestartEvent(std::string at) {
  DNSProxyEvent e;
  e.ID = 0;
  e.At = std::move(at);
  e.Source = "system";
  e.Domain = "Служба DNS-Прокси перезапущена; счётчик событий сброшен";
  e.QueryType = "—";
  e.MatchSource = "none";
  e.Matched = false;
  return e;
}

}  // namespace vk

/*
 * Judges what happened to queries sent to upstream DNS servers, keeps counters per server, and
 * turns them into JSON and Russian status text. A finished ladder goes through record(), which
 * takes its error or the answer's return code as the verdict and updates the server's entry.
 * snapshot() copies entries out and works out State from their age at the `now` it is given, and
 * the text functions work on those rows without touching the tracker. The entry map is the one
 * piece of shared state, and both tracker methods hold the mutex while they use it.
 */
#include "dnsproxy/dns_health.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/format.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "base/time_format.h"
#include "dnsproxy/dns_message.h"

namespace vk {

// One table serves both writing and decoding, so renaming a key here changes both directions. Keys
// are written in the order listed.
template <>
struct JSONRecord<DNSUpstreamHealth> {
  using H = DNSUpstreamHealth;
  static constexpr std::string_view name = "DNSUpstreamHealth";
  static constexpr auto fields = std::tuple{
      jsonField("server", &H::Server),
      jsonField("state", &H::State),
      jsonField("requests", &H::Requests),
      jsonField("failures", &H::Failures),
      jsonField("recoveries", &H::Recoveries),
      jsonField("consecutive_failures", &H::ConsecutiveFailures),
      jsonField("checked_at", &H::CheckedAt),
      jsonField("transport", &H::Transport),
      jsonField("last_error", &H::LastError).omitEmpty(),
  };
};

nlohmann::ordered_json dnsUpstreamHealthJSON(const DNSUpstreamHealth& row) { return toJSON(row); }

Result<DNSUpstreamHealth> decodeDNSUpstreamHealth(const JSON& value) { return fromJSON<DNSUpstreamHealth>(value); }

Status dnsResponseError(std::span<const std::uint8_t> answer) {
  const std::optional<DNSHeader> header = dnsReadHeader(answer);
  if (!header) return fail("неполный ответ DNS");
  const int rcode = header->rcode();
  switch (rcode) {
    case kDNSRCodeNoError:
    // NXDOMAIN says the name does not exist, which a working server may rightly answer, so it must
    // not count against its health.
    case kDNSRCodeNXDomain:
      return {};
    case kDNSRCodeServFail:
      return fail("внешний DNS не смог обработать запрос (SERVFAIL)");
    case kDNSRCodeRefused:
      return fail("внешний DNS отказал в запросе (REFUSED)");
    default:
      return fail(sformat("DNS-сервер вернул код %d", rcode));
  }
}

namespace {

std::string_view dnsUpstreamStateText(std::string_view state) {
  if (state == "ok") return "отвечает";
  if (state == "degraded") return "нестабильные ответы";
  if (state == "unavailable") return "несколько ошибок подряд";
  // "unknown" ends here, and so does a word outside the known set, which a decoded row could
  // carry.
  return "нет свежих проверок";
}

}  // namespace

std::string dnsUpstreamHealthText(const std::vector<DNSUpstreamHealth>& rows) {
  if (rows.empty()) return "Внешний DNS: нет свежих проверок";
  std::string text = "Внешний DNS: ";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += "; ";
    text += rows[i].Server;
    text += " — ";
    text += dnsUpstreamStateText(rows[i].State);
  }
  return text;
}

std::string dnsUpstreamHealthDetails(const std::vector<DNSUpstreamHealth>& rows) {
  std::string text = dnsUpstreamHealthText(rows);
  for (const DNSUpstreamHealth& row : rows) {
    text += "\r\n";
    text += sformat("%s: запросов %d, ошибок %d, успешных повторов %d; транспорт: %s; проверено: %s", row.Server,
                    row.Requests, row.Failures, row.Recoveries, row.Transport, row.CheckedAt);
    if (!row.LastError.empty()) {
      text += "\r\nПоследняя проблема: ";
      text += row.LastError;
    }
  }
  return text;
}

void dnsHealthTracker::record(std::string_view server, std::span<const std::uint8_t> answer, const Status& outcome,
                              std::string_view transport, int attempts, std::int64_t /*durationMS*/,
                              std::string_view retryReason, std::chrono::system_clock::time_point now) {
  // A Status is true on success, so the return code matters only when the ladder itself reported
  // no error; a failed ladder may come with an empty answer. This runs before the lock, as it
  // needs no shared state.
  const Status verdict = outcome ? dnsResponseError(answer) : outcome;
  std::lock_guard lock(mu_);
  auto it = entries_.find(server);
  if (it == entries_.end()) {
    if (entries_.size() >= kDNSHealthMaxServers) {
      // Room is made only for a server not yet in the map, and before the insertion, so the size
      // stays within the limit. The erased server loses its counters and starts from zero if it
      // comes back.
      auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.lastChecked < b.second.lastChecked;
      });
      entries_.erase(oldest);
    }
    it = entries_.emplace(std::string(server), dnsHealthEntry{}).first;
    it->second.status.Server = std::string(server);
  }
  dnsHealthEntry& entry = it->second;
  DNSUpstreamHealth& st = entry.status;
  // Counts ladders, not attempts: a ladder of three attempts adds one.
  ++st.Requests;
  st.Transport = std::string(transport);
  // Whole seconds: a server asked many times a second is formatted once in each.
  if (entry.lastChecked == std::chrono::system_clock::time_point{} ||
      std::chrono::floor<std::chrono::seconds>(entry.lastChecked) != std::chrono::floor<std::chrono::seconds>(now)) {
    st.CheckedAt = formatRFC3339UTC(now);
  }
  // Must follow the comparison above, which needs the previous time to see whether the second has
  // changed.
  entry.lastChecked = now;
  if (!verdict) {
    ++st.Failures;
    ++st.ConsecutiveFailures;
    st.LastError = verdict.error().message();
    entry.lastProblem = now;
    return;
  }
  // Success ends the run of failures but leaves LastError and lastProblem alone, so two failures
  // and then a success still read as "degraded" while the window lasts.
  st.ConsecutiveFailures = 0;
  // A retried success counts as a problem too: the server answered, yet it opens the same window
  // as a failure.
  if (attempts > 1) {
    ++st.Recoveries;
    entry.lastProblem = now;
    st.LastError = "Ответ получен после повторной попытки: " + std::string(retryReason);
  }
}

std::vector<DNSUpstreamHealth> dnsHealthTracker::snapshot(const std::vector<std::string>& servers,
                                                          std::chrono::system_clock::time_point now) const {
  std::vector<std::string> unique;
  for (const std::string& raw : servers) {
    // record() keys entries by the name exactly as passed, so it has to be given the trimmed form
    // for the lookup below to match.
    std::string s(trimSpace(raw));
    if (s.empty() || std::find(unique.begin(), unique.end(), s) != unique.end()) continue;
    unique.push_back(std::move(s));
  }
  std::vector<DNSUpstreamHealth> rows;
  rows.reserve(unique.size());
  // Held for the whole loop, so all rows show the tracker at one moment.
  std::lock_guard lock(mu_);
  for (std::string& server : unique) {
    auto it = entries_.find(server);
    if (it == entries_.end()) {
      DNSUpstreamHealth row;
      row.Server = std::move(server);
      row.State = "unknown";
      rows.push_back(std::move(row));
      continue;
    }
    const dnsHealthEntry& entry = it->second;
    DNSUpstreamHealth row = entry.status;
    const bool hasProblem = entry.lastProblem != std::chrono::system_clock::time_point{};
    // The order of these tests matters: staleness beats the counters. With failures at 0, 1 and 2
    // s, a read at 3 s gives "unavailable", while at 123 s the last check is 121 s old and gives
    // "unknown".
    if (now - entry.lastChecked > kDNSHealthStaleAfter) {
      row.State = "unknown";
    } else if (row.ConsecutiveFailures >= kDNSHealthUnavailableAfter) {
      row.State = "unavailable";
    } else if (hasProblem && now - entry.lastProblem <= kDNSHealthProblemWindow) {
      row.State = "degraded";
    } else {
      row.State = "ok";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vk

#include "dnsproxy/dns_events.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/time_format.h"

namespace vk {

void DNSProxyEventLog::appendDNSProxyEvent(DNSProxyEvent event) {
  if (trimSpace(event.At).empty()) event.At = formatRFC3339Nano(clock_.now());
  if (trimSpace(event.Source).empty()) event.Source = "query";
  DNSProxyEvent dropped;  // freed after the lock: the I/O threads share it
  std::lock_guard guard(dnsProxyEventsMu);
  event.ID = lastID_.fetch_add(1) + 1;
  if (events_.size() < kMaxDNSProxyEvents) {
    events_.push_back(std::move(event));
    return;
  }
  dropped = std::exchange(events_[first_], std::move(event));
  first_ = (first_ + 1) % events_.size();
}

std::vector<DNSProxyEvent> DNSProxyEventLog::dnsProxyEventsAfter(std::uint64_t after, int limit) const {
  if (limit < 1 || limit > static_cast<int>(kMaxDNSProxyEvents)) limit = 200;
  std::vector<DNSProxyEvent> out;
  std::lock_guard guard(dnsProxyEventsMu);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const DNSProxyEvent& e = events_[(first_ + i) % events_.size()];
    if (e.ID <= after) continue;
    out.push_back(e);
    if (out.size() >= static_cast<std::size_t>(limit)) break;
  }
  return out;
}

void DNSProxyEventLog::clearDNSProxyEvents() {
  std::lock_guard guard(dnsProxyEventsMu);
  events_.clear();
  first_ = 0;
}

std::vector<std::string> appendUniqueMessages(std::vector<std::string> list, const std::vector<std::string>& more) {
  for (const std::string& text : more) {
    const std::string_view trimmed = trimSpace(text);
    if (trimmed.empty() || std::find(list.begin(), list.end(), trimmed) != list.end()) continue;
    list.emplace_back(trimmed);
  }
  return list;
}

}  // namespace vk

// The events of a busy DNS live view for its benchmarks: 300 typical events (Cyrillic and long
// names, matched and unmatched, answers, routes, retries and errors), the service's reply that
// hands them over once, and a delay runner that never runs anything.
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_events_json.h"
#include "guiviews/framework/ui_dispatch.h"
#include "platform/http_client.h"

namespace vk::bench {

inline const char* const kNames[] = {
    "mail.yandex.ru",      "пример.рф",
    "госуслуги.рф",        "www.youtube.com",
    "api.telegram.org",    "очень-длинное-имя-поддомена.сервисы.компания.рф",
    "cdn.jsdelivr.net",    "вконтакте.рф",
    "clients4.google.com", "s3.eu-central-1.amazonaws.com",
};

// Event i of a busy log: every third matched, every tenth an error, every seventh retried.
inline DNSProxyEvent typicalEvent(int i) {
  DNSProxyEvent e;
  e.ID = static_cast<std::uint64_t>(i + 1);
  e.At = sformat("2025-03-07T10:%02d:%02d.%03dZ", (i / 60) % 60, i % 60, (i * 37) % 1000);
  e.Source = i % 11 == 0 ? "test" : i % 5 == 0 ? "cache" : "query";
  e.Domain = kNames[i % 10];
  e.QueryType = i % 4 == 0 ? "AAAA" : "A";
  e.Matched = i % 3 == 0;
  if (e.Matched) {
    e.MatchedRule = i % 2 ? "рф" : "youtube.com";
    e.MatchSource = i % 2 ? "common_personal" : "effective";
  } else {
    e.MatchSource = "none";
  }
  e.Upstream = e.Matched ? "10.8.0.1" : "127.0.0.53";
  e.ConfigRev = 42;
  if (i % 4 != 0) {
    for (int a = 0; a < 1 + i % 4; ++a) e.AnswerIPs.push_back(sformat("203.0.%d.%d", i % 250, a + 1));
  }
  if (e.Matched) {
    for (const std::string& ip : e.AnswerIPs) e.RouteResults.push_back(ip + (i % 2 ? "=added" : "=exists"));
  }
  e.Transport = i % 7 == 0 ? "UDP → TCP" : "UDP";
  e.Attempts = i % 7 == 0 ? 2 : 1;
  e.DurationMS = 3 + i % 90;
  if (i % 7 == 0) e.RetryReason = "ответ обрезан (TC), повтор по TCP";
  if (i % 10 == 0) e.Error = "read udp 127.0.0.1:53001->127.0.0.53:53: i/o timeout после 2 попыток";
  return e;
}

inline std::vector<DNSProxyEvent> typicalEvents() {
  std::vector<DNSProxyEvent> events;
  for (int i = 0; i < 300; ++i) events.push_back(typicalEvent(i));
  return events;
}

// The service's reply with the 300 events, once; afterwards nothing new.
class OneReplyHTTP final : public platform::HTTPClient {
 public:
  Result<platform::HTTPResponse> send(const platform::HTTPRequest&) override {
    JSON body = JSON::object();
    body["ok"] = true;
    body["running"] = true;
    body["next_id"] = 300;
    JSON list = JSON::array();
    if (!sent_) {
      for (const DNSProxyEvent& e : typicalEvents()) list.push_back(toJSON(e));
    }
    sent_ = true;
    body["events"] = std::move(list);
    platform::HTTPResponse r;
    r.status = 200;
    r.body = dumpCompact(body);
    return r;
  }

 private:
  bool sent_ = false;
};

class NoDelay final : public DelayRunner {
 public:
  void runAfter(std::chrono::milliseconds, UIFn) override {}
};

}  // namespace vk::bench

/*
 * Posts the start request, turns the reply into a status and polls until that status says how the
 * start ended; each way out becomes one outcome with at most one error. The reply's own status is
 * judged before any poll. Stages go to the page's line and the simple lines while the loop runs,
 * and the loop does not write the outcome there: the caller does that afterwards with the outcome
 * it got.
 */
#include "guiviews/dns/dns_proxy_flows_start.h"

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "guiviews/dns/guided_start_stage.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/framework/view_texts.h"
#include "guiviews/status/gui_status_clients.h"

namespace vk {
namespace {

struct StartReply {
  bool ok = false;
  std::string message;
  ServiceDNSProxyStatus status = failedServiceDNSProxyStatus("");
};

Result<StartReply> decodeStartReply(std::string_view body) {
  auto value = parseFirstJSONValue(body, kServiceAPIMaxReplyBytes);
  if (!value) return fail(value.error());
  JSONObjectReader r(*value, "dns_proxy_start");
  StartReply reply;
  // A reply without "ok" counts as a refusal.
  reply.ok = r.getBool("ok").value_or(false);
  reply.message = r.getString("message").value_or("");
  r.getWith("status", reply.status, decodeServiceDNSProxyStatus);
  if (Status s = r.finish(); !s) return fail(s.error());
  return reply;
}

std::string firstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (const std::string_view trimmed = trimSpace(t); !trimmed.empty()) return std::string(trimmed);
  }
  return "не задан";
}

void showStartStage(const DNSProxyFlowDeps& d, const std::string& stage) {
  const std::string text = "Запуск DNS-Прокси: " + stage + "…";
  showDNSSettingsStatus(d, text);
  showSimpleStatusLines(d, guidedStartStageLine(GuidedStartStage::dnsProxy, text));
  sayDNSProxyFlow(d, sformat("DNS Proxy start stage: %s", stage));
}

}  // namespace

std::string dnsProxyStartEndedText(const ServiceDNSProxyStatus& s) {
  if (const std::string_view e = trimSpace(s.LastError); !e.empty()) return std::string(e);
  if (const std::string_view m = trimSpace(s.Message); !m.empty() && m != "dns proxy runtime status") {
    return std::string(m);
  }
  return "служба завершила запуск без работающего DNS-прокси";
}

std::string dnsProxyStartOutcomeText(const DNSProxyStartOutcome& o) {
  if (o.error) return "Ошибка запуска DNS-Прокси: " + o.error->message();
  const ServiceDNSProxyStatus& s = o.status;
  return sformat("DNS-Прокси запущен · %s · %s · rev %d · правил %d",
                 s.CompatibleMode ? "совместимый режим Hyper-V/ICS" : "основной режим", s.Listen, s.ConfigRevision,
                 s.DomainRules);
}

void showDNSProxyStartOutcome(const DNSProxyFlowDeps& d, const DNSProxyStartOutcome& outcome, bool guided) {
  // A guided start that showed a stage still has the page's line rewritten below; only its simple
  // lines are left alone.
  if (guided && !outcome.stagesShown) return;
  const std::string text = dnsProxyStartOutcomeText(outcome);
  showDNSSettingsStatus(d, text);
  if (!guided && outcome.stagesShown) showSimpleStatusLines(d, text);
}

DNSProxyStartOutcome requestDNSProxyStart(const DNSProxyFlowDeps& d) {
  const ServiceDNSProxyStatus empty = failedServiceDNSProxyStatus("");
  auto posted = serviceAPIPostJSON(*d.http, "/dns-proxy/start", "", kDNSProxyStartRequestTimeout, d.baseURL);
  if (!posted) return {empty, posted.error()};
  auto reply = decodeStartReply(posted->body);
  if (!reply) return {empty, reply.error()};
  // Checked after the body is decoded, so a 500 with a readable body still hands its status to the
  // caller, while an unreadable body gives the decoding error whatever the HTTP code.
  if (posted->status < 200 || posted->status > 299) {
    return {reply->status, Error(sformat("HTTP %d", posted->status))};
  }
  if (!reply->ok) {
    return {reply->status, Error(firstNonBlank({reply->message, reply->status.LastError, reply->status.Message}))};
  }

  // The 180 s count from the reply, so the time the request itself took is not part of them.
  const Clock& clock = d.clock != nullptr ? *d.clock : systemClock();
  const auto deadline = clock.steadyNow() + kDNSProxyStartDeadline;
  ServiceDNSProxyStatus current = reply->status;
  std::string shown;
  for (;;) {
    // Running together with Starting is still a start under way and goes on polling.
    if (current.Running && !current.Starting) return {current, std::nullopt, !shown.empty()};
    if (!current.Running && !current.Starting) {
      return {current, Error(dnsProxyStartEndedText(current)), !shown.empty()};
    }
    const std::string stage(trimSpace(current.StartStage));
    // Compared with the last stage shown only: a stage that comes back after another one is shown
    // again.
    if (!stage.empty() && stage != shown) {
      showStartStage(d, stage);
      shown = stage;
    }
    // The status is judged first, so a poll that finds the proxy running after the deadline still
    // counts as success.
    if (clock.steadyNow() > deadline) {
      return {current, Error(sformat("служба не завершила запуск за 3 минуты (этап: %s)", orNotSet(stage))),
              !shown.empty()};
    }
    pauseDNSProxyFlow(d, kDNSProxyStartPollInterval);
    // A poll that fails keeps the status seen last.
    auto [good, polled] = queryDNSProxyStatusFast(*d.http, d.baseURL);
    if (good) current = std::move(polled);
  }
}

}  // namespace vk

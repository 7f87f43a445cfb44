// GET /dns-proxy/status, POST /dns-proxy/start and POST /dns-proxy/stop. The start and the stop
// first record the switch in the machine-wide configuration, so that the recovery check keeps
// the state after the request.
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "core/live_config.h"
#include "dnsproxy/dns_proxy_start.h"
#include "dnsproxy/proxy_state.h"
#include "service/api_dns_status.h"
#include "service/api_handlers.h"
#include "service/api_server.h"

namespace vk {

ServiceDNSProxyStatus serviceDNSProxyStatusOf(const ServiceAPIContext& ctx, bool inspect) {
  return currentDNSProxyStatusSnapshot({ctx.liveConfig, ctx.runState, ctx.events, ctx.health, ctx.upstreams, ctx.clock,
                                        ctx.proxyRoutes, ctx.domainCache, ctx.forwardQueue, ctx.statusProbes},
                                       inspect);
}

namespace {

struct DNSProxyStartReply {
  bool Accepted = false;
  bool OK = false;
  ServiceDNSProxyStatus Status;
};

// "message" only when a restore was not confirmed.
struct DNSProxyStopReply {
  bool OK = false;
  std::optional<std::string> Message;
  ServiceDNSProxyStatus Status;
};

// The stop reply's "message" when a restore was not confirmed.
std::string dnsProxyStopFailureText(const ServiceDNSProxyStatus& status, const DNSProxyStopResult& stop) {
  // The start is asked to stop and gives up at its next stage; until then it may still switch.
  if (stop.startUnderWay) {
    return "Запуск DNS-прокси ещё не завершился, поэтому DNS-прокси не остановлен: запуск будет отменён на "
           "следующем шаге. Проверьте состояние и при необходимости нажмите «Остановить» ещё раз.";
  }
  // A proxy kept serving says why and what to do in its last error.
  if (status.Running && !status.LastError.empty()) return status.LastError;
  if (stop.dnsRestored) {
    return "DNS-прокси остановлен, системный DNS восстановлен, но исходное состояние TCP/IPv6 не восстановлено. "
           "Подробности в журнале службы; нажмите «Восстановить», чтобы повторить.";
  }
  std::string text = "DNS-прокси остановлен, но системный DNS не восстановлен точно.";
  const DNSBackupRecoveryStatus& verdict = status.BackupRecovery;
  if (verdict.Required) {
    for (const std::string& part : {verdict.Message, verdict.BlockReason}) {
      if (!part.empty()) text += " " + part;
    }
  } else {
    text += " Подробности в журнале службы; нажмите «Восстановить», чтобы повторить.";
  }
  return text;
}

}  // namespace

template <>
struct JSONRecord<DNSProxyStartReply> {
  using R = DNSProxyStartReply;
  static constexpr std::string_view name = "DNSProxyStartReply";
  static constexpr auto fields = std::tuple{
      jsonField("accepted", &R::Accepted),
      jsonField("ok", &R::OK),
      jsonField("status", &R::Status).as(serviceDNSProxyStatusJSON, decodeServiceDNSProxyStatus),
  };
};

template <>
struct JSONRecord<DNSProxyStopReply> {
  using R = DNSProxyStopReply;
  static constexpr std::string_view name = "DNSProxyStopReply";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("message", &R::Message).omitEmpty(),
      jsonField("status", &R::Status).as(serviceDNSProxyStatusJSON, decodeServiceDNSProxyStatus),
  };
};

void handleDNSProxyStatus(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  const bool fast = request.query("fast") == "1";
  writeJSON(reply, 200, serviceDNSProxyStatusJSON(serviceDNSProxyStatusOf(env.context, !fast)));
}

void handleDNSProxyStart(const APIEnv& env, const APIRequest&, APIReply& reply) {
  ServiceAPIContext& ctx = env.context;
  // The stop's restore may have run already: a start now would leave Windows on a proxy that
  // ends with the service. The switch is not recorded either.
  if (ctx.serviceStopping != nullptr && ctx.serviceStopping->load() != 0) {
    const ServiceDNSProxyStatus status = serviceDNSProxyStatusOf(ctx, false);
    return writeSwitchNotSaved(reply, status.Running && !status.Starting ? 200 : 202,
                               Error(kDNSProxyServiceStoppingText),
                               {{"accepted", false}, {"status", serviceDNSProxyStatusJSON(status)}});
  }
  auto config = saveServiceConfigSwitches([](VeskConfig& c) { c.DNSProxyEnabled = true; });
  if (!config) {
    return writeSwitchNotSaved(reply, 500, config.error(),
                               {{"status", serviceDNSProxyStatusJSON(serviceDNSProxyStatusOf(ctx, false))}});
  }
  const bool accepted = ctx.proxy.queueStart(*config);
  const ServiceDNSProxyStatus status = serviceDNSProxyStatusOf(ctx, false);
  const int code = status.Running && !status.Starting ? 200 : 202;
  writeJSON(reply, code, toJSON(DNSProxyStartReply{.Accepted = accepted, .OK = accepted, .Status = status}));
}

void handleDNSProxyStop(const APIEnv& env, const APIRequest&, APIReply& reply) {
  ServiceAPIContext& ctx = env.context;
  // A stop the file does not record would be undone by the next recovery check, which starts the
  // proxy again and switches the Windows DNS back to it: nothing is stopped and the reply says why.
  // The saved record is installed too, so the status's "enabled" says the proxy is off and the
  // window offers its start again.
  auto saved = saveServiceConfigSwitches(
      [](VeskConfig& c) { c.DNSProxyEnabled = false; },
      [&ctx](const VeskConfig& c) { (void)ctx.liveConfig.applyServiceDNSProxyConfig("config_update", c); });
  if (!saved) {
    return writeSwitchNotSaved(reply, 200, saved.error(),
                               {{"status", serviceDNSProxyStatusJSON(serviceDNSProxyStatusOf(ctx, false))}});
  }
  // Before any lock: a start under way, also one inside a recovery check holding the operations
  // lock, gives up at its next stage.
  ctx.runState.requestDNSProxyStop();
  DNSProxyStopResult stop;
  if (ctx.serviceOperationMu) {
    std::lock_guard lock(*ctx.serviceOperationMu);
    stop = ctx.proxy.stop();
  } else {
    stop = ctx.proxy.stop();
  }
  const ServiceDNSProxyStatus status = serviceDNSProxyStatusOf(ctx, false);
  DNSProxyStopReply body{.OK = stop.ok(), .Status = status};
  if (!stop.ok()) body.Message = dnsProxyStopFailureText(status, stop);
  writeJSON(reply, 200, toJSON(body));
}

}  // namespace vk

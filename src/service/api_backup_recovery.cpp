// The DNS backup's verdict and the adoption of the current settings over the API. The adoption
// request is strict: only the program's own JSON client may confirm, exactly the two keys, one
// object, the token of what the user was shown.
#include "service/api_backup_recovery.h"

#include <mutex>

#include "base/text.h"
#include "dnsproxy/proxy_state.h"
#include "service/api_routes.h"
#include "service/api_server.h"
#include "systemdns/dns_backup_adoption_reply.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {
namespace {

constexpr const char* kNotFromProgram = "подтверждение принимается только из программы в формате JSON";

JSON adoptionError(const std::string& message) { return toJSON(DNSBackupAdoptionReply{.Message = message}); }

void recoveryRefusal(APIRefusal, const APIRequest&, APIReply& reply) {
  writeJSON(reply, 405, JSON{{"message", "method not allowed"}});
}

void adoptionRefusal(APIRefusal refusal, const APIRequest&, APIReply& reply) {
  writeJSON(reply, 400,
            adoptionError(refusal == APIRefusal::BodyTooLarge ? "request body too large" : kNotFromProgram));
}

// The media type of "Content-Type", lower case, without its parameters.
std::string mediaType(const APIRequest& request) {
  const std::string header = request.header("Content-Type").value_or("");
  return toLower(trimSpace(std::string_view(header).substr(0, header.find(';'))));
}

bool served(const ServiceAPIContext& ctx) { return ctx.systemDNS != nullptr && ctx.runner != nullptr; }

void handleDNSBackupRecovery(const APIEnv& env, const APIRequest&, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (!served(ctx)) return writeNotFound(reply);
  SystemDNSState& dns = *ctx.systemDNS;
  DNSBackupRecoveryStatus v;
  {
    std::lock_guard lock(dns.systemDNSTransactionMu);
    v = inspectDNSRecoveryBeforeStart(liveDNSBackupRecoveryIO(*ctx.runner, ctx.clock), readSystemDNSNative, false);
    dns.backupRecovery.rememberDNSBackupRecovery(v);
  }
  writeJSON(reply, 200, dnsBackupRecoveryStatusToJSON(v));
}

void handleDNSBackupAdopt(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (!served(ctx)) return writeNotFound(reply);
  auto token = decodeDNSBackupAdoptionRequest(request);
  if (!token) return writeJSON(reply, 400, adoptionError(token.error().message()));

  SystemDNSState& dns = *ctx.systemDNS;
  std::unique_lock<std::mutex> operation;
  if (ctx.serviceOperationMu != nullptr) operation = std::unique_lock(*ctx.serviceOperationMu);
  std::lock_guard transaction(dns.systemDNSTransactionMu);
  // The candidate must never be the proxy's own loopback setting.
  const bool stopping = ctx.serviceStopping != nullptr && ctx.serviceStopping->load() != 0;
  if (ctx.runState.running() || ctx.runState.startClaimed() || stopping) {
    return writeJSON(reply, 409, adoptionError("Дождитесь остановки DNS-прокси и повторите проверку."));
  }
  const DNSBackupAdoption adopted = adoptDNSBackup(liveDNSBackupRecoveryIO(*ctx.runner, ctx.clock), *token);
  dns.backupRecovery.rememberDNSBackupRecovery(adopted.status);
  if (!adopted.result) return writeJSON(reply, 409, adoptionError(adopted.result.error().message()));
  writeJSON(
      reply, 200,
      toJSON(DNSBackupAdoptionReply{.OK = true, .Message = adopted.status.Message, .Archive = adopted.status.Archive}));
}

}  // namespace

Result<std::string> decodeDNSBackupAdoptionRequest(const APIRequest& request) {
  // The server refuses these before the handler runs; checked here too, so the rule holds
  // wherever the decoder is used.
  const bool origin = !request.header("Origin").value_or("").empty();
  if (request.method != "POST" || mediaType(request) != "application/json" || origin) return fail(kNotFromProgram);
  if (request.body.size() > kDNSBackupAdoptionBodyLimit) return fail("request body too large");

  auto first = parseFirstJSONValue(request.body, kDNSBackupAdoptionBodyLimit);
  if (!first) return fail(first.error());
  std::string token;
  bool confirmed = false;
  if (!first->is_null()) {
    JSONObjectReader r(*first, "confirmation");
    token = r.getString("token").value_or("");
    confirmed = r.getBool("confirm_current_dns").value_or(false);
    if (Status s = r.finishStrict(); !s) return fail(s.error());
  }
  // Anything after the object, another value or stray bytes, is refused.
  if (!parseJSON(request.body, kDNSBackupAdoptionBodyLimit)) return fail("лишние данные в подтверждении");
  if (!confirmed || token.size() != kDNSBackupAdoptionTokenLength) {
    return fail("требуется явное подтверждение текущих настроек DNS");
  }
  return Result<std::string>(std::in_place, token);
}

void registerDNSBackupRecoveryAPI(std::vector<APIRoute>& routes) {
  routes.push_back(
      {"/dns/backup/recovery", kAPIGet, handleDNSBackupRecovery, kServiceAPIMaxBodyBytes, recoveryRefusal});
  routes.push_back({"/dns/backup/adopt", kAPIPost, handleDNSBackupAdopt, kDNSBackupAdoptionBodyLimit, adoptionRefusal});
}

}  // namespace vk

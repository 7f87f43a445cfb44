// The endpoints of the system DNS: the settings read now or remembered, the exact restore, the
// TCP/IPv6 binding's inspection and enabling, and the port-53 conflict report.
#include "service/api_system_dns.h"

#include <mutex>

#include "core/build_info.h"
#include "core/service_name.h"
#include "dnsproxy/proxy_state.h"
#include "dnsproxy/system_dns_port.h"
#include "platform/session.h"
#include "service/api_routes.h"
#include "service/api_server.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_conflict_report.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_ipv6_consent.h"
#include "systemdns/dns_ipv6_status_json.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_port_bindings.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {
namespace {

// The oldest remembered reading that "fast=1" may answer with: at 120 s it can still serve, at 121
// s the machine is read again.
constexpr std::chrono::seconds kFastDNSStatusAge{120};
constexpr std::size_t kIPv6EnableBodyLimit = 1024;

// The handlers that read or restore the settings check this first and answer "not found" when it
// is false, because they dereference both pointers afterwards.
bool systemDNSServed(const ServiceAPIContext& ctx) { return ctx.systemDNS != nullptr && ctx.runner != nullptr; }

// Needs systemDNSServed(ctx) to hold. The reading goes through the memory that "fast=1" draws on,
// so an ordinary status request also refreshes what a later fast one may return.
std::vector<DNSBackupItem> readNow(const ServiceAPIContext& ctx) {
  return readSystemDNS(ctx.systemDNS->rememberedSystemDNS, *ctx.runner, ctx.clock);
}

void handleDNSStatus(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (!systemDNSServed(ctx)) return writeNotFound(reply);
  std::vector<DNSBackupItem> items;
  // Only the exact value "1" asks for the remembered reading; "fast=true" reads now.
  if (request.query("fast") == "1") {
    // With no reading recent enough, value_or gives back the still empty list, which sends the
    // request on to the full reading below.
    items = ctx.systemDNS->rememberedSystemDNS.cachedSystemDNS(kFastDNSStatusAge).value_or(items);
  }
  // An empty remembered list ends up here too, so "nothing found" is never answered from memory.
  if (items.empty()) items = readNow(ctx);
  writeJSON(reply, 200, serviceDNSResponseJSON(serviceDNSResponseFor(items, "dns_status", "dns status read")));
}

// A restore that fails is still answered with 200; the caller must look at "ok" in the body.
void handleDNSRestore(const APIEnv& env, const APIRequest&, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (!systemDNSServed(ctx)) return writeNotFound(reply);
  bool restored = false;
  {
    // A default-made unique_lock owns nothing, so without a shared mutex the restore simply runs
    // unlocked. The block ends before the settings are read back, which keeps the operations lock
    // off those slower reads.
    std::unique_lock<std::mutex> operation;
    if (ctx.serviceOperationMu != nullptr) operation = std::unique_lock(*ctx.serviceOperationMu);
    // The proxy keeps running and the configuration stays as it is.
    restored = ctx.systemDNSPort.ensureRestored("ручное восстановление DNS");
  }
  // Read only after the restore, so the reply tells what the machine has now, whatever the restore
  // returned.
  const std::string summary = dnsSummary(readNow(ctx));
  const bool localhost = dnsIsLocalhost(readNow(ctx));
  writeJSON(reply, 200, alphabeticalObject({{"dns", summary}, {"localhost", localhost}, {"ok", restored}}));
}

// Another program holds UDP port 53 on 127.0.0.1 or on every IPv4 address: the proxy needs "::1".
bool ipv6Required() {
  return !dnsPortConflictBindingsForAddress(std::int64_t{platform::currentProcessId()}, "127.0.0.1").empty();
}

// OK is left at the record's default, which clients see as false.
DNSIPv6SupportStatus ipv6Failure(std::string message) {
  DNSIPv6SupportStatus s;
  s.Message = std::move(message);
  return s;
}

// A body over the limit is answered like a malformed confirmation, with 400 and the IPv6 record,
// so the client parses one shape for both. The other refusals keep the standard reply.
void ipv6EnableRefusal(APIRefusal refusal, const APIRequest& request, APIReply& reply) {
  if (refusal != APIRefusal::BodyTooLarge) return writeStandardAPIRefusal(refusal, request, reply);
  writeJSON(reply, 400, toJSON(ipv6Failure("Некорректное подтверждение IPv6")));
}

void handleDNSIPv6Status(const APIEnv& env, const APIRequest&, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (ctx.ipv6Bindings == nullptr) return writeNotFound(reply);
  DNSIPv6SupportStatus s = ctx.ipv6Bindings->inspectDNSIPv6Support(ipv6Required());
  // Set before the record is remembered, so that the run state's copy carries the consent as well
  // as the reply.
  s.AutoEnableAllowed = dnsIPv6AutoEnableAllowed();
  ctx.runState.rememberDNSIPv6Support(s);
  writeJSON(reply, 200, toJSON(s));
}

// The optional {"remember_on_this_computer": bool}; no body means false.
Result<bool> rememberRequested(const APIRequest& request) {
  if (request.body.empty()) return false;
  auto value = parseFirstJSONValue(request.body, kIPv6EnableBodyLimit);
  if (!value) return fail(value.error());
  // A literal JSON null counts as an absent body.
  if (value->is_null()) return false;
  JSONObjectReader r(*value, "dnsIPv6EnableRequest");
  // A missing key and a wrong type both give false here; finish() tells them apart. {"other":1}
  // passes as false, while the string "yes" under the expected key becomes an error.
  const bool remember = r.getBool("remember_on_this_computer").value_or(false);
  if (Status s = r.finish(); !s) return fail(s.error());
  return remember;
}

void handleDNSIPv6Enable(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  if (ctx.ipv6Bindings == nullptr) return writeNotFound(reply);
  // A Result holding a bool: !remember means the body was refused, *remember is the user's answer.
  // Mixing them up would turn a plain "no" into a 400.
  auto remember = rememberRequested(request);
  if (!remember) return writeJSON(reply, 400, toJSON(ipv6Failure("Некорректное подтверждение IPv6")));
  if (*remember) {
    // The consent is stored before the binding is touched, so a failed write ends the request with
    // nothing changed. It is stored even when the port turns out to be free and IPv6 is not needed
    // now.
    if (Status approved = liveDNSIPv6ConsentStore().approve(); !approved) {
      return writeJSON(
          reply, 500,
          toJSON(ipv6Failure("Разрешение не сохранено; настройки не изменены: " + approved.error().message())));
    }
  }
  // Looked up anew for this request, not taken from an earlier status. With the port free the
  // binding is left alone and the reply is still a success.
  if (ipv6Required()) {
    DNSIPv6SupportStatus s = ctx.ipv6Bindings->enableRequiredDNSIPv6Support();
    s.AutoEnableAllowed = dnsIPv6AutoEnableAllowed();
    return writeJSON(reply, 200, toJSON(s));
  }
  DNSIPv6SupportStatus free;
  free.OK = true;
  free.AutoEnableAllowed = dnsIPv6AutoEnableAllowed();
  free.Message = "IPv6 сейчас не требуется: локальный IPv4-порт DNS свободен";
  writeJSON(reply, 200, toJSON(free));
}

void handleDNSProxyConflicts(const APIEnv& env, const APIRequest&, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  // The report works from the process runner and the clock, so it is served even where the system
  // DNS part is absent.
  if (ctx.runner == nullptr) return writeNotFound(reply);
  const DNSConflictReportIO io{.runner = *ctx.runner, .clock = ctx.clock};
  writeJSON(reply, 200,
            dnsPortConflictReportJSON(collectDNSPortConflictReport(io, std::int64_t{platform::currentProcessId()})));
}

}  // namespace

ServiceDNSResponse serviceDNSResponseFor(const std::vector<DNSBackupItem>& interfaces, std::string operation,
                                         std::string message) {
  ServiceDNSResponse r;
  // Looked up on each call, so a reply built from remembered interfaces still tells whether a
  // backup file exists at this moment.
  r.RestorePending = dnsSnapshotExists();
  // Means that the record was made, not that any interface was found: an empty list also gives
  // true.
  r.OK = true;
  r.Operation = std::move(operation);
  r.Service = kServiceName;
  r.Build = std::string(buildLabel);
  r.PID = std::int64_t{platform::currentProcessId()};
  r.Message = std::move(message);
  r.SystemDNSLocalhost = dnsIsLocalhost(interfaces);
  r.Summary = dnsSummary(interfaces);
  r.Interfaces = interfaces;
  return r;
}

void registerSystemDNSAPI(std::vector<APIRoute>& routes) {
  routes.push_back({"/dns/status", kAPIGet, handleDNSStatus});
  routes.push_back({"/dns/restore", kAPIPost, handleDNSRestore});
  routes.push_back({"/dns/ipv6/status", kAPIGet, handleDNSIPv6Status});
  // The one route here with its own body limit and refusal writer. A body over 1024 bytes goes to
  // ipv6EnableRefusal and does not reach the handler.
  routes.push_back({"/dns/ipv6/enable", kAPIPost, handleDNSIPv6Enable, kIPv6EnableBodyLimit, ipv6EnableRefusal});
  routes.push_back({"/dns-proxy/conflicts", kAPIGet, handleDNSProxyConflicts});
}

}  // namespace vk

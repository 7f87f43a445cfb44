/*
 * Clears the Windows DNS cache after the domain rules were saved, choosing who does it. A service
 * that applied the rules is asked over its HTTP API; if that fails, or the rules were not applied,
 * the service manager is queried, and only an absent or stopped service leads to a flush with
 * administrator rights. The decision works on an abstract set of steps, and the live steps at the
 * end connect it to the real API, service manager and elevation.
 */
#include "systemdns/dns_cache_flush_client.h"

#include <cstdlib>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/windows_service_codes.h"
#include "core/app_log.h"
#include "core/elevated_self.h"
#include "core/service_api_client.h"
#include "core/service_name.h"
#include "platform/session.h"
#include "systemdns/dns_cache_control.h"
#include "systemdns/dns_cache_flush_json.h"

namespace vk {

Result<DNSCacheFlushResponse> decodeDNSCacheFlushResponse(std::string_view body) {
  // Only the first JSON value is decoded, under the same size limit as the request.
  auto parsed = parseFirstJSONValue(body, kDNSCacheFlushReplyLimit);
  if (!parsed) return fail(parsed.error());
  return fromJSON<DNSCacheFlushResponse>(*parsed);
}

// Succeeds only on an explicit confirmation in the reply; a delivered request alone is not enough.
Status requestServiceDNSCacheFlush(const std::string& baseURL, platform::HTTPClient& http,
                                   std::chrono::milliseconds timeout) {
  platform::HTTPRequest request;
  request.method = "POST";
  request.url = baseURL + "/dns/cache/flush";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = "{}";
  request.timeout = timeout;
  // A longer reply is cut and then fails to decode.
  request.maxResponseBytes = kDNSCacheFlushReplyLimit;
  request.truncateAtLimit = true;
  auto reply = http.send(request);
  if (!reply) return fail(reply.error().wrap("служба не подтвердила очистку DNS-кэша"));
  // Tested before decoding, because a service without this route need not answer in the expected
  // format.
  if (reply->status == 404) {
    return fail("обновите файл Windows-службы: она ещё не поддерживает очистку DNS-кэша через API");
  }
  // A cut reply is refused outright, since its beginning might still hold a complete JSON value
  // and pass.
  auto decoded = reply->bodyTruncated ? Result<DNSCacheFlushResponse>(fail("reply too long"))
                                      : decodeDNSCacheFlushResponse(reply->body);
  if (!decoded) return fail(sformat("некорректный ответ службы на очистку DNS-кэша (HTTP %d)", reply->status));
  // Status 200 and all three flags are needed; a reply with one flag false falls through to the
  // error with the service's message.
  if (reply->status == 200 && decoded->OK && decoded->WindowsCacheCleared && decoded->DomainCacheRecheckScheduled) {
    return {};
  }
  std::string message(trimSpace(decoded->Message));
  if (message.empty()) message = "не задан";
  return fail("очистка DNS-кэша не подтверждена: " + message);
}

Result<bool> serviceAbsentOrStoppedForDNSFlush(Result<std::unique_ptr<platform::ServiceControlManager>> manager) {
  if (!manager) return fail(manager.error());
  auto service = (*manager)->openService(kServiceName);
  if (!service) {
    // Only this error means absence. Another failure to open, such as denied access, is passed on,
    // so that it does not lead to an elevation prompt.
    if (service.error().is(errServiceDoesNotExist)) return true;
    return fail(service.error());
  }
  auto status = (*service)->queryStatus();
  if (!status) return fail(status.error());
  // Starting, stopping and paused states give false: such a service still exists as a process or
  // is about to.
  return status->state == platform::ServiceState::stopped;
}

// With applied true, a failed service flush and a stopped service, the elevated flush decides the
// result; with the service running, its own error is returned. With applied false and a running
// service, no flush is tried.
Status flushDNSCacheAfterServiceApplyWith(bool applied, const DNSCacheFlushSteps& steps) {
  Status serviceResult;  // kept when the service was asked and failed
  if (applied) {
    serviceResult = steps.serviceFlush();
    if (serviceResult) return {};
  }
  auto absent = steps.serviceAbsentOrStopped();
  if (!absent) return fail(absent.error().wrap("не удалось проверить состояние службы перед очисткой кэша"));
  if (*absent) return steps.elevatedFlush();
  if (applied) return serviceResult;
  return fail(
      "работающая или запускающаяся служба не подтвердила применение правил; повторите сохранение после проверки "
      "службы");
}

Status flushDNSCacheWithElevation(const DNSCacheFlushElevation& e) {
  if (e.isAdministrator()) return e.flushHere();
  // Shown before the elevated run, so the user knows the reason when the Windows prompt appears.
  e.setDomainRulesOperationStatus(
      "Личный список сохранён. Служба отсутствует или остановлена; подтвердите запрос Windows для очистки DNS-кэша.");
  logf(
      "Служба отсутствует или остановлена: запрашиваются права только для очистки DNS-кэша; GUI остаётся в текущем "
      "пользователе.");
  const Status ran = e.runElevatedSelfAndWaitTimeout({"--flush-dns-cache"}, kElevatedDNSCacheFlushWait);
  if (ran) return {};
  // The cause goes to the log only; the returned text covers refusal, failure and timeout alike.
  logf("Повышенная очистка DNS-кэша не подтверждена: %v", ran.error());
  return fail("запрос повышения прав отменён либо очистка завершилась с ошибкой/тайм-аутом; личный список сохранён");
}

LiveDNSCacheFlushElevation::LiveDNSCacheFlushElevation(StatusLineFn setStatus) : setStatus_(std::move(setStatus)) {
  // A flush that asks for elevation without telling the user why would look like a fault.
  if (!setStatus_) std::abort();
}

bool LiveDNSCacheFlushElevation::isAdministrator() const { return platform::isUserAnAdmin(); }

Status LiveDNSCacheFlushElevation::flushHere() const {
  auto runner = platform::makeProcessRunner();
  return flushWindowsDNSCache(*runner);
}

Status LiveDNSCacheFlushElevation::runElevatedSelfAndWaitTimeout(const std::vector<std::string>& args,
                                                                 std::chrono::milliseconds wait) const {
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  return vk::runElevatedSelfAndWaitTimeout(wait, args);
}

LiveDNSCacheFlushElevation liveDNSCacheFlushElevation(LiveDNSCacheFlushElevation::StatusLineFn setStatus) {
  return LiveDNSCacheFlushElevation(std::move(setStatus));
}

namespace {

class LiveDNSCacheFlushSteps final : public DNSCacheFlushSteps {
 public:
  explicit LiveDNSCacheFlushSteps(const DNSCacheFlushElevation& elevation)
      : elevation_(elevation), http_(platform::makeHTTPClient()) {}
  Status serviceFlush() const override { return requestServiceDNSCacheFlush(serviceAPIBaseURL(), *http_); }
  Result<bool> serviceAbsentOrStopped() const override {
    return serviceAbsentOrStoppedForDNSFlush(platform::connectServiceControlManagerForQuery());
  }
  Status elevatedFlush() const override { return flushDNSCacheWithElevation(elevation_); }

 private:
  // Not owned: the elevation has to outlive these steps, which here exist only for the duration of
  // one call.
  const DNSCacheFlushElevation& elevation_;
  std::unique_ptr<platform::HTTPClient> http_;
};

}  // namespace

Status flushDNSCacheAfterServiceApply(bool applied, const DNSCacheFlushElevation& elevation) {
  return flushDNSCacheAfterServiceApplyWith(applied, LiveDNSCacheFlushSteps(elevation));
}

}  // namespace vk

#include "dnsproxy/kept_proxy_stop.h"

#include "base/json.h"
#include "base/text.h"
#include "dnsproxy/proxy_state.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_windows.h"

namespace vk {

std::string keptProxyNoteOf(const ServiceDNSProxyStatus& status) {
  if (status.State != dnsProxyPhaseName(DNSProxyPhase::keptServing)) return "";
  return status.LastError.empty() ? std::string("DNS-прокси продолжает отвечать.") : status.LastError;
}

std::string queryKeptProxyNote(platform::HTTPClient& http, std::chrono::milliseconds timeout,
                               const std::string& baseURL) {
  auto reply = serviceAPIGet(http, "/dns-proxy/status?fast=1", timeout, baseURL);
  if (!reply || reply->status != 200) return "";
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  if (!value) return "";
  auto record = decodeServiceDNSProxyStatus(*value);
  if (!record || !record->OK) return "";
  return keptProxyNoteOf(*record);
}

std::string keptProxyServiceStopWarning(const std::string& note) {
  std::string text =
      "Системный DNS не восстановлен, и DNS-прокси службы отвечает вместо него. Если остановить службу сейчас, "
      "компьютер останется без DNS: Windows будет обращаться к 127.0.0.1, где никто не отвечает.\r\n\r\n"
      "Чтобы этого не случилось, сначала верните DNS в Windows: в свойствах сетевого адаптера (IP версии 4 и IP "
      "версии 6) уберите 127.0.0.1 и ::1 и выберите автоматическое получение адреса DNS-сервера или прежние "
      "адреса.";
  if (const std::string_view n = trimSpace(note); !n.empty()) text += "\r\n\r\n" + std::string(n);
  return text;
}

std::string keptProxyServiceStopResultText(const std::string& label) {
  return label +
         ": выполнено, но DNS Windows остался на DNS-прокси (127.0.0.1), который больше не отвечает. Верните DNS в "
         "свойствах сетевого адаптера Windows.";
}

bool windowsDNSListsTheProxy() {
  auto current = readSystemDNSNative();
  return current && dnsItemsHaveLocalhost(*current);
}

}  // namespace vk

#include "dnsproxy/kept_proxy_stop.h"

#include "base/json.h"
#include "base/text.h"
#include "dnsproxy/proxy_state.h"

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

namespace {

std::string quotedAdapters(const std::vector<std::string>& adapters) {
  std::vector<std::string> quoted;
  for (const std::string& a : adapters) quoted.push_back("«" + a + "»");
  return join(quoted, ", ");
}

}  // namespace

std::string keptProxyServiceStopWarning(const std::string& note, const std::vector<std::string>& adapters) {
  std::string text =
      "Системный DNS не восстановлен, и DNS-прокси службы отвечает вместо него. Если остановить службу сейчас, "
      "компьютер останется без DNS: Windows будет обращаться к 127.0.0.1, где никто не отвечает.\r\n\r\n"
      "Чтобы этого не случилось, сначала верните DNS в Windows: в свойствах сетевого адаптера (IP версии 4 и IP "
      "версии 6) уберите 127.0.0.1 и ::1 и выберите автоматическое получение адреса DNS-сервера или прежние "
      "адреса.";
  if (!adapters.empty()) text += " DNS-прокси указан в адаптерах: " + quotedAdapters(adapters) + ".";
  if (const std::string_view n = trimSpace(note); !n.empty()) text += "\r\n\r\n" + std::string(n);
  return text;
}

std::string keptProxyServiceStopResultText(const std::string& label, const std::vector<std::string>& adapters) {
  if (adapters.empty()) {
    return label +
           ": выполнено, но DNS Windows остался на DNS-прокси (127.0.0.1), который больше не отвечает. Верните DNS в "
           "свойствах сетевого адаптера Windows.";
  }
  return label + ": выполнено, но DNS Windows остался на DNS-прокси (127.0.0.1), который больше не отвечает: " +
         "компьютер сейчас без DNS. В свойствах сетевого адаптера " + quotedAdapters(adapters) +
         " (IP версии 4 и IP версии 6) уберите 127.0.0.1 и ::1 и выберите автоматическое получение адреса "
         "DNS-сервера или прежние адреса.";
}

std::string keptProxyServiceStopLeftText(const std::string& label, const WindowsDNSOnProxy& left) {
  if (!left.unread) return left.adapters.empty() ? "" : keptProxyServiceStopResultText(label, left.adapters);
  // Nothing is known of the DNS: it is not said to be given back.
  return label +
         ": выполнено, но прочитать DNS Windows не удалось. Если в нём остался DNS-прокси (127.0.0.1), который "
         "больше не отвечает, компьютер сейчас без DNS: в свойствах сетевого адаптера (IP версии 4 и IP версии 6) "
         "уберите 127.0.0.1 и ::1 и выберите автоматическое получение адреса DNS-сервера или прежние адреса.";
}

}  // namespace vk

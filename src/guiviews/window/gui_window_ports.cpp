#include "guiviews/window/gui_window_ports.h"

#include "core/config_files.h"
#include "dnsproxy/gateway_safety.h"

namespace vk {

Status WindowConfig::saveConfig(const VeskConfig& config) { return vk::saveConfig(config); }

void WindowDNSLiveLog::refreshDNSLiveEvents() { view_.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything); }

bool PingGatewayCheck::checkGatewayQuiet(const std::string& gateway) {
  return vk::checkGatewayQuiet(*runner_, gateway);
}

}  // namespace vk

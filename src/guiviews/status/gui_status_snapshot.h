// One pass's view of the machine, as the status panel, the buttons and the prompts read it:
// the service API's four status records, the gateway, the Windows service and its file. Passed
// by value; its readers never change it.
#pragma once

#include <chrono>
#include <string>

#include "approuting/app_records.h"
#include "core/service_api_status.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "systemdns/service_dns_response.h"
#include "systemdns/service_recovery_status.h"

namespace vk {

// When APIOK is false the four dependent records are empty and their flags false: they are not
// asked for.
struct GUIStatusSnapshot {
  std::string Gateway;
  bool GatewayOK = false;
  bool Elevated = false;
  WindowsServiceInfo ServiceInfo;
  ServiceAPIStatus APIStatus;
  bool APIOK = false;
  ServiceDNSResponse DNSStatus;
  bool DNSOK = false;
  ServiceDNSProxyStatus ProxyStatus;
  bool ProxyOK = false;
  ServiceRecoveryStatus RecoveryStatus;
  bool RecoveryOK = false;
  ServiceAppConnectionsResponse AppStatus;
  bool AppOK = false;
  ServiceFileStatus ServiceFile;
  std::chrono::system_clock::time_point CollectedAt{};
  // On the monotonic clock: whatever went up on screen before it may be judged by this view.
  std::chrono::steady_clock::time_point PassBegan{};
};

}  // namespace vk

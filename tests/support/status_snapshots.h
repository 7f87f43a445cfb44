// Status snapshots for the rendering's tests.
#pragma once

#include "guiviews/status/gui_status_snapshot.h"

namespace vk::testing {

// A machine where everything runs: the service, its API, the proxy with Windows pointing at it,
// and monitoring with one of two tracked applications running.
inline GUIStatusSnapshot healthyStatusSnapshot() {
  GUIStatusSnapshot s;
  s.Gateway = "127.0.10.1";
  s.GatewayOK = true;
  s.Elevated = false;
  s.ServiceInfo.Installed = true;
  s.ServiceInfo.State = "Running";
  s.ServiceInfo.StartMode = "Auto";
  s.ServiceInfo.ProcessId = 4242;
  s.APIOK = true;
  s.APIStatus.OK = true;
  s.APIStatus.Build = "15.13.35-network-link-changes";
  s.APIStatus.PID = 4242;
  s.APIStatus.UptimeSeconds = 360;
  s.DNSOK = true;
  s.DNSStatus.Summary = "DNS: 127.0.0.1";
  s.DNSStatus.SystemDNSLocalhost = true;
  s.ProxyOK = true;
  ServiceDNSProxyStatus& p = s.ProxyStatus;
  p.Enabled = true;
  p.Running = true;
  p.Listen = " 127.0.0.1:53 ";
  p.ConfigRevision = 7;
  p.DomainRules = 12;
  p.QueryCount = 100;
  p.MatchCount = 40;
  p.CachedDomains = 9;
  p.ManagedRoutes = 5;
  p.SystemDNSLocalhost = true;
  p.SystemUpstreams = {"127.0.20.1", "127.0.20.2"};
  p.SystemDNSSource = "Ethernet (DHCP)";
  p.UpstreamHealth = {{.Server = "127.0.20.1", .State = "ok"}};
  s.AppOK = true;
  s.AppStatus.Enabled = true;
  s.AppStatus.TrackedApps = 2;
  s.AppStatus.MatchedProcesses = 1;
  s.AppStatus.Count = 3;
  s.AppStatus.ManagedRoutes = 4;
  s.ServiceFile.CurrentBuild = "15.13.35-network-link-changes";
  s.ServiceFile.ServiceFileBuild = "15.13.35-network-link-changes";
  s.ServiceFile.ServiceAPIBuild = "15.13.35-network-link-changes";
  return s;
}

}  // namespace vk::testing

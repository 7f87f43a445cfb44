// What the window shows for one status snapshot, decided without touching a widget: the seven
// status lines, the upstream-DNS line, the labels of the service page and of the DNS-proxy
// page, and the states of the action buttons. Pure: the same inputs give the same view, on any
// thread; gui_status_apply.h writes it into the window.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/status_lamp.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

inline constexpr const char* kBusyButtonTip = "Кнопка недоступна, пока выполняется другая операция.";

// The status lines by their place in the panel (the index of lampSlot and lampLabelSlot).
enum StatusLineIndex : int {
  kServiceLine = 0,
  kServiceAPILine = 1,
  kInterfaceRightsLine = 2,
  kGatewayLine = 3,
  kDNSLine = 4,
  kDNSProxyLine = 5,
  kAppMonitorLine = 6,
};

struct StatusLineView {
  int level = 3;
  std::string text;
  friend bool operator==(const StatusLineView&, const StatusLineView&) = default;
};

struct UpstreamLineView {
  std::string text;
  std::string toolTip;
  // Empty: the colour stays as it was.
  std::optional<RGB> color;
};

struct GUIButtonAvailability {
  bool Enabled = false;
  std::string ToolTip;
  friend bool operator==(const GUIButtonAvailability&, const GUIButtonAvailability&) = default;
};

// The buttons that start and stop the components. stopEverything is the «Остановить» of both
// simple-mode panels; the rest are the DNS page's.
struct ComponentButtonsView {
  GUIButtonAvailability stopEverything, proxyStart, proxyStop, dnsRestore, windowsDNS, routingStart, routingStop;
  // Set while a DNS backup awaits the user's decision: the DNS-proxy line says so instead.
  std::optional<StatusLineView> proxyLine;
  friend bool operator==(const ComponentButtonsView&, const ComponentButtonsView&) = default;
};

// Every component button alike, without a proxy line: while busy or without the API.
ComponentButtonsView uniformComponentButtons(const GUIButtonAvailability& a);

struct ServiceButtonsView {
  GUIButtonAvailability install, uninstall, start, stop, file;
  // These change only their enabled state.
  bool refresh = true, api = false, dns = false, recovery = false, log = false;
};

struct GUIStatusView {
  std::array<StatusLineView, kStatusLines> lines;
  UpstreamLineView upstream;
  std::string serviceWindows, serviceAPI, serviceFile, serviceDNSState, serviceProxy;
  // Empty: the label stays as it was.
  std::optional<std::string> otherDomains;
  ServiceButtonsView serviceButtons;
  ComponentButtonsView componentButtons;
};

struct GUIStatusViewInputs {
  bool busy = false;
  // The process's rights as asked while rendering; the line's text follows it.
  bool elevated = false;
  // The service log exists, else the GUI log.
  bool logExists = false;
};

GUIStatusView viewGUIStatus(const GUIStatusSnapshot& s, const GUIStatusViewInputs& in);

// The parts of the view, each on its own.
StatusLineView serviceStatusLine(const GUIStatusSnapshot& s);
StatusLineView serviceAPIStatusLine(const GUIStatusSnapshot& s);
StatusLineView gatewayStatusLine(const GUIStatusSnapshot& s);
StatusLineView dnsStatusLine(const GUIStatusSnapshot& s);
StatusLineView dnsProxyStatusLine(const GUIStatusSnapshot& s);
StatusLineView appMonitorStatusLine(const GUIStatusSnapshot& s);
StatusLineView interfaceRightsStatusLine(const GUIStatusSnapshot& s, bool elevatedNow);
UpstreamLineView upstreamHealthLine(const GUIStatusSnapshot& s);
ComponentButtonsView evaluateComponentActionButtons(bool busy, const GUIStatusSnapshot& s);
ServiceButtonsView evaluateServiceButtons(bool busy, const GUIStatusSnapshot& s, bool logExists);

}  // namespace vk

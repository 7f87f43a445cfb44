/*
 * Writes a computed status view into window controls that are looked up by slot name.
 * renderGUIStatusOnUI joins the snapshot with the answers of the renderer's callbacks into one
 * view, sends lamps and labels through the dispatch, sets the buttons directly, and runs the
 * caller's hooks after each button group. The update functions evaluate a button view from a
 * snapshot and hand it to the matching apply function, so both routes end in the same writers.
 * Buttons that start or stop something sit in helpers of their own, which the rendering shares
 * with the posted busy state.
 */
#include "guiviews/status/gui_status_apply.h"

#include <filesystem>

#include "core/app_paths.h"
#include "guiviews/framework/ui_setters.h"
#include "platform/files.h"

namespace vk {
namespace {

// Calling an empty std::function throws std::bad_function_call, so emptiness is tested before the
// call.
bool ask(const std::function<bool()>& fn) { return fn && fn(); }

void setAvailability(UISlot* button, const GUIButtonAvailability& a) {
  setButtonAvailability(button, a.Enabled, a.ToolTip);
}

// Unlike setAvailability it leaves the tooltip alone, for buttons whose view carries only a flag.
void setEnabled(UISlot* button, bool on) {
  if (button != nullptr) button->setEnabled(on);
}

void applyStatusLine(GUIDispatch& dispatch, const UISlots& slots, int line, const StatusLineView& v) {
  setStatusLineState(dispatch, slots.slot(lampSlot(line)), slots.slot(lampLabelSlot(line)), v.level, v.text);
}

// Keyed like setLabelText, whose text and tooltip it replaces with two texts of its own.
void applyUpstreamLine(GUIDispatch& dispatch, UISlot* label, const UpstreamLineView& v) {
  if (label == nullptr) return;
  // The label's address is the key under which a newer write replaces an older one. The view is
  // captured by value because the work may run after the caller's copy is gone; the label is a
  // bare pointer, so the slot has to outlive the posted work.
  dispatch.runLatestOnUI(static_cast<const void*>(label), [label, v] {
    label->setText(v.text);
    label->setToolTip(v.toolTip);
    // A view without a colour leaves the label in the colour an earlier rendering gave it.
    if (v.color) label->setTextColor(*v.color);
  });
}

// The service page's buttons that install, start or stop something.
void applyServiceLifecycleButtons(const UISlots& slots, const ServiceButtonsView& v) {
  setAvailability(slots.slot("serviceInstallButton"), v.install);
  setAvailability(slots.slot("serviceUninstallButton"), v.uninstall);
  setAvailability(slots.slot("serviceStartButton"), v.start);
  setAvailability(slots.slot("serviceStopButton"), v.stop);
  setAvailability(slots.slot("serviceFileButton"), v.file);
}

// The component buttons that start or stop something: all but the Windows DNS listing.
void applyComponentLifecycleButtons(const UISlots& slots, const ComponentButtonsView& v) {
  // Both panels get the same availability: slotOf turns panel 0 into "simpleStopButtons.0" and
  // panel 1 into "simpleStopButtons.1".
  for (int panel = 0; panel < 2; ++panel)
    setAvailability(slots.slot(slotOf("simpleStopButtons", panel)), v.stopEverything);
  setAvailability(slots.slot("dnsProxyStartButton"), v.proxyStart);
  setAvailability(slots.slot("dnsProxyStopButton"), v.proxyStop);
  setAvailability(slots.slot("dnsRestoreButton"), v.dnsRestore);
  setAvailability(slots.slot("appAutoRouteStartButton"), v.routingStart);
  setAvailability(slots.slot("appAutoRouteStopButton"), v.routingStop);
}

}  // namespace

void setButtonAvailability(UISlot* button, bool enabled, const std::string& toolTip) {
  if (button == nullptr) return;
  button->setEnabled(enabled);
  button->setToolTip(toolTip);
}

void applyServiceButtons(const UISlots& slots, const ServiceButtonsView& v) {
  applyServiceLifecycleButtons(slots, v);
  setEnabled(slots.slot("serviceRefreshButton"), v.refresh);
  setEnabled(slots.slot("serviceAPIButton"), v.api);
  setEnabled(slots.slot("serviceDNSButton"), v.dns);
  setEnabled(slots.slot("serviceRecoveryButton"), v.recovery);
  setEnabled(slots.slot("serviceLogButton"), v.log);
}

void updateServiceButtons(const UISlots& slots, bool busy, const GUIStatusSnapshot& s, bool logExists) {
  applyServiceButtons(slots, evaluateServiceButtons(busy, s, logExists));
}

void applyComponentActionButtons(GUIDispatch& dispatch, const UISlots& slots, const ComponentButtonsView& v) {
  // Without a value here the line stays as the status-line pass wrote it. The replacement wins
  // only by being the later write, so a rendering has to write the status lines first.
  if (v.proxyLine) applyStatusLine(dispatch, slots, kDNSProxyLine, *v.proxyLine);
  applyComponentLifecycleButtons(slots, v);
  setAvailability(slots.slot("windowsDNSButton"), v.windowsDNS);
}

void updateComponentActionButtons(GUIDispatch& dispatch, const UISlots& slots, bool busy, const GUIStatusSnapshot& s) {
  applyComponentActionButtons(dispatch, slots, evaluateComponentActionButtons(busy, s));
}

void setLifecycleActionButtonsBusy(GUIDispatch& dispatch, const UISlots& slots) {
  // The slots are captured by reference and read when the post runs, so they must live until then.
  // Fourteen buttons are covered: two start buttons here, seven component buttons and five service
  // buttons through the helpers.
  dispatch.runOnUI([&slots] {
    for (int panel = 0; panel < 2; ++panel) {
      setButtonAvailability(slots.slot(slotOf("simpleStartButtons", panel)), false, kBusyButtonTip);
    }
    // What a rendering while busy shows, whatever the machine's state.
    const GUIStatusSnapshot any;
    applyComponentLifecycleButtons(slots, evaluateComponentActionButtons(true, any));
    // The log button is not in this group, so the false passed for the log file reaches no
    // control.
    applyServiceLifecycleButtons(slots, evaluateServiceButtons(true, any, false));
  });
}

void renderGUIStatusOnUI(const GUIStatusRenderer& r, const GUIStatusSnapshot& s) {
  const bool busy = ask(r.busy);
  // The log files matter only while the service is not installed.
  const bool logExists = !s.ServiceInfo.Installed && ask(r.logExists);
  // The view is complete before the first write, so all controls show the same busy and elevated
  // answers even if those change meanwhile.
  const GUIStatusView v = viewGUIStatus(s, {.busy = busy, .elevated = ask(r.elevated), .logExists = logExists});

  for (int line : {kServiceLine, kServiceAPILine, kGatewayLine, kDNSLine, kDNSProxyLine}) {
    applyStatusLine(r.dispatch, r.uiSlots, line, v.lines[static_cast<std::size_t>(line)]);
  }
  applyUpstreamLine(r.dispatch, r.uiSlots.slot("upstreamHealthLabel"), v.upstream);
  for (int line : {kAppMonitorLine, kInterfaceRightsLine}) {
    applyStatusLine(r.dispatch, r.uiSlots, line, v.lines[static_cast<std::size_t>(line)]);
  }

  setLabelText(r.dispatch, r.uiSlots.slot("serviceWindowsLabel"), v.serviceWindows);
  setLabelText(r.dispatch, r.uiSlots.slot("serviceAPILabel"), v.serviceAPI);
  setLabelText(r.dispatch, r.uiSlots.slot("serviceFileLabel"), v.serviceFile);
  setLabelText(r.dispatch, r.uiSlots.slot("serviceDNSStateLabel"), v.serviceDNSState);
  setLabelText(r.dispatch, r.uiSlots.slot("serviceProxyLabel"), v.serviceProxy);
  if (v.otherDomains) setLabelText(r.dispatch, r.uiSlots.slot("otherDomainsLabel"), *v.otherDomains);

  applyServiceButtons(r.uiSlots, v.serviceButtons);
  // These hooks see the service buttons already updated and the component buttons still in their
  // previous state. Moving the loop changes what a hook can read or override.
  for (const GUIStatusHook& hook : r.afterServiceButtons) {
    if (hook) hook(s);
  }
  applyComponentActionButtons(r.dispatch, r.uiSlots, v.componentButtons);
  for (const GUIStatusHook& hook : r.afterComponentButtons) {
    if (hook) hook(s);
  }
}

bool fileExists(const std::string& path) {
  // The error_code overload reports failure instead of throwing, so a path that cannot be queried
  // counts as no file.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(platform::toFsPath(path), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

bool serviceOrGUILogExists() { return fileExists(serviceLogPath()) || fileExists(appLogPath()); }

}  // namespace vk

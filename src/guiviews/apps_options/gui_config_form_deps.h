// What the GUI's configuration form reaches outside itself: the tasks and dispatch, the service
// API, the file dialog, the controls of the options form, the DNS settings form and the
// applications list, the gateway the status passes read, and the core's configuration file.
// The window hands in its own; tests hand in scripted ones.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/config.h"
#include "core/service_api_client.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/status_gateway.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;

// Every writer of the configuration runs under this key, one after another.
inline constexpr const char* kConfigSaveTaskKey = "config-save";

struct GUIConfigFormDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();
  // The add button's file dialog.
  UIPrompts* prompts = nullptr;

  // Any may be null: a missing control leaves its field as the GUI's configuration has it.
  UISlot* gatewayEdit = nullptr;
  UISlot* matchDNSEdit = nullptr;
  UISlot* dnsProxyEnabledCheck = nullptr;
  UISlot* appMonitorCheck = nullptr;
  UISlot* appAutoRouteCheck = nullptr;
  UISlot* appRouteTTLEdit = nullptr;
  UISlot* trackedAppsListBox = nullptr;
  UISlot* dnsSettingsStatusLabel = nullptr;

  // The copy of the gateway that the status passes read from their own thread; null: the
  // form keeps one of its own.
  StatusGateway* statusGateway = nullptr;
  // Set once the window is filled and shown; edits before that are the window's own. Null:
  // always set.
  const std::atomic<bool>* guiReady = nullptr;
  // A status refresh, probing or passive.
  std::function<void(bool probe)> requestStatusRefresh;
  // Empty: saveConfig of the core (the machine-wide file, else the per-user copy).
  std::function<Status(const VeskConfig&)> saveConfig;
  // After a save that the service did not take and that only reached the per-user copy: hands
  // that copy to the service once it answers. Empty: nothing more is tried.
  std::function<void()> handOverWhenServiceAnswers;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks, dispatch and ready flag, the controls by name, the
// prompts, the status passes' gateway and refresh request, the backend's HTTP client, and the
// hand-over of offline edits that the GUI's start uses too.
GUIConfigFormDeps liveGUIConfigFormDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        StatusGateway& statusGateway,
                                        std::function<void(bool probe)> requestStatusRefresh);

}  // namespace vk

// What the window's domain-rule flows reach outside themselves: the tasks and dispatch, the
// prompts, the three personal-rule editors with their summary and status lines, the rules
// state and the rules server's client, the GUI's configuration, the service API and the DNS
// cache flush. The window hands in its own; tests hand in scripted ones.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/config.h"
#include "core/service_api_client.h"
#include "domainrules/rules_client.h"
#include "domainrules/rules_store.h"
#include "guiviews/dns/dns_proxy_ports.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/rules/domain_rules_machine_port.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;

struct DomainRulesGUIDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  UIPrompts* prompts = nullptr;
  // Set once the window is filled; edits before that are the window's own. Null: always set.
  const std::atomic<bool>* guiReady = nullptr;

  // Any may be null. The editors in their fixed order: the advanced page's, the simple
  // layout's, the "Простой" tab's; the summary labels in the same order (the first the long
  // form); the simple panels' status labels, the simple layout's first.
  std::array<UISlot*, 3> editors{};
  std::array<UISlot*, 3> summaryLabels{};
  std::array<UISlot*, 2> simpleStatusLabels{};
  UISlot* dnsSettingsStatusLabel = nullptr;
  UISlot* commonListButton = nullptr;

  // The process's rules state; must be set. The client of the rules server over it (declared
  // after it, so it goes first); null: every online step fails with a clear error.
  std::shared_ptr<DomainRulesStore> store;
  std::shared_ptr<DomainRulesClient> client;

  // The GUI's configuration (GUI thread only) and where it is stored, and the status panel;
  // neither may be null.
  WindowConfigPort* config = nullptr;
  ServiceStatusPort* status = nullptr;

  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();
  // The rule files and the DNS caches; must be set. Shared with the tasks.
  std::shared_ptr<DomainRulesMachinePort> machine;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks, dispatch, ready flag and prompts, the controls by
// name, the status panel and the backend's HTTP client. The configuration, the machine, the
// rules state and the client are left for the window.
DomainRulesGUIDeps liveDomainRulesGUIDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                          ServiceStatusPort& status);

}  // namespace vk

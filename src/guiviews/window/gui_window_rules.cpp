/*
 * Assembles the domain rules a window works with and adapts them to two ports. The builder picks
 * the rules state, puts a client over that same state and hands both to DomainRulesGUI. The
 * machine port forwards rule-file access and the DNS cache flush to the platform and the flush
 * client. The resync port lets the proxy's start drive the finished DomainRulesGUI.
 */
#include "guiviews/window/gui_window_rules.h"

#include <optional>

#include "platform/file_read.h"
#include "platform/files.h"
#include "systemdns/dns_cache_flush_client.h"

namespace vk {
namespace {

// A state that lives in memory only, for a window without the process's state.
std::shared_ptr<DomainRulesStore> memoryRulesStore(const VeskConfig& config) {
  // An empty optional is a successful read that found nothing, not an error, and a write reports
  // success while dropping its bytes, so neither hook touches the disk.
  DomainRulesStoreOptions o;
  o.readFile = [](const std::string&) -> Result<std::optional<std::string>> { return std::nullopt; };
  o.writeFile = [](const std::string&, std::string_view) -> Status { return {}; };
  o.log = [](const std::string&) {};
  auto store = std::make_shared<DomainRulesStore>(std::move(o));
  (void)store->initializeDomainRules(config);
  return store;
}

}  // namespace

WindowDomainRules buildWindowDomainRules(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                         DomainRulesStore* store, const VeskConfig& config,
                                         WindowConfigPort& configPort, ServiceStatusPort& status,
                                         const std::string& serviceBaseURL) {
  DomainRulesGUIDeps d = liveDomainRulesGUIDeps(shell, slots, prompts, status);
  d.config = &configPort;
  d.machine = std::make_shared<WindowDomainRulesMachine>();
  d.baseURL = serviceBaseURL;
  // The process's state outlives every window and task: it is never destroyed.
  d.store =
      store != nullptr ? std::shared_ptr<DomainRulesStore>(store, [](DomainRulesStore*) {}) : memoryRulesStore(config);
  // The client is built from the store chosen just above, so this line has to stay after that
  // choice.
  d.client = std::make_shared<DomainRulesClient>(*d.store);
  // The deps are moved away here, so processState is taken from the parameter: true when the
  // caller passed a store, false for the in-memory one.
  return {DomainRulesGUI::create(std::move(d)), store != nullptr};
}

Result<std::string> WindowDomainRulesMachine::readRuleFile(const std::string& path, std::uint64_t maxBytes) {
  return platform::readFileShared(path, maxBytes);
}

Status WindowDomainRulesMachine::writeRuleFile(const std::string& path, std::string_view bytes) {
  return platform::writeFileInPlace(path, bytes);
}

Status WindowDomainRulesMachine::flushDNSCache(bool applied, std::function<void(const std::string&)> showStatus) {
  return flushDNSCacheAfterServiceApply(applied, liveDNSCacheFlushElevation(std::move(showStatus)));
}

RulesOperationResult WindowDomainRulesResync::refreshDomainRulesOnline() {
  return rules_->deps().client->refreshDomainRulesOnline();
}

DomainRulesApplyOutcome WindowDomainRulesResync::applyCurrentDomainRulesState() {
  // Passes false for the flush, so the outcome has just the applied flag and the save error to
  // carry.
  const DomainRulesApplyResult applied = rules_->applyCurrentDomainRulesState(false);
  return DomainRulesApplyOutcome{applied.applied, applied.saveError};
}

void WindowDomainRulesResync::refreshDomainRuleEditorsFromState() { rules_->refreshDomainRuleEditorsFromState(); }

void WindowDomainRulesResync::setDomainRulesResyncStatus(const std::string& text) {
  rules_->setDomainRulesResyncStatus(text);
}

}  // namespace vk

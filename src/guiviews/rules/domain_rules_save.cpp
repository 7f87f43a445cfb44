// The personal save: the draft stored, then applied, uploaded and applied once more with the
// DNS caches cleared, and the outcome in the operation status line and the GUI log.
#include "base/format.h"
#include "base/text.h"
#include "domainrules/rule_layers.h"
#include "guiviews/apps_options/gui_config_form_deps.h"
#include "guiviews/rules/domain_rules_gui.h"

namespace vk {
namespace {

// Gives an absent error the text "<nil>", so that a log line always has a value in that place.
std::string errorText(const std::optional<Error>& e) { return e ? e->message() : std::string("<nil>"); }

}  // namespace

// The store comes first, and a failure there returns before the dirty flag, the config or the
// status line is touched. What follows runs in the calling thread up to the point where the slower
// applying and uploading are queued as a task.
void DomainRulesGUI::saveDomainRulesFromGUI(UISlot* editor) {
  if (editor == nullptr) return;
  Result<std::vector<std::string>> stored = persistPersonalDomainRuleDraft(editor);
  if (!stored) {
    // The editors keep the user's text and stay dirty; nothing was stored.
    if (d_.prompts != nullptr)
      d_.prompts->messageBox(kDomainRulesDialogTitle, stored.error().message(), MessageIcon::error);
    return;
  }
  // The editors are synced with the list the store returned, and the dirty flag is dropped after
  // that.
  syncDomainRuleEditors(*stored);
  domainRulesDirty_ = false;

  // Taken after the store, so the snapshot already holds the new personal list and the counts
  // below match it.
  const DomainRulesState state = d_.store->domainRulesStateSnapshot();
  const VeskConfig config =
      configWithDomainRuleLayers(d_.config->guiConfig(), {state.CommonRules, state.PersonalRules});
  // The window gets the merged config before the service has been asked for anything.
  d_.config->applyConfigSnapshotToUI(config);
  setDomainRulesOperationStatus(sformat("Сохранение: личных %d, общих %d, итоговых %d; очистка кэша DNS…",
                                        state.PersonalRules.size(), state.CommonRules.size(),
                                        config.DomainSuffixes.size()));
  // Without a task runner the save ends here, with the list stored and shown but neither applied
  // nor uploaded. Otherwise the task holds a shared pointer to this object, which keeps it alive
  // until the task is done.
  if (d_.tasks == nullptr) return;
  (void)d_.tasks->runTaskKey(kConfigSaveTaskKey, kDomainRulesSaveTaskLabel,
                             [self = shared_from_this()] { self->runSaveTask(); });
}

void DomainRulesGUI::runSaveTask() {
  // The new local list reaches the service before the upload.
  (void)applyCurrentDomainRulesState(false);
  // A missing client becomes an ordinary failed result, so the reporting below needs no separate
  // case for it.
  const RulesOperationResult uploaded = d_.client
                                            ? d_.client->syncPersonalDomainRulesOnline()
                                            : RulesOperationResult{{}, Error("сервер доменных правил не настроен")};
  // The upload may have changed the common list.
  const DomainRulesApplyResult applied = applyCurrentDomainRulesState(true);
  // Read again after the upload and the second apply, since the counts and the pending flag in the
  // messages must describe the state those two left.
  const DomainRulesState state = d_.store->domainRulesStateSnapshot();

  std::string cachePart;
  // The cache result is kept apart from the apply result, because either can fail alone. Its text
  // is added to the status line in each of the three outcomes below.
  if (applied.flushError) {
    cachePart = "DNS-кэш не очищен: " + applied.flushError->message();
    say(sformat("Очистка кэша DNS Windows: %v", *applied.flushError));
  } else {
    say("Очистка кэша DNS Windows подтверждена.");
    cachePart = "кэш DNS Windows очищен";
  }
  std::string onlinePart;
  // An upload error wins over the pending flag. Without an error, a pending flag still means that
  // a local revision waits to be sent, so success is reported only when both are absent.
  if (uploaded.Err) {
    say(sformat("Онлайн-синхронизация доменных правил: %v", *uploaded.Err));
    onlinePart = "онлайн-синхронизация не завершена, локальные изменения сохранены для повторной отправки";
  } else if (state.PersonalSyncPending) {
    onlinePart = "новая локальная редакция ожидает отправки";
  } else {
    onlinePart = "онлайн-синхронизация выполнена";
  }

  if (applied.applied) {
    setDomainRulesOperationStatus(sformat("Сохранено и применено: правил %d, ревизия %d; %s; %s",
                                          applied.reply.DNSProxy.DomainRules, applied.reply.DNSProxy.ConfigRevision,
                                          cachePart, onlinePart));
    say(
        sformat("Доменные правила применены: revision=%d personal=%d common=%d effective=%d local_revision=%d "
                "sync_pending=%v",
                applied.reply.DNSProxy.ConfigRevision, state.PersonalRules.size(), state.CommonRules.size(),
                applied.reply.DNSProxy.DomainRules, state.PersonalRevision, state.PersonalSyncPending));
  } else if (applied.saveError) {
    // With saveError set the rules were not applied, but the personal list is already stored, so
    // the status says both.
    setDomainRulesOperationStatus(
        "Личный список сохранён; служба и общий файл настроек недоступны, правила пока не применены; " + cachePart +
        "; " + onlinePart);
    say(sformat("Личный список сохранён, но применение недоступно: service=%s local=%v", applied.reply.Message,
                errorText(applied.saveError)));
  } else {
    // A blank reply message is replaced by a general reason, which keeps the status line from
    // having an empty place.
    const std::string_view reason = trimSpace(applied.reply.Message);
    setDomainRulesOperationStatus(sformat("Правила сохранены локально, но не применены службой: %s; %s; %s",
                                          reason.empty() ? std::string("служба недоступна") : std::string(reason),
                                          cachePart, onlinePart));
  }
  refreshDomainRuleEditorsFromState();
  d_.status->requestStatusRefresh(true);
}

}  // namespace vk

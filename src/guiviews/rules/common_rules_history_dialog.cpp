/*
 * Lists the server's versions of the common list, compares a chosen one with the local list and
 * rolls back to it. The usual path is load, select, compare, roll back: only a successful
 * comparison stores the version that a rollback sends. Server calls run in tasks, and their
 * results return to the GUI thread through runOnUI. The dialog and its tasks share one
 * CommonHistoryDialog, whose open pointer tells a late job whether there are still widgets to
 * update.
 */
#include "guiviews/rules/common_rules_history_dialog.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "domainrules/common_versions.h"
#include "guiviews/framework/server_text.h"

namespace vk {
namespace {

// Sent with every history request, on the first load as on each reload.
constexpr int kCommonHistoryLimit = 50;
// Loading, comparing and rolling back all start under this one key.
constexpr const char* kHistoryTaskKey = "domain-rules-history";

// One opening of the dialog. `open` is set while the dialog runs and only on the GUI thread.
struct CommonHistoryDialog {
  // Tasks hold this struct, and through it the deps, so both outlive a dialog that is closed while
  // a task still runs.
  std::shared_ptr<const DomainRulesDialogDeps> deps;
  // May be empty. Called on the GUI thread after a successful rollback, even when this dialog has
  // been closed.
  std::function<void(const std::string&)> parentRefresh;
  UIOpenDialog* open = nullptr;

  // The current version as the server last reported it. Both a history load and a comparison
  // update it.
  std::string currentVersion;
  // Parallel to the list box: row i shows history[i].
  std::vector<remoteCommonVersion> history;
  // Empty until "Сравнить" has loaded a version, and again whenever the selection changes or
  // the history is reloaded.
  std::optional<remoteCommonVersionSnapshot> compared;
  // The local common list the loaded version was compared with, and what a rollback to the
  // version would change in it.
  std::vector<std::string> comparedLocal;
  // Meaningful only while compared holds a version.
  std::size_t rollbackAdds = 0, rollbackRemoves = 0;

  // Null once the dialog is closed; the setters below then do nothing.
  UISlot* slot(const char* name) const { return open ? open->slot(name) : nullptr; }
  // Every text of this dialog carries versions and texts of the server.
  void setText(const char* name, const std::string& text) const { setShownText(name, shownServerText(text)); }
  // For text that has already been through shownServerText, such as the details a comparison task
  // prepares.
  void setShownText(const char* name, const std::string& shown) const {
    if (UISlot* s = slot(name)) s->setText(shown);
  }
  void enable(const char* name, bool on) const {
    if (UISlot* s = slot(name)) s->setEnabled(on);
  }
  // Gives -1 for no selection and for a row outside the history, so callers need only test the
  // sign before indexing. With three versions, index 3 gives -1.
  int selectedRow() const {
    UISlot* list = slot(kCommonHistoryListSlot);
    const int row = list ? list->selectedIndex() : -1;
    return row >= 0 && static_cast<std::size_t>(row) < history.size() ? row : -1;
  }
};

using HistoryDialog = std::shared_ptr<CommonHistoryDialog>;

// A comparison belongs to the selection it was made for, so a change drops it and switches
// rollback off until the next comparison. The details show what the history entry already holds,
// and no request is made.
void historySelectionChanged(const HistoryDialog& d) {
  d->compared.reset();
  const int row = d->selectedRow();
  d->enable(kCommonHistoryCompareSlot, row >= 0);
  d->enable(kCommonHistoryRollbackSlot, false);
  d->setText(kCommonHistoryDetailsSlot,
             row < 0 ? std::string("Выберите версию из списка.")
                     : commonVersionDisplayText(d->currentVersion, d->history[static_cast<std::size_t>(row)]) +
                           "\r\n\r\nНажмите «Сравнить», чтобы загрузить состав версии и отличия от текущего списка.");
}

// Both buttons go off while the request runs. After an error the previous rows stay listed and the
// buttons stay off until a later reload or a new selection.
void loadCommonHistory(const HistoryDialog& d) {
  d->setText(kCommonHistoryStatusSlot, "Загрузка истории с сервера…");
  d->enable(kCommonHistoryCompareSlot, false);
  d->enable(kCommonHistoryRollbackSlot, false);
  d->deps->runTaskKey(kHistoryTaskKey, "Загрузка истории общего списка", [d] {
    CommonHistoryResult r = d->deps->server().loadCommonDomainRulesHistoryOnline(kCommonHistoryLimit);
    d->deps->runOnUI([d, r = std::move(r)] {
      // The dialog was closed while the request ran, so the result is dropped.
      if (d->open == nullptr) return;
      if (r.Err) {
        d->setText(kCommonHistoryStatusSlot, "История недоступна: " + r.Err->message());
        d->setText(kCommonHistoryDetailsSlot, "Не удалось загрузить историю общего списка:\r\n" + r.Err->message());
        return;
      }
      // The new history is stored before the list box is filled, so selectedRow() measures a row
      // against the entries being shown.
      d->currentVersion = r.CurrentVersion;
      d->history = r.History;
      d->compared.reset();
      std::vector<std::string> rows;
      for (const remoteCommonVersion& v : d->history) {
        rows.push_back(shownServerText(commonVersionDisplayText(d->currentVersion, v), 1));
      }
      UISlot* list = d->slot(kCommonHistoryListSlot);
      if (list) list->setItems(rows);
      // An empty history is not an error. There is nothing to select, so both buttons stay off.
      if (d->history.empty()) {
        d->setText(kCommonHistoryStatusSlot, "История пока пуста");
        d->setText(kCommonHistoryDetailsSlot, "Сервер не вернул сохранённых версий.");
        return;
      }
      if (list) list->setSelectedIndex(0);
      // Called directly, so the details and buttons are right whether or not setting the index
      // runs the select action. Running it twice gives the same state.
      historySelectionChanged(d);
      d->setText(kCommonHistoryStatusSlot,
                 sformat("Загружено версий: %d · текущая версия: %s", d->history.size(), d->currentVersion));
    });
  });
}

// A loaded version against the local common list: the details as shown and the rollback's change.
struct ComparedVersion {
  // Kept so that a rollback can tell whether the local list has changed since the comparison.
  std::vector<std::string> local;
  CommonVersionComparison change;
  std::string details;
};

// Runs on the task's thread and touches no widget. One snapshot of the local list serves both the
// counts and the text, so they agree. The change goes from the local list to the version: with a
// and b local and b and c in the version, c is added and a is removed.
ComparedVersion compareWithLocalList(const DomainRulesDialogDeps& deps, const CommonVersionResult& r) {
  ComparedVersion c;
  c.local = deps.window().domainRulesStateSnapshot().CommonRules;
  c.change = compareCommonDomainVersion(c.local, r.Snapshot.Items);
  c.details = shownServerText(formatCommonVersionSnapshot(c.local, r.CurrentVersion, r.Snapshot));
  return c;
}

// Reached from the button and from activating a row in the list; without a valid row it does
// nothing.
void compareHistoryVersion(const HistoryDialog& d) {
  const int row = d->selectedRow();
  if (row < 0) return;
  // Copied on the GUI thread, since a reload may replace the history while the task runs.
  const std::string version = d->history[static_cast<std::size_t>(row)].Version;
  d->setText(kCommonHistoryStatusSlot, "Загрузка версии " + version + "…");
  d->enable(kCommonHistoryCompareSlot, false);
  d->enable(kCommonHistoryRollbackSlot, false);
  d->deps->runTaskKey(kHistoryTaskKey, "Загрузка версии общего списка", [d, version] {
    CommonVersionResult r = d->deps->server().loadCommonDomainRuleVersionOnline(version);
    // A version of many rules takes long to compare and lay out: done here, off the GUI thread.
    ComparedVersion c;
    // After an error c stays empty, and the job below returns before using it.
    if (!r.Err) c = compareWithLocalList(*d->deps, r);
    d->deps->runOnUI([d, r = std::move(r), c = std::move(c)]() mutable {
      if (d->open == nullptr) return;
      const DomainRulesDialogDeps& deps = *d->deps;
      // Comes back after an error too, so the user can try again; rollback stays off in that case.
      d->enable(kCommonHistoryCompareSlot, true);
      if (r.Err) {
        d->setText(kCommonHistoryStatusSlot, "Не удалось загрузить версию: " + r.Err->message());
        return;
      }
      // The server may have gained a version since the history was loaded, so the check below uses
      // the newer answer. The rows keep their text until the next reload.
      d->currentVersion = r.CurrentVersion;
      d->compared = r.Snapshot;
      d->comparedLocal = std::move(c.local);
      d->rollbackAdds = c.change.Added.size();
      d->rollbackRemoves = c.change.Removed.size();
      d->setShownText(kCommonHistoryDetailsSlot, c.details);
      const bool current = r.Snapshot.Version == d->currentVersion;
      const bool loggedIn = !deps.server().currentDomainAdminToken().empty();
      // A rollback needs an administrator's login and a version other than the current one. When
      // both are lacking, the status mentions only that the version is current, since logging in
      // would not help.
      d->enable(kCommonHistoryRollbackSlot, loggedIn && !current);
      std::string status = "Версия " + r.Snapshot.Version + " загружена";
      if (current) {
        status += " · это текущая версия";
      } else if (!loggedIn) {
        status += " · для отката сначала войдите в режим редактирования";
      }
      d->setText(kCommonHistoryStatusSlot, status);
    });
  });
}

// Checks the button's conditions again, because the login may have changed since the comparison
// enabled it. What is restored is the version held in compared, not the row selected in the list.
void rollbackToHistoryVersion(const HistoryDialog& d) {
  const DomainRulesDialogDeps& deps = *d->deps;
  const auto refuse = [&deps](const char* text) {
    deps.prompts->messageBox(kCommonHistoryTitle, text, MessageIcon::information);
  };
  if (!d->compared) return refuse("Сначала выберите версию и нажмите «Сравнить».");
  if (d->compared->Version == d->currentVersion) return refuse("Выбранная версия уже является текущей.");
  if (deps.server().currentDomainAdminToken().empty()) {
    return refuse("Для отката закройте это окно и войдите в режим редактирования общего списка.");
  }
  const std::string version = d->compared->Version;
  // Against the local copy of the common list, which the rollback replaces: the comparison's
  // counts, unless that copy has changed since.
  std::size_t adds = d->rollbackAdds, removes = d->rollbackRemoves;
  // Comparing long lists is slow and this is the GUI thread, so it is done again only when the
  // local list really differs.
  if (const std::vector<std::string> local = deps.window().domainRulesStateSnapshot().CommonRules;
      local != d->comparedLocal) {
    const CommonVersionComparison change = compareCommonDomainVersion(local, d->compared->Items);
    adds = change.Added.size();
    removes = change.Removed.size();
  }
  const std::string question = sformat(
      "Восстановить общий список из версии %s?\r\n\r\nБудет добавлено: %d\r\nБудет удалено: %d\r\n\r\nТекущее "
      "состояние не удаляется: сервер создаст новую версию отката.\r\nНесохранённый текст в окне общего списка будет "
      "заменён.",
      shownServerName(version), adds, removes);
  // Declining leaves the comparison and both buttons as they were.
  if (!deps.prompts->askYesNo("Подтверждение отката", question, MessageIcon::warning)) return;
  // Off before the task starts, so a second click cannot ask for another rollback while this one
  // runs.
  d->enable(kCommonHistoryCompareSlot, false);
  d->enable(kCommonHistoryRollbackSlot, false);
  d->setText(kCommonHistoryStatusSlot, "Создание новой версии из версии " + version + "…");
  // The task gets its own copy of the items and so never reads compared, which belongs to the GUI
  // thread.
  d->deps->runTaskKey(kHistoryTaskKey, "Откат общего списка", [d, version, items = d->compared->Items] {
    const DomainRulesDialogDeps& task = *d->deps;
    const RulesOperationResult r = task.server().rollbackCommonDomainRulesOnline(version, items);
    if (r.Err) {
      task.runOnUI([d, error = r.Err->message()] {
        if (d->open == nullptr) return;
        // The comparison is still held after a failure, so the rollback can be tried again without
        // loading the version once more.
        d->enable(kCommonHistoryCompareSlot, true);
        d->enable(kCommonHistoryRollbackSlot, true);
        d->setText(kCommonHistoryStatusSlot, "Откат не выполнен: " + error);
      });
      return;
    }
    // The server has already made the new version by now. Trouble in applying it locally only adds
    // a remark to the message and does not turn the rollback into a failure.
    const DomainRulesApplyNotes applied = task.window().applyCurrentDomainRulesState(true);
    // The main window's editors follow the new list whether or not the dialog is still open.
    task.window().refreshDomainRuleEditorsFromState();
    std::string text = sformat("Откат выполнен: версия %s создана из версии %s", r.Result.CommonVersion, version);
    if (!applied.applied || applied.saveFailed || applied.flushFailed) text += " · проверьте применение в службе";
    task.runOnUI([d, text] {
      // The common-list dialog checks for itself whether it is still open.
      if (d->parentRefresh) d->parentRefresh(text);
      if (d->open == nullptr) return;
      // The reload below replaces the status at once, while the details keep the outcome until its
      // answer arrives.
      d->setText(kCommonHistoryStatusSlot, text);
      d->setText(kCommonHistoryDetailsSlot, text);
      loadCommonHistory(d);
    });
  });
}

}  // namespace

// The layout before any data has come: compare and rollback start disabled because no version is
// loaded yet. Compare is the default button and shares its action with activating a row.
UINode commonRulesHistoryDescription() {
  UINode dialog = uiDialog(kCommonHistoryTitle, {.width = 940, .height = 640, .minWidth = 820, .minHeight = 520}, 8);
  UINode split =
      uiSplitter(
          false,
          {
              uiListBox({})
                  .named(kCommonHistoryListSlot)
                  .on(kCommonHistorySelectAction)
                  .onActivate(kCommonHistoryCompareAction)
                  .minW(300)
                  .stretchBy(1),
              uiReportBox("История загружается…").named(kCommonHistoryDetailsSlot).font("Consolas", 9).stretchBy(2),
          })
          .tip("Перетащите границу между списком версий и подробностями.")
          .stretchBy(1);
  // Set on the node itself, before split is moved into the dialog.
  split.handleWidth = 10;
  dialog.children = {
      uiLabel("История хранится на сервере. Сохранение и откат всегда создают новую версию."),
      uiLabel("Подключение к серверу…").named(kCommonHistoryStatusSlot),
      std::move(split),
      uiRow(8,
            {
                uiButton("Обновить").named(kCommonHistoryReloadSlot).on(kCommonHistoryReloadAction).minW(100),
                uiButton("Сравнить")
                    .named(kCommonHistoryCompareSlot)
                    .on(kCommonHistoryCompareAction)
                    .minW(100)
                    .byDefault()
                    .disabled(),
                uiButton("Откатить к версии")
                    .named(kCommonHistoryRollbackSlot)
                    .on(kCommonHistoryRollbackAction)
                    .minW(145)
                    .disabled(),
                uiSpacer(),
                uiButton("Закрыть").on("close").minW(95),
            })
          .noTrailingSpacer(),
  };
  return dialog;
}

// Returns when the dialog closes. Tasks started from it may finish later, which is why each action
// captures the shared state by value.
void showCommonDomainRulesHistoryFromGUI(const std::shared_ptr<const DomainRulesDialogDeps>& deps,
                                         std::function<void(const std::string&)> parentRefresh) {
  auto d = std::make_shared<CommonHistoryDialog>();
  d->deps = deps;
  d->parentRefresh = std::move(parentRefresh);
  const UIDialogActions inPlace = {
      {kCommonHistoryReloadAction, [d] { loadCommonHistory(d); }},
      {kCommonHistoryCompareAction, [d] { compareHistoryVersion(d); }},
      {kCommonHistoryRollbackAction, [d] { rollbackToHistoryVersion(d); }},
      {kCommonHistorySelectAction, [d] { historySelectionChanged(d); }},
  };
  // The first load is under way before the dialog is shown.
  Result<std::string> shown = deps->prompts->runOpenDialog(
      commonRulesHistoryDescription(),
      [d](UIOpenDialog& open) {
        // Must come before the load, which writes its status and switches the buttons through
        // open; with a null pointer those steps would be skipped.
        d->open = &open;
        loadCommonHistory(d);
      },
      inPlace);
  // Cleared before a message box can appear, so a job that runs from here on finds no dialog and
  // leaves its widgets alone.
  d->open = nullptr;
  if (!shown) {
    deps->prompts->messageBox(kCommonHistoryTitle, "Не удалось открыть окно:\r\n" + shown.error().message(),
                              MessageIcon::error);
  }
}

}  // namespace vk

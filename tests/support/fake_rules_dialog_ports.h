// The rule dialogs' ports as the tests hold them: the main window's rules record what the
// dialogs asked of them and answer from fields the test sets; the rules server answers as
// scripted (two versions, "2" the current one; the administrator password "admin-pass").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "guiviews/rules/domain_rules_dialog_ports.h"

namespace vk::testing {

class FakeRulesDialogWindow : public DomainRulesDialogWindowPort {
 public:
  // Unset onSnapshot: the state below.
  DomainRulesState domainRulesStateSnapshot() override { return onSnapshot ? onSnapshot() : state; }
  std::vector<std::string> currentPersonalDomainRuleDraftLines() override { return draft; }
  void refreshDomainRulesSummary() override { ++summaryRefreshes; }
  void refreshDomainRuleEditorsFromState() override { ++editorRefreshes; }
  void enableCommonListButton(bool enabled) override { commonListButton = enabled; }
  DomainRulesApplyNotes applyCurrentDomainRulesState(bool flush) override {
    applies.push_back(flush);
    return applyNotes;
  }

  DomainRulesState state;
  std::function<DomainRulesState()> onSnapshot;
  std::vector<std::string> draft;
  DomainRulesApplyNotes applyNotes{.applied = true};
  std::vector<bool> applies;
  int summaryRefreshes = 0, editorRefreshes = 0;
  std::optional<bool> commonListButton;
};

class ScriptedCommonRulesServer : public CommonRulesServerPort {
 public:
  RulesOperationResult refreshDomainRulesOnline() override { return {}; }
  RulesOperationResult loginCommonRulesAdmin(const std::string& password) override {
    if (password != "admin-pass") return RulesOperationResult{{}, Error("неверный административный пароль")};
    token = "admin-token";
    return {};
  }
  RulesOperationResult saveCommonDomainRulesOnline(const std::vector<std::string>&) override {
    return RulesOperationResult{{}, Error("сервер не подтвердил сохранение общего списка: в ответе нет общего списка")};
  }
  CommonHistoryResult loadCommonDomainRulesHistoryOnline(int) override {
    CommonHistoryResult r;
    r.CurrentVersion = "2";
    r.History = {
        {.Version = "2", .CreatedAt = "2026-11-02T09:00:00Z", .ChangeType = "save", .ItemCount = 2},
        // A server's history text of 300 KB, which the list shows cut to a line.
        {.Version = "1", .CreatedAt = "2026-11-01T09:00:00Z", .ChangeType = std::string(300000, 'x'), .ItemCount = 2}};
    return r;
  }
  CommonVersionResult loadCommonDomainRuleVersionOnline(const std::string& version) override {
    CommonVersionResult r;
    r.CurrentVersion = "2";
    r.Snapshot.Version = version;
    r.Snapshot.Items = {"a.example", "b.example"};
    return r;
  }
  RulesOperationResult rollbackCommonDomainRulesOnline(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  std::string currentDomainAdminToken() override { return token; }

  std::string token;
};

}  // namespace vk::testing

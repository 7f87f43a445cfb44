// The program's dialogs and consent questions as each toolkit's prompts test shows them: the
// flow that shows each one through a toolkit's prompts, and what the user must see in it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dnsproxy/vpn_driver_consent_gui.h"
#include "guiviews/dns/dns_backup_recovery_dialog.h"
#include "guiviews/dns/dns_proxy_flows.h"
#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/rules/common_rules_dialog.h"
#include "guiviews/rules/common_rules_history_dialog.h"
#include "guiviews/rules/common_rules_password_prompt.h"
#include "guiviews/rules/domain_rules_analysis_dialog.h"
#include "guiviews/self_update/app_update_flows.h"
#include "guiviews/simple_mode/simple_mode_repair_dialog.h"
#include "guiviews/validation/validation_dialog.h"
#include "support/fake_app_update_ports.h"
#include "support/fake_rules_dialog_ports.h"
#include "support/fake_window_ports.h"
#include "support/fake_window_shell.h"

namespace vk::testing {

inline StartupValidationNeed validationNeed(const std::vector<std::string>& reasons, bool runtime,
                                            bool firstSetup = false) {
  StartupValidationNeed n;
  for (const std::string& r : reasons) n.addReason(r);
  n.Runtime = runtime;
  n.FirstSetup = firstSetup;
  return n;
}

inline DNSBackupRecoveryStatus recoveryVerdict(bool canAdopt) {
  DNSBackupRecoveryStatus v;
  v.Required = true;
  v.CanAdopt = canAdopt;
  v.Message = "Старая копия DNS требует проверки.";
  if (canAdopt) v.Token = std::string(64, 'b');
  return v;
}

// A window that exists and a GUI that is not exiting; log lines are kept.
inline ValidationDialogDeps validationDialogDeps(UIPrompts& prompts, std::vector<std::string>& log) {
  // Shared by every dialog: nobody reads its counts.
  static FakeWindowShell shownWindow;
  return {.shell = shownWindow, .prompts = prompts, .log = [&log](const std::string& line) { log.push_back(line); }};
}

struct DescribedDialog {
  const char* name;
  // Shows the dialog as its flow does; true when the flow takes it as accepted.
  std::function<bool(UIPrompts&)> show;
  const char* title;
  const char* heading;
  std::string text;  // the text box's, lines ending in CR LF
  int width, height;
  bool fixedSize;
  const char* accept;
  int acceptWidth;  // the least width
  const char* cancel;
  int cancelWidth;
  bool enterAccepts;  // the action button is the default one, else the cancel one is
};

inline std::vector<DescribedDialog> describedDialogs(std::vector<std::string>& log, bool withRecovery) {
  const StartupValidationNeed startup = validationNeed({"Служба не установлена.", "Правила устарели."}, false);
  const StartupValidationNeed first = validationNeed({"Программа ещё не настроена."}, false, true);
  const StartupValidationNeed runtime = validationNeed({"DNS-Прокси не отвечает."}, true);
  const std::vector<std::string> repairs = {"Windows-служба не запущена", "DNS-Прокси выключен"};
  const auto validation = [&log](StartupValidationNeed need) {
    return [&log, need](UIPrompts& p) {
      return ValidationDialogs(validationDialogDeps(p, log)).showValidationDialog(need, need.Runtime);
    };
  };
  std::vector<DescribedDialog> out = {
      {"start-up validation", validation(startup), "Требуется контрольная проверка", "Требуется участие пользователя",
       startupValidationDialogText(startup), 570, 330, true, "Проверить и исправить", 165, "Позже", 90, true},
      {"first setup", validation(first), "Требуется контрольная проверка", "Требуется участие пользователя",
       startupValidationDialogText(first), 570, 330, true, "Начать настройку", 165, "Позже", 90, true},
      {"runtime validation", validation(runtime), "Проверка работы службы", "Служба требует внимания",
       startupValidationDialogText(runtime), 570, 330, true, "Проверить и исправить", 165, "Позже", 90, false},
      {"simple repair",
       [repairs](UIPrompts& p) { return showSimpleRepairDialog(p, repairs, [](const std::string&) {}); },
       kSimpleRepairDialogTitle, "Требуются исправления", simpleRepairText(repairs), 590, 340, true,
       kSimpleRepairAcceptText, 175, kSimpleRepairCloseText, 90, true},
      {"simple restore",
       [repairs](UIPrompts& p) {
         return showSimpleRepairDialog(
             p, repairs, [](const std::string&) {}, SimpleRepairKind::restore);
       },
       kSimpleRepairDialogTitle, "Требуются исправления", simpleRepairText(repairs, SimpleRepairKind::restore), 590,
       340, true, kSimpleRestoreAcceptText, 175, kSimpleRepairCloseText, 90, true},
  };
  if (withRecovery) {
    const DNSBackupRecoveryStatus recovery = recoveryVerdict(true);
    // A stray Enter must not adopt: it presses the cancel button.
    out.push_back({"DNS backup recovery", [recovery](UIPrompts& p) { return showDNSBackupRecoveryDialog(p, recovery); },
                   kDNSBackupRecoveryDialogTitle, kDNSBackupRecoveryHeading, dnsBackupRecoveryText(recovery), 640, 440,
                   false, kDNSBackupRecoveryAcceptText, 0, kDNSBackupRecoveryCancelText, 0, false});
  }
  return out;
}

// The rule dialogs' deps as a toolkit's test runs them: tasks and posted jobs run at once on the
// GUI thread, and the rules server's answers are scripted (two versions, "2" the current one;
// the administrator password "admin-pass").
inline std::shared_ptr<DomainRulesDialogDeps> scriptedRulesDialogDeps(UIPrompts& prompts) {
  auto window = std::make_shared<FakeRulesDialogWindow>();
  window->state.CommonRules = {"a.example", "c.example"};
  window->state.CommonVersion = "2";
  window->draft = {"x.a.example", "x.a.example", "a b"};
  auto d = std::make_shared<DomainRulesDialogDeps>(window, std::make_shared<ScriptedCommonRulesServer>());
  d->prompts = &prompts;
  d->runOnUI = [](std::function<void()> fn) { fn(); };
  d->runTaskKey = [](const std::string&, const std::string&, std::function<void()> fn) {
    fn();
    return true;
  };
  d->log = [](const std::string&) {};
  return d;
}

// The rule dialogs and the password prompt, each as its flow shows it.
struct DescribedRulesDialog {
  const char* name;
  std::function<void(UIPrompts&)> show;
  const char* title;
  int minWidth, minHeight, width, height;
  bool fixedSize;
  // The buttons in their row's order, each with its least width.
  std::vector<std::pair<const char*, int>> buttons;
  const char* defaultButton;  // none: nullptr
  // The monospaced text box's first line, when the dialog has one.
  const char* boxStart;
};

inline std::vector<DescribedRulesDialog> describedRulesDialogs() {
  return {
      {"rule analysis",
       [](UIPrompts& p) { showDomainRulesAnalysisFromGUI(*scriptedRulesDialogDeps(p)); },
       kDomainRulesAnalysisTitle,
       680,
       460,
       760,
       560,
       false,
       {{"Закрыть", 95}},
       "Закрыть",
       "Анализ доменных правил"},
      {"common list",
       [](UIPrompts& p) { showCommonDomainRulesFromGUI(scriptedRulesDialogDeps(p)); },
       kCommonRulesDialogTitle,
       680,
       520,
       760,
       620,
       false,
       {{"Обновить с сервера", 150},
        {"История", 95},
        {"Редактировать", 115},
        {"Сохранить общий", 130},
        {"Закрыть", 95}},
       nullptr,
       "a.example"},
      {"common history",
       [](UIPrompts& p) { showCommonDomainRulesHistoryFromGUI(scriptedRulesDialogDeps(p), nullptr); },
       kCommonHistoryTitle,
       820,
       520,
       940,
       640,
       false,
       {{"Обновить", 100}, {"Сравнить", 100}, {"Откатить к версии", 145}, {"Закрыть", 95}},
       "Сравнить",
       "Версия 2 · "},
      {"administrator password",
       [](UIPrompts& p) { (void)promptCommonRulesPassword(p); },
       kCommonRulesPasswordTitle,
       430,
       165,
       430,
       165,
       true,
       {{"Войти", 95}, {"Отмена", 95}},
       "Войти",
       nullptr},
  };
}

// The two consent questions of the proxy's start, asked through the prompts on this thread.
struct ConsentQuestions {
  explicit ConsentQuestions(UIPrompts& prompts) : deps(window.ports()), driverDialogs(dispatch, prompts) {
    deps.prompts = &prompts;
    deps.dispatch = &dispatch;
    ipv6.IPv6Interfaces = {{.InterfaceIndex = 12, .InterfaceAlias = "Ethernet 2", .Enabled = false},
                           {.InterfaceIndex = 7, .InterfaceAlias = "VPN", .Enabled = true}};
    risky.Detected = risky.Risky = true;
    risky.Path = R"(C:\Windows\System32\drivers\neo6_x64_vpn.sys)";
    risky.FileVersion = "4.38.0.9760";
    risky.Gateway = "127.0.0.9";
  }
  bool askIPv6() { return askToEnableDNSIPv6(deps, ipv6); }
  bool askDriver() { return confirmRiskyVPNDriver(driverDialogs, risky); }

  GUIDispatch dispatch;  // no window attached: the flows ask on the calling thread
  FakeWindowPorts window;
  DNSProxyFlowDeps deps;
  ServiceDNSProxyStatus ipv6;
  VPNDriverRiskStatus risky;
  PromptRiskyDriverDialogs driverDialogs;
};

// The update offer of a check the user asked for, through the prompts given; ask() tells
// whether the user's answer started the download.
struct UpdateOfferQuestion {
  explicit UpdateOfferQuestion(UIPrompts& p) : prompts(p) {
    release.Product = "vardelkin";
    release.Version = "15.13.36";
    release.Build = "15.13.36-network-link-changes";
    release.FileSize = 31876710;
    release.SHA256 = std::string(64, 'c');
    release.Notes = "Маршруты приложений переживают перезапуск службы.";
  }
  bool ask() {
    std::deque<std::function<void()>> held;
    GUITasks tasks(
        GUITaskHooks{.startThread = [&held](std::function<void()> body) { held.push_back(std::move(body)); }});
    bool downloading = false;
    FakeWindowShell window;
    const auto server = std::make_shared<FakeAppUpdateServer>();
    server->onLoad = [this] {
      AppUpdateRequestResult r;
      r.Answer.OK = r.Answer.UpdateAvailable = true;
      r.Answer.Release = release;
      return r;
    };
    server->onDownload = [&downloading](const ReleaseProgressFn&, const appReleaseInfo& offered) {
      downloading = true;
      return AppUpdateDownload{.Path = "Vardelkin.exe", .Release = offered};
    };
    AppUpdateFlows flows(AppUpdateFlowDeps{
        .tasks = &tasks,
        .dispatch = &dispatch,
        .delays = &threadDelayRunner(),
        .prompts = &prompts,
        .window = &window,
        .build = "15.13.35-network-link-changes",
        .server = server,
    });
    flows.checkForAppUpdatesFromGUI();
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
    return downloading;
  }
  std::string text() const { return appUpdateOfferText(release); }

  UIPrompts& prompts;
  GUIDispatch dispatch;  // no window attached: the offer is asked on the calling thread
  appReleaseInfo release;
};

// A consent store that cannot tie a consent to this computer.
inline vpnDriverConsentStore storeWithoutFingerprint(const std::string& folder) {
  return vpnDriverConsentStore(folder + "/consent.json",
                               [] { return Result<std::string>(fail("no machine identity")); });
}

}  // namespace vk::testing

// The validation verdicts: the start-up table over the settings stamp and the service's state,
// the runtime verdict of rendered snapshots, the reasons' case folding and the recovery filters.
#include "guiviews/validation/validation_need.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "support/status_snapshots.h"
#include "support/temp_dir.h"

namespace vk {
namespace validation_need_test {

using testing::healthyStatusSnapshot;
using Reasons = std::vector<std::string>;

// The expected texts are spelled out instead of shared with the code, so a change of wording there
// fails these tests.
constexpr const char* kNotConfirmed = "Контрольная настройка этого компьютера ещё не была подтверждена.";
constexpr const char* kRecheck = "После важных изменений программы требуется повторная контрольная проверка.";
constexpr const char* kNotInstalled = "Windows-служба Vardelkin не установлена.";
constexpr const char* kNotRunning = "Windows-служба Vardelkin не запущена.";
constexpr const char* kSilent = "Работающая служба не отвечает через локальный API.";
constexpr const char* kFileDiffers = "Файл Windows-службы отличается от текущей версии программы.";
constexpr const char* kAutoRouteWords = "не удалось запустить автоматическую маршрутизацию";

WindowsServiceInfo service(bool installed, std::string state) {
  WindowsServiceInfo info;
  info.Installed = installed;
  info.State = std::move(state);
  return info;
}

// A revision above 0 also gets a completion time and a build, as a finished check would leave
// them; 0 and -3 leave both blank. The build can be varied to show that it does not affect the
// verdict.
GUISettings revision(std::int64_t r, std::string build = "15.13.35-network-link-changes") {
  GUISettings s;
  s.ValidationRevision = r;
  if (r > 0) {
    s.ValidationCompletedAt = "2026-01-02T03:04:05Z";
    s.ValidationCompletedBuild = std::move(build);
  }
  return s;
}

// A missing file is asked for with exists = false, which matters separately from UpdateNeeded: it
// brings up the file reason even on a confirmed installation.
ServiceFileStatus fileStatus(bool updateNeeded, bool exists = true) {
  ServiceFileStatus f;
  f.ServiceFileExists = exists;
  f.UpdateNeeded = updateNeeded;
  return f;
}

// OK follows the list, so an empty list gives a healthy record and a single error a failed one.
ServiceRecoveryStatus recoveryWith(std::vector<std::string> errors) {
  ServiceRecoveryStatus r;
  r.OK = errors.empty();
  r.Errors = std::move(errors);
  return r;
}

// One row: the six inputs of the start-up verdict and the whole record expected from them.
struct StartupCase {
  const char* name;
  GUISettings settings;
  bool apiOK;
  bool recoveryOK;
  WindowsServiceInfo info;
  ServiceFileStatus file;
  ServiceRecoveryStatus recovery;
  StartupValidationNeed want;
};

// Required is derived from the reasons as addReason would do it. Runtime stays false, which is
// what the start-up verdict leaves.
StartupValidationNeed needOf(Reasons reasons, bool repair = false, bool firstSetup = false, bool update = false) {
  StartupValidationNeed n;
  n.Reasons = std::move(reasons);
  n.Required = !n.Reasons.empty();
  n.ServiceRepair = repair;
  n.FirstSetup = firstSetup;
  n.ServiceUpdate = update;
  return n;
}

// The rows go from the settings stamp through the service state and the service file to the
// recovery errors. Most of them change one input against a confirmed, healthy installation, so a
// failing row points at one rule.
TEST(EvaluateStartupValidationNeed, Table) {
  const WindowsServiceInfo running = service(true, "Running");
  const std::vector<StartupCase> cases = {
      {"first start: no stamp, no service",
       GUISettings{},
       false,
       false,
       service(false, "NotInstalled"),
       fileStatus(false, false),
       {},
       needOf({kNotConfirmed, kNotInstalled}, true, true)},
      {"completed check of this build, healthy service", revision(1), true, true, running, fileStatus(false),
       recoveryWith({}), StartupValidationNeed{}},
      {"completed check of another build asks nothing by itself", revision(1, "15.12.0-old"), true, true, running,
       fileStatus(false), recoveryWith({}), StartupValidationNeed{}},
      {"revision 0 with a running service", revision(0), true, true, running, fileStatus(false), recoveryWith({}),
       needOf({kNotConfirmed})},
      {"a revision below 0 asks for the check again", revision(-3), true, true, running, fileStatus(false),
       recoveryWith({}), needOf({kRecheck})},
      {"a newer revision counts as confirmed", revision(2), true, true, running, fileStatus(false), recoveryWith({}),
       StartupValidationNeed{}},
      {"confirmed but the service is gone: repair, no first setup",
       revision(1),
       false,
       false,
       service(false, "NotInstalled"),
       fileStatus(false, false),
       {},
       needOf({kNotInstalled}, true)},
      {"a stopped service",
       revision(1),
       false,
       false,
       service(true, " Stopped "),
       fileStatus(false),
       {},
       needOf({kNotRunning}, true)},
      {"a pending state adds nothing",
       revision(1),
       false,
       false,
       service(true, "StartPending"),
       fileStatus(false),
       {},
       StartupValidationNeed{}},
      {"a running service whose API is silent",
       revision(1),
       false,
       false,
       service(true, "RUNNING"),
       fileStatus(false),
       {},
       needOf({kSilent}, true)},
      {"outdated file on a confirmed installation is left to its own offer", revision(1), true, true, running,
       fileStatus(true), recoveryWith({}), StartupValidationNeed{}},
      {"outdated file joins other reasons", revision(0), true, true, running, fileStatus(true), recoveryWith({}),
       needOf({kNotConfirmed, kFileDiffers}, true, false, true)},
      {"a missing service file always asks", revision(1), true, true, running, fileStatus(true, false),
       recoveryWith({}), needOf({kFileDiffers}, true, false, true)},
      {"recovery errors in words, without the gateway and the auto-route start", revision(1), true, true, running,
       fileStatus(false),
       recoveryWith({"  failed to restore DNS from backup/fallback ", "VPN-шлюз 10.0.0.1 НЕДОСТУПЕН",
                     "failed to start App Auto-route worker", "", "Свой текст службы"}),
       needOf({"не удалось восстановить DNS из резервной копии", "Свой текст службы"})},
      {"recovery errors that did not arrive count for nothing", revision(1), true, false, running, fileStatus(false),
       recoveryWith({"Свой текст службы"}), StartupValidationNeed{}},
      {"an ok recovery's errors count for nothing", revision(1), true, true, running, fileStatus(false),
       [] {
         // Errors together with OK = true, a mix recoveryWith() does not build, show that the flag
         // decides whether the errors are read.
         auto r = recoveryWith({"Свой текст службы"});
         r.OK = true;
         return r;
       }(),
       StartupValidationNeed{}},
      {"the same reason in another case is listed once", revision(1), true, true, running, fileStatus(false),
       recoveryWith({"Ошибка DNS-Прокси", "ошибка dns-прокси", "ОШИБКА DNS-ПРОКСИ"}), needOf({"Ошибка DNS-Прокси"})},
  };
  for (const StartupCase& c : cases) {
    // Whole records are compared, so a wrong flag fails a row just as a wrong or reordered reason
    // does.
    EXPECT_EQ(evaluateStartupValidationNeed(c.settings, c.apiOK, c.recoveryOK, c.info, c.file, c.recovery), c.want)
        << c.name;
  }
}

// A settings file that cannot be used must lead to the first check again, not to a confirmed
// state.
TEST(EvaluateStartupValidationNeed, AnUnreadableSettingsFileReadsAsNeverConfirmed) {
  testing::TempDir dir;
  // Moves the settings path into the temporary directory for the length of the test, so the
  // samples do not overwrite the user's own settings.
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.path()};
  // The last sample is valid JSON, but holds the revision as a string. It must not be read as
  // revision 1, which would count as confirmed.
  for (const char* content : {"{not json", "\xff\xfe\x00", R"({"validation_revision": "1"})"}) {
    testing::writeFile(guiSettingsPath(), content);
    const StartupValidationNeed need = evaluateStartupValidationNeed(
        loadGUISettings(), false, false, service(false, "NotInstalled"), fileStatus(false, false), {});
    ASSERT_FALSE(need.Reasons.empty()) << content;
    EXPECT_EQ(need.Reasons.front(), kNotConfirmed) << content;
    // FirstSetup needs both halves: revision 0 from the unusable file and the service that is not
    // installed.
    EXPECT_TRUE(need.FirstSetup) << content;
  }
}

TEST(StartupValidationNeedReasons, AreTrimmedDistinctByUnicodeCaseAndRequiredFollows) {
  StartupValidationNeed need;
  // A blank text is not a reason, so it must not turn Required on either.
  need.addReason("   ");
  EXPECT_FALSE(need.Required);
  need.addReason("  Служба ЁЛКА Stopped\t");
  // Differs from the line before in case alone, Cyrillic letters included; folding only ASCII
  // would list both.
  need.addReason("служба ёлка STOPPED");
  need.addReason("Другая причина");
  EXPECT_TRUE(need.Required);
  // The kept entry has the first spelling, without the blanks and the tab around it.
  EXPECT_EQ(need.Reasons, (Reasons{"Служба ЁЛКА Stopped", "Другая причина"}));
}

TEST(RuntimeValidationSignature, IgnoresOrderAndFlagsButNotContent) {
  StartupValidationNeed a = needOf({"б", "а"});
  // The same reasons in reverse order and with other flags: neither may change the signature.
  StartupValidationNeed b = needOf({"а", "б"}, true, false, true);
  b.Runtime = true;
  EXPECT_EQ(runtimeValidationSignature(a), runtimeValidationSignature(b));
  std::string joined = "а";
  // Appended as a char, because a NUL within a plain C string literal would cut the text off
  // there.
  joined += '\0';
  joined += "б";
  EXPECT_EQ(runtimeValidationSignature(a), joined);
  EXPECT_NE(runtimeValidationSignature(a), runtimeValidationSignature(needOf({"а", "б", "в"})));
  // No reasons give an empty signature, not a lone separator.
  EXPECT_EQ(runtimeValidationSignature(StartupValidationNeed{}), "");
}

TEST(RecoveryErrorsRequiringUser, KeepsOrderAndDuplicatesAndPassesUnknownTextsTrimmed) {
  // Five errors go in and four come out: the gateway outage is dropped and the two worker texts
  // are put into words. "x" stays twice, because equal texts are merged only later, by addReason.
  EXPECT_EQ(recoveryErrorsRequiringUser(
                recoveryWith({" x ", "failed to stop App Auto-route worker", " x ", "Шлюз: vpn-шлюз недоступен",
                              "App Auto-route включён, но "
                              "worker не запущен"})),
            (Reasons{"x", "не удалось остановить автоматическую маршрутизацию", "x",
                     "автоматическая маршрутизация включена, но фоновый механизм не запущен"}));
}

TEST(IsAutoRouteStartFailure, RawOrInWordsTrimmed) {
  EXPECT_TRUE(isAutoRouteStartFailure(" failed to start App Auto-route worker "));
  EXPECT_TRUE(isAutoRouteStartFailure(kAutoRouteWords));
  // The failure to stop is another error, although the two texts differ in one word.
  EXPECT_FALSE(isAutoRouteStartFailure("failed to stop App Auto-route worker"));
  // The comparison is exact after trimming; only the reasons of a need ignore case.
  EXPECT_FALSE(isAutoRouteStartFailure("FAILED TO START APP AUTO-ROUTE WORKER"));
}

// Takes one snapshot through four states, each built on the one before: routing runs, routing
// stopped, gateway down, API silent.
TEST(RecoveryWithCurrentAutoRouteState, DropsStartFailuresOnlyWhenTheSnapshotSettlesThem) {
  // Holds the failure both raw and in words, since either form has to go once it is settled.
  const ServiceRecoveryStatus failing = recoveryWith({"failed to start App Auto-route worker", kAutoRouteWords});
  GUIStatusSnapshot s = healthyStatusSnapshot();
  s.AppStatus.AutoRouteEnabled = true;
  s.AppStatus.AutoRouteRunning = true;
  ServiceRecoveryStatus got = recoveryWithCurrentAutoRouteState(failing, s);
  EXPECT_TRUE(got.Errors.empty());
  EXPECT_TRUE(got.OK);

  s.AppStatus.AutoRouteRunning = false;
  // Switched on, not running and with the gateway up, nothing is settled: the record comes back
  // whole, its OK flag included.
  EXPECT_EQ(recoveryWithCurrentAutoRouteState(failing, s), failing) << "still failing";

  s.GatewayOK = false;
  // Routing is still not running, but a gateway that is down is enough to drop the start failure.
  // The unrelated error stays and keeps OK false.
  got = recoveryWithCurrentAutoRouteState(recoveryWith({"failed to start App Auto-route worker", "другое"}), s);
  EXPECT_EQ(got.Errors, Reasons{"другое"}) << "gateway down";
  EXPECT_FALSE(got.OK);

  // The gateway is still down here, so this shows that the API answer is required before anything
  // is dropped.
  s.APIOK = false;
  EXPECT_EQ(recoveryWithCurrentAutoRouteState(failing, s), failing) << "no API answer";
}

// Used twice in the table below, with and without the stored consent, so the rows differ in that
// flag alone.
constexpr const char* kIPv6Error = "TCP/IPv6 отключён хотя бы на одном интерфейсе: Ethernet";

// A snapshot whose recovery reports these errors.
GUIStatusSnapshot withRecoveryErrors(std::vector<std::string> errors) {
  // The healthy snapshot comes without a recovery answer; unless RecoveryOK is set, the errors
  // would not be read at all.
  GUIStatusSnapshot s = healthyStatusSnapshot();
  s.RecoveryOK = true;
  s.RecoveryStatus = recoveryWith(std::move(errors));
  return s;
}

// A gateway or match DNS setting the start refuses: the check's repair would only start the
// proxy again on it, so no check is offered for it.
TEST(EvaluateRuntimeValidationNeed, ARefusedSettingOffersNoCheck) {
  // One text refuses the match DNS address, the other the gateway used to reach it. Both have to
  // be recognised inside a longer message.
  const std::vector<std::string> refusals = {
      "DNS совпадений «192.0.2.1» не подходит: 192.0.2.1 в локальной сети этого компьютера (интерфейс 6); через "
      "VPN-шлюз не направляется; нужен адрес DNS-сервера, доступного через VPN-шлюз, например 8.8.8.8; локальный "
      "DNS не включён",
      "не удалось направить DNS совпадений 127.0.0.2 через VPN-шлюз 192.0.2.1: Шлюз VPN «192.0.2.1» не принят: это "
      "адрес в локальной сети этого компьютера (интерфейс 6), а нужен адрес шлюза VPN-подключения",
  };
  const StartupValidationNeed need = evaluateRuntimeValidationNeed(0, withRecoveryErrors(refusals));
  EXPECT_FALSE(need.Required) << ::testing::PrintToString(need.Reasons);
  // Asks the filter directly as well: the refusal disappears while an unknown text beside it
  // stays.
  EXPECT_EQ(recoveryErrorsRequiringUser(recoveryWith({refusals[0], "x"})), Reasons{"x"});
}

// The counterpart of the table: with nothing wrong the verdict is still marked as a runtime one.
TEST(EvaluateRuntimeValidationNeed, HealthySnapshotNeedsNothingAndIsRuntime) {
  const StartupValidationNeed need = evaluateRuntimeValidationNeed(0, withRecoveryErrors({}));
  EXPECT_FALSE(need.Required);
  EXPECT_TRUE(need.Runtime);
  EXPECT_TRUE(isCompleteStatusSnapshot(withRecoveryErrors({})));
  // Recovery is one of the answers a complete snapshot needs, and the plain healthy one lacks it.
  EXPECT_FALSE(isCompleteStatusSnapshot(healthyStatusSnapshot())) << "no recovery answer";
}

TEST(EvaluateRuntimeValidationNeed, Table) {
  // The change is applied to a snapshot that needs nothing by itself, so the wanted reasons stem
  // from that change.
  struct Case {
    const char* name;
    int silentPolls;
    std::function<void(GUIStatusSnapshot&)> change;
    Reasons want;
    // Defaults to false because of the runtime reasons only the silent API asks for a service
    // repair.
    bool repair = false;
  };
  const std::vector<Case> cases = {
      {"recovery errors in words",
       0,
       [](GUIStatusSnapshot& s) { s.RecoveryStatus = recoveryWith({"failed to restore DNS from backup/fallback"}); },
       {"не удалось восстановить DNS из резервной копии"}},
      {"recovery errors wait while the proxy starts",
       0,
       [](GUIStatusSnapshot& s) {
         // This text would be a reason at any other time; Starting alone holds it back.
         s.RecoveryStatus = recoveryWith({"Свой текст"});
         s.ProxyStatus.Starting = true;
       },
       {}},
      {"a stored TCP/IPv6 consent settles the requirement",
       0,
       [](GUIStatusSnapshot& s) {
         s.RecoveryStatus = recoveryWith({kIPv6Error});
         // With the consent stored, the filter drops the requirement from the recovery errors; the
         // next row leaves the flag off and keeps it.
         s.ProxyStatus.IPv6AutoEnableAllowed = true;
       },
       {}},
      {"without the consent the requirement stays",
       0,
       [](GUIStatusSnapshot& s) { s.RecoveryStatus = recoveryWith({kIPv6Error}); },
       {kIPv6Error}},
      {"auto-route enabled but not running",
       0,
       [](GUIStatusSnapshot& s) {
         s.AppStatus.AutoRouteEnabled = true;
         // The failure now comes from two sources, the recovery error and the routing flags. One
         // entry is expected, since the translated error equals the text added for the flags.
         s.RecoveryStatus = recoveryWith({"failed to start App Auto-route worker"});
       },
       {kAutoRouteWords}},
      {"auto-route running settles its old start failure",
       0,
       [](GUIStatusSnapshot& s) {
         s.AppStatus.AutoRouteEnabled = true;
         // A running worker outweighs the error recovery still remembers, and the flags give no
         // reason of their own.
         s.AppStatus.AutoRouteRunning = true;
         s.RecoveryStatus = recoveryWith({"failed to start App Auto-route worker"});
       },
       {}},
      {"API silent for two polls",
       2,
       [](GUIStatusSnapshot& s) { s.APIOK = s.RecoveryOK = s.ProxyOK = s.AppOK = s.DNSOK = false; },
       {}},
      {"API silent for three polls",
       3,
       [](GUIStatusSnapshot& s) {
         // The other answers go off with the API, so the branches that depend on them stay quiet
         // and the silence is the single reason.
         s.APIOK = s.RecoveryOK = s.ProxyOK = s.AppOK = s.DNSOK = false;
         // Lower case, unlike the usual "Running", because the state is compared without regard to
         // case.
         s.ServiceInfo.State = "running";
       },
       {"Windows-служба работает, но локальный API не отвечает более 20 секунд."},
       true},
      {"a DNS backup waiting for the user",
       0,
       [](GUIStatusSnapshot& s) {
         s.ProxyStatus.BackupRecovery.Required = true;
         // The blanks around the message must be gone in the expected reason, which addReason sees
         // to.
         s.ProxyStatus.BackupRecovery.Message = " Резервная копия DNS требует решения. ";
         s.ProxyStatus.BackupRecovery.BlockReason = "Запуск заблокирован.";
       },
       {"Резервная копия DNS требует решения.", "Запуск заблокирован."}},
      {"a port conflict without a text",
       0,
       [](GUIStatusSnapshot& s) {
         // Stopping the proxy opens the branch for a proxy that is switched on but not running;
         // the port conflict is not looked at outside it.
         s.ProxyStatus.Running = false;
         s.ProxyStatus.PortConflict = true;
         // A text of blanks counts as none after trimming, and the fixed words for "not set" take
         // its place.
         s.ProxyStatus.PortConflictText = "  ";
       },
       {"UDP-порт 53 занят другим процессом: не задан"}},
      {"a port conflict, TCP/IPv6 and the last error",
       0,
       [](GUIStatusSnapshot& s) {
         // Sets three troubles at once to pin their order: the port, then TCP/IPv6, then the last
         // error.
         s.ProxyStatus.Running = false;
         s.ProxyStatus.PortConflict = true;
         s.ProxyStatus.PortConflictText = " dnsmasq.exe (pid 77) ";
         // No consent is stored in this row, so the requirement is the user's to meet and gets a
         // reason.
         s.ProxyStatus.IPv6Required = true;
         // The last error is trimmed and translated like a recovery error, so the raw text is
         // expected in words.
         s.ProxyStatus.LastError = " failed to start App Auto-route worker ";
       },
       {"UDP-порт 53 занят другим процессом: dnsmasq.exe (pid 77)",
        "Для совместимого запуска DNS-прокси требуется включить TCP/IPv6 на используемых интерфейсах.",
        kAutoRouteWords}},
      {"waiting only for the automatic TCP/IPv6 enabling",
       0,
       [](GUIStatusSnapshot& s) {
         s.ProxyStatus.Running = false;
         s.ProxyStatus.IPv6Required = true;
         s.ProxyStatus.IPv6AutoEnableAllowed = true;
         // Together with the consent and the unmet requirement, this mode completes the early
         // exit; in another mode the last error below would become a reason.
         s.ProxyStatus.ListenMode = "ipv6-required";
         s.ProxyStatus.LastError = "bind [::1]:53 failed";
       },
       {}},
      {"a gateway outage is not the user's to fix",
       0,
       [](GUIStatusSnapshot& s) {
         s.ProxyStatus.Running = false;
         // The snapshot's gateway is still up, so the branch is entered and it is the text itself
         // that keeps the error out.
         s.ProxyStatus.LastError = "VPN-шлюз 127.0.10.1 недоступен";
       },
       {}},
      {"a stopped proxy with the gateway down says nothing",
       0,
       [](GUIStatusSnapshot& s) {
         s.ProxyStatus.Running = false;
         s.ProxyStatus.LastError = "bind failed";
         // The opposite case: the text would be a reason, but the gateway being down closes the
         // whole branch.
         s.GatewayOK = false;
       },
       {}},
  };
  for (const Case& c : cases) {
    // A fresh snapshot for each row, so that no change carries over into the next one.
    GUIStatusSnapshot s = withRecoveryErrors({});
    c.change(s);
    const StartupValidationNeed need = evaluateRuntimeValidationNeed(c.silentPolls, s);
    EXPECT_EQ(need.Reasons, c.want) << c.name;
    // Derived from the wanted reasons, so a flag that stops following them fails in each row.
    EXPECT_EQ(need.Required, !c.want.empty()) << c.name;
    EXPECT_EQ(need.ServiceRepair, c.repair) << c.name;
    EXPECT_TRUE(need.Runtime) << c.name;
  }
}

}  // namespace validation_need_test
}  // namespace vk

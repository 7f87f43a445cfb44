// The diagnostics report in words: one full report against its golden text, byte for byte with
// its CR LF line ends, then the parts that only some reports have, and the wording of the
// service's recovery errors.
#include "guiviews/diagnostics/diagnostics_report_text.h"

#include <gtest/gtest.h>

#include "support/diagnostics_reports.h"

namespace vk {
namespace {

// Shared input for every format() call here. The texts expected with a failed report still pass
// this service yet say "PID службы: 0", so that line takes its number from the report, while the
// 4242 set here shows up in the "pid=" field under "Служба Windows:".
WindowsServiceInfo runningService() {
  WindowsServiceInfo info;
  info.Installed = true;
  info.State = "Running";
  info.StartMode = "Auto";
  info.ProcessId = 4242;
  // Holds a quoted path followed by an argument; the golden text shows the bare path without
  // quotes or "--service".
  info.PathName = "\"C:\\ProgramData\\Vardelkin\\VardelkinService.exe\" --service";
  return info;
}

ServiceFileStatus outdatedFile() {
  ServiceFileStatus file;
  file.CurrentBuild = "15.13.36-next";
  file.CurrentExe = "C:\\Program Files\\Vardelkin\\Vardelkin.exe";
  file.ServiceExe = "C:\\ProgramData\\Vardelkin\\VardelkinService.exe";
  file.ServiceFileExists = true;
  // A marker rather than a build number: it is printed as "другая сборка", while the API build
  // below is printed as it stands.
  file.ServiceFileBuild = "different";
  file.ServiceAPIBuild = "15.13.35-network-link-changes";
  file.UpdateNeeded = true;
  // Absent from the golden text, as are CurrentBuild and CurrentExe. Because that comparison is
  // exact, printing one of them would fail it.
  file.Message = "service update required";
  return file;
}

DomainRulesState syncedRules() {
  DomainRulesState s;
  s.SchemaVersion = 1;
  // Neither this identifier nor the secret below occurs in the golden text, so the exact
  // comparison also keeps them out of the report.
  s.InstallationID = "inst-7f3a";
  s.ProtectedSecret = "cHAkdPQjeOMdUGFoQ6SawX==";
  s.CommonRules = {"example.com", "example.org"};
  // Two common and two personal rules make an effective count of 3, since the covered one is not
  // counted again: 2 + 2 - 1.
  s.PersonalRules = {"personal.example", "sub.example.com"};  // the second is covered by a common rule
  // The outer spaces are deliberate input: the report prints "v42" trimmed.
  s.CommonVersion = " v42 ";
  s.CommonUpdatedAt = testing::localTimeText(2026, 2, 1, 12, 0, 0);
  s.LastSyncAt = testing::localTimeText(2026, 2, 3, 9, 0, 0);
  return s;
}

// Service and file are fixed, so a difference between two texts can come only from the report or
// the rules. The default argument is evaluated on each call, which gives every call a fresh
// record.
std::string format(const ServiceDiagnosticsReport& report, const DomainRulesState& rules = syncedRules()) {
  return formatDiagnosticsReport(report, runningService(), outdatedFile(), rules);
}

// Compares the whole text at once, so a moved section, an extra line or a changed space fails.
// Some oddities are intended: the action switch_dns_to_localhost appears as its code, and the last
// error keeps the spaces around it.
TEST(DiagnosticsReportText, AFullReportReadsAsItsGoldenText) {
  const std::string golden =
      "Диагностика Vardelkin\r\n"
      "Итог: Требует внимания\r\n"
      "Исправно: нет\r\n"
      "Сборка: 15.13.35-network-link-changes\r\n"
      "Создано: 03.02.2026 09:05:07\r\n"
      "PID службы: 4242\r\n"
      "\r\n"
      "Служба Windows:\r\n"
      "  установлена=да состояние=работает запуск=автоматически pid=4242\r\n"
      "  EXE-файл службы=C:\\ProgramData\\Vardelkin\\VardelkinService.exe\r\n"
      "  версия файла=другая сборка требуется обновление=да сборка API=15.13.35-network-link-changes\r\n"
      "\r\n"
      "DNS:\r\n"
      "  в настройках включён=да фактически работает=да адрес=127.0.0.1:53 системный DNS локальный=да\r\n"
      "  ревизия=12 применено=03.02.2026 08:30:00 правил=3 запросов=5000 совпадений=321\r\n"
      "  кэш домен→IP: записей=9 последняя сверка=03.02.2026 09:00:00\r\n"
      "  причина применения=обновление настроек\r\n"
      "  DNS: 127.0.0.1 (локальный DNS-прокси)\r\n"
      "  DNS совпадений=127.0.0.53 DNS остальных=127.0.20.53, 127.0.20.54 (исходный DNS: Ethernet) "
      "шлюз=127.0.10.1\r\n"
      "  Ethernet и Wi-Fi: Wi-Fi и Ethernet в одной сети\r\n"
      "\r\n"
      "  Автоматическое включение IPv6 на этом компьютере разрешено: да\r\n"
      "  Резервная копия DNS: требуется исправление; принятие текущих настроек доступно=нет\r\n"
      "  Резервная копия DNS не совпадает с текущими настройками.\r\n"
      "  Причина блокировки: DNS-прокси работает\r\n"
      "Внешний DNS: 127.0.0.53 — отвечает; 127.0.20.53 — нестабильные ответы\r\n"
      "127.0.0.53: запросов 120, ошибок 0, успешных повторов 0; транспорт: udp; проверено: 2026-02-03T06:05:00Z\r\n"
      "127.0.20.53: запросов 40, ошибок 3, успешных повторов 1; транспорт: tcp; проверено: 2026-02-03T06:05:01Z\r\n"
      "Последняя проблема: тайм-аут\r\n"
      "Очередь DNS: выполняется=2 (фоновых=1), ожидает=5\r\n"
      "\r\n"
      "  DNS Ethernet 6, IPv4 (#6): вручную; адреса: 127.0.0.1\r\n"
      "  DNS Ethernet 7, IPv6 (#7): автоматически (DHCP/сеть); адреса: ::1\r\n"
      "Доменные правила:\r\n"
      "  общих=2 личных=2 итоговых=3 применено службой=3\r\n"
      "  слои в службе: общих=2 личных=1\r\n"
      "  версия общего списка=v42 обновлён=01.02.2026 12:00:00\r\n"
      "  последняя синхронизация=03.02.2026 09:00:00\r\n"
      "  редактирование общего списка заблокировано=нет\r\n"
      "\r\n"
      "Мониторинг приложений и автоматическая маршрутизация:\r\n"
      "  мониторинг=да приложений=2 процессов=1 соединений=1\r\n"
      "  автомаршрутизация=да работает=нет маршрутов=2 срок хранения=90 мин\r\n"
      "\r\n"
      "Восстановление:\r\n"
      "  исправно=нет причина=самодиагностика проверено=03.02.2026 09:05:00\r\n"
      "  действия=запущен DNS-Прокси, удалены истёкшие маршруты: 3, switch_dns_to_localhost\r\n"
      "  ошибки восстановления=не удалось запустить автоматическую маршрутизацию |  маршрут не добавлен \r\n"
      "\r\n"
      "Управляемые маршруты:\r\n"
      "  127.0.40.1/32 через 127.0.10.1 истекает=2026-02-03 10:00:01 процесс=telegram.exe "
      "exe=C:\\Apps\\telegram.exe\r\n"
      "  127.0.40.2/32 через 127.0.10.1 истекает=2026-02-03 10:00:02 процесс=discord.exe "
      "exe=C:\\Apps\\discord.exe\r\n"
      "\r\n"
      "Ошибки:\r\n"
      "  - автоматическая маршрутизация включена, но фоновый механизм не запущен\r\n"
      "  -  шлюз не ответил \r\n";
  EXPECT_EQ(format(testing::fullDiagnosticsReport()), golden);
}

// The lines of a text without their CR LF; a bare LF or a missing last line end fails.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // Offset of the next unread line. For "a\r\n\r\nb\r\n" it goes 0, 3, 5, 8 and the loop ends at
  // the size 8, having collected "a", "" and "b"; blank lines are therefore kept and indexes into
  // the result count them.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // A failure that does not return, since the fatal assertions cannot be used in a function
      // that returns a value. The unterminated tail is left out of the result.
      ADD_FAILURE() << "no CR LF after the last line";
      break;
    }
    out.push_back(text.substr(start, end - start));
    // Splitting happens at CR LF pairs, so a bare LF stays inside its piece and is found here. A
    // lone CR would pass.
    EXPECT_EQ(out.back().find('\n'), std::string::npos) << out.back();
    start = end + 2;
  }
  return out;
}

// Compares whole lines, indentation included: a longer line that merely contains the wanted text
// does not match. Each call also repeats the line-end checks of lines() up to the line it finds.
bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(DiagnosticsReportText, ACollectingReportNamesItsJobAndStage) {
  ServiceDiagnosticsReport r = testing::fullDiagnosticsReport();
  r.Collecting = true;
  r.Stage = "  Проверка приложений ";
  std::vector<std::string> l = lines(format(r));
  ASSERT_GT(l.size(), 8u);
  // In the golden text index 6 is the blank line and index 7 the heading "Служба Windows:". The
  // collecting line takes index 7 with a blank line after it, which pushes the heading to 9. The
  // stage is trimmed on the way.
  EXPECT_EQ(l[7], "Сбор отчёта: выполняется · задание 7 · этап Проверка приложений");
  EXPECT_EQ(l[8], "");
  EXPECT_EQ(l[9], "Служба Windows:");
  // A stage of spaces counts as no stage, so the words for a missing one appear instead of an
  // empty end of line.
  r.Stage = " ";
  EXPECT_TRUE(hasLine(format(r), "Сбор отчёта: выполняется · задание 7 · этап не задан"));
}

// The failure text becomes the report's summary, and the other values fall back to zeros, "нет" or
// words for a missing value. The empty rules record does the same for the rules section, so each
// heading still has something readable under it.
TEST(DiagnosticsReportText, AReportThatDidNotArriveStillReads) {
  const std::string text = format(failedServiceDiagnosticsReport("connection refused"), DomainRulesState{});
  for (const char* line :
       {"Итог: connection refused", "Исправно: нет", "Создано: время неизвестно", "PID службы: 0",
        "  в настройках включён=нет фактически работает=нет адрес=не задан системный DNS локальный=нет",
        "  причина применения=не указана", "Внешний DNS: нет свежих проверок",
        "  общих=0 личных=0 итоговых=0 применено службой=0",
        "  версия общего списка=не задан обновлён=время неизвестно",
        "  исправно=нет причина=не указана проверено=время неизвестно", "  отсутствуют", "Ошибки: отсутствуют"}) {
    EXPECT_TRUE(hasLine(text, line)) << line;
  }
  // With both layer counts at zero the line is left out altogether, not printed with zeros.
  EXPECT_FALSE(hasLine(text, "  слои в службе: общих=0 личных=0"));
  // The leading CR LF in the expected ending proves that this is a line of its own and the last
  // one.
  EXPECT_TRUE(text.ends_with("\r\nОшибки: отсутствуют\r\n"));
}

TEST(DiagnosticsReportText, OnlyInterfacesWithSomethingToShowAreListed) {
  ServiceDiagnosticsReport r = testing::fullDiagnosticsReport();
  DNSBackupItem staticOnly = backupRecord(11, 2, "static", {}, {"127.0.0.9"});
  staticOnly.HasDefaultRoute = false;
  // HasDefaultRoute stays as backupRecord() sets it; that is the difference from the third record
  // that puts this one on the list.
  DNSBackupItem routeOnly = backupRecord(12, 2, "automatic", {});
  DNSBackupItem nothing = backupRecord(13, 2, "automatic", {});
  nothing.HasDefaultRoute = false;
  // A name that occurs nowhere else in the report, so one search of the whole text can show that
  // the interface was left out.
  nothing.InterfaceAlias = "Nothing";
  r.DNS.Interfaces = {staticOnly, routeOnly, nothing};
  const std::string text = format(r);
  EXPECT_TRUE(hasLine(text, "  DNS Ethernet 11, IPv4 (#11): вручную; адреса: не задан"));
  EXPECT_TRUE(hasLine(text, "  DNS Ethernet 12, IPv4 (#12): автоматически или вручную без серверов; адреса: не задан"));
  EXPECT_EQ(text.find("Nothing"), std::string::npos);
}

TEST(DiagnosticsReportText, ASyncErrorNamesTheLastSuccessAndTheErrorAsStored) {
  DomainRulesState rules = syncedRules();
  // The spaces must survive into the error line, unlike the stage and the list version, which are
  // trimmed.
  rules.LastSyncError = " сервер недоступен ";
  rules.CommonAdminBlocked = true;
  const std::string text = format(testing::fullDiagnosticsReport(), rules);
  EXPECT_TRUE(
      hasLine(text, "  синхронизация=ошибка, используется локальная копия, последняя успешная=03.02.2026 09:00:00"));
  EXPECT_TRUE(hasLine(text, "  ошибка синхронизации= сервер недоступен "));
  // The error form replaces the usual synchronisation line; the time of the last success moves
  // into it and is not shown twice.
  EXPECT_FALSE(hasLine(text, "  последняя синхронизация=03.02.2026 09:00:00"));
  EXPECT_TRUE(hasLine(text, "  редактирование общего списка заблокировано=да"));
}

// Starts from the full report and empties one source after another, so each phrase looked for
// below was present in the golden text and is missing because of a change made here.
TEST(DiagnosticsReportText, PartsThatOnlySomeReportsHave) {
  ServiceDiagnosticsReport r = testing::fullDiagnosticsReport();
  r.DNSProxy.ParallelLANs.clear();
  // Turns off the whole backup block, including the block reason, although the message and reason
  // are still set in the report.
  r.DNSProxy.BackupRecovery.Required = false;
  // Both counts go to zero because the line about the layers stands for the two together.
  r.DNSProxy.CommonRules = 0;
  r.DNSProxy.PersonalRules = 0;
  r.Recovery["actions"] = JSON::array();
  r.Recovery["errors"] = JSON::array();
  r.ManagedRoutes.Routes.clear();
  r.Errors.reset();
  const std::string text = format(r);
  // "Ошибки:\r\n" includes its line end on purpose: the heading of a list must be gone, while
  // "Ошибки: отсутствуют" on one line is expected.
  for (const char* absent : {"Ethernet и Wi-Fi", "Резервная копия DNS", "Причина блокировки", "слои в службе",
                             "действия=", "ошибки восстановления=", "Ошибки:\r\n"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(text.find("Управляемые маршруты:\r\n  отсутствуют\r\n\r\nОшибки: отсутствуют\r\n"), std::string::npos);
  // A present but empty list must read the same as the missing one left by reset() above.
  r.Errors.emplace();
  EXPECT_TRUE(format(r).ends_with("\r\nОшибки: отсутствуют\r\n"));
  r.Recovery = JSON::array();  // not a recovery record: its zero values
  EXPECT_TRUE(hasLine(format(r), "  исправно=нет причина=не указана проверено=время неизвестно"));
}

// Known texts match after trimming, and by exact case: " failed to start … " is translated,
// "FAILED to restore …" is not. An unknown text comes back untouched, outer spaces included.
TEST(DiagnosticsReportText, RecoveryErrorWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"failed to stop App Auto-route worker", "не удалось остановить автоматическую маршрутизацию"},
      {" failed to start App Auto-route worker ", "не удалось запустить автоматическую маршрутизацию"},
      {"failed to restore DNS from backup/fallback", "не удалось восстановить DNS из резервной копии"},
      {"App Auto-route включён, но worker не запущен",
       "автоматическая маршрутизация включена, но фоновый механизм не запущен"},
      {"FAILED to restore DNS from backup/fallback", "FAILED to restore DNS from backup/fallback"},
      {"  другая ошибка ", "  другая ошибка "},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(localizeRecoveryError(text), want) << text;
  // Errors are joined with " | " and unknown ones keep their spaces, hence the two spaces before
  // the x. Actions are joined with ", ", and the number after the colon in
  // cleanup_expired_routes:3 is carried into the words.
  EXPECT_EQ(localizedRecoveryErrors({"failed to stop App Auto-route worker", " x "}),
            "не удалось остановить автоматическую маршрутизацию |  x ");
  EXPECT_EQ(localizedRecoveryActions({"stop_dns_proxy", "cleanup_expired_routes:3"}),
            "остановлен DNS-Прокси, удалены истёкшие маршруты: 3");
}

// Eight inputs leave five. The empty and blank ones go, and so does the one that both names the
// VPN gateway and calls it unavailable, whatever its case. One of the two parts is not enough:
// "vpn-шлюз не отвечает" and "порт недоступен" stay. The results are trimmed, unlike those of
// localizeRecoveryError(), and duplicates are kept.
TEST(DiagnosticsReportText, RecoveryErrorsTheUserMustActOn) {
  ServiceRecoveryStatus recovery;
  recovery.Errors = {" failed to start App Auto-route worker ",
                     "",
                     "   ",
                     "VPN-ШЛЮЗ 127.0.10.1 НЕДОСТУПЕН",
                     "vpn-шлюз не отвечает",
                     "порт недоступен",
                     "  другая ошибка ",
                     "другая ошибка"};
  EXPECT_EQ(recoveryErrorsRequiringUser(recovery),
            (std::vector<std::string>{"не удалось запустить автоматическую маршрутизацию", "vpn-шлюз не отвечает",
                                      "порт недоступен", "другая ошибка", "другая ошибка"}));
  EXPECT_TRUE(recoveryErrorsRequiringUser(ServiceRecoveryStatus{}).empty());
}

}  // namespace
}  // namespace vk

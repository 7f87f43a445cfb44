// The applications page's report texts, line by line: Cyrillic columns padded by characters
// (not bytes), a longer value pushing its line on, the hints when nothing was found, the quoted
// application of a route pass, and route times at the service's offset.
#include "guiviews/apps_options/app_page_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time_format.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// Appends CR LF after the last line too, as the reports do, so a final "" in an expected list
// stands for a closing blank line.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// A reply with one short and one overlong value in the padded columns: the second process name has
// 26 characters for a width of 22, and the second connection's state has 20 for a width of 12.
ServiceAppConnectionsResponse twoProcessesTwoConnections() {
  ServiceAppConnectionsResponse r;
  r.OK = true;
  r.Enabled = true;
  // Differs from the switches on both sides, so printing it in the place of either neighbour would
  // change the first line.
  r.AutoRouteEnabled = false;
  r.AutoRouteRunning = true;
  r.TrackedApps = 2;
  r.MatchedProcesses = 2;
  r.Count = 2;
  r.ManagedRoutes = 1;
  // Set although the expected report has no such line, so the test fails if the message is ever
  // printed.
  r.Message = "native app monitor via IP Helper API";
  r.Processes = std::vector<AppProcess>{
      {.ProcessID = 4100,
       .ProcessName = "игра",
       .ExePath = "C:\\Игры\\игра.exe",
       .MatchKind = "exe-name",
       .Target = ""},
      {.ProcessID = 77,
       .ProcessName = "очень-длинное-имя-процесса",
       .ExePath = "D:\\x.exe",
       .MatchKind = "full-path",
       .Target = ""},
  };
  AppConnection routed{.ProcessID = 4100,
                       .ProcessName = "игра",
                       .ExePath = "C:\\Игры\\игра.exe",
                       .LocalAddress = "127.0.10.2",
                       .LocalPort = 50000,
                       .RemoteAddress = "203.0.113.10",
                       .RemotePort = 443,
                       .State = "ESTABLISHED",
                       .RouteCandidate = true,
                       .Protocol = "TCP"};
  // Copied so that both connections share one process. The formatter prints RouteCandidate as
  // given and does not work it out from the address, so the flag is changed by hand along with it.
  AppConnection local = routed;
  local.RemoteAddress = "192.168.1.10";
  local.RemotePort = 445;
  local.State = "ESTABLISHED/iphlpapi";
  local.RouteCandidate = false;
  r.Connections = std::vector<AppConnection>{routed, local};
  return r;
}

// In UTF-8 "игра" is 4 characters but 8 bytes: padding to 22 by characters adds 18 spaces, by
// bytes only 14. The 26-character name gets no padding, just the separating space, so its PID
// starts four characters further right than in the row above.
TEST(AppPageReportsTest, TheConnectionsReportPadsByCharactersAndLetsLongValuesPushOn) {
  EXPECT_EQ(
      formatAppConnectionsStatus(twoProcessesTwoConnections()),
      joined({
          "Мониторинг включён: да · автомаршрутизация: нет · работает: да",
          "Приложений: 2 · найденных процессов: 2 · соединений: 2 · управляемых маршрутов: 1",
          "",
          "Найденные процессы:",
          "Процесс                PID     Совпадение   EXE-файл",
          "игра                   4100    exe-name     C:\\Игры\\игра.exe",
          "очень-длинное-имя-процесса 77      full-path    D:\\x.exe",
          "",
          "Соединения:",
          "Протокол Процесс                PID     Удалённый адрес        Порт    Состояние    Маршрут   EXE-файл",
          "TCP     игра                   4100    203.0.113.10           443     ESTABLISHED  да        "
          "C:\\Игры\\игра.exe",
          "TCP     игра                   4100    192.168.1.10           445     ESTABLISHED/iphlpapi нет       "
          "C:\\Игры\\игра.exe",
      }));
}

TEST(AppPageReportsTest, TheConnectionsReportHintsWhenNothingWasFound) {
  const std::vector<std::string> hints = {
      "Мониторинг включён: нет · автомаршрутизация: нет · работает: нет",
      "Приложений: 0 · найденных процессов: 0 · соединений: 0 · управляемых маршрутов: 0",
      "",
      "Процессы по указанным EXE не найдены.",
      "Проверьте путь к EXE-файлу. Сопоставление выполняется по полному пути, имени файла и имени процесса. Если "
      "приложение использует другой дочерний EXE-файл, добавьте его отдельно.",
      "",
      "TCP-соединений выбранных процессов сейчас не найдено.",
      "Возможные причины: приложение не держит активное TCP-соединение, использует другой дочерний процесс или "
      "соединение не было активно в момент проверки.",
  };
  // Absent lists (no tracked entry left) and empty ones read alike.
  ServiceAppConnectionsResponse absent;
  ServiceAppConnectionsResponse empty;
  // emplace() makes the optional hold an empty vector, unlike the unset one in the default reply.
  // The two replies thus take different branches of orEmpty but must give the same text.
  empty.Processes.emplace();
  empty.Connections.emplace();
  EXPECT_EQ(formatAppConnectionsStatus(absent), joined(hints));
  EXPECT_EQ(formatAppConnectionsStatus(empty), joined(hints));
}

// The three replies cover errors without routes, routes without errors, and neither, which fixes
// where the blank lines fall in each layout.
TEST(AppPageReportsTest, TheRoutePassReportQuotesTheApplication) {
  ServiceAppRoutesResponse refused;
  refused.Gateway = "127.0.0.9";
  refused.Errors = {"VPN-шлюз 127.0.0.9 недоступен"};
  ServiceAppRoutesResponse added = refused;
  // The copy is taken for its gateway; left in place, the copied error would add an errors block
  // to this report.
  added.Errors.clear();
  // The numbers form a plausible pass: of 3 connections 2 are candidates, 1 added and 1 changed,
  // and 1 is skipped. The formatter prints them without checking that they add up.
  added.Connections = 3;
  added.Candidates = 2;
  added.Added = 1;
  added.Changed = 1;
  added.Already = 0;
  added.Skipped = 1;
  added.Failed = 0;
  added.ManagedRoutes = 4;
  added.Routes = {"203.0.113.10/32", "198.51.100.7/32"};
  // The name is used for tracing alone, and the lines are written without their endings because
  // joined adds them.
  struct Case {
    const char* name;
    std::string target;
    ServiceAppRoutesResponse reply;
    std::vector<std::string> lines;
  };
  // Shared by the refused reply and the default one. Neither sets a count, so this also relies on
  // the counts starting at zero.
  const std::string zeros =
      "Соединений: 0 · кандидатов: 0 · добавлено: 0 · изменено: 0 · уже существовало: 0 · пропущено: 0 · ошибок: 0 "
      "· управляемых маршрутов: 0";
  // In the second case the target is C:\Игры\"новая".exe once the C++ escapes are resolved.
  // Quoting doubles each backslash and puts one before each inner quote, while the Cyrillic
  // letters stay as they are. An empty target still shows its pair of quotes.
  const std::vector<Case> cases = {
      {"all, refused by the gateway",
       "",
       refused,
       {"Результат автоматической маршрутизации · приложение=\"\" · шлюз=127.0.0.9", zeros, "",
        "Ошибки:", "VPN-шлюз 127.0.0.9 недоступен"}},
      {"selected, with quotes and backslashes",
       "C:\\Игры\\\"новая\".exe",
       added,
       {"Результат автоматической маршрутизации · приложение=\"C:\\\\Игры\\\\\\\"новая\\\".exe\" · шлюз=127.0.0.9",
        "Соединений: 3 · кандидатов: 2 · добавлено: 1 · изменено: 1 · уже существовало: 0 · пропущено: 1 · ошибок: 0 "
        "· управляемых маршрутов: 4",
        "", "Маршруты:", "203.0.113.10/32", "198.51.100.7/32", ""}},
      {"a reply that was not the record",
       "игра.exe",
       ServiceAppRoutesResponse{},
       {"Результат автоматической маршрутизации · приложение=\"игра.exe\" · шлюз=", zeros, ""}},
  };
  for (const Case& c : cases) {
    // Every case fails at the same EXPECT_EQ, so the trace is what tells them apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatAppRoutesStatus(c.target, c.reply), joined(c.lines));
  }
}

TEST(AppPageReportsTest, TheClearReportListsTheRemovedRoutesAndTheErrors) {
  ServiceAppRoutesResponse r;
  r.Cleared = 2;
  r.Failed = 1;
  r.ManagedRoutes = 1;
  r.Routes = {"203.0.113.10/32", "198.51.100.7/32"};
  r.Errors = {"route DELETE 203.0.113.11: отказано"};
  EXPECT_EQ(formatAppRoutesClearStatus(r),
            joined({"Удаление маршрутов: удалено=2, ошибок=1, осталось управляемых=1", "", "203.0.113.10/32",
                    "198.51.100.7/32", "", "Ошибки:", "route DELETE 203.0.113.11: отказано"}));
  // A default reply still gives the counts and the blank line after them, with no errors heading.
  EXPECT_EQ(formatAppRoutesClearStatus(ServiceAppRoutesResponse{}),
            joined({"Удаление маршрутов: удалено=0, ошибок=0, осталось управляемых=0", ""}));
}

TEST(AppPageReportsTest, TheManagedRoutesReportShowsTimesAtTheServicesOffset) {
  // The fraction checks that seconds are cut, not rounded: 08:05:01.75 UTC shows as 11:05:01 at
  // three hours east. The dereference relies on the literal being parsed successfully.
  const auto seen = *parseRFC3339("2026-12-17T08:05:01.75Z");
  ManagedAppRoute game;
  game.Route = "203.0.113.10/32";
  game.IP = "203.0.113.10";
  game.Gateway = "127.0.0.9";
  game.ProcessName = "игра";
  game.ExePath = "C:\\Игры\\игра.exe";
  game.RemotePort = 443;
  game.LastSeenAt = seen;
  game.ExpiresAt = seen + 1h;
  // Leaves the times, port, process name and path unset. The row then shows port 0, the zero time
  // twice, and ends in 24 spaces: one separator, the 22-wide empty name and another separator
  // before the empty path.
  ManagedAppRoute old;
  old.Route = "198.51.100.7/32";
  old.Gateway = "127.0.0.9";

  ServiceManagedRoutesResponse listed;
  listed.Count = 2;
  listed.Routes = {game, old};
  listed.Errors = {"журнал: запись не удалась"};
  // A clean-up that removed nothing while routes remain.
  ServiceManagedRoutesResponse cleaned;
  // Set without any routes, so the expected text shows a count of 3 together with the line for an
  // empty list.
  cleaned.Count = 3;
  // A fixed offset of 10800 seconds for every instant keeps the result independent of the time
  // zone of the machine running the test.
  const ManagedRoutesReportEnv env{.journalPath = "C:\\ProgramData\\Vardelkin\\app_routes.json",
                                   .utcOffset = [](auto) { return 3 * 3600L; }};

  EXPECT_EQ(formatManagedRoutesStatus(listed, env),
            joined({
                "Управляемых маршрутов: 2 · истекло: 0 · удалено: 0 · ошибок: 0",
                "Файл журнала: C:\\ProgramData\\Vardelkin\\app_routes.json",
                "",
                "Маршрут            Шлюз            Порт     Обнаружен           Истекает            Процесс        "
                "        EXE-файл",
                "203.0.113.10/32    127.0.0.9       443      2026-12-17 11:05:01 2026-12-17 12:05:01 игра           "
                "        C:\\Игры\\игра.exe",
                "198.51.100.7/32    127.0.0.9       0        0001-01-01 00:00:00 0001-01-01 00:00:00                "
                "        ",
                "",
                "Ошибки:",
                "журнал: запись не удалась",
            }));
  EXPECT_EQ(
      formatManagedRoutesStatus(cleaned, env),
      joined({"Управляемых маршрутов: 3 · истекло: 0 · удалено: 0 · ошибок: 0",
              "Файл журнала: C:\\ProgramData\\Vardelkin\\app_routes.json", "", "Управляемые маршруты отсутствуют."}));
}

}  // namespace
}  // namespace vk

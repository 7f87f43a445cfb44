/*
 * Turns the service's replies into report texts. Each formatter fills its own ReportLines from top
 * to bottom and returns the result of take(), so no call depends on an earlier one. For managed
 * routes, the environment's offset function travels through formatManagedRoutesStatus into
 * formatAppRouteShownTime, which falls back to the platform's local offset when the function is
 * empty.
 */
#include "guiviews/apps_options/app_page_reports.h"

#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/time_format.h"
#include "core/app_paths.h"
#include "guiviews/framework/report_lines.h"
#include "guiviews/framework/view_texts.h"
#include "platform/environment.h"

namespace vk {
namespace {

// Both branches are lvalues of the same const type, so nothing is copied. The result refers either
// into the caller's optional, and is valid as long as that lives, or to the static empty list.
template <class T>
const std::vector<T>& orEmpty(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

}  // namespace

std::string formatAppRouteShownTime(const OptionalTime& t, const UTCOffsetAt& utcOffset) {
  // At 19 characters this is as long as a real time, so it fills the %-19s columns of the managed
  // routes table exactly.
  if (!t) return "0001-01-01 00:00:00";
  // The offset is looked up for the shown instant, not for now, so times on either side of a clock
  // change each get their own. Calling an empty std::function would throw, hence the test first.
  return formatDateTimeAtOffset(*t, utcOffset ? utcOffset(*t) : platform::localUTCOffsetSeconds(*t));
}

std::string formatAppConnectionsStatus(const ServiceAppConnectionsResponse& r) {
  ReportLines out;
  out.addf("Мониторинг включён: %s · автомаршрутизация: %s · работает: %s", yesNo(r.Enabled), yesNo(r.AutoRouteEnabled),
           yesNo(r.AutoRouteRunning));
  out.addf("Приложений: %d · найденных процессов: %d · соединений: %d · управляемых маршрутов: %d", r.TrackedApps,
           r.MatchedProcesses, r.Count, r.ManagedRoutes);
  out.add("");
  const std::vector<AppProcess>& processes = orEmpty(r.Processes);
  if (!processes.empty()) {
    out.add("Найденные процессы:");
    // The widths here must stay equal to those of the row format below, or the headings drift from
    // their columns.
    out.addf("%-22s %-7s %-12s %s", "Процесс", "PID", "Совпадение", "EXE-файл");
    for (const AppProcess& p : processes) {
      out.addf("%-22s %-7d %-12s %s", p.ProcessName, p.ProcessID, p.MatchKind, p.ExePath);
    }
  } else {
    out.add("Процессы по указанным EXE не найдены.");
    out.add(
        "Проверьте путь к EXE-файлу. Сопоставление выполняется по полному пути, имени файла и имени процесса. Если "
        "приложение использует другой дочерний EXE-файл, добавьте его отдельно.");
  }
  out.add("");
  const std::vector<AppConnection>& connections = orEmpty(r.Connections);
  if (!connections.empty()) {
    out.add("Соединения:");
    out.addf("%-7s %-22s %-7s %-22s %-7s %-12s %-9s %s", "Протокол", "Процесс", "PID", "Удалённый адрес", "Порт",
             "Состояние", "Маршрут", "EXE-файл");
    for (const AppConnection& c : connections) {
      out.addf("%-7s %-22s %-7d %-22s %-7d %-12s %-9s %s", c.Protocol, c.ProcessName, c.ProcessID, c.RemoteAddress,
               c.RemotePort, c.State, yesNo(c.RouteCandidate), c.ExePath);
    }
  } else {
    out.add("TCP-соединений выбранных процессов сейчас не найдено.");
    out.add(
        "Возможные причины: приложение не держит активное TCP-соединение, использует другой дочерний процесс или "
        "соединение не было активно в момент проверки.");
  }
  return out.take();
}

std::string formatAppRoutesStatus(const std::string& target, const ServiceAppRoutesResponse& r) {
  ReportLines out;
  out.addf("Результат автоматической маршрутизации · приложение=%q · шлюз=%s", target, r.Gateway);
  out.addf(
      "Соединений: %d · кандидатов: %d · добавлено: %d · изменено: %d · уже существовало: %d · пропущено: %d · "
      "ошибок: %d · управляемых маршрутов: %d",
      r.Connections, r.Candidates, r.Added, r.Changed, r.Already, r.Skipped, r.Failed, r.ManagedRoutes);
  out.add("");
  if (!r.Routes.empty()) {
    out.add("Маршруты:");
    out.addAll(r.Routes);
    // This blank line belongs to the routes block: it separates routes from errors, and also ends
    // the report when there are no errors.
    out.add("");
  }
  if (!r.Errors.empty()) {
    out.add("Ошибки:");
    out.addAll(r.Errors);
  }
  return out.take();
}

std::string formatAppRoutesClearStatus(const ServiceAppRoutesResponse& r) {
  ReportLines out;
  out.addf("Удаление маршрутов: удалено=%d, ошибок=%d, осталось управляемых=%d", r.Cleared, r.Failed, r.ManagedRoutes);
  out.add("");
  // Routes follow without a heading. With neither routes nor errors the report ends in the blank
  // line added above.
  out.addAll(r.Routes);
  if (!r.Errors.empty()) {
    out.add("");
    out.add("Ошибки:");
    out.addAll(r.Errors);
  }
  return out.take();
}

ManagedRoutesReportEnv localManagedRoutesReportEnv() {
  return ManagedRoutesReportEnv{.journalPath = appRoutesJournalPath(), .utcOffset = {}};
}

std::string formatManagedRoutesStatus(const ServiceManagedRoutesResponse& r, const ManagedRoutesReportEnv& env) {
  ReportLines out;
  out.addf("Управляемых маршрутов: %d · истекло: %d · удалено: %d · ошибок: %d", r.Count, r.Expired, r.Cleared,
           r.Failed);
  out.addf("Файл журнала: %s", env.journalPath);
  out.add("");
  // The list decides, not r.Count: a reply with a count of 3 and no routes prints 3 and then the
  // line saying there are none.
  if (!r.Routes.empty()) {
    out.addf("%-18s %-15s %-8s %-19s %-19s %-22s %s", "Маршрут", "Шлюз", "Порт", "Обнаружен", "Истекает", "Процесс",
             "EXE-файл");
    for (const ManagedAppRoute& route : r.Routes) {
      out.addf("%-18s %-15s %-8d %-19s %-19s %-22s %s", route.Route, route.Gateway, route.RemotePort,
               formatAppRouteShownTime(route.LastSeenAt, env.utcOffset),
               formatAppRouteShownTime(route.ExpiresAt, env.utcOffset), route.ProcessName, route.ExePath);
    }
  } else {
    out.add("Управляемые маршруты отсутствуют.");
  }
  if (!r.Errors.empty()) {
    out.add("");
    out.add("Ошибки:");
    out.addAll(r.Errors);
  }
  return out.take();
}

}  // namespace vk

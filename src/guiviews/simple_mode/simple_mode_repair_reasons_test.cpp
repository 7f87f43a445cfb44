// The reasons the simple check offers to repair: none while the gateway is down, the start
// availability's reasons with the check's own task not counted, then the report's errors and
// the recovery check's, in Russian where the wording table has them, each once, never the
// gateway's unavailability; and the diagnostics API itself when neither it nor the API answered.
#include "guiviews/simple_mode/simple_mode_repair_reasons.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/status_snapshots.h"
#include "systemdns/service_recovery_status.h"

namespace vk {
namespace {

// The four arguments of the function under test, bundled so that a case can alter any of them.
struct RepairInputs {
  bool arrived = true;
  GUISettings settings;
  ServiceDiagnosticsReport report;
  GUIStatusSnapshot s;
};

// The baseline gives an empty list, as the first case checks, so whatever another case yields
// comes from its own change.
RepairInputs nothingToRepair() {
  RepairInputs in;
  // A revision of 0 would itself be a reason, the unfinished setup of this computer.
  in.settings.ValidationRevision = 1;
  in.report.OK = true;
  // Errors is present but empty, which differs from a report without the list; both add nothing.
  in.report.Errors.emplace();
  in.s = testing::healthyStatusSnapshot();
  in.s.AppStatus.AutoRouteEnabled = true;
  in.s.AppStatus.AutoRouteRunning = true;
  return in;
}

// Goes through the real serializer, so the function under test decodes the part as it would a
// stored record.
JSON recoveryWithErrors(std::vector<std::string> errors) {
  ServiceRecoveryStatus r;
  r.Errors = std::move(errors);
  return serviceRecoveryStatusToJSON(r);
}

// The order in want counts, because whole vectors are compared: snapshot reasons come first, then
// report errors, then recovery errors.
struct RepairCase {
  const char* title;
  std::function<void(RepairInputs&)> change;
  std::vector<std::string> want;
};

class SimpleRepairReasonsTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(SimpleRepairReasonsTest, Lists) {
  const RepairCase& c = GetParam();
  RepairInputs in = nothingToRepair();
  c.change(in);
  EXPECT_EQ(simpleDiagnosticRepairReasons(in.arrived, in.settings, in.report, in.s), c.want);
}

const RepairCase kRepairCases[] = {
    {"nothing", [](RepairInputs&) {}, {}},
    {"availability_reasons_first",
     [](RepairInputs& in) {
       // Two faults at once show their order: the unfinished setup is listed before the busy port.
       in.settings.ValidationRevision = 0;
       in.s.ProxyStatus.PortConflict = true;
     },
     {"контрольная настройка этого компьютера ещё не завершена", "UDP-порт 53 занят другим процессом"}},
    {"report_errors_in_russian_once_without_the_gateway",
     [](RepairInputs& in) {
       // The stopped proxy gives the first line. Of the five errors the gateway's is skipped, the
       // blank one dropped, the English one translated, and "dns-прокси не работает" matches the
       // first line despite its case. That leaves two new lines, three in all.
       in.s.ProxyStatus.Running = false;
       in.report.Errors = std::vector<std::string>{"  VPN-ШЛЮЗ 127.0.10.1 недоступен ", " ",
                                                   " failed to restore DNS from backup/fallback ",
                                                   "dns-прокси не работает", "служба не ответила"};
     },
     {"DNS-Прокси не работает", "не удалось восстановить DNS из резервной копии", "служба не ответила"}},
    // What the user switched off with «Остановить» is no fault to repair.
    {"a_deliberate_stop_offers_nothing",
     [](RepairInputs& in) {
       // Switched off throughout and with no LastError set, which reads as the user's own choice.
       in.s.ProxyStatus.Enabled = false;
       in.s.ProxyStatus.Running = false;
       in.s.DNSStatus.SystemDNSLocalhost = false;
       in.s.AppStatus.AutoRouteEnabled = false;
       in.s.AppStatus.AutoRouteRunning = false;
     },
     {}},
    // A start whose undo switched the proxy off again is no stop of the user's: the start is
    // offered again, with what made it fail.
    {"a_failed_start_offers_the_start_with_its_reason",
     [](RepairInputs& in) {
       // Also off, but State and LastError are set and auto-route stays enabled. The error text is
       // carried into the reason after the colon.
       in.s.ProxyStatus.Enabled = false;
       in.s.ProxyStatus.Running = false;
       in.s.ProxyStatus.State = "stopped";
       in.s.ProxyStatus.LastError = "не удалось назначить Windows локальный DNS 127.0.0.1";
       in.s.DNSStatus.SystemDNSLocalhost = false;
     },
     {"запуск DNS-Прокси не завершён: не удалось назначить Windows локальный DNS 127.0.0.1"}},
    {"a_switched_off_monitor_offers_nothing_either", [](RepairInputs& in) { in.s.AppStatus.Enabled = false; }, {}},
    {"recovery_errors_after_the_report_errors",
     [](RepairInputs& in) {
       // The first recovery error repeats the report's and the second is about the gateway, so of
       // the three only the last adds a line.
       in.report.Errors = std::vector<std::string>{"failed to start App Auto-route worker"};
       in.report.Recovery = recoveryWithErrors(
           {"failed to start App Auto-route worker", "vpn-шлюз недоступен", "failed to stop App Auto-route worker"});
     },
     {"не удалось запустить автоматическую маршрутизацию", "не удалось остановить автоматическую маршрутизацию"}},
    {"a_recovery_part_that_is_no_record_adds_nothing",
     [](RepairInputs& in) { in.report.Recovery = JSON::array({"failed to stop App Auto-route worker"}); },
     {}},
    {"the_check_itself_is_not_a_running_task",
     [](RepairInputs& in) { in.s.ProxyStatus.PortConflict = true; },
     {"UDP-порт 53 занят другим процессом"}},
    {"starting_gives_no_availability_reasons_yet_report_errors_count",
     [](RepairInputs& in) {
       // While the proxy starts, the availability has no reasons, so the port conflict is held
       // back. The report's errors do not depend on that and are still listed.
       in.s.ProxyStatus.Starting = true;
       in.s.ProxyStatus.PortConflict = true;
       in.report.Errors = std::vector<std::string>{"служба не ответила"};
     },
     {"служба не ответила"}},
    {"gateway_down_offers_nothing",
     [](RepairInputs& in) {
       // Every other source has something to report here, yet the gateway check returns before any
       // of them is added.
       in.s.GatewayOK = false;
       in.s.ProxyStatus.PortConflict = true;
       in.report.Errors = std::vector<std::string>{"служба не ответила"};
       in.report.Recovery = recoveryWithErrors({"failed to stop App Auto-route worker"});
     },
     {}},
    {"gateway_down_with_the_api_silent_offers_nothing",
     [](RepairInputs& in) {
       // The gateway check also comes before the one for a missing report, so the silent API is
       // not named.
       in.arrived = false;
       in.s.GatewayOK = false;
       in.s.APIOK = false;
     },
     {}},
    {"report_missing_api_answered_keeps_the_snapshot_reasons",
     [](RepairInputs& in) {
       // A report that did not arrive is not read at all: neither its error nor its recovery part
       // may show. The API answered in the snapshot, so it is not named as a reason either.
       in.arrived = false;
       in.s.ProxyStatus.PortConflict = true;
       in.report.Errors = std::vector<std::string>{"не должно попасть"};
       in.report.Recovery = recoveryWithErrors({"failed to stop App Auto-route worker"});
     },
     {"UDP-порт 53 занят другим процессом"}},
    {"report_missing_api_silent_names_the_diagnostics_api",
     [](RepairInputs& in) {
       // The silent API gives two lines: the snapshot's own reason first, then the diagnostics
       // API, appended because the report is missing as well.
       in.arrived = false;
       in.s.APIOK = false;
       in.s.DNSOK = in.s.ProxyOK = in.s.AppOK = false;
     },
     {"работающая служба не отвечает через локальный API", "API диагностики службы недоступен"}},
};

// The titles become test names, so each has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SimpleRepairReasonsTest, ::testing::ValuesIn(kRepairCases),
                         [](const ::testing::TestParamInfo<RepairCase>& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace vk

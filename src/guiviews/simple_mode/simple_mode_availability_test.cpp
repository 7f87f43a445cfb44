// The start availability as a decision table over snapshots, in the order its rules decide: a
// running task, something already starting or stopping, the reasons in their fixed order, the
// gateway, and the two texts of a system that needs nothing; and the two list helpers.
#include "guiviews/simple_mode/simple_mode_availability.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/status_snapshots.h"

namespace vk {
namespace {

// The expected texts are written out in full, so rewording a tooltip in the evaluator also needs
// an edit here. Literals may be split at other places, since adjacent pieces join into one string.
constexpr const char* kBusyTip = "Кнопка недоступна, пока выполняется другая операция.";
constexpr const char* kPendingTip = "Запуск или остановка компонентов уже выполняется. Дождитесь обновления состояния.";
constexpr const char* kResumesTip =
    "VPN-шлюз недоступен. Повторный запуск не требуется: служба автоматически возобновит DNS-Прокси и "
    "маршрутизацию после подключения VPN.";
constexpr const char* kConnectVPNTip =
    "Сначала подключите VPN. Кнопка «Запустить» станет доступна после появления VPN-шлюза.";
constexpr const char* kDoneTip =
    "Запуск уже выполнен: служба, DNS-Прокси и автоматическая маршрутизация работают. Для контроля используйте "
    "кнопку «Проверить».";
constexpr const char* kServiceFileTip =
    "Основные компоненты уже работают. Файл Windows-службы обновляется отдельным предложением и не требует "
    "повторного запуска всей настройки.";

// The three arguments of evaluateSimpleStartAvailability in one object, so a case can change any
// of them through a single function.
struct StartInputs {
  GUISettings settings;
  bool busy = false;
  GUIStatusSnapshot s;
};

// Everything runs, automatic routing included, and the control check is done.
StartInputs allRunning() {
  StartInputs in;
  in.settings.ValidationRevision = 1;
  in.s = testing::healthyStatusSnapshot();
  in.s.AppStatus.AutoRouteEnabled = true;
  in.s.AppStatus.AutoRouteRunning = true;
  return in;
}

// Models a service whose API gives no answer: the flags drop and the DNS, proxy and application
// replies are emptied with them. ServiceInfo, ServiceFile and GatewayOK stay as they were, so a
// case sets those itself.
void apiSilent(GUIStatusSnapshot& s) {
  s.APIOK = false;
  s.DNSOK = s.ProxyOK = s.AppOK = s.RecoveryOK = false;
  s.DNSStatus = {};
  s.ProxyStatus = {};
  s.AppStatus = {};
}

// Wraps an already joined reason list in the tooltip's fixed opening and final full stop. The
// caller writes the "; " separators and the "и ещё" count, so shortSimpleStartReasons is not used
// to check itself.
std::string needsTip(const std::string& reasons) { return "Требуется запуск или исправление: " + reasons + "."; }

// One row of the table: a change to the running system and the complete result expected from it.
// The title also becomes the test name, so it must be unique and use only letters, digits and
// underscores.
struct AvailabilityCase {
  const char* title;
  std::function<void(StartInputs&)> change;
  bool enabled;
  std::vector<std::string> reasons;
  std::string toolTip;
};

class SimpleStartAvailabilityTest : public ::testing::TestWithParam<AvailabilityCase> {};

TEST_P(SimpleStartAvailabilityTest, Decides) {
  const AvailabilityCase& c = GetParam();
  // Built afresh for each case, so changes from one row cannot leak into another.
  StartInputs in = allRunning();
  c.change(in);
  const SimpleStartAvailability got = evaluateSimpleStartAvailability(in.settings, in.busy, in.s);
  // All three fields are compared one by one, so a failure shows whether the state, the list or
  // the text is wrong.
  EXPECT_EQ(got.Enabled, c.enabled);
  EXPECT_EQ(got.Reasons, c.reasons);
  EXPECT_EQ(got.ToolTip, c.toolTip);
}

// Rows follow the order of the rules. Where a row breaks several things at once, it checks which
// rule wins; a row with one change checks that rule alone.
const AvailabilityCase kCases[] = {
    // 1. A running task wins over everything.
    {"busy_over_a_broken_system",
     [](StartInputs& in) {
       // A pending service, an unfinished setup and a lost gateway would each give another result,
       // so the busy text proves that busy is looked at first.
       in.busy = true;
       in.settings.ValidationRevision = 0;
       in.s.ServiceInfo.State = "StartPending";
       in.s.GatewayOK = false;
     },
     false,
     {},
     kBusyTip},
    // 2. Something already starts or stops, whatever else is wrong.
    {"service_start_pending",
     [](StartInputs& in) {
       // The unfinished setup and the silent API would both add reasons, but the pending state
       // returns before any are collected.
       in.settings.ValidationRevision = 0;
       in.s.ServiceInfo.State = "StartPending";
       apiSilent(in.s);
     },
     false,
     {},
     kPendingTip},
    {"service_stop_pending_any_case_and_blanks",
     [](StartInputs& in) { in.s.ServiceInfo.State = "  STOPPENDING "; },
     false,
     {},
     kPendingTip},
    {"proxy_starting",
     [](StartInputs& in) {
       // Running is false as well, which would otherwise give "DNS-Прокси не работает"; the
       // Starting flag returns first.
       in.s.ProxyStatus.Starting = true;
       in.s.ProxyStatus.Running = false;
     },
     false,
     {},
     kPendingTip},
    {"a_starting_flag_that_did_not_arrive_counts_for_nothing",
     [](StartInputs& in) {
       // With ProxyOK false the Starting flag is ignored, so the decision goes on to the reasons
       // and the button is enabled instead of showing the pending text.
       in.s.ProxyOK = false;
       in.s.ProxyStatus.Starting = true;
     },
     true,
     {"состояние DNS-Прокси не получено"},
     needsTip("состояние DNS-Прокси не получено")},
    // 3.1 The control setup.
    {"control_setup_never_done",
     [](StartInputs& in) { in.settings.ValidationRevision = 0; },
     true,
     {"контрольная настройка этого компьютера ещё не завершена"},
     needsTip("контрольная настройка этого компьютера ещё не завершена")},
    {"control_setup_revision_below_zero",
     [](StartInputs& in) { in.settings.ValidationRevision = -3; },
     true,
     {"контрольная настройка этого компьютера ещё не завершена"},
     needsTip("контрольная настройка этого компьютера ещё не завершена")},
    // 3.2 The Windows service: one reason at most, and without the API nothing further.
    {"service_not_installed",
     [](StartInputs& in) {
       // The emptied ServiceInfo also has no state, yet only the missing installation is reported,
       // because that check comes first.
       in.s.ServiceInfo = {};
       apiSilent(in.s);
     },
     true,
     {"Windows-служба не установлена"},
     needsTip("Windows-служба не установлена")},
    {"service_state_blank",
     [](StartInputs& in) {
       // A single blank trims to nothing, so the state counts as unknown and not as some state
       // other than running.
       in.s.ServiceInfo.State = " ";
       apiSilent(in.s);
     },
     true,
     {"состояние Windows-службы неизвестно"},
     needsTip("состояние Windows-службы неизвестно")},
    {"service_stopped",
     [](StartInputs& in) {
       // The list ends with the service: although ProxyOK and AppOK are false, no "not received"
       // reasons join it while the API is silent.
       in.s.ServiceInfo.State = "Stopped";
       apiSilent(in.s);
     },
     true,
     {"Windows-служба не запущена"},
     needsTip("Windows-служба не запущена")},
    {"service_running_api_silent",
     [](StartInputs& in) { apiSilent(in.s); },
     true,
     {"работающая служба не отвечает через локальный API"},
     needsTip("работающая служба не отвечает через локальный API")},
    {"service_running_in_another_case_is_running",
     [](StartInputs& in) { in.s.ServiceInfo.State = " RUNNING "; },
     false,
     {},
     kDoneTip},
    // 3.3 With the API: the proxy.
    {"proxy_off",
     [](StartInputs& in) {
       // Windows DNS pointing elsewhere is set on purpose and must add nothing, because the proxy
       // does not run.
       in.s.ProxyStatus.Enabled = false;
       in.s.ProxyStatus.Running = false;
       in.s.DNSStatus.SystemDNSLocalhost = false;
     },
     true,
     {"DNS-Прокси выключен"},
     needsTip("DNS-Прокси выключен")},
    {"proxy_enabled_not_running_ignores_windows_dns",
     [](StartInputs& in) {
       // DNSOK is false, but a stopped proxy keeps the missing Windows DNS reply out of the list.
       in.s.ProxyStatus.Running = false;
       in.s.DNSOK = false;
     },
     true,
     {"DNS-Прокси не работает"},
     needsTip("DNS-Прокси не работает")},
    {"port_conflict",
     [](StartInputs& in) { in.s.ProxyStatus.PortConflict = true; },
     true,
     {"UDP-порт 53 занят другим процессом"},
     needsTip("UDP-порт 53 занят другим процессом")},
    {"ipv6_required_not_ready",
     [](StartInputs& in) { in.s.ProxyStatus.IPv6Required = true; },
     true,
     {"на нужном интерфейсе отключена поддержка TCP/IPv6"},
     needsTip("на нужном интерфейсе отключена поддержка TCP/IPv6")},
    {"ipv6_required_and_ready",
     [](StartInputs& in) {
       // The row above sets only IPv6Required and so relies on IPv6Ready being false in the
       // starting snapshot; here both are set and the reason disappears.
       in.s.ProxyStatus.IPv6Required = true;
       in.s.ProxyStatus.IPv6Ready = true;
     },
     false,
     {},
     kDoneTip},
    {"protection_required_not_active",
     [](StartInputs& in) { in.s.ProxyStatus.SoftEtherProtection.Required = true; },
     true,
     {"не включён защитный режим для обнаруженного драйвера SoftEther"},
     needsTip("не включён защитный режим для обнаруженного драйвера SoftEther")},
    {"protection_required_and_active",
     [](StartInputs& in) {
       // Active cancels the reason in the same way as IPv6Ready does; Required alone gives it in
       // the row above.
       in.s.ProxyStatus.SoftEtherProtection.Required = true;
       in.s.ProxyStatus.SoftEtherProtection.Active = true;
     },
     false,
     {},
     kDoneTip},
    {"running_proxy_windows_dns_not_received",
     [](StartInputs& in) {
       // The emptied DNSStatus also says that DNS is not local, but the missing reply is reported
       // instead, so one cause gives one reason.
       in.s.DNSOK = false;
       in.s.DNSStatus = {};
     },
     true,
     {"состояние DNS Windows не получено"},
     needsTip("состояние DNS Windows не получено")},
    {"running_proxy_windows_dns_elsewhere",
     [](StartInputs& in) { in.s.DNSStatus.SystemDNSLocalhost = false; },
     true,
     {"DNS Windows не направлен на локальный DNS-Прокси"},
     needsTip("DNS Windows не направлен на локальный DNS-Прокси")},
    {"proxy_status_not_received",
     [](StartInputs& in) {
       // A missing proxy reply ends the proxy checks at once, so the emptied fields are not read
       // as a proxy that is switched off.
       in.s.ProxyOK = false;
       in.s.ProxyStatus = {};
     },
     true,
     {"состояние DNS-Прокси не получено"},
     needsTip("состояние DNS-Прокси не получено")},
    // 3.3 With the API: the application monitor.
    {"monitor_and_routing_off",
     [](StartInputs& in) {
       // Monitor and routing are separate reasons. AutoRouteRunning is false too, but routing that
       // is switched off is not also reported as not working.
       in.s.AppStatus.Enabled = false;
       in.s.AppStatus.AutoRouteEnabled = false;
       in.s.AppStatus.AutoRouteRunning = false;
     },
     true,
     {"мониторинг приложений выключен", "автоматическая маршрутизация выключена"},
     needsTip("мониторинг приложений выключен; автоматическая маршрутизация выключена")},
    {"routing_enabled_not_running",
     [](StartInputs& in) { in.s.AppStatus.AutoRouteRunning = false; },
     true,
     {"автоматическая маршрутизация не работает"},
     needsTip("автоматическая маршрутизация не работает")},
    {"app_status_not_received",
     [](StartInputs& in) {
       // As with the proxy, a missing reply gives one reason and the emptied Enabled flags are not
       // judged.
       in.s.AppOK = false;
       in.s.AppStatus = {};
     },
     true,
     {"состояние мониторинга приложений не получено"},
     needsTip("состояние мониторинга приложений не получено")},
    // Every reason at once, in the fixed order; the tooltip shows three and counts the rest.
    {"all_reasons_in_order",
     [](StartInputs& in) {
       // "Paused" is neither running nor pending, so it gives a service reason, and with APIOK
       // still set the later checks run too. One setup, one service, four proxy and DNS and two
       // application reasons make 8; the tooltip shows 3 and counts 5. Reasons that exclude one
       // another, such as a stopped proxy and missing Windows DNS, cannot appear together.
       in.settings.ValidationRevision = 0;
       in.s.ServiceInfo.State = "Paused";
       in.s.ProxyStatus.PortConflict = true;
       in.s.ProxyStatus.IPv6Required = true;
       in.s.ProxyStatus.SoftEtherProtection.Required = true;
       in.s.DNSOK = false;
       in.s.AppStatus.Enabled = false;
       in.s.AppStatus.AutoRouteEnabled = false;
     },
     true,
     {"контрольная настройка этого компьютера ещё не завершена", "Windows-служба не запущена",
      "UDP-порт 53 занят другим процессом", "на нужном интерфейсе отключена поддержка TCP/IPv6",
      "не включён защитный режим для обнаруженного драйвера SoftEther", "состояние DNS Windows не получено",
      "мониторинг приложений выключен", "автоматическая маршрутизация выключена"},
     needsTip("контрольная настройка этого компьютера ещё не завершена; Windows-служба не запущена; UDP-порт 53 занят "
              "другим процессом; и ещё: 5")},
    // 4. Reasons while the gateway does not answer: disabled, without reasons.
    {"gateway_down_proxy_enabled",
     [](StartInputs& in) {
       // The stopped proxy supplies the reason without which the gateway would not be looked at.
       // Since it is still enabled, the text promises that it resumes by itself.
       in.s.GatewayOK = false;
       in.s.ProxyStatus.Running = false;
     },
     false,
     {},
     kResumesTip},
    {"gateway_down_routing_enabled",
     [](StartInputs& in) {
       // The proxy is off, but AutoRouteEnabled stays true from the starting snapshot, and either
       // flag is enough for the resuming text.
       in.s.GatewayOK = false;
       in.s.ProxyStatus.Enabled = false;
       in.s.ProxyStatus.Running = false;
       in.s.AppStatus.AutoRouteRunning = false;
     },
     false,
     {},
     kResumesTip},
    {"gateway_down_nothing_enabled",
     [](StartInputs& in) {
       // With both the proxy and routing switched off nothing would resume by itself, so the user
       // is told to connect the VPN first.
       in.s.GatewayOK = false;
       in.s.ProxyStatus.Enabled = false;
       in.s.ProxyStatus.Running = false;
       in.s.AppStatus.AutoRouteEnabled = false;
       in.s.AppStatus.AutoRouteRunning = false;
     },
     false,
     {},
     kConnectVPNTip},
    {"gateway_down_flags_that_did_not_arrive_count_for_nothing",
     [](StartInputs& in) {
       // Both enabled flags are still true in the snapshot, but with ProxyOK and AppOK false they
       // must not lead to the promise of an automatic restart.
       in.s.GatewayOK = false;
       in.s.ProxyOK = false;
       in.s.AppOK = false;
     },
     false,
     {},
     kConnectVPNTip},
    {"gateway_down_service_not_installed",
     [](StartInputs& in) {
       // A missing service is a reason to start, yet the gateway rule still keeps the button
       // disabled and returns an empty list.
       in.s.GatewayOK = false;
       in.s.ServiceInfo = {};
       apiSilent(in.s);
     },
     false,
     {},
     kConnectVPNTip},
    // 5. Nothing to do.
    {"all_running", [](StartInputs&) {}, false, {}, kDoneTip},
    {"all_running_gateway_down_still_done", [](StartInputs& in) { in.s.GatewayOK = false; }, false, {}, kDoneTip},
    {"all_running_service_file_outdated",
     [](StartInputs& in) { in.s.ServiceFile.UpdateNeeded = true; },
     false,
     {},
     kServiceFileTip},
    {"service_file_outdated_does_not_hide_reasons",
     [](StartInputs& in) {
       // The outdated file has its own text only when the reason list is empty; a port conflict
       // therefore still enables the button.
       in.s.ServiceFile.UpdateNeeded = true;
       in.s.ProxyStatus.PortConflict = true;
     },
     true,
     {"UDP-порт 53 занят другим процессом"},
     needsTip("UDP-порт 53 занят другим процессом")},
};

INSTANTIATE_TEST_SUITE_P(Rules, SimpleStartAvailabilityTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AvailabilityCase>& p) {
                           // The title replaces the numeric index in the test name, so a failing
                           // row can be found and filtered by what it checks.
                           return std::string(p.param.title);
                         });

// Five texts go in and two remain: the first is trimmed, the empty and blank ones are dropped, the
// fourth repeats the first in other letter case, and the fifth is new.
TEST(SimpleStartReasonsTest, AppendTrimsAndKeepsEachReasonOnce) {
  std::vector<std::string> list;
  list = appendSimpleStartReason(std::move(list), "  DNS-Прокси выключен \t");
  list = appendSimpleStartReason(std::move(list), "");
  // A no-break space between ordinary ones must also count as blank, so trimming has to handle
  // more than ASCII.
  list = appendSimpleStartReason(std::move(list), " \u00A0 ");
  // The comparison has to ignore case in Cyrillic as well as Latin letters. The result keeps the
  // spelling that was added first.
  list = appendSimpleStartReason(std::move(list), "dns-прокси ВЫКЛЮЧЕН");
  list = appendSimpleStartReason(std::move(list), "Windows-служба не запущена");
  EXPECT_EQ(list, (std::vector<std::string>{"DNS-Прокси выключен", "Windows-служба не запущена"}));
}

TEST(SimpleStartReasonsTest, ShortListShowsThreeAndCountsTheRest) {
  // One-letter reasons keep the expected strings short; each row below takes the first count of
  // them.
  const std::vector<std::string> all = {"а", "б", "в", "г", "д"};
  // Counts 3 and 4 sit on either side of the limit: three reasons get no suffix, the fourth
  // becomes "и ещё: 1". An empty list must give an empty string.
  const struct {
    std::size_t count;
    const char* want;
  } cases[] = {{0, ""}, {1, "а"}, {3, "а; б; в"}, {4, "а; б; в; и ещё: 1"}, {5, "а; б; в; и ещё: 2"}};
  for (const auto& c : cases) {
    // The cast turns the unsigned count into the signed offset type of the iterator.
    const std::vector<std::string> reasons(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.count));
    // The count is added to the failure message because all rows share this one check.
    EXPECT_EQ(shortSimpleStartReasons(reasons), c.want) << c.count;
  }
}

}  // namespace
}  // namespace vk

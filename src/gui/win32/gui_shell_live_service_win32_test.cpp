// The Windows window against the Linux build's real service on a fresh simulated machine, both
// in a network of their own (scripts/wine-service-window runs this suite there and names the
// machine's folder in VARDELKIN_TEST_MACHINE; elsewhere it is skipped). The DNS-proxy page's
// "Запустить" points every interface's Windows DNS at the proxy and a matched name resolved
// through it gets its host route via the gateway; "Остановить" puts every interface's DNS back
// field by field; the simple layout's "Запустить" and "Остановить" do the same; after each step
// the status lamps say what the service's API says, and a start from the DNS page after a simple
// stop leaves no report of the stop. With the proxy kept answering, the service's "Остановить"
// pressed with Enter asks first, and its «Нет» leaves the keyboard on that button. Every other
// press is the message a click sends, given only while a user could click the control: shown,
// enabled and not covered.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/config.h"
#include "core/gui_settings.h"
#include "core/service_api_client.h"
#include "dnsproxy/kept_proxy_stop.h"
#include "gui/win32/control_commands.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/test_keyboard_win32.h"
#include "gui/win32/test_window_win32.h"
#include "gui/win32/validation_offers_postponed_win32.h"
#include "gui/win32/win32_shell.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/status/gui_status_view.h"
#include "guiviews/status/privileged_actions.h"
#include "guiviews/window/gui_window_flows.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "support/fake_upstream.h"
#include "support/temp_dir.h"

namespace vk::gui::win32 {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The demo machine's network (scripts/run-service): the VPN gateway, the match DNS server and
// what that server answers for every name.
constexpr const char* kGateway = "198.51.100.1";
constexpr const char* kMatchDNS = "198.51.100.53";
constexpr unsigned char kMatchAnswer[4] = {203, 0, 113, 10};
constexpr const char* kMatchAnswerText = "203.0.113.10";

// Message boxes nobody expects (a question of a flow the test does not answer) are closed as
// soon as they show, and their texts kept, so the test fails instead of waiting on them. A
// thread timer: the boxes' own loops dispatch it too.
class UnexpectedBoxes {
 public:
  UnexpectedBoxes() {
    active() = this;
    timer_ = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
      if (active() != nullptr) active()->closeOpenBoxes();
    });
  }
  ~UnexpectedBoxes() {
    KillTimer(nullptr, timer_);
    active() = nullptr;
  }
  UnexpectedBoxes(const UnexpectedBoxes&) = delete;
  UnexpectedBoxes& operator=(const UnexpectedBoxes&) = delete;

  std::vector<std::string> seen;
  // The title of the one box the test expects: answered with Enter, as a user who takes its
  // default button, and its text kept in `answered`.
  std::string answerWithEnter;
  std::vector<std::string> answered;

 private:
  static UnexpectedBoxes*& active() {
    static UnexpectedBoxes* current = nullptr;
    return current;
  }
  void closeOpenBoxes() {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(h, cls, 16);
          if (!IsWindowVisible(h) || lstrcmpW(cls, L"#32770") != 0) return TRUE;
          auto* self = reinterpret_cast<UnexpectedBoxes*>(p);
          std::string text = controlText(h);
          const bool expected = !self->answerWithEnter.empty() && text == self->answerWithEnter;
          EnumChildWindows(
              h,
              [](HWND child, LPARAM t) -> BOOL {
                *reinterpret_cast<std::string*>(t) += "\n" + controlText(child);
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&text));
          if (expected) {
            HWND focus = GetFocus();
            if (focus == nullptr || !IsChild(h, focus)) return TRUE;  // not yet active: the next tick
            self->answerWithEnter.clear();
            self->answered.push_back(text);
            PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
            return TRUE;
          }
          self->seen.push_back(text);
          PostMessageW(h, WM_CLOSE, 0, 0);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
  }

  UINT_PTR timer_ = 0;
};

std::string windowsPath(std::string folder, const std::string& name) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder + name;
}

class Win32LiveServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto machine = platform::getEnv("VARDELKIN_TEST_MACHINE");
    if (!machine || machine->empty()) {
      GTEST_SKIP() << "needs the Linux build's service on a simulated machine: scripts/wine-service-window runs it";
    }
    machineFolder = *machine;
    setAppLogSink([this](const std::string& line) { shell.log.appendLine(line); });
    shell.dispatch.setGUIThread(std::this_thread::get_id());
    // The service's copy of the executable is this program, so no update of it is offered; the
    // user ran the control check with this build before.
    const std::string service = serviceBinaryPath();
    std::filesystem::create_directories(std::filesystem::path(service).parent_path());
    ASSERT_TRUE(CopyFileW(std::filesystem::path(*platform::executablePath()).wstring().c_str(),
                          std::filesystem::path(service).wstring().c_str(), FALSE));
    markStartupValidationComplete();
  }
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    pumpMessagesUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s);
    setAppLogSink(nullptr);
    pumpMessagesUntilIdle();
    EXPECT_TRUE(boxes.seen.empty()) << ::testing::PrintToString(boxes.seen);
  }

  void openWindow() {
    GUIStartOptions o;
    o.config = defaultConfig();
    o.config.Gateway = kGateway;
    o.config.MatchDNS = kMatchDNS;
    o.config.DomainSuffixes = {"example.com"};
    o.trayFactory = [](TrayCallbacks) -> Result<std::unique_ptr<TrayIconView>> {
      return fail("область уведомлений системы недоступна");
    };
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  // The machine's state document of that name ("network"), read as the simulation left it.
  json machineDoc(const std::string& name) const {
    std::ifstream in(windowsPath(machineFolder, name + ".json"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
  }
  void setMachineFaults(const std::string& rules) const {
    std::ofstream out(windowsPath(machineFolder, "faults.json"), std::ios::binary | std::ios::trunc);
    out << rules;
  }
  json dnsSettings() const {
    json out = json::array();
    const json doc = machineDoc("network");
    if (doc.is_object() && doc["adapters"].is_array()) {
      for (const json& adapter : doc["adapters"]) out.push_back(adapter["dns"]);
    }
    return out;
  }
  // The interfaces whose Windows DNS the proxy takes over: those that had a DNS server (the
  // demo's VPN adapter has none).
  static std::vector<std::size_t> interfacesWithDNS(const json& dns) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < dns.size(); ++i) {
      const json& v4 = dns[i]["ipv4"];
      if (!v4.value("nameServer", std::string()).empty() || !v4.value("dhcpServers", json::array()).empty()) {
        out.push_back(i);
      }
    }
    return out;
  }
  bool everyInterfaceUsesTheProxy() const {
    const json dns = dnsSettings();
    if (managed.empty() || dns.size() != before.size()) return false;
    for (const std::size_t i : managed) {
      if (dns[i]["ipv4"]["nameServer"] != "127.0.0.1") return false;
    }
    return true;
  }
  std::set<std::string> hostRoutes() const {
    std::set<std::string> out;
    const json doc = machineDoc("network");
    if (!doc.is_object() || !doc["routes"].is_array()) return out;
    for (const json& r : doc["routes"]) {
      if (r.value("prefixLength", 0) == 32) {
        out.insert(r.value("destination", std::string()) + " via " + r.value("nextHop", std::string()));
      }
    }
    return out;
  }

  // Asks the proxy on 127.0.0.1:53 for an A record; true when the answer is the match DNS
  // server's.
  static bool resolvedByTheMatchServer(const std::string& name, std::uint16_t id) {
    const std::vector<std::uint8_t> query = vk::testing::FakeUpstream::buildQuery(id, name);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    const DWORD wait = 20000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(53);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> reply(4096);
    int n = -1;
    if (sendto(s, reinterpret_cast<const char*>(query.data()), static_cast<int>(query.size()), 0,
               reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) == static_cast<int>(query.size())) {
      n = recv(s, reply.data(), static_cast<int>(reply.size()), 0);
    }
    closesocket(s);
    if (n < 16) return false;
    const auto byte = [&](int i) { return static_cast<unsigned char>(reply[static_cast<std::size_t>(i)]); };
    const bool sameID = byte(0) == (id >> 8) && byte(1) == (id & 0xff);
    const bool noError = (byte(3) & 0x0f) == 0;
    const bool answered = (byte(6) << 8 | byte(7)) >= 1;
    return sameID && noError && answered &&
           std::equal(kMatchAnswer, kMatchAnswer + 4, reply.begin() + (n - 4),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
  }

  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  int level(int line) const {
    UISlot* lamp = shell.slot(lampSlot(line));
    return lamp ? lamp->lampLevel() : -1;
  }
  std::string lamps() const {
    std::string out;
    for (int i = 0; i < kStatusLines; ++i) out += std::to_string(level(i)) + " " + text(lampLabelSlot(i)) + "\n";
    return out;
  }
  bool idle() const { return shell.tasks.busyTasks() == 0; }

  // The click's message, once a user could click the control and no task runs.
  void press(HWND control, const std::string& what) {
    ASSERT_NE(control, nullptr) << what;
    ASSERT_TRUE(pumpMessagesUntil([&] { return win32::testing::clickable(control) && idle(); }, 90s))
        << what << " cannot be clicked: visible " << IsWindowVisible(control) << ", enabled "
        << IsWindowEnabled(control) << "\n"
        << lamps();
    SendMessageW(control, BM_CLICK, 0, 0);
  }
  void press(const std::string& slot) { press(shell.window()->control(slot), slot); }

  // The advanced layout's tab of that title, clicked where its tab is drawn.
  void openTab(const std::string& title) {
    const Win32Control* tabs = nullptr;
    int index = -1;
    std::vector<const Win32Control*> todo{&shell.window()->rootControl()};
    while (!todo.empty() && tabs == nullptr) {
      const Win32Control* c = todo.back();
      todo.pop_back();
      for (int i = 0; c->node->kind == UIKind::tabs && i < static_cast<int>(c->node->children.size()); ++i) {
        if (c->node->children[static_cast<std::size_t>(i)].text == title && IsWindowVisible(c->hwnd)) {
          tabs = c;
          index = i;
        }
      }
      for (const Win32Control* child : c->children) todo.push_back(child);
    }
    ASSERT_NE(tabs, nullptr) << "no shown tab " << title;
    RECT item{};
    ASSERT_TRUE(SendMessageW(tabs->hwnd, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    POINT at{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
    POINT onScreen = at;
    ClientToScreen(tabs->hwnd, &onScreen);
    ASSERT_EQ(WindowFromPoint(onScreen), tabs->hwnd) << "the tab " << title << " is covered";
    const LPARAM where = MAKELPARAM(at.x, at.y);
    SendMessageW(tabs->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, where);
    SendMessageW(tabs->hwnd, WM_LBUTTONUP, 0, where);
    ASSERT_TRUE(pumpMessagesUntil([&] { return SendMessageW(tabs->hwnd, TCM_GETCURSEL, 0, 0) == index; }, 10s))
        << title;
  }

  // The lamps once they say what the service says now: a running service and its API with its
  // process id, the proxy running or not as the API reports it, and the Windows DNS in step
  // with the proxy.
  void expectLampsFollowTheService(bool proxyRunning) {
    auto http = platform::makeHTTPClient();
    const auto [apiOK, api] = queryServiceAPIStatus(*http);
    ASSERT_TRUE(apiOK) << api.Message;
    const auto [proxyOK, proxy] = queryDNSProxyStatus(*http);
    ASSERT_TRUE(proxyOK);
    ASSERT_EQ(proxy.Running, proxyRunning);
    const std::string pid = "PID=" + std::to_string(api.PID);
    const std::string running = proxy.Running ? "работает=да" : "работает=нет";
    const int proxyLevel = proxy.Running ? 1 : proxy.Enabled ? 0 : 3;
    EXPECT_TRUE(pumpMessagesUntil(
        [&] {
          return level(kServiceLine) == 1 && text(lampLabelSlot(kServiceLine)).starts_with("Служба: работает") &&
                 text(lampLabelSlot(kServiceLine)).ends_with(pid) && level(kServiceAPILine) == 1 &&
                 text(lampLabelSlot(kServiceAPILine)).starts_with("API службы: доступен, " + pid + ",") &&
                 level(kDNSProxyLine) == proxyLevel &&
                 text(lampLabelSlot(kDNSProxyLine)).starts_with("DNS-Прокси: " + running) && level(kDNSLine) == 1;
        },
        60s))
        << "the service: " << pid << ", proxy running " << proxy.Running << ", enabled " << proxy.Enabled
        << "\nthe lamps:\n"
        << lamps();
  }

  // A matched name through the proxy, answered by the match DNS server, and its host route via
  // the gateway once it is answered. (The start's warm-up of the rules may have added the route
  // already: every name gets the same answer here.)
  void expectAMatchedNameRoutedViaTheGateway(std::uint16_t id) {
    ASSERT_TRUE(resolvedByTheMatchServer("www.example.com", id));
    const std::string route = std::string(kMatchAnswerText) + " via " + kGateway;
    EXPECT_TRUE(hostRoutes().contains(route)) << ::testing::PrintToString(hostRoutes());
  }

  // From the simple layout: the advanced one's DNS-proxy page and its "Запустить", until every
  // interface uses the proxy.
  void startFromTheProxyPage() {
    ASSERT_NO_FATAL_FAILURE(press("advancedModeCheck"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return shell.advancedMode(); }, 10s));
    ASSERT_NO_FATAL_FAILURE(openTab("DNS-Прокси"));
    ASSERT_NO_FATAL_FAILURE(press("dnsProxyStartButton"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return everyInterfaceUsesTheProxy() && idle(); }, 120s))
        << dnsSettings().dump() << "\n"
        << text("dnsSettingsStatusLabel");
  }

  std::string machineFolder;
  json before;  // every interface's DNS settings before the window starts anything
  std::vector<std::size_t> managed;
  vk::testing::ScopedAppFolders folders;
  ValidationOffersPostponed postponedValidation;
  UnexpectedBoxes boxes;
  Win32GUIShell shell;
};

TEST_F(Win32LiveServiceTest, TheProxyPageAndTheSimpleButtonsSwitchTheMachinesDNSAndTheLampsFollow) {
  // The service answers before the window opens, so its first pass finds it.
  auto http = platform::makeHTTPClient();
  ASSERT_TRUE(waitForServiceAPI(120s, *http).first);
  before = dnsSettings();
  managed = interfacesWithDNS(before);
  ASSERT_FALSE(managed.empty()) << before.dump();
  ASSERT_FALSE(everyInterfaceUsesTheProxy());
  ASSERT_NO_FATAL_FAILURE(openWindow());
  ASSERT_NO_FATAL_FAILURE(expectLampsFollowTheService(false));

  // The advanced layout's DNS-proxy page.
  ASSERT_NO_FATAL_FAILURE(startFromTheProxyPage());
  // The start's stages went to the simple layout's lines too, and so did its outcome: no stage
  // is left there as if the start still ran.
  ASSERT_TRUE(pumpMessagesUntilIdle());
  for (int panel = 0; panel < 2; ++panel) {
    const std::string simple = text(slotOf("simpleStatusLabels", panel));
    EXPECT_FALSE(simple.starts_with("[3/5] ")) << simple;
  }
  ASSERT_NO_FATAL_FAILURE(expectAMatchedNameRoutedViaTheGateway(0x4141));
  ASSERT_NO_FATAL_FAILURE(expectLampsFollowTheService(true));

  ASSERT_NO_FATAL_FAILURE(press("dnsProxyStopButton"));
  ASSERT_TRUE(pumpMessagesUntil([&] { return dnsSettings() == before && idle(); }, 120s))
      << dnsSettings().dump() << "\nbefore: " << before.dump();
  // The lamps took the stop's own reply: once the window has worked off what the stop posted,
  // the proxy's line no longer shows it running, whatever pass comes next.
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_TRUE(text(lampLabelSlot(kDNSProxyLine)).starts_with("DNS-Прокси: работает=нет"))
      << text(lampLabelSlot(kDNSProxyLine));
  ASSERT_NO_FATAL_FAILURE(expectLampsFollowTheService(false));

  // The simple layout's buttons.
  ASSERT_NO_FATAL_FAILURE(press("advancedModeCheck"));
  ASSERT_TRUE(pumpMessagesUntil([&] { return !shell.advancedMode(); }, 10s));
  const std::string status = slotOf("simpleStatusLabels", 0);
  ASSERT_NO_FATAL_FAILURE(press(slotOf("simpleStartButtons", 0)));
  ASSERT_TRUE(pumpMessagesUntil([&] { return everyInterfaceUsesTheProxy() && idle(); }, 180s))
      << dnsSettings().dump() << "\n"
      << text(status);
  EXPECT_TRUE(text(status).starts_with("Запуск завершён. ")) << text(status);
  ASSERT_NO_FATAL_FAILURE(expectAMatchedNameRoutedViaTheGateway(0x4242));
  ASSERT_NO_FATAL_FAILURE(expectLampsFollowTheService(true));

  ASSERT_NO_FATAL_FAILURE(press(slotOf("simpleStopButtons", 0)));
  ASSERT_TRUE(pumpMessagesUntil([&] { return dnsSettings() == before && idle(); }, 120s))
      << dnsSettings().dump() << "\nbefore: " << before.dump() << "\n"
      << text(status);
  EXPECT_EQ(text(status), "Остановлено. Исходные DNS восстановлены.");
  // The DNS page and the status page tell this stop too, not the start or a diagnosis stage.
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(text("dnsSettingsStatusLabel"), "Остановлено. Исходные DNS восстановлены.");
  EXPECT_TRUE(text("diagnosticsReportLabel").starts_with("Самодиагностика завершена: "))
      << text("diagnosticsReportLabel");
  ASSERT_NO_FATAL_FAILURE(expectLampsFollowTheService(false));

  // A start from the DNS page after that stop: the simple layout's report boxes no longer tell
  // of the stopped proxy beside the running one.
  for (int panel = 0; panel < 2; ++panel) ASSERT_FALSE(text(slotOf("simpleReportBoxes", panel)).empty()) << panel;
  ASSERT_NO_FATAL_FAILURE(startFromTheProxyPage());
  ASSERT_NO_FATAL_FAILURE(expectLampsFollowTheService(true));
  // A left report is named by its first line.
  const auto firstLine = [](const std::string& s) { return s.substr(0, s.find('\r')); };
  for (int panel = 0; panel < 2; ++panel) {
    const std::string box = text(slotOf("simpleReportBoxes", panel));
    EXPECT_TRUE(box.empty()) << panel << ": " << firstLine(box);
  }
  EXPECT_TRUE(text("diagnosticsReportBox").empty()) << firstLine(text("diagnosticsReportBox"));

  // Windows' DNS cannot be put back now, so the stop keeps the proxy answering and the service's
  // "Остановить" asks first. Pressed with Enter and answered with the box's default «Нет», the
  // service runs on and the keyboard is back on that button.
  setMachineFaults(R"({"rules": [{"program": "netsh.exe", "args_contains": "set", "action": "fail"}]})");
  ASSERT_NO_FATAL_FAILURE(press("dnsProxyStopButton"));
  ASSERT_TRUE(pumpMessagesUntil(
      [&] { return idle() && !queryKeptProxyNote(*http, kDNSProxyStatusTimeout, serviceAPIBaseURL()).empty(); }, 120s))
      << text("dnsSettingsStatusLabel");
  ASSERT_NO_FATAL_FAILURE(openTab("Служба"));
  HWND stop = shell.window()->control("serviceStopButton");
  ASSERT_TRUE(pumpMessagesUntil([&] { return win32::testing::clickable(stop) && idle(); }, 60s));
  SetFocus(stop);
  boxes.answerWithEnter = "Остановка службы";
  PostMessageW(stop, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(pumpMessagesUntil([&] { return !boxes.answered.empty() && idle(); }, 60s))
      << text(kServiceActionStatusSlot);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(text(kServiceActionStatusSlot), "Остановка службы: отменено");
  EXPECT_EQ(GetFocus(), stop) << win32::testing::nameOf(GetFocus());
  EXPECT_TRUE(queryServiceAPIStatus(*http).first);
  setMachineFaults(R"({"rules": []})");
}

}  // namespace
}  // namespace vk::gui::win32

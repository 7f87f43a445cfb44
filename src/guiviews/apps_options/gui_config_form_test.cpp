// The GUI's configuration form over a scripted service, slot handles without a window, a
// scripted file dialog and the real configuration files in a temporary machine: the form read
// over the GUI's configuration, the tracked list's buttons, the options save with its log
// lines and the edits it keeps while the service is down, and the DNS settings form.
#include "guiviews/apps_options/gui_config_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/config_json.h"
#include "core/config_sync.h"
#include "guiviews/apps_options/gui_config_save.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/framework/main_window_description.h"
#include "support/fake_ui_slots.h"
#include "support/scripted_dialogs.h"
#include "support/scripted_http_client.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::FakeSlot;
using testing::ScriptedHTTPClient;

// Method, blank and path without the base URL. The same text keys the scripted answers and picks
// the matching requests out in posted(), so both follow a change here.
const std::string kConfigPostRequest = "POST /config";

// The revision, rule count and time come back in the status label: 7 and 12 are expected there as
// "rev 7, правил 12".
ScriptedHTTPClient::Answer configAppliedReply(std::uint64_t revision, std::int64_t rules,
                                              const std::string& appliedAt) {
  return ScriptedHTTPClient::reply(
      200, sformat(R"({"ok":true,"message":"config saved","dns_proxy":{"config_revision":%d,"config_applied_at":"%s",)"
                   R"("domain_rules":%d}})",
                   revision, appliedAt, rules));
}

// Answers 500, which the tests treat differently from 400: after a 500 the settings are still
// written to the file, after a 400 nothing is stored. The message goes into the JSON unescaped, so
// it must hold no quote or backslash.
ScriptedHTTPClient::Answer configRefusedReply(const std::string& message) {
  return ScriptedHTTPClient::reply(500, sformat(R"({"ok":false,"message":"%s"})", message));
}

// Runs the form with no real thread, window or network. Starting a task thread merely puts its
// body into held, and runTasks() runs it on the test's own thread, so a test can look at the state
// between a click and the end of its task. The configuration files are real ones in temporary
// folders.
class GUIConfigFormTest : public ::testing::Test {
 protected:
  GUIConfigFormTest()
      : tasks(GUITaskHooks{.log = [](const std::string&) {},
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {
    // The fields set below get recognisable values, so that a value carried through can be told
    // from one that fell back to a default.
    start = defaultConfig();
    start.Gateway = "127.0.0.9";
    start.MatchDNS = "198.51.100.8";
    start.AppRouteTTLMinutes = 90;
    start.CommonDomainSuffixes = {"common.example.org"};
    start.PersonalDomainSuffixes = {"personal.example.net"};
    start.RiskyVPNDriverConsent = "consent-7";
    start.TrackedApps = {"C:\\Games\\Game.exe", "browser.exe"};
  }

  // The form over every control, each filled as the window fills it from the configuration.
  GUIConfigForm& makeForm(bool withControls = true) {
    GUIConfigFormDeps d;
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.http = http;
    // Taken from the scripted client, because posted() cuts this prefix off the recorded URLs.
    d.baseURL = http->baseURL();
    d.prompts = &prompts;
    d.trackedAppsListBox = &slots.add("trackedAppsListBox", UIKind::listBox);
    d.dnsSettingsStatusLabel = &slots.add("dnsSettingsStatusLabel");
    // Without controls the edit and check box pointers stay null, while the list box and the
    // status label are still there.
    if (withControls) {
      d.gatewayEdit = &slots.add("gatewayEdit", UIKind::lineEdit);
      d.matchDNSEdit = &slots.add("matchDNSEdit", UIKind::lineEdit);
      d.dnsProxyEnabledCheck = &slots.add("dnsProxyEnabledCheck", UIKind::checkBox);
      d.appMonitorCheck = &slots.add("appMonitorCheck", UIKind::checkBox);
      d.appAutoRouteCheck = &slots.add("appAutoRouteCheck", UIKind::checkBox);
      d.appRouteTTLEdit = &slots.add("appRouteTTLEdit", UIKind::lineEdit);
      // The form does not fill its edits, so they are filled here. Left empty, the edits would be
      // read back as an empty gateway and DNS server, and a save would carry defaults instead of
      // the start values.
      d.gatewayEdit->setText(start.Gateway);
      d.matchDNSEdit->setText(start.MatchDNS);
      d.appRouteTTLEdit->setText(std::to_string(start.AppRouteTTLMinutes));
    }
    d.statusGateway = &statusGateway;
    d.guiReady = &guiReady;
    d.requestStatusRefresh = [this](bool probe) { refreshes.push_back(probe); };
    d.handOverWhenServiceAnswers = [this] { ++handOvers; };
    d.log = [this](const std::string& line) { logged.push_back(line); };
    // Replaces the form of an earlier call, so a reference that call returned is no longer valid.
    form.emplace(std::move(d), start);
    return *form;
  }

  // Dereferenced without a null check: the name must be one makeForm has added.
  FakeSlot& slot(const std::string& name) { return *static_cast<FakeSlot*>(slots.slot(name)); }

  // Runs the task chains started so far, and the tasks they take up, on this thread.
  void runTasks() {
    while (!held.empty()) {
      // Moved out and popped before it runs, since a body may start another chain and so push onto
      // the deque.
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }

  // The configurations the service was handed, in order.
  std::vector<VeskConfig> posted() const {
    std::vector<VeskConfig> out;
    for (const platform::HTTPRequest& r : http->requests()) {
      // Other requests are skipped. The URL is assumed to start with the base URL, which holds
      // because makeForm hands the form that very base.
      if (r.method + " " + r.url.substr(http->baseURL().size()) != kConfigPostRequest) continue;
      // Decoded over an empty configuration and not over start, so a field missing from the body
      // is not quietly filled with the expected value.
      auto decoded = decodeConfigOver(r.body, VeskConfig{});
      EXPECT_TRUE(decoded) << r.body;
      // A body that does not decode fails the test above and is left out, so the result may be
      // shorter than the number of posts.
      if (decoded) out.push_back(*decoded);
    }
    return out;
  }

  int logCount(const std::string& line) const {
    // Counts whole equal lines; a line that merely contains the text does not count.
    return static_cast<int>(std::count(logged.begin(), logged.end(), line));
  }

  // The machine-wide folder cannot be made: a file stands where its parent should be.
  void blockMachineWideFolder() {
    testing::writeFile(folders.dir.file("blocked"), "not a folder");
    // The variable stays changed until blocked is reset or destroyed, so paths under ProgramData
    // must be asked for while the same setting is in force as during the save.
    blocked.emplace("ProgramData", folders.dir.file("blocked"));
  }

  // One case of a table: a service that answers POST /config so (none: nothing listens) and a
  // machine-wide folder that takes the file or not; nothing logged, saved or asked for yet.
  void freshCase(const std::optional<ScriptedHTTPClient::Answer>& service, bool machineWideWritable) {
    // Undone first, so that a blocked case does not make the folder unwritable for the next one.
    blocked.reset();
    if (!machineWideWritable) blockMachineWideFolder();
    // A new client starts with no recorded requests, which lets a case count its own posts. A form
    // keeps the client it was built with, so makeForm() has to come after this call.
    http = std::make_shared<ScriptedHTTPClient>();
    if (service) http->script(kConfigPostRequest, {*service});
    logged.clear();
    refreshes.clear();
    handOvers = 0;
  }

  // Declared before blocked and therefore destroyed after it: the changed variable is put back
  // while the temporary folders still exist.
  testing::ScopedAppFolders folders;
  std::optional<testing::ScopedEnv> blocked;
  std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
  // Declared before tasks, whose startThread hook pushes into it, so it exists before the hook can
  // run and is destroyed after tasks.
  std::deque<std::function<void()>> held;
  GUITasks tasks;
  GUIDispatch dispatch;  // no window: GUI-thread steps run at once
  testing::FakeSlots slots;
  testing::ScriptedDialogs prompts;
  StatusGateway statusGateway;
  std::atomic<bool> guiReady{true};
  VeskConfig start;
  std::vector<bool> refreshes;
  int handOvers = 0;
  std::vector<std::string> logged;
  // Last, so that it is destroyed first, ahead of the tasks, slots, prompts and gateway it points
  // at.
  std::optional<GUIConfigForm> form;
};

TEST_F(GUIConfigFormTest, TheFormOverlaysTheGUIConfigurationAndIsNormalised) {
  GUIConfigForm& f = makeForm();
  slot("gatewayEdit").setText("  127.0.0.5 ");
  slot("matchDNSEdit").setText("dns.example");  // not an IPv4 address
  slot("dnsProxyEnabledCheck").setChecked(true);
  slot("appMonitorCheck").setChecked(true);
  slot("appAutoRouteCheck").setChecked(true);
  slot("appRouteTTLEdit").setText(" 45 ");

  const VeskConfig c = f.configSnapshotFromUI();
  EXPECT_EQ(c.Gateway, "127.0.0.5");
  // A snapshot replaces the unusable name with the default. Applying the DNS form refuses such a
  // value instead, as a later test shows.
  EXPECT_EQ(c.MatchDNS, kDefaultMatchDNS);
  EXPECT_TRUE(c.DNSProxyEnabled);
  EXPECT_TRUE(c.AppMonitorEnabled);
  EXPECT_TRUE(c.AppAutoRouteEnabled);
  EXPECT_EQ(c.AppRouteTTLMinutes, 45);
  // What has no control comes from the GUI's configuration.
  EXPECT_EQ(c.CommonDomainSuffixes, start.CommonDomainSuffixes);
  EXPECT_EQ(c.PersonalDomainSuffixes, start.PersonalDomainSuffixes);
  EXPECT_EQ(c.RiskyVPNDriverConsent, "consent-7");
  EXPECT_EQ(c.TrackedApps, start.TrackedApps);
  // Normalising a second time must change nothing; otherwise a configuration would differ from
  // itself after each save and load.
  EXPECT_EQ(c, normalizeConfigValues(c));
  // Reading the form changes nothing.
  EXPECT_EQ(f.guiConfig(), normalizeConfigValues(start));

  // The blanks are trimmed to an empty text, which normalises to the default gateway.
  slot("gatewayEdit").setText("   ");
  EXPECT_EQ(f.configSnapshotFromUI().Gateway, kDefaultGateway);
}

// Follows one typed text through the whole path: the GUI's configuration, the posted body and the
// stored file must all hold the same number.
TEST_F(GUIConfigFormTest, TheRouteLifetimeEditKeepsTheValueBeforeUnlessItIsANumber) {
  struct Case {
    std::string text;
    std::int64_t saved;
  };
  // "x", the empty text, "1.5" and the twenty-digit number do not parse, so the 90 from start
  // stays. 5000 parses and is brought down to 1440. 0 and -5 parse too but become 60, not 1,
  // although 1 itself is accepted as typed.
  const std::vector<Case> cases = {
      {"x", 90},      {"0", 60},   {"5000", 1440},
      {" 15 ", 15},   {"+30", 30}, {"-5", 60},
      {"", 90},       {"1.5", 90}, {"99999999999999999999", 90},
      {"1440", 1440}, {"1", 1},
  };
  http->script(kConfigPostRequest, {configAppliedReply(7, 12, "2026-01-05T09:00:00Z")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GUIConfigForm& f = makeForm();
    slot("appRouteTTLEdit").setText(c.text);
    ASSERT_TRUE(f.saveOptionsFromGUIAsync());
    // Checked before the tasks run: the value is in memory as soon as the save is asked for.
    EXPECT_EQ(f.guiConfig().AppRouteTTLMinutes, c.saved);
    runTasks();
    ASSERT_FALSE(posted().empty());
    // The posts of all cases so far pile up in the one client, so the newest is the one to
    // compare.
    EXPECT_EQ(posted().back().AppRouteTTLMinutes, c.saved);
    EXPECT_EQ(loadConfigFromFile(serviceConfigPath()).first.AppRouteTTLMinutes, c.saved);
  }
}

// Two spellings of one path must leave one entry, with the first spelling kept in the list, the
// box, the configuration, both posts and the file.
TEST_F(GUIConfigFormTest, AnExeAddedTwiceInAnotherCaseIsListedOnceAndSavedEachTime) {
  http->script(kConfigPostRequest, {configAppliedReply(7, 12, "2026-01-05T09:00:00Z")});
  GUIConfigForm& f = makeForm();
  prompts.fileChoice = std::string("D:\\Tools\\Tracker.exe");
  f.appendTrackedExe();
  runTasks();
  prompts.fileChoice = std::string("d:\\tools\\TRACKER.EXE");
  f.appendTrackedExe();
  runTasks();

  const std::vector<std::string> want = {"C:\\Games\\Game.exe", "browser.exe", "D:\\Tools\\Tracker.exe"};
  EXPECT_EQ(f.trackedAppsList(), want);
  EXPECT_EQ(slot("trackedAppsListBox").items(), want);
  EXPECT_EQ(f.guiConfig().TrackedApps, want);
  const std::vector<VeskConfig> sent = posted();
  // The second addition changes nothing in the list and is saved all the same, hence two posts
  // with equal lists.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].TrackedApps, want);
  EXPECT_EQ(sent[1].TrackedApps, want);
  EXPECT_EQ(loadConfigFromFile(serviceConfigPath()).first.TrackedApps, want);
  // One refresh for each finished save, both of them probing.
  EXPECT_EQ(refreshes, (std::vector<bool>{true, true}));
  ASSERT_EQ(prompts.fileDialogs.size(), 2u);
  EXPECT_EQ(prompts.fileDialogs[0].title, "Выберите EXE приложения для отслеживания");
  EXPECT_EQ(prompts.fileDialogs[0].filter, "Executable files (*.exe)|*.exe|All files (*.*)|*.*");
}

TEST_F(GUIConfigFormTest, ACancelledOrFailedFileDialogAddsAndSavesNothing) {
  GUIConfigForm& f = makeForm();
  // An empty choice stands for a cancelled dialog and must stay silent, unlike the failure below,
  // which is logged.
  prompts.fileChoice = std::string();
  f.appendTrackedExe();
  EXPECT_TRUE(logged.empty());
  prompts.fileChoice = fail("нет окна");
  f.appendTrackedExe();
  EXPECT_EQ(logged, std::vector<std::string>{"File dialog error: нет окна"});
  // No task body was handed over, so neither attempt queued a save.
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(f.trackedAppsList(), start.TrackedApps);
}

TEST_F(GUIConfigFormTest, RemoveTakesTheSelectedRowAndClearEmptiesTheList) {
  http->script(kConfigPostRequest, {configAppliedReply(7, 12, "2026-01-05T09:00:00Z")});
  GUIConfigForm& f = makeForm();
  FakeSlot& box = slot("trackedAppsListBox");

  // No selection, and the row just past the end of the two-entry list. Both must ask for a
  // selection and leave the list alone.
  for (const int row : {-1, 2}) {
    SCOPED_TRACE(row);
    box.selected = row;
    f.removeSelectedTrackedExeHint();
    EXPECT_EQ(logged.back(), "Выберите приложение в списке перед удалением.");
    EXPECT_TRUE(held.empty()) << "nothing saved";
  }

  box.selected = 0;
  f.removeSelectedTrackedExeHint();
  runTasks();
  EXPECT_EQ(logCount("Удалено приложение из списка: C:\\Games\\Game.exe"), 1);
  EXPECT_EQ(f.trackedAppsList(), std::vector<std::string>{"browser.exe"});
  EXPECT_EQ(box.items(), std::vector<std::string>{"browser.exe"});
  // Counted here and again after the clear, so that each button is shown to save once.
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted().back().TrackedApps, std::vector<std::string>{"browser.exe"});

  f.clearTrackedApps();
  runTasks();
  EXPECT_TRUE(f.trackedAppsList().empty());
  EXPECT_TRUE(box.items().empty());
  ASSERT_EQ(posted().size(), 2u);
  // An empty list has to travel as an empty list: were it left out or ignored, the old programs
  // would still be in the file checked next.
  EXPECT_TRUE(posted().back().TrackedApps.empty());
  EXPECT_TRUE(loadConfigFromFile(serviceConfigPath()).first.TrackedApps.empty());
}

TEST_F(GUIConfigFormTest, TheListSelectsItsFirstRowAndKeepsTheUsersRowWhileItIsUnchanged) {
  GUIConfigForm& f = makeForm();
  FakeSlot& box = slot("trackedAppsListBox");
  // Selected by the refresh that the form's constructor runs.
  EXPECT_EQ(box.selectedIndex(), 0);
  EXPECT_EQ(f.selectedTrackedApp(), "C:\\Games\\Game.exe");
  box.selected = 1;
  EXPECT_EQ(f.selectedTrackedApp(), "browser.exe");
  // Taking the form into the GUI's configuration shows the same list: the row stays.
  f.applyConfigSnapshotToUI(f.configSnapshotFromUI());
  EXPECT_EQ(box.selectedIndex(), 1);
  // Neither row lies within the two-entry list, so the answer is empty and no entry is read out of
  // range.
  for (const int row : {-1, 2}) {
    box.selected = row;
    EXPECT_EQ(f.selectedTrackedApp(), "") << row;
  }
  // Another list starts at its first row.
  VeskConfig other = f.guiConfig();
  other.TrackedApps = {"other.exe", "more.exe"};
  // Row 1 exists in the new list as well, so ending at "other.exe" shows that new items drop the
  // old selection and do not just keep its number.
  box.selected = 1;
  f.applyConfigSnapshotToUI(other);
  EXPECT_EQ(box.items(), other.TrackedApps);
  EXPECT_EQ(f.selectedTrackedApp(), "other.exe");
  f.clearTrackedApps();
  // The refresh selects a first row only when there is one.
  EXPECT_EQ(box.selectedIndex(), -1);
  EXPECT_EQ(f.selectedTrackedApp(), "");
}

// Calls the save directly, without a task, and checks three things together: the result, the
// single log line, and which file really holds the edit.
TEST_F(GUIConfigFormTest, TheSaveLogsWhichCopyHoldsTheSettings) {
  struct Case {
    const char* name;
    std::optional<ScriptedHTTPClient::Answer> service;  // none: nothing listens
    bool machineWideWritable;
    bool confirmed;
    // The one line expected, as a function of the paths (they differ once the folder is blocked).
    std::function<bool(const std::string&)> line;
  };
  // Takes a function and not a string, so that the path is worked out when the line is compared,
  // after freshCase has set the environment.
  const auto exactly = [](std::function<std::string()> want) {
    return [want](const std::string& line) { return line == want(); };
  };
  // A silent service and a 500 answer give the same line while the machine-wide file can be
  // written. When it cannot, the line names the per-user copy instead.
  const std::vector<Case> cases = {
      {"confirmed", configAppliedReply(7, 12, "2026-01-05T09:00:00Z"), true, true,
       exactly([] { return "Настройки сохранены в общем конфиге службы: " + serviceConfigPath(); })},
      {"service down, file written", std::nullopt, true, false, exactly([] {
         return "Настройки сохранены в общем конфиге, но применение службой не подтверждено: " + serviceConfigPath();
       })},
      {"service refuses, file written", configRefusedReply("bad config"), true, false, exactly([] {
         return "Настройки сохранены в общем конфиге, но применение службой не подтверждено: " + serviceConfigPath();
       })},
      {"service down, machine-wide file fails", std::nullopt, false, false,
       [](const std::string& line) {
         // The text between the brackets is the system's own error, so just the start and the end
         // are fixed. The length test makes sure that something stands between them: a line with
         // empty brackets would be exactly as long as the two parts and fail.
         return line.starts_with("Save config warning: общий ProgramData config недоступен (") &&
                line.ends_with("), сохранён legacy fallback: " + legacyUserConfigPath()) &&
                line.size() > std::string(
                                  "Save config warning: общий ProgramData config недоступен (), сохранён "
                                  "legacy fallback: ")
                                      .size() +
                                  legacyUserConfigPath().size();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase(c.service, c.machineWideWritable);
    GUIConfigForm& f = makeForm();
    VeskConfig edit = f.guiConfig();
    edit.Gateway = "127.0.0.7";
    EXPECT_EQ(f.saveConfigSnapshot(edit), c.confirmed);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(c.line(logged[0])) << logged[0];
    // The later hand-over is asked for when the edit reached just the per-user copy; with the
    // machine-wide file written it is not.
    EXPECT_EQ(handOvers, c.machineWideWritable ? 0 : 1);
    const std::string holder = c.machineWideWritable ? serviceConfigPath() : legacyUserConfigPath();
    EXPECT_EQ(loadConfigFromFile(holder).first.Gateway, "127.0.0.7");
  }
}

TEST_F(GUIConfigFormTest, AnEditSavedWhileTheServiceIsDownReachesItWhenItAnswers) {
  // Forces the edit into the per-user copy, which is the one that waits to be handed over.
  blockMachineWideFolder();
  GUIConfigForm& f = makeForm();
  slot("appRouteTTLEdit").setText("45");
  ASSERT_TRUE(f.saveOptionsFromGUIAsync());
  runTasks();
  EXPECT_EQ(handOvers, 1);
  EXPECT_TRUE(logged.back().starts_with("Save config warning: ")) << logged.back();
  // A copy of what was saved, compared with what loading and the hand-over give later.
  const VeskConfig edit = f.guiConfig();
  EXPECT_EQ(edit.AppRouteTTLMinutes, 45);

  // Still down: the edit is what the GUI would start with, and nothing is taken yet.
  EXPECT_EQ(loadConfig(*http, http->baseURL()), edit);
  EXPECT_FALSE(syncPendingConfigToService(*http, http->baseURL()));

  // The service answers: the pending edit is handed to it as it was saved.
  http->script(kConfigPostRequest, {configAppliedReply(8, 12, "2026-01-05T09:00:00Z")});
  EXPECT_TRUE(syncPendingConfigToService(*http, http->baseURL()));
  // The attempts made while the service was silent are recorded as well, so the newest post is the
  // one it accepted.
  ASSERT_FALSE(posted().empty());
  EXPECT_EQ(normalizeConfigValues(posted().back()), edit);
}

TEST_F(GUIConfigFormTest, ApplyingAConfigurationTakesItIntoMemoryAndLeavesTheEditsAlone) {
  // Without controls the form is the GUI's configuration: apply and read back round-trip.
  {
    GUIConfigForm& f = makeForm(false);
    VeskConfig c = start;
    c.Gateway = "127.0.0.4";
    c.DNSProxyEnabled = true;
    c.AppRouteTTLMinutes = 5000;
    // A quoted path, the same path in another case, and a name with outer blanks. The quotes and
    // blanks go and the second spelling is dropped, which leaves two entries out of three.
    c.TrackedApps = {"\"C:\\A\\a.exe\"", "c:\\a\\A.EXE", " b.exe "};
    f.applyConfigSnapshotToUI(c);
    EXPECT_EQ(f.configSnapshotFromUI(), normalizeConfigValues(c));
    EXPECT_EQ(f.guiConfig(), normalizeConfigValues(c));
    EXPECT_EQ(f.trackedAppsList(), (std::vector<std::string>{"C:\\A\\a.exe", "b.exe"}));
    EXPECT_EQ(slot("trackedAppsListBox").items(), f.trackedAppsList());
    EXPECT_EQ(f.currentStatusGateway(), "127.0.0.4");
    // The fixture's gateway changes along with the form's answer, which shows that the form uses
    // the one it was handed and not its own.
    EXPECT_EQ(statusGateway.currentStatusGateway(), "127.0.0.4");
  }
  // With controls a half-typed gateway stays in its edit.
  GUIConfigForm& f = makeForm();
  slot("gatewayEdit").setText("127.0.");
  VeskConfig c = start;
  // Becomes the default in the configuration and for the status passes, while the edit goes on
  // showing the unfinished text.
  c.Gateway = "";
  f.applyConfigSnapshotToUI(c);
  EXPECT_EQ(slot("gatewayEdit").text(), "127.0.");
  EXPECT_EQ(f.guiConfig().Gateway, kDefaultGateway);
  EXPECT_EQ(f.currentStatusGateway(), kDefaultGateway);
}

TEST_F(GUIConfigFormTest, TheDNSFormIsMarkedDirtyOnlyOnceTheGUIIsReady) {
  GUIConfigForm& f = makeForm();
  FakeSlot& label = slot("dnsSettingsStatusLabel");
  label.setText("Настройки загружены; изменения применяются кнопкой «Применить»");
  // Stands for a window still being filled, when a change of an edit must not overwrite the label.
  guiReady = false;
  f.markDNSConfigDirty();
  EXPECT_EQ(label.text(), "Настройки загружены; изменения применяются кнопкой «Применить»");
  guiReady = true;
  f.markDNSConfigDirty();
  EXPECT_EQ(label.text(), "Есть неприменённые изменения");
}

TEST_F(GUIConfigFormTest, TheDNSFormReadsItsThreeFieldsOverTheGUIConfiguration) {
  GUIConfigForm& f = makeForm();
  // Unsaved edits elsewhere in the window do not travel with the DNS settings.
  slot("appRouteTTLEdit").setText("15");
  slot("appMonitorCheck").setChecked(true);
  struct Case {
    std::string gateway, matchDNS, wantGateway, wantMatchDNS;
  };
  // In turn: outer blanks are trimmed, an empty gateway gives the default, and a host name or an
  // IPv6 address as DNS server gives the default server.
  const std::vector<Case> cases = {
      {" 127.0.0.5 ", "198.51.100.6", "127.0.0.5", "198.51.100.6"},
      {"", "198.51.100.6", kDefaultGateway, "198.51.100.6"},
      {"127.0.0.5", "dns.example", "127.0.0.5", kDefaultMatchDNS},
      {"127.0.0.5", "::1", "127.0.0.5", kDefaultMatchDNS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway + " / " + c.matchDNS);
    slot("gatewayEdit").setText(c.gateway);
    slot("matchDNSEdit").setText(c.matchDNS);
    slot("dnsProxyEnabledCheck").setChecked(true);
    const VeskConfig got = f.dnsConfigFromUI();
    VeskConfig want = normalizeConfigValues(start);
    want.Gateway = c.wantGateway;
    want.MatchDNS = c.wantMatchDNS;
    want.DNSProxyEnabled = true;
    // Compares whole configurations, so the lifetime and the check box edited above would show up
    // here if they leaked in.
    EXPECT_EQ(got, want);
  }
}

// Goes through the outcomes of one apply and checks the label, the log line, the refresh, the post
// and the file for each. The label and the log word the same outcome differently.
TEST_F(GUIConfigFormTest, ApplyingTheDNSFormShowsTheOutcome) {
  struct Case {
    const char* name;
    std::optional<ScriptedHTTPClient::Answer> service;
    bool machineWideWritable;
    std::string status;
    // The whole line, or its start when the file write failed (the system's error follows).
    std::string logLine;
    bool stored = true;  // the values reach the file
  };
  const std::string appliedAt = "2026-01-05T09:00:00Z";
  const std::string refusal =
      "DNS совпадений «192.0.2.1» не подходит: 192.0.2.1 в локальной сети этого компьютера "
      "(интерфейс 6); через VPN-шлюз не направляется";
  // The cases share one temporary folder, so the refused case must stay first: after any case that
  // writes the file, the new gateway would already be found there and the check that nothing was
  // stored would fail. Its 400 stores nothing, while the 500 answers further down still leave the
  // values in the file.
  const std::vector<Case> cases = {
      // First, before any case has written the file.
      // The service read the values and refused them: nothing is stored, the start's words shown.
      {"values refused, nothing stored",
       ScriptedHTTPClient::reply(400, sformat(R"({"ok":false,"message":"%s"})", refusal)), true,
       "Не применено: " + refusal, "DNS Proxy config refused by the service: " + refusal, false},
      {"applied", configAppliedReply(7, 12, appliedAt), true,
       "Применено: rev 7, правил 12, " + formatRFC3339Time(appliedAt),
       "DNS Proxy config applied live: revision=7 rules=12"},
      {"refused, file written", configRefusedReply(" конфиг отклонён "), true,
       "Сохранено, но не применено: конфиг отклонён",
       "DNS Proxy config saved locally but service apply failed:  конфиг отклонён "},
      {"refused without a reason, file written", configRefusedReply(""), true,
       "Сохранено, но не применено: служба недоступна", "DNS Proxy config saved locally but service apply failed: "},
      {"service down, file written", std::nullopt, true, "Сохранено, но не применено: connection refused",
       "DNS Proxy config saved locally but service apply failed: connection refused"},
      {"service down, file fails", std::nullopt, false,
       "Не применено: служба недоступна, запись общего конфига не удалась",
       "DNS Proxy config apply failed: service=connection refused local="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase(c.service, c.machineWideWritable);
    GUIConfigForm& f = makeForm();
    slot("gatewayEdit").setText("127.0.0.5");

    f.applyDNSConfigFromGUI();
    // Taken before the service answers.
    EXPECT_EQ(f.guiConfig().Gateway, "127.0.0.5");
    // Shown by the click itself, since no task body has run yet.
    EXPECT_EQ(slot("dnsSettingsStatusLabel").text(), "Применение настроек…");
    runTasks();

    // The reason with blanks around it is trimmed for the label and logged as received; an empty
    // reason is replaced in the label by words for an unavailable service.
    EXPECT_EQ(slot("dnsSettingsStatusLabel").text(), c.status);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(c.logLine)) << logged[0];
    if (c.machineWideWritable) {
      EXPECT_EQ(logged[0], c.logLine);
    }
    EXPECT_EQ(refreshes, std::vector<bool>{true});
    // The client records a request even when nothing answers, so the cases with a silent service
    // count one post too.
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].Gateway, "127.0.0.5");
    const std::string holder = c.machineWideWritable ? serviceConfigPath() : legacyUserConfigPath();
    // Compares two truth values: for the refused case the new gateway must not be found.
    EXPECT_EQ(loadConfigFromFile(holder).first.Gateway == "127.0.0.5", c.stored);
  }
}

// After the service refused the DNS form's values, the form keeps them for correcting and the
// GUI's configuration goes back to what the service holds: a later save stores only that, and a
// save the service refuses stores nothing.
TEST_F(GUIConfigFormTest, ValuesTheServiceRefusedAreNeverStoredByALaterSave) {
  const std::string refusal = "DNS совпадений «198.51.100.77» не подходит: недоступен через VPN-шлюз";
  const auto refused = ScriptedHTTPClient::reply(400, sformat(R"({"ok":false,"message":"%s"})", refusal));
  // Used up in this order: the DNS apply is refused, the first options save is taken, the second
  // is refused.
  http->script(kConfigPostRequest, {refused, configAppliedReply(8, 12, "2026-01-05T09:00:00Z"), refused});
  GUIConfigForm& f = makeForm();
  slot("gatewayEdit").setText("127.0.0.5");
  slot("matchDNSEdit").setText("198.51.100.77");
  slot("dnsProxyEnabledCheck").setChecked(true);
  f.applyDNSConfigFromGUI();
  runTasks();
  EXPECT_EQ(slot("dnsSettingsStatusLabel").text(), "Не применено: " + refusal);
  EXPECT_EQ(slot("gatewayEdit").text(), "127.0.0.5");
  EXPECT_EQ(slot("matchDNSEdit").text(), "198.51.100.77");
  // The dispatch has no window and runs its steps at once, so the refused values are already taken
  // back when runTasks() returns.
  EXPECT_EQ(f.guiConfig(), normalizeConfigValues(start));
  // The status passes must return to the earlier gateway too, or they would go on probing one the
  // service does not use.
  EXPECT_EQ(f.currentStatusGateway(), start.Gateway);

  // The applications page's save: the service takes it, and it carries the DNS settings it held.
  slot("appRouteTTLEdit").setText("45");
  ASSERT_TRUE(f.saveOptionsFromGUIAsync());
  runTasks();
  ASSERT_EQ(posted().size(), 2u);
  // The posted body and the stored file are held to the same values: the earlier DNS settings
  // together with the new lifetime of 45.
  for (const VeskConfig& stored : {posted()[1], loadConfigFromFile(serviceConfigPath()).first}) {
    EXPECT_EQ(stored.Gateway, start.Gateway);
    EXPECT_EQ(stored.MatchDNS, start.MatchDNS);
    EXPECT_FALSE(stored.DNSProxyEnabled);
    EXPECT_EQ(stored.AppRouteTTLMinutes, 45);
  }
  EXPECT_EQ(slot("matchDNSEdit").text(), "198.51.100.77") << "still there to be corrected";

  // A save the service refuses leaves the file as the service last took it.
  const std::string before = testing::readFile(serviceConfigPath());
  slot("appRouteTTLEdit").setText("50");
  logged.clear();
  ASSERT_TRUE(f.saveOptionsFromGUIAsync());
  runTasks();
  // The third post shows that the save did reach the service, so the unchanged file is the result
  // of the refusal and not of a skipped save.
  EXPECT_EQ(posted().size(), 3u);
  EXPECT_EQ(testing::readFile(serviceConfigPath()), before);
  EXPECT_EQ(logged, std::vector<std::string>{"Настройки не сохранены: служба отклонила их: " + refusal});
  // A refusal is an answer, so there is no pending copy to hand over later.
  EXPECT_EQ(handOvers, 0);
}

TEST_F(GUIConfigFormTest, TheDNSFormRefusesAValueTheRecordCannotHoldAndSavesAndSendsNothing) {
  struct Case {
    std::string gateway, matchDNS, message;
  };
  const std::string matchDNSForm = ", а нужен адрес DNS-сервера, доступного через VPN-шлюз, например 8.8.8.8";
  // The first four are not plain IPv4 addresses, the mapped form included. The others are refused
  // as DNS server although they parse: the computer itself, also in mapped form, the zero address,
  // a multicast one and the broadcast one. An empty field is not an error: the fourth case leaves
  // the gateway empty and the message is about the DNS server.
  const std::vector<Case> cases = {
      {"-n 5", "198.51.100.6", "Шлюз VPN «-n 5» не принят: нужен IPv4-адрес шлюза, например 192.168.101.1"},
      {"::ffff:127.0.0.5", "", "Шлюз VPN «::ffff:127.0.0.5» не принят: нужен IPv4-адрес шлюза, например 192.168.101.1"},
      {"127.0.0.5", " dns.example ",
       "DNS совпадений «dns.example» не принят: нужен IPv4-адрес DNS-сервера, например 8.8.8.8"},
      {"", "fd00::1", "DNS совпадений «fd00::1» не принят: нужен IPv4-адрес DNS-сервера, например 8.8.8.8"},
      {"127.0.0.5", "127.0.0.1", "DNS совпадений «127.0.0.1» не принят: это адрес самого компьютера" + matchDNSForm},
      {"127.0.0.5", "::ffff:127.0.0.1",
       "DNS совпадений «::ffff:127.0.0.1» не принят: это адрес самого компьютера" + matchDNSForm},
      {"127.0.0.5", "0.0.0.0", "DNS совпадений «0.0.0.0» не принят: это нулевой адрес" + matchDNSForm},
      {"127.0.0.5", "224.0.0.251", "DNS совпадений «224.0.0.251» не принят: это групповой адрес" + matchDNSForm},
      {"127.0.0.5", "255.255.255.255",
       "DNS совпадений «255.255.255.255» не принят: это широковещательный адрес" + matchDNSForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway + " / " + c.matchDNS);
    // The service would accept anything and the file could be written, so an empty request list
    // and a missing file can come from the form's own check alone.
    freshCase(configAppliedReply(7, 12, "2026-01-05T09:00:00Z"), true);
    GUIConfigForm& f = makeForm();
    slot("gatewayEdit").setText(c.gateway);
    slot("matchDNSEdit").setText(c.matchDNS);

    f.applyDNSConfigFromGUI();
    // Looked at before runTasks(), which would empty it: nothing may even have been queued.
    EXPECT_TRUE(held.empty());
    runTasks();
    EXPECT_EQ(slot("dnsSettingsStatusLabel").text(), c.message);
    EXPECT_EQ(logged, std::vector<std::string>{"DNS Proxy config not applied: " + c.message});
    EXPECT_TRUE(http->requests().empty());
    // No case here writes the file, so it must still be missing after each of them.
    EXPECT_FALSE(std::filesystem::exists(serviceConfigPath()));
    EXPECT_EQ(f.guiConfig(), normalizeConfigValues(start));
    // What the user typed stays for correcting.
    EXPECT_EQ(slot("matchDNSEdit").text(), c.matchDNS);
  }
}

TEST_F(GUIConfigFormTest, SavesAndAppliesShareOneKeyAndTheNewestWaitingOneWins) {
  // One answer covers both posts, which is why the apply at the end shows revision 7 as well.
  http->script(kConfigPostRequest, {configAppliedReply(7, 12, "2026-01-05T09:00:00Z")});
  GUIConfigForm& f = makeForm();
  // The first save runs (its chain is held); each later request replaces the waiting one.
  slot("appRouteTTLEdit").setText("20");
  ASSERT_TRUE(f.saveOptionsFromGUIAsync());
  slot("appRouteTTLEdit").setText("30");
  ASSERT_TRUE(f.saveOptionsFromGUIAsync());
  slot("gatewayEdit").setText("127.0.0.4");
  f.applyDNSConfigFromGUI();
  // The three requests share a key, so they started a single chain; the two later ones wait inside
  // it.
  EXPECT_EQ(held.size(), 1u);
  runTasks();
  const std::vector<VeskConfig> sent = posted();
  // Three requests give two posts. The first sends 20, as copied when it was queued. The save with
  // 30 is replaced while it waits and is not posted itself, but its value was already in the GUI's
  // configuration, so the apply that replaced it carries the 30.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].AppRouteTTLMinutes, 20);
  EXPECT_EQ(sent[1].Gateway, "127.0.0.4");
  EXPECT_EQ(sent[1].AppRouteTTLMinutes, 30) << "the form's options as the newest save left them";
  EXPECT_EQ(slot("dnsSettingsStatusLabel").text(),
            "Применено: rev 7, правил 12, " + formatRFC3339Time("2026-01-05T09:00:00Z"));
}

// Walks the tree depth first and gathers the action names. Nodes without an action are passed
// over, and a name used by several nodes is kept once.
void collectDescribedActions(const UINode& n, std::set<std::string>& out) {
  if (!n.action.empty()) out.insert(n.action);
  for (const UINode& c : n.children) collectDescribedActions(c, out);
}

TEST_F(GUIConfigFormTest, EveryActionItServesIsOneOfTheWindowsAndItsControlsAreThere) {
  GUIConfigForm& f = makeForm();
  const auto actions = f.actions();
  // Together with the lookup of each name below, equal counts rule out a handler that is missing
  // from the list of names.
  ASSERT_EQ(actions.size(), GUIConfigForm::actionNames().size());
  std::set<std::string> described;
  collectDescribedActions(mainWindowDescription(MainWindowInputs{}), described);
  for (const std::string& name : GUIConfigForm::actionNames()) {
    EXPECT_TRUE(actions.contains(name)) << name;
    // A name the window does not describe would belong to a handler that no control can call.
    EXPECT_TRUE(described.contains(name)) << name;
  }
  // The controls looked for are those liveGUIConfigFormDeps asks for by name, so renaming one in
  // the window alone fails here.
  const std::vector<std::string>& names = mainWindowSlotNames();
  for (const char* control : {"gatewayEdit", "matchDNSEdit", "dnsProxyEnabledCheck", "appMonitorCheck",
                              "appAutoRouteCheck", "appRouteTTLEdit", "trackedAppsListBox", "dnsSettingsStatusLabel"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), control), names.end()) << control;
  }
}

}  // namespace
}  // namespace vk

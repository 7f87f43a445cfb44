// The self-update with real processes on a fresh simulated machine: two builds of the program
// that differ only in their build label. The test drives the update client as the old GUI
// does (check, download from the fake rules server, the helper started from the download)
// while a GUI of the old build runs from Program Files; the helper ends it, replaces its file
// in place and starts the new build with the marker, and the new build's confirmation reaches
// the server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/time_format.h"
#include "base/windows_command_line.h"
#include "core/config.h"
#include "domainrules/rules_client.h"
#include "guiviews/self_update/app_update_flows.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/fake_rules_server.h"
#include "support/host_process.h"
#include "support/temp_dir.h"
#include "update/update_client.h"
#include "update/update_helper.h"
#include "winsim/journal.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBuilds = VK_SELF_UPDATE_BUILDS;

// A file of /proc, read to its end: such files report a size of 0. Empty when it cannot be read.
std::string readProcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The arguments after the program path of a running process.
std::vector<std::string> processArgs(pid_t pid) {
  const std::string raw = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t end = raw.find('\0', at);
    args.push_back(raw.substr(at, end - at));
    at = end == std::string::npos ? raw.size() : end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Running processes (zombies left out) whose image is the file.
std::vector<pid_t> processesOf(const std::string& image) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(image, ec);
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path exe = fs::read_symlink("/proc/" + name + "/exe", ec);
    if (ec || exe != wanted) continue;
    const std::string stat = readProcFile("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(d);
  return out;
}

// The processes of the image that have finished starting. One in the middle of its exec already
// shows its new image but not yet its arguments (an empty cmdline), and what the test reads of a
// restarted build is its arguments.
std::vector<pid_t> startedProcessesOf(const std::string& image) {
  std::vector<pid_t> out = processesOf(image);
  std::erase_if(out, [](pid_t pid) { return readProcFile("/proc/" + std::to_string(pid) + "/cmdline").empty(); });
  return out;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30s) {
  return testing::eventually(pred, limit, 50ms);
}

class SelfUpdateE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = winsim::Machine::open(machineDir);
    ASSERT_TRUE(m) << m.error().message();
    machine = *m;
    target = *machine.hostPath("C:\\Program Files\\Vardelkin\\Vardelkin.exe");
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(oldBuild, target);
    // Of one size, as the labels are; only the label (and the linker's build id) differ.
    ASSERT_EQ(fs::file_size(oldBuild), fs::file_size(newBuild));
    ASSERT_NE(testing::readFile(oldBuild), testing::readFile(newBuild));
    oldLabel = labelOf(oldBuild);
    newLabel = labelOf(newBuild);
    ASSERT_FALSE(oldLabel.empty());
    ASSERT_FALSE(newLabel.empty());
    ASSERT_NE(oldLabel, newLabel);
    server.withModel([&](testing::FakeRulesModel& model) {
      model.release =
          testing::publishedRelease(newLabel, newLabel.substr(0, newLabel.find('-')), testing::readFile(newBuild));
    });
  }
  void TearDown() override {
    for (pid_t pid : processesOf(target)) ::kill(pid, SIGKILL);
  }

  // The build label a program reports.
  std::string labelOf(const std::string& program) {
    const platform::ProcessOutcome out =
        platform::makeProcessRunner()->run({.program = program, .args = {"--version-json"}, .timeout = 30s});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    const auto record = nlohmann::json::parse(out.output, nullptr, false);
    return record.is_object() && record.contains("build") ? record["build"].get<std::string>() : "";
  }
  std::string appLog() const { return localAppData + "/Vardelkin/Vardelkin.log"; }
  int guisStarted() const {
    const std::string log = testing::fileExists(appLog()) ? testing::readFile(appLog()) : "";
    int n = 0;
    for (auto at = log.find(kMutexLine); at != std::string::npos; at = log.find(kMutexLine, at + 1)) ++n;
    return n;
  }
  std::vector<winsim::JournalEntry> journalOf(const std::string& program) const {
    std::vector<winsim::JournalEntry> out;
    for (auto& e : winsim::readJournal(machine).value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == program) out.push_back(std::move(e));
    }
    return out;
  }

  // The confirmations the server has, once there is one (none when none comes).
  std::vector<testing::FakeRulesModel::Confirmation> confirmationsOnceSent() {
    std::vector<testing::FakeRulesModel::Confirmation> out;
    eventually([&] {
      server.withModel([&](testing::FakeRulesModel& model) { out = model.confirmations; });
      return !out.empty();
    });
    return out;
  }

  // The update client of a GUI of the given build.
  std::unique_ptr<AppUpdateClient> clientOf(const std::string& build) {
    if (!store) {
      DomainRulesStoreOptions o;
      o.path = localAppData + "/Vardelkin/domain_rules_state.json";
      store = std::make_unique<DomainRulesStore>(std::move(o));
      store->initializeDomainRules(VeskConfig{});
      rules = std::make_unique<DomainRulesClient>(
          *store, DomainRulesClientOptions{{server.apiURL(), server.caFile()}, 10s, nullptr});
    }
    AppUpdateClientOptions o;
    o.build = build;
    return std::make_unique<AppUpdateClient>(*rules, std::move(o));
  }

  // What the old GUI does when the user accepts the offer: check, download, hand over.
  AppUpdateDownload downloadAsTheOldGUI() {
    auto client = clientOf(oldLabel);
    const AppUpdateRequestResult check = client->loadAppUpdateInfo();
    EXPECT_FALSE(check.Err) << check.Err->message();
    EXPECT_TRUE(check.Answer.UpdateAvailable);
    EXPECT_EQ(check.Answer.Release.Build, newLabel);
    AppUpdateDownload d = client->downloadLatestAppUpdate({}, check.Answer.Release);
    EXPECT_FALSE(d.Err) << d.Err->message();
    return d;
  }

  static constexpr const char* kMutexLine = "Single-instance mutex: Local\\Vardelkin_GUI_Session_1";
  testing::TempDir dir;
  std::string machineDir = dir.file("machine");
  std::string localAppData = machineDir + "/C/Users/user/AppData/Local";
  std::string oldBuild = kBuilds + "/old/Vardelkin.exe", newBuild = kBuilds + "/new/Vardelkin.exe";
  testing::FakeRulesServer server;
  testing::ScopedEnv envMachine{winsim::stateDirEnv, machineDir};
  // The copies in Program Files have no stand-in program beside them.
  testing::ScopedEnv envProgram{
      winsim::programEnv,
      platform::fromFsPath(platform::toFsPath(*platform::executablePath()).parent_path() / "winsim")};
  testing::ScopedEnv envLocal{"LOCALAPPDATA", localAppData};
  testing::ScopedEnv envProgramData{"ProgramData", machineDir + "/C/ProgramData"};
  testing::ScopedEnv envDisplay{"QT_QPA_PLATFORM", "offscreen"};
  testing::ScopedEnv envRulesURL{"VARDELKIN_RULES_SERVER_URL", server.apiURL()};
  testing::ScopedEnv envRulesCA{"VARDELKIN_RULES_SERVER_CA_FILE", server.caFile()};
  winsim::Machine machine = winsim::Machine::at("");
  std::string target, oldLabel, newLabel;
  std::unique_ptr<DomainRulesStore> store;
  std::unique_ptr<DomainRulesClient> rules;
};

TEST_F(SelfUpdateE2ETest, TheOldGUIIsReplacedInPlaceAndTheNewBuildConfirms) {
  testing::HostProcess oldGUI(target, {}, machineDir);
  ASSERT_TRUE(eventually([&] { return guisStarted() == 1; })) << "the old GUI did not come up";

  const AppUpdateDownload download = downloadAsTheOldGUI();
  ASSERT_FALSE(download.Err);
  EXPECT_EQ(download.Path, localAppData + "/Vardelkin/updates/" + newLabel + "/Vardelkin.exe");
  ASSERT_TRUE(startAppUpdateHelper(
      download.Path, {target, static_cast<std::uint32_t>(oldGUI.pid()), oldLabel, download.Release.SHA256},
      PlatformUpdateHelperSystem()));

  // The old GUI does not end by itself: after its grace the helper ends it.
  EXPECT_TRUE(oldGUI.endsWithin(60s));
  // taskkill.exe journals its run after its effect: the old GUI can be gone a moment before.
  std::vector<winsim::JournalEntry> kills;
  EXPECT_TRUE(eventually([&] { return !(kills = journalOf("taskkill.exe")).empty(); }));
  ASSERT_EQ(kills.size(), 1u);
  EXPECT_EQ(kills[0].args, (std::vector<std::string>{"/PID", std::to_string(oldGUI.pid()), "/F"}));
  EXPECT_EQ(kills[0].exitCode, 0);

  // The new build takes the old one's place and starts from it with the marker.
  std::vector<pid_t> restarted;
  ASSERT_TRUE(eventually([&] { return !(restarted = startedProcessesOf(target)).empty(); }))
      << "the new build did not start";
  ASSERT_EQ(restarted.size(), 1u);
  const std::vector<std::string> args = processArgs(restarted[0]);
  EXPECT_EQ(args, std::vector<std::string>{"--update-completed=" + oldLabel});
  EXPECT_EQ(testing::readFile(target), testing::readFile(newBuild));
  EXPECT_FALSE(fs::exists(target + ".new"));
  EXPECT_EQ(labelOf(target), newLabel);
  EXPECT_TRUE(eventually([&] { return guisStarted() == 2; })) << "the new GUI did not come up";
  EXPECT_TRUE(journalOf("runas").empty());

  // The new GUI confirms by itself, with the previous build from its marker.
  const auto confirmed = confirmationsOnceSent();
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].previousBuild, oldLabel);
  EXPECT_EQ(confirmed[0].currentBuild, newLabel);
  EXPECT_EQ(confirmed[0].product, "vardelkin");
  EXPECT_EQ(confirmed[0].channel, "stable");
}

TEST_F(SelfUpdateE2ETest, ACopyNeedingAdministratorRightsRunsOnceElevated) {
  const AppUpdateDownload download = downloadAsTheOldGUI();
  ASSERT_FALSE(download.Err);
  // The first replacement of the file in Program Files is refused, as to a plain user.
  testing::writeFile(machine.faultsPath(), R"({"file_hooks": [{"path_suffix": "Program Files/Vardelkin/Vardelkin.exe",
                                                              "op": "rename", "action": "fail", "nth": 1}]})");
  std::vector<std::string> args = updateHelperArgs({target, 0, oldLabel, download.Release.SHA256});

  // The user declines the prompt: the helper ends with 5 and nothing changed.
  testing::writeFile(machine.docPath(winsim::Doc::machine), R"({"administrator": false, "elevationPolicy": "refuse"})");
  const platform::ProcessOutcome refused =
      platform::makeProcessRunner()->run({.program = download.Path, .args = args, .timeout = 60s});
  EXPECT_EQ(refused.exitCode, 5) << refused.output;
  EXPECT_EQ(testing::readFile(target), testing::readFile(oldBuild));
  EXPECT_FALSE(fs::exists(target + ".new"));
  EXPECT_TRUE(processesOf(target).empty());

  // Accepted: one elevated second run replaces the file and starts the new build. The rule
  // counts afresh.
  fs::remove(machine.dir() + "/fault_counts.json");
  testing::writeFile(machine.docPath(winsim::Doc::machine), R"({"administrator": false, "elevationPolicy": "accept"})");
  const platform::ProcessOutcome accepted =
      platform::makeProcessRunner()->run({.program = download.Path, .args = args, .timeout = 60s});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
  std::vector<pid_t> restarted;
  ASSERT_TRUE(eventually([&] { return !(restarted = startedProcessesOf(target)).empty(); }))
      << "the new build did not start";
  EXPECT_EQ(processArgs(restarted[0]), std::vector<std::string>{"--update-completed=" + oldLabel});
  EXPECT_EQ(testing::readFile(target), testing::readFile(newBuild));

  const auto elevations = journalOf("runas");
  ASSERT_EQ(elevations.size(), 2u);
  const std::string parameters =
      quoteWindowsArgs({"--apply-update", "--update-elevated", "--update-target=" + target, "--update-parent=0",
                        "--update-previous=" + oldLabel, "--update-sha256=" + download.Release.SHA256});
  for (const auto& e : elevations) EXPECT_EQ(e.args, (std::vector<std::string>{download.Path, parameters}));
  EXPECT_EQ(elevations[0].exitCode, 1223);
  EXPECT_EQ(elevations[1].exitCode, 0);
}

// The same with the program's own window: a user at the window of the old build presses
// "Проверить обновления" and accepts the offer; the window downloads the new build with its
// progress in the header, hands over and exits; the new build's window confirms.
class SelfUpdateWindowE2ETest : public SelfUpdateE2ETest {
 protected:
  void SetUp() override {
    SelfUpdateE2ETest::SetUp();
    if (HasFatalFailure()) return;
    fs::copy_file(windowOld, target, fs::copy_options::overwrite_existing);
    windowOldLabel = labelOf(target);
    windowNewLabel = labelOf(windowNew);
    ASSERT_NE(windowOldLabel, windowNewLabel);
    // The old window's user ran the control check with its build, so no first-start check
    // waits in front of the update.
    fs::create_directories(localAppData + "/Vardelkin");
    testing::writeFile(localAppData + "/Vardelkin/gui-settings.json",
                       nlohmann::json{{"minimize_to_tray", true},
                                      {"validation_revision", 1},
                                      {"validation_completed_at", formatRFC3339UTC(std::chrono::system_clock::now())},
                                      {"validation_completed_build", windowOldLabel}}
                           .dump(2));
  }
  void publish(std::string body) {
    server.withModel([&](testing::FakeRulesModel& model) {
      model.release = testing::publishedRelease(windowNewLabel, windowNewLabel.substr(0, windowNewLabel.find('-')),
                                                testing::readFile(windowNew));
      model.release->body = std::move(body);
      // In pieces, so the header shows the download on its way; the second half waits until the
      // header has shown the first, which a loaded machine may otherwise paint only at the end.
      model.release->bodyFault = testing::ScriptedRulesReply::Fault::Slow;
      // The server's thread holds copies: it may outlive the fixture in a failed test.
      model.release->midBody = [file = recordFile, v = version()] {
        eventually(
            [&] {
              const auto all = linesOf(file);
              return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return isProgress(l, v); });
            },
            60s);
      };
    });
  }
  // A header line of the download's progress.
  static bool isProgress(const std::string& line, const std::string& version) {
    return line.starts_with("header|Загрузка " + version + ": ") && line.ends_with(" МБ");
  }
  static std::vector<std::string> linesOf(const std::string& file) {
    std::vector<std::string> out;
    if (!testing::fileExists(file)) return out;
    std::istringstream in(testing::readFile(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // What the users at the windows saw, in order.
  std::vector<std::string> seen() const { return linesOf(recordFile); }
  bool saw(const std::string& line) const {
    const auto all = seen();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string version() const { return windowNewLabel.substr(0, windowNewLabel.find('-')); }
  // The published build as the client reads it.
  appReleaseInfo published() {
    appReleaseInfo r;
    server.withModel([&](testing::FakeRulesModel& model) {
      r = appReleaseInfo{model.release->product,     model.release->version,  model.release->build,
                         model.release->publishedAt, model.release->fileSize, model.release->sha256,
                         model.release->notes,       model.release->mandatory};
    });
    return r;
  }
  // A text as the user's record holds it: no CR, each LF as "\n".
  static std::string flat(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c != '\r') out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
  }

  std::string windowOld = kBuilds + "/window-old/Vardelkin.exe", windowNew = kBuilds + "/window-new/Vardelkin.exe";
  std::string recordFile = dir.file("window-user.txt");
  testing::ScopedEnv envRecord{"VK_UPDATE_WINDOW_RECORD", recordFile};
  std::string windowOldLabel, windowNewLabel;
};

TEST_F(SelfUpdateWindowE2ETest, TheWindowOffersDownloadsAndHandsOverAndTheNewWindowConfirms) {
  publish(testing::readFile(windowNew));
  testing::HostProcess oldGUI(target, {}, machineDir);

  // The window ends by itself once it has handed over: the helper kills nothing.
  EXPECT_TRUE(oldGUI.endsWithin(120s)) << ::testing::PrintToString(seen());
  std::vector<pid_t> restarted;
  ASSERT_TRUE(eventually([&] { return !(restarted = startedProcessesOf(target)).empty(); }, 60s))
      << "the new build did not start";
  EXPECT_EQ(processArgs(restarted[0]), std::vector<std::string>{"--update-completed=" + windowOldLabel});
  EXPECT_EQ(testing::readFile(target), testing::readFile(windowNew));
  EXPECT_FALSE(fs::exists(target + ".new"));
  EXPECT_TRUE(journalOf("taskkill.exe").empty());

  // The new window says so and tells the server, with both builds.
  const std::string completed = "header|Обновление установлено: Vardelkin " + version();
  EXPECT_TRUE(eventually([&] { return saw(completed); })) << ::testing::PrintToString(seen());
  const auto confirmed = confirmationsOnceSent();
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].previousBuild, windowOldLabel);
  EXPECT_EQ(confirmed[0].currentBuild, windowNewLabel);
  EXPECT_TRUE(eventually([&] {
    const std::string log = testing::fileExists(appLog()) ? testing::readFile(appLog()) : "";
    return log.find("Обновление подтверждено серверу: " + windowOldLabel + " -> " + windowNewLabel) !=
           std::string::npos;
  }));

  // What the old window showed on the way, in order.
  const std::vector<std::string> lines = seen();
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const std::string offer = "box|" + flat(appUpdateOfferText(published()));
  const auto progress =
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return isProgress(l, version()); });
  ASSERT_NE(progress, lines.end()) << ::testing::PrintToString(lines);
  // Each text reaches the header as the newest for it: "Проверка обновлений…" may be replaced
  // by the check's answer before the GUI thread has shown it, but it never comes after it (in
  // the old window: the new one checks again later by itself).
  const auto available = at("header|Доступно обновление: " + version());
  for (auto i = available; i < std::min(at(completed), static_cast<std::ptrdiff_t>(lines.size())); ++i) {
    EXPECT_NE(lines[static_cast<std::size_t>(i)], "header|Проверка обновлений…") << ::testing::PrintToString(lines);
  }
  EXPECT_LT(at("header|Доступно обновление: " + version()), at(offer)) << ::testing::PrintToString(lines);
  EXPECT_LT(at(offer), progress - lines.begin());
  EXPECT_LT(progress - lines.begin(), at(completed));
}

TEST_F(SelfUpdateWindowE2ETest, ADownloadOneByteShortLeavesTheRunningBuildAsItWas) {
  std::string shortBody = testing::readFile(windowNew);
  const std::size_t size = shortBody.size();
  shortBody.pop_back();
  publish(shortBody);
  const std::string before = testing::readFile(target);
  // What earlier runs left: a partial download, which the check clears, and a finished build,
  // which it keeps.
  const std::string updates = localAppData + "/Vardelkin/updates/";
  fs::create_directories(updates + "15.13.20-earlier");
  fs::create_directories(updates + "15.13.21-finished");
  testing::writeFile(updates + "15.13.20-earlier/Vardelkin.exe.download", "cut short by an earlier run");
  testing::writeFile(updates + "15.13.21-finished/Vardelkin.exe", "a finished build");
  testing::HostProcess oldGUI(target, {}, machineDir);

  const std::string box =
      "box|Не удалось загрузить и проверить обновление:\\nразмер загруженного обновления не "
      "совпадает: получено " +
      std::to_string(size - 1) + ", ожидалось " + std::to_string(size);
  ASSERT_TRUE(eventually([&] { return saw(box); }, 120s)) << ::testing::PrintToString(seen());
  EXPECT_TRUE(eventually([&] { return saw("header|Ошибка загрузки обновления"); }));

  // The old build goes on running from its unchanged file, and nothing was handed over.
  EXPECT_TRUE(oldGUI.alive());
  EXPECT_EQ(startedProcessesOf(target), std::vector<pid_t>{oldGUI.pid()});
  EXPECT_EQ(testing::readFile(target), before);
  EXPECT_FALSE(fs::exists(target + ".new"));
  const std::string build = localAppData + "/Vardelkin/updates/" + windowNewLabel;
  EXPECT_FALSE(fs::exists(build + "/Vardelkin.exe"));
  EXPECT_FALSE(fs::exists(build + "/Vardelkin.exe.download"));
  EXPECT_FALSE(saw("header|Перезапуск для установки обновления…"));
  server.withModel([&](testing::FakeRulesModel& model) { EXPECT_TRUE(model.confirmations.empty()); });
  EXPECT_FALSE(fs::exists(updates + "15.13.20-earlier/Vardelkin.exe.download"));
  EXPECT_EQ(testing::readFile(updates + "15.13.21-finished/Vardelkin.exe"), "a finished build");
}

// The user closes the window while the download hangs halfway: the window exits and leaves no
// partial file, and nothing is handed over.
TEST_F(SelfUpdateWindowE2ETest, ClosingTheWindowDuringADownloadLeavesNoPartialFile) {
  publish(testing::readFile(windowNew));
  server.withModel([](testing::FakeRulesModel& model) {
    model.release->bodyFault = testing::ScriptedRulesReply::Fault::StallMidBody;
  });
  const std::string before = testing::readFile(target);
  testing::ScopedEnv closing{"VK_UPDATE_WINDOW_CLOSE_DURING_DOWNLOAD", "1"};
  testing::HostProcess oldGUI(target, {}, machineDir);

  EXPECT_TRUE(oldGUI.endsWithin(120s)) << ::testing::PrintToString(seen());
  EXPECT_TRUE(saw("closed")) << ::testing::PrintToString(seen());
  const std::string build = localAppData + "/Vardelkin/updates/" + windowNewLabel;
  EXPECT_FALSE(fs::exists(build + "/Vardelkin.exe.download"));
  EXPECT_FALSE(fs::exists(build + "/Vardelkin.exe"));
  EXPECT_EQ(testing::readFile(target), before);
  EXPECT_TRUE(startedProcessesOf(target).empty());
}

}  // namespace
}  // namespace vk

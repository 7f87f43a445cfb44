// The update helper over a recording stand-in of the system: its argument checks and exit
// codes, the wait for the old GUI, the copy in place with the one elevated second run, and the
// start of the replaced executable. Files are real, in a temporary folder.
#include "update/update_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/windows_command_line.h"
#include "core/app_log.h"
#include "core/build_info.h"
#include "platform/files.h"
#include "platform/folder_link.h"
#include "support/temp_dir.h"
#include "update/update_client.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using platform::ProcessWaitResult;

// How the old GUI behaves.
struct ParentScript {
  // When false, openProcess fails, which stands for an old GUI that has already gone; the helper
  // then goes on with the update.
  bool opens = true;
  ProcessWaitResult firstWait = ProcessWaitResult::ended;
  // Answers the waits after the first, so it matters only once firstWait was timedOut and taskkill
  // has run.
  ProcessWaitResult afterKill = ProcessWaitResult::ended;
  // Empty by default, which matches no target: a parent that times out without a path set here is
  // left running and the update ends with 7.
  std::string imagePath;
};

// Keeps each request and hands back a prepared outcome, so no real taskkill.exe runs.
class RecordingRunner final : public platform::ProcessRunner {
 public:
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    requests.push_back(request);
    return outcome;
  }
  std::vector<platform::ProcessRequest> requests;
  // The default is a kill that succeeded: exit code 0 with taskkill's usual text. A test replaces
  // it to play a failed kill.
  platform::ProcessOutcome outcome{"SUCCESS: The process with PID 4242 has been terminated.\r\n", 0, false, {}};
};

class ScriptedWait final : public platform::ProcessWaitHandle {
 public:
  // Both references point into the fixture, which must outlive the handle. The waits are recorded
  // there because the helper owns the handle and drops it when it is done.
  ScriptedWait(const ParentScript& script, std::vector<std::chrono::milliseconds>& waits)
      : script_(script), waits_(waits) {}
  ProcessWaitResult waitForExit(std::chrono::milliseconds timeout) override {
    waits_.push_back(timeout);
    // The new entry is already counted, so a size of 1 means the first wait. The list has to be
    // empty when a run begins; with entries left from an earlier run, the first wait would answer
    // with afterKill.
    return waits_.size() == 1 ? script_.firstWait : script_.afterKill;
  }

 private:
  const ParentScript& script_;
  std::vector<std::chrono::milliseconds>& waits_;
};

// The defaulted comparison lets a whole vector of calls be checked in one EXPECT_EQ, which covers
// their number and their order too.
struct RunAsCall {
  std::string executable, parameters, workingDir;
  bool operator==(const RunAsCall&) const = default;
};

// The two classes need each other: the fixture holds a ScriptedSystem by value, and that reads the
// fixture's fields. Hence this declaration, and the method bodies that stand below the fixture,
// where its members are known.
class UpdateHelperTest;

// The system as the test scripts it; every call is recorded in the test.
class ScriptedSystem final : public UpdateHelperSystem {
 public:
  // Runs while the fixture is still being constructed, so it may only store the reference and not
  // read fields through it.
  explicit ScriptedSystem(UpdateHelperTest& test) : t_(test) {}
  Result<std::string> executablePath() const override;
  // The one answer not scripted: the fingerprint comes from the real file, so a test changes it by
  // changing or removing that file.
  BinaryFingerprintResult fingerprint(std::string_view path) const override {
    return processBinaryFingerprintCache().binaryFingerprint(path);
  }
  Result<std::unique_ptr<platform::ProcessWaitHandle>> openProcess(std::uint32_t pid) const override;
  std::string processImagePath(std::uint32_t pid) const override;
  platform::ProcessRunner& runner() const override;
  Status moveFileReplace(const std::string& from, const std::string& to) const override;
  Result<std::uint32_t> startDetached(const platform::DetachedProcessRequest& r) const override;
  platform::ElevatedStartOutcome shellRunAs(const std::string& exe, const std::string& params,
                                            const std::string& dir) const override;
  std::optional<std::string> getEnv(const std::string& name) const override;
  Result<std::string> systemWindowsFolder() const override;

 private:
  // The interface's methods are const, yet they can record calls, because constness does not reach
  // through a reference.
  UpdateHelperTest& t_;
};

// Holds the script and the records for one helper run. Tests set the fields, call the helper with
// system, then read the lists and the files.
class UpdateHelperTest : public ::testing::Test {
 protected:
  friend class ScriptedSystem;

  // Tests with a table call this again for each case, after TearDown, so it must put back every
  // scripted field, list and file that a case can change. It deletes nothing in the temporary
  // folder.
  void SetUp() override {
    selfAvailable = true;
    moveFails = startFails = false;
    elevationAccepted = true;
    parent = {};
    // A new runner clears the recorded requests and restores the successful outcome at once.
    runner = std::make_shared<RecordingRunner>();
    opened.clear();
    waits.clear();
    moves.clear();
    started.clear();
    runAs.clear();
    logLines.clear();
    fs::create_directories(platform::toFsPath(folder("Program Files/Vardelkin")));
    fs::create_directories(platform::toFsPath(folder("Users/u/updates/16")));
    fs::create_directories(platform::toFsPath(folder("Windows/System32")));
    target = folder("Program Files/Vardelkin/Vardelkin.exe");
    self = folder("Users/u/updates/16/Vardelkin.exe");
    // The two texts differ so that reading the target tells whether the copy took place. Writing
    // them again also restores a file that an earlier case replaced or removed.
    vk::testing::writeFile(target, "old build");
    vk::testing::writeFile(self, "new build");
    // Taken from the same bytes as were written to self, so the default arguments pass the hash
    // check.
    selfHash = hexEncode(platform::sha256("new build"));
    windir = folder("Windows");
    // The sink captures this, so it must be taken away before the fixture is destroyed; TearDown
    // does that.
    setAppLogSink([this](const std::string& line) {
      std::lock_guard lock(logMu);
      logLines.push_back(line);
    });

    systemWindows = folder("Windows");
  }
  void TearDown() override { setAppLogSink(nullptr); }

  // Gives the path in normal form, so that it can be compared as text with what the helper
  // recorded. Dot segments are folded here, so a target that must reach the helper with ".." in it
  // gets that part appended after the call.
  std::string folder(const std::string& relative) const {
    return platform::fromFsPath((platform::toFsPath(temp.path()) / platform::toFsPath(relative)).lexically_normal());
  }
  // The order matters to the tests: they overwrite the target as args[1] and the hash as args[4].
  // The parent is 0 unless a test names one, which means no wait.
  std::vector<std::string> helperArgs(const std::string& parentArg = "--update-parent=0") const {
    return {"--apply-update", "--update-target=" + target, parentArg, "--update-previous=15.13.35-old",
            "--update-sha256=" + selfHash};
  }
  // Looks for each trace an update could leave: the target's text, a ".new" beside it, and the
  // recorded moves, starts, elevated starts and taskkill requests. Opened processes are not among
  // them.
  bool nothingTouched() const {
    return vk::testing::readFile(target) == "old build" && moves.empty() && started.empty() && runAs.empty() &&
           runner->requests.empty() && !fs::exists(platform::toFsPath(target + ".new"));
  }

  // Has to come first: localAppData's initializer uses it, and members are destroyed in reverse
  // order, so the links go before the folder that holds them.
  vk::testing::TempDir temp;
  platform::test_support::FolderLinks links;
  // Points LOCALAPPDATA into the temporary folder, so that code which reads it during a test does
  // not land in the user's own data.
  vk::testing::ScopedEnv localAppData{"LOCALAPPDATA", temp.file("appdata")};
  std::string target, self, selfHash;
  // No value means WINDIR is unset; a blank string means it is set but says nothing. The tests
  // tell the two apart.
  std::optional<std::string> windir;
  std::optional<std::string> systemWindows;  // what the system names as the Windows folder
  bool selfAvailable = true, moveFails = false, startFails = false, elevationAccepted = true;
  ParentScript parent;
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  ScriptedSystem system{*this};
  std::vector<std::uint32_t> opened;
  // Filled through ScriptedWait, whose answers depend on how many entries are here.
  std::vector<std::chrono::milliseconds> waits;
  // Each pair is the source and the destination, in that order; attempts that failed are in it
  // too.
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<platform::DetachedProcessRequest> started;
  std::vector<RunAsCall> runAs;
  std::mutex logMu;
  std::vector<std::string> logLines;
};

// The running helper is the download, so this names self and not the target. The same path is the
// source of the copy and the program of the elevated run.
Result<std::string> ScriptedSystem::executablePath() const {
  if (!t_.selfAvailable) return fail("no path");
  return t_.self;
}

Result<std::unique_ptr<platform::ProcessWaitHandle>> ScriptedSystem::openProcess(std::uint32_t pid) const {
  // Recorded before the outcome is chosen, so an attempt on a process already gone still counts as
  // one open.
  t_.opened.push_back(pid);
  if (!t_.parent.opens) return fail("The parameter is incorrect.");
  return std::unique_ptr<platform::ProcessWaitHandle>(std::make_unique<ScriptedWait>(t_.parent, t_.waits));
}

// Ignores the id: a script has one parent, so one path is enough.
std::string ScriptedSystem::processImagePath(std::uint32_t) const { return t_.parent.imagePath; }

platform::ProcessRunner& ScriptedSystem::runner() const { return *t_.runner; }

// Records the attempt, then either fails or really moves the file. The real move is what lets the
// tests judge a run by the target's contents.
Status ScriptedSystem::moveFileReplace(const std::string& from, const std::string& to) const {
  t_.moves.emplace_back(from, to);
  if (t_.moveFails) return fail("Access is denied.");
  return platform::moveFileReplace(from, to);
}

// Starts nothing. The request is kept even when the start is scripted to fail, and the id returned
// on success belongs to no process of the test.
Result<std::uint32_t> ScriptedSystem::startDetached(const platform::DetachedProcessRequest& r) const {
  t_.started.push_back(r);
  if (t_.startFails) return fail("The system cannot find the file specified.");
  return 777u;
}

// A refusal carries both a code and a system text, because the helper writes both to the log:
// result 5 shows up there as "ret=5", followed by the text.
platform::ElevatedStartOutcome ScriptedSystem::shellRunAs(const std::string& exe, const std::string& params,
                                                          const std::string& dir) const {
  t_.runAs.push_back({exe, params, dir});
  platform::ElevatedStartOutcome o;
  if (t_.elevationAccepted) {
    o.started = true;
    o.result = 42;
  } else {
    o.result = 5;
    o.systemError = "The operation was canceled by the user.";
  }
  return o;
}

// Every name but WINDIR reads as unset, so a run does not depend on the environment of the
// machine.
std::optional<std::string> ScriptedSystem::getEnv(const std::string& name) const {
  if (name == "WINDIR") return t_.windir;
  return std::nullopt;
}

// Two ways to be of no use: without a value the call fails, while a blank string is a success that
// names no folder. The helper has to refuse both.
Result<std::string> ScriptedSystem::systemWindowsFolder() const {
  if (!t_.systemWindows) return fail("The system cannot find the path specified.");
  return *t_.systemWindows;
}

// The codes follow the stage that stopped the run: 2 for the target or the form of the hash, 3
// when the helper cannot find its own path, 4 when its own file cannot be read or does not have
// the given hash.
TEST_F(UpdateHelperTest, ArgumentsAndExitCodes) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> args;
    int code;
    // Does nothing by default, so only the rows that break something beyond the arguments need to
    // give one.
    std::function<void()> setup = [] {};
  };
  // Returns a function instead of the list, so the arguments are built when the case runs, after
  // SetUp. Key and value are captured by copy because the parameters are gone by then.
  auto with = [this](const std::string& key, const std::string& value) {
    return [this, key, value] {
      std::vector<std::string> args = helperArgs();
      for (std::string& a : args) {
        if (a.starts_with(key)) a = key + value;
      }
      return args;
    };
  };
  // Drops the option altogether, which is a different input from an option with a blank value.
  auto without = [this](const std::string& key) {
    return [this, key] {
      std::vector<std::string> args = helperArgs();
      std::erase_if(args, [&](const std::string& a) { return a.starts_with(key); });
      return args;
    };
  };
  // The rows on the hash show where its checks divide: 63 or 65 characters fail the argument check
  // with 2, while 64 times "z" has the right length, passes it, and fails only the comparison,
  // with 4.
  std::vector<Case> cases = {
      {"relative target", with("--update-target=", "Vardelkin.exe"), 2},
      {"blank target", with("--update-target=", "   "), 2},
      {"no target", without("--update-target="), 2},
      {"no extension", with("--update-target=", folder("Program Files/Vardelkin/Vardelkin")), 2},
      {"another extension", with("--update-target=", folder("Program Files/Vardelkin/Vardelkin.exe.txt")), 2},
      {"extension on the folder only", with("--update-target=", folder("Program Files/Vardelkin.exe/Vardelkin")), 2},
      {"inside the Windows folder", with("--update-target=", folder("Windows/System32/Vardelkin.exe")), 2},
      {"inside the Windows folder in another case", with("--update-target=", folder("WINDOWS/system32/x.EXE")), 2},
      {"a dot segment into the Windows folder", with("--update-target=", folder("Program Files") + "/../Windows/x.exe"),
       2},
      {"63 hash digits", with("--update-sha256=", std::string(63, 'a')), 2},
      {"65 hash digits", with("--update-sha256=", std::string(65, 'a')), 2},
      {"no hash", without("--update-sha256="), 2},
      {"own path unavailable", [this] { return helperArgs(); }, 3, [this] { selfAvailable = false; }},
      {"another file's hash", with("--update-sha256=", hexEncode(platform::sha256("other"))), 4},
      {"a hash of 64 non-hexadecimal characters", with("--update-sha256=", std::string(64, 'z')), 4},
      {"own file unreadable", [this] { return helperArgs(); }, 4, [this] { fs::remove(platform::toFsPath(self)); }},
  };
  // Asks the path library which rules apply: a drive path is absolute under Windows rules only.
  if (fs::path("C:\\x").is_absolute()) {
    // Windows rules: rooted without a drive is not absolute.
    cases.push_back(
        {"rooted without a drive", with("--update-target=", "\\Program Files\\Vardelkin\\Vardelkin.exe"), 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Must follow SetUp, which would otherwise undo it by setting selfAvailable again and writing
    // self anew.
    c.setup();
    EXPECT_EQ(applyDownloadedUpdate(c.args(), system), c.code);
    EXPECT_TRUE(nothingTouched());
    EXPECT_TRUE(opened.empty());
  }
}

// Calls the target check alone. With WINDIR unset or blank it has no folder to compare with, so
// even a path in System32 passes here; the full run gets the folder from the system before it
// relies on the check.
TEST_F(UpdateHelperTest, AcceptedTargets) {
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> windir;
  };
  // WindowsApps begins with the same letters as Windows, so the comparison must end at a folder
  // boundary: a plain prefix test would refuse this sibling.
  const std::vector<Case> cases = {
      {"capital extension", folder("Program Files/Vardelkin/Vardelkin.EXE"), folder("Windows")},
      {"a sibling of the Windows folder", folder("WindowsApps/Vardelkin.exe"), folder("Windows")},
      {"blanks around", "  " + folder("Program Files/Vardelkin/Vardelkin.exe") + " ", folder("Windows")},
      {"no WINDIR", folder("Windows/System32/Vardelkin.exe"), std::nullopt},
      {"blank WINDIR", folder("Windows/System32/Vardelkin.exe"), std::string("  ")},
  };
  for (const Case& c : cases) EXPECT_TRUE(validUpdateTarget(c.target, c.windir)) << c.name;
  EXPECT_FALSE(validUpdateTarget(folder("Windows"), folder("Windows")));
}

// A caller can start the helper with WINDIR unset or blank: the Windows folder then comes from
// the system, and without one nothing is replaced.
TEST_F(UpdateHelperTest, WithoutWINDIRTheSystemNamesTheWindowsFolder) {
  // A real file with a text of its own, so that an overwrite would show.
  const std::string systemFile = folder("Windows/System32/Vardelkin.exe");
  vk::testing::writeFile(systemFile, "system file");
  struct Case {
    const char* name;
    std::optional<std::string> windir;
    std::optional<std::string> systemWindows;
    std::string target;
  };
  // The first two rows aim at a system file and are refused because of where it lies. The last two
  // use the ordinary target and are refused only because no Windows folder is known to check it
  // against.
  const std::vector<Case> cases = {
      {"WINDIR unset", std::nullopt, folder("Windows"), systemFile},
      {"WINDIR blank", std::string(" "), folder("Windows"), systemFile},
      {"WINDIR unset and the system cannot say", std::nullopt, std::nullopt, target},
      {"WINDIR blank and the system names a blank", std::string(""), std::string("  "), target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windir = c.windir;
    systemWindows = c.systemWindows;
    std::vector<std::string> args = helperArgs();
    args[1] = "--update-target=" + c.target;
    EXPECT_EQ(applyDownloadedUpdate(args, system), 2);
    EXPECT_EQ(vk::testing::readFile(systemFile), "system file");
    EXPECT_TRUE(nothingTouched());
  }
  EXPECT_FALSE(fs::exists(platform::toFsPath(systemFile + ".new")));

  // Outside the folder the system names, the update goes on without WINDIR.
  windir = std::nullopt;
  systemWindows = folder("Windows");
  EXPECT_EQ(applyDownloadedUpdate(helperArgs(), system), 0);
  EXPECT_EQ(vk::testing::readFile(target), "new build");
}

// Folder links (junctions on Windows) that any user can plant: by text their targets lie
// outside the Windows folder, and the copy would land inside it.
TEST_F(UpdateHelperTest, RefusesATargetThatALinkLeadsIntoTheWindowsFolder) {
  const std::string systemFile = folder("Windows/System32/Vardelkin.exe");
  vk::testing::writeFile(systemFile, "system file");
  // Asserted, not expected: without the links the targets below would be ordinary paths and the
  // refusals would mean nothing.
  ASSERT_TRUE(links.make(folder("Program Files/Tools"), folder("Windows/System32")));
  ASSERT_TRUE(links.make(folder("Program Files/Whole"), folder("Windows")));
  ASSERT_TRUE(links.make(folder("WinLink"), folder("Windows")));
  struct Case {
    const char* name;
    std::string target;
    std::string windir;
  };
  // Text alone cannot decide these rows. For New/Deeper, which does not exist, the part that does
  // exist has to be resolved and the rest added, giving Windows/System32/New/Deeper. With WINDIR
  // given as WinLink it is the other side that needs resolving.
  std::vector<Case> cases = {
      {"a link into System32", folder("Program Files/Tools/Vardelkin.exe"), folder("Windows")},
      {"a link to the Windows folder", folder("Program Files/Whole/Vardelkin.exe"), folder("Windows")},
      {"folders not made yet behind the link", folder("Program Files/Tools/New/Deeper/Vardelkin.exe"),
       folder("Windows")},
      {"WINDIR named through a link", systemFile, folder("WinLink")},
      {"WINDIR in capitals and a link", folder("Program Files/Tools/Vardelkin.exe"), asciiUpperCopy(folder("Windows"))},
  };
  // Tools leads to Windows/System32, so Tools/.. is Windows and the file would land at
  // Windows/Vardelkin.exe. Windows folds the dots by text first, which gives Program
  // Files/Vardelkin.exe, so the row holds only elsewhere.
  if (!fs::path("C:\\x").is_absolute()) {
    // Posix takes ".." after a link in the folder the link leads to.
    cases.push_back(
        {"a dot segment after the link", folder("Program Files/Tools") + "/../Vardelkin.exe", folder("Windows")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windir = c.windir;
    std::vector<std::string> args = helperArgs();
    args[1] = "--update-target=" + c.target;
    // The check gets WINDIR as an argument, while the full run below reads it through getEnv from
    // the field set above; both must refuse.
    EXPECT_FALSE(validUpdateTarget(c.target, c.windir));
    EXPECT_EQ(applyDownloadedUpdate(args, system), 2);
    EXPECT_EQ(vk::testing::readFile(systemFile), "system file");
    EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(runAs.empty());
  }
  EXPECT_FALSE(fs::exists(platform::toFsPath(systemFile + ".new")));
  // Where the row with the dot segment would have put its copy.
  EXPECT_FALSE(fs::exists(platform::toFsPath(folder("Windows/Vardelkin.exe"))));
}

TEST_F(UpdateHelperTest, LinksThatStayOutsideTheWindowsFolderAreAccepted) {
  fs::create_directories(platform::toFsPath(folder("WindowsApps")));
  // Current leads to the installed folder itself, so a copy through it must show up in target; the
  // end of the test relies on that.
  ASSERT_TRUE(links.make(folder("Program Files/Current"), folder("Program Files/Vardelkin")));
  ASSERT_TRUE(links.make(folder("Program Files/Apps"), folder("WindowsApps")));
  EXPECT_TRUE(validUpdateTarget(folder("Program Files/Current/Vardelkin.exe"), folder("Windows")));
  EXPECT_TRUE(validUpdateTarget(folder("Program Files/Apps/Vardelkin.exe"), folder("Windows")))
      << "a sibling that begins with the Windows folder's name";

  // A Windows folder that cannot be resolved (its link leads nowhere) leaves the text compare.
  fs::create_directories(platform::toFsPath(folder("Vanished")));
  ASSERT_TRUE(links.make(folder("Gone"), folder("Vanished")));
  // Removed only after the link was made, which leaves the link pointing at nothing.
  fs::remove(platform::toFsPath(folder("Vanished")));
  // With nothing to resolve, the text still decides: a path below Gone is refused, and one
  // elsewhere passes.
  EXPECT_FALSE(validUpdateTarget(folder("Gone/System32/Vardelkin.exe"), folder("Gone")));
  EXPECT_TRUE(validUpdateTarget(folder("Program Files/Vardelkin/Vardelkin.exe"), folder("Gone")));
  // Back, so that the link can be removed.
  fs::create_directories(platform::toFsPath(folder("Vanished")));

  // Through the link the copy goes where the link leads.
  std::vector<std::string> args = helperArgs();
  args[1] = "--update-target=" + folder("Program Files/Current/Vardelkin.exe");
  EXPECT_EQ(applyDownloadedUpdate(args, system), 0);
  EXPECT_EQ(vk::testing::readFile(target), "new build");
}

TEST_F(UpdateHelperTest, ReplacesInPlaceAndStartsTheNewBuildWithItsMarker) {
  std::vector<std::string> args = helperArgs();
  // Blanks around the hash and capital digits must not matter, since the comparison is with the
  // lower-case digest.
  args[4] = "--update-sha256= " + asciiUpperCopy(selfHash) + " ";
  EXPECT_EQ(applyDownloadedUpdate(args, system), 0);
  EXPECT_EQ(vk::testing::readFile(target), "new build");
  EXPECT_EQ(vk::testing::readFile(self), "new build") << "the download stays";
  EXPECT_FALSE(fs::exists(platform::toFsPath(target + ".new")));
  ASSERT_EQ(moves.size(), 1u);
  // The copy goes to ".new" beside the target first, and one move then puts it in place, so a copy
  // that is cut short leaves the old executable whole.
  EXPECT_EQ(moves[0], std::make_pair(target + ".new", target));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, target);
  // The value of --update-previous comes back under another name, which tells the new build which
  // one it replaced.
  EXPECT_EQ(started[0].args, std::vector<std::string>{"--update-completed=15.13.35-old"});
  EXPECT_EQ(started[0].workingDir, folder("Program Files/Vardelkin"));
  EXPECT_TRUE(runAs.empty());
  EXPECT_TRUE(opened.empty()) << "no parent to wait for";

  // An old ".new" from an interrupted run is replaced; a failed start still leaves the new file.
  vk::testing::writeFile(target, "old build");
  vk::testing::writeFile(target + ".new", "stale");
  startFails = true;
  // The start comes after the move, so code 6 does not mean that the old build is still there.
  EXPECT_EQ(applyDownloadedUpdate(helperArgs(), system), 6);
  EXPECT_EQ(vk::testing::readFile(target), "new build");
}

// The helper waits, and only if the time runs out compares the process's path with the target,
// kills it on a match and waits again. Ids are reused, so without the comparison it could end a
// stranger's process.
TEST_F(UpdateHelperTest, WaitsForTheOldGUIAndEndsOnlyItsOwnExecutable) {
  struct Case {
    const char* name;
    std::string parentArg;
    ParentScript parent;
    int code;
    std::size_t opens, taskkills;
  };
  // Quoted and in capitals, yet the same file: the comparison has to see through both.
  const std::string same = "\"" + asciiUpperCopy(target) + "\"";
  // An id that is not a positive number counts as no parent, so the update goes on without opening
  // anything. Code 7 covers a wait that failed, a process of another program, and one that
  // outlived the kill.
  const std::vector<Case> cases = {
      {"no parent", "--update-parent=0", {}, 0, 0, 0},
      {"not a number", "--update-parent=12a", {}, 0, 0, 0},
      {"negative", "--update-parent=-4242", {}, 0, 0, 0},
      {"gone already", "--update-parent=4242", {.opens = false}, 0, 1, 0},
      {"ends in time", "--update-parent=4242", {}, 0, 1, 0},
      {"ignores the request to end",
       "--update-parent=4242",
       {.firstWait = ProcessWaitResult::timedOut, .imagePath = same},
       0,
       1,
       1},
      {"another program took the id",
       "--update-parent=4242",
       {.firstWait = ProcessWaitResult::timedOut, .imagePath = folder("Other/other.exe")},
       7,
       1,
       0},
      {"survives the kill",
       "--update-parent=4242",
       {.firstWait = ProcessWaitResult::timedOut, .afterKill = ProcessWaitResult::timedOut, .imagePath = same},
       7,
       1,
       1},
      {"the wait fails", "--update-parent=4242", {.firstWait = ProcessWaitResult::failed}, 7, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Set after SetUp, which resets the script to a parent that ends at once.
    parent = c.parent;
    EXPECT_EQ(applyDownloadedUpdate(helperArgs(c.parentArg), system), c.code);
    EXPECT_EQ(opened.size(), c.opens);
    // Asserted because the lines below index the first request.
    ASSERT_EQ(runner->requests.size(), c.taskkills);
    if (c.taskkills > 0) {
      EXPECT_EQ(runner->requests[0].program, "taskkill.exe");
      EXPECT_EQ(runner->requests[0].args, (std::vector<std::string>{"/PID", "4242", "/F"}));
      // 5 seconds to end by itself, then 10 more after the kill, and no third wait.
      EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000),
                                                               std::chrono::milliseconds(10000)}));
    }
    // The wait comes before the copy, so a run that ends with 7 leaves the old build in place.
    EXPECT_EQ(vk::testing::readFile(target), c.code == 0 ? "new build" : "old build");
  }
}

// Calls the wait directly, because a full run returns the same code 7 for all of these and the
// message is what tells them apart.
TEST_F(UpdateHelperTest, ParentWaitErrors) {
  const std::string same = target;
  struct Case {
    const char* name;
    ParentScript parent;
    platform::ProcessOutcome taskkill;
    std::string error;
  };
  const platform::ProcessOutcome killed{"SUCCESS\r\n", 0, false, {}};
  // An empty image path counts as another program, so a process whose path is unknown is not
  // killed. When taskkill fails, its exit code and output go into the message; the line break at
  // the end is cut, the one inside stays.
  const std::vector<Case> cases = {
      {"the wait fails",
       {.firstWait = ProcessWaitResult::failed},
       killed,
       "не удалось проверить завершение предыдущей версии"},
      {"another program",
       {.firstWait = ProcessWaitResult::timedOut, .imagePath = ""},
       killed,
       "родительский процесс не завершился, а его путь не совпадает с обновляемым EXE"},
      {"taskkill fails",
       {.firstWait = ProcessWaitResult::timedOut, .imagePath = same},
       {"ERROR: The process with PID 4242 could not be terminated.\r\nReason: Access is denied.\r\n", 1, false, {}},
       "не удалось завершить предыдущую версию: exit status 1: ERROR: The process with PID 4242 could not be "
       "terminated.\r\nReason: Access is denied."},
      {"still running after the kill",
       {.firstWait = ProcessWaitResult::timedOut, .afterKill = ProcessWaitResult::timedOut, .imagePath = same},
       killed,
       "предыдущая версия не завершилась после принудительного закрытия"},
      {"the second wait fails",
       {.firstWait = ProcessWaitResult::timedOut, .afterKill = ProcessWaitResult::failed, .imagePath = same},
       killed,
       "не удалось подтвердить завершение предыдущей версии"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parent = c.parent;
    // Needed in each case: ScriptedWait takes the first entry in this list for the first wait.
    waits.clear();
    runner->outcome = c.taskkill;
    const Status st = waitForUpdateParent(4242, target, system);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
  }
}

TEST_F(UpdateHelperTest, CopyFailureStartsOneElevatedSecondRun) {
  // Only the move fails; the copy to ".new" before it works, so the run also has a file to clean
  // up.
  moveFails = true;
  // Returns 0 with the target still old: the work has been handed to the elevated run, and its
  // start succeeded.
  EXPECT_EQ(applyDownloadedUpdate(helperArgs("--update-parent=4242"), system), 0);
  EXPECT_EQ(vk::testing::readFile(target), "old build");
  EXPECT_FALSE(fs::exists(platform::toFsPath(target + ".new")));
  EXPECT_TRUE(started.empty());
  // The parent becomes 0 because this run has already waited for 4242. The --update-elevated mark
  // is what stops the second run from asking for a third. The arguments travel as one string, so
  // they are quoted; the target's path has a space in it.
  const std::string expected =
      quoteWindowsArgs({"--apply-update", "--update-elevated", "--update-target=" + target, "--update-parent=0",
                        "--update-previous=15.13.35-old", "--update-sha256=" + selfHash});
  EXPECT_EQ(runAs, (std::vector<RunAsCall>{{self, expected, folder("Users/u/updates/16")}}));

  // The elevated run: no parent to wait for; its own failure ends with 5 and no third attempt.
  const std::vector<std::string> elevated = splitWindowsCommandLine("x " + expected);
  opened.clear();
  EXPECT_EQ(applyDownloadedUpdate({elevated.begin() + 1, elevated.end()}, system), 5);
  // Still the one call of the first run.
  EXPECT_EQ(runAs.size(), 1u);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(fs::exists(platform::toFsPath(target + ".new")));

  // And when it can copy, it replaces and starts the new build.
  moveFails = false;
  EXPECT_EQ(applyDownloadedUpdate({elevated.begin() + 1, elevated.end()}, system), 0);
  EXPECT_EQ(vk::testing::readFile(target), "new build");
  // One start over all three runs: the two that could not replace the file started nothing.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].args, std::vector<std::string>{"--update-completed=15.13.35-old"});
}

TEST_F(UpdateHelperTest, RefusedElevationEndsWithItsCode) {
  moveFails = true;
  elevationAccepted = false;
  // The same code as for a failed elevated run: in both the file could not be replaced and nothing
  // more will be tried.
  EXPECT_EQ(applyDownloadedUpdate(helperArgs(), system), 5);
  EXPECT_EQ(runAs.size(), 1u);
  EXPECT_EQ(vk::testing::readFile(target), "old build");
  EXPECT_FALSE(fs::exists(platform::toFsPath(target + ".new")));
  std::lock_guard lock(logMu);
  ASSERT_EQ(logLines.size(), 1u);
  // Only the end is compared, since the log puts its own text before the bracket.
  EXPECT_TRUE(logLines[0].ends_with(
      "] Запуск помощника обновления с повышением прав не выполнен: ret=5 err=The operation was canceled by the "
      "user.\r\n"))
      << logLines[0];
}

// Blanks and quotes around a path and the case of letters do not count. Quotes need not pair up:
// one row has two in front and one behind. An input that is empty once stripped equals nothing, so
// an unknown path cannot match a target.
TEST_F(UpdateHelperTest, SameExecutablePath) {
  const std::string t = folder("Program Files/Vardelkin/Vardelkin.exe");
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {t, t, true},
      {"\"" + t + "\"", " " + t + "\t", true},
      {"\"\"" + asciiUpperCopy(t) + "\"", t, true},
      {folder("Program Files/Vardelkin/../Vardelkin/./Vardelkin.exe"), t, true},
      {t, folder("Program Files/Vardelkin/Vardelkin2.exe"), false},
      {"", t, false},
      {"\"  \"", t, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameExecutablePath(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST_F(UpdateHelperTest, TheGUIStartsTheHelperFromTheDownload) {
  appReleaseInfo release;
  // Untidy on purpose: the helper's argument must carry the hash trimmed and in lower case, as
  // selfHash has it.
  release.SHA256 = " " + asciiUpperCopy(selfHash) + " ";
  ASSERT_TRUE(launchAppUpdateHelper(self, release, system));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, self);
  EXPECT_EQ(started[0].workingDir, folder("Users/u/updates/16"));
  // The target is what executablePath returns, which is self in this fixture, and the program
  // started is the file passed in. The parent is the calling process, so that the helper waits for
  // it to end before it replaces the file.
  EXPECT_EQ(started[0].args,
            (std::vector<std::string>{"--apply-update", "--update-target=" + self,
                                      "--update-parent=" + std::to_string(platform::currentProcessId()),
                                      "--update-previous=" + std::string(buildLabel), "--update-sha256=" + selfHash}));
  startFails = true;
  const Status failed = launchAppUpdateHelper(self, release, system);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "The system cannot find the file specified.");
  // Without its own path the caller has no target to give the helper, so the launch fails.
  selfAvailable = false;
  EXPECT_FALSE(launchAppUpdateHelper(self, release, system));
}

// What a check clears in the updates folder: the partial downloads that earlier runs left in
// the build folders, and nothing else; no link is followed, neither one inside the folder nor
// the updates folder itself being one.
TEST(StaleUpdateDownloads, OnlyPartialFilesInTheBuildFoldersGoAndNoLinkIsFollowed) {
  // Declared before links, so that the links are removed while the folder still exists.
  vk::testing::TempDir temp;
  platform::test_support::FolderLinks links;
  const auto at = [&](const std::string& relative) {
    return platform::fromFsPath((platform::toFsPath(temp.path()) / platform::toFsPath(relative)).lexically_normal());
  };
  const auto put = [&](const std::string& relative, const std::string& text) {
    fs::create_directories(platform::toFsPath(at(relative)).parent_path());
    vk::testing::writeFile(at(relative), text);
  };
  const auto exists = [&](const std::string& relative) { return fs::exists(platform::toFsPath(at(relative))); };
  DomainRulesStoreOptions storeOptions;
  storeOptions.path = at("domain_rules_state.json");
  // The update client cannot be built without a rules client. Clearing works on files alone, so
  // the address given here is not meant to answer.
  DomainRulesStore store(std::move(storeOptions));
  DomainRulesClient rules(
      store, DomainRulesClientOptions{{"https://127.0.0.1:9/api.php", ""}, std::chrono::seconds(1), nullptr});

  put("updates/16.0.0-a/Vardelkin.exe.download", "cut short");
  put("updates/16.0.0-b/Vardelkin.exe.download", "cut short");
  put("updates/16.0.0-b/Vardelkin.exe", "a finished build");  // the helper may run from it
  put("updates/16.0.0-c/Vardelkin.exe.download.txt", "not ours");
  put("updates/16.0.0-c/notes.download", "not ours");
  put("updates/Vardelkin.exe.download", "outside any build folder");
  // A folder that bears the partial file's name: only regular files are to go.
  fs::create_directories(platform::toFsPath(at("updates/16.0.0-d/Vardelkin.exe.download")));
  put("elsewhere/Vardelkin.exe.download", "another folder's file");
  // If the walk followed this link, it would delete the file in elsewhere and count 3 instead of
  // 2.
  ASSERT_TRUE(links.make(at("updates/16.0.0-link"), at("elsewhere")));

  AppUpdateClient client(rules, AppUpdateClientOptions{at("updates"), std::chrono::seconds(1), std::chrono::seconds(1),
                                                       nullptr, nullptr, ""});
  // Counts what was removed: the partial files of builds a and b.
  EXPECT_EQ(client.clearStaleAppUpdateDownloads(), 2);
  EXPECT_FALSE(exists("updates/16.0.0-a/Vardelkin.exe.download"));
  EXPECT_FALSE(exists("updates/16.0.0-b/Vardelkin.exe.download"));
  EXPECT_EQ(vk::testing::readFile(at("updates/16.0.0-b/Vardelkin.exe")), "a finished build");
  // The build folder stays even when clearing has emptied it.
  EXPECT_TRUE(exists("updates/16.0.0-a"));
  EXPECT_TRUE(exists("updates/16.0.0-c/Vardelkin.exe.download.txt"));
  EXPECT_TRUE(exists("updates/16.0.0-c/notes.download"));
  EXPECT_TRUE(exists("updates/Vardelkin.exe.download"));
  EXPECT_TRUE(exists("updates/16.0.0-d/Vardelkin.exe.download"));
  EXPECT_EQ(vk::testing::readFile(at("elsewhere/Vardelkin.exe.download")), "another folder's file");
  // A second pass finds nothing, although the files it must leave alone are still there.
  EXPECT_EQ(client.clearStaleAppUpdateDownloads(), 0);

  // An updates folder that is a link to another folder is not walked at all.
  put("linked-target/16.0.0-e/Vardelkin.exe.download", "behind the link");
  ASSERT_TRUE(links.make(at("appdata-updates"), at("linked-target")));
  AppUpdateClient throughLink(rules, AppUpdateClientOptions{at("appdata-updates"), std::chrono::seconds(1),
                                                            std::chrono::seconds(1), nullptr, nullptr, ""});
  // The file behind the link has the right name at the right depth, so only the check of the
  // updates folder itself keeps it.
  EXPECT_EQ(throughLink.clearStaleAppUpdateDownloads(), 0);
  EXPECT_EQ(vk::testing::readFile(at("linked-target/16.0.0-e/Vardelkin.exe.download")), "behind the link");

  // No updates folder yet: nothing to do.
  AppUpdateClient fresh(rules, AppUpdateClientOptions{at("none/updates"), std::chrono::seconds(1),
                                                      std::chrono::seconds(1), nullptr, nullptr, ""});
  EXPECT_EQ(fresh.clearStaleAppUpdateDownloads(), 0);
}

// A download running in another process holds the lock beside the updates folder for its whole
// life; while it is held, a check's clearing removes no partial file, since any may be the one
// being written.
TEST(StaleUpdateDownloads, APartialFileIsLeftAloneWhileADownloadHoldsTheLock) {
  vk::testing::TempDir temp;
  const auto at = [&](const std::string& relative) {
    return platform::fromFsPath((platform::toFsPath(temp.path()) / platform::toFsPath(relative)).lexically_normal());
  };
  fs::create_directories(platform::toFsPath(at("updates/16.0.0-a")));
  vk::testing::writeFile(at("updates/16.0.0-a/Vardelkin.exe.download"), "being written");
  DomainRulesStoreOptions storeOptions;
  storeOptions.path = at("domain_rules_state.json");
  DomainRulesStore store(std::move(storeOptions));
  DomainRulesClient rules(
      store, DomainRulesClientOptions{{"https://127.0.0.1:9/api.php", ""}, std::chrono::seconds(1), nullptr});
  AppUpdateClient client(rules, AppUpdateClientOptions{at("updates"), std::chrono::seconds(1), std::chrono::seconds(1),
                                                       nullptr, nullptr, ""});

  // The lock is per open file, so a handle of this process stands for the other one.
  auto running = platform::openLockFile(at("updates.lock"));
  ASSERT_TRUE(running) << running.error().message();
  // Takes the lock as a running download would; it must be held before the clearing below.
  ASSERT_TRUE((*running)->tryLockFirstByte());
  EXPECT_EQ(client.clearStaleAppUpdateDownloads(), 0);
  EXPECT_EQ(vk::testing::readFile(at("updates/16.0.0-a/Vardelkin.exe.download")), "being written");

  // Dropping the handle closes the file and with it gives up the lock. That the next call removes
  // the file shows that the lock alone had kept it.
  running->reset();
  EXPECT_EQ(client.clearStaleAppUpdateDownloads(), 1);
  EXPECT_FALSE(fs::exists(platform::toFsPath(at("updates/16.0.0-a/Vardelkin.exe.download"))));
}

}  // namespace
}  // namespace vk

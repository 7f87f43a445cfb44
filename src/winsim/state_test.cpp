/*
 * Checks the simulated machine against real files: what a fresh folder receives, what a later open
 * keeps or repairs, and how transactions behave on success, failure and contention. Most tests
 * open a machine through the fixture, change its folder directly or through a transaction, then
 * compare what the machine reports with what is on disk. The path and environment tests at the end
 * use a machine that is merely named, or none at all, so they need no state folder.
 */
#include "winsim/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/machine_fixture.h"
#include "winsim/registry.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;
using vk::testing::readFile;
using vk::testing::writeFile;
namespace fs = std::filesystem;

// Returns an empty string after recording a failure, because the fatal ASSERT macros cannot be
// used in a function that returns a value.
std::string machineGuid(const Machine& m) {
  auto reg = m.readState(Doc::registry);
  EXPECT_TRUE(reg) << reg.error().message();
  if (!reg) return {};
  auto v = getRegistryValue(*reg, "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  EXPECT_TRUE(v && *v);
  // Two layers are tested: the look-up may fail, and it may succeed without finding a value.
  return v && *v ? (*v)->text : std::string();
}

using StateTest = MachineTest;

TEST_F(StateTest, FreshMachineHasFoldersDefaultsAndStandIns) {
  const Machine m = openMachine();
  for (const char* folder : {"C/ProgramData", "C/Users/user/AppData/Local", "C/Program Files", "bin"}) {
    EXPECT_TRUE(fs::is_directory(m.dir() + "/" + folder)) << folder;
  }
  const auto program = standInProgramPath();
  ASSERT_TRUE(program) << program.error().message();
  for (const std::string& name : standInNames()) {
    std::error_code ec;
    // equivalent follows the link and compares the files themselves; with the error code passed, a
    // missing link gives false instead of throwing.
    EXPECT_TRUE(fs::equivalent(m.binDir() + "/" + name, *program, ec)) << name;
  }

  auto machine = m.readState(Doc::machine);
  ASSERT_TRUE(machine);
  EXPECT_EQ((*machine)["administrator"], false);
  EXPECT_EQ((*machine)["elevationPolicy"], "accept");
  const json services = m.readState(Doc::services).value()["services"];
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]["name"], "SharedAccess");
  EXPECT_EQ(services[0]["startType"], "demand");
  EXPECT_EQ(m.readState(Doc::processes).value()["processes"], json::array());

  auto network = m.readState(Doc::network);
  ASSERT_TRUE(network);
  ASSERT_EQ((*network)["adapters"].size(), 1u);
  const json& adapter = (*network)["adapters"][0];
  EXPECT_EQ(adapter["alias"], "Ethernet");
  EXPECT_EQ(adapter["status"], "Up");
  // The shape of a version 4 GUID: the third group begins with 4 and the fourth with 8, 9, A or B.
  // Adapters use upper case in braces.
  EXPECT_TRUE(
      std::regex_match(adapter["guid"].get<std::string>(),
                       std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")));
  EXPECT_EQ(adapter["dns"]["ipv4"]["source"], "dhcp");
  // Nothing the machine hands out points off loopback.
  for (const json& server : adapter["dns"]["ipv4"]["dhcpServers"]) {
    EXPECT_TRUE(server.get<std::string>().starts_with("127.")) << server;
  }
  for (const json& route : (*network)["routes"]) {
    EXPECT_TRUE(route["nextHop"].get<std::string>().starts_with("127.")) << route;
  }

  // The same version 4 shape, but in lower case and without braces.
  EXPECT_TRUE(std::regex_match(machineGuid(m),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST_F(StateTest, EachMachineGetsItsOwnGuidAndKeepsIt) {
  const Machine m = openMachine();
  const std::string guid = machineGuid(m);
  // Opening the same folder again must find registry.json and leave it alone; a rewritten default
  // would bring a new GUID.
  EXPECT_EQ(machineGuid(openMachine()), guid);
  auto other = Machine::open(temp_.file("other"));
  ASSERT_TRUE(other);
  EXPECT_NE(machineGuid(*other), guid);
}

TEST_F(StateTest, DocumentsWrittenBeforeFirstUseAreKept) {
  // The folder is made by hand because no machine has been opened yet to create it.
  ASSERT_EQ(::mkdir(machineDir().c_str(), 0755), 0);
  // Both values differ from the defaults, false and "accept", so a document that was overwritten
  // would show.
  writeFile(machineDir() + "/machine.json", R"({"administrator": true, "elevationPolicy": "refuse"})");
  const Machine m = openMachine();
  auto machine = m.readState(Doc::machine);
  ASSERT_TRUE(machine);
  EXPECT_EQ((*machine)["administrator"], true);
  EXPECT_EQ((*machine)["elevationPolicy"], "refuse");
  // The documents that were not written beforehand still get their defaults.
  EXPECT_TRUE(m.readState(Doc::network).value().contains("adapters"));
}

TEST_F(StateTest, WithStateWritesChangesAndLeavesNoTemporaryFiles) {
  const Machine m = openMachine();
  ASSERT_TRUE(m.withState(Doc::machine, [](json& d) -> Status {
    d["administrator"] = true;
    return {};
  }));
  // Parses the file directly, so the change is proved to be on disk and not just in what readState
  // returns.
  EXPECT_EQ(json::parse(readFile(m.docPath(Doc::machine)))["administrator"], true);
  // Temporary names hold ".tmp-" and sit beside their target, so a leftover document would turn up
  // in this listing.
  for (const auto& e : fs::directory_iterator(m.dir())) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(StateTest, FailedTransactionChangesNothing) {
  const Machine m = openMachine();
  const std::string before = readFile(m.docPath(Doc::machine));
  const Status failed = m.withState(Doc::machine, [](json& d) -> Status {
    // The edit comes before the failure on purpose: it shows that the callback works on a copy.
    d["administrator"] = true;
    return fail("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  // A JSON exception inside the transaction is an error too, not a crash.
  const Status thrown = m.withState(Doc::machine, [](json& d) -> Status {
    // Again edits first, then at() throws for the missing key, and withState turns the exception
    // into an error.
    d["administrator"] = true;
    (void)d.at("missing");
    return {};
  });
  ASSERT_FALSE(thrown);
  // One comparison covers both failed transactions, since neither may have touched the file.
  EXPECT_EQ(readFile(m.docPath(Doc::machine)), before);
}

TEST_F(StateTest, ConcurrentTransactionsDoNotLoseUpdates) {
  const Machine m = openMachine();
  ASSERT_TRUE(m.withState(Doc::services, [](json& d) -> Status {
    d["counter"] = 0;
    return {};
  }));
  std::vector<std::thread> threads;
  // Six threads with 20 increments each must reach 120. Two transactions that read the same value
  // would lose one and end lower. Every withState opens the lock file anew, which is why the lock
  // also works between threads.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(m.withState(Doc::services, [](json& d) -> Status {
          d["counter"] = d["counter"].get<int>() + 1;
          return {};
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(m.readState(Doc::services).value()["counter"], 120);
}

TEST_F(StateTest, DeletedDocumentComesBackWithItsDefault) {
  const Machine m = openMachine();
  // With the file gone, readState cannot take its lock-free path and has to create the document in
  // a transaction.
  ASSERT_EQ(::unlink(m.docPath(Doc::machine).c_str()), 0);
  auto machine = m.readState(Doc::machine);
  ASSERT_TRUE(machine);
  EXPECT_EQ((*machine)["elevationPolicy"], "accept");
}

TEST_F(StateTest, BrokenDocumentsFailClearly) {
  const Machine m = openMachine();
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"{not json", "invalid JSON"},
      {"[1, 2]", "must be a JSON object"},
      {std::string(17u << 20, ' '), "is larger than"},
  };
  // The third case is 17 MiB of spaces against a limit of 16 MiB, so the size check stops it
  // before the parser sees it. The first two are small enough to reach the parser and the object
  // check.
  for (const Case& c : cases) {
    writeFile(m.docPath(Doc::network), c.content);
    const auto read = m.readState(Doc::network);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(m.docPath(Doc::network)), std::string::npos) << read.error().message();
    EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    // Even a callback that does nothing must fail here, or a broken document could be replaced
    // without notice.
    EXPECT_FALSE(m.withState(Doc::network, [](json&) -> Status { return {}; }));
  }
}

TEST_F(StateTest, StandInLinksAreRepairedButOwnProgramsKept) {
  Machine m = openMachine();
  const std::string route = m.binDir() + "/route.exe", netsh = m.binDir() + "/netsh.exe";
  ASSERT_EQ(::unlink(route.c_str()), 0);
  // A dangling link: lstat finds it but stat does not reach a target, which is the case that open
  // repairs.
  ASSERT_EQ(::symlink("/nonexistent/winsim", route.c_str()), 0);
  // Removed first, so that the write below makes a separate file and cannot go through the link
  // into the real program.
  ASSERT_EQ(::unlink(netsh.c_str()), 0);
  writeFile(netsh, "#!/bin/sh\n");
  // The repair happens during open, so the machine has to be opened a second time.
  m = openMachine();
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(route, standInProgramPath().value(), ec));
  EXPECT_FALSE(fs::is_symlink(netsh));
}

TEST_F(StateTest, MissingStandInProgramIsAClearError) {
  // Names a file that is not created, so open gets as far as looking for the program and fails
  // there.
  vk::testing::ScopedEnv program(programEnv, temp_.file("no-winsim"));
  const auto m = Machine::open(machineDir());
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("no-winsim is missing"), std::string::npos) << m.error().message();
}

TEST_F(StateTest, WindowsPathsMapIntoTheMachine) {
  // at() makes nothing on disk, and hostPath works on text alone, so "/m" need not exist.
  const Machine m = Machine::at("/m");
  struct Case {
    const char* windows;
    const char* host;  // null: refused
  } cases[] = {
      {"C:\\ProgramData\\Vardelkin\\config.json", "/m/C/ProgramData/Vardelkin/config.json"},
      {"c:/Users/user/AppData/Local", "/m/C/Users/user/AppData/Local"},
      {"C:\\Program Files\\Vardelkin\\", "/m/C/Program Files/Vardelkin"},
      {"C:\\a\\.\\b", "/m/C/a/b"},
      {"C:\\", "/m/C"},
      {"C:", "/m/C"},
      {"D:\\data", nullptr},
      {"ProgramData\\x", nullptr},
      {"C:relative", nullptr},
      {"C:\\ProgramData\\..\\..\\etc", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto host = m.hostPath(c.windows);
    // Refused inputs must give an error, not some fallback path.
    if (c.host == nullptr) {
      EXPECT_FALSE(host) << c.windows;
    } else {
      ASSERT_TRUE(host) << c.windows << ": " << host.error().message();
      EXPECT_EQ(*host, c.host);
    }
  }
}

TEST_F(StateTest, ProcessEnvironmentNamesTheMachineFolders) {
  const auto env = Machine::at("/m").processEnv();
  const std::vector<std::pair<std::string, std::string>> want = {{"ProgramData", "/m/C/ProgramData"},
                                                                 {"LOCALAPPDATA", "/m/C/Users/user/AppData/Local"},
                                                                 {"VARDELKIN_WINSIM", "/m"}};
  // Compares pairs in order, so reordering processEnv fails here as well.
  EXPECT_EQ(env, want);
}

TEST_F(StateTest, StateFolderComesFromTheEnvironmentOrTheUserDefault) {
  {
    // The doubled slash at the end checks that the folder is cleaned, not just copied.
    vk::testing::ScopedEnv dir(stateDirEnv, "/srv/m//");
    EXPECT_EQ(stateDirFromEnv().value(), "/srv/m");
  }
  // From here each step takes away one more source: first the state variable, then XDG_STATE_HOME,
  // then HOME. With all three gone no folder can be derived and the call must fail.
  vk::testing::ScopedEnv unset(stateDirEnv, std::nullopt);
  {
    vk::testing::ScopedEnv xdg("XDG_STATE_HOME", "/xdg");
    EXPECT_EQ(stateDirFromEnv().value(), "/xdg/vardelkin-winsim");
  }
  vk::testing::ScopedEnv noXdg("XDG_STATE_HOME", std::nullopt);
  {
    vk::testing::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(stateDirFromEnv().value(), "/home/u/.local/state/vardelkin-winsim");
  }
  vk::testing::ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_FALSE(stateDirFromEnv());
}

TEST_F(StateTest, DocumentNames) {
  // The round trip holds only while the names are distinct, as docFromName returns the first
  // match.
  for (Doc d : allDocs()) EXPECT_EQ(docFromName(docName(d)).value(), d);
  // Names end up in file names, so anything outside the table, including a path or a different
  // case, has to be refused.
  EXPECT_FALSE(docFromName("../etc/passwd"));
  EXPECT_FALSE(docFromName("Registry"));
}

}  // namespace
}  // namespace vk::winsim

// The posix file layer: the byte lock between processes and the machine's file hooks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

using vk::testing::readFile;
using vk::testing::writeFile;

// Each test has a temporary folder with the simulated machine's folder inside it. temp_ must stay
// declared before machine_, whose initializer uses it. Without a faults.json the operations run
// unhooked.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(machineDir().c_str(), 0755), 0); }
  std::string machineDir() const { return temp_.file("machine"); }
  void writeFaults(const std::string& json) { writeFile(machineDir() + "/faults.json", json); }

  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
};

// Two pipes keep the processes in step: the child reports on "ready" once it has tried the lock,
// then holds it until a byte arrives on "release".
TEST_F(PosixFilesTest, LockExcludesAnotherProcess) {
  const std::string path = temp_.file("service.log.lock");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the lock until told to go.
    auto lock = openLockFile(path);
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels as one byte. The child leaves by _exit, which skips destructors and so keeps the
    // shared temporary folder in place.
    const char ok = lock && (*lock)->tryLockFirstByte() ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  // Opened after the fork, so this handle is the parent's own and its lock conflicts with the
  // child's.
  auto mine = openLockFile(path);
  ASSERT_TRUE(mine);
  const Status held = (*mine)->tryLockFirstByte();
  EXPECT_FALSE(held);
  // The caller must be able to tell a lock held elsewhere from any other failure.
  EXPECT_TRUE(!held && held.error().is(lockViolation));

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // The child's lock goes when its handle is closed at exit, so the second attempt has to come
  // after the wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE((*mine)->tryLockFirstByte());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(PosixFilesTest, OwnerOnlyFileHasModeSixHundredFromItsCreation) {
  // A permissive umask must not widen it, a strict one must not matter either.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    // The umask belongs to the whole process. It is put back right after the creation, before an
    // assertion can leave the test.
    const mode_t old = ::umask(mask);
    const std::string path = temp_.file("private-" + std::to_string(mask));
    auto file = createFileExclusive(path, FileAccess::ownerOnly);
    ::umask(old);
    ASSERT_TRUE(file) << file.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A umask only takes bits away, and none of these three touches the owner's, so 0600 stays
    // 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << mask;
    ASSERT_TRUE((*file)->write("secret"));
    ASSERT_TRUE((*file)->close());
  }
  // Without an access argument the mode is 0666 less the umask: under 022 that is 0644, and the
  // read bits for group and others remain.
  auto standard = createFileExclusive(temp_.file("shared"));
  ASSERT_TRUE(standard);
  struct stat st {};
  ASSERT_EQ(::stat(temp_.file("shared").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 044, 0u);
}

TEST_F(PosixFilesTest, RenameHookMakesTheReplaceFailAndLeavesBothFiles) {
  // The suffix is compared with the target of the rename, not its source, which is why the move to
  // other.json below goes through.
  writeFaults(R"({"file_hooks": [{"path_suffix": "config.json", "op": "rename", "action": "fail"}]})");
  writeFile(temp_.file(".settings-1.tmp"), "new");
  writeFile(temp_.file("config.json"), "old");
  const Status st = moveFileReplace(temp_.file(".settings-1.tmp"), temp_.file("config.json"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "winsim: injected rename failure: " + temp_.file("config.json"));
  // The injected failure is returned in place of the rename, so neither file has been touched.
  EXPECT_EQ(readFile(temp_.file("config.json")), "old");
  EXPECT_EQ(readFile(temp_.file(".settings-1.tmp")), "new");
  // Other targets are not hooked.
  EXPECT_TRUE(moveFileReplace(temp_.file(".settings-1.tmp"), temp_.file("other.json")));
}

TEST_F(PosixFilesTest, WriteHookFailsTheNthWriteOnly) {
  // Creating the file does not pass through the hooks, so "one" is the first write counted and
  // "two" the second. The failing write leaves none of its bytes and the third passes, which gives
  // "onethree".
  writeFaults(R"({"file_hooks": [{"path_suffix": ".tmp", "op": "write", "action": "fail", "nth": 2}]})");
  auto file = createFileExclusive(temp_.file("a.tmp"));
  ASSERT_TRUE(file);
  EXPECT_TRUE((*file)->write("one"));
  const Status second = (*file)->write("two");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "winsim: injected write failure: " + temp_.file("a.tmp"));
  EXPECT_TRUE((*file)->write("three"));
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(readFile(temp_.file("a.tmp")), "onethree");
}

TEST_F(PosixFilesTest, InPlaceWriteAndRemove) {
  const std::string path = temp_.file("dns_guard.json");
  ASSERT_TRUE(writeFileInPlace(path, "a longer first content"));
  // The second write must cut the file first, or the tail of the 22 longer bytes would follow
  // "short".
  ASSERT_TRUE(writeFileInPlace(path, "short"));
  EXPECT_EQ(readFile(path), "short");
  EXPECT_TRUE(removeFileIfExists(path));
  EXPECT_FALSE(vk::testing::fileExists(path));
  EXPECT_TRUE(removeFileIfExists(path));  // already gone
  // A missing folder counts as already removed as well, while the write below fails because it
  // creates the file but not its folder.
  EXPECT_TRUE(removeFileIfExists(temp_.file("no-folder/x.json")));
  const Status st = writeFileInPlace(temp_.file("no-folder/x.json"), "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "The system cannot find the file specified.");
}

TEST_F(PosixFilesTest, HooksFailInPlaceWritesAndRemoves) {
  writeFaults(R"({"file_hooks": [{"path_suffix": "dns_guard.json", "op": "write", "action": "fail"},
                                 {"path_suffix": "dns_backup.json", "op": "remove", "action": "fail"}]})");
  writeFile(temp_.file("dns_guard.json"), "old");
  writeFile(temp_.file("dns_backup.json"), "[]");
  const Status written = writeFileInPlace(temp_.file("dns_guard.json"), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "winsim: injected write failure: " + temp_.file("dns_guard.json"));
  // The hook is asked before the file is opened, and opening is what empties it, so the old
  // content survives.
  EXPECT_EQ(readFile(temp_.file("dns_guard.json")), "old");
  const Status removed = removeFileIfExists(temp_.file("dns_backup.json"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "winsim: injected remove failure: " + temp_.file("dns_backup.json"));
  EXPECT_TRUE(vk::testing::fileExists(temp_.file("dns_backup.json")));
}

// The process doing the operation dies right before or right after its effect.
TEST_F(PosixFilesTest, KillHooksEndTheProcessAroundTheEffect) {
  // One operation with the moment of death: "run" is called in a forked child, and the parent then
  // compares the target with contentAfter.
  struct Case {
    const char* op;
    const char* action;
    std::function<void(const std::string& path)> run;
    std::string contentAfter;  // empty: the file is gone
  };
  const Case cases[] = {
      {"write", "kill_caller_before", [](const std::string& p) { (void)writeFileInPlace(p, "new"); }, "old"},
      {"write", "kill_caller_after", [](const std::string& p) { (void)writeFileInPlace(p, "new"); }, "new"},
      {"remove", "kill_caller_before", [](const std::string& p) { (void)removeFileIfExists(p); }, "old"},
      {"remove", "kill_caller_after", [](const std::string& p) { (void)removeFileIfExists(p); }, ""},
      {"rename", "kill_caller_before",
       [this](const std::string& p) { (void)moveFileReplace(temp_.file("next.tmp"), p); }, "old"},
      {"rename", "kill_caller_after",
       [this](const std::string& p) { (void)moveFileReplace(temp_.file("next.tmp"), p); }, "new"},
  };
  const std::string path = temp_.file("target.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.action);
    // The rules and both files are written anew for each case, since the one before may have
    // removed the target or moved next.tmp away.
    writeFaults(std::string(R"({"file_hooks": [{"path_suffix": "target.json", "op": ")") + c.op + R"(", "action": ")" +
                c.action + "\"}]}");
    writeFile(path, "old");
    writeFile(temp_.file("next.tmp"), "new");
    // The hook kills the calling process with SIGKILL, which would otherwise end the test program
    // itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      c.run(path);
      ::_exit(0);  // survived: the hook did not fire
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by this signal proves that the hook fired; a child that survived would have exited
    // normally with 0.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    if (c.contentAfter.empty()) {
      EXPECT_FALSE(vk::testing::fileExists(path));
    } else {
      EXPECT_EQ(readFile(path), c.contentAfter);
    }
  }
}

TEST_F(PosixFilesTest, BrokenRulesFileFailsTheOperationClearly) {
  writeFaults("{not json");
  writeFile(temp_.file("a"), "a");
  const Status st = moveFileReplace(temp_.file("a"), temp_.file("b"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("faults.json: invalid JSON"), std::string::npos) << st.error().message();
  EXPECT_EQ(readFile(temp_.file("a")), "a");
}

}  // namespace
}  // namespace vk::platform

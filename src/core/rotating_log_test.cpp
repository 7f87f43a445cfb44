/*
 * Exercises the rotating append on real files in temporary folders. The first tests make single
 * calls and compare the files left on disk; the lock test passes a fake clock, so its wait costs
 * no real time. The last tests let threads and then processes write at once, using lines that
 * repeat their writer's tag 200 times, so that a mixed or torn line shows in the content alone.
 * For the processes, the rotated files are joined again before the lines are counted.
 */
#include "core/rotating_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::writeFile;

// dir comes first because the log's path is built from it. The log does not exist until a test
// writes it.
class RotatingLogTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string log = dir.file("service.log");
};

TEST_F(RotatingLogTest, LineThatCrossesTheLimitRotatesEveryOlderLog) {
  const std::int64_t limit = 1000;
  // 920 bytes plus the line's 100 make 1020, over the limit of 1000. The log alone is still under
  // it, so this is an ordinary rotation without a set-aside file, and "three" is the content that
  // drops out.
  writeFile(log, std::string(limit - 80, 'c'));
  writeFile(log + ".1", "one");
  writeFile(log + ".2", "two");
  writeFile(log + ".3", "three");
  const std::string line(100, 'n');

  ASSERT_TRUE(appendRotatingLog(log, line, limit, 3));

  EXPECT_EQ(readFile(log), line);
  EXPECT_EQ(readFile(log + ".1"), std::string(limit - 80, 'c'));
  EXPECT_EQ(readFile(log + ".2"), "one");
  EXPECT_EQ(readFile(log + ".3"), "two");
  EXPECT_FALSE(fileExists(log + ".4"));
  EXPECT_TRUE(fileExists(log + ".lock"));
}

// A young log has no older files yet, and one may have been removed: the rotation moves what
// is there and leaves the gaps.
TEST_F(RotatingLogTest, RotationWithOlderLogsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> before;                         // suffixes of the older logs present
    std::vector<std::pair<std::string, std::string>> after;  // suffix and content ("" for none)
  };
  const std::vector<Case> cases = {
      {"none yet", {}, {{".1", "current"}, {".2", ""}, {".3", ""}}},
      {"only the newest", {".1"}, {{".1", "current"}, {".2", "was .1"}, {".3", ""}}},
      {"a gap in the middle", {".1", ".3"}, {{".1", "current"}, {".2", "was .1"}, {".3", ""}}},
      {"only the oldest", {".3"}, {{".1", "current"}, {".2", ""}, {".3", ""}}},
      {"only the middle", {".2"}, {{".1", "current"}, {".2", ""}, {".3", "was .2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so files left by an earlier case cannot fill the gaps under test.
    testing::TempDir fresh;
    const std::string path = fresh.file("Vardelkin.log");
    writeFile(path, "current");
    for (const std::string& suffix : c.before) writeFile(path + suffix, "was " + suffix);

    const Status appended = appendRotatingLog(path, "next line\r\n", 15, 3);
    ASSERT_TRUE(appended) << appended.error().message();

    EXPECT_EQ(readFile(path), "next line\r\n");
    for (const auto& [suffix, content] : c.after) {
      EXPECT_EQ(fileExists(path + suffix), !content.empty()) << suffix;
      if (!content.empty()) {
        EXPECT_EQ(readFile(path + suffix), content) << suffix;
      }
    }
    // Every later line goes on being written.
    ASSERT_TRUE(appendRotatingLog(path, "more\r\n", 100, 3));
    EXPECT_EQ(readFile(path), "next line\r\nmore\r\n");
  }
}

TEST_F(RotatingLogTest, ExactFitDoesNotRotate) {
  // 90 and 10 bytes make exactly 100; rotation needs a total above the limit.
  writeFile(log, std::string(90, 'a'));
  ASSERT_TRUE(appendRotatingLog(log, std::string(10, 'b'), 100, 3));
  EXPECT_EQ(readFile(log).size(), 100u);
  EXPECT_FALSE(fileExists(log + ".1"));
}

TEST_F(RotatingLogTest, OversizedLogIsSetAsideOnceThenRotatesNormally) {
  const std::int64_t limit = 1000;
  const std::string big(1200, 'x');
  writeFile(log, big);

  // The log is already past the limit before the entry is counted, which is what selects the
  // set-aside file over .1.
  ASSERT_TRUE(appendRotatingLog(log, "first\r\n", limit, 3));
  EXPECT_EQ(readFile(log + ".pre-rotation.bak"), big);
  EXPECT_EQ(readFile(log), "first\r\n");
  EXPECT_FALSE(fileExists(log + ".1"));

  // Grown past the limit again: the set-aside log exists, so ordinary rotation.
  writeFile(log, std::string(1100, 'y'));
  ASSERT_TRUE(appendRotatingLog(log, "second\r\n", limit, 3));
  EXPECT_EQ(readFile(log + ".pre-rotation.bak"), big);
  EXPECT_EQ(readFile(log + ".1"), std::string(1100, 'y'));
  EXPECT_EQ(readFile(log), "second\r\n");
}

TEST_F(RotatingLogTest, EntryLongerThanTheLimitIsCutToLimitMinusOnePlusLF) {
  ASSERT_TRUE(appendRotatingLog(log, std::string(150, 'z'), 100, 3));
  // 99 bytes and the LF fill the limit of 100 exactly, so the cut entry fits a new log without
  // rotation.
  EXPECT_EQ(readFile(log), std::string(99, 'z') + "\n");
}

TEST_F(RotatingLogTest, InvalidLimitsFailAndCreateNothing) {
  // The parent folder is missing on purpose: the last check shows that the limits are refused
  // before any folder is made.
  const std::string nested = dir.file("sub") + "/x.log";
  for (auto [maxBytes, keep] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {100, 0}, {-1, 3}, {100, -2}}) {
    auto r = appendRotatingLog(nested, "line", maxBytes, keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid log limits");
  }
  EXPECT_FALSE(fileExists(dir.file("sub")));
}

TEST_F(RotatingLogTest, CreatesMissingFolders) {
  const std::string nested = platform::joinPath(dir.file("a"), "b/c.log");
  ASSERT_TRUE(appendRotatingLog(nested, "x", 100, 3));
  EXPECT_EQ(readFile(nested), "x");
}

TEST_F(RotatingLogTest, LockHeldElsewhereIsRetriedForAQuarterSecondThenFails) {
  // A second handle in this same process plays the other writer, so the byte lock has to conflict
  // between handles and not just between processes.
  auto holder = platform::openLockFile(log + ".lock");
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->tryLockFirstByte());

  testing::FakeClock clock;
  auto r = appendRotatingLog(log, "lost\r\n", 100, 3, clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(platform::lockViolation));
  EXPECT_EQ(clock.sleeps(), 50);  // every 5 ms for 250 ms
  // The entry is given up, not queued: only "kept" appears once the lock is free.
  EXPECT_FALSE(fileExists(log));

  ASSERT_TRUE((*holder)->unlockFirstByte());
  EXPECT_TRUE(appendRotatingLog(log, "kept\r\n", 100, 3, clock));
  EXPECT_EQ(readFile(log), "kept\r\n");
}

TEST_F(RotatingLogTest, ReadLogTail) {
  writeFile(log, std::string(100, 'a'));
  // A limit above the file's size returns the whole file; the start stays at 0 instead of going
  // below it.
  auto all = readLogTail(log, 262144);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100u);

  writeFile(log, "0123456789");
  // The read starts at 10 - 4 = 6.
  auto tail = readLogTail(log, 4);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "6789");

  // A missing log is an error, not an empty tail.
  EXPECT_FALSE(readLogTail(dir.file("missing.log"), 10));
}

// Every line must arrive whole and alone, whichever writer or thread produced it.
void expectWholeLines(const std::string& content, std::size_t expectedLines) {
  std::size_t lines = 0, start = 0;
  while (start < content.size()) {
    const auto end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "torn tail";
    const std::string line = content.substr(start, end - start);
    // The prefix ends with the bracket and a space. In "[a 7] " the bracket is at index 4, so the
    // line must have 4 + 2 + 200 = 206 characters.
    ASSERT_EQ(line.size(), line.find(']') + 2 + 200) << line;
    const char tag = line[1];
    EXPECT_EQ(line.substr(line.find(']') + 2), std::string(200, tag)) << "interleaved line";
    ++lines;
    start = end + 2;
  }
  // Catches lines that were lost or written twice, which the checks on single lines cannot see.
  EXPECT_EQ(lines, expectedLines);
}

std::string allLogFiles(const std::string& log) {
  std::string all;
  // Oldest first, so the joined text keeps the order of writing. Missing files are skipped because
  // the number of rotations varies.
  for (const char* suffix : {".3", ".2", ".1", ""}) {
    if (fileExists(log + suffix)) all += readFile(log + suffix);
  }
  return all;
}

TEST_F(RotatingLogTest, ThreadsNeverInterleave) {
  std::vector<std::thread> writers;
  for (char tag : {'a', 'b', 'c', 'd'}) {
    // tag is copied because the loop variable changes while the thread runs; the log path may be a
    // reference since the threads are joined before the test ends.
    writers.emplace_back([&, tag] {
      for (int i = 0; i < 200; ++i) {
        const std::string line =
            std::string("[") + tag + " " + std::to_string(i) + "] " + std::string(200, tag) + "\r\n";
        ASSERT_TRUE(appendRotatingLog(log, line, kLogMaxBytes, kLogKeep));
      }
    });
  }
  for (auto& w : writers) w.join();
  // Four writers with 200 lines each. At no more than 210 bytes a line the total stays far below
  // kLogMaxBytes, so nothing rotates and the live log holds everything.
  expectWholeLines(readFile(log), 800);
}

TEST_F(RotatingLogTest, ProcessesNeverInterleaveOrTearAcrossRotation) {
  auto self = platform::executablePath();
  ASSERT_TRUE(self);
  const auto selfPath = platform::toFsPath(*self);
  // The writer program is expected beside the test's own executable and with the same extension,
  // which also covers systems where programs have none.
  const std::string writer = platform::joinPath(platform::fromFsPath(selfPath.parent_path()),
                                                "vk_log_writer" + platform::fromFsPath(selfPath.extension()));
  auto runner = platform::makeProcessRunner();
  // A limit that forces rotations while both write; with 3 older files nothing written is lost.
  // A line whose lock the other writer held past the wait is not written (a loaded machine can
  // do that): each writer says how many.
  const std::string limit = "50000";
  // -1 means that the writer printed no count, which must not pass for a count of 0. The 10 skips
  // the length of "unwritten ".
  auto unwritten = [](const platform::ProcessOutcome& out) {
    const auto at = out.output.rfind("unwritten ");
    return at == std::string::npos ? -1L : std::strtol(out.output.c_str() + at + 10, nullptr, 10);
  };
  long unwrittenB = -1;
  // Each run waits for its program to end, so one goes into a thread to make the two writers
  // overlap.
  std::thread other([&] {
    auto out = runner->run({.program = writer, .args = {log, "b", "300", limit}, .timeout = std::chrono::seconds(60)});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    unwrittenB = unwritten(out);
  });
  auto out = runner->run({.program = writer, .args = {log, "a", "300", limit}, .timeout = std::chrono::seconds(60)});
  // Joined before any ASSERT can leave the test, since destroying a running std::thread ends the
  // program. It also makes unwrittenB readable without a lock.
  other.join();
  EXPECT_EQ(out.exitCode, 0) << out.output;
  const long unwrittenA = unwritten(out);
  ASSERT_GE(unwrittenA, 0) << out.output;
  ASSERT_GE(unwrittenB, 0);
  // A line is lost only after the other writer held the lock for 250 ms, and such holds do not
  // overlap: within the writers' 60 s, fewer than half the lines can be lost.
  EXPECT_LT(unwrittenA + unwrittenB, 300);
  // Two writers with 300 lines each. At about 210 bytes a line that is some 126000 bytes, enough
  // to rotate at 50000 but less than the four files can hold.
  expectWholeLines(allLogFiles(log), static_cast<std::size_t>(600 - unwrittenA - unwrittenB));
}

}  // namespace
}  // namespace vk

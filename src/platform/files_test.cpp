// The file operations' Windows semantics on either backend.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/windows_service_codes.h"
#include "platform/environment.h"
#include "platform/file_read.h"
#include "platform/folder_link.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

using vk::testing::fileExists;
using vk::testing::readFile;
using vk::testing::writeFile;

class FilesTest : public ::testing::Test {
 protected:
  vk::testing::TempDir temp_;
  // Must stay after temp_: members are built in declaration order and this value comes from
  // temp_.file. Destruction runs in reverse, so the variable's guard goes before the folder does.
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
};

TEST_F(FilesTest, MoveFileReplaceReplacesAnExistingTarget) {
  writeFile(temp_.file("new.tmp"), "new content");
  writeFile(temp_.file("target.json"), "old content");
  ASSERT_TRUE(moveFileReplace(temp_.file("new.tmp"), temp_.file("target.json")));
  EXPECT_EQ(readFile(temp_.file("target.json")), "new content");
  EXPECT_FALSE(fileExists(temp_.file("new.tmp")));
}

TEST_F(FilesTest, MoveFileReplaceMovesToANewName) {
  writeFile(temp_.file("a"), "x");
  ASSERT_TRUE(moveFileReplace(temp_.file("a"), temp_.file("b")));
  EXPECT_EQ(readFile(temp_.file("b")), "x");
  EXPECT_FALSE(fileExists(temp_.file("a")));
}

// Rules out a replace that removes the target first and then finds it has nothing to move.
TEST_F(FilesTest, MoveFileReplaceOfMissingSourceFailsAndKeepsTarget) {
  writeFile(temp_.file("target"), "kept");
  EXPECT_FALSE(moveFileReplace(temp_.file("missing"), temp_.file("target")));
  EXPECT_EQ(readFile(temp_.file("target")), "kept");
}

TEST_F(FilesTest, PathWithNulFailsBeforeAnythingMoves) {
  writeFile(temp_.file("src"), "source");
  writeFile(temp_.file("dst"), "target");
  // The explicit length is needed, because a string built from the literal alone would end at the
  // NUL and be empty.
  const std::string nul("\0", 1);
  // The NUL sits once in the source and once in the target. Cut at the NUL, either path would name
  // an existing file and the move would succeed, so the contents are compared again after the
  // loop.
  for (const auto& [from, to] : {std::pair{temp_.file("src") + nul + "x", temp_.file("dst")},
                                 std::pair{temp_.file("src"), temp_.file("dst") + nul + "x"}}) {
    const Status st = moveFileReplace(from, to);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("invalid argument")) << st.error().message();
  }
  EXPECT_EQ(readFile(temp_.file("src")), "source");
  EXPECT_EQ(readFile(temp_.file("dst")), "target");
}

TEST_F(FilesTest, TwoHandlesInOneProcessExcludeEachOther) {
  const std::string path = temp_.file("log.lock");
  auto first = openLockFile(path);
  auto second = openLockFile(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(fileExists(path));

  ASSERT_TRUE((*first)->tryLockFirstByte());
  // A lock owned by the process instead of the handle would let this second attempt through. It
  // has to fail at once with the lockViolation kind, which lets a caller tell a held lock from
  // other errors.
  const Status held = (*second)->tryLockFirstByte();
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is(lockViolation));
  EXPECT_EQ(held.error().message(), lockViolation.text);

  ASSERT_TRUE((*first)->unlockFirstByte());
  // The second handle now holds the lock, so the reset below closes a handle that is still locked,
  // and the first can lock again only if closing let go of it.
  EXPECT_TRUE((*second)->tryLockFirstByte());
  // Closing a handle releases its lock.
  second->reset();
  EXPECT_TRUE((*first)->tryLockFirstByte());
}

TEST_F(FilesTest, UnlockingAByteNotHeldFails) {
  auto lock = openLockFile(temp_.file("x.lock"));
  ASSERT_TRUE(lock);
  EXPECT_FALSE((*lock)->unlockFirstByte());
}

TEST_F(FilesTest, CreateFileExclusiveWritesFlushesAndCloses) {
  const std::string path = temp_.file(".settings-1.tmp");
  auto file = createFileExclusive(path);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE((*file)->write("hello "));
  ASSERT_TRUE((*file)->write("world"));
  ASSERT_TRUE((*file)->flushToDisk());
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(readFile(path), "hello world");
  // After close the object stays but is spent: a further write and a second close both report
  // failure instead of passing silently.
  EXPECT_FALSE((*file)->write("more"));
  EXPECT_FALSE((*file)->close());
}

TEST_F(FilesTest, CreateFileExclusiveRefusesExistingAndNulPaths) {
  writeFile(temp_.file("exists"), "kept");
  EXPECT_FALSE(createFileExclusive(temp_.file("exists")));
  EXPECT_EQ(readFile(temp_.file("exists")), "kept");
  // Cut at the NUL this path would be "a", so the checks that no file "a" exists show that the
  // whole path was refused, here and for the lock file below.
  const auto nul = createFileExclusive(temp_.file("a") + std::string("\0b", 2));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().message().starts_with("invalid argument")) << nul.error().message();
  EXPECT_FALSE(fileExists(temp_.file("a")));
  EXPECT_FALSE(openLockFile(temp_.file("a") + std::string("\0b", 2)));
  EXPECT_FALSE(fileExists(temp_.file("a")));
}

// Reads from the current position in small pieces, so that even short files take several reads:
// ten bytes come as 7, then 3, then 0. A failed read ends the loop just as the end of the file
// does, so the caller's comparison of the text has to reveal it.
std::string readAll(ReadFile& file) {
  std::string all;
  char chunk[7];
  for (;;) {
    auto got = file.read(chunk, sizeof chunk);
    if (!got || *got == 0) return all;
    all.append(chunk, *got);
  }
}

TEST_F(FilesTest, ReadsWholeFilesUpToTheLimit) {
  const std::string path = temp_.file("config.json");
  // An empty file, a tiny one and one of 1048576 bytes, each read with a limit equal to its size:
  // the limit itself is still allowed, and for the empty file it is 0.
  for (const std::string& content : {std::string(), std::string("{}"), std::string(1 << 20, 'x')}) {
    writeFile(path, content);
    auto exact = readFileShared(path, content.size());
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(*exact, content);
  }
  // The file still holds the last content of the loop, 1048576 bytes, so a limit of 1048575 is
  // exceeded by exactly one byte.
  auto over = readFileShared(path, (1 << 20) - 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(fileTooLarge));
  EXPECT_EQ(over.error().message(), "read " + path + ": file larger than 1048575 bytes");
}

TEST_F(FilesTest, MissingFilesAndFoldersAreToldApart) {
  struct Case {
    std::string path;
    bool notFound;
  };
  std::filesystem::create_directories(toFsPath(temp_.file("folder")));
  // A missing file and a missing folder on the way both count as not found. An existing folder
  // must not, or a caller that treats "not found" as "not created yet" would misread it.
  const std::vector<Case> cases = {
      {temp_.file("missing.json"), true},
      {joinPath(temp_.file("no-folder"), "config.json"), true},
      {temp_.file("folder"), false},
  };
  for (const Case& c : cases) {
    auto opened = openFileShared(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().is(errFileNotFound), c.notFound) << opened.error().message();
    EXPECT_TRUE(opened.error().message().starts_with("open " + c.path + ": ")) << opened.error().message();
    if (!c.notFound) {
      EXPECT_EQ(opened.error().message(), "open " + c.path + ": not a regular file");
    }
  }
  EXPECT_FALSE(openFileShared(temp_.file("a") + std::string("\0b", 2)));
}

TEST_F(FilesTest, SeeksAndReadsFromThere) {
  const std::string path = temp_.file("service.log");
  writeFile(path, "0123456789");
  auto file = openFileShared(path);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->size().value_or(0), 10u);
  ASSERT_TRUE((*file)->seek(6));
  EXPECT_EQ(readAll(**file), "6789");
  // Seeking beyond the ten bytes is no error; the next read simply reports the end of the file.
  ASSERT_TRUE((*file)->seek(20));
  EXPECT_EQ(readAll(**file), "");
}

TEST_F(FilesTest, PathExists) {
  const std::string path = temp_.file("service.log.3");
  // The fallback is the opposite of the expected answer, so a failed query cannot pass for the
  // right result.
  EXPECT_EQ(pathExists(path).value_or(true), false);
  EXPECT_EQ(pathExists(joinPath(temp_.file("no-folder"), "x")).value_or(true), false);
  writeFile(path, "x");
  EXPECT_EQ(pathExists(path).value_or(false), true);
  EXPECT_EQ(pathExists(temp_.path()).value_or(false), true);
}

// Final paths of a folder reached through a link (a junction on Windows), of a file in it and
// of folders not made yet behind it.
TEST_F(FilesTest, FinalPathFollowsLinksAndKeepsAMissingRest) {
  namespace fs = std::filesystem;
  fs::create_directories(toFsPath(temp_.file("real/inner")));
  writeFile(joinPath(temp_.file("real"), "file.txt"), "x");
  test_support::FolderLinks links;
  ASSERT_TRUE(links.make(temp_.file("link"), temp_.file("real")));
  // Expected paths are built on the resolved folder, not on temp_.file("real"), because the
  // temporary folder may itself lie behind a link.
  auto real = finalPathOfExisting(temp_.file("real"));
  ASSERT_TRUE(real) << real.error().message();
  auto under = [&](const std::string& rest) {
    return fromFsPath((toFsPath(*real) / toFsPath(rest)).lexically_normal());
  };

  const std::string link = temp_.file("link");
  EXPECT_EQ(finalPathOfExisting(link).value_or(""), *real);
  EXPECT_EQ(finalPathOfExisting(joinPath(link, "file.txt")).value_or(""), under("file.txt"));
  struct Case {
    std::string path, final;
  };
  // The cases with ".." matter most. Where the lookup handles "..", as on posix, link/new/../inner
  // stops at the missing "new", so the walk climbs to link, resolves it to real, and
  // real/new/../inner becomes real/inner. In the next case the rest steps back out of real and
  // names link again, so the joined path still holds a link and finalPath has to resolve it a
  // second time.
  const std::vector<Case> cases = {
      {link, *real},
      {joinPath(link, "inner"), under("inner")},
      {joinPath(link, "file.txt"), under("file.txt")},
      {joinPath(link, "new"), under("new")},
      {joinPath(joinPath(link, "new"), "deeper"), under("new/deeper")},
      {joinPath(link, "new") + "/../inner", under("inner")},
      {joinPath(temp_.file("real"), "new") + "/../../link/inner", under("inner")},
      {link + "/", *real},
  };
  for (const Case& c : cases) {
    auto resolved = finalPath(c.path);
    ASSERT_TRUE(resolved) << c.path << ": " << resolved.error().message();
    EXPECT_EQ(*resolved, c.final) << c.path;
  }

  // Only what exists has a final path of its own.
  auto missing = finalPathOfExisting(joinPath(link, "new"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("open " + joinPath(link, "new") + ": "))
      << missing.error().message();
  EXPECT_FALSE(finalPath(temp_.file("a") + std::string("\0b", 2)));
  // Cut at the NUL this would be the existing folder, which resolves, so a failure shows that the
  // NUL itself is refused.
  EXPECT_FALSE(finalPathOfExisting(temp_.file("real") + std::string("\0b", 2)));
}

}  // namespace
}  // namespace vk::platform

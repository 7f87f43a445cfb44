/*
 * Exercises the file operations on real files in a TestFolder and checks both the results and the
 * exact failure texts. The move tests hold the target open in different ways, some letting go from
 * a second thread while the replace waits. The lock tests open one path twice in the same process.
 * The last test reads the access list back from disk and compares it with the current user's SID.
 * Where behaviour depends on the system, a test probes for it first or accepts each known answer.
 */
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "platform/file_read.h"
#include "platform/files.h"
#include "platform/win32/final_path_win32.h"
#include "platform/win32/test_util_win32.h"
#include "platform/win32/wide.h"

namespace vk::platform::win32 {
namespace {

using testing::exists;
using testing::get;
using testing::put;
using testing::TestFolder;

TEST(MoveFileReplace, ReplacesTheTarget) {
  TestFolder dir;
  put(dir.file("from.tmp"), "new");
  put(dir.file("to.json"), "old");
  // The target exists already, so success here shows that it is replaced and not refused.
  ASSERT_TRUE(moveFileReplace(dir.file("from.tmp"), dir.file("to.json")).has_value());
  EXPECT_EQ(get(dir.file("to.json")), "new");
  EXPECT_FALSE(exists(dir.file("from.tmp")));
}

TEST(MoveFileReplace, NulInEitherPathFailsBeforeMoving) {
  TestFolder dir;
  const std::string from = dir.file("from.tmp");
  const std::string to = dir.file("to.json");
  put(from, "new");
  // The first pair has a NUL inside the target, the second at the end of the source. The explicit
  // lengths keep the NUL in the strings, which a plain literal would cut.
  for (const auto& [a, b] : {std::pair{from, to + std::string("\0x", 2)}, std::pair{from + std::string("\0", 1), to}}) {
    auto moved = moveFileReplace(a, b);
    ASSERT_FALSE(moved.has_value());
    EXPECT_TRUE(moved.error().is(textHoldsNul)) << moved.error().message();
  }
  // The source is still whole after both tries, so a bad target was noticed before the move began.
  EXPECT_EQ(get(from), "new");
  EXPECT_FALSE(exists(to));
}

TEST(MoveFileReplace, FailureGivesTheSystemText) {
  TestFolder dir;
  auto moved = moveFileReplace(dir.file("missing.tmp"), dir.file("to.json"));
  ASSERT_FALSE(moved.has_value());
  // The message is the system text alone, without an operation or path in front, unlike the
  // failures of the opening functions.
  EXPECT_EQ(moved.error().message(), systemMessage(ERROR_FILE_NOT_FOUND));
}

TEST(MoveFileReplace, CyrillicNamesReachTheFileSystem) {
  TestFolder dir;
  // The names are UTF-8 bytes. Read in a system code page they would still make a file, but under
  // another name, which the search below would reveal.
  const std::string from = dir.file("\xD0\xBD\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9.tmp");
  const std::string to = dir.file("\xD0\xBD\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8.json");
  put(from, "x");
  ASSERT_TRUE(moveFileReplace(from, to).has_value());
  // The one file left carries the UTF-16 form of the name.
  WIN32_FIND_DATAW found{};
  // The source ended in .tmp, so the pattern can match only the moved file.
  HANDLE h = FindFirstFileW(toWide(dir.file("*.json"))->c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_EQ(std::wstring(found.cFileName), L"\u043D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0438.json");
}

// The C library opens with read and write sharing only, as the project's readers once did: the
// replace then waits for the reader, and fails when it does not let go.
TEST(MoveFileReplace, ReaderWithoutDeleteSharingHoldsUpTheReplaceUntilItLetsGo) {
  TestFolder dir;
  const std::string from = dir.file("new.tmp"), to = dir.file("config.json");
  put(from, "new");
  put(to, "old");
  {
    std::ifstream reader(toFsPath(to), std::ios::binary);
    ASSERT_TRUE(reader);
    // The reader stays open through the whole call, so the replace uses up its second of retries
    // before it fails.
    auto moved = moveFileReplace(from, to);
    ASSERT_FALSE(moved.has_value());
    const std::string text = moved.error().message();
    // Which of the two codes arrives depends on the system and on the kind of rename it used.
    EXPECT_TRUE(text == systemMessage(ERROR_SHARING_VIOLATION) || text == systemMessage(ERROR_ACCESS_DENIED)) << text;
  }
  // A failed replace must leave both files as they were.
  EXPECT_EQ(get(to), "old");
  EXPECT_EQ(get(from), "new");

  auto reader = std::make_unique<std::ifstream>(toFsPath(to), std::ios::binary);
  ASSERT_TRUE(*reader);
  // 100 ms lies well within the 1000 ms of retries. The lambda holds the reader by reference, so
  // the thread must end before the reader goes out of scope.
  std::thread letGo([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.reset();
  });
  auto moved = moveFileReplace(from, to);
  // Joined before the assertion, since an early return with a running thread object would end the
  // whole program.
  letGo.join();
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(get(to), "new");
  EXPECT_FALSE(exists(from));
}

// Whether the system renames with POSIX semantics, found out on two scratch files.
bool posixRenameAvailable(const TestFolder& dir) {
  put(dir.file("probe.from"), "a");
  put(dir.file("probe.to"), "b");
  // Should this open fail, the rename below fails on the invalid handle and the probe answers
  // false.
  UniqueHandle from(CreateFileW(toWide(dir.file("probe.from"))->c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
  const std::wstring to = *toWide(dir.file("probe.to"));
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  *reinterpret_cast<DWORD*>(info) = 0x1 | 0x2;  // replace if exists, POSIX semantics
  // The length counts bytes and leaves out the NUL, for which the zeroed buffer has room.
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, to.data(), info->FileNameLength);
  return SetFileInformationByHandle(from.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

TEST(MoveFileReplace, ReaderWithDeleteSharingDoesNotHoldUpTheReplace) {
  TestFolder dir;
  if (!posixRenameAvailable(dir)) {
    GTEST_SKIP() << "no POSIX rename semantics here (wine 8): any open reader holds up a replace";
  }
  const std::string from = dir.file("new.tmp"), to = dir.file("config.json");
  put(from, "new");
  put(to, "old");
  auto reader = openFileShared(to);
  ASSERT_TRUE(reader.has_value());
  auto moved = moveFileReplace(from, to);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  // The open handle still leads to the replaced file, while a new open by name finds the new one.
  // The limit of 10 leaves ample room for 3 bytes.
  EXPECT_EQ(readAtMost(**reader, 10).value_or(""), "old");
  EXPECT_EQ(readFileShared(to, 10).value_or(""), "new");
}

// Without POSIX rename semantics even a sharing reader holds the target; the replace waits for it.
TEST(MoveFileReplace, ReaderThatLetsGoWhileTheReplaceWaitsLetsItThrough) {
  TestFolder dir;
  const std::string from = dir.file("new.tmp"), to = dir.file("config.json");
  put(from, "new");
  put(to, "old");
  auto reader = openFileShared(to);
  ASSERT_TRUE(reader.has_value());
  // Resetting the inner pointer closes the handle. On a system with POSIX renames the move may be
  // done long before that, and the test passes either way.
  std::thread letGo([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader->reset();
  });
  auto moved = moveFileReplace(from, to);
  letGo.join();
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(get(to), "new");
}

TEST(LockFile, TwoHandlesInOneProcessExcludeEachOther) {
  TestFolder dir;
  auto first = openLockFile(dir.file("log.lock"));
  auto second = openLockFile(dir.file("log.lock"));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  ASSERT_TRUE((*first)->tryLockFirstByte().has_value());
  // The same process already holds the byte through the first handle, so this fails at once and
  // does not wait.
  auto held = (*second)->tryLockFirstByte();
  ASSERT_FALSE(held.has_value());
  // Callers tell a held lock from other failures by this code, and the text must match as well.
  EXPECT_TRUE(held.error().is(lockViolation));
  EXPECT_EQ(held.error().message(), lockViolation.text);
  ASSERT_TRUE((*first)->unlockFirstByte().has_value());
  // Once the first handle lets go, the second gets the lock without being reopened.
  EXPECT_TRUE((*second)->tryLockFirstByte().has_value());
  EXPECT_TRUE((*second)->unlockFirstByte().has_value());
}

TEST(LockFile, UnlockWithoutLockFails) {
  TestFolder dir;
  auto file = openLockFile(dir.file("log.lock"));
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE((*file)->unlockFirstByte().has_value());
}

TEST(LockFile, OpenInMissingFolderNamesThePath) {
  TestFolder dir;
  // OPEN_ALWAYS creates a missing file but not a missing folder, so the open fails with the code
  // for the path.
  const std::string path = dir.file("missing\\log.lock");
  auto file = openLockFile(path);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "open " + path + ": " + systemMessage(ERROR_PATH_NOT_FOUND));
}

TEST(CreateFileExclusive, WritesFlushesAndCloses) {
  TestFolder dir;
  auto file = createFileExclusive(dir.file("a.tmp"));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE((*file)->write("hello ").has_value());
  // The explicit length of 6 keeps the leading NUL: 6 bytes of "hello " and these 6 make the 12
  // expected below.
  ASSERT_TRUE((*file)->write(std::string("\0world", 6)).has_value());
  ASSERT_TRUE((*file)->flushToDisk().has_value());
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(get(dir.file("a.tmp")), std::string("hello \0world", 12));
  // After close each operation must fail by itself and not reach the system with a handle that is
  // gone.
  EXPECT_FALSE((*file)->write("more").has_value());
  EXPECT_FALSE((*file)->flushToDisk().has_value());
  EXPECT_FALSE((*file)->close().has_value());
}

TEST(CreateFileExclusive, ExistingFileFailsAndStaysUntouched) {
  TestFolder dir;
  put(dir.file("a.tmp"), "keep");
  auto file = createFileExclusive(dir.file("a.tmp"));
  ASSERT_FALSE(file.has_value());
  // The access argument is left out, so this also runs the creation with the default choice.
  EXPECT_EQ(file.error().message(), "open " + dir.file("a.tmp") + ": " + systemMessage(ERROR_FILE_EXISTS));
  EXPECT_EQ(get(dir.file("a.tmp")), "keep");
}

TEST(WriteFileInPlace, ReplacesTheContentAndNamesAMissingFolder) {
  TestFolder dir;
  ASSERT_TRUE(writeFileInPlace(dir.file("dns_guard.json"), "a longer first content").has_value());
  // The second content is shorter on purpose. Without truncation the file would read "shortger
  // first content", the tail of the first write.
  ASSERT_TRUE(writeFileInPlace(dir.file("dns_guard.json"), "short").has_value());
  EXPECT_EQ(get(dir.file("dns_guard.json")), "short");
  auto missing = writeFileInPlace(dir.file("no-folder\\x.json"), "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + dir.file("no-folder\\x.json") + ": " + systemMessage(ERROR_PATH_NOT_FOUND));
}

TEST(RemoveFileIfExists, RemovesAndTakesAMissingFileAsDone) {
  TestFolder dir;
  put(dir.file("dns_backup.json"), "[]");
  ASSERT_TRUE(removeFileIfExists(dir.file("dns_backup.json")).has_value());
  EXPECT_FALSE(exists(dir.file("dns_backup.json")));
  EXPECT_TRUE(removeFileIfExists(dir.file("dns_backup.json")).has_value());
  // A missing folder gives another system code than a missing file, and both must count as done.
  EXPECT_TRUE(removeFileIfExists(dir.file("no-folder\\x.json")).has_value());
}

TEST(FinalPath, LongPathPrefixesGiveWayToTheUsualForms) {
  // Drive and UNC prefixes are taken off, the latter in either case. A volume GUID has no shorter
  // form and stays, as does UNCx, which only begins like the UNC prefix.
  struct Case {
    std::wstring given, usual;
  };
  const std::vector<Case> cases = {
      {L"\\\\?\\C:\\Windows\\System32", L"C:\\Windows\\System32"},
      {L"\\\\?\\d:\\", L"d:\\"},
      {L"\\\\?\\UNC\\server\\share\\Vardelkin", L"\\\\server\\share\\Vardelkin"},
      {L"\\\\?\\unc\\server\\share", L"\\\\server\\share"},
      {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\x",
       L"\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\x"},
      {L"\\\\?\\UNCx\\y", L"\\\\?\\UNCx\\y"},
      {L"C:\\Windows", L"C:\\Windows"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutFinalPathPrefix(c.given), c.usual) << fromWide(c.given);
}

TEST(FinalPath, NamesAFolderInItsOwnCaseAsADrivePath) {
  TestFolder dir;
  const std::string folder = dir.file("Vardelkin");
  ASSERT_TRUE(CreateDirectoryW(toWide(folder)->c_str(), nullptr));
  auto own = finalPathOfExisting(folder);
  ASSERT_TRUE(own.has_value()) << own.error().message();
  EXPECT_TRUE(own->size() > 3 && (*own)[1] == ':' && (*own)[2] == '\\') << *own;
  EXPECT_TRUE(own->ends_with("\\Vardelkin")) << *own;
  // The whole path is put in upper case, so equal results show that the name comes from the disk
  // and not from the caller's spelling.
  const std::string shouted = asciiUpperCopy(folder);
  EXPECT_EQ(finalPathOfExisting(shouted).value_or(""), *own);
  auto missing = finalPathOfExisting(dir.file("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir.file("missing") + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
}

// The SIDs that an access list allows anything to.
std::vector<std::string> allowedSIDs(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::vector<std::string> sids;
  if (GetNamedSecurityInfoW(toWide(path)->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    // This text equals no SID, so a failed query makes the test fail and not pass with an empty
    // list.
    return {"(unreadable)"};
  }
  // The list points into the descriptor, which is therefore freed after the loop. A null list
  // gives no SIDs, and the test then misses the user.
  for (WORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // Other entry types, such as denials, grant nothing and are skipped.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR text = nullptr;
    // SidStart is the first part of a SID stored within the entry itself, so its address serves as
    // the SID.
    if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) {
      sids.push_back(fromWide(text));
      LocalFree(text);
    }
  }
  LocalFree(sd);
  return sids;
}

// Returns an empty string on failure, which the caller checks before comparing. The handle is
// owned from the second step on, so the early returns close it.
std::string currentUserSID() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  UniqueHandle owned(token);
  DWORD size = 0;
  // Asks only for the size and is expected to fail; the second call fills the buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::string sid = fromWide(text);
  LocalFree(text);
  return sid;
}

TEST(CreateFileExclusive, OwnerOnlyFileAllowsNoOtherUser) {
  TestFolder dir;
  const std::string path = dir.file("private.tmp");
  auto file = createFileExclusive(path, FileAccess::ownerOnly);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE((*file)->write("secret").has_value());
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(get(path), "secret");

  // Windows keeps the one entry given; wine reports the file's mode, with LocalSystem beside
  // the owner. Neither lets any other user in, where a standard file lets everyone read.
  const std::string user = currentUserSID();
  ASSERT_FALSE(user.empty());
  const auto sids = allowedSIDs(path);
  // The user must be in the list, or an empty one would pass the loop below.
  EXPECT_NE(std::find(sids.begin(), sids.end(), user), sids.end());
  for (const std::string& sid : sids) EXPECT_TRUE(sid == user || sid == "S-1-5-18") << sid;
}

}  // namespace
}  // namespace vk::platform::win32

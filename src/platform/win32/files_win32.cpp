/*
 * Locks, creates, writes, moves and removes files through Win32 calls and finds the final name of
 * an existing path. The public functions convert their paths to UTF-16 first and return a
 * conversion error before touching the disk. createFileExclusive and writeFileInPlace write
 * through Win32WriteFile, while openLockFile hands out a Win32LockFile; both own their handle.
 * moveFileReplace repeats replaceOnce for up to a second, and replaceOnce prefers the POSIX rename
 * to MoveFileExW. What it learns about POSIX support is kept in one flag shared by the whole
 * process.
 */
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/win32/final_path_win32.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

using win32::lastError;
using win32::toWide;
using win32::UniqueHandle;

// Holds the open lock file. The lock belongs to this handle, so two objects on the same path
// exclude each other even within one process.
class Win32LockFile final : public LockFile {
 public:
  explicit Win32LockFile(UniqueHandle file) : file_(std::move(file)) {}

  // Does not wait: when another handle holds the byte, the call fails at once with the system's
  // lock violation.
  Status tryLockFirstByte() override {
    OVERLAPPED at{};
    // The zeroed OVERLAPPED sets the start at offset 0 and the length is 1. Windows can lock a
    // range past the end, so an empty file will do.
    if (!LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return fail(lastError());
    }
    return {};
  }

  Status unlockFirstByte() override {
    OVERLAPPED at{};
    // The range must match the one locked, offset 0 and length 1; without a held lock the call
    // fails.
    if (!UnlockFileEx(file_.get(), 0, 1, 0, &at)) return fail(lastError());
    return {};
  }

 private:
  UniqueHandle file_;
};

// Failures name the operation and the path: "write <path>: <system text>".
class Win32WriteFile final : public WriteFile {
 public:
  Win32WriteFile(UniqueHandle file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  // Returns success only when all bytes are taken. A failure midway leaves the earlier chunks in
  // the file.
  Status write(std::string_view bytes) override {
    if (!file_.valid()) return fail(closedError("write"));
    while (!bytes.empty()) {
      // WriteFile takes a 32-bit count, so large input goes in pieces of at most 1 GiB: 2.5 GiB
      // takes chunks of 1, 1 and 0.5 GiB if each is written whole.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr))
        return fail(lastError().wrap("write " + path_));
      // Without this check a write that succeeds with no progress would loop forever.
      if (written == 0) return fail(Error("write " + path_ + ": short write"));
      bytes.remove_prefix(written);
    }
    return {};
  }

  // Written bytes may still sit in the system's cache, so a caller that needs them on disk calls
  // this before close.
  Status flushToDisk() override {
    if (!file_.valid()) return fail(closedError("sync"));
    if (!FlushFileBuffers(file_.get())) return fail(lastError().wrap("sync " + path_));
    return {};
  }

  Status close() override {
    if (!file_.valid()) return fail(closedError("close"));
    // The handle is released before it is closed, so the destructor does not close it again. Even
    // after a failed close, later calls report the file as already closed.
    if (!CloseHandle(file_.release())) return fail(lastError().wrap("close " + path_));
    return {};
  }

 private:
  Error closedError(std::string_view op) const {
    return Error(std::string(op) + " " + path_ + ": file already closed");
  }

  UniqueHandle file_;
  std::string path_;
};

// A protected access list whose one entry gives the process's user full control, so a new
// file is the user's alone from its creation on.
class OwnerOnlyDescriptor {
 public:
  static Result<OwnerOnlyDescriptor> make() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
      return fail(lastError().wrap("OpenProcessToken"));
    }
    UniqueHandle token(rawToken);
    DWORD size = 0;
    // This first call is expected to fail; it is made for the buffer size, and only a size still
    // at 0 counts as an error.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return fail(lastError().wrap("GetTokenInformation"));
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
      return fail(lastError().wrap("GetTokenInformation"));
    }
    // The SID that user refers to lies inside the buffer, which must stay alive until the
    // conversion to text is done.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &sid)) return fail(lastError().wrap("ConvertSidToStringSid"));
    // D:P starts a protected list, which takes no entries from the parent folder; A;;FA allows
    // full file access to the SID that follows.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return fail(lastError().wrap("ConvertStringSecurityDescriptorToSecurityDescriptor"));
    }
    return OwnerOnlyDescriptor(sd);
  }

  // The source gives up its descriptor, so it is freed once. The attributes are rebuilt from the
  // sd_ now held here.
  OwnerOnlyDescriptor(OwnerOnlyDescriptor&& o) noexcept : sd_(std::exchange(o.sd_, nullptr)) { attrs_ = attributes(); }
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(OwnerOnlyDescriptor&&) = delete;
  ~OwnerOnlyDescriptor() {
    if (sd_ != nullptr) LocalFree(sd_);
  }

  // The pointer leads into this object, which must outlive the call that uses it.
  SECURITY_ATTRIBUTES* get() { return &attrs_; }

 private:
  explicit OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR sd) : sd_(sd) { attrs_ = attributes(); }
  // FALSE keeps the created handle from being inherited by child processes.
  SECURITY_ATTRIBUTES attributes() const { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), sd_, FALSE}; }

  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attrs_{};
};

// A reader, a virus scanner or the indexer that opened the target without delete sharing
// usually lets go within moments.
constexpr auto kReplaceRetryFor = std::chrono::milliseconds(1000);
// With 20 ms between tries and a limit of 1000 ms, a held target gets about 50 tries at most.
constexpr auto kReplaceRetryEvery = std::chrono::milliseconds(20);

// Access denied counts too, because a replace can fail with it while the target is open. A real
// lack of rights looks the same here and is reported after the full wait.
bool heldOpenElsewhere(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// FILE_RENAME_INFO with the flags of FileRenameInfoEx, spelled out: older headers lack them.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// The layout must match what the system reads: the name follows the fixed fields in the same
// buffer, and fileName[1] marks where it begins.
struct RenameInfoEx {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};

// Set after the first answer of ERROR_NOT_SUPPORTED, so later replaces skip the POSIX attempt.
// Atomic, because moves may run on several threads.
std::atomic<bool> posixRenameUnsupported{false};

// The rename with POSIX semantics (Windows 10 1607 and later, NTFS): the target is replaced
// also while readers that share deletion hold it open. ERROR_NOT_SUPPORTED when the system or
// the volume cannot.
DWORD renamePosix(const std::wstring& from, const std::wstring& to) {
  // A rename by handle needs DELETE access. The reparse flag opens a link itself, so the link is
  // renamed and not the file it leads to.
  UniqueHandle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!source.valid()) return GetLastError();
  // The struct already has room for one character, so the zeroed buffer also leaves a terminating
  // NUL. On 64-bit Windows the struct takes 24 bytes, and a target of 10 characters makes 24 + 20
  // = 44.
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + to.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->rootDirectory = nullptr;
  // The length is in bytes, without the NUL: 20 for 10 characters.
  info->fileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::memcpy(info->fileName, to.data(), to.size() * sizeof(WCHAR));
  if (SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) {
    return ERROR_SUCCESS;
  }
  const DWORD code = GetLastError();
  // Systems and volumes without this rename answer with different codes; they become one, which
  // replaceOnce takes as the sign to fall back.
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
      code == ERROR_CALL_NOT_IMPLEMENTED) {
    return ERROR_NOT_SUPPORTED;
  }
  return code;
}

DWORD replaceOnce(const std::wstring& from, const std::wstring& to) {
  if (!posixRenameUnsupported.load()) {
    const DWORD code = renamePosix(from, to);
    // Other failures, such as a sharing violation, go back to the caller, whose loop decides
    // whether to try again.
    if (code != ERROR_NOT_SUPPORTED) return code;
    posixRenameUnsupported = true;
  }
  // The classic rename, atomic too, but refused while anyone holds the target open.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
  return GetLastError();
}

// The handle's final name with the volume named as asked; the buffer grows when the name
// does (a rename between the calls).
Result<std::wstring> handleFinalName(HANDLE object, DWORD volumeName) {
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(object, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | volumeName);
    if (n == 0) return fail(lastError());
    // On success n leaves out the NUL and is below the buffer size; otherwise it is the size
    // needed. A name of 300 characters gives 301 against 260, the buffer grows to 301, and the
    // next call returns 300.
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(n);  // the size needed, its terminating NUL included
  }
  return fail("the final name of the file keeps changing");
}

}  // namespace

Result<std::string> finalPathOfExisting(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  // The name needs no access right, and a folder opens only with backup semantics; links and
  // junctions on the way are followed.
  UniqueHandle object(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!object.valid()) return fail(lastError().wrap("open " + path));
  auto name = handleFinalName(object.get(), VOLUME_NAME_DOS);
  // A volume mounted in a folder only, without a drive letter, has no DOS name.
  if (!name) {
    auto volumeName = handleFinalName(object.get(), VOLUME_NAME_GUID);
    // When both forms fail, the error of the DOS name is reported, as that was the form wanted.
    if (!volumeName) return fail(name.error().wrap("final path of " + path));
    name = std::move(volumeName);
  }
  return win32::fromWide(win32::withoutFinalPathPrefix(*name));
}

// Replaces an existing target and waits out those who hold it open. The failure is the bare system
// text, without the paths.
Status moveFileReplace(const std::string& from, const std::string& to) {
  // Both paths convert before the move, so a bad target never leaves the source moved.
  auto wideFrom = toWide(from);
  if (!wideFrom) return fail(wideFrom.error());
  auto wideTo = toWide(to);
  if (!wideTo) return fail(wideTo.error());
  const auto deadline = std::chrono::steady_clock::now() + kReplaceRetryFor;
  for (;;) {
    const DWORD code = replaceOnce(*wideFrom, *wideTo);
    if (code == ERROR_SUCCESS) return {};
    // The checks follow the attempt, so at least one is made. A folder as the target can give
    // access denied as well, but waiting would not help, so it fails at once.
    if (!heldOpenElsewhere(code) || isFolder(*wideTo) || std::chrono::steady_clock::now() >= deadline) {
      return fail(win32::systemError(code));
    }
    std::this_thread::sleep_for(kReplaceRetryEvery);
  }
}

// Without the replace flag an existing target makes the move fail and stays as it is. There is no
// retry here.
Status moveFileNoReplace(const std::string& from, const std::string& to) {
  auto wideFrom = toWide(from);
  if (!wideFrom) return fail(wideFrom.error());
  auto wideTo = toWide(to);
  if (!wideTo) return fail(wideTo.error());
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_WRITE_THROUGH)) return fail(lastError());
  return {};
}

Result<bool> pathExists(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  if (GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Only the two "not found" codes mean false. Any other failure, such as denied access, leaves
  // the question open and is returned as an error.
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  return fail(win32::systemError(code));
}

Result<std::unique_ptr<LockFile>> openLockFile(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  // OPEN_ALWAYS creates the file when missing and keeps an existing one. Other processes may open
  // it too, as the byte lock does the excluding. Delete sharing is left out, so the file cannot be
  // removed or renamed while a holder has it open.
  UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastError().wrap("open " + path));
  return std::make_unique<Win32LockFile>(std::move(file));
}

Result<std::unique_ptr<WriteFile>> createFileExclusive(const std::string& path, FileAccess access) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  // Stays in scope past CreateFileW, which reads the descriptor through the pointer from get().
  std::optional<OwnerOnlyDescriptor> ownerOnly;
  if (access == FileAccess::ownerOnly) {
    auto made = OwnerOnlyDescriptor::make();
    if (!made) return fail(made.error().wrap("open " + path));
    ownerOnly.emplace(std::move(*made));
  }
  // CREATE_NEW checks and creates in one step, so of two callers racing for a path one fails. The
  // descriptor is applied at creation, leaving no moment with wider access.
  UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, ownerOnly ? ownerOnly->get() : nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastError().wrap("open " + path));
  return std::make_unique<Win32WriteFile>(std::move(file), path);
}

Status writeFileInPlace(const std::string& path, std::string_view bytes) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  // CREATE_ALWAYS empties an existing file before the new bytes go in, so a failed write leaves it
  // empty or partly written.
  UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastError().wrap("open " + path));
  Win32WriteFile out(std::move(file), path);
  Status written = out.write(bytes);
  // Closes even after a failed write; the write error comes first, and a close error is returned
  // only when the write went well.
  Status closed = out.close();
  if (!written) return written;
  return closed;
}

Status removeFileIfExists(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  if (DeleteFileW(wide->c_str())) return {};
  const DWORD err = GetLastError();
  // A missing file or a missing parent folder already is the wanted result, so both count as
  // success.
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
  return fail(win32::systemMessage(err));
}

}  // namespace vk::platform

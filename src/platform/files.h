// File operations whose semantics follow Windows: replace with write-through, the exclusive
// byte lock of LockFileEx, and flushing a file to disk.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk::platform {

// std::filesystem paths from and to UTF-8 text. A plain std::string would go through the ANSI
// code page on Windows and garble a Cyrillic user name.
inline std::filesystem::path toFsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string fromFsPath(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Replaces an existing target atomically (readers find the old or the new file, never none)
// and returns once the move is on disk. Where the system renames with POSIX semantics (Windows
// 10 1607 and later on NTFS; posix), readers that opened the target with delete sharing
// (file_read.h) do not hold it up and go on reading the old content. A target held open
// otherwise (a reader without delete sharing, a virus scanner; any reader where the system
// lacks those semantics) is tried again for about a second before the move fails. A path
// holding a NUL character fails before anything is moved.
Status moveFileReplace(const std::string& from, const std::string& to);

// MoveFileExW(MOVEFILE_WRITE_THROUGH): moves only when the target does not exist (an existing
// target fails the move and stays as it was), and returns once the move is on disk.
Status moveFileNoReplace(const std::string& from, const std::string& to);

// Whether anything (a file or a folder) is at path; only "not there" reads as false, other
// failures are errors.
Result<bool> pathExists(const std::string& path);

// The path by which the system finally knows an existing file or folder: every symbolic link,
// junction and mount point on the way followed, ".." taken as the system takes it. Windows: the
// handle's final name (GetFinalPathNameByHandleW) as a drive path, or a UNC path for a share;
// a volume without a drive letter keeps its "\\?\Volume{...}" form. Posix: the host path
// (realpath), a path on drive C: first mapped into the simulated machine. Fails when nothing is
// there or the object cannot be opened.
Result<std::string> finalPathOfExisting(const std::string& path);

// The same for a path whose end may not exist yet (a folder not made so far): the nearest
// existing part is resolved by finalPathOfExisting and the missing rest appended as written,
// cleaned. Fails when no part exists or the nearest existing part cannot be resolved (a
// dangling link, a folder that cannot be opened).
Result<std::string> finalPath(const std::string& path);

// An open file whose first byte can be locked exclusively (LockFileEx semantics: the lock is
// per open handle, so two handles in one process exclude each other too).
class LockFile {
 public:
  virtual ~LockFile() = default;
  // One attempt, failing at once when held. Held: error with kind lockViolation.
  virtual Status tryLockFirstByte() = 0;
  virtual Status unlockFirstByte() = 0;
};

inline const ErrorKind lockViolation{
    "The process cannot access the file because another process has locked a portion of the file."};

// Opens (creating when missing) the file for reading and writing.
Result<std::unique_ptr<LockFile>> openLockFile(const std::string& path);

// A file created exclusively for writing; flush() reaches the disk (fsync / FlushFileBuffers).
class WriteFile {
 public:
  virtual ~WriteFile() = default;
  virtual Status write(std::string_view bytes) = 0;
  virtual Status flushToDisk() = 0;
  virtual Status close() = 0;
};

// Who may open a file the system creates.
enum class FileAccess {
  standard,   // what the folder passes on
  ownerOnly,  // the creating user alone, from the moment the file exists (posix: mode 0600;
              // Windows: a protected access list whose one entry is the user)
};

// Creates a new file; fails when it exists, and when the access asked for cannot be set (the
// file is then removed again).
Result<std::unique_ptr<WriteFile>> createFileExclusive(const std::string& path,
                                                       FileAccess access = FileAccess::standard);

// CreateFileW(CREATE_ALWAYS) and one write: the file is replaced in place, not through a
// temporary file, so a reader may meet it half written. A new file gets the bits 0644.
Status writeFileInPlace(const std::string& path, std::string_view bytes);

// DeleteFileW; a file already missing is success.
Status removeFileIfExists(const std::string& path);

}  // namespace vk::platform

#include "core/settings_file.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/time_format.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"

namespace vk {
namespace {

// "20250307T090501Z": the UTC time without the separators a file name cannot hold on Windows.
std::string fileStamp(const Clock& clock) {
  std::string stamp;
  for (char c : formatRFC3339UTC(clock.now())) {
    if (c != '-' && c != ':') stamp.push_back(c);
  }
  return stamp;
}

// Why the file cannot be used; nothing when it is missing or good.
std::optional<Error> unusableReason(const std::string& path, const SettingsFileRules& rules) {
  auto bytes = readFileBytesIfExists(path, rules.maxBytes);
  if (!bytes) return bytes.error();
  if (!*bytes || !rules.decodes) return std::nullopt;
  if (Status decoded = rules.decodes(**bytes); !decoded) return decoded.error();
  return std::nullopt;
}

bool isRegularFileOrMissing(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(platform::toFsPath(path), ec);
  return status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::regular;
}

}  // namespace

Status setAsideUnusableSettingsFile(const std::string& path, const SettingsFileRules& rules, const Clock& clock) {
  const std::optional<Error> reason = unusableReason(path, rules);
  if (!reason) return {};
  // Only a file is ours to move; anything else in its place fails the write that follows.
  if (!isRegularFileOrMissing(path)) return fail(*reason);
  const std::string base = path + ".broken-" + fileStamp(clock);
  constexpr int kNames = 100;
  Error last("no free name");
  for (int i = 1; i <= kNames; ++i) {
    const std::string aside = i == 1 ? base : sformat("%s-%d", base, i);
    std::error_code ec;
    if (std::filesystem::exists(platform::toFsPath(aside), ec)) continue;
    Status moved = platform::moveFileNoReplace(path, aside);
    if (moved) {
      if (rules.log) {
        rules.log(sformat("Файл настроек %s не читается (%v); он сохранён как %s, на его место будет записан новый",
                          path, *reason, aside));
      }
      return {};
    }
    last = moved.error();
    if (!std::filesystem::exists(platform::toFsPath(path), ec) && !ec) return {};  // gone: nothing to keep
    if (!std::filesystem::exists(platform::toFsPath(aside), ec)) break;            // a real failure, not a clash
  }
  return fail(last.wrap("не удалось отложить нечитаемый файл настроек " + path));
}

Status replaceSettingsFile(const std::string& path, std::string_view content, const SettingsFileRules& rules,
                           platform::FileAccess access) {
  if (Status aside = setAsideUnusableSettingsFile(path, rules); !aside) return aside;
  return writeAtomicFile(path, content, ".settings-", AtomicMove::replace, access);
}

}  // namespace vk

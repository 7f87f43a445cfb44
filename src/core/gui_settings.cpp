#include "core/gui_settings.h"

#include <mutex>
#include <optional>
#include <tuple>

#include "base/json_fields.h"
#include "base/time_format.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/file_bytes.h"
#include "core/settings_file.h"

namespace vk {
namespace {

// The file holds four small values; anything this large is not ours and loads as defaults.
constexpr std::size_t kMaxGUISettingsBytes = 1 << 20;

std::mutex guiSettingsMu;

}  // namespace

// Read over the defaults: an absent or null key keeps its default.
template <>
struct JSONRecord<GUISettings> {
  static constexpr std::string_view name = "gui settings";
  static constexpr auto fields = std::tuple{
      jsonField("minimize_to_tray", &GUISettings::MinimizeToTray),
      jsonField("validation_revision", &GUISettings::ValidationRevision).omitEmpty(),
      jsonField("validation_completed_at", &GUISettings::ValidationCompletedAt).omitEmpty(),
      jsonField("validation_completed_build", &GUISettings::ValidationCompletedBuild).omitEmpty(),
  };
};

namespace {

Result<GUISettings> decodeGUISettings(std::string_view text) {
  auto json = parseJSONReplacingInvalid(text, kMaxGUISettingsBytes);
  if (!json) return fail(json.error());
  GUISettings s;
  if (json->is_null()) return s;  // a bare null decodes into nothing
  if (Status st = readJSONOver(*json, s); !st) return fail(st.error());
  return s;
}

std::string encodeGUISettings(const GUISettings& s) { return dumpIndented(toJSON(s)); }

}  // namespace

GUISettings loadGUISettingsUnlocked() {
  const auto text = readFileBytesIfExists(guiSettingsPath(), kMaxGUISettingsBytes);
  if (!text || !*text) return GUISettings{};
  auto decoded = decodeGUISettings(**text);
  if (!decoded) return GUISettings{};
  return *decoded;
}

Status saveGUISettingsUnlocked(const GUISettings& settings) {
  return replaceSettingsFile(
      guiSettingsPath(), encodeGUISettings(settings),
      {.maxBytes = kMaxGUISettingsBytes, .decodes = decodesWith(decodeGUISettings), .log = writeAppLogLine});
}

GUISettings loadGUISettings() {
  std::lock_guard guard(guiSettingsMu);
  return loadGUISettingsUnlocked();
}

Status updateGUISettings(const std::function<void(GUISettings&)>& change) {
  std::lock_guard guard(guiSettingsMu);
  GUISettings settings = loadGUISettingsUnlocked();
  if (change) change(settings);
  return saveGUISettingsUnlocked(settings);
}

void markStartupValidationComplete(const Clock& clock) {
  const std::string completedAt = formatRFC3339UTC(clock.now());
  Status saved = updateGUISettings([&](GUISettings& s) {
    s.ValidationRevision = 1;
    s.ValidationCompletedAt = completedAt;
    s.ValidationCompletedBuild = std::string(buildLabel);
  });
  if (saved) {
    logf("Контрольная проверка подтверждена: revision=%d build=%s", 1, buildLabel);
  } else {
    logf("Не удалось сохранить отметку о контрольной проверке: %v", saved.error());
  }
}

}  // namespace vk

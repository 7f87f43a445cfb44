// The per-user GUI settings file "gui-settings.json": the close-to-tray choice and the stamp of
// the last confirmed control check. Serialised within the process by guiSettingsMu; nothing
// guards the file against another process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/result.h"

namespace vk {

struct GUISettings {
  bool MinimizeToTray = true;
  std::int64_t ValidationRevision = 0;  // positive: a control check was completed
  std::string ValidationCompletedAt;    // RFC 3339, UTC
  std::string ValidationCompletedBuild;
};

// Reads guiSettingsPath(). A missing or unreadable file gives the defaults; a file that does
// not decode into the record gives fresh defaults (nothing decoded before the error is kept).
// Bytes that are not UTF-8 and unpaired surrogate escapes read as U+FFFD, a byte-order mark is
// dropped.
// Unknown keys are ignored; a missing key keeps its default. Call only under guiSettingsMu.
GUISettings loadGUISettingsUnlocked();
// Replaces the file atomically with the record, indented, without a trailing newline; the
// three validation keys are left out while they hold their defaults. A file there that does
// not load is set aside first. Call only under guiSettingsMu.
Status saveGUISettingsUnlocked(const GUISettings& settings);

// The locked load; never fails.
GUISettings loadGUISettings();
// Loads, lets the change modify the record, and writes it back, all under the lock. The file
// is rewritten even when the change altered nothing; the result is the write's error.
Status updateGUISettings(const std::function<void(GUISettings&)>& change);

// Stamps the control check as done (revision 1, the time, this build) and writes the outcome
// to the GUI log; a failed write is only logged.
void markStartupValidationComplete(const Clock& clock = systemClock());

}  // namespace vk

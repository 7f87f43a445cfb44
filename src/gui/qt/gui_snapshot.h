// Pictures of the window for the documentation: with VARDELKIN_GUI_SNAPSHOT_DIR set, the GUI
// saves the simple layout and each page of the advanced layout as PNG files there, then exits.
#pragma once

namespace vk::gui {

class GUIShell;

inline constexpr const char* kSnapshotDirEnv = "VARDELKIN_GUI_SNAPSHOT_DIR";

void scheduleSnapshotsIfAsked(GUIShell& shell);

}  // namespace vk::gui

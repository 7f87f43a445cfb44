// Pictures of the window for the documentation: with VARDELKIN_GUI_SNAPSHOT_DIR set, the GUI
// saves the pictures of guiviews/gui_snapshots.h as PNG files there, then exits.
#pragma once

namespace vk::gui {

class GUIShell;

void scheduleSnapshotsIfAsked(GUIShell& shell);

}  // namespace vk::gui

// Pictures of the main window for the documentation: with VARDELKIN_GUI_SNAPSHOT_DIR set, the
// GUI takes these pictures in this order into that folder once its window is up, then exits.
// Both toolkit layers take the same list, so their pictures carry the same names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vk {

inline constexpr const char* kSnapshotDirEnv = "VARDELKIN_GUI_SNAPSHOT_DIR";

struct GUISnapshot {
  std::string file;                 // a PNG file's name in the folder
  std::optional<int> advancedPage;  // none: the simple layout; else a page of the advanced layout's tabs
  int innerPage = 0;                // the page of the first tabs inside that page, where it has some
  // Set: the picture is of the dialog this window action opens, taken once it is shown; the
  // dialog is then closed.
  std::string dialogAction;
};

// The simple layout, then every page of the advanced layout in the tabs' order, the DNS-proxy
// page once more with its live view in front, then the common-list dialog.
const std::vector<GUISnapshot>& guiSnapshots();

// The folder the pictures are asked into, or none.
std::optional<std::string> guiSnapshotDir();

}  // namespace vk

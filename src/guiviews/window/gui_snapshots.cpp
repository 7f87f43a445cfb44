/*
 * Supplies the ordered list of documentation pictures and reads from the environment whether
 * pictures are wanted and where they go.
 */
#include "guiviews/window/gui_snapshots.h"

#include "platform/environment.h"

namespace vk {

const std::vector<GUISnapshot>& guiSnapshots() {
  // Built at the first call and kept, so the returned reference stays valid. Fields left out mean
  // inner page 0 and no dialog.
  static const std::vector<GUISnapshot> shots = {
      {"simple.png", std::nullopt},  {"advanced-simple.png", 0},
      {"advanced-dns-proxy.png", 1}, {"advanced-dns-live.png", 1, 1},
      {"advanced-apps.png", 2},      {"advanced-system-status.png", 3},
      {"advanced-service.png", 4},   {"common-list.png", std::nullopt, 0, "showCommonDomainRulesFromGUI"},
  };
  return shots;
}

std::optional<std::string> guiSnapshotDir() {
  auto dir = platform::getEnv(kSnapshotDirEnv);
  if (!dir || dir->empty()) return std::nullopt;
  return dir;
}

}  // namespace vk

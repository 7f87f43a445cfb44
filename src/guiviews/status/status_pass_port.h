// One status pass of the window run by a flow that must act on its snapshot, and that
// snapshot rendered as the window's own passes render theirs.
#pragma once

#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

class StatusPassPort {
 public:
  virtual ~StatusPassPort() = default;
  // collectGUIStatus over the window's sources; blocks, so background only.
  virtual GUIStatusSnapshot collectStatus(bool probe) = 0;
  virtual void renderStatus(const GUIStatusSnapshot& s) = 0;
};

}  // namespace vk

/*
 * Remembers one unpaired press; the next either completes the pair within windowMs_ or takes its
 * place.
 */
#include "guiviews/framework/tray_click.h"

namespace vk {

bool TrayDoubleClick::press(std::chrono::steady_clock::time_point at) {
  if (lastTrayClickAt_ && at - *lastTrayClickAt_ <= std::chrono::milliseconds(windowMs_)) {
    lastTrayClickAt_.reset();
    return true;
  }
  lastTrayClickAt_ = at;
  return false;
}

}  // namespace vk

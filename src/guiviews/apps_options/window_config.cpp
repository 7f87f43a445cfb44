/*
 * Forwards both saves to the namespace's functions; without the vk:: qualifier each name would
 * find the member itself.
 */
#include "guiviews/apps_options/window_config.h"

#include "core/config_files.h"
#include "guiviews/apps_options/gui_config_save.h"

namespace vk {

Status WindowConfig::saveConfig(const VeskConfig& config) { return vk::saveConfig(config); }

bool WindowConfig::saveConfigSnapshot(const VeskConfig& config) { return vk::saveConfigSnapshot(*store_, config); }

}  // namespace vk

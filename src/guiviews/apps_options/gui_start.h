// What every toolkit's GUI process does around its window: the start options read from the
// service or the files, the domain rules loaded, and the edits saved without the service
// handed to it once it answers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "guiviews/apps_options/gui_start_options.h"
#include "guiviews/framework/single_instance.h"

namespace vk {

// The guard of this Windows session's one GUI, its answers shown by `messageBox` and written to
// standard output. Never destroyed: the process ends without static destructors.
SingleInstanceGuard* newGUIInstanceGuard(std::function<void(const std::string& text, MessageIcon icon)> messageBox);

// The configuration (the service's, else the files', else the defaults), the domain rules and
// the GUI settings. The rules' state lives as long as the process.
GUIStartOptions loadGUIStartOptions(const std::vector<std::string>& args);

inline constexpr std::chrono::seconds kPendingConfigRetry{15};

// When edits were saved while the service could not take them: tries to hand them over after
// `delay`, then every 15 s until the service takes them or the GUI exits. One round of tries
// runs at a time: a call while one runs leaves it to that round, which looks again for an
// edit saved meanwhile before it ends.
void syncPendingConfigWhenServiceAnswers(const std::atomic<bool>& guiExiting, std::chrono::milliseconds delay);

}  // namespace vk

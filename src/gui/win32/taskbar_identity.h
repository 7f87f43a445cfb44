// The process's taskbar identity: the shell groups and labels the GUI's windows under it. It
// is set before the main window exists, since the shell reads it when a window appears.
#pragma once

#include <optional>
#include <string>

namespace vk::gui::win32 {

inline constexpr wchar_t kAppUserModelID[] = L"Vardelkin.Desktop";

// SetCurrentProcessExplicitAppUserModelID with kAppUserModelID: whether the shell took it. The
// window is made either way (a shell without the call groups the windows by executable).
bool setAppUserModelID();
// The identity the process has set, as UTF-8; nothing when the shell cannot tell (none set,
// or a shell without the call: wine's answers E_NOTIMPL).
std::optional<std::string> currentAppUserModelID();

}  // namespace vk::gui::win32

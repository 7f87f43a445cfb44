// Whether the simple mode's "Запустить" may be pressed, and why: a pure decision over one status
// snapshot, the control-check stamp and whether a task runs, recomputed for every snapshot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/gui_settings.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

// What both "Запустить" buttons show. Reasons are filled only while the buttons are enabled.
struct SimpleStartAvailability {
  bool Enabled = false;
  std::vector<std::string> Reasons;
  std::string ToolTip;
  bool operator==(const SimpleStartAvailability&) const = default;
};

// The tooltips a simple task sets on both buttons when it begins; the next snapshot after it
// replaces them.
inline constexpr const char* kSimpleStartRunningTip = "Запуск и исправление компонентов уже выполняются.";
inline constexpr const char* kSimpleStopRunningTip = "Выполняется остановка компонентов.";
inline constexpr const char* kSimpleCheckRunningTip = "Выполняется проверка состояния системы.";

// The list with the trimmed text appended, unless it is blank or the list holds it already in
// any letter case.
std::vector<std::string> appendSimpleStartReason(std::vector<std::string> list, std::string_view text);

// The first three reasons joined by "; ", then "; и ещё: N" for the rest.
std::string shortSimpleStartReasons(const std::vector<std::string>& reasons);

// The first matching rule decides: a running task, a service or proxy already starting or
// stopping, then the reasons in their fixed order (control setup, the Windows service, and
// with the API answering the proxy, the Windows DNS and the application monitor); with
// reasons the button is enabled only while the gateway answers; without any it stays disabled.
SimpleStartAvailability evaluateSimpleStartAvailability(const GUISettings& settings, bool busy,
                                                        const GUIStatusSnapshot& s);

// The same reasons without the components the user has switched off: what a repair would
// have to fix.
std::vector<std::string> simpleFaultReasons(const GUISettings& settings, const GUIStatusSnapshot& s);

}  // namespace vk

// A window's control notifications routed to handlers, for user actions only.
//
// A change the program makes (a text set, a box ticked) runs no handler, as in the Qt build.
// Windows notifies some of them all the same: SetWindowText on an edit sends EN_CHANGE to the
// parent, synchronously, while the call runs. ProgrammaticChange marks the control for the
// length of such a call, and ControlCommands drops every notification of a marked control.
// A disabled control runs no handler either (wine runs a BM_CLICK on a disabled button).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk::gui::win32 {

// While it lives, the control's notifications are the program's own. GUI thread only; nests.
class ProgrammaticChange {
 public:
  explicit ProgrammaticChange(HWND control);
  ~ProgrammaticChange();
  ProgrammaticChange(const ProgrammaticChange&) = delete;
  ProgrammaticChange& operator=(const ProgrammaticChange&) = delete;

  static bool active(HWND control);

 private:
  HWND control_;
};

// The program's changes of a control, each under a ProgrammaticChange.
bool setControlText(HWND control, std::string_view utf8);
void setControlChecked(HWND control, bool checked);
// The control's text as UTF-8.
std::string controlText(HWND control);
// A list box's rows as UTF-8, in order.
std::vector<std::string> listBoxRows(HWND listBox);

class ControlCommands {
 public:
  using Handler = std::function<void()>;

  // The handler of one notification (BN_CLICKED, EN_CHANGE, ...) of the control with this id;
  // a second one for the same pair replaces the first.
  void on(int controlID, WORD notification, Handler handler);
  // For the window procedure's WM_COMMAND: true when the message came from a control (it is
  // then handled here, whether a handler ran or the change was the program's own).
  bool dispatch(WPARAM wParam, LPARAM lParam) const;

 private:
  std::map<std::pair<int, WORD>, Handler> handlers_;
};

}  // namespace vk::gui::win32

/*
 * Tells the program's own changes of a control from the user's by a list of marked controls. The
 * setters mark a control, Windows calls back into the window procedure while the change runs, and
 * dispatch finds the mark and drops the notification. The readers size a buffer from the length
 * Windows reports, then cut it to what was copied.
 */
#include "gui/win32/control_commands.h"

#include <algorithm>
#include <vector>

#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

// The controls being changed by the program now, innermost last.
std::vector<HWND>& changing() {
  // Each thread has its own list, so a mark is seen just by notifications dispatched on the thread
  // that set it.
  thread_local std::vector<HWND> controls;
  return controls;
}

}  // namespace

ProgrammaticChange::ProgrammaticChange(HWND control) : control_(control) { changing().push_back(control); }

ProgrammaticChange::~ProgrammaticChange() {
  auto& controls = changing();
  auto it = std::find(controls.rbegin(), controls.rend(), control_);
  // Erases the innermost entry of this control, so an outer guard's mark stays. In [A, B, A] the
  // reverse search stops at index 2; its base() is one past that, and std::next(it).base() is
  // index 2 itself.
  if (it != controls.rend()) controls.erase(std::next(it).base());
}

bool ProgrammaticChange::active(HWND control) {
  const auto& controls = changing();
  return control != nullptr && std::find(controls.begin(), controls.end(), control) != controls.end();
}

bool setControlText(HWND control, std::string_view utf8) {
  // Converted first: text that cannot be converted leaves the control untouched.
  auto text = platform::win32::toWide(utf8);
  if (!text) return false;
  ProgrammaticChange quiet(control);
  return SetWindowTextW(control, text->c_str()) != 0;
}

void setControlChecked(HWND control, bool checked) {
  ProgrammaticChange quiet(control);
  SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

std::string controlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return platform::win32::fromWide(text);
}

std::vector<std::string> listBoxRows(HWND listBox) {
  std::vector<std::string> rows;
  const LRESULT count = SendMessageW(listBox, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(listBox, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // A row whose length cannot be read is left out, so later rows then sit at lower indexes than
    // in the list box.
    if (length < 0) continue;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(listBox, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    rows.push_back(platform::win32::fromWide(text));
  }
  return rows;
}

void ControlCommands::on(int controlID, WORD notification, Handler handler) {
  handlers_[{controlID, notification}] = std::move(handler);
}

bool ControlCommands::dispatch(WPARAM wParam, LPARAM lParam) const {
  auto* control = reinterpret_cast<HWND>(lParam);
  if (control == nullptr) return false;  // a menu or an accelerator
  if (ProgrammaticChange::active(control) || !IsWindowEnabled(control)) return true;
  // The low word is the control's id, the high word the notification: 0x03000067 is EN_CHANGE
  // (0x0300) from control 103.
  auto it = handlers_.find({static_cast<int>(LOWORD(wParam)), HIWORD(wParam)});
  if (it == handlers_.end() || !it->second) return true;
  // A copy: the handler may replace its own entry.
  const Handler handler = it->second;
  handler();
  return true;
}

}  // namespace vk::gui::win32

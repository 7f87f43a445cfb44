/*
 * Carries the program's reads and changes of one built control to Win32 messages or to the owning
 * window. Changes of text, tooltip, enabling and visibility go through window_, which keeps the
 * description, the layout and the focus in step; the rest speak to the control directly. Calls of
 * the second sort ask live() for a handle first and, except focus, check the kind as well. On a
 * destroyed control or the wrong kind a change therefore does nothing, and a read gives an empty,
 * false, zero or -1 result.
 */
#include "gui/win32/win32_slot.h"

#include "gui/win32/control_commands.h"
#include "gui/win32/win32_lamp.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

bool isMultiLineKind(UIKind kind) { return kind == UIKind::reportBox || kind == UIKind::textEditor; }

}  // namespace

void Win32Slot::setText(const std::string& text) {
  if (live()) window_.setText(c_, text);
}

void Win32Slot::scrollToEnd() {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::reportBox) return;
  const LRESULT length = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
  // Equal start and end make an empty selection, which is a caret behind the last character; the
  // next message scrolls to it.
  SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(h, EM_SCROLLCARET, 0, 0);
}

std::string Win32Slot::text() const {
  HWND h = live();
  if (h == nullptr || kind() == UIKind::lamp || kind() == UIKind::listBox || kind() == UIKind::tabs) return {};
  return controlText(h);
}

void Win32Slot::setToolTip(const std::string& text) { window_.setToolTip(c_, text); }

void Win32Slot::setEnabled(bool on) { window_.setEnabled(c_, on); }

// False also when the control's own flag is on but a box, page or window around it is disabled.
bool Win32Slot::enabled() const { return window_.effectiveEnabled(c_); }

void Win32Slot::setChecked(bool on) {
  if (HWND h = live(); h != nullptr && kind() == UIKind::checkBox) setControlChecked(h, on);
}

bool Win32Slot::checked() const {
  HWND h = live();
  return h != nullptr && kind() == UIKind::checkBox && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Slot::setItems(const std::vector<std::string>& items) {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::listBox) return;
  ProgrammaticChange quiet(h);
  // Drawing stays off while rows are replaced, so a long list is not painted once per row; turning
  // it on again paints nothing by itself, hence the InvalidateRect at the end.
  SendMessageW(h, WM_SETREDRAW, FALSE, 0);
  SendMessageW(h, LB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) {
    // An item that cannot be converted becomes an empty row rather than being dropped, so row
    // numbers keep matching positions in items.
    const std::wstring w = platform::win32::toWide(item).value_or(std::wstring());
    SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
  }
  SendMessageW(h, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(h, nullptr, TRUE);
}

std::vector<std::string> Win32Slot::items() const {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::listBox) return {};
  return listBoxRows(h);
}

int Win32Slot::selectedIndex() const {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::listBox) return -1;
  const auto index = SendMessageW(h, LB_GETCURSEL, 0, 0);
  return index == LB_ERR ? -1 : static_cast<int>(index);
}

void Win32Slot::setSelectedIndex(int index) {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::listBox) return;
  ProgrammaticChange quiet(h);
  // An index outside the rows clears the selection: with 3 rows, 2 is selected and 3 turns into
  // -1.
  const auto count = SendMessageW(h, LB_GETCOUNT, 0, 0);
  // -1 clears the selection; LB_SETCURSEL scrolls the entry into view.
  const WPARAM row = index >= 0 && index < count ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1);
  SendMessageW(h, LB_SETCURSEL, row, 0);
}

void Win32Slot::setReadOnly(bool on) {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::textEditor) return;
  SendMessageW(h, EM_SETREADONLY, on ? TRUE : FALSE, 0);
}

bool Win32Slot::readOnly() const {
  HWND h = live();
  // Reads the live style bit, which EM_SETREADONLY changes, so the answer follows setReadOnly.
  return h != nullptr && isMultiLineKind(kind()) && (GetWindowLongPtrW(h, GWL_STYLE) & ES_READONLY) != 0;
}

void Win32Slot::focus() {
  if (HWND h = live()) SetFocus(h);
}

void Win32Slot::setTextColor(RGB color) {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::label) return;
  // Only stored at this point; the window's WM_CTLCOLORSTATIC handling applies it during the
  // repaint asked for next.
  c_.textColor = RGB(color.r, color.g, color.b);
  InvalidateRect(h, nullptr, TRUE);
}

void Win32Slot::setLampLevel(int level) {
  HWND h = live();
  if (h == nullptr || kind() != UIKind::lamp) return;
  setLampWindowLevel(h, level);
}

int Win32Slot::lampLevel() const {
  HWND h = live();
  return h != nullptr && kind() == UIKind::lamp ? lampWindowLevel(h) : 0;
}

void Win32Slot::setVisible(bool shown) { window_.setShown(c_, shown); }

}  // namespace vk::gui::win32

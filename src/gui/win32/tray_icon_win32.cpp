/*
 * Puts an icon in the notification area and turns the shell's messages about it into the owner's
 * open, validation and close callbacks. create() makes a hidden window, then the menu, then the
 * icon; the window's procedure finds the object through GWLP_USERDATA and passes messages to
 * handle(), which sorts icon events, the shell's restart broadcast and menu commands. Requests to
 * the shell go through notify(), so a test can answer in its place. added_ and version4_ hold the
 * shell's last answers and decide whether balloons and tooltips are sent and how events are
 * decoded. Windows ties a window to the thread that made it, so the object belongs to the thread
 * that called create().
 */
#include "gui/win32/tray_icon_win32.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "gui/win32/window_icon.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

constexpr wchar_t kTrayWindowClass[] = L"VardelkinTrayWindow";

// The shell's broadcast after it (re)starts: every icon has to be added again.
UINT taskbarCreatedMessage() {
  // The number is the same for this string throughout the session, so one registration is enough;
  // 0 means it failed.
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// Copies as much of the text as the field holds with its NUL, never half a surrogate pair.
template <std::size_t N>
void copyInto(wchar_t (&field)[N], std::wstring_view text) {
  std::size_t n = std::min(text.size(), N - 1);
  // Only a shortened text can be split: if the last unit kept is a high surrogate, its other half
  // lies past the cut, so both go. In a field of 128 units, 126 letters and an emoji give n = 127,
  // then 126.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

// Our own texts; a NUL would end the shell's copy anyway, so the text ends there.
std::wstring shellText(const std::string& utf8) {
  // Without a NUL, find() gives npos and substr() takes the whole text.
  auto text = platform::win32::toWide(std::string_view(utf8).substr(0, utf8.find('\0')));
  return text ? std::move(*text) : std::wstring();
}

// Takes the first listed resource that loads at the small-icon size. With nullptr the icon is
// still added, but without NIF_ICON.
HICON trayIconImage() {
  const int width = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
  const int height = GetSystemMetrics(SM_CYSMICON) > 0 ? GetSystemMetrics(SM_CYSMICON) : 16;
  for (int id : kIconResourceIDs) {
    if (HICON icon = loadEmbeddedIconHandle(id, width, height)) return icon;
  }
  return nullptr;
}

bool registerWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayWindowClass;
    wc.lpfnWndProc = DefWindowProcW;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

// shell_ must stay declared before clicks_, whose initialiser reads the member and not the
// moved-from parameter.
Win32TrayIcon::Win32TrayIcon(TrayCallbacks callbacks, TrayShell shell)
    : callbacks_(std::move(callbacks)),
      shell_(std::move(shell)),
      clicks_(shell_.doubleClickMs >= 0 ? shell_.doubleClickMs : static_cast<int>(GetDoubleClickTime())) {}

Result<std::unique_ptr<Win32TrayIcon>> Win32TrayIcon::create(HWND owner, TrayCallbacks callbacks, TrayShell shell) {
  if (owner == nullptr || !IsWindow(owner)) return fail("главное окно ещё не создано");
  // From here a failed return destroys tray, and remove() then frees whatever was already made.
  std::unique_ptr<Win32TrayIcon> tray(new Win32TrayIcon(std::move(callbacks), std::move(shell)));
  if (!registerWindowClass()) return fail(platform::win32::lastError());
  // Unowned and never shown: such a window still gets the shell's broadcasts.
  tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Vardelkin", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
  if (tray->window_ == nullptr) return fail(platform::win32::lastError());
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  SetWindowLongPtrW(tray->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32TrayIcon::windowProc));
  // An elevated GUI hears the shell of the unelevated user only when it lets the message in.
  ChangeWindowMessageFilterEx(tray->window_, taskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);

  tray->menu_ = CreatePopupMenu();
  if (tray->menu_ == nullptr || !AppendMenuW(tray->menu_, MF_STRING, kTrayOpenCommand, L"Открыть") ||
      !AppendMenuW(tray->menu_, MF_STRING | MF_GRAYED, kTrayValidationCommand, L"Проверить и исправить…") ||
      !AppendMenuW(tray->menu_, MF_STRING, kTrayCloseCommand, L"Закрыть") ||
      !SetMenuDefaultItem(tray->menu_, kTrayOpenCommand, FALSE)) {
    return fail(platform::win32::lastError());
  }
  tray->icon_ = trayIconImage();
  // Comes last: once the icon exists the shell may send events, and the window and menu must be
  // ready for them.
  if (!tray->addIcon()) return fail("область уведомлений системы недоступна");
  return tray;
}

// A callback may destroy the object while showMenu() is still inside the menu's loop; the shared
// flag tells it so.
Win32TrayIcon::~Win32TrayIcon() {
  *alive_ = false;
  remove();
}

BOOL Win32TrayIcon::notify(DWORD message, NOTIFYICONDATAW& data) const {
  return shell_.notify ? shell_.notify(message, data) : Shell_NotifyIconW(message, &data);
}

// The window and id together name the icon to the shell, so each request carries the same pair.
NOTIFYICONDATAW Win32TrayIcon::iconData(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kTrayIconID;
  data.uFlags = flags;
  return data;
}

bool Win32TrayIcon::addIcon() {
  // Serves the re-add after a shell restart too, so it sends the current toolTip_. Under version 4
  // the standard tooltip needs NIF_SHOWTIP.
  NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ != nullptr ? NIF_ICON : 0u));
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_;
  copyInto(data.szTip, toolTip_);
  if (!notify(NIM_ADD, data)) return false;
  added_ = true;
  // Version 4 reports the menu key as well as the right button; an older shell keeps the
  // plain mouse messages.
  NOTIFYICONDATAW version = iconData(0);
  version.uVersion = NOTIFYICON_VERSION_4;
  // Asked after each NIM_ADD, since a newly added icon starts with the old protocol.
  version4_ = notify(NIM_SETVERSION, version) != FALSE;
  return true;
}

void Win32TrayIcon::balloon(const std::string& title, const std::string& text, DWORD iconFlag) {
  // Without an icon the balloon is dropped, not kept for later.
  if (!added_) return;
  NOTIFYICONDATAW data = iconData(NIF_INFO);
  copyInto(data.szInfoTitle, shellText(title));
  copyInto(data.szInfo, shellText(text));
  data.dwInfoFlags = iconFlag;
  notify(NIM_MODIFY, data);
}

void Win32TrayIcon::showBalloon(const std::string& title, const std::string& text) { balloon(title, text, NIIF_INFO); }

void Win32TrayIcon::showWarningBalloon(const std::string& title, const std::string& text) {
  balloon(title, text, NIIF_WARNING);
}

void Win32TrayIcon::setToolTip(const std::string& text) {
  // Stored even without an icon, so that the next addIcon() sends it.
  toolTip_ = shellText(text);
  if (!added_) return;
  NOTIFYICONDATAW data = iconData(NIF_TIP | NIF_SHOWTIP);
  copyInto(data.szTip, toolTip_);
  notify(NIM_MODIFY, data);
}

void Win32TrayIcon::setValidationEnabled(bool on) {
  if (menu_ != nullptr)
    EnableMenuItem(menu_, kTrayValidationCommand, static_cast<UINT>(MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)));
}

// The menu item itself is the only record of this setting; handle() asks here too.
bool Win32TrayIcon::validationEnabled() const {
  if (menu_ == nullptr) return false;
  const UINT state = GetMenuState(menu_, kTrayValidationCommand, MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

// Each part is cleared once freed, so a second call finds nothing to do. The icon goes first,
// while the window that names it still exists.
void Win32TrayIcon::remove() {
  if (added_) {
    NOTIFYICONDATAW data = iconData(0);
    notify(NIM_DELETE, data);
    added_ = false;
  }
  if (window_ != nullptr) {
    // DestroyWindow sends messages at once; with the pointer cleared, windowProc leaves them to
    // DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (menu_ != nullptr) {
    // The menu is not attached to the window, so destroying the window does not free it.
    DestroyMenu(menu_);
    menu_ = nullptr;
  }
}

void Win32TrayIcon::showMenu() {
  if (window_ == nullptr || menu_ == nullptr) return;
  POINT at{};
  GetCursorPos(&at);
  // The menu closes on a click elsewhere only while its window is the foreground window.
  SetForegroundWindow(window_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // A local copy, because the menu's loop may run code that destroys this object together with
  // alive_. The flag is therefore tested before window_.
  const auto alive = alive_;
  // Without TPM_RETURNCMD the choice is posted to window_ as WM_COMMAND and reaches handle()
  // later.
  TrackPopupMenuEx(menu_, align | TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
  if (!*alive || window_ == nullptr) return;
  PostMessageW(window_, WM_NULL, 0, 0);
}

// Taken by value: the copy keeps the function alive even if it destroys the object that holds
// callbacks_.
void Win32TrayIcon::run(std::function<void()> callback) {
  if (callback) callback();
}

void Win32TrayIcon::onIconEvent(UINT event) {
  switch (event) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // The shell reports the second press of a pair as a double click: both are presses.
      if (clicks_.press(shell_.now ? shell_.now() : std::chrono::steady_clock::now())) run(callbacks_.open);
      return;
    case WM_CONTEXTMENU:
      // Just one of the two right-button cases acts, so a shell that sends both messages opens the
      // menu once.
      if (version4_) showMenu();
      return;
    case WM_RBUTTONUP:
      if (!version4_) showMenu();
      return;
    case NIN_BALLOONUSERCLICK:
      run(callbacks_.validation);
      return;
    default:
      return;
  }
}

LRESULT Win32TrayIcon::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTrayCallbackMessage) {
    // Version 4 puts the event in the low word and the icon's id in the high one; the older
    // protocol passes the event whole and the id in wParam.
    const UINT id = version4_ ? HIWORD(lParam) : static_cast<UINT>(wParam);
    // The low word serves both protocols, as the events handled here fit in 16 bits.
    if (id == kTrayIconID) onIconEvent(LOWORD(lParam));
    return 0;
  }
  // A failed registration gives 0, which is WM_NULL, the message showMenu() posts; it must not
  // pass for a restart.
  if (message == taskbarCreatedMessage() && message != 0) {
    // The restarted shell does not know the icon. If adding fails, the flag stays false and later
    // updates are not sent.
    added_ = false;
    addIcon();
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == 0) {
    switch (LOWORD(wParam)) {
      case kTrayOpenCommand:
        run(callbacks_.open);
        return 0;
      case kTrayValidationCommand:
        // A command can arrive without a click in the menu, so the greyed state is checked again.
        if (validationEnabled()) run(callbacks_.validation);
        return 0;
      case kTrayCloseCommand:
        run(callbacks_.close);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK Win32TrayIcon::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->window_ != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

// The owner is checked when the factory is called, not here. Each call copies shell, so the
// factory can be used again.
TrayFactory win32TrayFactory(HWND owner, TrayShell shell) {
  return [owner, shell = std::move(shell)](TrayCallbacks callbacks) -> Result<std::unique_ptr<TrayIconView>> {
    auto tray = Win32TrayIcon::create(owner, std::move(callbacks), shell);
    if (!tray) return fail(tray.error());
    return std::unique_ptr<TrayIconView>(std::move(*tray));
  };
}

}  // namespace vk::gui::win32

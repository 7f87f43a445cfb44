#include "gui/win32/win32_prompts.h"

#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <set>

#include "base/format.h"
#include "gui/win32/win32_slot.h"
#include "gui/win32/win32_window.h"
#include "gui/win32/window_fitting_win32.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

// Where the user was when a prompt came up: the keyboard goes back to that control once it is
// answered (the owner itself would get it), or to the one after it when it can take it no more.
class FocusKept {
 public:
  explicit FocusKept(HWND owner) : owner_(owner), focus_(GetFocus()) {
    if (focus_ != nullptr && !IsChild(owner_, focus_)) focus_ = nullptr;
  }
  ~FocusKept() {
    if (focus_ == nullptr || !IsWindow(owner_) || !IsWindowVisible(owner_) || !IsWindowEnabled(owner_)) return;
    if (Win32Window* window = Win32Window::of(owner_)) {
      window->giveFocusBack(focus_);
    } else if (IsWindow(focus_) && IsWindowVisible(focus_) && IsWindowEnabled(focus_)) {
      SetFocus(focus_);
    }
  }
  FocusKept(const FocusKept&) = delete;
  FocusKept& operator=(const FocusKept&) = delete;

 private:
  HWND owner_;
  HWND focus_;
};

void collectButtons(const UINode& n, std::vector<const UINode*>& out) {
  if (n.kind == UIKind::button) out.push_back(&n);
  for (const UINode& c : n.children) collectButtons(c, out);
}

// Gives every button a slot name of its own.
void nameButtons(UINode& n, int& next) {
  if (n.kind == UIKind::button && n.name.empty()) n.name = "dialogButton" + std::to_string(next++);
  for (UINode& c : n.children) nameButtons(c, next);
}

// A question with Yes and No over the owner; defaultButton is MB_DEFBUTTON1 (Yes) or 2 (No).
bool ask(HWND owner, const std::atomic<bool>& exiting, const std::string& title, const std::string& text,
         MessageIcon icon, UINT defaultButton) {
  if (owner == nullptr || !IsWindow(owner) || exiting.load()) return false;
  const FocusKept kept(owner);
  const std::wstring t = platform::win32::toWide(title).value_or(std::wstring());
  const std::wstring body = platform::win32::toWide(text).value_or(std::wstring());
  const UINT style =
      (messageBoxStyle(icon) & ~static_cast<UINT>(MB_TYPEMASK)) | static_cast<UINT>(MB_YESNO) | defaultButton;
  return MessageBoxW(owner, body.c_str(), t.c_str(), style) == IDYES;
}

// A dialog the program opened by itself: the keys typed before it came are flushed, and it takes
// a key only once the key went down while it was the active window, so a key held for another
// window (its repeats, its release) presses nothing here.
class UnaskedKeys {
 public:
  explicit UnaskedKeys(HWND dialog) : dialog_(dialog) {
    MSG pending;
    while (PeekMessageW(&pending, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
  }
  // True when msg is a key the dialog must not take.
  bool drops(const MSG& msg) {
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
    const WPARAM key = msg.wParam;
    switch (msg.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        // Bit 30: the key was already down, a repeat.
        if ((msg.lParam & (1 << 30)) == 0 && GetActiveWindow() == dialog_) down_.insert(key);
        return !down_.contains(key);
      case WM_KEYUP:
      case WM_SYSKEYUP:
        return down_.erase(key) == 0;
      default:  // the characters of a key that went down here
        return down_.empty();
    }
  }

 private:
  HWND dialog_;
  std::set<WPARAM> down_;
};

// The built dialog while runOpenDialog waits for the user.
class Win32OpenDialog final : public UIOpenDialog {
 public:
  Win32OpenDialog(const Win32Window& window, std::string& answer, bool& done)
      : window_(window), answer_(answer), done_(done) {}
  UISlot* slot(const std::string& name) const override { return window_.slot(name); }
  void cancel() override {
    cancelled = true;
    answer_.clear();
    // The loop ends once the message that called this returns.
    done_ = true;
  }
  bool cancelled = false;

 private:
  const Win32Window& window_;
  std::string& answer_;
  bool& done_;
};

}  // namespace

UINT messageBoxStyle(MessageIcon icon) {
  UINT iconStyle = MB_ICONINFORMATION;
  if (icon == MessageIcon::error) iconStyle = MB_ICONERROR;
  if (icon == MessageIcon::warning) iconStyle = MB_ICONWARNING;
  return static_cast<UINT>(MB_OK) | iconStyle;
}

void Win32Prompts::messageBox(const std::string& title, const std::string& text, MessageIcon icon) {
  const std::wstring t = platform::win32::toWide(title).value_or(std::wstring());
  const std::wstring body = platform::win32::toWide(text).value_or(std::wstring());
  const FocusKept kept(owner());
  MessageBoxW(owner(), body.c_str(), t.c_str(), messageBoxStyle(icon));
}

bool Win32Prompts::askYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  return ask(owner(), guiExiting_, title, text, icon, MB_DEFBUTTON1);
}

bool Win32Prompts::askYesNoDefaultNo(const std::string& title, const std::string& text, MessageIcon icon) {
  return ask(owner(), guiExiting_, title, text, icon, MB_DEFBUTTON2);
}

HWND Win32Prompts::owner() const {
  if (!openDialogs_.empty()) return openDialogs_.back();
  return mainWindow_ ? mainWindow_() : nullptr;
}

Result<std::string> Win32Prompts::runDialog(const UINode& description) {
  return runOpenDialog(description, nullptr, {});
}

Result<std::string> Win32Prompts::runOpenDialog(const UINode& description,
                                                const std::function<void(UIOpenDialog& open)>& opened,
                                                const UIDialogActions& inPlace) {
  if (description.kind != UIKind::dialog) return fail("the description is no dialog");
  HWND owner = this->owner();
  if (owner == nullptr || !IsWindow(owner) || guiExiting_.load()) return std::string();
  const FocusKept kept(owner);

  UINode named = description;
  int next = 0;
  nameButtons(named, next);
  std::string answer;
  bool done = false;
  std::vector<const UINode*> buttons;
  collectButtons(named, buttons);
  std::map<std::string, UIAction> actions(inPlace.begin(), inPlace.end());
  for (const UINode* b : buttons) {
    if (b->action.empty() || inPlace.contains(b->action)) continue;
    actions[b->action] = [&answer, &done, action = b->action] {
      answer = action;
      done = true;
    };
  }
  auto built = Win32Window::build(named, actions, owner);
  if (!built) return fail(built.error());
  Win32Window& dialog = **built;
  dialog.onClose = [&done] { done = true; };

  // Centred over the owner, within the work area.
  RECT o{}, d{};
  GetWindowRect(owner, &o);
  GetWindowRect(dialog.hwnd(), &d);
  const int w = d.right - d.left, h = d.bottom - d.top;
  SetWindowPos(dialog.hwnd(), nullptr, o.left + ((o.right - o.left) - w) / 2, o.top + ((o.bottom - o.top) - h) / 2, 0,
               0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  moveIntoWorkArea(dialog.hwnd());
  Win32OpenDialog open(dialog, answer, done);
  openDialogs_.push_back(dialog.hwnd());
  if (opened) opened(open);
  EnableWindow(owner, FALSE);
  // A dialog its owner cancelled before the wait is never shown.
  if (!open.cancelled) ShowWindow(dialog.hwnd(), SW_SHOW);
  if (HWND focus = dialog.firstField()) SetFocus(focus);
  std::optional<UnaskedKeys> unasked;
  if (description.unasked) unasked.emplace(dialog.hwnd());

  MSG msg;
  while (!done && IsWindow(dialog.hwnd())) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The GUI is ending: the real loop gets its WM_QUIT back.
      PostQuitMessage(static_cast<int>(msg.wParam));
      answer.clear();
      break;
    }
    if (got == -1) break;
    const bool ours = msg.hwnd == dialog.hwnd() || IsChild(dialog.hwnd(), msg.hwnd);
    if (ours && unasked && unasked->drops(msg)) continue;
    if (ours && msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      answer.clear();
      break;
    }
    if (Win32Window::takeKey(msg) || IsDialogMessageW(dialog.hwnd(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!done || open.cancelled) answer.clear();
  openDialogs_.pop_back();
  EnableWindow(owner, TRUE);
  SetActiveWindow(owner);
  built->reset();
  return answer;
}

namespace {

// The common file dialog over the owner: the title, the filter's choices (NUL-separated,
// ending in two NULs, as the dialog reads them) and a proposed name; "" when cancelled.
Result<std::string> runFileDialog(HWND owner, const std::string& title, const std::string& filter,
                                  const std::string& proposedName, bool save) {
  const FocusKept kept(owner);
  auto wideTitle = platform::win32::toWide(title);
  if (!wideTitle) return fail(wideTitle.error());
  auto choices = platform::win32::toWide(filter);
  if (!choices) return fail(choices.error());
  for (wchar_t& c : *choices) {
    if (c == L'|') c = L'\0';
  }
  choices->append(2, L'\0');
  auto proposed = platform::win32::toWide(proposedName);
  if (!proposed) return fail(proposed.error());
  // Room for the longest path Windows has.
  std::wstring file(32768, L'\0');
  file.replace(0, std::min(proposed->size(), file.size() - 1), *proposed);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = choices->c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = wideTitle->c_str();
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn))) {
    const DWORD code = CommDlgExtendedError();
    if (code == 0) return std::string();  // cancelled
    return fail(sformat(save ? "the save-file dialog failed (CommDlgExtendedError 0x%X)"
                             : "the open-file dialog failed (CommDlgExtendedError 0x%X)",
                        code));
  }
  file.resize(std::wcslen(file.c_str()));
  return platform::win32::fromWide(file);
}

}  // namespace

Result<std::string> Win32Prompts::chooseOpenFile(const std::string& title, const std::string& filter) {
  HWND owner = this->owner();
  if (owner == nullptr || !IsWindow(owner) || guiExiting_.load()) return std::string();
  return runFileDialog(owner, title, filter, "", false);
}

Result<std::string> Win32Prompts::chooseSaveFile(const std::string& title, const std::string& fileName,
                                                 const std::string& filter) {
  HWND owner = this->owner();
  if (owner == nullptr || !IsWindow(owner) || guiExiting_.load()) return std::string();
  return runFileDialog(owner, title, filter, fileName, true);
}

}  // namespace vk::gui::win32

#include "gui/win32/ui_dispatcher_win32.h"

#include <utility>

#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

constexpr wchar_t kDispatchClass[] = L"VardelkinUIDispatch";
constexpr UINT kRunQueued = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<Win32UIDispatcher>> Win32UIDispatcher::create() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(module, kDispatchClass, &wc)) {
    wc.cbSize = sizeof wc;
    wc.hInstance = module;
    wc.lpszClassName = kDispatchClass;
    wc.lpfnWndProc = &Win32UIDispatcher::windowProc;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail(platform::win32::lastError().wrap("не удалось зарегистрировать окно очереди GUI"));
    }
  }
  std::unique_ptr<Win32UIDispatcher> dispatcher(new Win32UIDispatcher);
  HWND window = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (window == nullptr) return fail(platform::win32::lastError().wrap("не удалось создать окно очереди GUI"));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dispatcher.get()));
  dispatcher->window_ = window;
  return dispatcher;
}

Win32UIDispatcher::~Win32UIDispatcher() { close(); }

void Win32UIDispatcher::post(UIFn fn) {
  if (!fn) return;
  std::lock_guard guard(mu_);
  if (closed_) return;
  queue_.push_back(std::move(fn));
  if (wakePosted_) return;
  // Under the lock, so the window cannot be closed in between. A full message queue leaves
  // the functions queued for the next post's wake.
  wakePosted_ = PostMessageW(window_, kRunQueued, 0, 0) != 0;
}

void Win32UIDispatcher::close() {
  HWND window = nullptr;
  std::deque<UIFn> dropped;
  {
    std::lock_guard guard(mu_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(queue_);
    window = std::exchange(window_, nullptr);
  }
  // A wake still in the thread's queue finds no window.
  if (window != nullptr) DestroyWindow(window);
}

bool Win32UIDispatcher::closed() const {
  std::lock_guard guard(mu_);
  return closed_;
}

std::size_t Win32UIDispatcher::queued() const {
  std::lock_guard guard(mu_);
  return queue_.size();
}

// A posted function that throws ends the process, as an exception out of any other message
// handler would: it must not unwind through the system's frames.
void Win32UIDispatcher::runQueued() noexcept {
  std::deque<UIFn> batch;
  {
    std::lock_guard guard(mu_);
    wakePosted_ = false;
    if (closed_) return;
    batch.swap(queue_);
  }
  for (UIFn& fn : batch) {
    // A function may end the loop and close the dispatcher: the rest of the batch is dropped.
    if (closed()) return;
    fn();
  }
}

LRESULT CALLBACK Win32UIDispatcher::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunQueued) {
    if (auto* self = reinterpret_cast<Win32UIDispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->runQueued();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace vk::gui::win32

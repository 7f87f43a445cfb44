// The Windows window tests' user and the control check's offers: every offer (the start-up one
// on a machine without the service, a runtime one) is answered "Позже" as soon as its dialog
// shows, from a thread timer that the dialog's own loop dispatches too. One at a time.
#pragma once

#include <windows.h>

#include <string>

#include "gui/win32/control_commands.h"

namespace vk::gui::win32 {

class ValidationOffersPostponed {
 public:
  ValidationOffersPostponed() {
    active() = this;
    timer_ = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
      if (active() != nullptr) active()->postponeOpenOffers();
    });
  }
  ~ValidationOffersPostponed() {
    KillTimer(nullptr, timer_);
    active() = nullptr;
  }
  ValidationOffersPostponed(const ValidationOffersPostponed&) = delete;
  ValidationOffersPostponed& operator=(const ValidationOffersPostponed&) = delete;

  int postponed() const { return postponed_; }

 private:
  static ValidationOffersPostponed*& active() {
    static ValidationOffersPostponed* current = nullptr;
    return current;
  }
  static bool isOffer(HWND window) {
    const std::string title = controlText(window);
    return IsWindowVisible(window) && (title == "Требуется контрольная проверка" || title == "Проверка работы службы");
  }
  static HWND laterButton(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM p) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(h, cls, 16);
          if (lstrcmpiW(cls, L"BUTTON") != 0 || controlText(h) != "Позже") return TRUE;
          *reinterpret_cast<HWND*>(p) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  void postponeOpenOffers() {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) -> BOOL {
          if (!isOffer(h)) return TRUE;
          if (HWND later = laterButton(h)) {
            ++reinterpret_cast<ValidationOffersPostponed*>(p)->postponed_;
            PostMessageW(later, BM_CLICK, 0, 0);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
  }

  UINT_PTR timer_ = 0;
  int postponed_ = 0;
};

}  // namespace vk::gui::win32

// What the main window shows after each change a user or the program makes, captured as it was
// left, equals what it shows once everything is painted again: no control keeps pixels of an
// old text, an old place or a page no longer shown. Under wine at the prefix's DPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_main_window_win32.h"
#include "gui/win32/win32_snapshot.h"
#include "gui/win32/win32_splitter_handle.h"

namespace vk::gui::win32 {
namespace {

// The pixels where two pictures of one size differ: how many, and the box around them.
struct PictureDifference {
  int pixels = 0;
  RECT box{};
};

PictureDifference differenceOf(const RGBImage& a, const RGBImage& b) {
  PictureDifference d;
  d.box = RECT{a.width, a.height, 0, 0};
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t at =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x)) * 3;
      if (std::equal(a.rgb.begin() + static_cast<std::ptrdiff_t>(at),
                     a.rgb.begin() + static_cast<std::ptrdiff_t>(at + 3),
                     b.rgb.begin() + static_cast<std::ptrdiff_t>(at))) {
        continue;
      }
      ++d.pixels;
      d.box = RECT{std::min<LONG>(d.box.left, x), std::min<LONG>(d.box.top, y), std::max<LONG>(d.box.right, x + 1),
                   std::max<LONG>(d.box.bottom, y + 1)};
    }
  }
  return d;
}

class WindowPaintingTest : public testing::BuiltMainWindow {
 protected:
  // The window as the change left it, once its waiting messages and painting are done, against
  // the window painted again from scratch.
  void expectLeftAsRedrawn(const std::string& what) {
    SCOPED_TRACE(what);
    // No caret blinks in the pictures: the focus is on the window itself.
    SetFocus(window->hwnd());
    ASSERT_TRUE(pumpMessagesUntilIdle());
    auto left = captureWindow(window->hwnd());
    ASSERT_TRUE(left) << left.error().message();
    RedrawWindow(window->hwnd(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    auto redrawn = captureWindow(window->hwnd());
    ASSERT_TRUE(redrawn) << redrawn.error().message();
    ASSERT_EQ(left->width, redrawn->width);
    ASSERT_EQ(left->height, redrawn->height);
    const PictureDifference d = differenceOf(*left, *redrawn);
    EXPECT_EQ(d.pixels, 0) << "stale pixels within " << d.box.left << "," << d.box.top << " - " << d.box.right << ","
                           << d.box.bottom << " of the window's " << left->width << "x" << left->height;
  }

  void setText(const std::string& slot, const std::string& text) {
    window->slot(slot)->setText(text);
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  static std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }
};

TEST_F(WindowPaintingTest, TextChangesLeaveNoOldTextBehind) {
  const SimpleModeSlots simple = simpleLayoutSlots();
  const struct {
    const char* what;
    std::string slot, longer, shorter;
  } changes[] = {
      // Elided at its old width first, then laid out wider.
      {"the header's elided label", "updateStatusLabel",
       "Обновления: сервер временно недоступен, следующая попытка через 10 минут", "Обновления: нет"},
      // Wraps into more lines, pushing what lies below it down, and back.
      {"a wrapping status label", simple.statusLabel, repeated("Служба отвечает, прокси запущен. ", 12), "Готово."},
      {"a button's caption", simple.startButton, "Запустить DNS-прокси и маршруты сейчас", "Пуск"},
  };
  for (const auto& c : changes) {
    setText(c.slot, c.longer);
    expectLeftAsRedrawn(std::string(c.what) + ", longer");
    setText(c.slot, c.shorter);
    expectLeftAsRedrawn(std::string(c.what) + ", shorter");
  }
}

TEST_F(WindowPaintingTest, LayoutSwitchesAndTabSwitchesLeaveNoOldPageBehind) {
  switchLayout(true);
  expectLeftAsRedrawn("to the advanced layout");
  const std::vector<const Win32Control*> tabs = tabControls();
  ASSERT_FALSE(tabs.empty());
  for (const Win32Control* t : tabs) {
    if (!IsWindowVisible(t->hwnd)) {
      // Inner tabs: shown once their page is.
      continue;
    }
    const int pages = static_cast<int>(t->children.size());
    for (int page : {pages - 1, 0, 1 % pages, pages - 1}) {
      choosePage(*t, page);
      expectLeftAsRedrawn("the page " + t->children[static_cast<std::size_t>(page)]->node->text);
    }
  }
  // Every page with tabs of its own, each of its pages.
  const Win32Control& outer = *tabs.front();
  for (int page = 0; page < static_cast<int>(outer.children.size()); ++page) {
    choosePage(outer, page);
    for (const Win32Control* inner : tabControls()) {
      if (inner == &outer || !IsWindowVisible(inner->hwnd)) continue;
      for (int i = static_cast<int>(inner->children.size()) - 1; i >= 0; --i) {
        choosePage(*inner, i);
        expectLeftAsRedrawn("the inner page " + inner->children[static_cast<std::size_t>(i)]->node->text);
      }
    }
  }
  switchLayout(false);
  expectLeftAsRedrawn("back to the simple layout");
  switchLayout(true);
  expectLeftAsRedrawn("to the advanced layout once more");
}

TEST_F(WindowPaintingTest, ResizesAndAMovedSplitterLeaveNothingWhereControlsWere) {
  for (bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "simple");
    switchLayout(advanced);
    const UISize least = window->minimumClientSize();
    resizeClient({least.width + 240, least.height + 120});
    expectLeftAsRedrawn("grown");
    resizeClient(least);
    expectLeftAsRedrawn("shrunk to the least size");
    resizeClient({least.width + 100, least.height});
    expectLeftAsRedrawn("wider only");
  }
  // The handle between the pages and the status panel, dragged both ways.
  const Win32Control* splitter = window->built("advancedSplitter");
  ASSERT_NE(splitter, nullptr);
  HWND handle = splitter->handles.front();
  for (int dx : {-60, 60}) {
    RECT r{};
    GetClientRect(handle, &r);
    SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, r.bottom / 2));
    SendMessageW(handle, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right / 2 + dx, r.bottom / 2));
    SendMessageW(handle, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2 + dx, r.bottom / 2));
    // The handle lights up under a drag: the pointer is then put away from it.
    SetCursorPos(0, 0);
    SendMessageW(handle, WM_TIMER, kSplitterHoverTimer, 0);
    expectLeftAsRedrawn("the splitter moved by " + std::to_string(dx));
  }
}

}  // namespace
}  // namespace vk::gui::win32

/*
 * Checks the work area, DPI, fitting and message handling on a real window whose messages pass
 * through a WindowFitter. SetUp installs the fitter as a subclass and records the work area and
 * DPI, from which the tests compute what they expect in pixels. Since the fitter answers
 * WM_GETMINMAXINFO, its minimum also acts on the plain SetWindowPos calls made by setSize.
 */
#include "gui/win32/window_fitting_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_window_win32.h"

namespace vk::gui::win32 {
namespace {

using testing::expectedDPI;
using testing::TestWindow;

// The test window with the fitter in its procedure, as the main window has it.
class FittedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pumpMessagesUntilIdle());
    // The fitter's address travels as the subclass's reference data and comes back as the last
    // argument of each call.
    ASSERT_TRUE(SetWindowSubclass(w.window, &FittedWindow::subclass, 1, reinterpret_cast<DWORD_PTR>(&fitter)));
    const auto area = monitorWorkAreaPixels(w.window);
    ASSERT_TRUE(area.has_value());
    work = *area;
    dpi = windowDPI(w.window);
  }
  // The fitter is destroyed before the window, being declared after it, so the subclass must be
  // gone by then or late messages would reach a dead object.
  void TearDown() override { RemoveWindowSubclass(w.window, &FittedWindow::subclass, 1); }

  static LRESULT CALLBACK subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR f) {
    // A handled message ends here with 0; the window's own procedure does not see it.
    if (reinterpret_cast<WindowFitter*>(f)->handleMessage(message, wParam, lParam)) return 0;
    return DefSubclassProc(hwnd, message, wParam, lParam);
  }

  RECT windowRect() const {
    RECT r{};
    GetWindowRect(w.window, &r);
    return r;
  }
  WindowSize client() const {
    RECT r{};
    GetClientRect(w.window, &r);
    // A client rectangle starts at (0, 0), so right and bottom are already its width and height.
    return {r.right, r.bottom};
  }
  int px(int units) const { return MulDiv(units, dpi, 96); }
  void setSize(int width, int height) {
    SetWindowPos(w.window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  TestWindow w;
  // Takes its handle from w, which must therefore be declared first.
  WindowFitter fitter{w.window};
  WindowRect work;
  int dpi = 96;
};

TEST_F(FittedWindow, TheWindowHasThePrefixsDPIAndItsMonitorsWorkArea) {
  EXPECT_EQ(dpi, static_cast<int>(expectedDPI()));
  EXPECT_GT(work.width, 0);
  EXPECT_GT(work.height, 0);
  // The virtual screen spans all monitors, so the work area of one cannot be larger.
  EXPECT_LE(work.width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_LE(work.height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  EXPECT_FALSE(monitorWorkAreaPixels(nullptr).has_value());
  EXPECT_EQ(windowDPI(nullptr), static_cast<int>(GetDpiForSystem()));
}

TEST_F(FittedWindow, AnOversizedWindowIsFittedIntoTheWorkAreaWithItsMargins) {
  // Twice the area in both directions, so that the work area, not the target size, decides the
  // result.
  setSize(work.width * 2, work.height * 2);
  const auto fit = fitter.fit({1120, 690}, {900, 560}, FitMode::fit);
  ASSERT_TRUE(fit.has_value());
  ASSERT_FALSE(fit->sizeOnly.has_value());
  const int margin = windowMargin(dpi);
  const RECT r = windowRect();
  // The larger current size is kept as far as the work area goes: it fills the area's width
  // and height less the margins, the frame included.
  EXPECT_EQ(r.left, work.x + margin);
  EXPECT_EQ(r.right, work.x + work.width - margin);
  EXPECT_EQ(r.top, work.y + margin);
  EXPECT_EQ(r.bottom, work.y + work.height - margin);
  EXPECT_EQ(client(), (WindowSize{fit->bounds.width, fit->bounds.height}));
  // The minimum was lowered where the work area holds less; the window sizes down to it.
  EXPECT_EQ(fitter.minimumClientSize(), fit->minimum);
  const WindowSize smallest = windowSizeForClient(w.window, {px(fit->minimum.width), px(fit->minimum.height)}, dpi);
  // The minimum is kept in whole units, so turning it back into pixels can overshoot by one: 667
  // units at 144 DPI are 1000.5 pixels and become 1001.
  EXPECT_LE(smallest.width, work.width - 2 * margin + 1);
  EXPECT_LE(smallest.height, work.height - 2 * margin + 1);
}

TEST_F(FittedWindow, RestoringGivesTheTargetSizeCentredInTheWorkArea) {
  setSize(work.width, work.height);
  const auto fit = fitter.fit({700, 500}, {600, 400}, FitMode::restore);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(client(), (WindowSize{px(700), px(500)}));
  EXPECT_EQ(fitter.minimumClientSize(), (WindowSize{600, 400}));
  const RECT r = windowRect();
  // An odd remainder cannot be split evenly: 1205 spare pixels give 602 on one side and 603 on the
  // other, hence the tolerance of one.
  EXPECT_LE(std::abs((r.left - work.x) - (work.x + work.width - r.right)), 1);
  EXPECT_LE(std::abs((r.top - work.y) - (work.y + work.height - r.bottom)), 1);
}

TEST_F(FittedWindow, TheLayoutSwitchFitsTheAdvancedLayoutAndRestoresTheSimpleSize) {
  // Asking for an empty client gives the frame alone. Room is then the largest client that fits
  // between the margins, and caps the sizes expected below.
  const WindowSize frame = windowSizeForClient(w.window, {0, 0}, dpi);
  const int margin = windowMargin(dpi);
  const WindowSize room{work.width - 2 * margin - frame.width, work.height - 2 * margin - frame.height};
  // Starts smaller than the target, so the first fit has to enlarge the window.
  setSize(300, 200);
  fitter.apply(layoutFitPlan(false, false, std::nullopt));
  EXPECT_EQ(client(), (WindowSize{std::min(px(740), room.width), std::min(px(680), room.height)}));
  EXPECT_EQ(fitter.minimumClientSize().width, 720);

  fitter.apply(layoutFitPlan(false, true, std::nullopt));
  EXPECT_EQ(client(), (WindowSize{std::min(px(1120), room.width), std::min(px(690), room.height)}));
  // The simple layout's size comes back exactly even from the larger advanced window.
  fitter.apply(layoutFitPlan(true, false, WindowSize{730, 570}));
  EXPECT_EQ(client(), (WindowSize{std::min(px(730), room.width), std::min(px(570), room.height)}));
  EXPECT_EQ(fitter.minimumClientSize().width, 720);
  // Back without a remembered size: the minimum only.
  setSize(frame.width + room.width, frame.height + room.height);
  // A plan without a target makes apply set the minimum and skip fit, so the window keeps the size
  // it was just given.
  fitter.apply(layoutFitPlan(true, false, std::nullopt));
  EXPECT_EQ(client(), room);
  EXPECT_EQ(fitter.minimumClientSize(), (WindowSize{720, 560}));
}

TEST_F(FittedWindow, TheMinimumClientSizeHoldsWhenTheWindowIsSizedBelowIt) {
  setSize(100, 100);
  ASSERT_LT(client().width, px(600));  // no minimum yet
  fitter.setMinimumClientSize({600, 400});
  // The same request as before now ends larger: while sizing, the system asks for the limits and
  // the fitter raises them to the minimum.
  setSize(100, 100);
  EXPECT_EQ(client(), (WindowSize{px(600), px(400)}));

  // Starts zeroed, so the values checked below come from the message's handling and not from
  // defaults left in the structure.
  MINMAXINFO info{};
  SendMessageW(w.window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const WindowSize outer = windowSizeForClient(w.window, {px(600), px(400)}, dpi);
  EXPECT_EQ(info.ptMinTrackSize.x, outer.width);
  EXPECT_EQ(info.ptMinTrackSize.y, outer.height);
  // Larger sizes are the user's to choose.
  setSize(outer.width + 40, outer.height + 30);
  EXPECT_EQ(client(), (WindowSize{px(600) + 40, px(400) + 30}));
}

TEST_F(FittedWindow, AMinimumLargerThanTheWorkAreaStopsAtItsMargins) {
  // Meant to exceed the work area in both directions; the expected values hold only on a screen
  // where it does.
  fitter.setMinimumClientSize({4000, 3000});
  MINMAXINFO info{};
  SendMessageW(w.window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, work.width - 2 * windowMargin(dpi));
  EXPECT_EQ(info.ptMinTrackSize.y, work.height - 2 * windowMargin(dpi));
}

TEST_F(FittedWindow, ADPIChangeTakesTheSuggestedRectangleAndKeepsTheWindowInTheWorkArea) {
  // Smaller than both rectangles below, so the minimum does not alter their sizes.
  fitter.setMinimumClientSize({300, 150});
  // Wine sends no WM_DPICHANGED: the test sends what the system would.
  const WPARAM dpis = MAKEWPARAM(dpi, dpi);
  // Lies within the work area, where keepInsideWorkArea returns early, so the rectangle must come
  // back unchanged to the pixel.
  RECT inside{work.x + 20, work.y + 30, work.x + 20 + px(500), work.y + 30 + px(300)};
  SendMessageW(w.window, WM_DPICHANGED, dpis, reinterpret_cast<LPARAM>(&inside));
  RECT r = windowRect();
  EXPECT_TRUE(EqualRect(&r, &inside)) << r.left << "," << r.top << " " << r.right << "," << r.bottom;

  // Begins 100 pixels before the right edge, so at 96 DPI 400 of its 500 pixels stick out. It has
  // to move left while its size stays the same.
  RECT beyond{work.x + work.width - 100, work.y + 40, work.x + work.width - 100 + px(500), work.y + 40 + px(300)};
  SendMessageW(w.window, WM_DPICHANGED, dpis, reinterpret_cast<LPARAM>(&beyond));
  r = windowRect();
  EXPECT_GE(r.left, work.x);
  EXPECT_GE(r.top, work.y);
  EXPECT_LE(r.right, work.x + work.width);
  EXPECT_LE(r.bottom, work.y + work.height);
  EXPECT_EQ(r.right - r.left, beyond.right - beyond.left);
  EXPECT_EQ(r.bottom - r.top, beyond.bottom - beyond.top);
}

}  // namespace
}  // namespace vk::gui::win32

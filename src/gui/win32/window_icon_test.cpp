/*
 * Checks the process's taskbar identity and manifest, the icons in the executable and the ways of
 * putting them on a window. Icons are judged by their pixels: readIcon copies out the colour
 * bitmap and expectOurDrawing samples it at points of a 64-unit grid, so one check serves
 * different sizes. Tests that apply icons clear those of the window and its class first, so that
 * what they read back was set by the call being tested. The delay test stores the scheduled
 * functions and runs them from other threads itself.
 */
#include "gui/win32/window_icon.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cwctype>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "gui/win32/message_loop.h"
#include "gui/win32/taskbar_identity.h"
#include "gui/win32/test_window_win32.h"
#include "gui/win32/ui_dispatcher_win32.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

using testing::TestWindow;

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

// The icon's size and its colour at a point of the 64-unit drawing, read from its colour bitmap.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // top-down rows

  // Scales the point and cuts off the fraction: at size 16, (32, 24) is pixel (8, 6), at index 6 *
  // 16 + 8 = 104. Coordinates must stay below 64, and an empty image has nothing to index, so
  // callers check the size first.
  Pixel at(double x, double y) const {
    const int px = static_cast<int>(x * width / 64), py = static_cast<int>(y * height / 64);
    return pixels[static_cast<std::size_t>(py * width + px)];
  }
};

// A null handle, or an icon without a colour bitmap, gives a 0 x 0 image, which then fails the
// caller's size check.
IconImage readIcon(HICON icon) {
  IconImage image;
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return image;
  BITMAP bm{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bm, &bm) != 0) {
    image.width = bm.bmWidth;
    image.height = bm.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks for the rows from the top down, the order in which at() counts them.
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so the buffer is exactly four bytes a pixel: 1024 for
    // 16 x 16.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(bm.bmWidth * bm.bmHeight * 4));
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), bgra.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // The bytes come as blue, green, red, alpha and are put into the order of Pixel's fields.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
      image.pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
  }
  // GetIconInfo makes new bitmaps that the caller must delete; the icon itself is not touched.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return image;
}

// Our drawing: the disc's blue between the arms of the "V", white on its stroke.
void expectOurDrawing(HICON icon, int size) {
  const IconImage image = readIcon(icon);
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  const Pixel blue = image.at(32, 24);
  // The three channel differences are added up: (35, 145, 220) is off by 7 + 6 + 6 = 19 and
  // passes.
  EXPECT_LT(std::abs(blue.r - 28) + std::abs(blue.g - 151) + std::abs(blue.b - 214), 30) << "at size " << size;
  // Below 32 only the blue point is checked. The white one needs a channel sum above 660, and at
  // size 32 it is pixel (16, 22).
  if (size >= 32) {
    const Pixel white = image.at(32, 44);
    EXPECT_GT(white.r + white.g + white.b, 3 * 220) << "at size " << size;
  }
}

HICON windowIcon(HWND window, WPARAM which) {
  return reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0));
}
HICON classIcon(HWND window, int which) { return reinterpret_cast<HICON>(GetClassLongPtrW(window, which)); }

void clearIcons(HWND window) {
  for (int which : {ICON_SMALL, ICON_SMALL2, ICON_BIG}) SendMessageW(window, WM_SETICON, static_cast<WPARAM>(which), 0);
  // WM_SETICON clears only the window's own icons; the class keeps its pair separately, and it
  // would show up in the class checks.
  SetClassLongPtrW(window, GCLP_HICONSM, 0);
  SetClassLongPtrW(window, GCLP_HICON, 0);
}

bool hasBothIcons(HWND window) {
  return windowIcon(window, ICON_SMALL) != nullptr && windowIcon(window, ICON_BIG) != nullptr;
}

// The delays asked for, and their functions, run when the test says.
class RecordingDelayRunner final : public DelayRunner {
 public:
  void runAfter(std::chrono::milliseconds delay, UIFn fn) override { calls.emplace_back(delay, std::move(fn)); }
  std::vector<std::pair<std::chrono::milliseconds, UIFn>> calls;
};

TEST(TaskbarIdentity, TheShellTakesTheIdentityAndGivesItBackWhereItCan) {
  EXPECT_TRUE(setAppUserModelID());
  if (const auto id = currentAppUserModelID()) {
    EXPECT_EQ(*id, "Vardelkin.Desktop");
  } else {
    // wine keeps no taskbar identity: it accepts the call and cannot report it.
    std::cout << "the shell cannot report the process's taskbar identity\n";
  }
}

TEST(Manifest, CommonControlsSixAndPerMonitorDPIAwareness) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&controls));
  // The manifest's activation context brings the side-by-side version 6 in place of the system's.
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(comctl, path, MAX_PATH), 0u);
  std::wstring lower(path);
  // The case of a system path can vary and find compares exactly, so the path is lowered to match
  // the lower-case patterns below.
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  // A path in the side-by-side store, with an assembly version starting with 6, shows that the
  // manifest chose the library.
  EXPECT_NE(lower.find(L"\\winsxs\\"), std::wstring::npos) << platform::win32::fromWide(path);
  EXPECT_NE(lower.find(L"common-controls_6595b64144ccf1df_6."), std::wstring::npos) << platform::win32::fromWide(path);
  // Both versions of per-monitor awareness give this same value, so the check does not tell them
  // apart.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
}

TEST(WindowIcon, TheExecutableCarriesOurIconUnderTheFirstIDAtEverySize) {
  for (int size : {16, 20, 24, 32, 40, 48, 64}) {
    expectOurDrawing(loadEmbeddedIconHandle(kIconResourceIDs.front(), size, size), size);
  }
  // No other id may load, so a success in the tests below can only come from the first id.
  for (std::size_t i = 1; i < kIconResourceIDs.size(); ++i) {
    EXPECT_EQ(loadEmbeddedIconHandle(kIconResourceIDs[i], 16, 16), nullptr) << "id " << kIconResourceIDs[i];
  }
}

class WindowIconTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pumpMessagesUntilIdle()); }
  TestWindow w;
};

TEST_F(WindowIconTest, AppliedAtTheSystemSizesToTheWindowAndItsClass) {
  // The test relies on applyEmbeddedIconWithWinAPI asking for these same metrics. At 144 DPI they
  // are expected to be 24 and 48.
  const int small = GetSystemMetrics(SM_CXSMICON), large = GetSystemMetrics(SM_CXICON);
  // The system's icon sizes follow the DPI.
  EXPECT_EQ(small, static_cast<int>(16 * testing::expectedDPI() / 96));
  EXPECT_EQ(large, static_cast<int>(32 * testing::expectedDPI() / 96));
  clearIcons(w.window);
  ASSERT_TRUE(applyWindowIcon(w.window, "initial", true));

  expectOurDrawing(windowIcon(w.window, ICON_SMALL), small);
  expectOurDrawing(windowIcon(w.window, ICON_SMALL2), small);
  expectOurDrawing(windowIcon(w.window, ICON_BIG), large);
  expectOurDrawing(classIcon(w.window, GCLP_HICONSM), small);
  expectOurDrawing(classIcon(w.window, GCLP_HICON), large);
}

TEST_F(WindowIconTest, EachWayAppliesTheIconOnItsOwn) {
  clearIcons(w.window);
  ASSERT_TRUE(setToolkitEmbeddedIcon(w.window));
  // Only the large icon is checked, as this way does not set the small ones.
  EXPECT_NE(windowIcon(w.window, ICON_BIG), nullptr);
  clearIcons(w.window);
  ASSERT_TRUE(applyEmbeddedIconWithWinAPI(w.window));
  EXPECT_TRUE(hasBothIcons(w.window));

  // Keeps the handle's value past the window's end: both ways must notice that it no longer names
  // a window and return false.
  HWND gone = w.window;
  DestroyWindow(gone);
  EXPECT_FALSE(setToolkitEmbeddedIcon(gone));
  EXPECT_FALSE(applyEmbeddedIconWithWinAPI(gone));
  // A null window passes through all the steps, each of which turns it away by itself.
  EXPECT_FALSE(applyWindowIcon(nullptr, "initial", false));
}

TEST_F(WindowIconTest, TheFrameNudgeRecalculatesTheFrameWithoutMovingOrActivating) {
  RECT before{}, after{};
  GetWindowRect(w.window, &before);
  // A second window is brought to the front, so that a nudge that activated the first would show
  // as a change of foreground.
  HWND otherWindow = CreateWindowExW(0, L"STATIC", L"другое окно", WS_OVERLAPPED | WS_VISIBLE, 600, 40, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(otherWindow);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  // Read back rather than assumed, because the system may refuse SetForegroundWindow.
  HWND foreground = GetForegroundWindow();
  // Creating and showing windows can change the frame too, so only the increase from here on
  // counts.
  const int changes = w.frameChanges;

  nudgeWindowFrameForTaskbarIcon(w.window);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  GetWindowRect(w.window, &after);
  EXPECT_GT(w.frameChanges, changes);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(GetForegroundWindow(), foreground);
  DestroyWindow(otherWindow);
}

TEST_F(WindowIconTest, ReappliedOnTheGUIThreadAfterEachDelay) {
  auto dispatcher = Win32UIDispatcher::create();
  ASSERT_TRUE(dispatcher.has_value());
  // Declared before the delay runner, whose stored functions refer to it, so it is destroyed after
  // them.
  GUIDispatch dispatch;
  dispatch.attachMainWindow(**dispatcher);
  // The dispatch needs to know both the window's dispatcher and the GUI thread before a function
  // runs, so that calls from other threads are posted.
  dispatch.setGUIThread(std::this_thread::get_id());
  RecordingDelayRunner delay;
  scheduleIconReapplyAfterShow(w.window, dispatch, delay);

  ASSERT_EQ(delay.calls.size(), kIconReapplyDelays.size());
  for (std::size_t i = 0; i < delay.calls.size(); ++i) {
    SCOPED_TRACE(i);
    // The delays are written out again here, so a change to the constants has to be made in the
    // test as well.
    EXPECT_EQ(delay.calls[i].first, std::chrono::milliseconds(std::array{150, 600, 1500}[i]));
    // Cleared in each round, or the icons of the previous one would satisfy the wait below.
    clearIcons(w.window);
    // The runner's thread only posts; the icon comes on the GUI thread.
    std::thread(delay.calls[i].second).join();
    // The thread has finished, yet nothing is applied until this thread handles its messages.
    EXPECT_FALSE(hasBothIcons(w.window));
    // Returns as soon as the icons are there; the 20 seconds are only the limit for a slow
    // machine.
    EXPECT_TRUE(pumpMessagesUntil([&] { return hasBothIcons(w.window); }, std::chrono::seconds(20)));
  }

  // A window gone by then is left alone, and so is everything once the loop has ended.
  DestroyWindow(w.window);
  // Runs a stored function a second time. Its posted work finds no window and must do nothing.
  std::thread(delay.calls.front().second).join();
  ASSERT_TRUE(pumpMessagesUntilIdle());
  (*dispatcher)->close();
  std::thread(delay.calls.back().second).join();
  // With the dispatcher closed, a late call must not leave work waiting in the queue.
  EXPECT_EQ((*dispatcher)->queued(), 0u);
}

}  // namespace
}  // namespace vk::gui::win32

// The status lamp's window paints the lamp's geometry in its level's colours: printed into a
// memory bitmap through the window's own painting, pixel by pixel.
#include "gui/win32/win32_lamp.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_window_win32.h"
#include "support/lamp_pixels.h"

namespace vk::gui::win32 {
namespace {

// A COLORREF keeps red in its lowest byte, so the channels are taken out by macro rather than by
// copying the bytes.
RGB fromColorRef(COLORREF c) {
  return {static_cast<std::uint8_t>(GetRValue(c)), static_cast<std::uint8_t>(GetGValue(c)),
          static_cast<std::uint8_t>(GetBValue(c))};
}

// A 32-bit memory bitmap of the lamp's size, first filled with one colour.
class Canvas {
 public:
  Canvas(int w, int h, COLORREF fill) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, with its first row in memory at the top.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The previous bitmap is kept because the destructor has to select it back before it can
    // delete this one.
    old_ = SelectObject(dc_, bitmap_);
    RECT r{0, 0, w, h};
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc_, &r, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  RGB at(int x, int y) const { return fromColorRef(GetPixel(dc_, x, y)); }
  bool allOf(COLORREF c) const {
    // GDI may batch drawing calls; the flush finishes them before the pixels are read.
    GdiFlush();
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        if (GetPixel(dc_, x, y) != c) return false;
      }
    }
    return true;
  }

 private:
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

TEST(Win32Lamp, PaintsTheGeometryInTheColoursOfItsLevel) {
  testing::TestWindow host;
  const RGB background = fromColorRef(GetSysColor(COLOR_BTNFACE));
  for (const vk::testing::LampCase& c : vk::testing::kLampCases) {
    HWND lamp = CreateWindowExW(0, lampClass(), nullptr, WS_CHILD | WS_VISIBLE, 5, 5, c.width, c.height, host.window,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lampWindowLevel(lamp), 0) << "a new lamp shows an error until the first status";
    for (int level : vk::testing::kLampLevels) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " level " << level);
      setLampWindowLevel(lamp, level);
      EXPECT_EQ(lampWindowLevel(lamp), level);
      // A pixel the lamp fails to paint keeps this colour, which tells it apart from one painted
      // in the background colour.
      Canvas canvas(c.width, c.height, RGB(1, 2, 3));
      // Runs the same painting as WM_PAINT, but at once and into the canvas, so the result does
      // not depend on the window being uncovered on screen.
      SendMessageW(lamp, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
      GdiFlush();
      vk::testing::expectLampPainted(c, level, background, [&](int x, int y) { return canvas.at(x, y); });
    }
    // Destroying the lamp also frees its level cell, so each size starts with a new window at
    // level 0.
    DestroyWindow(lamp);
  }
  // A window of another class that keeps a pointer of its own in the same slot is no lamp.
  HWND label = CreateWindowExW(0, L"STATIC", L"x", WS_CHILD, 0, 0, 10, 10, host.window, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(label, nullptr);
  int notACell = 3;
  // Without the class check, lampWindowLevel would take this int for a level cell and could return
  // 3 instead of 0.
  SetWindowLongPtrW(label, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&notACell));
  EXPECT_EQ(lampWindowLevel(label), 0);
  DestroyWindow(label);
  EXPECT_TRUE(pumpMessagesUntilIdle());
}

// Brushes handed out by the fake maker, which fails from its nth call on.
std::vector<HBRUSH> made;
// Counted from 1: the number of the first call that fails.
int failFrom = 0;
HBRUSH WINAPI failingBrush(COLORREF c) {
  // The size plus one is the number of the current call. With failFrom at 3, calls 1 and 2 hand
  // out brushes and call 3 returns null.
  if (static_cast<int>(made.size()) + 1 >= failFrom) return nullptr;
  made.push_back(CreateSolidBrush(c));
  return made.back();
}

TEST(Win32Lamp, ABrushThatCannotBeMadeLeavesTheLampUnpaintedAndNoBrushBehind) {
  const std::atomic<int> level{1};
  // One round for each of the three brushes the lamp needs, failing at the first, second and third
  // in turn.
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    made.clear();
    failFrom = n;
    Canvas canvas(20, 18, RGB(1, 2, 3));
    EXPECT_FALSE(paintStatusLamp(canvas.dc(), RECT{0, 0, 20, 18}, level, &failingBrush));
    // An untouched canvas shows that no ellipse was drawn with the brushes that could be made.
    EXPECT_TRUE(canvas.allOf(RGB(1, 2, 3)));
    // Failing at call n leaves n - 1 brushes made: none, one, then two.
    EXPECT_EQ(made.size(), static_cast<std::size_t>(n - 1));
    // GetObjectType returns 0 for a handle that is no longer a GDI object, which is how a deleted
    // brush shows.
    for (HBRUSH b : made) EXPECT_EQ(GetObjectType(b), 0u) << "deleted";
  }
  made.clear();
  // A fourth call never comes, so the same maker now succeeds throughout.
  failFrom = 4;
  Canvas canvas(20, 18, RGB(1, 2, 3));
  EXPECT_TRUE(paintStatusLamp(canvas.dc(), RECT{0, 0, 20, 18}, level, &failingBrush));
  // A pixel near the middle proves that the paint drew: it is neither the canvas's first colour
  // nor the highlight's white.
  EXPECT_EQ(canvas.at(11, 11), (RGB{95, 230, 55}));
  for (HBRUSH b : made) EXPECT_EQ(GetObjectType(b), 0u) << "deleted after the paint";
}

}  // namespace
}  // namespace vk::gui::win32

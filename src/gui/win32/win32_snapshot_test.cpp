// The documentation's pictures of the real main window, taken in the test process under wine at
// the prefix's DPI through the real message loop: every picture is a PNG of the whole window
// as it was, with the child controls drawn, one for each layout and page.
#include "gui/win32/win32_snapshot.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/app_log.h"
#include "core/config.h"
#include "gui/win32/control_commands.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/validation_offers_postponed_win32.h"
#include "gui/win32/win32_lamp.h"
#include "gui/win32/win32_shell.h"
#include "platform/win32/wide.h"
#include "support/manual_ui.h"
#include "support/png_read.h"
#include "support/temp_dir.h"

namespace vk::gui::win32 {
namespace {

struct TrayStandIn final : TrayIconView {
  void showBalloon(const std::string&, const std::string&) override {}
  void setValidationEnabled(bool) override {}
  bool validationEnabled() const override { return false; }
  void remove() override {}
};

// Pixels of the picture inside a screen rectangle that are far darker than a control's face:
// the text a control draws itself.
int darkPixelsIn(const vk::testing::DecodedPNG& png, const RECT& window, const RECT& area) {
  int dark = 0;
  for (LONG y = std::max(area.top, window.top); y < std::min(area.bottom, window.bottom); ++y) {
    for (LONG x = std::max(area.left, window.left); x < std::min(area.right, window.right); ++x) {
      const std::size_t at = (static_cast<std::size_t>(y - window.top) * static_cast<std::size_t>(png.width) +
                              static_cast<std::size_t>(x - window.left)) *
                             3;
      if (png.rgb[at] + png.rgb[at + 1] + png.rgb[at + 2] < 300) ++dark;
    }
  }
  return dark;
}

// Every control's place, visibility, enabled state and text, every lamp's level and every
// list's rows: what a status pass may change.
std::string listRows(HWND h) {
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  if (lstrcmpiW(cls, L"LISTBOX") != 0) return {};
  std::string out = std::to_string(SendMessageW(h, LB_GETTOPINDEX, 0, 0)) + ":";
  for (const std::string& row : listBoxRows(h)) out += row + "|";
  return out;
}

std::string controlsNow(HWND window) {
  std::string out;
  EnumChildWindows(
      window,
      [](HWND h, LPARAM p) -> BOOL {
        RECT r{};
        GetWindowRect(h, &r);
        *reinterpret_cast<std::string*>(p) +=
            std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
            std::to_string(r.bottom) + (IsWindowVisible(h) ? "+" : "-") + (IsWindowEnabled(h) ? "" : "!") +
            controlText(h) + "@" + std::to_string(lampWindowLevel(h)) + "#" + listRows(h) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

TEST(Win32SnapshotTest, EveryPictureIsTheWholeWindowWithItsControlsDrawnAndTheGUIThenExits) {
  vk::testing::ScopedAppFolders folders;
  vk::testing::ManualUI flushes;
  // The pictures are of the window itself: the control check's offer is put off.
  ValidationOffersPostponed postponedValidation;
  Win32GUIShell shell{flushes};
  setAppLogSink([&](const std::string& line) { shell.log.appendLine(line); });
  shell.dispatch.setGUIThread(std::this_thread::get_id());
  GUIStartOptions o;
  o.config = defaultConfig();
  // The window's status passes ping the gateway: a loopback one.
  o.config.Gateway = "127.0.10.1";
  o.trayFactory = [](TrayCallbacks) -> Result<std::unique_ptr<TrayIconView>> {
    return std::unique_ptr<TrayIconView>(std::make_unique<TrayStandIn>());
  };
  auto created = shell.createGUI(o);
  ASSERT_TRUE(created) << created.error().message();

  // What the window was at each picture, seen from outside the capture.
  // A picture of the window is taken as the layout or page switch left it: the window then
  // equals itself painted again from scratch.
  struct Seen {
    RECT window{}, check{};
    std::vector<std::uint8_t> left, redrawn;
  };
  std::map<std::string, Seen> seen;
  const std::string dir = folders.dir.file("Снимки окна");
  scheduleSnapshots(shell, dir, [&](const GUISnapshot& shot) {
    Seen s;
    GetWindowRect(shell.mainWindow(), &s.window);
    GetWindowRect(shell.window()->control("advancedModeCheck"), &s.check);
    // The window's status passes may change it meanwhile: then both are taken again.
    for (int tries = 0; shot.dialogAction.empty() && tries < 5; ++tries) {
      const std::string before = controlsNow(shell.mainWindow());
      if (auto left = captureWindow(shell.mainWindow())) s.left = left->rgb;
      RedrawWindow(shell.mainWindow(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      pumpMessagesUntilIdle();
      if (auto redrawn = captureWindow(shell.mainWindow())) s.redrawn = redrawn->rgb;
      if (controlsNow(shell.mainWindow()) == before) break;
    }
    seen[shot.file] = s;
  });
  const UINT_PTR timer = SetTimer(nullptr, 0, 120000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(-1); });
  EXPECT_EQ(shell.runMessageLoop(), 0) << "the pictures did not end the loop";
  KillTimer(nullptr, timer);
  setAppLogSink(nullptr);
  EXPECT_TRUE(shell.dispatch.guiExiting.load());

  std::set<std::vector<std::uint8_t>> distinct;
  for (const GUISnapshot& shot : guiSnapshots()) {
    SCOPED_TRACE(shot.file);
    ASSERT_EQ(seen.count(shot.file), 1u);
    const std::string path = dir + "\\" + shot.file;
    ASSERT_TRUE(vk::testing::fileExists(path));
    auto png = vk::testing::decodePNG(vk::testing::readFile(path));
    ASSERT_TRUE(png) << png.error().message();
    distinct.insert(png->rgb);
    if (!shot.dialogAction.empty()) {
      // A dialog over the window, smaller than it.
      EXPECT_GT(png->width, 0);
      EXPECT_LT(png->width * png->height, (seen[shot.file].window.right - seen[shot.file].window.left) *
                                              (seen[shot.file].window.bottom - seen[shot.file].window.top));
      continue;
    }
    const Seen& s = seen[shot.file];
    ASSERT_FALSE(s.left.empty());
    EXPECT_TRUE(s.left == s.redrawn) << "the window as left differs from the window painted again";
    EXPECT_EQ(png->width, s.window.right - s.window.left);
    EXPECT_EQ(png->height, s.window.bottom - s.window.top);
    // The check box draws its caption itself: a picture without the child controls has none.
    EXPECT_GT(darkPixelsIn(*png, s.window, s.check), 20);
  }
  EXPECT_EQ(distinct.size(), guiSnapshots().size()) << "two pictures show the same";
}

}  // namespace
}  // namespace vk::gui::win32

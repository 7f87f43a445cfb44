/*
 * Goes through the list of wanted pictures on the GUI thread, brings the main window or a dialog
 * into the state each one asks for, copies its pixels and writes them out. scheduleSnapshots only
 * posts the work, and takeSnapshots runs it from the message loop. Pictures of the window are
 * taken directly in its loop. A dialog's picture is taken by a timer callback, because the action
 * that opens the dialog stays in a modal loop meanwhile. The two sides meet in pendingDialogShot,
 * which points to a record on takeSnapshots' stack.
 */
#include "gui/win32/win32_snapshot.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/win32_shell.h"
#include "guiviews/window/gui_window_flows.h"
#include "platform/files.h"

namespace vk::gui::win32 {
namespace {

// Searches depth first, the node itself included, so the outer tabs are found before any nested in
// their pages. Called on a page, it finds the tabs inside that page.
const Win32Control* firstTabs(const Win32Control& c) {
  if (c.node->kind == UIKind::tabs) return &c;
  for (const Win32Control* child : c.children) {
    if (const Win32Control* found = firstTabs(*child)) return found;
  }
  return nullptr;
}

// Layout changes post their work, and the controls paint on WM_PAINT: both are done before the
// pixels are read. Nothing is painted again on purpose: the picture is what a user would see.
void settle(HWND) {
  // Pumping runs the posted layout and the waiting WM_PAINT; GdiFlush then empties GDI's batch, so
  // that queued drawing has reached the window before it is copied.
  pumpMessagesUntilIdle();
  GdiFlush();
}

Status takeOne(HWND window, const std::string& path) {
  auto picture = captureWindow(window);
  if (!picture) return fail(picture.error());
  auto png = encodePNG(*picture);
  if (!png) return fail(png.error());
  return writeAtomicFile(path, *png, ".snapshot-");
}

// The dialog a window action opens, pictured from inside its modal loop and then closed.
struct DialogShot {
  HWND owner = nullptr;
  std::string path;
  // Both pointers borrow from takeSnapshots, whose frame outlives the modal loop.
  const SnapshotObserver* beforeCapture = nullptr;
  const GUISnapshot* shot = nullptr;
};
// Set only while a dialog's action runs; a timer that fires after it has ended finds null and
// leaves.
DialogShot* pendingDialogShot = nullptr;

// The innermost shown window owned, through the owners' chain, by the owner: the dialog opened
// last, over any other still open.
HWND innermostOwnedBy(HWND owner) {
  struct Search {
    HWND owner, found = nullptr;
  } search{owner};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Search*>(p);
        if (!IsWindowVisible(h) || GetWindow(h, GW_OWNER) != f->owner) return TRUE;
        f->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return nullptr;
  // Goes on from the window found to one it owns itself: if the main window owns a dialog and that
  // dialog owns a message box, the message box is the answer.
  HWND inner = innermostOwnedBy(search.found);
  return inner != nullptr ? inner : search.found;
}

void CALLBACK takeDialogShot(HWND, UINT, UINT_PTR timer, DWORD) {
  // A timer repeats until killed, and settle pumps messages, so without this the callback could be
  // entered again during the capture.
  KillTimer(nullptr, timer);
  DialogShot* s = pendingDialogShot;
  if (s == nullptr) return;
  HWND dialog = innermostOwnedBy(s->owner);
  if (dialog == nullptr) {
    std::fprintf(stderr, "snapshot: no dialog for %s\n", s->path.c_str());
    return;
  }
  settle(dialog);
  if (*s->beforeCapture) (*s->beforeCapture)(*s->shot);
  if (auto taken = takeOne(dialog, s->path); !taken) {
    std::fprintf(stderr, "snapshot: cannot write %s: %s\n", s->path.c_str(), taken.error().message().c_str());
  }
  // Posted rather than sent, so the dialog handles its closing only after this callback has
  // returned.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
}

void takeSnapshots(Win32GUIShell& shell, const std::string& dir, const SnapshotObserver& beforeCapture) {
  const HWND window = shell.mainWindow();
  // The exit is asked for even with nothing to picture, or the message loop would run on.
  if (window == nullptr) return shell.requestGUIExit();
  std::error_code ignored;
  std::filesystem::create_directories(platform::toFsPath(dir), ignored);
  shell.showMainWindowFromTray();
  const Win32Control* splitter = shell.window()->built("advancedSplitter");
  const Win32Control* tabs = splitter != nullptr ? firstTabs(*splitter) : nullptr;
  for (const GUISnapshot& shot : guiSnapshots()) {
    const std::string path = platform::fromFsPath(platform::toFsPath(dir) / platform::toFsPath(shot.file));
    if (!shot.dialogAction.empty()) {
      DialogShot pending{window, path, &beforeCapture, &shot};
      pendingDialogShot = &pending;
      // Armed before the action, since the modal dialog keeps run from returning; the callback
      // then fires inside the dialog's loop.
      SetTimer(nullptr, 0, 400, takeDialogShot);
      if (!shell.flows || !shell.flows->run(shot.dialogAction)) {
        std::fprintf(stderr, "snapshot: no action %s\n", shot.dialogAction.c_str());
      }
      pendingDialogShot = nullptr;
      continue;
    }
    if (shot.advancedPage) {
      if (tabs == nullptr || *shot.advancedPage >= static_cast<int>(tabs->children.size())) {
        std::fprintf(stderr, "snapshot: no page %d for %s\n", *shot.advancedPage, path.c_str());
        continue;
      }
      if (!shell.advancedMode()) {
        // setChecked runs no handler, so the box and the mode are switched separately.
        if (UISlot* box = shell.slot("advancedModeCheck")) box->setChecked(true);
        shell.setAdvancedMode(true);
      }
      const Win32Control& page = *tabs->children[static_cast<std::size_t>(*shot.advancedPage)];
      shell.window()->selectPage(*tabs, *shot.advancedPage);
      // The page's own tabs, where it has some, at the picture's page.
      if (const Win32Control* inner = firstTabs(page)) shell.window()->selectPage(*inner, shot.innerPage);
    }
    settle(window);
    if (beforeCapture) beforeCapture(shot);
    if (auto taken = takeOne(window, path); !taken) {
      std::fprintf(stderr, "snapshot: cannot write %s: %s\n", path.c_str(), taken.error().message().c_str());
    }
  }
  std::fflush(stderr);
  shell.requestGUIExit();
}

}  // namespace

Result<RGBImage> captureWindow(HWND window) {
  RECT r{};
  if (!IsWindow(window) || !GetWindowRect(window, &r)) return fail("snapshot: no window");
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return fail("snapshot: the window has no size");
  HDC source = GetWindowDC(window);
  if (source == nullptr) return fail("snapshot: no device context for the window");
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  // With 4 bytes a pixel the rows need no padding, which the flat index below relies on: a row of
  // 5 pixels is exactly 20 bytes.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = memory != nullptr ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool copied = false;
  if (bitmap != nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != FALSE;
    // GDI batches its drawing; the bitmap's memory may be read directly only after the batch is
    // done.
    GdiFlush();
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(memory, old);
  }
  RGBImage image{width, height, {}};
  if (copied) {
    const auto* bgra = static_cast<const std::uint8_t*>(bits);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
      // The bitmap stores blue first and the image red first: bytes 10, 20, 30, 0 become 30, 20,
      // 10.
      image.rgb[i * 3] = bgra[i * 4 + 2];
      image.rgb[i * 3 + 1] = bgra[i * 4 + 1];
      image.rgb[i * 3 + 2] = bgra[i * 4];
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(window, source);
  if (!copied) return fail("snapshot: the window's pixels could not be copied");
  return image;
}

void scheduleSnapshots(Win32GUIShell& shell, const std::string& dir, SnapshotObserver beforeCapture) {
  // The task owns its folder name and observer but only refers to the shell, which must still
  // exist when the task runs.
  shell.dispatch.runOnUI([&shell, dir, observer = std::move(beforeCapture)] { takeSnapshots(shell, dir, observer); });
}

void scheduleSnapshotsIfAsked(Win32GUIShell& shell) {
  if (const auto dir = guiSnapshotDir()) scheduleSnapshots(shell, *dir);
}

}  // namespace vk::gui::win32

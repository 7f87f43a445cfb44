// The main window's tooltips where the pointer rests, under wine at the prefix's DPI: a control's
// own, a disabled button's too (the window explains there why it is disabled), the splitter
// handle's over the handle, and the splitter's own never over the panes it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_main_window_win32.h"
#include "gui/win32/win32_splitter_handle.h"
#include "platform/win32/wide.h"
#include "support/cut_line_texts.h"

namespace vk::gui::win32 {
namespace {

using namespace std::chrono_literals;

class WindowToolTipTest : public testing::BuiltMainWindow {
 protected:
  void SetUp() override {
    testing::BuiltMainWindow::SetUp();
    // The tips come sooner than a user's: the tests wait for each of them.
    if (window) SendMessageW(window->toolTips(), TTM_SETDELAYTIME, TTDT_INITIAL, 100);
  }

  // Wine keeps the pointer's place twice: in its server, which SetCursorPos sets and GetCursorPos
  // reads while the place is fresh, and in the X server, which the tooltip's own check reaches
  // once the first is 100 ms old. A warp goes to X only when the server's place changes, and on a
  // loaded machine one can be lost, so the pointer is moved off and back until X has it there.
  static bool pointerRestsAt(POINT p, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    const auto atP = [&] {
      POINT at{};
      return GetCursorPos(&at) && at.x == p.x && at.y == p.y;
    };
    do {
      SetCursorPos(p.x + 1, p.y);
      SetCursorPos(p.x, p.y);
      // Past the server's freshness, a reading that still says p is X's.
      const auto fresh = std::chrono::steady_clock::now() + 150ms;
      if (!pumpMessagesUntil([&] { return !atP() || std::chrono::steady_clock::now() >= fresh; }, 1s)) continue;
      if (atP()) return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // The pointer put at a screen point and moved there as the mouse moves it: the message goes to
  // the window under it, which for a disabled control is the window beneath. The tooltip shown
  // then, or none.
  std::optional<std::string> tipAt(POINT p) {
    // Generous: a loaded machine may hand the test and wine's server little time.
    constexpr auto kDeadline = 30s;
    SendMessageW(window->toolTips(), TTM_POP, 0, 0);
    // The tooltip checks where the pointer is before it shows.
    EXPECT_TRUE(pointerRestsAt(p, kDeadline));
    // The window the tooltip asks for where the pointer is, and the tool it finds there: with
    // none, no tip comes however long the pointer rests.
    HWND under =
        reinterpret_cast<HWND>(SendMessageW(window->toolTips(), TTM_WINDOWFROMPOINT, 0, reinterpret_cast<LPARAM>(&p)));
    POINT local = p;
    ScreenToClient(under, &local);
    TTHITTESTINFOW hit{};
    hit.hwnd = under;
    hit.pt = local;
    hit.ti.cbSize = sizeof hit.ti;
    std::optional<std::string> text;
    if (SendMessageW(window->toolTips(), TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit)) != 0) {
      // The pointer comes from a place of the window without a tip, as a user's does, and rests
      // there: the tooltip shows once its delay has passed after the last move, on its own timer.
      // A show it gave up (its check of the pointer met one of wine's own moves) waits for the
      // pointer to come again: it does once it has rested well past the delay, each rest twice
      // as long as the one before, so a loaded machine's late timer is waited for.
      const auto delay = std::chrono::milliseconds(SendMessageW(window->toolTips(), TTM_GETDELAYTIME, TTDT_INITIAL, 0));
      const auto until = std::chrono::steady_clock::now() + kDeadline;
      bool shown = false;
      for (auto rest = 4 * delay + 200ms; !shown && std::chrono::steady_clock::now() < until; rest *= 2) {
        SendMessageW(window->hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
        SendMessageW(under, WM_MOUSEMOVE, 0, MAKELPARAM(local.x, local.y));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        shown = pumpMessagesUntil([&] { return IsWindowVisible(window->toolTips()) != FALSE; }, std::min(rest, left));
      }
      if (shown) {
        wchar_t buffer[1024] = {};
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.lpszText = buffer;
        if (SendMessageW(window->toolTips(), TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) != 0) {
          text = platform::win32::fromWide(buffer);
        }
      }
    }
    SendMessageW(window->toolTips(), TTM_POP, 0, 0);
    SetCursorPos(0, 0);
    return text;
  }

  static POINT centreOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static POINT centreOf(const UIRect& client, HWND window) {
    POINT p{client.x + client.width / 2, client.y + client.height / 2};
    ClientToScreen(window, &p);
    return p;
  }

  std::string tipOf(const std::string& slot) const { return findNamed(description, slot)->toolTip; }
};

TEST_F(WindowToolTipTest, EachControlShowsItsOwnTipEnabledOrNot) {
  const std::string simpleStart = simpleLayoutSlots().startButton;
  window->slot(simpleStart)->setEnabled(true);
  window->slot(simpleStart)->setToolTip("Запустить DNS-прокси.");
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(tipAt(centreOf(window->control(simpleStart))), "Запустить DNS-прокси.") << "enabled";
  window->slot(simpleStart)->setEnabled(false);
  window->slot(simpleStart)->setToolTip("Служба не установлена.");
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(tipAt(centreOf(window->control(simpleStart))), "Служба не установлена.") << "disabled";

  switchLayout(true);
  choosePage(*tabControls().front(), 1);
  for (const char* slot : {"dnsProxyStartButton", "dnsProxyStopButton"}) {
    SCOPED_TRACE(slot);
    HWND button = window->control(slot);
    ASSERT_TRUE(IsWindowVisible(button));
    ASSERT_FALSE(IsWindowEnabled(button));
    EXPECT_EQ(tipAt(centreOf(button)), tipOf(slot));
  }
  // Its reason changes while it stays disabled.
  window->slot("dnsProxyStartButton")->setToolTip("Служба недоступна.");
  EXPECT_EQ(tipAt(centreOf(window->control("dnsProxyStartButton"))), "Служба недоступна.");
  // Enabled, it shows the same through its own messages.
  window->slot("dnsProxyStartButton")->setEnabled(true);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  {
    const POINT p = centreOf(window->control("dnsProxyStartButton"));
    ASSERT_EQ(WindowFromPoint(p), window->control("dnsProxyStartButton"));
    EXPECT_EQ(tipAt(p), "Служба недоступна.");
  }
}

TEST_F(WindowToolTipTest, TheSplittersTipsLieOverTheirHandlesOnly) {
  switchLayout(true);
  const UILaidOut* split = findLaidOut(window->laidOut(), "advancedSplitter");
  ASSERT_NE(split, nullptr);
  const std::string splitterTip = findNamed(description, "advancedSplitter")->toolTip;
  HWND handle = window->built("advancedSplitter")->handles.front();
  EXPECT_EQ(tipAt(centreOf(handle)), kSplitterHandleToolTip);
  // Over each pane, away from every control with a tip: nothing of the splitter's.
  for (const UILaidOut& pane : split->children) {
    const auto tip = tipAt(centreOf(pane.rect, window->hwnd()));
    EXPECT_NE(tip, splitterTip) << "over the pane at " << pane.rect.x;
  }
  // Over each lamp of the status panel, which has no tip of its own: nothing of the splitter's.
  for (int line = 0; line < kStatusLines; ++line) {
    EXPECT_NE(tipAt(centreOf(window->control(lampSlot(line)))), splitterTip) << "over the lamp " << line;
  }
  // A disabled button inside a pane shows its own.
  choosePage(*tabControls().front(), 1);
  EXPECT_EQ(tipAt(centreOf(window->control("dnsProxyStartButton"))), tipOf("dnsProxyStartButton"));
}

// A status line too long for its place shows its whole text where the pointer rests on it, and
// only while it is cut; a label with a tip of its own keeps that one.
TEST_F(WindowToolTipTest, ACutLineShowsItsWholeTextAndAWholeOneNoTip) {
  switchLayout(true);
  const std::string& longer = vk::testing::kLongServiceLine;
  for (const auto& c : vk::testing::cutLineCases()) {
    SCOPED_TRACE(c.slot);
    window->slot(c.slot)->setText(c.longer);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    EXPECT_EQ(tipAt(centreOf(window->control(c.slot))), c.longer);
    window->slot(c.slot)->setText(c.shorter);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    EXPECT_EQ(tipAt(centreOf(window->control(c.slot))), std::nullopt) << "a whole line needs no tip";
  }
  window->slot("upstreamHealthLabel")->setToolTip("8.8.8.8: исправен");
  window->slot("upstreamHealthLabel")->setText(longer);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(tipAt(centreOf(window->control("upstreamHealthLabel"))), "8.8.8.8: исправен");
  // The slot's own tip is what was set on it, not the shown text.
  EXPECT_EQ(window->slot(lampLabelSlot(0))->toolTip(), "");
}

}  // namespace
}  // namespace vk::gui::win32

/*
 * Checks the tray icon by recording the requests it makes to the shell and sending its hidden
 * window the messages a shell would send. RecordingShell supplies the answers and the clock,
 * Counts collects the callbacks, and TrayTest gives each test a fresh main window, counters and
 * recorder. Messages sent with SendMessageW are handled before the call returns, so their results
 * are checked at once; posted ones need the message pump first. Later tests drive a validation
 * notice through the icon, and a small close-to-tray shell that hides the window or quits. Most
 * tests use fixed answers, so they do not depend on the desktop having a notification area.
 */
#include "gui/win32/tray_icon_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "gui/win32/activation_win32.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/test_window_win32.h"
#include "gui/win32/window_icon.h"
#include "guiviews/validation/validation_tray.h"
#include "platform/win32/wide.h"
#include "support/tray_notice.h"

namespace vk::gui::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestWindow;

// The data is a copy, because the icon fills a local structure that is gone after the call.
struct ShellCall {
  DWORD message;
  NOTIFYICONDATAW data;
};

// The shell's calls as the icon makes them. Each is answered by the real shell, or by a fixed
// answer where the test must not depend on whether wine's desktop has a notification area.
struct RecordingShell {
  std::vector<ShellCall> calls;
  // A set value answers each request; an empty one passes requests on to the real shell.
  std::optional<BOOL> answer = TRUE;
  // Overrides answer for NIM_ADD alone, so a refused icon can be tested.
  std::optional<BOOL> addAnswer;
  // Moves only when a test sets it, so the time between presses is exact and needs no sleeping.
  Clock::time_point now = Clock::time_point(1h);

  // Both closures keep this pointer, so the recorder must stay in place and outlive the icon,
  // whose destructor may still send NIM_DELETE.
  TrayShell shell() {
    TrayShell s;
    s.notify = [this](DWORD message, NOTIFYICONDATAW& data) {
      // Recorded before the answer is chosen, so refused requests are in the list too.
      calls.push_back({message, data});
      if (message == NIM_ADD && addAnswer) return *addAnswer;
      return answer ? *answer : Shell_NotifyIconW(message, &data);
    };
    s.now = [this] { return now; };
    return s;
  }
  // Returns copies as of now; a test that acts again has to ask again.
  std::vector<ShellCall> of(DWORD message) const {
    std::vector<ShellCall> out;
    for (const ShellCall& c : calls)
      if (c.message == message) out.push_back(c);
    return out;
  }
};

struct Counts {
  int open = 0, validation = 0, close = 0;
};

// The callbacks refer to counts, which must outlive the icon that holds them.
TrayCallbacks counting(Counts& counts) {
  return {.open = [&counts] { ++counts.open; },
          .validation = [&counts] { ++counts.validation; },
          .close = [&counts] { ++counts.close; }};
}

// The icon's messages as a shell speaking version 4 sends them.
void sendIconEvent(const Win32TrayIcon& tray, UINT event) {
  // The event goes in the low word and the icon's id in the high word, as handle() unpacks them
  // after version 4 was accepted. wParam is not read then, so 0 will do.
  SendMessageW(tray.messageWindow(), kTrayCallbackMessage, 0, MAKELPARAM(event, kTrayIconID));
}

void choose(const Win32TrayIcon& tray, UINT command) {
  // A zero high word marks a menu command. This goes past the menu itself, so even a greyed item's
  // command reaches the window.
  SendMessageW(tray.messageWindow(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

// Windows of the tray's class on this thread: none is left behind by a failed or removed icon.
int trayWindowsOfThisThread() {
  int count = 0;
  // Lists hidden top-level windows too, which is what the tray's window is. The callback cannot
  // capture, so the counter travels through the LPARAM.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM counter) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring(name) == L"VardelkinTrayWindow") ++*reinterpret_cast<int*>(counter);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// The window, counters and recorder are members, so they outlive an icon held in a test's local
// variable.
class TrayTest : public ::testing::Test {
 protected:
  // Messages left from making the main window are handled first, so that they do not mix with the
  // test's own.
  void SetUp() override { ASSERT_TRUE(pumpMessagesUntilIdle()); }
  std::unique_ptr<Win32TrayIcon> make(TrayShell shell) {
    auto made = Win32TrayIcon::create(w.window, counting(counts), std::move(shell));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
    // Null after a failure; the EXPECT above does not stop the test, so callers assert the pointer
    // before using it.
    return made ? std::move(*made) : nullptr;
  }
  TestWindow w;
  Counts counts;
  RecordingShell rec;
};

TEST_F(TrayTest, TheIconGoesToTheShellWithOurImageTooltipAndCallback) {
  rec.answer.reset();  // the real shell
  // Not through make(), which would report a failure: here a desktop without a notification area
  // is a valid outcome.
  auto made = Win32TrayIcon::create(w.window, counting(counts), rec.shell());
  const auto adds = rec.of(NIM_ADD);
  // The request is recorded even if the shell refuses it, so its contents are checked in both
  // cases.
  ASSERT_FALSE(adds.empty());
  const NOTIFYICONDATAW& add = adds.front().data;
  EXPECT_EQ(add.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(add.uID, kTrayIconID);
  EXPECT_EQ(add.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP), static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(add.uCallbackMessage, kTrayCallbackMessage);
  // Compares handles, not pictures, so it relies on the loader giving the same handle for the same
  // id and size.
  EXPECT_EQ(add.hIcon, loadEmbeddedIconHandle(kIconResourceIDs.front(), GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON)));
  EXPECT_NE(add.hIcon, nullptr);
  EXPECT_EQ(platform::win32::fromWide(add.szTip), "Vardelkin — открыть или закрыть программу");
  if (made) {
    std::cout << "the shell took the icon\n";
    EXPECT_EQ((*made)->messageWindow(), add.hWnd);
    // The window receives the shell's messages but must never show.
    EXPECT_FALSE(IsWindowVisible(add.hWnd));
  } else {
    std::cout << "the shell has no notification area: " << made.error().message() << "\n";
    EXPECT_EQ(made.error().message(), "область уведомлений системы недоступна");
  }
}

TEST_F(TrayTest, WithoutANotificationAreaOrAMainWindowThereIsNoIconAndNothingLeft) {
  rec.addAnswer = FALSE;
  // Compared with the count after each failure, so windows that were there before do not matter.
  const int before = trayWindowsOfThisThread();
  auto refused = Win32TrayIcon::create(w.window, counting(counts), rec.shell());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "область уведомлений системы недоступна");
  EXPECT_EQ(trayWindowsOfThisThread(), before);
  // The icon was never added, so the clean-up of the failed create() must not ask for its
  // deletion.
  EXPECT_TRUE(rec.of(NIM_DELETE).empty());

  // The factory accepts a null owner; the error comes when it is called, before a window is made.
  auto noWindow = win32TrayFactory(nullptr, rec.shell())(counting(counts));
  ASSERT_FALSE(noWindow.has_value());
  EXPECT_EQ(noWindow.error().message(), "главное окно ещё не создано");
  EXPECT_EQ(trayWindowsOfThisThread(), before);
}

TEST_F(TrayTest, TheMenuOffersOpenInBoldThenValidationDisabledThenClose) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  HMENU menu = tray->menu();
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  // In the order of the menu's positions, which the loop below uses as indexes.
  const struct {
    UINT id;
    const char* text;
  } items[] = {{kTrayOpenCommand, "Открыть"},
               {kTrayValidationCommand, "Проверить и исправить…"},
               {kTrayCloseCommand, "Закрыть"}};
  for (int i = 0; i < 3; ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    // The size of the buffer, in characters; without it the text would not be copied.
    info.cch = 64;
    // TRUE makes the second argument a position and not a command id, so the order is checked as
    // well.
    ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
    EXPECT_EQ(info.wID, items[i].id);
    EXPECT_EQ(platform::win32::fromWide(text), items[i].text);
    // The default item is the one the menu draws in bold.
    EXPECT_EQ((info.fState & MFS_DEFAULT) != 0, i == 0) << items[i].text;
    EXPECT_EQ((info.fState & MFS_GRAYED) != 0, i == 1) << items[i].text;
  }
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), kTrayOpenCommand);

  EXPECT_FALSE(tray->validationEnabled());
  // Sent straight to the window, so it is the check in handle(), not the greyed item, that must
  // stop it.
  choose(*tray, kTrayValidationCommand);
  EXPECT_EQ(counts.validation, 0);
  tray->setValidationEnabled(true);
  EXPECT_TRUE(tray->validationEnabled());
  EXPECT_EQ(GetMenuState(menu, kTrayValidationCommand, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // Each command once: a command wired to the wrong callback would leave one counter at 0 and
  // another at 2.
  for (UINT id : {kTrayOpenCommand, kTrayValidationCommand, kTrayCloseCommand}) choose(*tray, id);
  EXPECT_EQ(counts.open, 1);
  EXPECT_EQ(counts.validation, 1);
  EXPECT_EQ(counts.close, 1);
  tray->setValidationEnabled(false);
  EXPECT_FALSE(tray->validationEnabled());
}

// Keys for the open menu, from inside its modal loop; a menu that never shows is closed after
// about ten seconds, so the test fails instead of waiting for ever.
int menuTimerTicks = 0;
void CALLBACK pickFirstMenuItem(HWND, UINT, UINT_PTR timer, DWORD) {
  // The system's window class for popup menus.
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup == nullptr || !IsWindowVisible(popup)) {
    // With the test's 30 ms timer the 301st fruitless tick comes after about 9 seconds.
    if (++menuTimerTicks > 300) {
      KillTimer(nullptr, timer);
      // Ends the menu's modal loop, so that showMenu() returns and the test can go on to fail.
      EndMenu();
    }
    return;
  }
  // Stopped before the keys are posted, so they are posted only once.
  KillTimer(nullptr, timer);
  // A menu opened this way starts with nothing selected: Down selects the first item and Return
  // chooses it.
  for (WPARAM key : {static_cast<WPARAM>(VK_DOWN), static_cast<WPARAM>(VK_RETURN)}) {
    PostMessageW(popup, WM_KEYDOWN, key, 0);
    PostMessageW(popup, WM_KEYUP, key, 0);
  }
}

TEST_F(TrayTest, TheRightButtonOpensTheMenuAndItsChoiceRunsAfterItCloses) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  menuTimerTicks = 0;
  // Without a window the timer belongs to the thread, and the menu's own loop runs the callback.
  // The id passed in is ignored; the returned one is needed to stop it.
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, &pickFirstMenuItem);
  ASSERT_NE(timer, 0u);
  // Returns once the menu has closed; the choice arrives as a command after it.
  sendIconEvent(*tray, WM_CONTEXTMENU);
  // Covers a menu that closed, or never opened, before the callback stopped the timer.
  KillTimer(nullptr, timer);
  // The choice was posted as WM_COMMAND, so the counter changes only once messages are pumped.
  EXPECT_TRUE(pumpMessagesUntil([&] { return counts.open == 1; }, 20s));
  EXPECT_EQ(counts.close, 0);
}

TEST_F(TrayTest, TwoPressesWithinTheDoubleClickTimeOpenTheWindowAndTwoSingleClicksDoNot) {
  // The icon is made with doubleClickMs at -1 and so uses the system's time; the cases are built
  // around the same value.
  const auto dct = std::chrono::milliseconds(GetDoubleClickTime() > 0 ? GetDoubleClickTime() : 500);
  // The limit is inclusive: with 500 ms, presses at 0 and 500 make a pair and presses at 0 and 501
  // do not. A completed pair is used up, so presses at 0, 10 and 20 open once and a fourth at 30
  // opens again.
  const struct {
    const char* name;
    std::vector<std::chrono::milliseconds> at;  // press times
    std::vector<UINT> events;                   // the shell's message for each press
    int opens;
  } cases[] = {
      {"a quick pair", {0ms, 100ms}, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}, 1},
      {"the pair's end at the double-click time", {0ms, dct}, {WM_LBUTTONDOWN, WM_LBUTTONDOWN}, 1},
      {"two single clicks", {0ms, dct + 1ms}, {WM_LBUTTONDOWN, WM_LBUTTONDOWN}, 0},
      {"a third press starts a new pair", {0ms, 10ms, 20ms}, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}, 1},
      {"two pairs", {0ms, 10ms, 20ms, 30ms}, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}, 2},
      {"other buttons", {0ms, 10ms, 20ms}, {WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN}, 0},
  };
  // Each case has its own icon, because an unpaired press would otherwise count towards the next
  // case.
  for (const auto& c : cases) {
    Counts n;
    RecordingShell shell;
    auto made = Win32TrayIcon::create(w.window, counting(n), shell.shell());
    ASSERT_TRUE(made.has_value());
    const Clock::time_point start = shell.now;
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      // The icon reads this clock at each press, so the time must be set before the event is sent.
      shell.now = start + c.at[i];
      sendIconEvent(**made, c.events[i]);
    }
    EXPECT_EQ(n.open, c.opens) << c.name;
    EXPECT_EQ(n.validation + n.close, 0) << c.name;
  }
}

TEST_F(TrayTest, AnOlderShellsProtocolReachesTheSameHandlers) {
  Counts n;
  RecordingShell older;
  older.now = rec.now;
  // Only notify is replaced below; the recorder's clock stays in use.
  TrayShell shell = older.shell();
  // A shell that refuses version 4 passes the icon's id in wParam and the event in lParam.
  shell.notify = [&older](DWORD message, NOTIFYICONDATAW& data) {
    older.calls.push_back({message, data});
    // Refusing NIM_SETVERSION leaves version4_ false, while the icon itself is still added.
    return message == NIM_SETVERSION ? FALSE : TRUE;
  };
  auto made = Win32TrayIcon::create(w.window, counting(n), shell);
  ASSERT_TRUE(made.has_value());
  HWND window = (*made)->messageWindow();
  // The clock stands still, so the presses in this test are 0 ms apart.
  SendMessageW(window, kTrayCallbackMessage, kTrayIconID, WM_LBUTTONDOWN);
  // Had the foreign id been accepted, this press would have completed the pair and opened the
  // window.
  SendMessageW(window, kTrayCallbackMessage, kTrayIconID + 1, WM_LBUTTONDBLCLK);  // another icon
  EXPECT_EQ(n.open, 0);
  // The second press of our icon; the foreign one in between did not disturb the pair.
  SendMessageW(window, kTrayCallbackMessage, kTrayIconID, WM_LBUTTONDBLCLK);
  EXPECT_EQ(n.open, 1);
  SendMessageW(window, kTrayCallbackMessage, kTrayIconID, NIN_BALLOONUSERCLICK);
  EXPECT_EQ(n.validation, 1);
}

TEST_F(TrayTest, BalloonsCarryTheirIconFlagAndTextsCutToWhatTheShellTakes) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  tray->showBalloon("Vardelkin", "Программа продолжает работать. Дважды щёлкните значок, чтобы открыть окно.");
  // 300 units are more than the balloon's text field holds, so the final letter must be lost with
  // the rest of the tail.
  std::string longText(300, 'x');
  longText += "Я";
  tray->showWarningBalloon("Vardelkin: требуется участие", longText);
  const auto modified = rec.of(NIM_MODIFY);
  // One request per balloon: adding the icon and setting its version use other messages.
  ASSERT_EQ(modified.size(), 2u);
  const NOTIFYICONDATAW& info = modified[0].data;
  EXPECT_EQ(info.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(info.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
  EXPECT_EQ(info.hWnd, tray->messageWindow());
  EXPECT_EQ(info.uID, kTrayIconID);
  EXPECT_EQ(platform::win32::fromWide(info.szInfoTitle), "Vardelkin");
  EXPECT_EQ(platform::win32::fromWide(info.szInfo),
            "Программа продолжает работать. Дважды щёлкните значок, чтобы открыть окно.");
  const NOTIFYICONDATAW& warning = modified[1].data;
  EXPECT_EQ(warning.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(warning.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING));
  EXPECT_EQ(platform::win32::fromWide(warning.szInfoTitle), "Vardelkin: требуется участие");
  // The field's last place is for the NUL, so one unit less than its size remains.
  EXPECT_EQ(platform::win32::fromWide(warning.szInfo), std::string(std::size(warning.szInfo) - 1, 'x'));

  sendIconEvent(*tray, NIN_BALLOONUSERCLICK);
  EXPECT_EQ(counts.validation, 1);
}

// The tray's side of a validation need, through the icon the GUI really makes: the tooltip and
// one warning balloon per new set of reasons, the menu item enabled while the need lasts.
TEST_F(TrayTest, AValidationNeedReachesTheTooltipTheWarningBalloonAndTheMenu) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  ValidationState state;
  vk::testing::TrayOnly only(tray.get());
  TrayValidationNotice notice(only.deps(), state);
  // Also checks that the request is marked as carrying a tooltip, since szTip means nothing
  // without the flag.
  const auto tipOf = [&](const ShellCall& c) {
    EXPECT_EQ(c.data.uFlags & NIF_TIP, static_cast<UINT>(NIF_TIP));
    return platform::win32::fromWide(c.data.szTip);
  };
  StartupValidationNeed need;
  need.Runtime = true;
  // Long enough that the balloon's text has to be shortened; the second reason is short.
  need.addReason("Служба не отвечает: " + std::string(250, 'x'));
  need.addReason("DNS-Прокси остановлен.");
  notice.notifyTrayValidation(need);
  auto modified = rec.of(NIM_MODIFY);
  // The tooltip comes first and the warning balloon second; the checks below rely on that order.
  ASSERT_EQ(modified.size(), 2u);
  EXPECT_EQ(tipOf(modified[0]), kTrayValidationToolTip);
  const NOTIFYICONDATAW& balloon = modified[1].data;
  EXPECT_EQ(balloon.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING));
  EXPECT_EQ(platform::win32::fromWide(balloon.szInfoTitle), kTrayValidationBalloonTitle);
  // Cut by the notice, whole in the shell's field.
  EXPECT_EQ(platform::win32::fromWide(balloon.szInfo), trayValidationBalloonText(need.Reasons.front()));
  EXPECT_TRUE(tray->validationEnabled());

  // The same reasons in another order: the tooltip again, no second balloon.
  std::swap(need.Reasons[0], need.Reasons[1]);
  notice.notifyTrayValidation(need);
  modified = rec.of(NIM_MODIFY);
  // One request more than before, and the check below shows that it is not a balloon.
  ASSERT_EQ(modified.size(), 3u);
  EXPECT_EQ(modified[2].data.uFlags & NIF_INFO, 0u);

  // The icon added again after the shell restarts keeps the tooltip of the need.
  SendMessageW(tray->messageWindow(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_EQ(rec.of(NIM_ADD).size(), 2u);
  // addIcon() sends the stored tooltip; the default text would show here if it had not been kept.
  EXPECT_EQ(tipOf(rec.of(NIM_ADD)[1]), kTrayValidationToolTip);

  // An empty need ends the notice: the default tooltip returns and the menu item is disabled, in
  // one request and so without a balloon.
  notice.notifyTrayValidation(StartupValidationNeed{});
  modified = rec.of(NIM_MODIFY);
  ASSERT_EQ(modified.size(), 4u);
  EXPECT_EQ(tipOf(modified[3]), kTrayDefaultToolTip);
  EXPECT_FALSE(tray->validationEnabled());
}

// The shell shows 127 UTF-16 units of a tooltip: a longer one ends there, or one unit earlier
// where a character of two units would be halved.
TEST_F(TrayTest, ALongTooltipIsCutWhereTheShellEndsItNeverWithinACharacter) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // The limit is 127 units. After 126 letters the cut would fall inside the emoji, so 126 remain;
  // after 125 the emoji ends exactly at 127 and stays. In the last case 100 + 1 + 26 makes 127, as
  // the Cyrillic letter is two bytes in UTF-8 but one unit here.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"Vardelkin — требуется участие пользователя", "Vardelkin — требуется участие пользователя"},
      {std::string(127, 'x'), std::string(127, 'x')},
      {std::string(120, 'x') + std::string(20, 'y'), std::string(120, 'x') + std::string(7, 'y')},
      {std::string(126, 'x') + emoji + "z", std::string(126, 'x')},
      {std::string(125, 'x') + emoji + "z", std::string(125, 'x') + emoji},
      {std::string(60, 'x') + std::string(40, 'x') + "Я" + std::string(100, 'z'),
       std::string(100, 'x') + "Я" + std::string(26, 'z')},
  };
  for (const auto& c : cases) {
    tray->setToolTip(c.text);
    // One icon serves all the cases, so the newest request is the one that belongs to this text.
    const auto modified = rec.of(NIM_MODIFY);
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(platform::win32::fromWide(modified.back().data.szTip), c.shown) << c.text;
  }
}

TEST_F(TrayTest, TheShellsRestartAddsTheIconAgain) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  ASSERT_EQ(rec.of(NIM_ADD).size(), 1u);
  // Registering the same string gives the same number the icon listens for, so this looks like the
  // shell's broadcast.
  SendMessageW(tray->messageWindow(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const auto added = rec.of(NIM_ADD);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[1].data.hWnd, added[0].data.hWnd);
  EXPECT_EQ(added[1].data.hIcon, added[0].data.hIcon);
  EXPECT_EQ(std::wstring(added[1].data.szTip), kTrayToolTip);
  // The restarted shell has to be asked for version 4 again, or the events would be decoded by the
  // wrong protocol.
  EXPECT_EQ(rec.of(NIM_SETVERSION).size(), 2u);
}

TEST_F(TrayTest, RemovalDeletesTheIconOnceAndLeavesNothing) {
  auto tray = make(rec.shell());
  ASSERT_NE(tray, nullptr);
  // Kept, because messageWindow() is null after removal.
  HWND window = tray->messageWindow();
  tray->remove();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(tray->messageWindow(), nullptr);
  EXPECT_FALSE(tray->validationEnabled());
  // Must be dropped silently: NIM_MODIFY is expected to be absent below.
  tray->showBalloon("Vardelkin", "после удаления");
  tray->remove();
  // The destructor calls remove() a third time, and still only one deletion may reach the shell.
  tray.reset();
  const auto deleted = rec.of(NIM_DELETE);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].data.hWnd, window);
  EXPECT_EQ(deleted[0].data.uID, kTrayIconID);
  EXPECT_TRUE(rec.of(NIM_MODIFY).empty());
}

// The shell's side of closing and exiting, as the toolkit-free view leaves it to the shell: the
// close box hides the window to the tray when there is one (the balloon comes once), and
// otherwise, as the menu's "Закрыть" always does, the GUI exits and the icon goes.
class CloseToTray {
 public:
  // The callbacks and the subclass keep this pointer, so the object must not move while they are
  // in place.
  CloseToTray(HWND window, const TrayFactory& factory) : window_(window) {
    auto made = factory(
        {.open = [this] { bringWindowToFront(window_); }, .validation = nullptr, .close = [this] { requestExit(); }});
    // A failure is not reported; an empty tray_ is what later makes the close box exit.
    if (made) tray_ = std::move(*made);
    SetWindowSubclass(window_, &CloseToTray::subclass, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  // Undone while the object is still whole: afterwards the main window's messages no longer reach
  // it.
  ~CloseToTray() { RemoveWindowSubclass(window_, &CloseToTray::subclass, 1); }

  TrayIconView* tray() const { return tray_.get(); }
  bool exiting = false;

 private:
  void requestExit() {
    // A second request must not post another quit message.
    if (exiting) return;
    exiting = true;
    // This may run from the icon's own menu command, so the icon is destroyed inside its window
    // procedure. That works because run() holds a copy of the callback and touches nothing of the
    // icon afterwards.
    if (tray_) tray_->remove();
    tray_.reset();
    PostQuitMessage(0);
  }
  void closing() {
    if (tray_) {
      ShowWindow(window_, SW_HIDE);
      // Remembered for the object's life, so hiding the window again stays silent.
      if (!balloonShown_) {
        balloonShown_ = true;
        tray_->showBalloon("Vardelkin", "Программа продолжает работать. Дважды щёлкните значок, чтобы открыть окно.");
      }
    } else {
      requestExit();
    }
  }
  static LRESULT CALLBACK subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    auto* shell = reinterpret_cast<CloseToTray*>(self);
    // Returning 0 keeps the default handling from destroying the window. Once exiting is set,
    // WM_CLOSE goes on to that default handling.
    if (message == WM_CLOSE && !shell->exiting) {
      shell->closing();
      return 0;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
  }

  HWND window_;
  std::unique_ptr<TrayIconView> tray_;
  bool balloonShown_ = false;
};

// The code of a WM_QUIT that the pumps left queued for the loop.
std::optional<int> takeQuit() {
  MSG msg;
  // The filter lets only WM_QUIT through. It is removed from the queue, so it cannot end the
  // message loop of a later test.
  if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return static_cast<int>(msg.wParam);
  return std::nullopt;
}

TEST_F(TrayTest, TheCloseBoxHidesToTheTrayWithOneBalloonAndCloseFromTheMenuExits) {
  CloseToTray shell(w.window, win32TrayFactory(w.window, rec.shell()));
  ASSERT_NE(shell.tray(), nullptr);
  // The cast holds because win32TrayFactory makes this type. The handle is kept for the check
  // after the icon is gone.
  HWND trayWindow = static_cast<Win32TrayIcon*>(shell.tray())->messageWindow();
  // The second round shows that the window can be hidden again and that the balloon does not come
  // twice.
  for (int round = 0; round < 2; ++round) {
    // Posted like a real click on the close box, so the pump below has to deliver it.
    PostMessageW(w.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !IsWindowVisible(w.window); }, 20s)) << "round " << round;
    EXPECT_TRUE(IsWindow(w.window));
    EXPECT_FALSE(shell.exiting);
    // The menu's "Открыть" shows it again.
    SendMessageW(trayWindow, WM_COMMAND, MAKEWPARAM(kTrayOpenCommand, 0), 0);
    EXPECT_TRUE(IsWindowVisible(w.window));
  }
  // Two rounds of hiding, but a single request: the balloon.
  ASSERT_EQ(rec.of(NIM_MODIFY).size(), 1u);
  EXPECT_EQ(rec.of(NIM_MODIFY)[0].data.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));

  // Sent, not posted, so the icon is already gone when the next line runs.
  SendMessageW(trayWindow, WM_COMMAND, MAKEWPARAM(kTrayCloseCommand, 0), 0);
  EXPECT_TRUE(shell.exiting);
  EXPECT_EQ(shell.tray(), nullptr);
  EXPECT_EQ(rec.of(NIM_DELETE).size(), 1u);
  EXPECT_FALSE(IsWindow(trayWindow));
  // Runs what is still queued; the quit message must remain for takeQuit().
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(takeQuit(), 0);
}

TEST_F(TrayTest, WithoutATrayTheCloseBoxExits) {
  // The refused icon makes the factory fail, which leaves the shell without a tray.
  rec.addAnswer = FALSE;
  CloseToTray shell(w.window, win32TrayFactory(w.window, rec.shell()));
  ASSERT_EQ(shell.tray(), nullptr);
  PostMessageW(w.window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpMessagesUntil([&] { return shell.exiting; }, 20s));
  EXPECT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(takeQuit(), 0);
  // There was no icon to show a balloon with, and none may be attempted.
  EXPECT_TRUE(rec.of(NIM_MODIFY).empty());
}

TEST_F(TrayTest, ACallbackMayRemoveTheIconItCameFrom) {
  // Declared before the icon is made, because the callback refers to this variable.
  std::unique_ptr<Win32TrayIcon> tray;
  auto made = Win32TrayIcon::create(
      w.window, {.open = nullptr, .validation = nullptr, .close = [&tray] { tray.reset(); }}, rec.shell());
  ASSERT_TRUE(made.has_value());
  // The icon has to be owned by tray, not made, or the callback would reset an empty pointer.
  tray = std::move(*made);
  HWND window = tray->messageWindow();
  // The object is destroyed while its own handle() is still running, which must then return
  // without touching a member.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(kTrayCloseCommand, 0), 0);
  EXPECT_EQ(tray, nullptr);
  EXPECT_FALSE(IsWindow(window));
  // The deletion comes from the destructor alone, as the callback does not call remove().
  EXPECT_EQ(rec.of(NIM_DELETE).size(), 1u);
}

}  // namespace
}  // namespace vk::gui::win32

// The program's dialogs and questions built from their real descriptions and shown by the Win32
// prompts over a real owner window, under wine at the prefix's DPI: titles, texts, sizes and
// buttons, the answer of each way of closing them, the runtime validation dialog that its owner
// changes and closes while it runs, and the consent questions whose answers the flows act on.
#include "gui/win32/win32_prompts.h"

#include <dlgs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/config.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/test_keyboard_win32.h"
#include "gui/win32/test_monospaced_font_win32.h"
#include "gui/win32/test_window_win32.h"
#include "guiviews/framework/server_text.h"
#include "platform/win32/wide.h"
#include "support/described_dialogs.h"
#include "support/monospaced_text.h"
#include "support/temp_dir.h"

namespace vk::gui::win32 {
namespace {

using Act = std::function<void(HWND)>;

// A dialog of the prompts or a message box: a shown window owned by the owner.
std::vector<HWND> shownOver(HWND owner) {
  // The callback is a lambda without captures, as a Win32 callback must be, so the owner to look
  // for and the list to fill travel through the LPARAM. The struct can live on the stack because
  // the enumeration ends before this function returns.
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{owner, {}};
  // Looks at this thread's windows alone: the prompts run their modal loops on the thread that
  // calls them, so their windows belong to it.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        // GW_OWNER compares the direct owner, so a prompt over a dialog is not found when the main
        // window is asked for; innermostOver walks that chain. A built but hidden dialog does not
        // count, which lets a test see that one was never shown.
        if (IsWindowVisible(h) && GetWindow(h, GW_OWNER) == s->owner) s->found.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// "#32770" is the class of the system's own dialogs, so the common file dialog answers true here
// as well, not just message boxes. A longer class name is cut to 15 characters and cannot equal
// this short one.
bool isMessageBox(HWND h) {
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  return lstrcmpW(cls, L"#32770") == 0;
}

// Finds the first descendant, at any depth, that match accepts, or null. The callback returns
// FALSE on a hit to stop the enumeration, so later matches are never looked at. match is held by
// reference, which is enough because the search is over before the call returns.
HWND childOf(HWND parent, const std::function<bool(HWND)>& match) {
  struct Search {
    const std::function<bool(HWND)>& match;
    HWND found = nullptr;
  } search{match};
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (!s->match(h)) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Both the window class and the caption must fit, so a label with the same words is not taken for
// the button. The class is compared without case, the caption exactly.
HWND findButton(HWND dialog, const std::string& text) {
  return childOf(dialog, [&](HWND h) {
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    return lstrcmpiW(cls, L"BUTTON") == 0 && controlText(h) == text;
  });
}

HWND childOfClass(HWND dialog, const wchar_t* cls) {
  return childOf(dialog, [cls](HWND h) {
    wchar_t name[16] = {};
    GetClassNameW(h, name, 16);
    return lstrcmpiW(name, cls) == 0;
  });
}

using testing::clickable;

// Makes an act that clicks the button with this caption. A failed ASSERT returns from the lambda
// alone, leaving the dialog open for the watchdog to close. BM_CLICK is sent, not posted, so the
// button has handled the click before the act goes on to its next line.
Act click(std::string text) {
  return [text](HWND d) {
    HWND b = findButton(d, text);
    ASSERT_NE(b, nullptr) << text;
    ASSERT_TRUE(clickable(b)) << text;
    SendMessageW(b, BM_CLICK, 0, 0);
  };
}
// The keys are posted, not sent: runOpenDialog looks for Esc in the messages its loop fetches, and
// a sent message would go straight to the window procedure past that check. The lParam of 0 leaves
// bit 30 clear, so UnaskedKeys sees a fresh press and lets it through while the dialog is active.
const Act pressEsc = [](HWND d) { PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0); };
// Enter goes to the focused control, as from a real keyboard, so that a focused button can win
// over the default one. The dialog itself gets it when nothing has the focus.
const Act pressEnter = [](HWND d) { PostMessageW(GetFocus() ? GetFocus() : d, WM_KEYDOWN, VK_RETURN, 0); };
// The system command that the title bar's close box gives; default handling turns it into
// WM_CLOSE.
const Act closeBox = [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); };

// A control that was given no font returns null for WM_GETFONT; GetObjectW then fails and the
// zeroed structure comes back, with weight 0 and height 0, which fails the heading checks instead
// of passing by chance.
LOGFONTW fontOf(HWND control) {
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf;
}

using vk::testing::DescribedDialog;
using vk::testing::recoveryVerdict;
using vk::testing::validationNeed;

// Drives prompts that block their caller. A test hands whileAnswering its acts and a function that
// shows something; thread timers fire inside the prompt's own modal loop and pass the window that
// came up to the next act. The timer callbacks carry no user data, so they reach the running test
// through active().
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a timer can fire, since the callbacks use the pointer without a null check.
    active() = this;
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }
  void TearDown() override { active() = nullptr; }

  // Runs show; each dialog or message box that comes up over the owner is handed to the next
  // act, which must close it. Whatever is still open 10 s later is closed, so a failing test
  // ends.
  template <class F>
  auto whileAnswering(std::vector<Act> acts, F show) {
    // Reset on every call because many tests call this in a loop, and handled must count this run
    // alone.
    acts_ = std::move(acts);
    handled = 0;
    current_ = nullptr;
    timedOut_ = false;
    // A timer without a window gets its callback from DispatchMessage, so it runs in whichever
    // loop is pumping: that of runOpenDialog, a message box or the file dialog. This is what lets
    // an act run while show() has not yet returned.
    const UINT_PTR poll = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { active()->poll(); });
    const UINT_PTR watchdog = SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { active()->closeAll(); });
    // The result is stored in a variable, so show must return a value; callers with nothing to
    // return end with "return 0".
    auto answer = show();
    // The timers are stopped before the test goes on, so that a late tick cannot start an act in a
    // later message loop. Without a window they are known by the id SetTimer returned.
    KillTimer(nullptr, poll);
    KillTimer(nullptr, watchdog);
    EXPECT_FALSE(timedOut_) << "a dialog stayed open";
    EXPECT_TRUE(IsWindowEnabled(owner.window));
    EXPECT_TRUE(shownOver(owner.window).empty()) << "nothing is left once answered";
    return answer;
  }

  // Returns a reference to the static pointer, so the same function both sets and reads it.
  static PromptTest*& active() {
    static PromptTest* test = nullptr;
    return test;
  }

  // Hands a newly shown window to the next act. With two acts, the first box makes handled 1 and
  // runs acts_[0]; when that box gives way to another, the new handle differs from current_, so
  // handled becomes 2 and acts_[1] runs. Ticks after that return at the first line.
  void poll() {
    if (handled >= acts_.size()) return;
    for (HWND h : shownOver(owner.window)) {
      // The window already handed out stays visible until its loop ends, and without this test the
      // next tick would give it the following act too.
      if (h == current_) continue;
      current_ = h;
      // Read before the act, because the act may close the dialog and so enable the owner again.
      ownerDisabled = !IsWindowEnabled(owner.window);
      // handled is raised before the act's body runs: an act may pump messages itself, as the
      // password test does, and a tick in there must not start the same act a second time.
      acts_[handled++](h);
      return;
    }
  }

  // The watchdog's way out for a test whose act did not close its window. It marks the run as
  // timed out for each window still shown, and whileAnswering reports that once show returns.
  void closeAll() {
    for (HWND h : shownOver(owner.window)) {
      timedOut_ = true;
      if (!isMessageBox(h)) {
        PostMessageW(h, WM_CLOSE, 0, 0);
      } else {
        // A Yes/No box has its close box disabled, so it is ended with a command in place of
        // WM_CLOSE: No when it has that button, else OK.
        PostMessageW(h, WM_COMMAND, GetDlgItem(h, IDNO) != nullptr ? IDNO : IDOK, 0);
      }
    }
  }

  ValidationDialogDeps validationDeps() { return vk::testing::validationDialogDeps(prompts, log); }

  testing::TestWindow owner;
  std::unique_ptr<Win32UIDispatcher> dispatcher = std::move(Win32UIDispatcher::create().value());
  std::atomic<bool> exiting{false};
  // The lambda reads owner.window anew for each prompt. Win32Prompts keeps a reference to exiting,
  // so exiting must be declared above it: members are destroyed in reverse order, and the flag
  // outlives the prompts.
  Win32Prompts prompts{[this] { return owner.window; }, exiting};
  // How many acts were started in the last run. It cannot exceed the number of acts given, and 0
  // means that no window was seen at all.
  std::size_t handled = 0;
  bool ownerDisabled = false;
  std::vector<std::string> log;

 private:
  std::vector<Act> acts_;
  HWND current_ = nullptr;
  bool timedOut_ = false;
};

class DialogTest : public PromptTest {
 protected:
  std::vector<DescribedDialog> dialogs() { return vk::testing::describedDialogs(log, true); }
  // Scales a described length from 96 DPI to the DPI the test expects, rounding to the nearest
  // pixel: 100 becomes 150 at 144 DPI, and 75 at 120 DPI is 93.75, so 94.
  int px(int v) const { return MulDiv(v, static_cast<int>(testing::expectedDPI()), 96); }
  // The title and the initial client size; a fixed dialog has no frame to drag and keeps its size.
  // A dialog larger than the desktop's work area at this DPI is made smaller to fit it, and the
  // whole dialog lies within the work area.
  void expectTitleAndSize(HWND d, const std::string& title, int width, int height, bool fixed) const {
    EXPECT_EQ(controlText(d), title);
    RECT client{}, frame{}, work{};
    GetClientRect(d, &client);
    GetWindowRect(d, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height. What the
    // window has beyond them is borders and title bar: a window 416 wide with a client area of 400
    // has 16 of frame.
    const LONG frameWidth = (frame.right - frame.left) - client.right;
    const LONG frameHeight = (frame.bottom - frame.top) - client.bottom;
    // With a frame of 39 and a work area of 768, a described height of 600 needs 639 and must be
    // met exactly. A height of 1200 needs 1239, so the client must be smaller than 1200 and at
    // most 807; that bound is loose, and the position check further down holds the window itself
    // to the work area.
    const auto expectSide = [](LONG side, int described, LONG frameSide, LONG workSide) {
      if (described + frameSide <= workSide) {
        EXPECT_EQ(side, described);
      } else {
        EXPECT_LT(side, described);
        EXPECT_LE(side, workSide + frameSide);
      }
    };
    expectSide(client.right, px(width), frameWidth, work.right - work.left);
    expectSide(client.bottom, px(height), frameHeight, work.bottom - work.top);
    EXPECT_TRUE(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
                frame.bottom <= work.bottom)
        << frame.left << "," << frame.top << " " << frame.right - frame.left << "x" << frame.bottom - frame.top;
    // WS_THICKFRAME is the border the user can drag to resize.
    EXPECT_EQ((GetWindowLongPtrW(d, GWL_STYLE) & WS_THICKFRAME) == 0, fixed);
  }
};

// One act does all the checking while the dialog is open, since its controls are gone once
// runOpenDialog returns, and ends by clicking the accepting button so that show comes back with
// true.
TEST_F(DialogTest, EachDialogShowsItsTextsAtItsSizeOverTheOwner) {
  for (const DescribedDialog& c : dialogs()) {
    SCOPED_TRACE(c.name);
    const bool accepted = whileAnswering(
        {[&](HWND d) {
          EXPECT_FALSE(isMessageBox(d));
          expectTitleAndSize(d, c.title, c.width, c.height, c.fixedSize);
          MINMAXINFO limits{};
          // A maximum far above any real size is filled in first. A fixed dialog must overwrite it
          // with its own frame, while a resizable one must leave it, so reading back 100000 shows
          // that no upper limit was set.
          limits.ptMaxTrackSize = {100000, 100000};
          SendMessageW(d, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
          RECT frame{};
          GetWindowRect(d, &frame);
          if (c.fixedSize) {
            EXPECT_EQ(limits.ptMaxTrackSize.x, frame.right - frame.left);
            EXPECT_EQ(limits.ptMaxTrackSize.y, frame.bottom - frame.top);
            // Equal minimum and maximum leave no room to resize, whatever the border style says.
            EXPECT_EQ(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
          } else {
            EXPECT_LT(limits.ptMinTrackSize.x, frame.right - frame.left);
            EXPECT_EQ(limits.ptMaxTrackSize.x, 100000);
          }

          HWND heading = childOf(d, [&](HWND h) { return controlText(h) == c.heading; });
          ASSERT_NE(heading, nullptr);
          EXPECT_GE(fontOf(heading).lfWeight, FW_BOLD);
          // A font height is negative when it means the character height, hence the absolute
          // value. The expected size is 11 points: at 96 DPI 11 * 96 / 72 is 14.67, so 15 pixels.
          EXPECT_EQ(std::abs(fontOf(heading).lfHeight), MulDiv(11, static_cast<int>(testing::expectedDPI()), 72));
          HWND box = childOfClass(d, L"EDIT");
          ASSERT_NE(box, nullptr);
          const auto style = GetWindowLongPtrW(box, GWL_STYLE);
          EXPECT_TRUE(style & ES_READONLY);
          EXPECT_TRUE(style & WS_VSCROLL);
          EXPECT_EQ(controlText(box), c.text);

          HWND accept = findButton(d, c.accept);
          HWND cancel = findButton(d, c.cancel);
          ASSERT_NE(accept, nullptr);
          ASSERT_NE(cancel, nullptr);
          RECT a{}, b{};
          GetWindowRect(accept, &a);
          GetWindowRect(cancel, &b);
          // The described width is a lower bound, which leaves a button free to be wider.
          EXPECT_GE(a.right - a.left, px(c.acceptWidth));
          EXPECT_GE(b.right - b.left, px(c.cancelWidth));
          EXPECT_LT(a.right, b.left) << "the action comes first";
          // The button type sits in the low bits of the style and is compared under its mask,
          // because BS_DEFPUSHBUTTON is a value there and not a flag of its own. The default
          // button is the one Enter presses while no other button has the focus.
          EXPECT_EQ((GetWindowLongPtrW(c.enterAccepts ? accept : cancel, GWL_STYLE) & BS_TYPEMASK), BS_DEFPUSHBUTTON);
          // Comes last, since the answer ends the dialog's loop.
          click(c.accept)(d);
        }},
        [&] { return c.show(prompts); });
    EXPECT_EQ(handled, 1u);
    EXPECT_TRUE(ownerDisabled) << "modal over its owner";
    EXPECT_TRUE(accepted);
  }
  EXPECT_TRUE(log.empty());
}

// Shows every described dialog once for each way of closing it, so an answer left over from one
// run would show up as a wrong result in the next.
TEST_F(DialogTest, OnlyTheActionButtonAndEnterOnItAcceptADialog) {
  for (const DescribedDialog& c : dialogs()) {
    // Where Enter goes depends on the dialog: enterAccepts says whether its default button is the
    // accepting one, so the same key must give true in one dialog and false in another.
    const struct {
      const char* name;
      Act close;
      bool accepted;
    } ways[] = {
        {"action button", click(c.accept), true},
        {"Enter presses the default button", pressEnter, c.enterAccepts},
        {"cancel button", click(c.cancel), false},
        {"Enter presses the focused button, not the default one",
         [cancel = c.cancel](HWND d) {
           // The focus is moved to the cancel button first, so Enter must give false even in a
           // dialog whose default button accepts.
           SetFocus(findButton(d, cancel));
           pressEnter(d);
         },
         false},
        {"Esc", pressEsc, false},
        {"close box", closeBox, false},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(c.name) + ": " + way.name);
      EXPECT_EQ(whileAnswering({way.close}, [&] { return c.show(prompts); }), way.accepted);
      EXPECT_EQ(handled, 1u);
    }
  }
}

// The runtime offer comes up while the user works elsewhere: a Space held down for another
// window presses none of its buttons, and Enter there takes the harmless «Позже».
TEST_F(DialogTest, TheRuntimeOfferTakesNoKeyHeldFromBeforeAndEnterThereIsLater) {
  ValidationDialogs dialogs(validationDeps());
  const bool accepted =
      whileAnswering({[](HWND d) {
                       HWND repair = findButton(d, "Проверить и исправить");
                       ASSERT_NE(repair, nullptr);
                       // Bit 30 of a key message says the key was already down. UnaskedKeys does
                       // not record such a press as its own, so it drops the press, and then the
                       // release as well because the key is not in its set.
                       const LPARAM held = LPARAM{1} << 30;
                       PostMessageW(repair, WM_KEYDOWN, VK_SPACE, held);
                       // Bit 31 marks a release. Let through, this pair would press the accepting
                       // button, as Space does on a button, and accepted would come out true.
                       PostMessageW(repair, WM_KEYUP, VK_SPACE, held | (LPARAM{1} << 31));
                       // This press has bit 30 clear and so counts as made in the dialog. It is
                       // the one that closes it, through the default button.
                       pressEnter(d);
                     }},
                     [&] { return dialogs.showValidationDialog(validationNeed({"Сбой."}, true), true); });
  EXPECT_EQ(handled, 1u);
  EXPECT_FALSE(accepted);
}

// wine clicks a disabled button: it must answer nothing, and Esc then closes.
TEST_F(DialogTest, ADisabledButtonAnswersNothing) {
  const auto answer =
      whileAnswering({[](HWND d) {
                       HWND accept = findButton(d, kDNSBackupRecoveryAcceptText);
                       ASSERT_NE(accept, nullptr);
                       EXPECT_FALSE(IsWindowEnabled(accept));
                       // If the click did answer, the loop would end with the button's action
                       // before it reached the posted Esc, and the answer would not be empty.
                       SendMessageW(accept, BM_CLICK, 0, 0);
                       pressEsc(d);
                     }},
                     [&] { return prompts.runDialog(dnsBackupRecoveryDialogDescription(recoveryVerdict(false))); });
  // Closing a dialog without an answer is a success that holds an empty string; a failed Result
  // means the dialog could not be shown.
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "");
}

// Where the focus should be as a dialog opens: the field read first (a line or text it takes,
// a list), else its default button, else the control read first.
HWND expectedFirstField(HWND d) {
  // Three candidates are gathered in one pass, and the order in which the controls come does not
  // matter: readAfter decides which field and which control is read first.
  HWND first = nullptr, byDefault = nullptr, any = nullptr;
  for (HWND h : testing::keyboardControls(d)) {
    if (any == nullptr || testing::readAfter(h, any)) any = h;
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    const auto style = GetWindowLongPtrW(h, GWL_STYLE);
    // A read-only edit box does not count as a field, so a dialog that merely shows text is
    // expected to open on its default button.
    const bool field = lstrcmpiW(cls, L"LISTBOX") == 0 || (lstrcmpiW(cls, L"EDIT") == 0 && (style & ES_READONLY) == 0);
    if (field && (first == nullptr || testing::readAfter(h, first))) first = h;
    if (lstrcmpiW(cls, L"BUTTON") == 0 && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) byDefault = h;
  }
  if (first != nullptr) return first;
  return byDefault != nullptr ? byDefault : any;
}

TEST_F(DialogTest, EveryDialogOpensInItsFirstFieldTabWalksItsControlsAndTheFocusComesBackAfterIt) {
  std::vector<std::pair<std::string, std::function<void()>>> shows;
  // Each description is copied into its lambda: dialogs() returns a temporary vector that is
  // destroyed when this loop ends, while the lambdas are called in the next one.
  for (const DescribedDialog& c : dialogs()) shows.emplace_back(c.name, [&, c] { (void)c.show(prompts); });
  for (const vk::testing::DescribedRulesDialog& c : vk::testing::describedRulesDialogs()) {
    shows.emplace_back(c.name, [&, c] { c.show(prompts); });
  }
  for (const auto& [name, show] : shows) {
    SCOPED_TRACE(name);
    // The user was on the owner's second control, not the one the window starts from.
    SetFocus(owner.edit);
    whileAnswering({[&](HWND d) {
                     EXPECT_EQ(GetFocus(), expectedFirstField(d)) << testing::nameOf(GetFocus());
                     // The walk has to come before Esc, as it needs the dialog open and its
                     // controls alive.
                     testing::expectTabWalksEveryControl(d);
                     pressEsc(d);
                   }},
                   [&] {
                     show();
                     return 0;
                   });
    EXPECT_EQ(handled, 1u);
    // runOpenDialog makes the owner active again, which alone does not bring back the control;
    // FocusKept, destroyed as the call returns, does that through the window or by SetFocus.
    EXPECT_EQ(GetFocus(), owner.edit) << "the focus is back where the user was";
  }
}

// These three do not go through runOpenDialog's loop, so each has to keep the focus itself with
// FocusKept.
TEST_F(PromptTest, TheFocusComesBackAfterAMessageBoxAQuestionAndAFileDialog) {
  struct Case {
    const char* name;
    UINT answer;  // the command that closes it
    std::function<void()> show;
  };
  // Each window is closed by a command it has a button for: OK for the plain box, No for the
  // question and Cancel for the file dialog.
  const Case cases[] = {
      {"error box", IDOK,
       [&] { prompts.messageBox("Vardelkin", "Прокси не запущен: порт 53 занят.", MessageIcon::error); }},
      {"question", IDNO, [&] { (void)prompts.askYesNo("Vardelkin", "Продолжить?", MessageIcon::warning); }},
      {"file dialog", IDCANCEL, [&] { (void)prompts.chooseOpenFile("Выберите EXE", "All files (*.*)|*.*"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFocus(owner.edit);
    whileAnswering({[&c](HWND d) { PostMessageW(d, WM_COMMAND, c.answer, 0); }}, [&] {
      c.show();
      return 0;
    });
    EXPECT_EQ(handled, 1u);
    EXPECT_EQ(GetFocus(), owner.edit);
  }
}

// The password is typed where the prompt opens, and Enter logs in with it.
TEST_F(PromptTest, ThePasswordTypedAsThePromptOpensIsWhatEnterLogsInWith) {
  // The characters go to whatever has the focus, without looking up the field, so the test fails
  // if the prompt opens anywhere but in its password field.
  const CommonRulesPassword got = whileAnswering({[](HWND d) {
                                                   EXPECT_NE(GetFocus(), nullptr);
                                                   for (wchar_t ch : std::wstring(L"пароль-7")) {
                                                     PostMessageW(GetFocus(), WM_CHAR, ch, 0);
                                                   }
                                                   // Handles the posted characters before Enter is
                                                   // posted. The timer can tick in here too, but
                                                   // handled already equals the number of acts, so poll
                                                   // returns at once.
                                                   ASSERT_TRUE(pumpMessagesUntilIdle());
                                                   pressEnter(d);
                                                 }},
                                                 [&] { return promptCommonRulesPassword(prompts); });
  EXPECT_EQ(handled, 1u) << "no message box asks for the password";
  EXPECT_TRUE(got.confirmed);
  EXPECT_EQ(got.password, "пароль-7");
}

TEST_F(PromptTest, AnOpenRuntimeDialogFollowsTheProblemAndClosesItselfOnceItIsGone) {
  ValidationDialogs dialogs(validationDeps());
  const StartupValidationNeed first = validationNeed({"DNS-Прокси не отвечает."}, true);
  const StartupValidationNeed more = validationNeed({"DNS-Прокси не отвечает.", "Служба остановлена."}, true);
  bool stayedOpen = false;
  // The act clicks nothing. The dialog has to end through the last refresh, and the wait then
  // returns as if it had been cancelled, which is why accepted is false.
  const bool accepted = whileAnswering({[&](HWND d) {
                                         EXPECT_TRUE(dialogs.runtimeDialogOpen());
                                         HWND box = childOfClass(d, L"EDIT");
                                         ASSERT_NE(box, nullptr);
                                         // The text must change in the window already open: the
                                         // same box is read again, and handled stays 1, so no
                                         // second dialog came up.
                                         dialogs.refreshRuntimeValidationDialog(more, false);
                                         EXPECT_EQ(controlText(box), startupValidationDialogText(more));
                                         // A partial snapshot may just have missed the problem.
                                         dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, false);
                                         // Noted before the next call, which is expected to end
                                         // the dialog.
                                         stayedOpen = IsWindowVisible(d) != FALSE;
                                         // The same empty need as before, but now marked complete,
                                         // so it is taken as proof that the problem is gone.
                                         dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, true);
                                       }},
                                       [&] { return dialogs.showValidationDialog(first, true); });
  EXPECT_EQ(handled, 1u);
  EXPECT_TRUE(stayedOpen);
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(dialogs.runtimeValidationRecovered);
  EXPECT_FALSE(dialogs.runtimeDialogOpen());
  // With the dialog closed there is nothing left to update, and the refresh must leave the log
  // empty.
  dialogs.refreshRuntimeValidationDialog(more, true);
  EXPECT_TRUE(log.empty());
}

TEST_F(PromptTest, AnOpenDialogHandedOverAndCancelledAtOnceIsNeverShown) {
  const UINode d = validationDialogDescription(validationNeed({"Сбой."}, true), true);
  bool reached = false;
  // The click is there as a trap: it would run if the dialog were shown even for a moment, and
  // handled would be 1.
  const auto answer = whileAnswering({click("Проверить и исправить")}, [&] {
    return prompts.runOpenDialog(d, [&](UIOpenDialog& open) {
      // The callback runs after the dialog is built and before it is shown, so its slots can be
      // found already. The cancel then sets the flag that keeps ShowWindow from being called and
      // the loop from being entered.
      reached = open.slot(kValidationDialogTextSlot) != nullptr;
      open.cancel();
    });
  });
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "");
  EXPECT_TRUE(reached);
  EXPECT_EQ(handled, 0u);
  // And one that is not cancelled answers its button.
  const auto pressed =
      whileAnswering({click("Проверить и исправить")}, [&] { return prompts.runOpenDialog(d, [](UIOpenDialog&) {}); });
  ASSERT_TRUE(pressed) << pressed.error().message();
  // The answer is the action from the description, not the caption that was clicked.
  EXPECT_EQ(*pressed, kValidationDialogAccept);
}

// Puts the buttons in the order they are seen, by the left edge on the screen, because the
// enumeration order need not match it. Buttons in different rows would be mixed together.
std::vector<HWND> buttonsLeftToRight(HWND dialog) {
  std::vector<HWND> out;
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM p) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        // The class alone decides, so check boxes and group boxes, which are also of class BUTTON,
        // would be counted as well.
        if (lstrcmpiW(cls, L"BUTTON") == 0) reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  std::sort(out.begin(), out.end(), [](HWND a, HWND b) {
    RECT ra{}, rb{};
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  return out;
}

TEST_F(DialogTest, EachRuleDialogShowsItsSizesButtonsAndMonospacedText) {
  for (const vk::testing::DescribedRulesDialog& c : vk::testing::describedRulesDialogs()) {
    SCOPED_TRACE(c.name);
    whileAnswering(
        {[&](HWND d) {
          expectTitleAndSize(d, c.title, c.width, c.height, c.fixedSize);
          const std::vector<HWND> buttons = buttonsLeftToRight(d);
          // Must hold before the loop, which uses the same index for the found and the described
          // buttons.
          ASSERT_EQ(buttons.size(), c.buttons.size());
          for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(controlText(buttons[i]), c.buttons[i].first);
            RECT r{};
            GetWindowRect(buttons[i], &r);
            EXPECT_GE(r.right - r.left, px(c.buttons[i].second));
            // A dialog with no default button has a null name here, and then none of its buttons
            // may carry the default style.
            const bool byDefault = c.defaultButton != nullptr && c.buttons[i].first == std::string(c.defaultButton);
            EXPECT_EQ((GetWindowLongPtrW(buttons[i], GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON, byDefault);
          }
          // Asks for a multiline edit, so a one-line input field in the same dialog is not
          // mistaken for the text box.
          HWND box = childOf(d, [](HWND h) {
            wchar_t cls[16] = {};
            GetClassNameW(h, cls, 16);
            return lstrcmpiW(cls, L"EDIT") == 0 && (GetWindowLongPtrW(h, GWL_STYLE) & ES_MULTILINE);
          });
          // A null boxStart describes a dialog without such a text, and nothing is asked of the
          // box then.
          if (c.boxStart != nullptr) {
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(GetWindowLongPtrW(box, GWL_STYLE) & ES_READONLY);
            // The face wine's fonts give depends on the machine; what the text needs does not.
            EXPECT_TRUE(testing::fixedPitchFontHolding(
                box, platform::win32::toWide(controlText(box) + vk::testing::kMonospacedSample).value()));
            EXPECT_TRUE(controlText(box).starts_with(c.boxStart)) << controlText(box);
          }
          pressEsc(d);
        }},
        [&] {
          c.show(prompts);
          return 0;
        });
    EXPECT_EQ(handled, 1u);
    EXPECT_TRUE(ownerDisabled) << "modal over its owner";
  }
}

// The innermost shown window of those owned by the owner, through the owners' chain.
HWND innermostOver(HWND owner) {
  // Returns within the first pass, as a modal prompt leaves its owner disabled and a second one
  // beside it is not expected. With a message box over a prompt over the list, the calls go from
  // list to prompt to box and give the box; once it closes, they give the prompt again.
  for (HWND h : shownOver(owner)) {
    HWND inner = innermostOver(h);
    return inner != nullptr ? inner : h;
  }
  return nullptr;
}

// The common-list dialog's prompts and its history come up over it, not over the main window,
// and the user's clicks drive them: the password refused when blank, editing opened by the
// login, a version chosen and compared by a double click.
TEST_F(PromptTest, TheCommonListDialogOwnsItsPromptsAndItsHistory) {
  // whileAnswering cannot drive this test: it looks only at windows owned directly by the main
  // window, while here prompts open over other dialogs and the same dialog is visited several
  // times.
  struct Run {
    std::vector<Act> acts;
    std::size_t next = 0;
    HWND current = nullptr;
    HWND owner = nullptr;
  };
  // Static so that the timer callbacks, which can capture nothing, can reach it. It points to the
  // local r and is cleared before the test ends.
  static Run* run = nullptr;
  Run r;
  r.owner = owner.window;
  run = &r;
  // Kept across the acts, so that later ones can check who owns a new window and that an earlier
  // dialog has come back.
  HWND list = nullptr, prompt = nullptr;
  // All the given style bits must be set, which tells the password field from the multiline text,
  // both of class EDIT.
  const auto child = [](HWND d, const wchar_t* cls, LONG_PTR style) {
    return childOf(d, [cls, style](HWND h) {
      wchar_t name[16] = {};
      GetClassNameW(h, name, 16);
      return lstrcmpiW(name, cls) == 0 && (GetWindowLongPtrW(h, GWL_STYLE) & style) == style;
    });
  };
  // Sends the message a control sends to its parent: the id in the low word, the notification code
  // in the high word and the control's handle in lParam.
  const auto notify = [](HWND d, HWND control, WORD code) {
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
  };
  // An act runs each time the innermost window changes, in this order: list, password prompt,
  // message box, prompt again, list again, history, list for the last time. An act that fails to
  // open or close a window stops the chain there.
  r.acts = {
      [&](HWND d) {
        list = d;
        click("Редактировать")(d);
      },
      [&](HWND d) {
        prompt = d;
        EXPECT_EQ(GetWindow(d, GW_OWNER), list);
        EXPECT_FALSE(IsWindowEnabled(list)) << "modal over the common list";
        EXPECT_NE(child(d, L"EDIT", ES_PASSWORD), nullptr);
        // The field is still blank, so this login has to bring up the message box that the next
        // act expects.
        click("Войти")(d);
      },
      [&](HWND d) {
        EXPECT_TRUE(isMessageBox(d));
        EXPECT_EQ(GetWindow(d, GW_OWNER), prompt);
        PostMessageW(d, WM_COMMAND, IDOK, 0);
      },
      [&](HWND d) {
        EXPECT_EQ(d, prompt);
        HWND field = child(d, L"EDIT", ES_PASSWORD);
        ASSERT_NE(field, nullptr);
        setControlText(field, "admin-pass");
        click("Войти")(d);
      },
      [&](HWND d) {
        EXPECT_EQ(d, list);
        // The password field is gone with its prompt; the multiline box is the list's own text,
        // which must have lost its read-only style after the login.
        HWND text = child(d, L"EDIT", ES_MULTILINE);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(GetWindowLongPtrW(text, GWL_STYLE) & ES_READONLY, 0) << "editing";
        EXPECT_TRUE(IsWindowEnabled(findButton(d, "Сохранить общий")));
        EXPECT_FALSE(IsWindowEnabled(findButton(d, "Редактировать")));
        // The server refuses the save: what the administrator typed stays to send again.
        setControlText(text, "new.example");
        click("Сохранить общий")(d);
        EXPECT_EQ(controlText(text), "new.example");
        click("История")(d);
      },
      [&](HWND d) {
        EXPECT_EQ(GetWindow(d, GW_OWNER), list);
        HWND versions = childOfClass(d, L"LISTBOX");
        ASSERT_NE(versions, nullptr);
        EXPECT_EQ(SendMessageW(versions, LB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(SendMessageW(versions, LB_GETCURSEL, 0, 0), 0);
        // The row's text must have been shortened to the shown length, with one more character
        // allowed.
        EXPECT_LE(SendMessageW(versions, LB_GETTEXTLEN, 1, 0), static_cast<LRESULT>(kShownLineChars + 1));
        // The user picks the second row, then double-clicks it.
        SendMessageW(versions, LB_SETCURSEL, 1, 0);
        // LB_SETCURSEL changes the selection without notifying the parent, so the notification a
        // real click would cause is sent by hand.
        notify(d, versions, LBN_SELCHANGE);
        EXPECT_TRUE(controlText(child(d, L"EDIT", ES_MULTILINE)).starts_with("Версия 1 · "));
        // Choosing a version is not enough to allow going back to it; the button must stay
        // disabled until the comparison made by the double click.
        EXPECT_FALSE(IsWindowEnabled(findButton(d, "Откатить к версии")));
        notify(d, versions, LBN_DBLCLK);
        EXPECT_TRUE(IsWindowEnabled(findButton(d, "Откатить к версии"))) << "compared, logged in, not current";
        pressEsc(d);
      },
      [&](HWND d) {
        EXPECT_EQ(d, list);
        pressEsc(d);
      },
  };
  const UINT_PTR poll = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND d = innermostOver(run->owner);
    // Nothing happens while the window handed to the last act is still the innermost one. A window
    // seen before gets a turn again once another one has been current in between.
    if (d == nullptr || d == run->current || run->next >= run->acts.size()) return;
    // Both current and next move on before the act's body runs, since a click can bring up a
    // prompt whose own loop dispatches this timer again before the act returns.
    run->current = d;
    run->acts[run->next++](d);
  });
  // Stops further acts and closes the innermost window. The timer repeats, so whatever lies below
  // is closed on a later tick.
  const UINT_PTR watchdog = SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    run->next = run->acts.size();
    if (HWND d = innermostOver(run->owner)) PostMessageW(d, WM_CLOSE, 0, 0);
  });
  // Returns once the common list itself is closed; until then everything happens in the timer's
  // acts.
  showCommonDomainRulesFromGUI(vk::testing::scriptedRulesDialogDeps(prompts));
  KillTimer(nullptr, poll);
  KillTimer(nullptr, watchdog);
  // The pointer must not outlive r, which is local to this test.
  run = nullptr;
  EXPECT_EQ(r.next, r.acts.size());
  EXPECT_TRUE(shownOver(owner.window).empty());
  EXPECT_TRUE(IsWindowEnabled(owner.window));
}

TEST_F(PromptTest, AMessageBoxShowsItsTextOverTheOwnerUntilOK) {
  std::string shown;
  whileAnswering({[&](HWND box) {
                   // Read while the box is still open. The message of a message box is in its
                   // static control with the id 0xFFFF.
                   shown = controlText(box) + " | " + controlText(GetDlgItem(box, 0xFFFF));
                   SendMessageW(box, WM_COMMAND, IDOK, 0);
                 }},
                 [&] {
                   prompts.messageBox("Vardelkin", "Прокси не запущен: порт 53 занят.", MessageIcon::error);
                   return 0;
                 });
  EXPECT_EQ(handled, 1u);
  EXPECT_EQ(shown, "Vardelkin | Прокси не запущен: порт 53 занят.");
}

// The consent questions and the update offer: their message boxes, and that only Yes agrees.
TEST_F(PromptTest, TheQuestionsAgreeOnlyOnYesAndTheirDefaultsAreSafe) {
  vk::testing::ConsentQuestions consent(prompts);
  vk::testing::UpdateOfferQuestion update(prompts);
  // byDefault is the id of the button that must have the focus as the box opens, and so the one
  // that Enter presses.
  const struct {
    const char* name;
    std::function<bool()> ask;
    std::string title, text;
    int byDefault;
  } questions[] = {
      {"program update", [&] { return update.ask(); }, kAppUpdateBoxTitle, update.text(), IDYES},
      {"service update",
       [&] {
         return prompts.askYesNo("Требуется обновление службы", "Обновить файл службы сейчас?", MessageIcon::warning);
       },
       "Требуется обновление службы", "Обновить файл службы сейчас?", IDYES},
      {"TCP/IPv6", [&] { return consent.askIPv6(); }, kDNSIPv6ConsentTitle, dnsIPv6ConsentText(consent.ipv6), IDYES},
      // Yes takes the risk: a stray Enter must not.
      {"risky driver", [&] { return consent.askDriver(); }, kRiskyDriverDialogTitle,
       riskyVPNDriverDialogText(consent.risky), IDNO},
  };
  for (const auto& q : questions) {
    const auto button = [](int id) { return [id](HWND box) { SendMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0); }; };
    const struct {
      const char* name;
      Act close;
      bool yes;
    } ways[] = {
        {"Yes", button(IDYES), true},
        {"No", button(IDNO), false},
        {"Enter", pressEnter, q.byDefault == IDYES},
    };
    // Four questions closed in three ways give twelve boxes, each shown anew so that the starting
    // focus is checked before every answer.
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(q.name) + ": " + way.name);
      const bool yes = whileAnswering({[&](HWND box) {
                                        ASSERT_TRUE(isMessageBox(box));
                                        EXPECT_EQ(controlText(box), q.title);
                                        EXPECT_EQ(controlText(GetDlgItem(box, 0xFFFF)), q.text);
                                        EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
                                        EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
                                        // The style starts out as that of a plain OK box; this
                                        // checks that its button type was replaced by Yes and No.
                                        EXPECT_EQ(GetDlgItem(box, IDOK), nullptr);
                                        EXPECT_EQ(GetDlgCtrlID(GetFocus()), q.byDefault);
                                        way.close(box);
                                      }},
                                      q.ask);
      EXPECT_EQ(handled, 1u);
      EXPECT_TRUE(ownerDisabled);
      EXPECT_EQ(yes, way.yes);
    }
  }
}

// A consent that cannot be tied to this driver and computer is not kept: after Yes an error box
// says so, and the start does not go on.
TEST_F(PromptTest, AnAgreedDriverRiskWithoutAFingerprintEndsInAnErrorBox) {
  vk::testing::ConsentQuestions consent(prompts);
  vk::testing::TempDir dir;
  const vpnDriverConsentStore store = vk::testing::storeWithoutFingerprint(dir.path());
  VeskConfig config = defaultConfig();
  std::string shown;
  bool okOnly = false;
  // Two boxes follow one another, and the second has a handle of its own, so poll gives it the
  // second act.
  const bool goOn =
      whileAnswering({[](HWND box) { SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0); },
                      [&](HWND box) {
                        shown = controlText(box) + " | " + controlText(GetDlgItem(box, 0xFFFF));
                        okOnly = GetDlgItem(box, IDOK) != nullptr && GetDlgItem(box, IDYES) == nullptr;
                        SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                      }},
                     [&] { return ensureRiskyVPNDriverConsent(consent.driverDialogs, store, &config, consent.risky); });
  EXPECT_EQ(handled, 2u);
  EXPECT_FALSE(goOn);
  EXPECT_EQ(shown, std::string(kConsentNotSavedTitle) + " | " + kConsentNotSavedText);
  EXPECT_TRUE(okOnly);
  // The agreement must leave no trace in the configuration, or a later start could take the risk
  // as accepted.
  EXPECT_FALSE(config.AllowRiskyVPNDriver);
  EXPECT_TRUE(config.RiskyVPNDriverConsent.empty());
}

TEST_F(PromptTest, NothingIsShownWithoutAnOwnerOrOnceTheGUIExits) {
  const UINode recovery = dnsBackupRecoveryDialogDescription(recoveryVerdict(true));
  // No timers run in this test, so nothing would close a window; each call has to return by
  // itself. A dialog then answers with an empty string, a question with false.
  exiting = true;
  EXPECT_EQ(prompts.runDialog(recovery).value(), "");
  EXPECT_FALSE(prompts.askYesNo("Vardelkin", "?", MessageIcon::warning));
  EXPECT_FALSE(prompts.askYesNoDefaultNo("Vardelkin", "?", MessageIcon::error));
  exiting = false;
  // Stands for the time before the main window exists: the function is there but gives a null
  // handle.
  Win32Prompts orphan{[] { return HWND{nullptr}; }, exiting};
  EXPECT_EQ(orphan.runDialog(recovery).value(), "");
  // The callback must not run either, as no dialog has been built to hand over.
  EXPECT_EQ(orphan.runOpenDialog(recovery, [](UIOpenDialog&) { ADD_FAILURE(); }).value(), "");
  EXPECT_FALSE(orphan.askYesNo("Vardelkin", "?", MessageIcon::warning));
  // A description that is not a dialog is an error and not an empty answer. The kind is checked
  // before the owner and the exit flag.
  EXPECT_FALSE(prompts.runDialog(uiColumn({})));
  EXPECT_EQ(messageBoxStyle(MessageIcon::error) & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(messageBoxStyle(MessageIcon::information) & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_EQ(messageBoxStyle(MessageIcon::warning) & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(PromptTest, TheOpenFileDialogAnswersTheChosenFileAndEmptyWhenCancelled) {
  vk::testing::TempDir dir;
  const std::string exe = dir.file("game.exe");
  // The file has to exist, because the open dialog is shown with OFN_FILEMUSTEXIST and would
  // refuse a name it cannot find.
  vk::testing::writeFile(exe, "MZ");
  for (const bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    std::string title, firstChoice;
    LRESULT choices = 0;
    auto chosen = whileAnswering({[&](HWND d) {
                                   title = controlText(d);
                                   HWND types = GetDlgItem(d, cmb1);
                                   choices = SendMessageW(types, CB_GETCOUNT, 0, 0);
                                   wchar_t first[64] = {};
                                   // CB_GETLBTEXT takes no buffer size, so the length is asked
                                   // first: at most 63 characters and the ending zero fit into 64.
                                   // A longer entry is left unread, and the check of firstChoice
                                   // then fails.
                                   if (SendMessageW(types, CB_GETLBTEXTLEN, 0, 0) < 64)
                                     SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
                                   firstChoice = platform::win32::fromWide(first);
                                   if (choose) {
                                     // The file name field is a combo box, cmb13, in some forms of
                                     // the dialog and a plain edit, edt1, in others, so the second
                                     // is used when the first is missing.
                                     HWND name =
                                         GetDlgItem(d, cmb13) != nullptr ? GetDlgItem(d, cmb13) : GetDlgItem(d, edt1);
                                     SetWindowTextW(name, platform::win32::toWide(exe).value().c_str());
                                     // Posted, so that the act returns to the dialog's loop before
                                     // the dialog begins to close.
                                     PostMessageW(d, WM_COMMAND, IDOK, 0);
                                   } else {
                                     PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                                   }
                                 }},
                                 [&] {
                                   return prompts.chooseOpenFile("Выберите EXE приложения для отслеживания",
                                                                 "Executable files (*.exe)|*.exe|All files (*.*)|*.*");
                                 });
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(title, "Выберите EXE приложения для отслеживания");
    // The filter string holds two pairs of a name and a pattern split by "|", which runFileDialog
    // turns into the zeros the dialog expects. A wrong split would change this count.
    EXPECT_EQ(choices, 2);
    EXPECT_EQ(firstChoice, "Executable files (*.exe)");
    // Compared without case, as Windows file names ignore it and the dialog may give the path back
    // in another case.
    EXPECT_TRUE(equalFold(*chosen, choose ? exe : "")) << *chosen;
  }
  exiting = true;
  // Returns before any dialog is made, which is why it can be called without whileAnswering.
  EXPECT_EQ(prompts.chooseOpenFile("t", "All files (*.*)|*.*").value(), "");
  exiting = false;
}

TEST_F(PromptTest, TheSaveFileDialogProposesTheNameAndAnswersTheChosenPath) {
  vk::testing::TempDir dir;
  // The file is named but not created: the dialog is shown with OFN_OVERWRITEPROMPT, and an
  // existing file would bring up a further question that no act answers.
  const std::string target = dir.file("exported.json");
  for (const bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    std::string title, proposed, firstChoice;
    LRESULT choices = 0;
    auto chosen = whileAnswering(
        {[&](HWND d) {
          title = controlText(d);
          HWND types = GetDlgItem(d, cmb1);
          choices = SendMessageW(types, CB_GETCOUNT, 0, 0);
          wchar_t first[64] = {};
          if (SendMessageW(types, CB_GETLBTEXTLEN, 0, 0) < 64)
            SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
          firstChoice = platform::win32::fromWide(first);
          HWND name = GetDlgItem(d, cmb13) != nullptr ? GetDlgItem(d, cmb13) : GetDlgItem(d, edt1);
          // Read before the field is overwritten with the target path, so it holds the name the
          // dialog itself proposed.
          proposed = controlText(name);
          if (choose) {
            SetWindowTextW(name, platform::win32::toWide(target).value().c_str());
            PostMessageW(d, WM_COMMAND, IDOK, 0);
          } else {
            PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
          }
        }},
        [&] {
          return prompts.chooseSaveFile("Экспорт доменных правил", "domain_rules.txt",
                                        "Текстовый список (*.txt)|*.txt|JSON (*.json)|*.json|Все файлы (*.*)|*.*");
        });
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(title, "Экспорт доменных правил");
    EXPECT_EQ(proposed, "domain_rules.txt");
    // Three pairs in the filter make three choices, the first of them selected by the filter index
    // of 1.
    EXPECT_EQ(choices, 3);
    EXPECT_EQ(firstChoice, "Текстовый список (*.txt)");
    EXPECT_TRUE(equalFold(*chosen, choose ? target : "")) << *chosen;
  }
  exiting = true;
  EXPECT_EQ(prompts.chooseSaveFile("t", "a.txt", "All files (*.*)|*.*").value(), "");
  exiting = false;
}

}  // namespace
}  // namespace vk::gui::win32

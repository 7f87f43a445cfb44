// The real main window built as native controls in the test process, under wine at the prefix's
// DPI: slots and their initial states, the controls placed where the box layout says, both
// layouts at their minimum sizes, handlers on user actions only. The dialogs: win32_prompts_test.
#include "gui/win32/win32_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>

#include "core/config.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/test_main_window_win32.h"
#include "gui/win32/test_monospaced_font_win32.h"
#include "gui/win32/test_window_win32.h"
#include "gui/win32/win32_snapshot.h"
#include "gui/win32/win32_splitter_handle.h"
#include "guiviews/framework/main_window_description.h"
#include "platform/win32/wide.h"
#include "support/monospaced_text.h"

namespace vk::gui::win32 {
namespace {

using namespace std::chrono_literals;

UIRect clientRect(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
          static_cast<int>(r.bottom - r.top)};
}

using testing::clickable;

// Every built node with its laid-out node, in tree order.
void pairUp(const Win32Control& c, const UILaidOut& laid,
            std::vector<std::pair<const Win32Control*, const UILaidOut*>>& out) {
  out.emplace_back(&c, &laid);
  for (std::size_t i = 0; i < c.children.size() && i < laid.children.size(); ++i) {
    pairUp(*c.children[i], laid.children[i], out);
  }
}

bool below(const Win32Control* inner, const Win32Control* outer) {
  for (const Win32Control* p = inner->parent; p != nullptr; p = p->parent) {
    if (p == outer) return true;
  }
  return false;
}

class MainWindowTest : public testing::BuiltMainWindow {
 protected:
  std::vector<std::pair<const Win32Control*, const UILaidOut*>> placed() {
    layout = layoutBoxes(window->layoutRequest());
    std::vector<std::pair<const Win32Control*, const UILaidOut*>> out;
    pairUp(window->rootControl(), layout, out);
    return out;
  }

  // The controls on screen now, each checked at the layout's rectangle.
  std::vector<const Win32Control*> checkPlacement() {
    std::vector<const Win32Control*> visible;
    for (const auto& [c, laid] : placed()) {
      if (c->parent == nullptr || c->hwnd == nullptr || !IsWindowVisible(c->hwnd)) continue;
      const std::string what = c->node->name.empty() ? c->node->text : c->node->name;
      EXPECT_TRUE(laid->shown) << what << " is on screen while the layout hides it";
      EXPECT_EQ(clientRect(c->hwnd), laid->rect) << what;
      visible.push_back(c);
    }
    return visible;
  }

  // A label's whole text, wrapped at its width in the font the control draws with, fits its
  // height; a button's or check box's caption fits in one line.
  static void checkCaptionFits(const Win32Control& c, const UIRect& r) {
    const UIKind kind = c.node->kind;
    const bool wrapped = kind == UIKind::label && !c.node->elide;
    if (!wrapped && kind != UIKind::button && kind != UIKind::checkBox) return;
    HDC dc = GetDC(c.hwnd);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c.hwnd, WM_GETFONT, 0, 0)));
    const std::wstring text = platform::win32::toWide(c.node->text).value();
    RECT box{0, 0, wrapped ? r.width : 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wrapped ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(c.hwnd, dc);
    if (wrapped) {
      EXPECT_LE(box.bottom, r.height) << c.node->text;
      EXPECT_LE(box.right, r.width) << c.node->text;
    } else {
      EXPECT_LT(box.right, r.width) << c.node->text;
    }
  }

  UILaidOut layout;
};

TEST_F(MainWindowTest, EverySlotIsBuiltWithItsInitialStateAndCyrillicText) {
  EXPECT_EQ(GetDpiForWindow(window->hwnd()), testing::expectedDPI());
  EXPECT_EQ(window->dpi(), static_cast<int>(testing::expectedDPI()));
  EXPECT_EQ(controlText(window->hwnd()), "Vardelkin 15.13.35");
  int cyrillic = 0;
  for (const std::string& name : mainWindowSlotNames()) {
    SCOPED_TRACE(name);
    const UINode* n = findNamed(description, name);
    ASSERT_NE(n, nullptr);
    UISlot* s = window->slot(name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind(), n->kind);
    EXPECT_EQ(s->visible(), n->visible);
    EXPECT_EQ(s->toolTip(), n->toolTip);
    switch (n->kind) {
      case UIKind::label:
      case UIKind::button:
      case UIKind::checkBox:
      case UIKind::lineEdit:
      case UIKind::group:
        EXPECT_EQ(s->text(), n->text);
        if (n->text.find("\xD0") != std::string::npos) ++cyrillic;
        break;
      case UIKind::reportBox:
      case UIKind::textEditor:
        EXPECT_EQ(s->text().find('\n') == std::string::npos, n->text.find('\n') == std::string::npos);
        break;
      case UIKind::listBox:
        EXPECT_EQ(s->items(), n->items);
        EXPECT_EQ(s->selectedIndex(), -1);
        break;
      default:
        break;
    }
    if (n->kind == UIKind::checkBox) {
      EXPECT_EQ(s->checked(), n->checked);
    }
    // Every action is bound, so a control is enabled exactly when described so.
    if (window->control(name) != nullptr) {
      EXPECT_EQ(s->enabled(), n->enabled);
    }
  }
  EXPECT_GT(cyrillic, 10);
  EXPECT_EQ(window->slot("no such slot"), nullptr);
}

// The window's fixed-width boxes draw Russian text and the live table's rules in the font the
// window made for them (its own glyphs: GDI's glyph lookup links no other font), and that font
// has a fixed pitch.
TEST_F(MainWindowTest, TheFixedWidthBoxesGetAFixedPitchFontHoldingCyrillicAndTheTableSigns) {
  const std::vector<std::string> boxes = vk::testing::fontBoxes(description);
  for (const char* needed : {"dnsLiveLogBox", "diagnosticsReportBox"}) {
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), needed), boxes.end()) << needed;
  }
  const std::wstring sample = platform::win32::toWide(vk::testing::kMonospacedSample).value();
  for (const std::string& name : boxes) {
    SCOPED_TRACE(name);
    HWND box = window->control(name);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(testing::fixedPitchFontHolding(box, sample));
  }
}

TEST_F(MainWindowTest, ControlsSitWhereTheBoxLayoutPutsThemInBothLayouts) {
  for (bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "simple");
    switchLayout(advanced);
    const auto visible = checkPlacement();
    EXPECT_GT(visible.size(), advanced ? 20u : 8u);
    EXPECT_EQ(IsWindowVisible(window->control(advanced ? "advancedSplitter" : "simpleModeBody")), FALSE)
        << "boxes have no window of their own";
  }
  // The layout switch places the other layout's controls and hides the first one's.
  switchLayout(false);
  for (const auto& [c, laid] : placed()) {
    if (c->hwnd == nullptr || c->parent == nullptr) continue;
    if (below(c, window->built("advancedSplitter"))) {
      EXPECT_FALSE(IsWindowVisible(c->hwnd));
    }
  }
}

// The window's background shows through the group boxes, which paint only their frames.
TEST_F(MainWindowTest, EmptyPlacesInsideGroupsShowTheWindowsBackground) {
  for (bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "simple");
    switchLayout(advanced);
    resizeClient(window->minimumClientSize());
    SetWindowPos(window->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    // Where no control but a frame lies, in screen coordinates.
    std::vector<RECT> controls;
    for (const auto& [c, laid] : placed()) {
      if (c->hwnd == nullptr || c->parent == nullptr || !IsWindowVisible(c->hwnd)) continue;
      if (c->node->kind == UIKind::group || c->node->kind == UIKind::tabs) continue;
      RECT r{};
      GetWindowRect(c->hwnd, &r);
      controls.push_back(r);
    }
    const auto empty = [&](POINT p) {
      return std::none_of(controls.begin(), controls.end(), [&](const RECT& r) { return PtInRect(&r, p) != 0; });
    };
    // The screen shows what the X server has drawn so far, which on a loaded machine may lag
    // behind the window's painting: the samples are read again until they settle.
    int sampled = 0;
    std::vector<std::string> wrong;
    const auto sample = [&] {
      sampled = 0;
      wrong.clear();
      HDC screen = GetDC(nullptr);
      for (const auto& [c, laid] : placed()) {
        if (c->node->kind != UIKind::group || !IsWindowVisible(c->hwnd)) continue;
        RECT g{};
        GetWindowRect(c->hwnd, &g);
        // Clear of the frame's lines and the title.
        for (int y = (g.top * 3 + g.bottom) / 4; y < g.bottom - 8; y += (g.bottom - g.top) / 4) {
          for (int x = g.left + 8; x < g.right - 8; x += 5) {
            if (!empty(POINT{x, y})) continue;
            ++sampled;
            if (const COLORREF got = GetPixel(screen, x, y); got != GetSysColor(COLOR_BTNFACE)) {
              wrong.push_back(c->node->text + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                              std::to_string(got));
            }
          }
        }
      }
      ReleaseDC(nullptr, screen);
      return wrong.empty();
    };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !sample() && std::chrono::steady_clock::now() < until;) {
      ASSERT_TRUE(pumpMessagesUntilIdle());
      Sleep(50);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << sampled << ", first: " << wrong.front();
    EXPECT_GT(sampled, 20);
  }
}

TEST_F(MainWindowTest, BothLayoutsHoldTheirControlsAtTheirMinimumSize) {
  for (bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "simple");
    switchLayout(advanced);
    const UISize least = window->minimumClientSize();
    resizeClient(least);
    RECT client{};
    GetClientRect(window->hwnd(), &client);
    EXPECT_EQ(client.right, least.width);
    EXPECT_EQ(client.bottom, least.height);
    const UIRect area{0, 0, static_cast<int>(client.right), static_cast<int>(client.bottom)};
    const auto visible = checkPlacement();
    for (std::size_t i = 0; i < visible.size(); ++i) {
      const UIRect a = clientRect(visible[i]->hwnd);
      EXPECT_TRUE(area.contains(a)) << visible[i]->node->text;
      checkCaptionFits(*visible[i], a);
      for (std::size_t j = i + 1; j < visible.size(); ++j) {
        // Frames hold what lies in them; any other two controls never overlap.
        if (below(visible[i], visible[j]) || below(visible[j], visible[i])) continue;
        EXPECT_FALSE(a.overlaps(clientRect(visible[j]->hwnd)))
            << visible[i]->node->name << " " << visible[i]->node->text << " / " << visible[j]->node->name << " "
            << visible[j]->node->text;
      }
    }
  }
}

TEST_F(MainWindowTest, ClicksAndTypingRunTheirHandlersAndTheProgramsChangesRunNone) {
  for (bool advanced : {false, true}) {
    switchLayout(advanced);
    int clicked = 0;
    for (const auto& [c, laid] : placed()) {
      const UIKind kind = c->node->kind;
      if (c->hwnd == nullptr || (kind != UIKind::button && kind != UIKind::checkBox) || c->node->action.empty()) {
        continue;
      }
      if (!clickable(c->hwnd)) continue;
      ran.clear();
      SendMessageW(c->hwnd, BM_CLICK, 0, 0);
      ASSERT_TRUE(pumpMessagesUntilIdle());
      EXPECT_EQ(ran, std::vector<std::string>{c->node->action}) << c->node->text;
      ++clicked;
    }
    EXPECT_GT(clicked, advanced ? 5 : 1);
  }
  // A disabled button runs nothing, though wine clicks it.
  const std::string start = simpleLayoutSlots().startButton;
  switchLayout(false);
  window->slot(start)->setEnabled(false);
  ran.clear();
  SendMessageW(window->control(start), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_TRUE(ran.empty());

  // Typing into the gateway's edit on its page runs its handler for each key.
  switchLayout(true);
  HWND gateway = window->control("gatewayEdit");
  ASSERT_NE(gateway, nullptr);
  for (const auto& [c, laid] : placed()) {
    if (c->node->kind != UIKind::tabs) continue;
    for (std::size_t i = 0; i < c->children.size(); ++i) {
      if (!below(window->built("gatewayEdit"), c->children[i])) continue;
      // A click on the page's tab, as a user picks it.
      RECT tab{};
      ASSERT_TRUE(SendMessageW(c->hwnd, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tab)));
      const LPARAM at = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
      SendMessageW(c->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
      SendMessageW(c->hwnd, WM_LBUTTONUP, 0, at);
    }
  }
  ASSERT_TRUE(pumpMessagesUntilIdle());
  ASSERT_TRUE(IsWindowVisible(gateway));
  ran.clear();
  SetFocus(gateway);
  for (wchar_t ch : std::wstring(L"12")) SendMessageW(gateway, WM_CHAR, ch, 1);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(ran, (std::vector<std::string>{"markDNSConfigDirty", "markDNSConfigDirty"}));

  // Typing into the page's rule editor runs its change handler with the editor's name; the
  // program's own texts of the editors below run none.
  const std::string editor = slotOf("domainRuleEditors", 0);
  HWND rules = window->control(editor);
  ASSERT_NE(rules, nullptr);
  ASSERT_TRUE(IsWindowVisible(rules));
  ran.clear();
  SetFocus(rules);
  SendMessageW(rules, WM_CHAR, L'ж', 1);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(ran, std::vector<std::string>{"domainRulesEditorChanged:" + editor});

  // The program's own texts, ticks and lists run no handler.
  ran.clear();
  for (const std::string& name : mainWindowSlotNames()) {
    UISlot* s = window->slot(name);
    switch (s->kind()) {
      case UIKind::lineEdit:
      case UIKind::textEditor:
      case UIKind::reportBox:
      case UIKind::label:
        s->setText("Новый текст: пример.рф");
        EXPECT_EQ(s->text(), "Новый текст: пример.рф") << name;
        break;
      case UIKind::checkBox:
        s->setChecked(!s->checked());
        break;
      case UIKind::listBox:
        s->setItems({"первый", "второй"});
        EXPECT_EQ(s->items(), (std::vector<std::string>{"первый", "второй"}));
        s->setSelectedIndex(1);
        EXPECT_EQ(s->selectedIndex(), 1) << name;
        s->setSelectedIndex(2);
        EXPECT_EQ(s->selectedIndex(), -1) << name;
        break;
      default:
        break;
    }
  }
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_TRUE(ran.empty()) << ran.front();
}

// The live view's table keeps each of its rows in one line however narrow the box, while the
// report box wraps its long lines.
TEST_F(MainWindowTest, TheLiveTableScrollsSidewaysWhereTheReportWraps) {
  switchLayout(true);
  std::string longRow = "08:23:26  Запрос     Совпало     A      www.example.com";
  for (int i = 0; i < 40; ++i) longRow += " ответ";
  for (const auto& [name, oneLine] : {std::pair{"dnsLiveLogBox", true}, std::pair{"diagnosticsReportBox", false}}) {
    SCOPED_TRACE(name);
    HWND box = window->control(name);
    ASSERT_NE(box, nullptr);
    window->slot(name)->setText(longRow);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    EXPECT_EQ(SendMessageW(box, EM_GETLINECOUNT, 0, 0) == 1, oneLine);
    EXPECT_EQ((GetWindowLongPtrW(box, GWL_STYLE) & WS_HSCROLL) != 0, oneLine);
  }
}

// The lowest row of a label, as it is on screen, that holds a dark pixel; -1 for none.
int lowestDarkRow(HWND label) {
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  GdiFlush();
  auto picture = captureWindow(label);
  if (!picture) return -1;
  int lowest = -1;
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const std::size_t at =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->width) + static_cast<std::size_t>(x)) * 3;
      if (picture->rgb[at] + picture->rgb[at + 1] + picture->rgb[at + 2] < 300) lowest = y;
    }
  }
  return lowest;
}

int lineHeight(HWND label) {
  HDC dc = GetDC(label);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  return metrics.tmHeight;
}

// A fact of the system status page holds up to five lines in a label that cuts what does not
// fit: every line shows, and a one-line fact still ends in an ellipsis.
TEST_F(MainWindowTest, AnElidedLabelOfSeveralLinesShowsEachOfThem) {
  switchLayout(true);
  const Win32Control* splitter = window->built("advancedSplitter");
  ASSERT_NE(splitter, nullptr);
  std::function<const Win32Control*(const Win32Control&)> firstTabs = [&](const Win32Control& c) {
    if (c.node->kind == UIKind::tabs) return &c;
    for (const Win32Control* child : c.children) {
      if (const Win32Control* found = firstTabs(*child)) return found;
    }
    return static_cast<const Win32Control*>(nullptr);
  };
  const Win32Control* tabs = firstTabs(*splitter);
  ASSERT_NE(tabs, nullptr);
  const std::string fact = slotOf("systemStatusFactLabels", 3);
  for (int page = 0; page < static_cast<int>(tabs->children.size()); ++page) {
    if (findNamed(*tabs->children[static_cast<std::size_t>(page)]->node, fact) != nullptr) {
      window->selectPage(*tabs, page);
    }
  }
  HWND label = window->control(fact);
  ASSERT_NE(label, nullptr);

  window->slot(fact)->setText("DNS-Прокси: включён да · работает да");
  ASSERT_TRUE(pumpMessagesUntilIdle());
  ASSERT_TRUE(IsWindowVisible(label));
  const int oneLine = lineHeight(label);
  EXPECT_GT(lowestDarkRow(label), 0);
  EXPECT_LT(lowestDarkRow(label), oneLine);
  EXPECT_NE(GetWindowLongPtrW(label, GWL_STYLE) & SS_ENDELLIPSIS, 0);

  window->slot(fact)->setText("DNS-Прокси: включён да · работает да\r\nСчётчики: запросов 6 · совпадений 6");
  ASSERT_TRUE(pumpMessagesUntilIdle());
  // The layout gives it the height of two lines, and the second one is drawn below the first.
  // Windows draws a label with an end ellipsis in one line (wine draws every line even then),
  // so a text of several lines goes without it.
  EXPECT_GT(lowestDarkRow(label), oneLine) << "the second line is not drawn";
  EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & SS_ENDELLIPSIS, 0);
  EXPECT_EQ(window->slot(fact)->text(), "DNS-Прокси: включён да · работает да\r\nСчётчики: запросов 6 · совпадений 6");

  window->slot(fact)->setText("DNS-Прокси: фактическое состояние недоступно");
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_NE(GetWindowLongPtrW(label, GWL_STYLE) & SS_ENDELLIPSIS, 0);
}

// The DNS settings' address fields show a whole address, the longest a dotted IPv4 address can
// be, in the font they draw with, inside their margins, at the window's minimum size.
TEST_F(MainWindowTest, TheAddressFieldsShowAWholeAddressAtTheMinimumSize) {
  switchLayout(true);
  resizeClient(window->minimumClientSize());
  for (const char* name : {"gatewayEdit", "matchDNSEdit"}) {
    SCOPED_TRACE(name);
    // The tab and sub-tab that hold the field are the shown ones.
    for (const Win32Control* c = window->built(name); c->parent != nullptr; c = c->parent) {
      if (c->parent->node->kind != UIKind::tabs) continue;
      const auto& pages = c->parent->children;
      window->selectPage(*c->parent, static_cast<int>(std::find(pages.begin(), pages.end(), c) - pages.begin()));
    }
    ASSERT_TRUE(pumpMessagesUntilIdle());
    HWND edit = window->control(name);
    ASSERT_TRUE(IsWindowVisible(edit));
    window->slot(name)->setText(kWidestIPv4Address);
    RECT client{};
    GetClientRect(edit, &client);
    const auto margins = static_cast<DWORD>(SendMessageW(edit, EM_GETMARGINS, 0, 0));
    HDC dc = GetDC(edit);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)));
    const std::wstring text = platform::win32::toWide(kWidestIPv4Address).value();
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    EXPECT_LE(extent.cx, client.right - LOWORD(margins) - HIWORD(margins)) << "client width " << client.right;
  }
}

TEST_F(MainWindowTest, ARuleEditorTakesSixtyThousandRulesAndStillTakesTyping) {
  const SimpleModeSlots slots = simpleLayoutSlots();
  UISlot* editor = window->slot(slots.ruleEditor);
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->kind(), UIKind::textEditor);
  std::string rules;
  for (int i = 0; i < 60000; ++i) rules += "rule" + std::to_string(i) + ".example\r\n";
  editor->setText(rules);
  EXPECT_EQ(editor->text().size(), rules.size());
  HWND h = window->control(slots.ruleEditor);
  // Typed at the end, past the 30,000 characters an edit takes by default.
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(h));
  SendMessageW(h, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(h, WM_CHAR, L'ж', 1);
  // Not EXPECT_EQ: a failure would print a diff of two megabyte texts.
  const std::string typed = editor->text();
  EXPECT_EQ(typed.size(), rules.size() + 2);
  EXPECT_TRUE(typed == rules + "ж");
}

TEST_F(MainWindowTest, ALongerTextLaysTheWindowOutAgain) {
  const std::string name = simpleLayoutSlots().summaryLabel;
  const UINode* n = findNamed(description, name);
  ASSERT_FALSE(n->elide);
  const int before = clientRect(window->control(name)).height;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Служба отвечает, прокси запущен. ";
  window->slot(name)->setText(text);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_GT(clientRect(window->control(name)).height, 2 * before) << "the label wraps into lines of its own";
  checkPlacement();
}

TEST_F(MainWindowTest, LampsAndLabelsTakeTheirLevelsAndColours) {
  switchLayout(true);
  UISlot* lamp = window->slot(lampSlot(0));
  ASSERT_NE(lamp, nullptr);
  lamp->setLampLevel(1);
  EXPECT_EQ(lamp->lampLevel(), 1);
  const UIRect r = clientRect(window->control(lampSlot(0)));
  const int px = MulDiv(16, window->dpi(), 96);
  EXPECT_EQ(r.width, px);
  EXPECT_EQ(r.height, px);
  window->slot(lampLabelSlot(0))->setTextColor(statusLabelTextColor(0));
  window->slot(lampLabelSlot(0))->setToolTip("Подсказка");
  EXPECT_EQ(window->slot(lampLabelSlot(0))->toolTip(), "Подсказка");
  ASSERT_TRUE(pumpMessagesUntilIdle());
}

TEST_F(MainWindowTest, ADraggedSplitterHandleResizesItsPanesThroughTheLayout) {
  switchLayout(true);
  // Room beyond the minimum where the desktop has it.
  const UISize least = window->minimumClientSize();
  resizeClient({least.width + 300, least.height});
  const Win32Control* splitter = window->built("advancedSplitter");
  ASSERT_NE(splitter, nullptr);
  ASSERT_FALSE(splitter->handles.empty());
  HWND handle = splitter->handles.front();
  ASSERT_TRUE(IsWindowVisible(handle));
  const auto firstWidth = [&] {
    return findLaidOut(window->laidOut(), "advancedSplitter")->children.front().rect.width;
  };
  // Drags the handle by dx from its middle.
  const auto drag = [&](int dx) {
    const UIRect h = clientRect(handle);
    EXPECT_EQ(h.x, findLaidOut(window->laidOut(), "advancedSplitter")->children.front().rect.right())
        << "the handle lies in the gap after the first pane";
    SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(h.width / 2, h.height / 2));
    SendMessageW(handle, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(h.width / 2 + dx, h.height / 2));
    SendMessageW(handle, WM_LBUTTONUP, 0, MAKELPARAM(h.width / 2 + dx, h.height / 2));
    ASSERT_TRUE(pumpMessagesUntilIdle());
  };
  // The pages grow toward the handle's new place (up to their maximum, while the status
  // panel can give room), then give room back; the box layout holds each to its limits.
  const int before = firstWidth();
  const int widest = MulDiv(splitter->children.front()->node->maxWidth, window->dpi(), 96);
  // The panel gives room only down to its least width, which a window narrowed by the desktop
  // may already hold it at.
  const bool panelGives = findLaidOut(window->laidOut(), "advancedSplitter")->children.back().rect.width >
                          MulDiv(splitter->children.back()->node->minWidth, window->dpi(), 96);
  drag(40);
  EXPECT_EQ(window->layoutRequest().paneSizes.at("advancedSplitter"), std::vector<int>{before + 40});
  const int grown = firstWidth();
  if (before < widest && panelGives) {
    EXPECT_GT(grown, before);
  } else {
    EXPECT_EQ(grown, before);
  }
  checkPlacement();
  drag(-40);
  EXPECT_EQ(window->layoutRequest().paneSizes.at("advancedSplitter"), std::vector<int>{grown - 40});
  const int shrunk = firstWidth();
  EXPECT_LT(shrunk, grown);
  checkPlacement();
  // The mouse moving without the button held moves nothing.
  SendMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
  EXPECT_EQ(firstWidth(), shrunk);
}

TEST_F(MainWindowTest, ASplitterHandleLightsUpWhileTheMouseIsOverItOrDragsIt) {
  switchLayout(true);
  HWND handle = window->built("advancedSplitter")->handles.front();
  const UILaidOut* split = findLaidOut(window->laidOut(), "advancedSplitter");
  EXPECT_EQ(split->children.at(1).rect.x - split->children.at(0).rect.right(),
            MulDiv(kSplitterHandleWidth, window->dpi(), 96));
  EXPECT_EQ(clientRect(handle).width, MulDiv(kSplitterHandleWidth, window->dpi(), 96));
  EXPECT_FALSE(splitterHandleHovered(handle));
  RECT r{};
  GetWindowRect(handle, &r);
  // Over the handle it lights up; the tracker notices the mouse leaving.
  ASSERT_TRUE(SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  SendMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  EXPECT_TRUE(splitterHandleHovered(handle));
  ASSERT_TRUE(SetCursorPos(r.left - 200, r.top + 5));
  EXPECT_TRUE(pumpMessagesUntil([&] { return !splitterHandleHovered(handle); }, 5s));
  // A drag keeps it lit wherever the mouse goes, until the button is let go.
  SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  EXPECT_TRUE(splitterHandleHovered(handle));
  SendMessageW(handle, WM_TIMER, kSplitterHoverTimer, 0);
  EXPECT_TRUE(splitterHandleHovered(handle)) << "a tracker's tick while it holds the capture";
  SendMessageW(handle, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
  EXPECT_TRUE(pumpMessagesUntil([&] { return !splitterHandleHovered(handle); }, 5s));
}

TEST_F(MainWindowTest, ADPIChangeRemakesTheFontsAndPlacesTheControlsAgain) {
  const int from = window->dpi();
  const int to = from == 96 ? 144 : 96;
  HWND label = window->control(simpleLayoutSlots().statusLabel);
  ASSERT_NE(label, nullptr);
  const auto height = [](HWND control) {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return std::abs(lf.lfHeight);
  };
  const int before = height(label);
  RECT r{};
  GetWindowRect(window->hwnd(), &r);
  RECT suggested{r.left, r.top, r.left + MulDiv(r.right - r.left, to, from),
                 r.top + MulDiv(r.bottom - r.top, to, from)};
  // wine sends none: the message a monitor change brings.
  SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(window->dpi(), to);
  EXPECT_EQ(window->layoutRequest().dpi, to);
  EXPECT_NEAR(height(label), MulDiv(before, to, from), 1);
  checkPlacement();
}

TEST_F(MainWindowTest, EveryDescribedToolTipIsRegistered) {
  ASSERT_NE(window->toolTips(), nullptr);
  int tools = 0;
  std::vector<HWND> handles;
  for (const auto& [c, laid] : placed()) {
    handles.insert(handles.end(), c->handles.begin(), c->handles.end());
    // A control is a tool itself and has its place in the window, for when it is disabled; a
    // box has its place only (each splitter here has one gap, between two panes).
    if (!c->node->toolTip.empty() && c->parent != nullptr) tools += c->hwnd != nullptr ? 2 : 1;
  }
  ASSERT_EQ(handles.size(), 2u);
  tools += 2;
  EXPECT_GT(tools, 20);
  EXPECT_EQ(SendMessageW(window->toolTips(), TTM_GETTOOLCOUNT, 0, 0), tools);
  const std::string name = simpleLayoutSlots().startButton;
  const UINode* start = findNamed(description, name);
  ASSERT_FALSE(start->toolTip.empty());
  const auto textOf = [&](HWND control) {
    wchar_t text[1024] = {};
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = window->hwnd();
    ti.uId = reinterpret_cast<UINT_PTR>(control);
    ti.lpszText = text;
    SendMessageW(window->toolTips(), TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&ti));
    return platform::win32::fromWide(text);
  };
  EXPECT_EQ(textOf(window->control(name)), start->toolTip);
  for (HWND h : handles) EXPECT_EQ(textOf(h), kSplitterHandleToolTip);
  window->slot(name)->setToolTip("Запуск: новая подсказка");
  EXPECT_EQ(textOf(window->control(name)), "Запуск: новая подсказка");
  EXPECT_EQ(SendMessageW(window->toolTips(), TTM_GETTOOLCOUNT, 0, 0), tools);

  // A splitter has its tip over the gap between its panes, where its handle lies, while it is
  // shown.
  const Win32Control* splitter = window->built("advancedSplitter");
  ASSERT_FALSE(splitter->node->toolTip.empty());
  const auto areaOf = [&] {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = window->hwnd();
    ti.uId = static_cast<UINT_PTR>(splitter->id);
    EXPECT_TRUE(SendMessageW(window->toolTips(), TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti)));
    return UIRect{static_cast<int>(ti.rect.left), static_cast<int>(ti.rect.top),
                  static_cast<int>(ti.rect.right - ti.rect.left), static_cast<int>(ti.rect.bottom - ti.rect.top)};
  };
  EXPECT_TRUE(areaOf().empty());
  switchLayout(true);
  EXPECT_EQ(areaOf(), clientRect(splitter->handles.front()));
  switchLayout(false);
  EXPECT_TRUE(areaOf().empty());
}

}  // namespace
}  // namespace vk::gui::win32

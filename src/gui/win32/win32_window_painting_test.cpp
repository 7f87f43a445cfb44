// What the main window shows after each change a user or the program makes, captured as it was
// left, equals what it shows once everything is painted again: no control keeps pixels of an
// old text, an old place or a page no longer shown. Under wine at the prefix's DPI.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_main_window_win32.h"
#include "gui/win32/win32_snapshot.h"
#include "gui/win32/win32_splitter_handle.h"
#include "guiviews/framework/status_lamp.h"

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

// Counts the paints of the window's frames, its tab controls and group boxes, while it lives.
class FramePaints {
 public:
  explicit FramePaints(const Win32Control& root) {
    collect(root);
    for (const auto& [h, name] : names_) SetWindowSubclass(h, &counting, kSubclass, reinterpret_cast<DWORD_PTR>(this));
  }
  ~FramePaints() {
    for (const auto& [h, name] : names_) RemoveWindowSubclass(h, &counting, kSubclass);
  }
  FramePaints(const FramePaints&) = delete;
  FramePaints& operator=(const FramePaints&) = delete;

  void reset() { paints_.clear(); }
  // The frames painted or erased since the last reset, by caption.
  std::string painted() const {
    std::string out;
    for (const auto& [h, count] : paints_) out += names_.at(h) + " ×" + std::to_string(count) + "; ";
    return out;
  }

 private:
  static constexpr UINT_PTR kSubclass = 0x7061;
  static LRESULT CALLBACK counting(HWND h, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    if (message == WM_PAINT || message == WM_ERASEBKGND) ++reinterpret_cast<FramePaints*>(self)->paints_[h];
    return DefSubclassProc(h, message, wParam, lParam);
  }
  void collect(const Win32Control& c) {
    const UIKind kind = c.node->kind;
    if (c.hwnd != nullptr && c.parent != nullptr && (kind == UIKind::tabs || kind == UIKind::group)) {
      names_[c.hwnd] = kind == UIKind::tabs ? "tabs of " + c.children.front()->node->text : c.node->text;
    }
    for (const Win32Control* child : c.children) collect(*child);
  }

  std::map<HWND, std::string> names_;
  std::map<HWND, int> paints_;
};

// The texts of the status lines and the labels below them as a status pass writes them.
struct StatusTexts {
  std::vector<std::string> lines;
  std::string upstream, tasks;
};
const StatusTexts kLongStatus{
    {"Служба: работает, запуск — автоматически, PID=4242",
     "API службы: доступен, сборка=15.13.35, PID=4242, работает 86400 с",
     "Интерфейс: запущен без прав администратора, действия службы запросят повышение",
     "Шлюз VPN: 192.168.101.1 доступен, задержка 12 мс", "DNS: 127.0.0.1 на 3 интерфейсах, исходные сохранены",
     "DNS-Прокси: работает=да, адрес=127.0.0.1:53, ревизия=3, правил=120, запросов=99999",
     "Монитор приложений: включён, приложений 4, маршрутов 17, авто-маршрутизация работает"},
    "Внешний DNS: 8.8.8.8 исправен, 1.1.1.1 исправен, 9.9.9.9 недоступен с 12:00",
    "Статусы обновлены: 12:00:00 · фоновые задачи: готово"};
const StatusTexts kShortStatus{{"Служба: нет", "API службы: нет", "Интерфейс: да", "Шлюз VPN: нет", "DNS: нет",
                                "DNS-Прокси: нет", "Монитор приложений: нет"},
                               "Внешний DNS: нет",
                               "Фоновые задачи: готово"};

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

  // What a status pass does to the status panel: levels, colours and texts, then the window
  // handles what that posted.
  void statusPass(const StatusTexts& texts, int level) {
    for (int line = 0; line < kStatusLines; ++line) {
      window->slot(lampSlot(line))->setLampLevel(level);
      UISlot* label = window->slot(lampLabelSlot(line));
      label->setTextColor(statusLabelTextColor(level));
      label->setText(texts.lines[static_cast<std::size_t>(line)]);
    }
    window->slot("upstreamHealthLabel")->setText(texts.upstream);
    window->slot("backgroundTasksLabel")->setText(texts.tasks);
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  // Every control's place in the window's client area.
  std::string places() const {
    std::string out;
    for (HWND h = GetWindow(window->hwnd(), GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(h, &r);
      MapWindowPoints(HWND_DESKTOP, window->hwnd(), reinterpret_cast<POINT*>(&r), 2);
      out += std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
             std::to_string(r.bottom) + "\n";
    }
    return out;
  }

  UIRect statusPanel() const {
    const UILaidOut* split = findLaidOut(window->laidOut(), "advancedSplitter");
    return split != nullptr && split->children.size() == 2 ? split->children[1].rect : UIRect{};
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
      {"a wrapping label", simple.summaryLabel, repeated("Служба отвечает, прокси запущен. ", 12), "Готово."},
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

// A status pass that changes the status panel's texts, longer or shorter, leaves the panel
// where it was and paints those texts only: no tab strip or group frame is painted again.
TEST_F(WindowPaintingTest, AStatusPassPaintsItsTextsOnlyAndThePanelStaysPut) {
  switchLayout(true);
  // Room beside the pages, as the fitted advanced layout has, though not for the longest texts.
  const UISize least = window->minimumClientSize();
  resizeClient({least.width + 200, least.height + 40});
  statusPass(kShortStatus, 3);
  const UIRect panel = statusPanel();
  ASSERT_FALSE(panel.empty());
  const std::string placed = places();
  FramePaints frames(window->rootControl());
  const struct {
    const char* what;
    const StatusTexts* texts;
    int level;
  } passes[] = {{"longer", &kLongStatus, 1}, {"shorter", &kShortStatus, 0}, {"longer again", &kLongStatus, 2}};
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.what);
    frames.reset();
    statusPass(*pass.texts, pass.level);
    EXPECT_EQ(statusPanel(), panel);
    EXPECT_EQ(places(), placed) << "a control moved";
    EXPECT_EQ(frames.painted(), "");
    expectLeftAsRedrawn(pass.what);
  }
}

// Minimised, the window keeps every control where it was, through the status passes meanwhile;
// restored, it is whole: every frame painted, nothing left of an old place.
TEST_F(WindowPaintingTest, AMinimisedWindowKeepsItsPlacesAndIsWholeWhenRestored) {
  switchLayout(true);
  const UISize least = window->minimumClientSize();
  resizeClient({least.width + 100, least.height});
  const std::string placed = places();
  ShowWindow(window->hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(pumpMessagesUntil([&] { return IsIconic(window->hwnd()) != FALSE; }, std::chrono::seconds(10)));
  ASSERT_TRUE(pumpMessagesUntilIdle());
  statusPass(kLongStatus, 1);
  RECT client{};
  GetClientRect(window->hwnd(), &client);
  EXPECT_EQ(places(), placed) << "minimised, the client area " << client.right << "x" << client.bottom;
  ShowWindow(window->hwnd(), SW_RESTORE);
  ASSERT_TRUE(pumpMessagesUntil([&] { return IsIconic(window->hwnd()) == FALSE; }, std::chrono::seconds(10)));
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(places(), placed) << "restored";
  expectLeftAsRedrawn("restored");
}

}  // namespace
}  // namespace vk::gui::win32

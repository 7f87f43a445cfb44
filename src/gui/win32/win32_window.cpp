/*
 * Builds a top-level window from a description tree and keeps its controls laid out, enabled,
 * explained by tooltips and reachable by keyboard. build makes a record for each node, then the
 * child windows, slots, tooltips and fonts, and lays everything out. Later changes of text, page,
 * pane size or visibility end in relayout, which computes the whole tree but moves only what
 * differs; text changes post a request, so several share one pass. Messages arrive through
 * windowProc and handle, keys through takeKey. controls_ owns the records, and the maps, slots and
 * tree links point into it.
 */
#include "gui/win32/win32_window.h"

#include <commctrl.h>

#include <algorithm>

#include "base/text.h"
#include "gui/win32/win32_lamp.h"
#include "gui/win32/win32_slot.h"
#include "gui/win32/win32_splitter_handle.h"
#include "gui/win32/window_fitting_win32.h"
#include "guiviews/framework/focus_handoff.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"VardelkinWindow";
// EM_SETLIMITTEXT's largest limit: a whole rule list fits, far beyond the default 30,000.
constexpr WPARAM kEditLimit = 0x7FFFFFFE;
// Posted once for any number of text changes waiting to be laid out.
constexpr UINT kLayoutRequested = WM_APP + 0x52;

// Lengths in a description are for 96 dpi, and a negative one means not set: at 144 dpi 8 becomes
// 12 while -1 stays -1.
int scaled(int v, int dpi) { return v < 0 ? v : MulDiv(v, dpi, 96); }

// Text that cannot be converted is shown as empty and does not stop the build.
std::wstring wide(const std::string& s) { return platform::win32::toWide(s).value_or(std::wstring()); }

void registerClasses() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    return true;
  }();
  (void)done;
}

ATOM registerClass(const wchar_t* name, WNDPROC proc, LPCWSTR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  wc.lpfnWndProc = proc;
  wc.hCursor = LoadCursorW(nullptr, cursor);
  // A window class may name a system color in place of a brush, and then the color's number plus
  // one is expected.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  return RegisterClassExW(&wc);
}

// The kinds listed are only areas of the layout. Their records keep a null hwnd, which code
// walking controls_ has to allow for.
bool hasWindow(UIKind kind) {
  switch (kind) {
    case UIKind::column:
    case UIKind::row:
    case UIKind::page:
    case UIKind::splitter:
    case UIKind::spacer:
    case UIKind::vspacer:
      return false;
    default:
      return true;
  }
}

bool isMultiLine(UIKind kind) { return kind == UIKind::reportBox || kind == UIKind::textEditor; }

// An elided label cuts its text with an ellipsis, which the static control draws in a single
// line only: a text of several lines keeps its lines, cut at the right edge instead.
DWORD elidedLabelStyle(const std::string& text) {
  return SS_LEFTNOWORDWRAP | (text.find('\n') == std::string::npos ? SS_ENDELLIPSIS : 0);
}

// A new text can change the room these kinds need, so setText asks for a layout after it; the
// others keep their size whatever they hold.
bool sizedByText(UIKind kind) {
  return kind == UIKind::label || kind == UIKind::button || kind == UIKind::checkBox || kind == UIKind::group;
}

// Multi-line edits show only CR LF as a line break.
std::string withCRLF(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a line feed without a carriage return before it gets one, so text that already has CR
    // LF passes unchanged and converting twice does no harm.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A group box draws its frame and title only: it fills the room inside with the window's
// background itself, which its parent, clipping its children, leaves to it.
LRESULT CALLBACK groupBoxProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_ERASEBKGND) {
    RECT r{};
    GetClientRect(h, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
    return 1;
  }
  return DefSubclassProc(h, message, wParam, lParam);
}

RECT toRECT(const UIRect& r) { return RECT{r.x, r.y, r.right(), r.bottom()}; }

// Adds a rectangle of the window's client area to the region to paint again.
void addDirty(HRGN dirty, const RECT& r) {
  if (dirty == nullptr || IsRectEmpty(&r)) return;
  HRGN part = CreateRectRgnIndirect(&r);
  if (part == nullptr) return;
  CombineRgn(dirty, dirty, part, RGN_OR);
  DeleteObject(part);
}

// The two corners are mapped from the screen to the parent's client area, the coordinates in which
// the layout works.
RECT clientRectOf(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

Result<std::unique_ptr<Win32Window>> Win32Window::build(const UINode& root,
                                                        const std::map<std::string, UIAction>& actions, HWND owner) {
  if (root.kind != UIKind::window && root.kind != UIKind::dialog) return fail("the description's root is no window");
  registerClasses();
  static const ATOM windowClass = registerClass(kWindowClass, &Win32Window::windowProc, IDC_ARROW);
  (void)windowClass;
  std::unique_ptr<Win32Window> w(new Win32Window);
  // The window works on its own copy. The records point to nodes inside it, so its children must
  // not be added, removed or moved once add has run.
  w->description_ = root;
  // The splitters' handles are as wide on every window of this toolkit.
  const std::function<void(UINode&)> decorate = [&](UINode& n) {
    if (n.kind == UIKind::splitter) n.handleWidth = kSplitterHandleWidth;
    for (UINode& c : n.children) decorate(c);
  };
  decorate(w->description_);
  std::vector<std::string> twice;
  // Each parent is recorded before its children. The window itself is therefore controls_.front(),
  // and a walk from the back meets inner boxes before outer ones.
  w->add(w->description_, nullptr);
  for (const auto& c : w->controls_) {
    if (c->node->name.empty()) continue;
    if (!w->named_.emplace(c->node->name, c.get()).second) twice.push_back(c->node->name);
  }
  if (!twice.empty()) return fail("slots filled twice: " + join(twice, ", "));

  const bool dialog = root.kind == UIKind::dialog;
  // WS_CLIPCHILDREN: the window's background never paints over a control; group boxes fill
  // the room inside their frames themselves (groupBoxProc).
  // A dialog whose least size is its largest has no frame to drag.
  const bool fixedSize =
      root.minWidth >= 0 && root.minWidth == root.maxWidth && root.minHeight >= 0 && root.minHeight == root.maxHeight;
  const DWORD style = WS_CLIPCHILDREN | (dialog ? WS_POPUP | WS_CAPTION | WS_SYSMENU | (fixedSize ? 0 : WS_THICKFRAME)
                                                : WS_OVERLAPPEDWINDOW);
  const DWORD exStyle = dialog ? WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT : WS_EX_CONTROLPARENT;
  // The object's pointer reaches windowProc through the creation parameters. hwnd_ is assigned
  // only after the call returns, so messages sent during creation go to DefWindowProcW and not to
  // a window that is half built.
  w->hwnd_ = CreateWindowExW(exStyle, kWindowClass, wide(root.text).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                             300, owner, nullptr, GetModuleHandleW(nullptr), w.get());
  if (w->hwnd_ == nullptr) return fail("the window could not be created");
  w->dpi_ = static_cast<int>(GetDpiForWindow(w->hwnd_));
  if (w->dpi_ <= 0) w->dpi_ = 96;
  // The first record stands for the window, which exists already, so the loop below starts at 1.
  // Elsewhere a null parent marks this record as the one to leave out.
  w->controls_.front()->hwnd = w->hwnd_;
  w->toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w->hwnd_, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  if (w->toolTips_ != nullptr) SendMessageW(w->toolTips_, TTM_SETMAXTIPWIDTH, 0, scaled(480, w->dpi_));
  for (std::size_t i = 1; i < w->controls_.size(); ++i) {
    if (!w->create(*w->controls_[i], actions)) return fail("a control could not be created");
  }
  for (const auto& c : w->controls_) {
    if (!c->toolTip.empty() && c->hwnd != nullptr) w->showToolTip(*c);
    if (!c->node->name.empty()) w->slots_.emplace(c->node->name, std::make_unique<Win32Slot>(*w, *c));
  }
  // Boxes inner first: the tooltip shows the first area that holds the mouse.
  for (auto it = w->controls_.rbegin(); it != w->controls_.rend(); ++it) {
    if (!(*it)->toolTip.empty() && (*it)->hwnd == nullptr) w->showToolTip(**it);
  }
  // The two passes above have put the controls' areas before the boxes'. From now on a control
  // that gets its first tip makes the boxes' areas be added again to keep that order.
  w->areasPlaced_ = true;
  w->lowerContainers(*w->controls_.front());
  w->applyFonts();
  w->applyEnabled(*w->controls_.front());

  // The initial client size, never below what the layout needs.
  const UISize least = w->minimumClientSize();
  RECT frame{0, 0, std::max(scaled(root.width, w->dpi_), least.width),
             std::max(scaled(root.height, w->dpi_), least.height)};
  // The size so far is that of the client area, while SetWindowPos wants the outer one, so frame
  // and caption are added for this dpi.
  AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(w->dpi_));
  SetWindowPos(w->hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // WM_SIZE comes only when the size really changes, so the first layout is not left to it.
  w->relayout();
  return w;
}

Win32Window::Win32Window() : measurer_(fonts_) {}

Win32Window::~Win32Window() {
  onClose = nullptr;
  // The window may be gone already, for instance destroyed together with its owner. Otherwise it
  // is destroyed while the members still exist, because messages sent during destruction still
  // reach handle.
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

Win32Control& Win32Window::add(const UINode& node, Win32Control* parent) {
  auto owned = std::make_unique<Win32Control>();
  Win32Control& c = *owned;
  // build passes nodes of its own non-const description_, so setText may write through this
  // pointer.
  c.node = const_cast<UINode*>(&node);
  c.parent = parent;
  c.enabled = node.enabled;
  c.shown = node.visible;
  c.toolTip = node.toolTip;
  // Only the pointer moves into the vector, so c and the parent links stay valid when the
  // children's records make it grow.
  controls_.push_back(std::move(owned));
  for (const UINode& child : node.children) c.children.push_back(&add(child, &c));
  return c;
}

// Makes the child windows of one record and ties its notifications to actions. False means that a
// window could not be made, which ends the build; an action missing from the map is no failure.
bool Win32Window::create(Win32Control& c, const std::map<std::string, UIAction>& actions) {
  const UINode& n = *c.node;
  const UIAction* action = nullptr;
  if (!n.action.empty()) {
    auto it = actions.find(n.action);
    if (it != actions.end() && it->second) action = &it->second;
  }
  if (n.kind == UIKind::splitter) {
    // One tooltip area a gap between two panes.
    c.id = nextID_;
    // Each gap takes an id of its own, counted up from c.id: 4 panes reserve 3 ids. A splitter
    // with a single pane still takes one, so the next control's id differs from it.
    nextID_ += std::max(1, static_cast<int>(n.children.size()) - 1);
    for (std::size_t i = 1; i < n.children.size(); ++i) {
      HWND h = createSplitterHandle(hwnd_, n.vertical);
      if (h == nullptr) return false;
      c.handles.push_back(h);
      // A handle leads to its splitter's record, which is how dragHandle finds the panes.
      byHandle_[h] = &c;
      addToolTip(h, kSplitterHandleToolTip);
    }
    return true;
  }
  if (!hasWindow(n.kind)) {
    c.id = nextID_++;  // names its area for the tooltip
    return true;
  }

  const wchar_t* cls = L"BUTTON";
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD exStyle = 0;
  switch (n.kind) {
    case UIKind::group:
      style |= BS_GROUPBOX;
      break;
    case UIKind::tabs:
      // In the keyboard's way too: the arrow keys then choose the page.
      cls = WC_TABCONTROLW;
      style |= WS_TABSTOP;
      break;
    case UIKind::label:
      cls = L"STATIC";
      // SS_NOTIFY: the label takes the mouse, so its tooltip shows.
      style |= SS_NOTIFY | SS_NOPREFIX | (n.elide ? elidedLabelStyle(n.text) : SS_LEFT);
      break;
    case UIKind::button:
      style |= WS_TABSTOP | (n.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      // A button whose action was not supplied starts disabled. Other kinds stay usable and merely
      // have no handler.
      if (!n.action.empty() && action == nullptr) c.enabled = false;
      break;
    case UIKind::checkBox:
      style |= WS_TABSTOP | BS_AUTOCHECKBOX;
      break;
    case UIKind::lineEdit:
      cls = L"EDIT";
      exStyle = WS_EX_CLIENTEDGE;
      style |= WS_TABSTOP | ES_AUTOHSCROLL | (n.password ? ES_PASSWORD : 0);
      break;
    case UIKind::reportBox:
    case UIKind::textEditor:
      cls = L"EDIT";
      exStyle = WS_EX_CLIENTEDGE;
      // ES_WANTRETURN is also the mark by which pressEnter knows an editor: a report box lacks it,
      // so Enter there goes on to the default button.
      style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL |
               (n.kind == UIKind::reportBox ? ES_READONLY : ES_WANTRETURN | (n.readOnly ? ES_READONLY : 0)) |
               (n.noWrap ? WS_HSCROLL | ES_AUTOHSCROLL : 0);
      break;
    case UIKind::listBox:
      cls = L"LISTBOX";
      exStyle = WS_EX_CLIENTEDGE;
      // No integral height: the list keeps the height the layout gives it.
      style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
      break;
    case UIKind::lamp:
      cls = lampClass();
      break;
    default:
      return true;
  }
  // The id serves three uses: the child window's id, the key of its handlers in commands_ and the
  // number of its tooltip area.
  c.id = nextID_++;
  const bool titled = n.kind != UIKind::tabs && n.kind != UIKind::lamp && n.kind != UIKind::listBox;
  // Created without WS_VISIBLE, place or size; the first relayout gives it all three. Its parent
  // is the top window, whatever box the description puts it in.
  c.hwnd = CreateWindowExW(exStyle, cls, nullptr, style, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleW(nullptr), nullptr);
  if (c.hwnd == nullptr) return false;
  byHandle_[c.hwnd] = &c;
  if (n.kind == UIKind::group) SetWindowSubclass(c.hwnd, groupBoxProc, 0, 0);
  if (titled) {
    // Setting an edit's text raises EN_CHANGE, which must not pass for something the user typed.
    ProgrammaticChange quiet(c.hwnd);
    if (isMultiLine(n.kind)) SendMessageW(c.hwnd, EM_SETLIMITTEXT, kEditLimit, 0);
    SetWindowTextW(c.hwnd, wide(isMultiLine(n.kind) ? withCRLF(n.text) : n.text).c_str());
  }
  switch (n.kind) {
    case UIKind::tabs: {
      int index = 0;
      // Tab number i stands for child i; currentPage, selectPage and apply all count on this
      // order.
      for (const UINode& page : n.children) {
        std::wstring title = wide(page.text);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = title.data();
        SendMessageW(c.hwnd, TCM_INSERTITEMW, static_cast<WPARAM>(index++), reinterpret_cast<LPARAM>(&item));
      }
      break;
    }
    case UIKind::checkBox:
      setControlChecked(c.hwnd, n.checked);
      if (action) commands_.on(c.id, BN_CLICKED, *action);
      break;
    case UIKind::button:
      if (action) commands_.on(c.id, BN_CLICKED, *action);
      break;
    case UIKind::lineEdit:
      if (!n.placeholder.empty()) {
        const std::wstring cue = wide(n.placeholder);
        SendMessageW(c.hwnd, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(cue.c_str()));
      }
      if (action) commands_.on(c.id, EN_CHANGE, *action);
      // An edit control has no notification for Enter, so the action is kept by handle for
      // pressEnter to run.
      if (auto it = actions.find(n.activate); it != actions.end() && it->second) onEnter_[c.hwnd] = it->second;
      break;
    case UIKind::textEditor:
      if (action) commands_.on(c.id, EN_CHANGE, *action);
      break;
    case UIKind::listBox: {
      ProgrammaticChange quiet(c.hwnd);
      for (const std::string& item : n.items) {
        SendMessageW(c.hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(item).c_str()));
      }
      if (action) commands_.on(c.id, LBN_SELCHANGE, *action);
      if (!n.activate.empty()) {
        auto it = actions.find(n.activate);
        if (it != actions.end() && it->second) {
          // A double click and Enter on the list run the same action.
          commands_.on(c.id, LBN_DBLCLK, it->second);
          onEnter_[c.hwnd] = it->second;
        }
      }
      break;
    }
    default:
      break;
  }
  return true;
}

// Frames drawn behind other controls go to the bottom, the outer ones below the inner.
void Win32Window::lowerContainers(Win32Control& c) {
  // Each frame is sent to the very bottom after those inside it, so the outer one, sent last, ends
  // up beneath the inner.
  for (Win32Control* child : c.children) lowerContainers(*child);
  if (c.parent != nullptr && c.hwnd != nullptr && (c.node->kind == UIKind::group || c.node->kind == UIKind::tabs)) {
    SetWindowPos(c.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// Fonts are chosen for dpi_, so this has to run again whenever that changes.
void Win32Window::applyFonts() {
  for (const auto& c : controls_) {
    if (c->parent == nullptr || c->hwnd == nullptr || c->node->kind == UIKind::lamp) continue;
    // Group titles and tab captions are in the system's font, as the layout measures them.
    const bool frame = c->node->kind == UIKind::group || c->node->kind == UIKind::tabs;
    SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.get(frame ? UIFont{} : fontOf(*c->node), dpi_)),
                 TRUE);
  }
  if (toolTips_ != nullptr) {
    SendMessageW(toolTips_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.get(UIFont{}, dpi_)), TRUE);
  }
}

UISlot* Win32Window::slot(const std::string& name) const {
  auto it = slots_.find(name);
  return it == slots_.end() ? nullptr : it->second.get();
}

const Win32Control* Win32Window::built(const std::string& name) const {
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second;
}

HWND Win32Window::control(const std::string& name) const {
  const Win32Control* c = built(name);
  return c == nullptr ? nullptr : c->hwnd;
}

// The request points to description_ and measurer_ instead of copying them, so it must not outlive
// the window. Visibility is passed by name; a node without a name gets no entry.
BoxLayoutRequest Win32Window::layoutRequest() const {
  BoxLayoutRequest r;
  r.root = &description_;
  r.measurer = &measurer_;
  r.dpi = dpi_;
  RECT client{};
  if (IsWindow(hwnd_)) GetClientRect(hwnd_, &client);
  r.client = {static_cast<int>(client.right), static_cast<int>(client.bottom)};
  for (const auto& [name, c] : named_) r.shown[name] = c->shown;
  r.paneSizes = paneSizes_;
  return r;
}

UISize Win32Window::minimumClientSize() const {
  const UISize least = layoutMinimumClientSize();
  // A least size that is not set stays negative and loses to the layout's own: a needed width of
  // 200 against -1 gives 200.
  return {std::max(least.width, scaled(description_.minWidth, dpi_)),
          std::max(least.height, scaled(description_.minHeight, dpi_))};
}

void Win32Window::relayout() {
  // A minimised window has no client area to lay out: its controls keep their places, and the
  // restore, which sizes the window again, lays it out then.
  if (laying_ || !IsWindow(hwnd_) || IsIconic(hwnd_)) return;
  // Moving and showing controls can send messages that lead back to this method; the flag turns
  // such a nested call away while the walk is under way.
  laying_ = true;
  // Kept after the pass as well, because dragHandle reads the panes' rectangles from it.
  laidOut_ = layoutBoxes(layoutRequest());
  // Gathers all places to paint, so that one RedrawWindow covers the pass. If the region cannot be
  // made, the controls are still moved.
  HRGN dirty = CreateRectRgn(0, 0, 0, 0);
  apply(*controls_.front(), laidOut_, true, dirty);
  // A moved, shown or hidden control's old and new places are painted again, with everything
  // there: the frames and tabs below it, and the labels whose text is laid out anew.
  if (dirty != nullptr) {
    RedrawWindow(hwnd_, nullptr, dirty, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    DeleteObject(dirty);
  }
  laying_ = false;
}

// Walks the records and the laid-out tree side by side, pairing children by position. Below a page
// that is not chosen onPage is false: controls there are hidden, yet those laid out still take
// their new places.
void Win32Window::apply(Win32Control& c, const UILaidOut& laid, bool onPage, HRGN dirty) {
  const bool visible = laid.shown && onPage;
  // Only what changed is moved, shown or hidden: a status line's new text lays the window out
  // again, and most controls stay where they are.
  const bool moved = laid.shown && (!c.placed || c.rect != laid.rect);
  // Saved before c.rect is overwritten, as the place a control leaves must be painted too.
  const UIRect before = c.rect;
  if (laid.shown) c.rect = laid.rect, c.placed = true;
  if (c.parent != nullptr && c.hwnd != nullptr) {
    // Read from the control's own style, since IsWindowVisible is also false while the whole
    // window is hidden and would make every control look changed.
    const bool isShown = (GetWindowLongPtrW(c.hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    if (isShown && (moved || !visible)) addDirty(dirty, toRECT(before));
    if (visible && (moved || !isShown)) addDirty(dirty, toRECT(c.rect));
    if (moved) {
      SetWindowPos(c.hwnd, nullptr, laid.rect.x, laid.rect.y, laid.rect.width, laid.rect.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (isShown != visible) ShowWindow(c.hwnd, visible ? SW_SHOWNA : SW_HIDE);
  }
  // A splitter counts as changed on each pass: its areas are the gaps, which can move while its
  // own rectangle stays the same.
  const bool areaChanged = c.parent != nullptr && (moved || c.areaShown != visible || !c.handles.empty());
  c.areaShown = visible;
  if (!c.handles.empty()) {
    // A handle in each gap between two shown panes.
    std::vector<UIRect> panes;
    for (const UILaidOut& pane : laid.children) {
      if (pane.shown) panes.push_back(pane.rect);
    }
    // Hidden panes were skipped, so handles are used from the first on. With the middle one of
    // three panes hidden, handle 0 lies between the outer two and handle 1 is hidden.
    for (std::size_t i = 0; i < c.handles.size(); ++i) {
      const bool used = visible && i + 1 < panes.size();
      const bool wasShown = (GetWindowLongPtrW(c.handles[i], GWL_STYLE) & WS_VISIBLE) != 0;
      const RECT was = clientRectOf(c.handles[i]);
      if (wasShown && !used) addDirty(dirty, was);
      if (used) {
        const UIRect& a = panes[i];
        const UIRect& b = panes[i + 1];
        // The handle fills the gap exactly: in a vertical splitter a pane ending at 100 and the
        // next starting at 108 give a handle 8 high, as wide as the splitter.
        const UIRect gap = c.node->vertical ? UIRect{c.rect.x, a.bottom(), c.rect.width, b.y - a.bottom()}
                                            : UIRect{a.right(), c.rect.y, b.x - a.right(), c.rect.height};
        const RECT now = toRECT(gap);
        if (!wasShown || !EqualRect(&was, &now)) {
          if (wasShown) addDirty(dirty, was);
          addDirty(dirty, now);
          SetWindowPos(c.handles[i], nullptr, gap.x, gap.y, gap.width, gap.height, SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      ShowWindow(c.handles[i], used ? SW_SHOWNA : SW_HIDE);
    }
  }
  // Comes after the handles are placed, because toolAreas reads a splitter's areas from the handle
  // windows.
  if (areaChanged) placeToolTipArea(c);
  // A label laid out narrower or wider may now be cut, or no longer.
  if (moved && c.node->kind == UIKind::label) showToolTip(c);
  const std::size_t count = std::min(c.children.size(), laid.children.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The children of tabs are their pages, and only the current one passes visibility on.
    const bool page = c.node->kind != UIKind::tabs || static_cast<int>(i) == c.currentPage;
    apply(*c.children[i], laid.children[i], visible && page, dirty);
  }
}

// Each record keeps its own flag, and the control works only if all of them up to the window are
// on. Enabling a box again thus brings back just those children that are enabled themselves.
bool Win32Window::effectiveEnabled(const Win32Control& c) const {
  for (const Win32Control* p = &c; p != nullptr; p = p->parent) {
    if (!p->enabled) return false;
  }
  return true;
}

void Win32Window::applyEnabled(Win32Control& c) {
  // The top window is left out: switching it off disables its controls, not the window itself.
  if (c.hwnd != nullptr && c.parent != nullptr) EnableWindow(c.hwnd, effectiveEnabled(c) ? TRUE : FALSE);
  for (HWND h : c.handles) EnableWindow(h, effectiveEnabled(c) ? TRUE : FALSE);
  for (Win32Control* child : c.children) applyEnabled(*child);
}

void Win32Window::setText(Win32Control& c, const std::string& text) {
  const UIKind kind = c.node->kind;
  // Refused before the description is touched, so the node's text matches what a control shows.
  // The top record passes this test, and its text is the window's caption.
  if (kind == UIKind::lamp || kind == UIKind::listBox || kind == UIKind::tabs || c.hwnd == nullptr) return;
  c.node->text = text;
  if (kind == UIKind::label && c.node->elide) {
    const LONG_PTR style = GetWindowLongPtrW(c.hwnd, GWL_STYLE);
    // Replaces just the drawing type and the ellipsis bit and keeps all others: a text that gains
    // a line break loses SS_ENDELLIPSIS and gets it back with the next single line.
    const LONG_PTR wanted = (style & ~static_cast<LONG_PTR>(SS_TYPEMASK | SS_ENDELLIPSIS)) | elidedLabelStyle(text);
    if (wanted != style) SetWindowLongPtrW(c.hwnd, GWL_STYLE, wanted);
  }
  if (!sizedByText(kind)) {
    setControlText(c.hwnd, isMultiLine(kind) ? withCRLF(text) : text);
    return;
  }
  // A static control paints its new text at once, at its old size; the text is drawn at the size
  // the layout gives it instead, on the next WM_PAINT, which comes after the posted layout.
  const bool painting = IsWindowVisible(c.hwnd) != FALSE;
  // Sent only to a visible control: turning redraw on again sets WS_VISIBLE, so a hidden control
  // would appear.
  if (painting) SendMessageW(c.hwnd, WM_SETREDRAW, FALSE, 0);
  setControlText(c.hwnd, text);
  if (painting) {
    SendMessageW(c.hwnd, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(c.hwnd, nullptr, TRUE);
  }
  if (kind == UIKind::label) showToolTip(c);
  requestLayout();
}

void Win32Window::requestLayout() {
  if (layoutPending_ || !IsWindow(hwnd_)) return;
  // The flag takes the result of the post. If posting fails it stays false, and the next change
  // tries again instead of waiting for a message that never comes.
  layoutPending_ = PostMessageW(hwnd_, kLayoutRequested, 0, 0) != 0;
}

void Win32Window::setToolTip(Win32Control& c, const std::string& text) {
  c.toolTip = text;
  showToolTip(c);
}

bool Win32Window::shownCut(const Win32Control& c) const {
  if (c.node->kind != UIKind::label || !c.node->elide || c.node->text.empty()) return false;
  // The text is compared with the place last laid out: 240 pixels of text in a width of 200 is
  // cut, 200 in 200 is not. setText stores the text in the node first, so that the new one is
  // measured.
  return measurer_.measure(c.node->text, fontOf(*c.node), 0, dpi_).width > c.rect.width;
}

void Win32Window::showToolTip(Win32Control& c) {
  // Its own tip first; a line shown cut tells its whole text, and one shown whole needs none.
  const std::string text = !c.toolTip.empty() ? c.toolTip : shownCut(c) ? c.node->text : std::string();
  // shownToolTip holds what was last handed to the tooltip window. Most layouts change no tip, and
  // it also tells below whether areas existed before.
  if (text == c.shownToolTip) return;
  const bool hadArea = !c.shownToolTip.empty();
  c.shownToolTip = text;
  if (c.parent == nullptr) return;
  // A control's tip is registered twice, by its handle and by its area. A disabled control takes
  // no mouse, its parent gets it instead, and the area then still shows the tip.
  if (c.hwnd != nullptr) addToolTip(c.hwnd, text);
  if (c.id == 0) return;
  for (std::size_t i = 0; i < toolAreas(c).size(); ++i) addToolTip(nullptr, text, &c, i);
  // The window shows the first area that holds the mouse: a control's comes before the boxes'.
  if (c.hwnd != nullptr && !hadArea && !text.empty() && areasPlaced_) addBoxAreasAgain();
}

// Removes and adds each box's areas again so that they come after the control that has just got
// its first tip. Walking from the back keeps inner boxes ahead of the outer ones around them.
void Win32Window::addBoxAreasAgain() {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    Win32Control& box = **it;
    if (box.hwnd != nullptr || box.id == 0 || box.shownToolTip.empty()) continue;
    for (std::size_t i = 0; i < toolAreas(box).size(); ++i) {
      addToolTip(nullptr, std::string(), &box, i);
      addToolTip(nullptr, box.shownToolTip, &box, i);
    }
  }
}

std::vector<RECT> Win32Window::toolAreas(const Win32Control& c) const {
  // A splitter's own place is between its panes, where its handles lie.
  if (c.node->kind == UIKind::splitter) {
    std::vector<RECT> gaps;
    // An unused gap keeps its entry as an empty rectangle, so that the position in the list still
    // matches the handle and the id.
    for (HWND h : c.handles) gaps.push_back(c.areaShown && IsWindowVisible(h) ? clientRectOf(h) : RECT{});
    return gaps;
  }
  return {c.areaShown ? toRECT(c.rect) : RECT{}};
}

// Adds, updates or, with an empty text, removes one tool. Without an area the tool is the control
// itself; with one, part picks the rectangle, and the tool's number is the area's id plus part, so
// part 2 of id 10 is tool 12.
void Win32Window::addToolTip(HWND tool, const std::string& text, const Win32Control* area, std::size_t part) {
  if (toolTips_ == nullptr) return;
  std::wstring tip = wide(text);
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // A control is its own tool while it takes the mouse; its place in the window, or the place of
  // a box without a window, is the window's tool there.
  const UINT flags = TTF_SUBCLASS | (area == nullptr ? TTF_IDISHWND : 0u);
  ti.uFlags = flags;
  ti.hwnd = hwnd_;
  ti.uId = area == nullptr ? reinterpret_cast<UINT_PTR>(tool) : static_cast<UINT_PTR>(area->id) + part;
  // No text buffer for the look-up: the tooltip would copy the old text into it.
  ti.lpszText = nullptr;
  const bool known = SendMessageW(toolTips_, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
  // The look-up fills ti with the tool's stored values, so flags and text are set again before it
  // is used for a change.
  ti.uFlags = flags;
  ti.lpszText = tip.data();
  if (area != nullptr) ti.rect = toolAreas(*area).at(part);
  if (text.empty()) {
    if (known) SendMessageW(toolTips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  } else {
    // Updating changes the text alone; an area that has moved gets its rectangle from
    // placeToolTipArea.
    SendMessageW(toolTips_, known ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// Moves the areas that already have a tip. A hidden record yields empty rectangles, which hold no
// mouse position and so show nothing.
void Win32Window::placeToolTipArea(const Win32Control& c) {
  if (toolTips_ == nullptr || c.id == 0 || c.shownToolTip.empty()) return;
  const std::vector<RECT> areas = toolAreas(c);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd_;
    ti.uId = static_cast<UINT_PTR>(c.id) + i;
    ti.rect = areas[i];
    SendMessageW(toolTips_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// Searches the records, not the windows: all controls are direct children of the top window, so
// IsChild cannot tell which box or page one lies in. The top window's own handle does not count.
bool Win32Window::holds(const Win32Control& c, HWND h) const {
  if (h == nullptr) return false;
  if (c.hwnd == h && c.parent != nullptr) return true;
  return std::any_of(c.children.begin(), c.children.end(), [&](const Win32Control* child) { return holds(*child, h); });
}

void Win32Window::setEnabled(Win32Control& c, bool on) {
  HWND focus = GetFocus();
  // Asked before applyEnabled, which may take the focus away.
  const bool losing = !on && holds(c, focus);
  c.enabled = on;
  applyEnabled(c);
  // A disabled control loses the keyboard, and the window would be left with none.
  if (losing) giveFocusBack(focus);
  // A control that lost the keyboard by being disabled can get it back. The usable test is still
  // needed, as a disabled box around the control keeps it off.
  if (on && focusReturn_.takesBack(c.hwnd, GetFocus()) && usable(c.hwnd)) SetFocus(c.hwnd);
}

// Follows the order of the description. Hidden and disabled controls are included on purpose:
// giveFocusBack looks up the place of a control that has just been disabled.
std::vector<const Win32Control*> Win32Window::tabStops() const {
  std::vector<const Win32Control*> stops;
  for (const auto& c : controls_) {
    if (c->parent == nullptr || c->hwnd == nullptr) continue;
    if ((GetWindowLongPtrW(c->hwnd, GWL_STYLE) & WS_TABSTOP) != 0) stops.push_back(c.get());
  }
  return stops;
}

// An editor counts only while it can be written to, and the live style is asked because
// setReadOnly may change that at any time.
bool Win32Window::takesTyping(const Win32Control& c) {
  const UIKind kind = c.node->kind;
  return kind == UIKind::lineEdit || kind == UIKind::listBox ||
         (kind == UIKind::textEditor && (GetWindowLongPtrW(c.hwnd, GWL_STYLE) & ES_READONLY) == 0);
}

bool Win32Window::usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

// Gives the keyboard back to the control if it can take it. If not, focusHandoff chooses among the
// tab stops, starting from the control's place, and the hand-over is noted for setEnabled.
void Win32Window::giveFocusBack(HWND control) {
  if (!IsWindow(hwnd_)) return;
  if (control != nullptr && IsChild(hwnd_, control) && usable(control)) {
    SetFocus(control);
    return;
  }
  const std::vector<const Win32Control*> stops = tabStops();
  std::vector<FocusStop> order;
  std::size_t from = stops.size() - 1;
  for (const Win32Control* c : stops) {
    if (c->hwnd == control) from = order.size();
    order.push_back({.usable = usable(c->hwnd), .field = takesTyping(*c)});
  }
  const auto next = focusHandoff(order, from);
  focusReturn_.handedOn(control, next ? stops[*next]->hwnd : nullptr);
  if (next) SetFocus(stops[*next]->hwnd);
}

void Win32Window::setShown(Win32Control& c, bool on) {
  // The top window is shown or hidden directly, without a layout, as it has no place in its own.
  if (c.parent == nullptr) {
    if (IsWindow(hwnd_)) ShowWindow(hwnd_, on ? SW_SHOW : SW_HIDE);
    c.shown = on;
    return;
  }
  if (c.shown == on) return;
  c.shown = on;
  relayout();
}

void Win32Window::selectPage(const std::string& tabs, int index) {
  if (auto it = named_.find(tabs); it != named_.end()) selectPage(*it->second, index);
}

void Win32Window::selectPage(const Win32Control& tabs, int index) {
  // The caller holds a const record. Looking it up in controls_ gives one that may be changed and
  // refuses a record of another window.
  auto it = std::find_if(controls_.begin(), controls_.end(), [&](const auto& c) { return c.get() == &tabs; });
  if (it == controls_.end() || tabs.node->kind != UIKind::tabs) return;
  Win32Control& c = **it;
  if (index < 0 || index >= static_cast<int>(c.children.size())) return;
  c.currentPage = index;
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so the record and the layout are brought up to date by
  // hand.
  SendMessageW(c.hwnd, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  relayout();
}

HWND Win32Window::nextTabStop(HWND from, bool backward) const {
  std::vector<HWND> stops;
  for (const Win32Control* c : tabStops()) {
    if (usable(c->hwnd)) stops.push_back(c->hwnd);
  }
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), from);
  // A from that is no usable stop, null included, enters the ring at its first stop, or at its
  // last when going backward.
  if (at == stops.end()) return backward ? stops.back() : stops.front();
  const auto i = static_cast<std::size_t>(at - stops.begin());
  // Adding size - 1 steps back without an unsigned value falling below zero: with 3 stops, back
  // from 0 is 2 and forward from 2 is 0.
  return stops[backward ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size()];
}

// The first field that takes typing wins even over a default button that comes before it; without
// either, the first tab stop is used. Null means that nothing can take the focus.
HWND Win32Window::firstField() const {
  HWND byDefault = nullptr;
  for (const auto& c : controls_) {
    if (c->parent == nullptr || c->hwnd == nullptr || !IsWindowVisible(c->hwnd) || !IsWindowEnabled(c->hwnd)) continue;
    if (takesTyping(*c)) return c->hwnd;
    if (byDefault == nullptr && c->node->kind == UIKind::button && c->node->defaultButton) byDefault = c->hwnd;
  }
  return byDefault != nullptr ? byDefault : nextTabStop(nullptr, false);
}

Win32Window* Win32Window::of(HWND top) {
  wchar_t cls[64] = {};
  // The class is checked before the window word is read as a pointer, since windows of other
  // classes may keep anything there.
  if (top == nullptr || GetClassNameW(top, cls, 64) == 0 || lstrcmpW(cls, kWindowClass) != 0) return nullptr;
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(top, GWLP_USERDATA));
  return self != nullptr && self->hwnd_ == top ? self : nullptr;
}

// Serves any window of this class, a dialog as well, by going from the message's window to its
// root. True means the key has been used up; false leaves it to its control.
bool Win32Window::takeKey(const MSG& msg) {
  // While no control has the focus, the active window gets its keys as system keys.
  const bool keyDown = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  if (!keyDown || msg.hwnd == nullptr || GetKeyState(VK_MENU) < 0) return false;
  const bool control = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
  const WPARAM key = msg.wParam;
  if (key != VK_TAB && key != VK_RETURN && key != VK_NEXT && key != VK_PRIOR) return false;
  Win32Window* self = of(GetAncestor(msg.hwnd, GA_ROOT));
  if (self == nullptr) return false;
  HWND focus = GetFocus();
  if (control && (key == VK_TAB || key == VK_NEXT || key == VK_PRIOR)) {
    return self->turnPage(focus, key == VK_PRIOR || (key == VK_TAB && shift));
  }
  if (key == VK_RETURN) return !control && self->pressEnter(focus);
  if (key != VK_TAB || control) return false;
  // Taken here rather than by the controls: a multi-line edit would keep it, even a read-only one.
  if (HWND next = self->nextTabStop(focus, shift)) SetFocus(next);
  return true;
}

// The order decides who gets Enter: a focused push button, then an editor, which keeps the key,
// then the action of a field or list, and last the default button.
bool Win32Window::pressEnter(HWND focus) {
  const auto press = [](HWND button) {
    // wine runs a disabled button's click too.
    if (!usable(button)) return false;
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
  };
  if (focus != nullptr && IsChild(hwnd_, focus)) {
    wchar_t cls[16] = {};
    GetClassNameW(focus, cls, 16);
    const LONG_PTR style = GetWindowLongPtrW(focus, GWL_STYLE);
    // Check boxes and groups are BUTTON windows too; the type bits keep them out, so Enter on a
    // check box goes on to the default button.
    const LONG_PTR type = style & BS_TYPEMASK;
    if (lstrcmpiW(cls, L"BUTTON") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)) return press(focus);
    // An editor takes the line break.
    if (lstrcmpiW(cls, L"EDIT") == 0 && (style & ES_WANTRETURN) != 0) return false;
    if (auto it = onEnter_.find(focus); it != onEnter_.end()) {
      // Run from a copy, as the action may close the window and take onEnter_ with it.
      const UIAction action = it->second;
      action();
      return true;
    }
  }
  for (const auto& c : controls_) {
    if (c->node->kind == UIKind::button && c->node->defaultButton && c->hwnd != nullptr && press(c->hwnd)) return true;
  }
  return false;
}

bool Win32Window::turnPage(HWND focus, bool backward) {
  // The innermost tabs whose pages hold the focus (inner ones come later), else the first shown.
  const Win32Control *holding = nullptr, *first = nullptr;
  for (const auto& c : controls_) {
    if (c->node->kind != UIKind::tabs || c->hwnd == nullptr || !usable(c->hwnd)) continue;
    if (first == nullptr) first = c.get();
    if (holds(*c, focus)) holding = c.get();
  }
  const Win32Control* tabs = holding != nullptr ? holding : first;
  if (tabs == nullptr) return false;
  // With a single page there is nothing to turn, yet the key counts as used.
  if (tabs->children.size() < 2) return true;
  const int count = static_cast<int>(tabs->children.size());
  // With 3 pages, back from page 0 is (0 + 2) % 3 = 2, and forward from page 2 is 0.
  selectPage(*tabs, (tabs->currentPage + (backward ? count - 1 : 1)) % count);
  // The page the focus was on is hidden now: the keyboard goes to the tabs, as on Windows.
  if (holds(*tabs, focus) && !usable(focus)) SetFocus(tabs->hwnd);
  if (GetFocus() == nullptr || GetFocus() == hwnd_) SetFocus(tabs->hwnd);
  return true;
}

// Turns the mouse's position, given in client coordinates, into new sizes for the two panes beside
// the handle; the other panes keep theirs. The sizes are stored under the splitter's name, from
// where layoutRequest passes them to each later layout.
void Win32Window::dragHandle(HWND handle, POINT p) {
  auto it = byHandle_.find(handle);
  if (it == byHandle_.end()) return;
  Win32Control& c = *it->second;
  const UILaidOut* laid = c.node->name.empty() ? nullptr : findLaidOut(laidOut_, c.node->name);
  if (laid == nullptr) return;  // an unnamed splitter keeps its panes
  std::vector<UIRect> panes;
  for (const UILaidOut& pane : laid->children) {
    if (pane.shown) panes.push_back(pane.rect);
  }
  // Counted as in apply: handle k lies between shown panes k and k + 1.
  const auto k = static_cast<std::size_t>(std::find(c.handles.begin(), c.handles.end(), handle) - c.handles.begin());
  if (k + 1 >= panes.size()) return;
  const bool vertical = c.node->vertical;
  std::vector<int> sizes;
  for (const UIRect& r : panes) sizes.push_back(vertical ? r.height : r.width);
  const int start = vertical ? panes[k].y : panes[k].x;
  const int gap = vertical ? panes[k + 1].y - panes[k].bottom() : panes[k + 1].x - panes[k].right();
  const int both = sizes[k] + sizes[k + 1];
  // Half the gap is taken off so that the handle's middle follows the mouse. For a pane starting
  // at 0, a gap of 8 and the mouse at 304, the pane gets 300, and of 500 together its neighbour
  // gets 200. Beyond either end one pane shrinks to 0, never below.
  sizes[k] = std::clamp(static_cast<int>(vertical ? p.y : p.x) - start - gap / 2, 0, both);
  sizes[k + 1] = both - sizes[k];
  // The last shown pane's size is not stored: three panes leave two numbers.
  sizes.pop_back();
  paneSizes_[c.node->name] = sizes;
  relayout();
}

LRESULT CALLBACK Win32Window::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Cleared with the window's last message, so that neither of nor this procedure finds the object
  // through a dead window.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  if (self == nullptr || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (commands_.dispatch(wParam, lParam)) return 0;
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr->code == static_cast<UINT>(TCN_SELCHANGE)) {
        if (auto it = byHandle_.find(hdr->hwndFrom); it != byHandle_.end()) {
          // The tab control has already switched for the user, so only the record and the layout
          // follow.
          it->second->currentPage = static_cast<int>(SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
          relayout();
        }
        return 0;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      auto it = byHandle_.find(reinterpret_cast<HWND>(lParam));
      // Read-only and disabled edits send this message as well; without a textColor they keep the
      // default colors.
      if (it != byHandle_.end() && it->second->textColor) {
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, *it->second->textColor);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case kLayoutRequested:
      // Cleared before the layout, so that a text changed during it can post a new request.
      layoutPending_ = false;
      relayout();
      return 0;
    case kSplitterHandleDragged:
      dragHandle(reinterpret_cast<HWND>(wParam),
                 POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) relayout();
      return 0;
    case WM_GETMINMAXINFO: {
      const auto frameOf = [this](UISize client) {
        RECT frame{0, 0, client.width, client.height};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), static_cast<UINT>(dpi_));
        // The adjusted rectangle usually starts at negative coordinates, so the outer size is the
        // difference of its edges.
        return POINT{frame.right - frame.left, frame.bottom - frame.top};
      };
      const UISize least = minimumClientSize();
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = frameOf(least);
      // A dialog whose layout needs more than its work area holds is no larger than the area
      // (the main window's fitting bounds it in its own way).
      if (description_.kind == UIKind::dialog) {
        const WindowSize bounded = boundedByWorkArea(hwnd_, {info->ptMinTrackSize.x, info->ptMinTrackSize.y});
        info->ptMinTrackSize = POINT{bounded.width, bounded.height};
      }
      // A described maximum holds, though never below what the layout needs.
      const POINT most = frameOf({std::max(least.width, scaled(description_.maxWidth, dpi_)),
                                  std::max(least.height, scaled(description_.maxHeight, dpi_))});
      // A negative maximum means none, and the system's own limit stays in the structure.
      if (description_.maxWidth >= 0) info->ptMaxTrackSize.x = most.x;
      if (description_.maxHeight >= 0) info->ptMaxTrackSize.y = most.y;
      return 0;
    }
    case WM_DPICHANGED: {
      // Set before anything else, because the fonts and the messages that SetWindowPos sends are
      // already worked out with it.
      dpi_ = HIWORD(wParam);
      applyFonts();
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // Needed even if the outer size stays the same and no WM_SIZE comes, since text and spacing
      // change with the dpi.
      relayout();
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && onActivated) {
        // Called through a copy, so the handler may replace onActivated or destroy the window
        // while it runs.
        const auto activated = onActivated;
        activated();
      }
      break;
    case WM_CLOSE:
      if (onClose) {
        // With a handler set, closing is its decision: returning 0 keeps DefWindowProcW from
        // destroying the window. The copy stays valid even if the handler destroys this object.
        const auto close = onClose;
        close();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace vk::gui::win32

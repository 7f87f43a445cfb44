/*
 * Builds the GUI's main window and keeps the shell's state consistent from start to exit.
 * createGUI creates the dispatcher and window, then the fitter, log pane, tray icon and finally
 * the flows, since later steps use what earlier ones stored. Closing, tray commands and activation
 * come back through callbacks that hold the shell's pointer, and dispatch.guiExiting is the shared
 * flag that tells them an exit has begun. Window messages pass through fittingProc, which lets the
 * renderer answer first and then adjusts size limits.
 */
#include "gui/win32/win32_shell.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "core/app_log.h"
#include "core/app_paths.h"
#include "domainrules/rules_server_address.h"
#include "gui/win32/activation_win32.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/taskbar_identity.h"
#include "gui/win32/tray_icon_win32.h"
#include "gui/win32/window_icon.h"
#include "guiviews/framework/log_tail.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/window/gui_shell_steps.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk::gui::win32 {
namespace {

constexpr UINT_PTR kFittingSubclassID = 0x5646;  // one subclass of the main window

// The first ShowWindow of a process takes the show command its starter gave, whatever it asks
// for: the elevated copy is handed to the shell hidden, yet must come up with its window shown.
void showMainWindowNormal(HWND hwnd) {
  ShowWindow(hwnd, SW_SHOWNORMAL);
  if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNORMAL);
}

}  // namespace

// The label is looked up through a lambda because the base is constructed before window_, which
// slot reads; it must not be called until construction is over.
Win32GUIShell::Win32GUIShell(DelayRunner& delay)
    : GUIShellState(delay, [this] { return slot("backgroundTasksLabel"); }), delay_(delay) {}

Win32GUIShell::~Win32GUIShell() {
  // The flows' last pass and their renderings reach this shell's window and dispatcher.
  flows.reset();
  disposeTrayIcon();
  // The subclass holds a raw pointer to this shell, and fitter_ is destroyed before window_, so it
  // has to be detached before the members go. IsWindow covers a window that was already destroyed.
  if (window_ && IsWindow(window_->hwnd())) RemoveWindowSubclass(window_->hwnd(), &fittingProc, kFittingSubclassID);
  // Work still queued or delayed for this shell finds it gone.
  dispatch.guiExiting = true;
}

Status Win32GUIShell::createGUI(const GUIStartOptions& options) {
  closeToTray = options.settings.MinimizeToTray;
  dispatch.guiExiting = false;
  // The shell reads the identity when a window appears.
  setAppUserModelID();
  const MainWindowInputs in = mainWindowInputs(options, urlHost(rulesServerAPIURL()));

  auto dispatcher = Win32UIDispatcher::create();
  if (!dispatcher) return fail(dispatcher.error());
  const UINode description = mainWindowDescription(in);
  const auto actions = shellActions(*this);
  auto built = Win32Window::build(description, actions);
  if (!built) return fail(built.error());
  // Both results are moved into members only once both succeeded, so after a failed start
  // uiDispatcher_ stays null and runMessageLoop returns 0.
  uiDispatcher_ = std::move(*dispatcher);
  window_ = std::move(*built);
  const HWND hwnd = window_->hwnd();
  fitter_ = std::make_unique<WindowFitter>(hwnd);
  SetWindowSubclass(hwnd, &fittingProc, kFittingSubclassID, reinterpret_cast<DWORD_PTR>(this));
  // Attached before the activation listener starts, because the listener's callback goes through
  // dispatch.runOnUI.
  dispatch.attachMainWindow(*uiDispatcher_);
  if (!in.startHidden) showMainWindowNormal(hwnd);

  attachLogPane();
  if (guard)
    guard->startSingleInstanceActivationListener([this] { dispatch.runOnUI([this] { showMainWindowFromTray(); }); });
  // The renderer draws the splitters' handles with their highlight and tooltip itself.
  setAdvancedMode(false);
  guiReady = true;
  applyWindowIcon("initial", true);

  const TrayFactory systemTray = win32TrayFactory(hwnd);
  // A missing tray icon does not fail the start. The window is then shown even when a hidden start
  // was asked for, as there is no icon to bring it back.
  if (auto trayResult = initializeTrayIcon(options.trayFactory ? options.trayFactory : systemTray); !trayResult) {
    logf("Значок области уведомлений недоступен: %v", trayResult.error());
    showMainWindowNormal(hwnd);
    disableCloseToTray(*window_, closeToTray);
  } else {
    logf("Значок области уведомлений создан; закрытие в трей=%v", closeToTray.load());
  }
  // A permitted close only hides the window here; the loop itself ends through the quit message
  // that requestGUIExit posts.
  window_->onClose = [this] {
    if (handleMainWindowClosing()) ShowWindow(mainWindow(), SW_HIDE);
  };
  window_->onActivated = [this] {
    // This handler is installed before flows is created, and the destructor resets flows while the
    // window still exists, so null is a normal case.
    if (flows) flows->refreshGUIAfterActivation();
  };
  scheduleIconReapplyAfterShow(hwnd, dispatch, delay_);
  GUIWindowFlowsEnv flowsEnv = windowFlowsEnv(*this, *this, *window_, serialPrompts_, options);
  flowsEnv.buttonsWithoutAction = namedButtonsWithoutAction(description, actions);
  flows = std::make_unique<GUIWindowFlows>(std::move(flowsEnv));
  flows->fillRuleEditorsFromState();

  logGUIStartup(guard ? guard->mutexName() : std::string(), options.domainRulesStatePath,
                urlOrigin(rulesServerEndpoint().apiURL));
  flows->start();
  return {};
}

void Win32GUIShell::attachLogPane() {
  UISlot* pane = slot("logPane");
  if (pane == nullptr) return;
  // The callback keeps the raw slot pointer, which comes from window_. After the text is set, the
  // control is scrolled so that its end is in view.
  log.attachPane(pane, [this, pane](const std::string& text) {
    pane->setText(text);
    if (HWND control = window_->control("logPane")) SendMessageW(control, WM_VSCROLL, SB_BOTTOM, 0);
  });
}

int Win32GUIShell::runMessageLoop() {
  if (!uiDispatcher_) return 0;
  if (dispatch.guiExiting.load()) {
    // The exit's quit message is this loop's end.
    MSG quit;
    // Taking the posted WM_QUIT off the queue keeps it from ending some later message loop on this
    // thread.
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    uiDispatcher_->close();
    return 0;
  }
  return win32::runMessageLoop(*uiDispatcher_);
}

// After an exit through requestGUIExit these steps run a second time, so stopping the flows and
// disposing of the tray must tolerate repetition.
void Win32GUIShell::afterMessageLoop() {
  splitterHoverStop = true;
  if (flows) flows->stop();
  disposeTrayIcon();
}

void Win32GUIShell::requestGUIExit() {
  // When the claim is refused, nothing below is repeated and no further quit message is posted.
  if (!claimGUIExit(dispatch.guiExiting)) return;
  splitterHoverStop = true;
  if (flows) flows->stop();
  disposeTrayIcon();
  // PostQuitMessage reaches only the calling thread's queue, so this must run on the thread that
  // runs the loop.
  PostQuitMessage(0);
}

bool Win32GUIShell::mainWindowVisible() const { return mainWindow() != nullptr && IsWindowVisible(mainWindow()); }

void Win32GUIShell::showMainWindowFromTray() {
  // Calls queued through dispatch may arrive after the exit began; they must not bring the window
  // back.
  if (mainWindow() == nullptr || dispatch.guiExiting.load()) return;
  bringWindowToFront(mainWindow());
}

void Win32GUIShell::hideMainWindowToTray() {
  // Without an icon the window stays visible, since hiding it would leave no tray entry to reopen
  // it.
  if (mainWindow() == nullptr || !trayIcon_ || dispatch.guiExiting.load()) return;
  ShowWindow(mainWindow(), SW_HIDE);
  showHiddenToTrayBalloonOnce(trayBalloonShown, *trayIcon_);
}

void Win32GUIShell::disposeTrayIcon() { disposeTray(trayIcon_); }

bool Win32GUIShell::handleMainWindowClosing() {
  return handleCloseBox(
      dispatch.guiExiting.load(), closeToTray.load(), trayIcon_ != nullptr, [this] { hideMainWindowToTray(); },
      [this] { requestGUIExit(); });
}

void Win32GUIShell::updateMinimizeToTrayFromGUI() {
  if (window_) takeCloseToTrayFromBox(*window_, closeToTray);
}

Status Win32GUIShell::initializeTrayIcon(const TrayFactory& factory) {
  if (mainWindow() == nullptr) return fail("главное окно ещё не создано");
  auto icon = factory(TrayCallbacks{.open = [this] { showMainWindowFromTray(); },
                                    .validation =
                                        [this] {
                                          if (flows) flows->openTrayValidation();
                                        },
                                    .close = [this] { requestGUIExit(); }});
  if (!icon) return fail(icon.error());
  // Stored only on success, so a non-null trayIcon_ tells the closing and hiding code that the
  // tray can be used.
  trayIcon_ = std::move(*icon);
  return {};
}

// Gives 0 x 0 when there is no window or its client area can't be read.
WindowSize Win32GUIShell::clientUnits() const {
  RECT r{};
  if (mainWindow() == nullptr || !GetClientRect(mainWindow(), &r)) return {};
  const int dpi = windowDPI(mainWindow());
  // Pixels are scaled by 96 / dpi and rounded to the nearest unit: 1200 px at 144 DPI give 800,
  // and 1001 px give 667.
  auto units = [dpi](LONG px) { return static_cast<int>(std::lround(px * 96.0 / dpi)); };
  return {units(r.right - r.left), units(r.bottom - r.top)};
}

void Win32GUIShell::setAdvancedMode(bool on) {
  const bool previous = advancedMode_;
  // Measured before the layout changes, and only on the switch from off to on; a repeated call
  // with true keeps the remembered size.
  if (on && !previous && mainWindow()) simpleWindowSize_ = clientUnits();
  advancedMode_ = on;
  if (!window_) return;
  showLayoutBody(*window_, on);
  // fitter_ needs no check here because createGUI sets it right after window_, before the first
  // call.
  fitter_->apply(layoutFitPlan(previous, on, simpleWindowSize_));
}

void Win32GUIShell::fitMainWindowToMonitor(WindowSize target, WindowSize minimum) {
  if (fitter_) fitter_->fit(target, minimum, FitMode::fit);
}

void Win32GUIShell::restoreMainWindowToMonitor(WindowSize target, WindowSize minimum) {
  if (fitter_) fitter_->fit(target, minimum, FitMode::restore);
}

bool Win32GUIShell::applyWindowIcon(const std::string& reason, bool logIt) {
  if (mainWindow() == nullptr) return false;
  // The qualification is needed: the bare name would find this member function instead of the free
  // one.
  return win32::applyWindowIcon(mainWindow(), reason, logIt);
}

void Win32GUIShell::showServiceLog() {
  tasks.runTaskKey("Чтение журналов", "Чтение журналов", [] {
    // The task captures nothing from the shell and reports through logf, so it does not depend on
    // the shell's lifetime.
    showServiceLogBackground(serviceLogPath(), appLogPath(), [](const std::string& entry) { logf("%s", entry); });
  });
}

void Win32GUIShell::clearLog() { log.clearLog(); }

// The renderer answers a DPI change and keeps its layout's minimum; the fitting's minimum, which
// the work area bounds, takes the place of the described one.
LRESULT CALLBACK Win32GUIShell::fittingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR self) {
  auto* shell = reinterpret_cast<Win32GUIShell*>(self);
  if (message == WM_GETMINMAXINFO && shell->fitter_ && shell->window_) {
    // The renderer fills in the structure first; otherwise its own minimum would overwrite the one
    // set by the fitter.
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    if (!shell->fitter_->handleMessage(message, wParam, lParam)) return result;
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    const UISize least = shell->window_->layoutMinimumClientSize();
    // Never beyond the work area: there the layout gets less room than it asks for.
    const WindowSize layout =
        boundedByWorkArea(hwnd, windowSizeForClient(hwnd, {least.width, least.height}, shell->window_->dpi()));
    // The larger minimum wins on each axis: with a fitted width of 900 and a layout width of 960
    // the result is 960, or 940 if the work area bounds the layout to 940.
    info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, layout.width);
    info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, layout.height);
    return result;
  }
  if (message == WM_DPICHANGED && shell->fitter_) {
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    shell->fitter_->handleMessage(message, wParam, lParam);
    return result;
  }
  // This is the window's last message, so the subclass is removed here, and the message still
  // travels on to the remaining handlers.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &fittingProc, kFittingSubclassID);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace vk::gui::win32

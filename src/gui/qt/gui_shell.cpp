/*
 * Builds the main window from a description and ties it to the tray icon, the log pane and the
 * window flows. createGUI sets these up in a fixed order, because later steps use what earlier
 * ones made, and starts the flows last. From then on the flags guiExiting and closeToTray, with
 * the presence of trayIcon_, decide whether a request shows the window, hides it or ends the GUI.
 * Fitting to the monitor ends in fitMainWindow, which turns Qt's units into physical pixels and
 * back.
 */
#include "gui/qt/gui_shell.h"

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QThread>
#include <cmath>

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/command_line.h"
#include "core/config_files.h"
#include "core/service_api_client.h"
#include "domainrules/rules_server_address.h"
#include "gui/qt/tray_icon.h"
#include "guiviews/framework/gui_names.h"
#include "guiviews/framework/log_tail.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/window/gui_shell_steps.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk::gui {

// Queued invocations on the main window: the GUI thread runs them from its message loop in the
// order they were posted; once the loop has ended they never run.
class QtUIDispatcher final : public UIDispatcher {
 public:
  // The receiver is not owned and must outlive every post; calls still queued when it is destroyed
  // are dropped by Qt.
  explicit QtUIDispatcher(QObject* receiver) : receiver_(receiver) {}
  // Queued even when the caller is already on the GUI thread, so fn never runs inside post.
  void post(UIFn fn) override { QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection); }

 private:
  QObject* receiver_;
};

QIcon appIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(28, 151, 214));
  p.drawEllipse(2, 2, 60, 60);
  p.setPen(QPen(QColor(255, 255, 255), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygon({QPoint(18, 18), QPoint(32, 46), QPoint(46, 18)}));
  p.end();
  return QIcon(pixmap);
}

// The base is built before widgets_, so it may keep this lambda but must not call it during
// construction.
GUIShell::GUIShell(DelayRunner& delay) : GUIShellState(delay, [this] { return slot("backgroundTasksLabel"); }) {}

GUIShell::~GUIShell() {
  // The flows' last pass and their renderings reach this shell's window and dispatcher.
  flows.reset();
  // Takes the child widgets with it, so the pointers in widgets_ are dead from here on. Does
  // nothing when no window was built.
  delete mainWindow_;
}

Status GUIShell::createGUI(const GUIStartOptions& options) {
  closeToTray = options.settings.MinimizeToTray;
  dispatch.guiExiting = false;
  const MainWindowInputs in = mainWindowInputs(options, urlHost(rulesServerAPIURL()));
  const bool tray = in.startHidden;
  const UINode description = mainWindowDescription(in);
  const auto actions = shellActions(*this);
  auto built = buildWidgets(description, actions);
  // Leaves before any window member is set, so a failure does not change mainWindow_ or widgets_.
  if (!built) return fail(built.error());
  widgets_ = std::move(*built);
  mainWindow_ = static_cast<MainWindowWidget*>(widgets_.root);
  uiDispatcher_ = std::make_unique<QtUIDispatcher>(mainWindow_);
  dispatch.attachMainWindow(*uiDispatcher_);
  // A hidden start relies on the tray to bring the window back; if the icon fails below, the
  // window is shown after all.
  if (!tray) mainWindow_->show();

  if (auto* pane = widgets_.as<QPlainTextEdit>("logPane")) {
    log.attachPane(pane, [pane](const std::string& text) {
      pane->setPlainText(QString::fromStdString(text));
      // setPlainText puts the view back at the top, so scroll down to the newest entries.
      pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    });
  }
  if (guard)
    guard->startSingleInstanceActivationListener([this] { dispatch.runOnUI([this] { showMainWindowFromTray(); }); });
  decorateSplitter("advancedSplitter");
  decorateSplitter("systemStatusSplitter");
  setAdvancedMode(false);
  guiReady = true;
  // Comes before the tray, whose default factory takes the window's icon.
  applyWindowIcon("initial", true);

  const TrayFactory systemTray = [this](TrayCallbacks callbacks) {
    return makeSystemTrayIcon(mainWindow_, mainWindow_->windowIcon(), std::move(callbacks));
  };
  if (auto trayResult = initializeTrayIcon(options.trayFactory ? options.trayFactory : systemTray); !trayResult) {
    logf("Значок области уведомлений недоступен: %v", trayResult.error());
    mainWindow_->show();
    // Without an icon a hidden window could not be brought back, so closing must no longer hide
    // it.
    disableCloseToTray(widgets_, closeToTray);
  } else {
    logf("Значок области уведомлений создан; закрытие в трей=%v", closeToTray.load());
  }
  mainWindow_->onClosing = [this] { return handleMainWindowClosing(); };
  mainWindow_->onActivated = [this] {
    // The window can become active before flows exists, as it is created just below.
    if (flows) flows->refreshGUIAfterActivation();
  };
  GUIWindowFlowsEnv flowsEnv = windowFlowsEnv(*this, *this, widgets_, serialPrompts_, options);
  flowsEnv.buttonsWithoutAction = namedButtonsWithoutAction(description, actions);
  flows = std::make_unique<GUIWindowFlows>(std::move(flowsEnv));
  flows->fillRuleEditorsFromState();

  logGUIStartup(guard ? guard->mutexName() : std::string(), options.domainRulesStatePath,
                urlOrigin(rulesServerEndpoint().apiURL));
  flows->start();
  return {};
}

int GUIShell::runMessageLoop() {
  // Windows hidden to the tray are no reason to end: only requestGUIExit ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  // exec would start a fresh loop that knows nothing of an exit already asked for.
  if (dispatch.guiExiting.load()) return 0;
  return QApplication::exec();
}

void GUIShell::afterMessageLoop() {
  // Repeats the stop of requestGUIExit for a loop that ended some other way, so flows->stop and
  // disposeTrayIcon must bear a second call.
  splitterHoverStop = true;
  if (flows) flows->stop();
  disposeTrayIcon();
}

void GUIShell::requestGUIExit() {
  if (!claimGUIExit(dispatch.guiExiting)) return;
  splitterHoverStop = true;
  if (flows) flows->stop();
  disposeTrayIcon();
  // Before the loop runs there is nothing to end (runMessageLoop returns at once), and an exit
  // asked for then would stay pending and end the next modal dialog before it shows.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

bool GUIShell::mainWindowVisible() const { return mainWindow_ != nullptr && mainWindow_->isVisible(); }

void GUIShell::showMainWindowFromTray() {
  if (mainWindow_ == nullptr || dispatch.guiExiting.load()) return;
  mainWindow_->show();
  // Also ends a minimised or maximised state; raise and activateWindow then bring the window in
  // front.
  mainWindow_->showNormal();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void GUIShell::hideMainWindowToTray() {
  if (mainWindow_ == nullptr || !trayIcon_ || dispatch.guiExiting.load()) return;
  mainWindow_->hide();
  showHiddenToTrayBalloonOnce(trayBalloonShown, *trayIcon_);
}

void GUIShell::disposeTrayIcon() { disposeTray(trayIcon_); }

bool GUIShell::handleMainWindowClosing() {
  return handleCloseBox(
      dispatch.guiExiting.load(), closeToTray.load(), trayIcon_ != nullptr, [this] { hideMainWindowToTray(); },
      [this] { requestGUIExit(); });
}

void GUIShell::updateMinimizeToTrayFromGUI() { takeCloseToTrayFromBox(widgets_, closeToTray); }

Status GUIShell::initializeTrayIcon(const TrayFactory& factory) {
  if (mainWindow_ == nullptr) return fail("главное окно ещё не создано");
  auto icon = factory(TrayCallbacks{.open = [this] { showMainWindowFromTray(); },
                                    .validation =
                                        [this] {
                                          if (flows) flows->openTrayValidation();
                                        },
                                    .close = [this] { requestGUIExit(); }});
  if (!icon) return fail(icon.error());
  // Set only on success: a null trayIcon_ is how closing and hiding know that there is no tray.
  trayIcon_ = std::move(*icon);
  return {};
}

void GUIShell::setAdvancedMode(bool on) {
  const bool previous = advancedMode_;
  // Only the step from simple to advanced records the size; a repeated call with true would
  // otherwise store the advanced size as the simple one.
  if (on && !previous && mainWindow_) {
    simpleWindowSize_ = WindowSize{mainWindow_->width(), mainWindow_->height()};
  }
  advancedMode_ = on;
  showLayoutBody(widgets_, on);
  if (mainWindow_ == nullptr) return;
  const LayoutFitPlan plan = layoutFitPlan(previous, on, simpleWindowSize_);
  // Limits change before the fit, since Qt holds a resize within the current minimum and maximum.
  if (!on) {
    mainWindow_->setMinimumSize(plan.minimum.width, plan.minimum.height);
    mainWindow_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (plan.target) fitMainWindow(*plan.target, plan.minimum, plan.mode);
  // The pages take what their width limit allows and the status panel the rest.
  if (auto* splitter = widgets_.as<QSplitter>("advancedSplitter"); on && splitter && splitter->count() == 2) {
    const int pagesMax = splitter->widget(0)->maximumWidth();
    // With a page limit of 600 and a panel minimum of 300, a window 1000 wide gives {600, 400}; at
    // 800 it gives {600, 300}, and the splitter shrinks the pair to its own width.
    splitter->setSizes({pagesMax, std::max(splitter->widget(1)->minimumWidth(), mainWindow_->width() - pagesMax)});
  }
}

void GUIShell::fitMainWindowToMonitor(WindowSize target, WindowSize minimum) {
  fitMainWindow(target, minimum, FitMode::fit);
}

void GUIShell::restoreMainWindowToMonitor(WindowSize target, WindowSize minimum) {
  fitMainWindow(target, minimum, FitMode::restore);
}

// Qt measures in device-independent pixels; the fitting works in physical pixels at the
// window's DPI (96 times the screen's pixel ratio), whose 96-DPI units are those DIPs again.
void GUIShell::fitMainWindow(WindowSize target, WindowSize minimum, FitMode mode) {
  if (mainWindow_ == nullptr) return;
  QScreen* screen = mainWindow_->screen();
  const double ratio = screen ? screen->devicePixelRatio() : 1.0;
  // At a ratio of 1.5, 101 becomes 152 (151.5 rounded), and dip below turns 152 back into 101.
  auto px = [ratio](int dip) { return static_cast<int>(std::lround(dip * ratio)); };
  std::optional<WindowRect> work;
  if (screen) {
    const QRect g = screen->availableGeometry();
    if (g.width() > 0 && g.height() > 0) work = WindowRect{px(g.x()), px(g.y()), px(g.width()), px(g.height())};
  }
  const WindowFit fit = fitWindow({work, static_cast<int>(std::lround(96 * ratio)), target, minimum, mode,
                                   WindowSize{px(mainWindow_->width()), px(mainWindow_->height())}});
  // sizeOnly and minimum go to Qt as they are, in DIPs; bounds is in physical pixels and needs
  // dip.
  if (fit.sizeOnly) {
    mainWindow_->resize(fit.sizeOnly->width, fit.sizeOnly->height);
    return;
  }
  mainWindow_->setMinimumSize(fit.minimum.width, fit.minimum.height);
  mainWindow_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  auto dip = [ratio](int p) { return static_cast<int>(std::lround(p / ratio)); };
  mainWindow_->setGeometry(dip(fit.bounds.x), dip(fit.bounds.y), dip(fit.bounds.width), dip(fit.bounds.height));
}

bool GUIShell::applyWindowIcon(const std::string& reason, bool logIt) {
  bool toolkit = false;
  if (mainWindow_) {
    const QIcon icon = appIcon();
    mainWindow_->setWindowIcon(icon);
    toolkit = !mainWindow_->windowIcon().isNull();
  }
  // Windows' own icon calls have no counterpart here.
  const bool native = false;
  if (logIt) logf("Иконка окна применена: toolkit=%v native=%v (%s)", toolkit, native, reason);
  return toolkit || native;
}

// The qualified name is needed: inside the class, decorateSplitter alone would find this member
// instead of the free function.
void GUIShell::decorateSplitter(const std::string& slot) { vk::gui::decorateSplitter(widgets_.as<QSplitter>(slot)); }

void GUIShell::showServiceLog() {
  tasks.runTaskKey("Чтение журналов", "Чтение журналов", [] {
    // The entry is passed as an argument to %s, so percent signs in a journal line are not read as
    // format.
    showServiceLogBackground(serviceLogPath(), appLogPath(), [](const std::string& entry) { logf("%s", entry); });
  });
}

void GUIShell::clearLog() { log.clearLog(); }

}  // namespace vk::gui

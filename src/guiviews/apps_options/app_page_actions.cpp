/*
 * Turns presses on the applications page into background requests to the service and shows the
 * answers. A handler on the GUI thread takes what it needs from the form and starts a keyed task.
 * The task may store the configuration, sends one request, decodes the reply, and then writes a
 * report box, a log line and a status refresh. Handlers and tasks share one immutable dependency
 * object, so a running task keeps it alive. Form values are copied into the task, and box texts go
 * back through the dispatch.
 */
#include "guiviews/apps_options/app_page_actions.h"

#include <optional>
#include <string_view>
#include <utility>

#include "approuting/app_records_json.h"
#include "base/format.h"
#include "base/json.h"
#include "core/app_log.h"
#include "guiviews/apps_options/app_page_reports.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/status/privileged_actions.h"

namespace vk {
namespace {

using SharedAppPageDeps = std::shared_ptr<const AppPageDeps>;

// These titles double as task keys, so two actions exclude each other only when their texts are
// equal. The "all" and "selected" variants differ and may run side by side. The two route titles
// also begin the log lines of their pass.
constexpr const char* kConnectionsAllTitle = "App Connection Monitor: все приложения";
constexpr const char* kConnectionsSelectedTitle = "App Connection Monitor: выбранное приложение";
constexpr const char* kRoutesAllTitle = "Автоматическая маршрутизация: все приложения";
constexpr const char* kRoutesSelectedTitle = "Автоматическая маршрутизация: выбранное приложение";
constexpr const char* kStartTitle = "Запуск автоматической маршрутизации";
constexpr const char* kStopTitle = "Остановка автоматической маршрутизации";
constexpr const char* kListTitle = "Получение списка управляемых маршрутов";
constexpr const char* kCleanupTitle = "Удаление истёкших маршрутов";
constexpr const char* kClearTitle = "Удаление управляемых маршрутов";

void say(const AppPageDeps& d, const std::string& line) {
  if (d.log) {
    d.log(line);
  } else {
    writeAppLogLine(line);
  }
}

void requestProbe(const AppPageDeps& d) { d.status.requestStatusRefresh(true); }

// Without a dispatch the text is dropped; the caller's log line is then the remaining trace of the
// result.
void setBox(const AppPageDeps& d, UISlot* box, const std::string& text) {
  if (d.dispatch != nullptr) setTextEditText(*d.dispatch, box, text);
}

// The reply; a transport failure gives nothing, after the action's error line (the prefix and
// the error's text) and a probing status refresh.
std::optional<platform::HTTPResponse> answered(const AppPageDeps& d, Result<platform::HTTPResponse> reply,
                                               std::string_view failurePrefix) {
  // A reply with any HTTP status passes through here, a 409 or 502 included. Callers that care
  // about the status must test it themselves.
  if (reply) return std::move(*reply);
  say(d, std::string(failurePrefix) + reply.error().message());
  requestProbe(d);
  return std::nullopt;
}

// The request body stays empty, and parameters travel in the path's query. A missing client
// becomes an ordinary failure, so answered() logs it in the same way as a refused connection.
Result<platform::HTTPResponse> post(const AppPageDeps& d, std::string_view path) {
  if (!d.http) return fail("no HTTP client");
  return serviceAPIPostJSON(*d.http, path, "", kAppRoutesActionTimeout, d.baseURL);
}

Result<platform::HTTPResponse> get(const AppPageDeps& d, std::string_view path) {
  if (!d.http) return fail("no HTTP client");
  return serviceAPIGet(*d.http, path, kAppRoutesActionTimeout, d.baseURL);
}

// The reply as its record, whatever the status said; a body that is not the record reads as
// the record with every field zero.
template <class Record>
Record decodedOrZero(std::string_view body, Result<Record> (*decode)(const JSON&)) {
  // Two things can fail here, the parse and the decoding of a value that is JSON but not this
  // record. Both fall through to the empty object below.
  if (auto value = parseFirstJSONValue(body, kServiceAPIMaxReplyBytes)) {
    if (auto record = decode(*value)) return std::move(*record);
  }
  // The result is dereferenced unchecked, so a decoder passed in must accept an object without any
  // fields.
  return *decode(JSON::object());
}

std::string managedRoutesText(const AppPageDeps& d, const ServiceManagedRoutesResponse& r) {
  return formatManagedRoutesStatus(r, d.managedRoutesReport);
}

// On a transport failure the box keeps its earlier table, because the task returns before writing
// it.
void managedRoutesListTask(const AppPageDeps& d) {
  const auto reply = answered(d, get(d, "/apps/routes/list"), "Ошибка получения управляемых маршрутов: ");
  if (!reply) return;
  const auto routes = decodedOrZero<ServiceManagedRoutesResponse>(reply->body, fromJSON<ServiceManagedRoutesResponse>);
  setBox(d, d.managedRoutesBox, managedRoutesText(d, routes));
  say(d, sformat("Получение управляемых маршрутов, HTTP %d: количество=%d", reply->status, routes.Count));
  requestProbe(d);
}

// Used by the list button and at the end of the route pass and the removal. The task captures the
// shared pointer, not a reference, because the page may be gone when it runs. False also means
// that a list is already running under this key.
bool startManagedRoutesList(const SharedAppPageDeps& d) {
  if (d->tasks == nullptr) return false;
  return d->tasks->runTaskKey(kListTitle, kListTitle, [d] { managedRoutesListTask(*d); });
}

// Does not go through answered(): a failed check has to replace the box's text as well, so success
// and failure both run down to the single refresh at the end.
void connectionsTask(const AppPageDeps& d, const VeskConfig& config, const std::string& target, bool selected) {
  // A failed store is reported but does not stop the check, which then runs against whatever
  // configuration the service holds.
  if (!d.config.saveConfigSnapshot(config)) {
    say(d, "App Monitor: настройки сохранены локально, но служба не подтвердила применение");
  }
  // A missing client is turned into a failed response with a message, so the error branch below
  // handles it like an error from the service.
  const auto [ok, r] = d.http ? queryAppConnectionsStatusFor(*d.http, target, d.baseURL)
                              : std::pair{false, failedServiceAppConnectionsResponse("no HTTP client")};
  if (ok) {
    std::string text = formatAppConnectionsStatus(r);
    // The report is prefixed with the chosen path, which tells a filtered report from a full one
    // in the same box.
    if (selected) text = "Фильтр по выбранному приложению:\r\n" + target + "\r\n\r\n" + text;
    setBox(d, d.appConnectionsBox, text);
    say(d, sformat("App Monitor: target=%q tracked=%d matched_processes=%d connections=%d enabled=%v "
                   "auto_route_running=%v",
                   target, r.TrackedApps, r.MatchedProcesses, r.Count, r.Enabled, r.AutoRouteRunning));
  } else {
    say(d, sformat("App Monitor error: %s", r.Message));
    setBox(d, d.appConnectionsBox, "API службы недоступен или произошла ошибка чтения соединений: " + r.Message);
  }
  requestProbe(d);
}

// Takes the shared pointer because it starts the list task at its end, and that task needs its own
// hold on the dependencies. The follow-up's result is ignored: a list that is already running is
// no error of this pass.
void routesTask(const SharedAppPageDeps& shared, const VeskConfig& config, const std::string& target,
                const std::string& title) {
  const AppPageDeps& d = *shared;
  if (!d.config.saveConfigSnapshot(config)) {
    say(d, sformat("%s: служба не подтвердила применение настроек", title));
  }
  // An empty target leaves the path as it is and so asks for all tracked applications; a chosen
  // one is added as an escaped "target" query value.
  const auto reply = answered(d, post(d, appTargetPath("/apps/routes/apply", target)), title + " error: ");
  if (!reply) return;
  // The status is not tested, so a 409 that carries the record shows its errors in the box. An
  // HTML page sent with a 502 decodes to zeros and logs "HTTP 502: added=0 changed=0" and so on.
  const auto r = decodedOrZero<ServiceAppRoutesResponse>(reply->body, fromJSON<ServiceAppRoutesResponse>);
  say(d, sformat("%s HTTP %d: added=%d changed=%d already=%d skipped=%d failed=%d managed=%d", title, reply->status,
                 r.Added, r.Changed, r.Already, r.Skipped, r.Failed, r.ManagedRoutes));
  setBox(d, d.appConnectionsBox, formatAppRoutesStatus(target, r));
  (void)startManagedRoutesList(shared);
  requestProbe(d);
}

// The configuration goes to the service before the start request, so the worker is asked to start
// after the service was offered the form's settings. A start that is refused leaves both switches
// ticked; it is visible in the log line.
void autoRouteStartTask(const AppPageDeps& d, const VeskConfig& config) {
  if (!d.config.saveConfigSnapshot(config)) {
    say(d, "Запуск автоматической маршрутизации: служба не подтвердила применение настроек");
  }
  const auto reply = answered(d, post(d, "/apps/autoroute/start"), "Ошибка запуска автоматической маршрутизации: ");
  if (!reply) return;
  say(d, sformat("Запуск автоматической маршрутизации, HTTP %d: %v", reply->status,
                 jsonDefaultText(replyObjectOrEmpty(reply->body))));
  requestProbe(d);
}

// Stores no configuration, unlike the start. The switch in the GUI changes last and only on an
// accepted stop, so a time-out leaves it ticked.
void autoRouteStopTask(const SharedAppPageDeps& shared) {
  const AppPageDeps& d = *shared;
  const auto reply = answered(d, post(d, "/apps/autoroute/stop"), "Ошибка остановки автоматической маршрутизации: ");
  if (!reply) return;
  // A body that is not an object reads as empty, and both lookups below then find nothing.
  const JSON body = replyObjectOrEmpty(reply->body);
  say(d, sformat("Остановка автоматической маршрутизации, HTTP %d: %v", reply->status, jsonDefaultText(body)));
  // A service that could not record the stop keeps its worker running and says so with "ok"
  // false: the box and the switch stay as they are, and the page says why.
  const auto ok = body.find("ok");
  // Only a boolean false counts as a refusal. With "ok" absent or of another type the HTTP status
  // alone decides.
  const bool refused = ok != body.end() && ok->is_boolean() && !ok->get<bool>();
  if (reply->status < 200 || reply->status > 299 || refused) {
    const auto message = body.find("message");
    // The reason is the service's message when it is a non-empty string, else a fixed sentence for
    // a refusal, else the status. A 503 with an empty body has no "ok", so it is not a refusal and
    // the box ends in "HTTP 503".
    std::string why = message != body.end() && message->is_string() ? message->get<std::string>() : std::string();
    if (why.empty()) why = refused ? "служба не подтвердила остановку" : sformat("HTTP %d", reply->status);
    setBox(d, d.appConnectionsBox, "Автоматическая маршрутизация не остановлена: " + why);
  } else if (d.dispatch != nullptr) {
    // The service cleared the switch in its file; the GUI follows only once it said so.
    d.dispatch->runOnUI([shared] {
      // Runs through the dispatch because the GUI's configuration and the check box belong to the
      // GUI thread. Both change in one step, so a later form snapshot does not switch the worker
      // on again. The monitor switch is left alone.
      shared->config.guiConfig().AppAutoRouteEnabled = false;
      if (shared->appAutoRouteCheck != nullptr) shared->appAutoRouteCheck->setChecked(false);
    });
  }
  requestProbe(d);
}

// Writes the managed routes' box directly from its own reply and starts no list afterwards, which
// would overwrite the table of removed routes.
void cleanupTask(const AppPageDeps& d) {
  const auto reply = answered(d, post(d, "/apps/routes/cleanup"), "Ошибка удаления истёкших маршрутов: ");
  if (!reply) return;
  const auto r = decodedOrZero<ServiceManagedRoutesResponse>(reply->body, fromJSON<ServiceManagedRoutesResponse>);
  // The table lists what this clean-up removed; the first line counts what remains.
  setBox(d, d.managedRoutesBox, managedRoutesText(d, r));
  say(d, sformat("Удаление истёкших маршрутов, HTTP %d: истекло=%d удалено=%d ошибок=%d осталось=%d", reply->status,
                 r.Expired, r.Cleared, r.Failed, r.Count));
  requestProbe(d);
}

// Its report goes to the connections box, and the list started afterwards refreshes the other box.
// Without that list the table would go on showing routes that were just removed.
void clearTask(const SharedAppPageDeps& shared) {
  const AppPageDeps& d = *shared;
  const auto reply = answered(d, post(d, "/apps/routes/clear"), "Ошибка удаления управляемых маршрутов: ");
  if (!reply) return;
  const auto r = decodedOrZero<ServiceAppRoutesResponse>(reply->body, fromJSON<ServiceAppRoutesResponse>);
  say(d, sformat("Удаление управляемых маршрутов, HTTP %d: удалено=%d ошибок=%d осталось=%d", reply->status, r.Cleared,
                 r.Failed, r.ManagedRoutes));
  setBox(d, d.appConnectionsBox, formatAppRoutesClearStatus(r));
  (void)startManagedRoutesList(shared);
  requestProbe(d);
}

// What a check or a pass works with: the form, taken into the GUI's configuration, and for the
// "selected" variants the selected entry.
struct FormForTask {
  // A copy for the task, so edits made in the form while the task runs do not reach it.
  VeskConfig config;
  // Empty for the "all" variants, which the request then reads as no filter.
  std::string target;
};

// Nothing, after the hint, when a "selected" variant finds no selection.
std::optional<FormForTask> takeFormForTask(const AppPageDeps& d, bool selected, const char* hint) {
  FormForTask form;
  form.config = d.config.configSnapshotFromUI();
  // The row the user chose, read before the list is shown afresh (which selects the first row
  // when none is).
  if (selected) form.target = d.config.selectedTrackedApp();
  // Taken into the GUI's configuration even when the selection turns out to be missing, so a press
  // that ends in the hint still keeps the form's values.
  d.config.applyConfigSnapshotToUI(form.config);
  if (selected && form.target.empty()) {
    say(d, hint);
    return std::nullopt;
  }
  return form;
}

}  // namespace

AppPageActions::AppPageActions(AppPageDeps deps) : deps_(std::make_shared<const AppPageDeps>(std::move(deps))) {}

// The form is read here, on the GUI thread, before any task exists. A missing selection and
// missing tasks both give false, but only the first logs a hint.
bool AppPageActions::refreshAppConnections(bool selected) {
  const auto form = takeFormForTask(*deps_, selected, "Выберите приложение в списке перед проверкой выбранного.");
  if (!form || deps_->tasks == nullptr) return false;
  const char* title = selected ? kConnectionsSelectedTitle : kConnectionsAllTitle;
  // The key is the title, so a second press of the same button is turned down while its check
  // runs.
  return deps_->tasks->runTaskKey(
      title, title, [d = deps_, form = *form, selected] { connectionsTask(*d, form.config, form.target, selected); });
}

bool AppPageActions::applyAppRoutes(bool selected) {
  const auto form = takeFormForTask(*deps_, selected, "Выберите приложение в списке перед применением маршрутов.");
  if (!form || deps_->tasks == nullptr) return false;
  // Held as a string and copied into the task, which uses it as the prefix of its log lines as
  // well as for the key.
  const std::string title = selected ? kRoutesSelectedTitle : kRoutesAllTitle;
  return deps_->tasks->runTaskKey(title, title,
                                  [d = deps_, form = *form, title] { routesTask(d, form.config, form.target, title); });
}

bool AppPageActions::refreshAppConnectionsFromGUI() { return refreshAppConnections(false); }
bool AppPageActions::refreshSelectedAppConnectionsFromGUI() { return refreshAppConnections(true); }
bool AppPageActions::applyAllAppRoutesFromGUI() { return applyAppRoutes(false); }
bool AppPageActions::applySelectedAppRoutesFromGUI() { return applyAppRoutes(true); }

// Everything visible happens before the task starts: the switches are set in the configuration and
// ticked on the page without waiting for an answer. This also holds when there are no tasks and
// the function returns false.
bool AppPageActions::startBackgroundAppAutoRouteFromGUI() {
  const AppPageDeps& d = *deps_;
  VeskConfig config = d.config.configSnapshotFromUI();
  // The monitor is switched on together with the worker, even if the user had left it off.
  config.AppMonitorEnabled = true;
  config.AppAutoRouteEnabled = true;
  d.config.applyConfigSnapshotToUI(config);
  for (UISlot* box : {d.appMonitorCheck, d.appAutoRouteCheck}) {
    if (box != nullptr) box->setChecked(true);
  }
  if (d.tasks == nullptr) return false;
  // The start and the stop share one lifecycle key, so a stop pressed during a start waits behind
  // it and the two requests keep the order of the presses. The task gets a normalised copy, while
  // the form received the values as they were read.
  return d.tasks->runTaskKey(kServiceLifecycleTaskKey, kStartTitle,
                             [d = deps_, config = normalizeConfigValues(config)] { autoRouteStartTask(*d, config); });
}

// Touches neither the form nor the switches; autoRouteStopTask() does that once the service has
// agreed.
bool AppPageActions::stopBackgroundAppAutoRouteFromGUI() {
  if (deps_->tasks == nullptr) return false;
  return deps_->tasks->runTaskKey(kServiceLifecycleTaskKey, kStopTitle, [d = deps_] { autoRouteStopTask(d); });
}

bool AppPageActions::refreshManagedRoutesFromGUI() { return startManagedRoutesList(deps_); }

bool AppPageActions::cleanupExpiredRoutesFromGUI() {
  if (deps_->tasks == nullptr) return false;
  return deps_->tasks->runTaskKey(kCleanupTitle, kCleanupTitle, [d = deps_] { cleanupTask(*d); });
}

bool AppPageActions::clearAppRoutesFromGUI() {
  if (deps_->tasks == nullptr) return false;
  return deps_->tasks->runTaskKey(kClearTitle, kClearTitle, [d = deps_] { clearTask(d); });
}

// Must name the same actions as the keys of actions(): a handler added to one has to be added to
// the other. The list is built on first use and lives as long as the program, so the reference
// stays valid.
const std::vector<std::string>& AppPageActions::actionNames() {
  static const std::vector<std::string> names = {
      "refreshAppConnectionsFromGUI",  "refreshSelectedAppConnectionsFromGUI", "applyAllAppRoutesFromGUI",
      "applySelectedAppRoutesFromGUI", "startBackgroundAppAutoRouteFromGUI",   "stopBackgroundAppAutoRouteFromGUI",
      "refreshManagedRoutesFromGUI",   "cleanupExpiredRoutesFromGUI",          "clearAppRoutesFromGUI",
  };
  return names;
}

// The callbacks capture this object, so it must outlive the returned map and stay at the same
// address. The handlers' results are dropped because the window's actions return nothing.
std::map<std::string, std::function<void()>> AppPageActions::actions() {
  return {
      {"refreshAppConnectionsFromGUI", [this] { (void)refreshAppConnectionsFromGUI(); }},
      {"refreshSelectedAppConnectionsFromGUI", [this] { (void)refreshSelectedAppConnectionsFromGUI(); }},
      {"applyAllAppRoutesFromGUI", [this] { (void)applyAllAppRoutesFromGUI(); }},
      {"applySelectedAppRoutesFromGUI", [this] { (void)applySelectedAppRoutesFromGUI(); }},
      {"startBackgroundAppAutoRouteFromGUI", [this] { (void)startBackgroundAppAutoRouteFromGUI(); }},
      {"stopBackgroundAppAutoRouteFromGUI", [this] { (void)stopBackgroundAppAutoRouteFromGUI(); }},
      {"refreshManagedRoutesFromGUI", [this] { (void)refreshManagedRoutesFromGUI(); }},
      {"cleanupExpiredRoutesFromGUI", [this] { (void)cleanupExpiredRoutesFromGUI(); }},
      {"clearAppRoutesFromGUI", [this] { (void)clearAppRoutesFromGUI(); }},
  };
}

}  // namespace vk

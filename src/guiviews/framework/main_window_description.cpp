/*
 * Describes the main window as a tree of UINode values. mainWindowDescription puts the header
 * above two alternative bodies, the simple layout and the advanced one, and the functions before
 * it each return one subtree. The inputs fill in starting texts, ticks, enabled states and
 * visibility, but do not affect which nodes exist or how they are named. Slot names let other code
 * address a node, and the strings given to on() name the action it asks for. mainWindowSlotNames
 * reads its list out of such a tree, so the list follows the nodes.
 */
#include "guiviews/framework/main_window_description.h"

#include <string>

#include "base/text.h"

namespace vk {
namespace {

// A label other parts write: overflowing text ends in an ellipsis.
UINode namedLabel(std::string name, std::string text) {
  return uiLabel(std::move(text)).named(std::move(name)).elided();
}

// Consolas has a fixed character width, so columns padded with spaces line up. The DNS journal and
// the log pane use 8 points, the other reports 9.
UINode report(std::string name, std::string text, int points) {
  return uiReportBox(std::move(text)).named(std::move(name)).font("Consolas", points);
}

// Tip of the proxy's start and stop buttons while they are disabled. Code that enables them has to
// replace the tip too, or it keeps saying that the state is unknown.
const char* const kStateChecking = "Состояние DNS-Прокси ещё проверяется.";
const char* const kAutoRouteChecking = "Состояние автоматической маршрутизации ещё проверяется.";
// Shared by the log buttons of the service page and the status panel, which run the same action;
// the similar button on the system status page has a tip of its own.
const char* const kLogButtonTip = "Показать последние строки журнала службы и интерфейса.";
const char* const kAPIButtonTip = "Проверить локальный API службы.";
// The simple panel's status message: two lines of the system's font in a box with its frame,
// the least a text box is laid out at.
constexpr int kSimpleStatusHeight = 40;

// The row above both layouts, so its controls stay in place whichever of the two is shown. The
// advanced box is not ticked here, while the tray box follows in.minimizeToTray; this matches
// advancedLayout, which starts hidden, and the two have to be changed together. The uiSpacer after
// the update label separates it from the controls on the right.
UINode header(const MainWindowInputs& in) {
  // The update label is held to a width of 310, so a long message ends in an ellipsis instead of
  // pushing the controls aside.
  return uiRow(8,
               {
                   uiLabel("Vardelkin").boldAt(10),
                   namedLabel("updateStatusLabel", "Обновления: проверка после запуска").maxW(310),
                   uiSpacer(),
                   uiButton("Проверить обновления")
                       .minW(135)
                       .tip("Проверить наличие новой версии Vardelkin на " + in.updateServerHost + ".")
                       .on("checkForAppUpdatesFromGUI"),
                   uiCheckBox("Закрывать в трей")
                       .named("closeToTrayCheck")
                       .ticked(in.minimizeToTray)
                       .tip("Если включено, крестик скрывает окно в область уведомлений. Если выключено, крестик "
                            "полностью завершает программу.")
                       .on("updateMinimizeToTrayFromGUI"),
                   uiCheckBox("Продвинутый")
                       .named("advancedModeCheck")
                       .tip("Показать расширенные настройки, журналы и управление службой.")
                       .on("setAdvancedMode"),
               })
      .margin(12, 8, 12, 4)
      .noTrailingSpacer();
}

// The check box, the gateway field and the DNS field report edits through the same
// markDNSConfigDirty action, and a separate button asks for applyDNSConfigFromGUI, so editing and
// applying are two steps. A new setting in this group needs the dirty action as well. The four
// command buttons start disabled, with tips saying that the state is still being checked, because
// nothing is known about the service when the tree is built.
UINode dnsProxySettingsGroup(const MainWindowInputs& in) {
  // The height is capped at 170 while the rules group below it has stretchBy(1), so spare height
  // on the page goes to the rules editor.
  return uiGroup(
             "Настройки DNS-Прокси",
             {
                 uiCheckBox("Поддерживать DNS-Прокси включённым и запускать вместе со службой")
                     .named("dnsProxyEnabledCheck")
                     .ticked(in.config.DNSProxyEnabled)
                     .tip("Служба контролирует выбранное состояние DNS-Прокси и при необходимости запускает его "
                          "заново.")
                     .on("markDNSConfigDirty"),
                 uiRow(6,
                       {
                           uiButton("Запустить")
                               .named("dnsProxyStartButton")
                               .minW(82)
                               .disabled()
                               .tip(kStateChecking)
                               .on("startDNSProxyFromGUI"),
                           uiButton("Остановить")
                               .named("dnsProxyStopButton")
                               .minW(86)
                               .disabled()
                               .tip(kStateChecking)
                               .on("stopDNSProxyFromGUI"),
                           uiButton("Восстановить")
                               .named("dnsRestoreButton")
                               .minW(100)
                               .disabled()
                               .tip("Состояние DNS Windows ещё проверяется.")
                               .on("restoreDNSFromGUI"),
                           uiButton("DNS Windows")
                               .named("windowsDNSButton")
                               .minW(100)
                               .disabled()
                               .tip("Доступность API службы ещё проверяется.")
                               .on("showServiceDNSStatus"),
                       }),
                 uiRow(6,
                       {
                           uiLabel("Шлюз VPN:"),
                           uiLineEdit(in.config.Gateway)
                               .named("gatewayEdit")
                               .minW(90)
                               .maxW(115)
                               .fits(kWidestIPv4Address)
                               .on("markDNSConfigDirty"),
                           uiLabel("DNS совп.:"),
                           uiLineEdit(in.config.MatchDNS)
                               .named("matchDNSEdit")
                               .minW(74)
                               .maxW(90)
                               .fits(kWidestIPv4Address)
                               .on("markDNSConfigDirty"),
                           uiButton("Применить")
                               .minW(88)
                               .tip("Сохранить общие настройки и сразу применить их к работающему DNS-Прокси.")
                               .on("applyDNSConfigFromGUI"),
                       }),
                 namedLabel("otherDomainsLabel", "Остальные домены: исходный DNS основного интерфейса"),
                 namedLabel("dnsSettingsStatusLabel", "Настройки загружены; изменения применяются кнопкой «Применить»"),
             })
      .maxH(170)
      .margin(8, 6, 8, 6)
      .spaced(5);
}

// Holds editor 0 of the three rule editors; 1 and 2 belong to the two copies of the simple mode.
// The same slotOf call names the editor and forms the part after the colon in the save and export
// actions, for example saveDomainRulesFromGUI:domainRuleEditors.0, which tells the receiver whose
// text is meant. With differing indices a button would refer to another page's editor.
UINode domainRulesGroup(const MainWindowInputs& in) {
  return uiGroup("Доменные правила",
                 {
                     uiLabel("Личные правила редактируются ниже; общий список добавляется автоматически."),
                     uiRow(6,
                           {
                               uiButton("Сохранить")
                                   .minW(88)
                                   .tip("Сохранить и сразу применить доменные правила, затем очистить кэш DNS Windows.")
                                   .on("saveDomainRulesFromGUI:" + slotOf("domainRuleEditors", 0)),
                               uiButton("Импорт")
                                   .minW(70)
                                   .tip("Загрузить доменные правила из TXT, LIST или JSON. После проверки нажмите "
                                        "«Сохранить».")
                                   .on("importDomainRulesFromGUI"),
                               uiButton("Экспорт")
                                   .minW(70)
                                   .tip("Сохранить текущий список доменных правил в TXT или JSON.")
                                   .on("exportDomainRulesFromGUI:" + slotOf("domainRuleEditors", 0)),
                               [&] {
                                 // Built in a lambda that is called at once, because the enabled
                                 // state depends on an input and is set on the field. The node and
                                 // its slot exist in both cases, so the slot list stays the same.
                                 UINode b = uiButton("Общий список")
                                                .named("commonListButton")
                                                .minW(100)
                                                .tip(
                                                    "Просмотреть, обновить или после серверной авторизации "
                                                    "изменить общий список.")
                                                .on("showCommonDomainRulesFromGUI");
                                 b.enabled = !in.commonAdminBlocked;
                                 return b;
                               }(),
                               uiButton("Анализ")
                                   .minW(72)
                                   .tip("Найти личные правила, уже покрытые общим или другим личным правилом.")
                                   .on("showDomainRulesAnalysisFromGUI"),
                           }),
                     domainRulesTextEditor(slotOf("domainRuleEditors", 0), in.personalRules),
                     namedLabel(slotOf("domainRulesSummaryLabels", 0), "Подготовка общего списка…"),
                 })
      .minH(200)
      .stretchBy(1)
      .margin(8, 6, 8, 6)
      .spaced(5);
}

// The filter field and the two filter boxes send the same dnsLiveFilterChangedFromGUI action,
// which does not say which of them changed, so the receiver has to look at all three. The journal
// box is ticked by a constant and not from the inputs, so a new window starts with it on. The
// domain field's onActivate names the same action as the check button, and both ways lead to one
// check.
UINode dnsLiveGroup(const MainWindowInputs& in) {
  // The table starts with in.dnsLiveHeader as its text. unwrapped() keeps each row on one line,
  // which the column alignment needs, and the table is the one child with a stretch, so it gains
  // the height the other controls leave.
  return uiGroup(
             "Живой журнал DNS",
             {
                 uiCheckBox("Показывать DNS-запросы в живом журнале")
                     .named("dnsLiveLogCheck")
                     .ticked(true)
                     .tip("Отключает получение обычных DNS-запросов. Результаты ручной проверки домена добавляются "
                          "всегда.")
                     .on("toggleDNSLiveLogFromGUI"),
                 uiRow(
                     6,
                     {
                         uiLabel("Фильтр:"),
                         uiLineEdit()
                             .named("dnsLiveFilterEdit")
                             .hint("домен, правило, DNS или ошибка")
                             .minW(130)
                             .on("dnsLiveFilterChangedFromGUI"),
                         uiCheckBox("Только совпадения")
                             .named("dnsLiveOnlyMatchesCheck")
                             .on("dnsLiveFilterChangedFromGUI"),
                         uiCheckBox("Только ошибки").named("dnsLiveOnlyErrorsCheck").on("dnsLiveFilterChangedFromGUI"),
                         uiButton("Сбросить")
                             .minW(75)
                             .tip("Очистить все условия фильтра.")
                             .on("resetDNSLiveFilterFromGUI"),
                     }),
                 uiRow(6,
                       {
                           uiLabel("Проверить домен:"),
                           uiLineEdit()
                               .named("dnsTestDomainEdit")
                               .hint("example.com")
                               .minW(145)
                               .onActivate("testDNSDomainFromGUI"),
                           uiButton("Проверить")
                               .minW(88)
                               .tip("Проверить совпадение правила и запросить A-записи через выбранный DNS-сервер без "
                                    "добавления маршрута.")
                               .on("testDNSDomainFromGUI"),
                           uiButton("Очистить")
                               .minW(78)
                               .tip("Очистить живой журнал DNS.")
                               .on("clearDNSLiveEventsFromGUI"),
                       }),
                 namedLabel("dnsTestResultLabel", "Проверка домена не запускалась"),
                 namedLabel("dnsLiveConnectionLabel", "Подключение к живому журналу…"),
                 namedLabel("dnsLiveUpstreamLabel", "Внешний DNS: нет свежих проверок"),
                 namedLabel("dnsLiveCountLabel", "Показано событий: 0 из 0 · без фильтра"),
                 // A fixed-width table whose rows the view lays out itself.
                 report("dnsLiveLogBox", in.dnsLiveHeader, 8).unwrapped().stretchBy(1),
             })
      .minH(260)
      .stretchBy(1)
      .margin(8, 6, 8, 6)
      .spaced(5);
}

// The rules editor and the live table are on separate inner tabs, so they do not compete for
// height. The outer page needs no spacing because the tabs are its single child, and their stretch
// lets them fill it.
UINode dnsProxyPage(const MainWindowInputs& in) {
  return uiPage("DNS-Прокси",
                {
                    uiTabs({
                               uiPage("Управление и правила", {dnsProxySettingsGroup(in), domainRulesGroup(in)})
                                   .margin(8, 8, 8, 8)
                                   .spaced(6),
                               uiPage("Живой журнал", {dnsLiveGroup(in)}).margin(8, 8, 8, 8).spaced(6),
                           })
                        .stretchBy(1),
                })
      .margin(6, 6, 6, 6)
      .spaced(0);
}

// The two check boxes and the lifetime field have no action, so changing them asks for nothing by
// itself; the tip of the save button names the monitoring and routing options as part of what it
// stores. The start and stop buttons of automatic routing begin disabled with the shared checking
// tip.
UINode appsPage(const MainWindowInputs& in) {
  // Two buttons on this page use this tip and the same refreshAppConnectionsFromGUI action, one
  // above the list and one below it. Neither has a slot, so a change to one should be made to the
  // other here.
  const char* const checkAll = "Проверить TCP-соединения всех приложений из списка.";
  // The program list and the managed routes have a stretch of 1 each, the connection report 2. Of
  // 400 spare pixels they would ask for 100, 100 and 200.
  return uiPage(
             "Приложения",
             {
                 uiGroup(
                     "Отслеживаемые приложения",
                     {
                         uiCheckBox("Мониторинг приложений")
                             .named("appMonitorCheck")
                             .ticked(in.config.AppMonitorEnabled)
                             .tip("Включает наблюдение за TCP-соединениями выбранных EXE-файлов."),
                         uiCheckBox("Автоматическая маршрутизация приложений")
                             .named("appAutoRouteCheck")
                             .ticked(in.config.AppAutoRouteEnabled)
                             .tip("Фоновая задача службы автоматически добавляет маршруты /32 для найденных "
                                  "общедоступных IP-адресов выбранных приложений."),
                         uiRow(8,
                               {
                                   uiLabel("Срок хранения маршрута, мин:"),
                                   uiLineEdit(std::to_string(in.config.AppRouteTTLMinutes))
                                       .named("appRouteTTLEdit")
                                       .minW(70)
                                       .maxW(90)
                                       .tip("Сколько минут управляемый маршрут остаётся активным после последнего "
                                            "обнаружения IP-адреса. По умолчанию 60."),
                               }),
                         uiRow(8,
                               {
                                   uiButton("Добавить")
                                       .minW(90)
                                       .tip("Добавить EXE в список отслеживаемых приложений.")
                                       .on("appendTrackedExe"),
                                   uiButton("Удалить")
                                       .minW(90)
                                       .tip("Удалить выделенное приложение из списка.")
                                       .on("removeSelectedTrackedExeHint"),
                                   uiButton("Очистить")
                                       .minW(90)
                                       .tip("Очистить список отслеживаемых приложений.")
                                       .on("clearTrackedApps"),
                                   uiButton("Сохранить")
                                       .minW(100)
                                       .tip("Сохранить список приложений и параметры мониторинга и автоматической "
                                            "маршрутизации.")
                                       .on("saveOptionsFromGUIAsync"),
                                   uiButton("Проверить все").minW(120).tip(checkAll).on("refreshAppConnectionsFromGUI"),
                               }),
                         uiLabel("Выберите строку, чтобы проверять только конкретное приложение. Кнопка «Проверить "
                                 "все» проверяет весь список."),
                         uiListBox(in.trackedApps).named("trackedAppsListBox").stretchBy(1),
                         uiRow(8,
                               {
                                   uiButton("Проверить выбранное")
                                       .minW(155)
                                       .tip("Проверить TCP-соединения только выделенного приложения.")
                                       .on("refreshSelectedAppConnectionsFromGUI"),
                                   uiButton("Проверить все").minW(120).tip(checkAll).on("refreshAppConnectionsFromGUI"),
                                   uiButton("Запустить авто")
                                       .named("appAutoRouteStartButton")
                                       .minW(110)
                                       .disabled()
                                       .tip(kAutoRouteChecking)
                                       .on("startBackgroundAppAutoRouteFromGUI"),
                                   uiButton("Остановить авто")
                                       .named("appAutoRouteStopButton")
                                       .minW(110)
                                       .disabled()
                                       .tip(kAutoRouteChecking)
                                       .on("stopBackgroundAppAutoRouteFromGUI"),
                               }),
                         uiRow(8,
                               {
                                   uiButton("Маршрут выбранного")
                                       .minW(150)
                                       .tip("Вручную добавить маршруты /32 для найденных IP-адресов выделенного "
                                            "приложения.")
                                       .on("applySelectedAppRoutesFromGUI"),
                                   uiButton("Маршруты всех")
                                       .minW(120)
                                       .tip("Вручную добавить маршруты /32 для всех приложений из списка.")
                                       .on("applyAllAppRoutesFromGUI"),
                                   uiButton("Удалить маршруты")
                                       .minW(135)
                                       .tip("Удалить управляемые маршруты, добавленные службой в текущей сессии.")
                                       .on("clearAppRoutesFromGUI"),
                               }),
                         uiLabel("Найденные TCP-соединения выбранных EXE-файлов. «Маршрут: да» означает, что IP-адрес "
                                 "подходит для маршрута /32."),
                         report("appConnectionsBox", "", 9).stretchBy(2),
                         uiRow(8,
                               {
                                   uiButton("Список маршрутов")
                                       .minW(130)
                                       .tip("Показать управляемые маршруты из журнала службы.")
                                       .on("refreshManagedRoutesFromGUI"),
                                   uiButton("Удалить истёкшие")
                                       .minW(130)
                                       .tip("Удалить только истёкшие управляемые маршруты из журнала службы.")
                                       .on("cleanupExpiredRoutesFromGUI"),
                               }),
                         report("managedRoutesBox", "", 9).stretchBy(1),
                     })
                     .margin(10, 8, 10, 8)
                     .spaced(6),
             })
      .margin(8, 8, 8, 8)
      .spaced(6);
}

// Takes no inputs, since nothing has been measured when the window is described; the texts say so
// until their slots are written. Unlike nearly all buttons of the service page, the ones here are
// enabled from the start, so a check can be asked for in whatever state the service is.
UINode systemStatusPage() {
  // The position in this array is the number in the slot name: entry 0 becomes
  // systemStatusFactLabels.0 and entry 6 systemStatusFactLabels.6. Code that writes a fact by
  // number depends on this order.
  const char* const facts[] = {
      "Служба Windows: проверка…", "Версии: проверка…",           "Применённая конфигурация: проверка…",
      "DNS-Прокси: проверка…",     "Доменные правила: проверка…", "Синхронизация списков: проверка…",
      "Маршрутизация: проверка…"};
  std::vector<UINode> factLines;
  // The bound has to equal the length of facts: a larger one would read past the array, a smaller
  // one would leave out the last labels.
  for (int i = 0; i < 7; ++i) factLines.push_back(namedLabel(slotOf("systemStatusFactLabels", i), facts[i]));
  factLines.push_back(uiLabel("Что требует внимания:"));
  // The one child of the facts group with a stretch, so it grows when the splitter gives the group
  // more height. It is made with uiReportBox directly and so does not get the Consolas font of
  // report().
  factLines.push_back(uiReportBox("Проверка ещё не завершена.").named("systemStatusAttentionBox").stretchBy(1));
  // The summary group is held to a height of 108 and the button row has no stretch, so the
  // splitter below them takes the remaining height.
  return uiPage("Состояние системы",
                {
                    uiGroup("Общее состояние",
                            {
                                namedLabel("systemStatusSummaryLabel", "Сбор сведений о системе…").boldAt(10),
                                uiRow(8, {namedLabel("systemStatusUpdatedLabel", "Последнее обновление: выполняется…")
                                              .stretchBy(1)})
                                    .noTrailingSpacer(),
                            })
                        .maxH(108)
                        .margin(8, 6, 8, 6)
                        .spaced(5),
                    uiRow(8,
                          {
                              uiButton("Обновить")
                                  .minW(100)
                                  .tip("Обновить фактическое состояние и подробный отчёт без изменения настроек.")
                                  .on("refreshSystemStatusFromGUI"),
                              uiButton("Проверить и исправить")
                                  .minW(165)
                                  .tip("Запустить самодиагностику: проверить DNS, DNS-Прокси, автоматическую "
                                       "маршрутизацию и попытаться восстановить требуемое состояние.")
                                  .on("collectDiagnosticsFromGUI"),
                              uiButton("Сохранить отчёт")
                                  .minW(130)
                                  .tip("Сохранить текущую диагностику в TXT/JSON без изменения состояния системы.")
                                  .on("saveDiagnosticsReportFromGUI"),
                              uiButton("Журналы")
                                  .minW(90)
                                  .tip("Загрузить последние строки журналов службы и интерфейса в правую панель.")
                                  .on("showServiceLog"),
                          }),
                    [&] {
                      // Both parts have a minimum height, 210 and 130, and an equal stretch. The
                      // true here goes with parts stacked in height, the false in advancedLayout
                      // with parts side by side. factLines is given away in this call and must not
                      // be used afterwards.
                      UINode s = uiSplitter(true,
                                            {
                                                uiGroup("Фактическое состояние", std::move(factLines))
                                                    .minH(210)
                                                    .stretchBy(1)
                                                    .margin(8, 6, 8, 6)
                                                    .spaced(4),
                                                uiGroup("Подробный отчёт",
                                                        {
                                                            namedLabel("diagnosticsReportLabel",
                                                                       "Нажмите «Обновить» для отчёта или «Проверить и "
                                                                       "исправить» для самодиагностики."),
                                                            report("diagnosticsReportBox", "", 9).stretchBy(1),
                                                        })
                                                    .minH(130)
                                                    .stretchBy(1)
                                                    .margin(8, 6, 8, 6)
                                                    .spaced(5),
                                            })
                                     .named("systemStatusSplitter")
                                     .stretchBy(1)
                                     .tip("Перетащите границу между кратким состоянием и подробным отчётом.");
                      s.handleWidth = 10;
                      return s;
                    }(),
                })
      .margin(8, 8, 8, 8)
      .spaced(6);
}

// Nine of the ten buttons start disabled, because which of them make sense depends on the state of
// the service. The refresh button is the exception: it has to work before any state is known, or a
// failed first check would leave no way to repeat it from this page. Each button has its own slot,
// so its enabled state can be set separately.
UINode servicePage() {
  // The DNS button runs the same showServiceDNSStatus action as windowsDNSButton on the DNS proxy
  // page but under another slot, so enabling one does not enable the other. The group is capped at
  // 250, and the uiVSpacer after it takes the rest of the page.
  return uiPage(
             "Служба",
             {
                 uiGroup(
                     "Служба Windows",
                     {
                         uiRow(6,
                               {
                                   uiButton("Установить")
                                       .named("serviceInstallButton")
                                       .minW(88)
                                       .disabled()
                                       .tip("Установить службу Windows из текущего EXE-файла.")
                                       .on("installServiceFromGUI"),
                                   uiButton("Удалить")
                                       .named("serviceUninstallButton")
                                       .minW(76)
                                       .disabled()
                                       .tip("Удалить службу Windows.")
                                       .on("uninstallServiceFromGUI"),
                                   uiButton("Запустить")
                                       .named("serviceStartButton")
                                       .minW(84)
                                       .disabled()
                                       .tip("Запустить службу Windows.")
                                       .on("startServiceFromGUI"),
                                   uiButton("Остановить")
                                       .named("serviceStopButton")
                                       .minW(88)
                                       .disabled()
                                       .tip("Остановить службу Windows.")
                                       .on("stopServiceFromGUI"),
                                   uiButton("Обновить")
                                       .named("serviceRefreshButton")
                                       .minW(80)
                                       .tip("Обновить состояние службы, API, DNS и файла службы.")
                                       .on("updateServiceStatus"),
                                   uiButton("Файл службы")
                                       .named("serviceFileButton")
                                       .minW(96)
                                       .disabled()
                                       .tip("Скопировать текущий EXE в ProgramData как файл службы и перезапустить "
                                            "службу при необходимости.")
                                       .on("updateServiceFileFromGUI"),
                               }),
                         uiRow(8,
                               {
                                   uiButton("API")
                                       .named("serviceAPIButton")
                                       .minW(70)
                                       .disabled()
                                       .tip(kAPIButtonTip)
                                       .on("pingServiceAPI"),
                                   uiButton("DNS")
                                       .named("serviceDNSButton")
                                       .minW(70)
                                       .disabled()
                                       .tip("Показать текущие DNS-серверы Windows.")
                                       .on("showServiceDNSStatus"),
                                   uiButton("Восстановление")
                                       .named("serviceRecoveryButton")
                                       .minW(120)
                                       .disabled()
                                       .tip("Проверить защиту DNS, DNS-Прокси, автоматическую маршрутизацию и удалить "
                                            "истёкшие маршруты.")
                                       .on("showRecoveryStatusFromGUI"),
                                   uiButton("Журнал")
                                       .named("serviceLogButton")
                                       .minW(80)
                                       .disabled()
                                       .tip(kLogButtonTip)
                                       .on("showServiceLog"),
                               }),
                         namedLabel("serviceWindowsLabel", "Служба Windows: не проверена"),
                         namedLabel("serviceAPILabel", "API службы: не проверен"),
                         namedLabel("serviceFileLabel", "Файл службы: не проверен"),
                         namedLabel("serviceDNSStateLabel", "Состояние DNS: не проверено"),
                         namedLabel("serviceProxyLabel", "DNS-Прокси: не проверен"),
                         namedLabel("serviceActionStatusLabel", "Действия со службой не выполнялись."),
                     })
                     .maxH(250)
                     .margin(8, 6, 8, 6)
                     .spaced(5),
                 uiVSpacer(),
             })
      .margin(8, 8, 8, 8)
      .spaced(6);
}

// The right side of the advanced layout, which stays in view whichever tab is open. It shows one
// lamp and text per status line, two lines without a lamp, and the GUI log. The status group stops
// at a height of 292 and the log group has no cap, so additional height goes to the log. More
// status lines call for a look at that cap too.
UINode statusPanel() {
  // A text too many does not compile, since the length is kStatusLines. A text too few does
  // compile and leaves a null pointer at the end, from which the loop below must not build a
  // string. When kStatusLines grows, a text has to be added here.
  const char* const lines[kStatusLines] = {
      "Служба: проверка...", "API службы: проверка...", "Интерфейс: проверка прав...",    "Шлюз VPN: проверка...",
      "DNS: проверка...",    "DNS-Прокси: проверка...", "Монитор приложений: проверка..."};
  std::vector<UINode> status;
  // Both slots of a line come from the same index: for 0 they are statusLamps.0.lamp and
  // statusLamps.0.label. The spacer under the lamp keeps it at the top when the row gets higher.
  for (int i = 0; i < kStatusLines; ++i) {
    // The label takes the line's whole room, so a new text is drawn where the old one was and
    // moves nothing.
    status.push_back(uiRow(6,
                           {
                               uiColumn({uiLamp().named(lampSlot(i)), uiVSpacer()}).minW(18).maxW(20),
                               namedLabel(lampLabelSlot(i), lines[i]).stretchBy(1),
                           })
                         .noTrailingSpacer());
  }
  // This line and the next have no lamp and are not counted in kStatusLines. This one starts with
  // the same text as dnsLiveUpstreamLabel on the DNS page, but they are separate slots and each
  // has to be written.
  status.push_back(namedLabel("upstreamHealthLabel", "Внешний DNS: нет свежих проверок"));
  status.push_back(namedLabel("backgroundTasksLabel", "Фоновые задачи: готово"));
  status.push_back(uiRow(8, {
                                uiButton("Обновить").minW(95).on("refreshAll"),
                                uiButton("API").minW(70).tip(kAPIButtonTip).on("pingServiceAPI"),
                            }));
  return uiColumn(
             {
                 uiGroup("Статус", std::move(status)).maxH(292).margin(8, 6, 8, 6).spaced(5),
                 uiGroup(
                     "Лог",
                     {
                         uiRow(
                             8,
                             {
                                 uiButton("Очистить").minW(80).tip("Очистить журнал интерфейса справа.").on("clearLog"),
                                 uiButton("Журнал").minW(80).tip(kLogButtonTip).on("showServiceLog"),
                             }),
                         report("logPane", "", 8),
                     })
                     .margin(8, 6, 8, 8)
                     .spaced(6),
             })
      .minW(230)
      // Its place beside the pages never follows the length of the status texts it shows.
      .prefW(230)
      .stretchBy(1)
      .margin(3, 6, 6, 6)
      .spaced(6);
}

// The first tab repeats the simple mode under the names of simpleTabSlots, because the simple
// layout is in the same tree under those of simpleLayoutSlots and a name should stand for one
// node. The whole splitter starts hidden, as the header's advanced box starts unticked.
UINode advancedLayout(const MainWindowInputs& in) {
  // The pages may be 590 to 760 wide. The status panel has a stretch and no maximum width, so in a
  // wide window the further width goes to it: of 1200, about 430 remain beside pages of 760 and a
  // handle of 10.
  UINode pages =
      uiColumn({
                   uiTabs({
                       uiPage("Простой", {simpleModeContent(simpleTabSlots(), join(in.personalRules, "\r\n"))}),
                       dnsProxyPage(in),
                       appsPage(in),
                       systemStatusPage(),
                       servicePage(),
                   }),
               })
          .minW(590)
          .maxW(760)
          // As wide as they may be where the window has room, whatever their texts.
          .prefW(760)
          .margin(6, 6, 3, 6)
          .spaced(0);
  // The advancedSplitter slot covers both halves, so showing or hiding this one node switches the
  // pages, the status lines and the log pane together.
  UINode s = uiSplitter(false, {std::move(pages), statusPanel()})
                 .named("advancedSplitter")
                 .hidden()
                 .tip("Перетащите границу между настройками и панелью состояния.");
  s.handleWidth = 10;
  return s;
}

// Builds a whole description from default inputs to read the names out of it. The list is right
// for other inputs too, because they do not add, drop or rename a node; commonAdminBlocked, for
// instance, changes an enabled flag. A node that existed only for some inputs could be absent from
// the list.
std::vector<std::string> collectSlotNames() {
  // Kept in a variable because namedNodes returns pointers to nodes, so the tree has to live until
  // the loop has copied the names.
  const UINode window = mainWindowDescription({});
  std::vector<std::string> names;
  for (const UINode* n : namedNodes(window)) names.push_back(n->name);
  return names;
}

}  // namespace

// Joins group and number with a dot: domainRuleEditors and 1 give domainRuleEditors.1. The index
// is not checked, so a wrong one gives a name that no node has, without an error here.
std::string slotOf(const std::string& group, int index) { return group + "." + std::to_string(index); }
std::string lampSlot(int line) { return slotOf("statusLamps", line) + ".lamp"; }
std::string lampLabelSlot(int line) { return slotOf("statusLamps", line) + ".label"; }

// The simple groups start at 0, but the rule editor and its summary have 1, because 0 of those two
// groups belongs to the DNS proxy page. The values are given by position and are all strings, so
// swapping two of them would still compile and, for example, exchange the names of the start and
// stop buttons. A new field has to be added at the same place here and in simpleTabSlots.
SimpleModeSlots simpleLayoutSlots() {
  return {"simpleModeBody",
          slotOf("simpleStatusLabels", 0),
          slotOf("simpleStartButtons", 0),
          slotOf("simpleStopButtons", 0),
          slotOf("domainRuleEditors", 1),
          slotOf("domainRulesSummaryLabels", 1),
          slotOf("simpleRulesStatusLabels", 0),
          slotOf("simpleReportBoxes", 0)};
}

// Each number is one higher than in simpleLayoutSlots: 2 for the rule editor and its summary, 1
// for the others. Both copies are in one window, so code that updates a simple-mode text has to
// write to both slots, or the copies drift apart.
SimpleModeSlots simpleTabSlots() {
  return {"simpleModeTabPanel",
          slotOf("simpleStatusLabels", 1),
          slotOf("simpleStartButtons", 1),
          slotOf("simpleStopButtons", 1),
          slotOf("domainRuleEditors", 2),
          slotOf("domainRulesSummaryLabels", 2),
          slotOf("simpleRulesStatusLabels", 1),
          slotOf("simpleReportBoxes", 1)};
}

// Makes each of the three rule editors. The rules are joined with CR LF between them, so the text
// has one rule to a line and no break after the last. The change action carries the slot after a
// colon, which lets its receiver tell the editors apart.
UINode domainRulesTextEditor(const std::string& slot, const std::vector<std::string>& personalRules) {
  // The editor has to stay the first child of this column: simpleModeContent sets the text through
  // children.front(), and a label put before it would receive the rules instead.
  return uiColumn({uiTextEditor(join(personalRules, "\r\n"))
                       .named(slot)
                       .font("Consolas", 9)
                       .stretchBy(1)
                       .on("domainRulesEditorChanged:" + slot)})
      .stretchBy(1)
      .spaced(0);
}

// Built twice for one window, as a layout of its own and as the first advanced tab. The copies
// differ in their slots alone, so a name written here as a literal would occur twice in the tree;
// new named nodes need a field in SimpleModeSlots.
UINode simpleModeContent(const SimpleModeSlots& slots, const std::string& editorText) {
  const char* const checking = "Состояние системы ещё проверяется.";
  // Made without rules, since the caller passes text that is already joined; the next line puts it
  // in place of the empty one.
  UINode editor = domainRulesTextEditor(slots.ruleEditor, {});
  editor.children.front().text = editorText;
  // The status message is a report box although its slot field is called statusLabel, so code
  // writing to it deals with a text box. Save and export append slots.ruleEditor, which ends in 1
  // for the simple layout and in 2 for the tab. The first group is capped at 150; the rules and
  // the report have a stretch of 1 each and minimum heights of 190 and 130, so they ask for equal
  // parts of the spare height.
  return uiColumn({
                      uiGroup("Простой режим",
                              {
                                  uiLabel("Минимальный набор действий: запустить, остановить, добавить программу и "
                                          "настроить личные доменные правила."),
                                  // Room for two lines whatever the message: a longer one scrolls rather
                                  // than moving the buttons below or being cut.
                                  uiReportBox("Нажмите «Запустить» или «Проверить».")
                                      .named(slots.statusLabel)
                                      .minH(kSimpleStatusHeight)
                                      .maxH(kSimpleStatusHeight),
                                  uiRow(8,
                                        {
                                            uiButton("Запустить")
                                                .named(slots.startButton)
                                                .minW(110)
                                                .disabled()
                                                .tip(checking)
                                                .on("simpleStartFromGUI"),
                                            uiButton("Остановить")
                                                .named(slots.stopButton)
                                                .minW(110)
                                                .disabled()
                                                .tip(checking)
                                                .on("simpleStopFromGUI"),
                                            uiButton("Проверить")
                                                .minW(110)
                                                .tip("Проверить состояние системы и собрать короткий отчёт.")
                                                .on("simpleCheckFromGUI"),
                                            uiButton("Добавить программу")
                                                .minW(145)
                                                .tip("Выбрать EXE приложения, для которого нужна маршрутизация.")
                                                .on("simpleAddProgramFromGUI"),
                                        }),
                              })
                          .maxH(150)
                          .margin(10, 8, 10, 8)
                          .spaced(6),
                      uiGroup("Доменные правила",
                              {
                                  uiLabel("Ваши правила: по одному домену на строку. Общий список подключается "
                                          "автоматически."),
                                  uiRow(8,
                                        {
                                            uiButton("Сохранить правила")
                                                .minW(135)
                                                .tip("Сохранить личные правила, применить общий итоговый список и "
                                                     "очистить кэш DNS.")
                                                .on("saveDomainRulesFromGUI:" + slots.ruleEditor),
                                            uiButton("Импорт")
                                                .minW(90)
                                                .tip("Загрузить личные правила из TXT, LIST или JSON.")
                                                .on("importDomainRulesFromGUI"),
                                            uiButton("Экспорт")
                                                .minW(90)
                                                .tip("Сохранить личные правила в TXT или JSON.")
                                                .on("exportDomainRulesFromGUI:" + slots.ruleEditor),
                                        }),
                                  std::move(editor),
                                  uiLabel("Подготовка общего списка…").named(slots.summaryLabel),
                                  uiLabel("Правила загружены").named(slots.rulesStatusLabel),
                              })
                          .minH(190)
                          .stretchBy(1)
                          .margin(10, 8, 10, 8)
                          .spaced(6),
                      uiGroup("Состояние", {uiReportBox().named(slots.reportBox).font("Consolas", 9).stretchBy(1)})
                          .minH(130)
                          .stretchBy(1)
                          .margin(10, 8, 10, 8)
                          .spaced(6),
                  })
      .named(slots.panel)
      .stretchBy(1)
      .margin(12, 4, 12, 12)
      .spaced(8);
}

// Keeps no state between calls, so it can be called again, as collectSlotNames does. The personal
// rules go into three editors, those of the simple layout, the simple tab and the DNS proxy page,
// which therefore start with the same text.
UINode mainWindowDescription(const MainWindowInputs& in) {
  UINode window;
  window.kind = UIKind::window;
  window.text = in.title;
  window.width = 740;
  window.height = 680;
  window.minWidth = 720;
  window.minHeight = 600;
  // startHidden concerns the window as a whole; which layout is shown inside it is decided
  // separately, by hidden() in advancedLayout.
  window.visible = !in.startHidden;
  // The header and both layouts bring margins of their own, so a gap here would add to them.
  window.spacing = 0;
  // Both layouts are in the tree from the start, with the advanced one hidden, so changing the
  // mode does not require building new nodes.
  window.children = {header(in), simpleModeContent(simpleLayoutSlots(), join(in.personalRules, "\r\n")),
                     advancedLayout(in)};
  return window;
}

// The list is built on the first call and kept until the process ends, and C++ runs that
// initialisation once even if several threads call at the same time. The returned reference stays
// valid for later use.
const std::vector<std::string>& mainWindowSlotNames() {
  static const std::vector<std::string> names = collectSlotNames();
  return names;
}

}  // namespace vk

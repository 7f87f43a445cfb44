// The main window in one description: the header, the simple layout's panel and the advanced
// layout (five pages and the status panel), with every caption, tooltip, initial state, size
// constraint, slot and handler. The two simple-mode panels come from simpleModeContent.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "guiviews/framework/ui_description.h"

namespace vk {

// What the window shows when it is created.
struct MainWindowInputs {
  std::string title;
  bool startHidden = false;
  VeskConfig config;  // normalised
  std::vector<std::string> trackedApps;
  bool minimizeToTray = true;
  bool commonAdminBlocked = false;
  std::vector<std::string> personalRules;
  std::string dnsLiveHeader;
  std::string updateServerHost;
};

UINode mainWindowDescription(const MainWindowInputs& in);

// The slots one simple-mode panel fills, in the panel's parameter order.
struct SimpleModeSlots {
  std::string panel, statusLabel, startButton, stopButton, ruleEditor, summaryLabel, rulesStatusLabel, reportBox;
};
SimpleModeSlots simpleLayoutSlots();
SimpleModeSlots simpleTabSlots();

// One simple-mode panel; editorText is the rule editor's initial text.
UINode simpleModeContent(const SimpleModeSlots& slots, const std::string& editorText);
// A personal-rule editor in its container: the rules joined with CR LF.
UINode domainRulesTextEditor(const std::string& slot, const std::vector<std::string>& personalRules);

// Every slot the window fills, in tree order.
const std::vector<std::string>& mainWindowSlotNames();

// Slot names of the widget groups.
std::string slotOf(const std::string& group, int index);
std::string lampSlot(int line);
std::string lampLabelSlot(int line);
inline constexpr int kStatusLines = 7;
// The status page's report line before any report is shown.
inline constexpr const char* kDiagnosticsReportPrompt =
    "Нажмите «Обновить» для отчёта или «Проверить и исправить» для самодиагностики.";
// The longest text a dotted IPv4 address can be: the address fields always show it whole.
inline constexpr const char* kWidestIPv4Address = "255.255.255.255";

}  // namespace vk

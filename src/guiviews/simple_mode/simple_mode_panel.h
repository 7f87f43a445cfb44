// The writers of the two simple-mode panels (the simple layout's and the "Простой" tab's): the
// status lines, the "Запустить" buttons and the report boxes, each written in both panels. A
// missing slot is skipped.
#pragma once

#include <memory>
#include <string>

#include "dnsproxy/service_diagnostics_report.h"
#include "guiviews/simple_mode/simple_mode_availability.h"
#include "guiviews/simple_mode/simple_mode_deps.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

inline constexpr std::chrono::milliseconds kSimpleStartRefreshDelay{250};

// Both status lines, and the GUI log line "Simple mode: <text>". Any thread.
void simpleStatus(const SimpleModeDeps& d, const std::string& text);

// Enabled and tooltip of both "Запустить" buttons. GUI thread.
void setSimpleStartAvailability(const UISlots& slots, const SimpleStartAvailability& a);

// For every rendered snapshot: the availability with the stored settings and whether a task
// runs, applied to both buttons. GUI thread.
void updateSimpleStartButtons(const SimpleModeDeps& d, const GUIStatusSnapshot& s);

// The report in words in both report boxes, with a note first when it is not complete (the
// stage the service stopped at while it was still collecting, else that the API failed), and
// its summary, when it has one, in both status lines. Any thread.
void renderSimpleDiagnostics(const SimpleModeDeps& d, bool complete, const ServiceDiagnosticsReport& report);

// Both report boxes empty: a start has begun, and the report from before it would contradict
// how the start ends. Any thread.
void clearSimpleDiagnostics(const SimpleModeDeps& d);
// Every report box empty and the status page's report line back to its prompt: the service's
// state is being changed from elsewhere, and a report from before would contradict the facts
// beside it. Any thread.
void clearReportsOfEarlierState(const SimpleModeDeps& d);

// A passive status refresh 250 ms later, which sets the start buttons again after a task. Any
// thread; nothing is asked once the deps have ended.
void refreshSimpleStartStateAfterTask(const std::shared_ptr<const SimpleModeDeps>& d);

}  // namespace vk

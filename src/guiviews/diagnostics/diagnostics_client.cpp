/*
 * Asks the service for a diagnostics report or a recovery check and turns failures into values the
 * caller can show. A report takes one POST, which returns a generation number, then repeated GETs
 * until a report of that generation is finished or the time limit passes. Meanwhile the current
 * stage goes to the labels and the log. The query blocks its thread between polls, so it belongs
 * in a background task; label changes go through the dispatch.
 */
#include "guiviews/diagnostics/diagnostics_client.h"

#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app_log.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {
namespace {

// The reply of POST /diagnostics/report.
struct diagnosticsReportReply {
  bool OK = false;
  std::uint64_t Generation = 0;
  ServiceDiagnosticsReport Report;
};

Result<diagnosticsReportReply> decodeDiagnosticsReportReply(std::string_view body) {
  auto value = parseFirstJSONValue(body, kServiceAPIMaxReplyBytes);
  if (!value) return fail(value.error());
  diagnosticsReportReply reply;
  // Set before reading, so a null body or one without "report" still yields a failed report
  // instead of a blank one.
  reply.Report = failedServiceDiagnosticsReport("");
  if (value->is_null()) return reply;
  JSONObjectReader r(*value, "diagnosticsReportReply");
  reply.OK = r.getBool("ok").value_or(false);
  reply.Generation = r.getUint("generation").value_or(0);
  r.getWith("report", reply.Report, decodeServiceDiagnosticsReport);
  if (Status s = r.finish(); !s) return fail(s.error());
  return reply;
}

Result<ServiceDiagnosticsReport> decodeReportBody(std::string_view body) {
  auto value = parseFirstJSONValue(body, kServiceAPIMaxReplyBytes);
  if (!value) return fail(value.error());
  return decodeServiceDiagnosticsReport(*value);
}

// Also the mark by which clearStage recognises its own text, so both must use this constant.
constexpr std::string_view kStagePrefix = "Диагностика: ";

void showStage(const DiagnosticsQueryEnv& env, std::uint64_t generation, const std::string& stage) {
  if (env.dispatch != nullptr) {
    const std::string text = std::string(kStagePrefix) + stage + "…";
    for (UISlot* label : env.stageLabels) setLabelText(*env.dispatch, label, text);
  }
  const std::string line = sformat("Service diagnostics stage: generation=%d stage=%s", generation, stage);
  if (env.log) {
    env.log(line);
  } else {
    writeAppLogLine(line);
  }
}

// A finished report ends the wait: a stage line still showing would say it goes on. A label
// that something else wrote since keeps its text.
void clearStage(const DiagnosticsQueryEnv& env) {
  if (env.dispatch == nullptr) return;
  for (UISlot* label : env.stageLabels) {
    if (label == nullptr) continue;
    // The text is checked inside the closure, when the clearing really happens, so a text written
    // in the meantime survives. The label must outlive the queued closure.
    env.dispatch->runLatestOnUI(static_cast<const void*>(label), [label] {
      if (!label->text().starts_with(kStagePrefix)) return;
      label->setText("");
      label->setToolTip("");
    });
  }
}

}  // namespace

std::vector<UISlot*> diagnosticsStageLabels(const UISlots& slots) {
  return {slots.slot(simpleLayoutSlots().statusLabel), slots.slot(simpleTabSlots().statusLabel),
          slots.slot("diagnosticsReportLabel")};
}

std::pair<bool, ServiceDiagnosticsReport> queryDiagnosticsReport(const DiagnosticsQueryEnv& env, bool recovery) {
  auto reply =
      serviceAPIPostJSON(*env.http, recovery ? "/diagnostics/report?recovery=1" : "/diagnostics/report?recovery=0", "",
                         kDiagnosticsQueueTimeout, env.baseURL);
  if (!reply) return {false, failedServiceDiagnosticsReport(reply.error().message())};
  auto queued = decodeDiagnosticsReportReply(reply->body);
  if (!queued) return {false, failedServiceDiagnosticsReport(queued.error().message())};
  // Checked after decoding, so a refusal keeps the report it carried. Generation 0 is refused
  // because every report would satisfy the comparison below.
  if (reply->status < 200 || reply->status > 299 || !queued->OK || queued->Generation == 0) {
    return {false, std::move(queued->Report)};
  }

  const std::uint64_t generation = queued->Generation;
  ServiceDiagnosticsReport current = std::move(queued->Report);
  const auto deadline = env.clock->steadyNow() + kDiagnosticsWaitLimit;
  std::optional<std::string> shown;
  for (;;) {
    std::string stage = kDiagnosticsWaitingStage;
    // With generation 7 queued, a report of 6 is from an earlier run and shows only the waiting
    // stage. A 7 still collecting shows its own stage; a finished 7, or a newer 8, is returned.
    if (current.Generation >= generation) {
      if (!current.Collecting) {
        if (shown) clearStage(env);
        return {true, std::move(current)};
      }
      if (const std::string_view named = trimSpace(current.Stage); !named.empty()) stage = std::string(named);
    }
    if (stage != shown) {
      showStage(env, generation, stage);
      shown = std::move(stage);
    }
    // Tested after the report was examined, so an answer that arrives at the deadline still
    // counts.
    if (env.clock->steadyNow() >= deadline) return {false, std::move(current)};
    env.clock->sleepFor(kDiagnosticsPollInterval);
    auto [answered, next] = queryServiceDiagnosticsState(*env.http, env.baseURL);
    // A failed poll keeps the previous report, so one lost answer does not end the wait.
    if (answered) current = std::move(next);
  }
}

std::pair<bool, ServiceDiagnosticsReport> queryServiceDiagnosticsState(platform::HTTPClient& http,
                                                                       const std::string& baseURL) {
  auto reply = serviceAPIGet(http, "/diagnostics/report", kDiagnosticsStateTimeout, baseURL);
  if (!reply) return {false, failedServiceDiagnosticsReport(reply.error().message())};
  auto report = decodeReportBody(reply->body);
  if (!report) return {false, failedServiceDiagnosticsReport(report.error().message())};
  return {reply->status == 200, std::move(*report)};
}

Result<ServiceRecoveryStatus> runServiceRecoveryCheck(platform::HTTPClient& http, const std::string& baseURL) {
  auto reply = serviceAPIPostJSON(http, "/recovery/status", "", kServiceRecoveryCheckTimeout, baseURL);
  if (!reply) return fail(reply.error());
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  // Only a failed request is an error; an unreadable body gives an empty status, whatever the HTTP
  // code.
  if (!value) return ServiceRecoveryStatus{};
  return decodeServiceRecoveryStatus(*value).value_or(ServiceRecoveryStatus{});
}

}  // namespace vk

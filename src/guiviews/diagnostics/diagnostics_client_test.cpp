// The wait for a diagnostics report over a scripted service and a fake clock: a report that is
// ready at once, a job queued behind another client's, each stage shown once, the 180 s limit,
// polls that fail, the refusals of the queue request, the one GET and the recovery check.
#include "guiviews/diagnostics/diagnostics_client.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/fake_clock.h"
#include "support/fake_ui_slots.h"
#include "support/scripted_http_client.h"

namespace vk::diagnostics_client_test {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHTTPClient;

// The script and the counts are kept under these keys, made of the method, a blank and the path
// with its query. The queue request and the poll share one path, so the method alone tells them
// apart, and count(kState) counts polls only.
const std::string kQueue = "POST /diagnostics/report?recovery=0";
const std::string kQueueWithRecovery = "POST /diagnostics/report?recovery=1";
const std::string kState = "GET /diagnostics/report";

// Makes the service's current report for a generation in one of two states, collecting or
// finished; OK is the opposite of collecting. An empty summary is filled in: report(4, true,
// "Подготовка") reads "Диагностика выполняется: Подготовка", and report(4, false, "Завершено")
// reads "Система в норме".
ServiceDiagnosticsReport report(std::uint64_t generation, bool collecting, std::string stage,
                                std::string summary = "") {
  ServiceDiagnosticsReport r;
  r.Generation = generation;
  r.Collecting = collecting;
  r.Stage = std::move(stage);
  r.Build = "15.13.35-network-link-changes";
  // Reads r.Stage and not the parameter, which was moved from two lines above.
  r.Summary = summary.empty() ? (collecting ? "Диагностика выполняется: " + r.Stage : "Система в норме") : summary;
  r.OK = !collecting;
  // A finished report carries a list of errors that is present but empty; a collecting one has no
  // list at all.
  if (!collecting) r.Errors.emplace();
  return r;
}

ScriptedHTTPClient::Answer stateReply(const ServiceDiagnosticsReport& r, int status = 200) {
  return ScriptedHTTPClient::reply(status, dumpCompactHTMLSafe(serviceDiagnosticsReportJSON(r)));
}

// The generation given here is the job just queued, while the report is whatever the service has
// at that moment. They may differ: queueReply(4, report(3, true, ...)) is job 4 queued while job 3
// is still being collected.
ScriptedHTTPClient::Answer queueReply(std::uint64_t generation, const ServiceDiagnosticsReport& current,
                                      int status = 202, bool ok = true) {
  const JSON body{{"ok", ok}, {"generation", generation}, {"report", serviceDiagnosticsReportJSON(current)}};
  return ScriptedHTTPClient::reply(status, dumpCompactHTMLSafe(body));
}

// Joins the query to a fake clock, scripted replies, fake labels and a captured log, so that a
// wait of minutes takes no real time and each text and request can be counted.
class DiagnosticsQueryTest : public ::testing::Test {
 protected:
  DiagnosticsQueryTest() {
    // The slots must exist before diagnosticsStageLabels looks them up by these names below. Their
    // order fixes the indexes the tests use: labels[0] and labels[1] are the status lines,
    // labels[2] the report's label.
    for (const char* name : {"simpleStatusLabels.0", "simpleStatusLabels.1", "diagnosticsReportLabel"}) {
      labels.push_back(&slots.add(name));
    }
    env.http = &http;
    env.baseURL = http.baseURL();
    env.clock = &clock;
    env.dispatch = &dispatch;
    env.stageLabels = diagnosticsStageLabels(slots);
    // Takes the place of the GUI log, so the stage lines can be compared whole and in order.
    env.log = [this](const std::string& line) { logged.push_back(line); };
  }

  // The fake time since the epoch. The tests expect 0ns when nothing slept, so nothing but the
  // wait may move this clock.
  std::chrono::nanoseconds waited() const { return clock.steadyNow().time_since_epoch(); }
  // The log lines expected for these stages, one for each in the order given, all under the
  // generation that was queued and not the one a poll reported.
  std::vector<std::string> stageLines(std::uint64_t generation, std::initializer_list<const char*> stages) const {
    std::vector<std::string> out;
    for (const char* s : stages) {
      out.push_back("Service diagnostics stage: generation=" + std::to_string(generation) + " stage=" + s);
    }
    return out;
  }

  ScriptedHTTPClient http;
  testing::FakeClock clock;
  GUIDispatch dispatch;  // no window: every text is applied at once
  testing::FakeSlots slots;
  std::vector<testing::FakeSlot*> labels;
  std::vector<std::string> logged;
  // Points to the client, clock, dispatch and slots above. Being declared last, it is destroyed
  // first and never outlives them.
  DiagnosticsQueryEnv env;
};

// The reply to the queue request is itself checked for the end: it holds generation 4, finished,
// and 4 was asked for, so the wait returns before its first sleep and no stage reaches a label or
// the log.
TEST_F(DiagnosticsQueryTest, AReportFinishedAlreadyNeedsNoPollAndNoStage) {
  http.script(kQueue, {queueReply(4, report(4, false, "Завершено"))});
  const auto [answered, r] = queryDiagnosticsReport(env, false);
  EXPECT_TRUE(answered);
  EXPECT_EQ(r.Generation, 4u);
  EXPECT_EQ(r.Summary, "Система в норме");
  EXPECT_EQ(http.count(kState), 0);
  EXPECT_EQ(waited(), 0ns);
  EXPECT_TRUE(logged.empty());
  for (const testing::FakeSlot* label : labels) EXPECT_EQ(label->textWrites, 0);
}

// The queue reply and poll 1 show job 3, whose stages belong to another client, so the waiting
// text stands for both. Polls 2 to 4 give "Подготовка" once. The blank stage of poll 5 falls back
// to the waiting text, which counts as a change and is shown again. Poll 6 is trimmed before it is
// compared, so poll 7 adds nothing, and poll 8 ends the wait.
TEST_F(DiagnosticsQueryTest, AJobBehindAnotherWaitsInTheQueueAndShowsEachStageOnce) {
  http.script(kQueueWithRecovery, {queueReply(4, report(3, true, "Чтение конфигурации"))});
  http.script(kState, {
                          stateReply(report(3, true, "Проверка приложений")),  // the other client's job
                          stateReply(report(4, true, "Подготовка")),
                          stateReply(report(4, true, "Подготовка")),
                          stateReply(report(4, true, "Подготовка")),
                          stateReply(report(4, true, "  ")),
                          stateReply(report(4, true, " Проверка приложений ")),
                          stateReply(report(4, true, "Проверка приложений")),
                          stateReply(report(4, false, "Завершено", "Требует внимания")),
                      });
  const auto [answered, r] = queryDiagnosticsReport(env, true);
  EXPECT_TRUE(answered);
  EXPECT_EQ(r.Summary, "Требует внимания");
  EXPECT_EQ(http.count(kState), 8);
  // One interval passes before each poll, the first included: 8 × 750 ms = 6 s.
  EXPECT_EQ(waited(), 8 * kDiagnosticsPollInterval);
  EXPECT_EQ(logged, stageLines(4, {"Ожидание очереди", "Подготовка", "Ожидание очереди", "Проверка приложений"}));
  // Four stages shown, then the finished report takes the last one away.
  for (const testing::FakeSlot* label : labels) {
    EXPECT_EQ(label->text(), "");
    EXPECT_EQ(label->toolTip(), "");
    EXPECT_EQ(label->textWrites, 5);
  }
}

// Clearing at the end must touch only a label that still shows the stage this wait wrote. The
// first label gets another text meanwhile and keeps it; the second still has the stage and is
// emptied.
TEST_F(DiagnosticsQueryTest, AFinishedReportLeavesAStatusWrittenMeanwhileAlone) {
  http.script(kQueue, {queueReply(4, report(4, true, "Подготовка"))});
  http.script(kState, {stateReply(report(4, false, "Завершено"))});
  // Another flow writes the first line while the wait sleeps.
  clock.alarms()->arm(clock.steadyNow() + 1ns, [this] { labels[0]->setText("Сохранение: личных 2"); });
  // The alarm is set 1 ns ahead, so it fires inside the first 750 ms sleep, after the stage
  // "Подготовка" was written and before the poll that finishes.
  const auto [answered, r] = queryDiagnosticsReport(env, false);
  EXPECT_TRUE(answered);
  EXPECT_EQ(labels[0]->text(), "Сохранение: личных 2");
  EXPECT_EQ(labels[1]->text(), "");
}

// The wait compares generations by "at least", not by equality. If job 5 ends before the next
// poll, the finished report 4 is never seen, and a wait for exactly 4 would run to its limit.
TEST_F(DiagnosticsQueryTest, ALaterJobThatFinishedCountsAsTheAnswer) {
  http.script(kQueue, {queueReply(4, report(3, true, "Подготовка"))});
  http.script(kState, {stateReply(report(5, false, "Завершено"))});
  const auto [answered, r] = queryDiagnosticsReport(env, false);
  EXPECT_TRUE(answered);
  EXPECT_EQ(r.Generation, 5u);
}

// The one scripted GET reply serves each poll, so the job never finishes and only the deadline can
// end the wait.
TEST_F(DiagnosticsQueryTest, TheWaitEndsAt180SecondsWithTheLastReportSeen) {
  http.script(kQueue, {queueReply(2, report(2, true, "Подготовка"))});
  http.script(kState, {stateReply(report(2, true, "Проверка DNS-прокси и порта 53"))});
  const auto [answered, r] = queryDiagnosticsReport(env, false);
  EXPECT_FALSE(answered);
  // The report comes back still collecting, taken from the last poll and not from the queue reply,
  // whose stage was "Подготовка".
  EXPECT_TRUE(r.Collecting);
  EXPECT_EQ(r.Stage, "Проверка DNS-прокси и порта 53");
  EXPECT_EQ(waited(), std::chrono::nanoseconds(kDiagnosticsWaitLimit));
  // 180 s / 750 ms = 240, so the last poll falls on the limit itself and is still made.
  EXPECT_EQ(http.count(kState), 240);
  EXPECT_EQ(logged, stageLines(2, {"Подготовка", "Проверка DNS-прокси и порта 53"}));
  // Running out of time does not clear the labels: the last stage stays, in the form a label shows
  // it, with the prefix and the ellipsis that the log line lacks.
  EXPECT_EQ(labels[2]->text(), "Диагностика: Проверка DNS-прокси и порта 53…");
}

// Four polls fail in different ways: no connection, status 503, a body that is not JSON and a
// generation of the wrong type. None ends the wait. The 503 carries a readable report with a new
// stage, yet that stage is not logged, because a report counts only with status 200. The fifth
// poll then finishes the job.
TEST_F(DiagnosticsQueryTest, AFailedPollKeepsTheReportSeenBefore) {
  http.script(kQueue, {queueReply(4, report(4, true, "Чтение настроек DNS Windows"))});
  http.script(kState, {
                          fail("connection refused"),
                          stateReply(report(4, true, "Проверка приложений"), 503),
                          ScriptedHTTPClient::reply(200, "<html>busy</html>"),
                          ScriptedHTTPClient::reply(200, R"({"generation":"4"})"),
                          stateReply(report(4, false, "Завершено")),
                      });
  const auto [answered, r] = queryDiagnosticsReport(env, false);
  EXPECT_TRUE(answered);
  EXPECT_FALSE(r.Collecting);
  EXPECT_EQ(http.count(kState), 5);
  EXPECT_EQ(logged, stageLines(4, {"Чтение настроек DNS Windows"}));
}

TEST_F(DiagnosticsQueryTest, AQueueRequestThatFailsIsNotPolled) {
  // Has a summary of its own, so a case that returns the reply's report can be told from one that
  // returns an error text.
  ServiceDiagnosticsReport current = report(3, false, "Завершено", "предыдущий отчёт");
  struct Case {
    const char* name;
    ScriptedHTTPClient::Answer answer;
    // The start of the expected summary; empty means the summary itself must be empty.
    std::string summaryStart;
  };
  // The first four cases fail before there is a reply to use, and the error becomes the summary.
  // The other four decode: the 404 has no report, so its summary is empty, while a 500, "ok" false
  // or generation 0 each refuse the job and hand back the report that came along.
  const Case cases[] = {
      {"transport", fail("connection refused"), "connection refused"},
      {"not JSON", ScriptedHTTPClient::reply(202, "accepted"), "invalid JSON"},
      {"wrong type", ScriptedHTTPClient::reply(202, R"({"ok":true,"generation":"4"})"),
       "field \"diagnosticsReportReply.generation\""},
      {"a bad report", ScriptedHTTPClient::reply(202, R"({"ok":true,"generation":4,"report":{"pid":"1"}})"),
       "field \"ServiceDiagnosticsReport.pid\""},
      {"old service", ScriptedHTTPClient::reply(404, R"({"ok":false,"message":"not found"})"), ""},
      {"status", queueReply(4, current, 500), "предыдущий отчёт"},
      {"not ok", queueReply(4, current, 202, false), "предыдущий отчёт"},
      {"generation 0", queueReply(0, current), "предыдущий отчёт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http.script(kQueue, {c.answer});
    const auto [answered, r] = queryDiagnosticsReport(env, false);
    EXPECT_FALSE(answered);
    // Each string starts with the empty one, so starts_with would prove nothing here and equality
    // is needed.
    if (c.summaryStart.empty()) {
      EXPECT_EQ(r.Summary, "");
    } else {
      EXPECT_TRUE(r.Summary.starts_with(c.summaryStart)) << r.Summary;
    }
  }
  // Checked after the loop, so one poll, log line or sleep in any of the eight cases would show.
  EXPECT_EQ(http.count(kState), 0);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(waited(), 0ns);
}

TEST_F(DiagnosticsQueryTest, TheRequestsAsTheServiceWantsThem) {
  http.script(kQueueWithRecovery, {queueReply(1, report(1, true, "Подготовка"))});
  http.script(kState, {stateReply(report(1, false, "Завершено"))});
  (void)queryDiagnosticsReport(env, true);
  const std::vector<platform::HTTPRequest> sent = http.requests();
  // Stops the test here when a request is missing, since the lines below index both.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, http.baseURL() + "/diagnostics/report?recovery=1");
  EXPECT_EQ(sent[0].timeout, kDiagnosticsQueueTimeout);
  // The recovery choice travels in the query alone; the body is empty although the JSON content
  // type is sent.
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(sent[0].headers, (platform::HTTPHeaders{{"Content-Type", "application/json"}}));
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].url, http.baseURL() + "/diagnostics/report");
  EXPECT_EQ(sent[1].timeout, kDiagnosticsStateTimeout);
}

TEST_F(DiagnosticsQueryTest, TheCurrentReport) {
  struct Case {
    const char* name;
    ScriptedHTTPClient::Answer answer;
    bool answered;
    std::string summaryStart;
  };
  // A report with status 500 is decoded and returned, but not as an answer. The caller needs the
  // flag, because the summary "Система в норме" looks the same in the first two cases.
  const Case cases[] = {
      {"200", stateReply(report(2, false, "Завершено", "Система в норме")), true, "Система в норме"},
      {"another status", stateReply(report(2, false, "Завершено", "Система в норме"), 500), false, "Система в норме"},
      {"transport", fail("connection refused"), false, "connection refused"},
      {"not JSON", ScriptedHTTPClient::reply(200, "{"), false, "invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http.script(kState, {c.answer});
    const auto [answered, r] = queryServiceDiagnosticsState(http, http.baseURL());
    EXPECT_EQ(answered, c.answered);
    EXPECT_TRUE(r.Summary.starts_with(c.summaryStart)) << r.Summary;
  }
}

// Shows the line between an error and an odd reply: only the lost connection gives an error, while
// status 500 with a readable record is a normal result.
TEST_F(DiagnosticsQueryTest, TheRecoveryCheckReadsAnyReply) {
  const std::string check = "POST /recovery/status";
  http.script(check, {fail("connection refused")});
  auto failed = runServiceRecoveryCheck(http, http.baseURL());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "connection refused");

  http.script(check, {ScriptedHTTPClient::reply(500, R"({"ok":false,"reason":"manual_api","errors":["x"]})")});
  auto decoded = runServiceRecoveryCheck(http, http.baseURL());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Reason, "manual_api");
  EXPECT_EQ(decoded->Errors, std::vector<std::string>{"x"});

  // The last body has a readable reason beside an "ok" of the wrong type. The result is still the
  // whole zero record, so one bad field discards the others and no half-read record gets out.
  for (const char* body : {"", "busy", R"({"ok":"yes","reason":"manual_api"})"}) {
    http.script(check, {ScriptedHTTPClient::reply(200, body)});
    auto zero = runServiceRecoveryCheck(http, http.baseURL());
    ASSERT_TRUE(zero) << body;
    EXPECT_EQ(*zero, ServiceRecoveryStatus{}) << body;
  }
  const platform::HTTPRequest last = http.requests().back();
  EXPECT_EQ(last.timeout, kServiceRecoveryCheckTimeout);
  EXPECT_EQ(last.headers, (platform::HTTPHeaders{{"Content-Type", "application/json"}}));
}

}  // namespace
}  // namespace vk::diagnostics_client_test

// The GUI's side of the DNS cache flush: the service request and its answers, the choice
// between the service and a local flush, and the elevated local flush.
#include "systemdns/dns_cache_flush_client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app_paths.h"
#include "support/loopback_http_server.h"
#include "support/one_outcome_runner.h"
#include "support/service_test_fakes.h"
#include "support/temp_dir.h"
#include "systemdns/dns_cache_control.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHTTPServer;
using testing::OneOutcomeRunner;
using testing::ServerReply;

// Runs the flush once per canned outcome and checks both the returned text and the one
// ipconfig.exe request behind it. ProgramData points at a temporary folder for the length of the
// test, so the log read at the end holds what these four runs wrote and nothing older.
TEST(FlushWindowsDNSCache, RunsIpconfigWithItsDeadlineAndNamesTheFailure) {
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  struct Case {
    const char* name;
    platform::ProcessOutcome outcome;
    std::string error;
  };
  // Every failure text ends with this hint, whatever the cause: exit code, timeout or a start
  // error. It is a std::string so that the literals in the table can be joined to it with +.
  const std::string suffix = "; проверьте права процесса очистки";
  const Case cases[] = {
      {"flushed", {.output = "Successfully flushed the DNS Resolver Cache.\r\n", .exitCode = 0}, ""},
      {"refused",
       {.output = "Could not flush the DNS Resolver Cache: Access is denied.\r\n", .exitCode = 1},
       "не удалось очистить DNS-кэш Windows: exit status 1" + suffix},
      {"hung", {.timedOut = true}, "не удалось очистить DNS-кэш Windows: ipconfig.exe exceeded 5s" + suffix},
      {"missing",
       {.startError = Error("The system cannot find the file specified.")},
       "не удалось очистить DNS-кэш Windows: The system cannot find the file specified." + suffix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runner for each case keeps the request count at one per flush; a second attempt
    // after a failure would make it two.
    OneOutcomeRunner runner(c.outcome);
    EXPECT_EQ(errorText(flushWindowsDNSCache(runner)), c.error);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].program, "ipconfig.exe");
    EXPECT_EQ(runner.requests[0].args, std::vector<std::string>{"/flushdns"});
    // The same five seconds appear in the text of the hung case, "ipconfig.exe exceeded 5s", so a
    // new deadline has to be changed in both places.
    EXPECT_EQ(runner.requests[0].timeout, std::chrono::seconds(5));
  }
  // Only the success is logged.
  const std::string log = testing::readFile(serviceLogPath());
  // All four cases share one log file, so a single line break means that the three failures wrote
  // nothing. The file's text is printed when the count is off.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The match starts at the bracket that closes the line's prefix and ends with CRLF, which leaves
  // the prefix itself free to vary.
  EXPECT_NE(log.find("] DNS-кэш Windows очищен по запросу GUI\r\n"), std::string::npos) << log;
}

// The results are process exit codes: 5 without administrator rights, 0 after a flush and 1 when
// ipconfig.exe fails. The rights are tested before the runner is touched, so the first call leaves
// no request behind.
TEST(FlushDNSCacheCommand, WithoutAdministratorRightsNothingRuns) {
  OneOutcomeRunner flushed({.exitCode = 0});
  EXPECT_EQ(flushDNSCacheCommand(false, flushed), 5);
  EXPECT_TRUE(flushed.requests.empty());
  EXPECT_EQ(flushDNSCacheCommand(true, flushed), 0);
  OneOutcomeRunner refused({.exitCode = 1});
  EXPECT_EQ(flushDNSCacheCommand(true, refused), 1);
  // One request for the permitted success and one for the permitted failure make two; the denied
  // call adds none.
  EXPECT_EQ(flushed.requests.size() + refused.requests.size(), 2u);
}

// Sends the request through the platform's real HTTP client to a loopback server that gives the
// case's reply, then checks the error text and the request as it arrived.
TEST(RequestServiceDNSCacheFlush, SendsAnEmptyJSONObjectAndReadsTheReply) {
  const std::string confirmed =
      R"({"ok":true,"windows_cache_cleared":true,"domain_cache_recheck_scheduled":true,"build":"b","message":"m"})";
  struct Case {
    const char* name;
    ServerReply reply;
    std::string error;  // empty: success
  };
  // The answers are judged in steps. A 404 asks for a newer service, and a body that cannot be
  // decoded is reported with its HTTP status. A decoded reply that does not confirm is reported
  // with its trimmed message, or "не задан" when that is blank, as with the two spaces here. A
  // missing flag reads as false, so 200 with "ok" true is still refused. Text after the first JSON
  // value does no harm, but 70000 blanks exceed the limit of 65536 bytes and spoil an otherwise
  // confirming reply.
  const Case cases[] = {
      {"confirmed", ServerReply::json(200, confirmed), ""},
      {"confirmed, then more", ServerReply::json(200, confirmed + " trailing"), ""},
      {"older service", ServerReply::text(404, "404 page not found\n"),
       "обновите файл Windows-службы: она ещё не поддерживает очистку DNS-кэша через API"},
      {"not JSON", ServerReply::text(200, "<html>"), "некорректный ответ службы на очистку DNS-кэша (HTTP 200)"},
      {"refused caller", ServerReply::json(403, R"({"ok":false,"message":"local JSON client required"})"),
       "очистка DNS-кэша не подтверждена: local JSON client required"},
      {"ipconfig failed",
       ServerReply::json(500, R"({"ok":false,"windows_cache_cleared":false,"domain_cache_recheck_scheduled":false,)"
                              R"("build":"b","message":" не удалось очистить DNS-кэш Windows: exit status 1 "})"),
       "очистка DNS-кэша не подтверждена: не удалось очистить DNS-кэш Windows: exit status 1"},
      {"a flag missing",
       ServerReply::json(200, R"({"ok":true,"windows_cache_cleared":true,"build":"b","message":"  "})"),
       "очистка DNS-кэша не подтверждена: не задан"},
      {"reply too long", ServerReply::json(200, confirmed + std::string(70000, ' ')),
       "некорректный ответ службы на очистку DNS-кэша (HTTP 200)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler captures the case by reference, which holds because the server is destroyed at
    // the end of the same loop pass.
    LoopbackHTTPServer server([&](const testing::ReceivedRequest&) { return c.reply; });
    auto http = platform::makeHTTPClient();
    const Status result = requestServiceDNSCacheFlush(server.baseURL(), *http);
    EXPECT_EQ(errorText(result), c.error);
    const auto requests = server.requests();
    // Exactly one request, also after 403 and 500: the client does not try again by itself.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/dns/cache/flush");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Browsers add Origin to their POST requests; this call has to arrive without one.
    EXPECT_FALSE(requests[0].header("Origin"));
    EXPECT_EQ(requests[0].body, "{}");
  }
}

// Covers a server that closes the connection without an answer and one that accepts the request
// and stays silent.
TEST(RequestServiceDNSCacheFlush, TransportFailuresAndTheDeadline) {
  auto http = platform::makeHTTPClient();
  LoopbackHTTPServer closing([](const testing::ReceivedRequest&) { return ServerReply::of(ServerReply::Kind::Close); });
  const Status closed = requestServiceDNSCacheFlush(closing.baseURL(), *http);
  // Only the prefix is compared, because the rest is the HTTP client's own description of the
  // failure.
  EXPECT_TRUE(errorText(closed).starts_with("служба не подтвердила очистку DNS-кэша: ")) << errorText(closed);

  LoopbackHTTPServer silent([](const testing::ReceivedRequest&) { return ServerReply::of(ServerReply::Kind::Hang); });
  // 300 ms replace the default of 8 seconds, so the silent server costs the test little time.
  const Status hung = requestServiceDNSCacheFlush(silent.baseURL(), *http, 300ms);
  ASSERT_FALSE(hung);
  // The timeout must stay recognisable by its error code and not just by its text, so any wrapping
  // has to keep the code.
  EXPECT_TRUE(hung.error().is(platform::httpTimedOut)) << hung.error().message();
}

// One row of the decision table: what each step would answer, then the calls and the error text
// expected. It stands outside the test because RecordedSteps needs the type too. An answer for a
// step that must not run is harmless, since running it would show in the calls.
struct FlushStepsCase {
  const char* name;
  bool applied;
  Status service;
  Result<bool> absentOrStopped;
  Status elevated;
  std::vector<std::string> calls;
  std::string error;
};

// Each step answers as the case says and is noted in the calls.
class RecordedSteps final : public DNSCacheFlushSteps {
 public:
  // Keeps references to the case and to the call list, so both must outlive this object; the list
  // is read after the flush has returned.
  RecordedSteps(const FlushStepsCase& c, std::vector<std::string>& calls) : c_(c), calls_(calls) {}
  // The interface's methods are const, yet they can append here because the list is held by
  // reference and belongs to the test.
  Status serviceFlush() const override {
    calls_.push_back("service");
    return c_.service;
  }
  Result<bool> serviceAbsentOrStopped() const override {
    calls_.push_back("state");
    return c_.absentOrStopped;
  }
  Status elevatedFlush() const override {
    calls_.push_back("local");
    return c_.elevated;
  }

 private:
  const FlushStepsCase& c_;
  std::vector<std::string>& calls_;
};

// Walks through the choice: the service is asked only when it applied the rules, its state is read
// only when that flush did not succeed, and the local flush follows only when the state answer is
// true.
TEST(FlushDNSCacheAfterServiceApply, ServiceFirstThenLocallyOnlyWhenTheServiceIsAbsentOrStopped) {
  using Case = FlushStepsCase;
  const std::string notApplied =
      "работающая или запускающаяся служба не подтвердила применение правил; повторите сохранение после проверки "
      "службы";
  // With applied true and a failed service flush, a state of true leads to the local flush, whose
  // success hides the service's error. A state of false returns the service's own error. With
  // applied false there is no such error, so a state of false gives the notApplied text. An
  // unreadable state ends the flush with its own error, and nothing is run locally.
  const Case cases[] = {
      {"service flushed", true, {}, true, {}, {"service"}, ""},
      {"not installed or stopped: rules not applied, flushed here", false, {}, true, {}, {"state", "local"}, ""},
      {"service flush failed, service stopped meanwhile",
       true,
       fail("служба не подтвердила"),
       true,
       {},
       {"service", "state", "local"},
       ""},
      {"local flush fails", false, {}, true, fail("повышение отменено"), {"state", "local"}, "повышение отменено"},
      {"running service applied but failed: its error, no local flush",
       true,
       fail("очистка DNS-кэша не подтверждена"),
       false,
       {},
       {"service", "state"},
       "очистка DNS-кэша не подтверждена"},
      {"start pending, not applied", false, {}, false, {}, {"state"}, notApplied},
      {"state unreadable",
       false,
       {},
       fail("Access is denied."),
       {},
       {"state"},
       "не удалось проверить состояние службы перед очисткой кэша: Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    const Status result = flushDNSCacheAfterServiceApplyWith(c.applied, RecordedSteps(c, calls));
    // Comparing the whole list checks the order of the steps and also that no further step was
    // run.
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(errorText(result), c.error);
  }
}

// An administrator or not, with the elevated run's outcome; every call is noted.
class RecordedElevation final : public DNSCacheFlushElevation {
 public:
  RecordedElevation(bool admin, Status elevated, std::vector<std::string>& calls, std::string& status)
      : admin_(admin), elevated_(std::move(elevated)), calls_(calls), status_(status) {}
  bool isAdministrator() const override { return admin_; }
  Status flushHere() const override {
    calls_.push_back("here");
    return {};
  }
  void setDomainRulesOperationStatus(const std::string& text) const override {
    // The status text is noted among the calls as well as stored, so the table can require it
    // before the elevated run, which blocks while it waits for the user.
    calls_.push_back("status");
    status_ = text;
  }
  Status runElevatedSelfAndWaitTimeout(const std::vector<std::string>& args,
                                       std::chrono::milliseconds wait) const override {
    // Puts the first argument and the wait in milliseconds into one entry: the 120 seconds of the
    // constant become "elevated --flush-dns-cache 120000". at() throws if no argument was passed.
    calls_.push_back("elevated " + args.at(0) + " " + std::to_string(wait.count()));
    return elevated_;
  }

 private:
  bool admin_;
  Status elevated_;
  std::vector<std::string>& calls_;
  std::string& status_;
};

// The administrator's row must show "here" alone. The other rows must show the status line first
// and then the elevated run, whatever its outcome.
TEST(FlushDNSCacheWithElevation, AnAdministratorFlushesHereAnyoneElseThroughAnElevatedRun) {
  struct Case {
    const char* name;
    bool admin;
    Status elevated;
    std::vector<std::string> calls;
    bool ok;
  };
  const Case cases[] = {
      {"administrator", true, {}, {"here"}, true},
      {"elevated run ends with 0", false, {}, {"status", "elevated --flush-dns-cache 120000"}, true},
      {"elevated flush failed", false, fail("exit status 1"), {"status", "elevated --flush-dns-cache 120000"}, false},
      {"not administrator", false, fail("exit status 5"), {"status", "elevated --flush-dns-cache 120000"}, false},
      {"elevation refused",
       false,
       fail("Start-Process : This command cannot be run due to the error: The operation was canceled by the user."),
       {"status", "elevated --flush-dns-cache 120000"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    std::string status;
    const Status result = flushDNSCacheWithElevation(RecordedElevation(c.admin, c.elevated, calls, status));
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      // The three failures, exit status 1, exit status 5 and a cancelled prompt, all give this one
      // text. The underlying error is not passed on, and the user learns that the list itself was
      // saved.
      EXPECT_EQ(errorText(result),
                "запрос повышения прав отменён либо очистка завершилась с ошибкой/тайм-аутом; личный список сохранён");
    }
    if (!c.admin) {
      EXPECT_EQ(status,
                "Личный список сохранён. Служба отсутствует или остановлена; подтвердите запрос Windows для очистки "
                "DNS-кэша.");
    }
  }
}

// Builds the service manager's answer from three parts, connection, existence and status reading,
// and checks the verdict drawn from them.
TEST(ServiceAbsentOrStoppedForDNSFlush, ReadsTheServiceManager) {
  using platform::ServiceState;
  struct Case {
    const char* name;
    bool connects;
    bool exists;
    Result<platform::ServiceRuntimeStatus> status;
    Result<bool> expected;
  };
  // Of the states tried, only stopped counts as stopped; running, start pending and paused all
  // give false. The last row would read as stopped if the connection were ignored, so it shows
  // that the connection's error wins.
  const Case cases[] = {
      {"not installed", true, false, testing::reading(ServiceState::stopped), true},
      {"stopped", true, true, testing::reading(ServiceState::stopped), true},
      {"running", true, true, testing::reading(ServiceState::running, 42), false},
      {"start pending", true, true, testing::reading(ServiceState::startPending), false},
      {"paused", true, true, testing::reading(ServiceState::paused), false},
      {"status unreadable", true, true, Result<platform::ServiceRuntimeStatus>(fail("Access is denied.")),
       Result<bool>(fail("Access is denied."))},
      {"no service manager", false, true, testing::reading(ServiceState::stopped),
       Result<bool>(fail("The RPC server is unavailable."))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is shared with the fake manager, which is handed over inside the Result below.
    auto state = std::make_shared<testing::FakeServiceState>();
    state->exists = c.exists;
    state->readings = {c.status};
    auto result =
        serviceAbsentOrStoppedForDNSFlush(c.connects ? Result<std::unique_ptr<platform::ServiceControlManager>>(
                                                           std::make_unique<testing::FakeServiceControlManager>(state))
                                                     : fail("The RPC server is unavailable."));
    // Value or error has to agree before either side is opened: the branches below dereference one
    // or take the error of both.
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << errorText(result);
    if (result) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error().message(), c.expected.error().message());
    }
  }
}

}  // namespace
}  // namespace vk

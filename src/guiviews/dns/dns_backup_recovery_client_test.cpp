// The GUI's side of the DNS backup recovery against a loopback stand-in for the service: the
// verdict, the dialog's answer on the GUI thread, the confirmation sent, the log line and every
// error text.
#include "guiviews/dns/dns_backup_recovery_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/app_log.h"
#include "support/loopback_http_server.h"
#include "support/manual_ui.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHTTPServer;
using testing::ServerReply;

// Only adoptable verdicts carry it; the table test looks for the same 64 letters in the posted
// confirmation.
const std::string kToken(64, 'a');

// A verdict that always needs the user. The flag switches the block reason and the token in
// opposite ways: offer(true) has a token and no reason, offer(false) a reason and no token.
DNSBackupRecoveryStatus offer(bool canAdopt) {
  DNSBackupRecoveryStatus v;
  v.Required = true;
  v.CanAdopt = canAdopt;
  v.Message = "Старая копия DNS требует проверки.";
  v.BlockReason = canAdopt ? "" : "В Windows остался локальный DNS.";
  v.Token = canAdopt ? kToken : "";
  // With the alias set below, the body test expects this record as "DNS Ethernet, IPv4 (#6)", and
  // "automatic" as "автоматически (DHCP/сеть)".
  DNSBackupItem item = backupRecord(6, 2, "automatic", {"192.0.2.53"});
  item.InterfaceAlias = "Ethernet";
  v.Interfaces = {item};
  return v;
}

// Keeps what was asked of it, then sends through the real client, or sends nothing when
// offline.
class RecordingHTTPClient final : public platform::HTTPClient {
 public:
  // The request is recorded before the offline check, so a test can inspect the URL of a request
  // that never left. The lock covers only the list and is released before the blocking send.
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    {
      std::lock_guard lock(mu_);
      sent_.push_back(request);
    }
    if (offline) return fail("connection refused");
    return real_->send(request);
  }
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<platform::HTTPRequest> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  bool offline = false;

 private:
  std::unique_ptr<platform::HTTPClient> real_ = platform::makeHTTPClient();
  mutable std::mutex mu_;
  std::vector<platform::HTTPRequest> sent_;
};

// The GUI log's lines, kept out of the user's folder.
struct RecoveryClientFixture : ::testing::Test {
  // The sink may be called from the thread that runs the recovery, hence the lock around the list.
  void SetUp() override {
    setAppLogSink([this](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    });
  }
  // The sink captures this, so it has to be detached before the fixture is destroyed.
  void TearDown() override { setAppLogSink(nullptr); }
  std::vector<std::string> logLines() {
    std::lock_guard lock(mu);
    return logged;
  }

  testing::TempDir dir;
  // Declared after dir because its initializer calls dir.file; members are initialized in the
  // order of declaration.
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.file("user")};
  std::mutex mu;
  std::vector<std::string> logged;
  GUIDispatch dispatch;  // no main window yet: the dialog runs on the calling thread
  RecordingHTTPClient http;
};

// Each row scripts both service replies and the user's answer, then states the error's beginning,
// whether the dialog was shown and whether a confirmation was posted. Rows that must stop early
// still carry an accepting user and a good adoption reply, so a step taken by mistake would show
// up.
TEST_F(RecoveryClientFixture, VerdictDialogAndConfirmation) {
  struct Case {
    const char* name;
    ServerReply verdict;
    bool accept;
    ServerReply adoption;
    std::string error;  // empty: success; otherwise how the error begins
    bool dialog, posted;
  };
  const std::string required = dumpCompact(dnsBackupRecoveryStatusToJSON(offer(true)));
  const std::string blocked = dumpCompact(dnsBackupRecoveryStatusToJSON(offer(false)));
  const ServerReply adopted = ServerReply::json(
      200, R"({"ok":true,"message":"Текущие настройки приняты как исходные.","archive":"C:\\a.json"})");
  // Closes the connection without a reply, which the client reports as a transport error. It
  // serves both as the verdict and as the adoption reply.
  const ServerReply closed = ServerReply::of(ServerReply::Kind::Close);
  const Case cases[] = {
      {"nothing due", ServerReply::json(200, R"({"required":false,"can_adopt":false,"message":""})"), true, adopted, "",
       false, false},
      {"older service", ServerReply::text(404, "404 page not found\n"), true, adopted,
       "служба не поддерживает проверку резервной копии DNS; обновите файл службы", false, false},
      {"no service", closed, true, adopted, "проверка резервной копии DNS: ", false, false},
      {"a verdict that does not decode", ServerReply::json(200, R"({"required":"yes"})"), true, adopted,
       "field \"DNSBackupRecoveryStatus.required\": expected boolean, got string", false, false},
      {"accepted and adopted", ServerReply::json(200, required), true, adopted, "", true, true},
      {"put off by the user", ServerReply::json(200, required), false, adopted,
       "принятие текущих DNS отложено пользователем; старая копия сохранена", true, false},
      {"blocked", ServerReply::json(200, blocked), false, adopted, "В Windows остался локальный DNS.", true, false},
      {"refused by the service", ServerReply::json(200, required), true,
       ServerReply::json(409, R"({"ok":false,"message":" Дождитесь остановки DNS-прокси и повторите проверку. "})"),
       "Дождитесь остановки DNS-прокси и повторите проверку.", true, true},
      {"refused without a message", ServerReply::json(200, required), true,
       ServerReply::json(409, R"({"ok":false,"message":""})"), "не задан", true, true},
      {"ok without 200", ServerReply::json(200, required), true,
       ServerReply::json(500, R"({"ok":true,"message":"странно"})"), "странно", true, true},
      {"the confirmation gets no answer", ServerReply::json(200, required), true, closed,
       "не удалось подтвердить принятие DNS; повторите проверку: ", true, true},
      {"an answer that does not decode", ServerReply::json(200, required), true, ServerReply::text(200, "<html>"),
       "invalid JSON", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The fixture lives through the whole table, so lines from an earlier row must be dropped
      // before this one is judged.
      std::lock_guard lock(mu);
      logged.clear();
    }
    // A new server for each row starts with an empty request list. Any target other than the
    // verdict's gets the adoption reply; the exact path is checked below.
    LoopbackHTTPServer service(
        [&](const testing::ReceivedRequest& r) { return r.target == "/dns/backup/recovery" ? c.verdict : c.adoption; });
    bool shown = false;
    const Status result = recoverDNSBackupFromGUI(
        dispatch, http,
        [&](const DNSBackupRecoveryStatus& v) {
          shown = true;
          EXPECT_EQ(v.Interfaces.size(), 1u);
          return c.accept;
        },
        service.baseURL());
    const std::string error = errorText(result);
    // An empty expected text matches any error here, so for the success rows it is the has_value
    // check that decides.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(result.has_value(), c.error.empty()) << error;
    // Wrapped transport errors keep the client's own text after the prefix.
    if (c.error.ends_with(": ")) {
      // The expected text ends in ": " for wrapped errors, so a longer one proves that the cause
      // was appended.
      EXPECT_GT(error.size(), c.error.size());
    }
    EXPECT_EQ(shown, c.dialog);
    const auto requests = service.requests();
    // ASSERT rather than EXPECT: the indexing below would run past the end if a request were
    // missing.
    ASSERT_EQ(requests.size(), c.posted ? 2u : 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dns/backup/recovery");
    if (c.posted) {
      EXPECT_EQ(requests[1].method, "POST");
      EXPECT_EQ(requests[1].target, "/dns/backup/adopt");
      EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
      EXPECT_FALSE(requests[1].header("Origin"));
      // Compares the whole body, so key order, compact form and the token from the verdict are all
      // pinned.
      EXPECT_EQ(requests[1].body, "{\"confirm_current_dns\":true,\"token\":\"" + kToken + "\"}");
    }
    const auto lines = logLines();
    if (std::string_view(c.name) == "accepted and adopted") {
      ASSERT_EQ(lines.size(), 1u);
      // Only the tail is compared, from the "] " that closes the log line's prefix. The JSON's
      // escaped backslash arrives as a single one in the path.
      EXPECT_TRUE(lines[0].ends_with("] Текущие настройки приняты как исходные. Архив: C:\\a.json\r\n")) << lines[0];
    } else {
      // The message is evaluated only when the check fails, and then the list has a first element.
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
  // Every request has the same overall time-out.
  for (const platform::HTTPRequest& sent : http.sent()) EXPECT_EQ(sent.timeout, 10s) << sent.url;
}

// Leaves out baseURL so that the default argument is used. Being offline, the client records the
// URL without contacting a service that may be running on the machine.
TEST_F(RecoveryClientFixture, TheServiceIsAskedAtItsFixedAddress) {
  http.offline = true;
  const Status result = recoverDNSBackupFromGUI(dispatch, http, [](const DNSBackupRecoveryStatus&) { return true; });
  EXPECT_EQ(errorText(result), "проверка резервной копии DNS: connection refused");
  const auto sent = http.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:18754/dns/backup/recovery");
}

// The test thread plays the GUI thread and a second thread runs the recovery, so the dialog's
// callback has to cross from one to the other.
TEST_F(RecoveryClientFixture, TheDialogRunsOnTheGUIThreadWhileTheTaskWaits) {
  testing::ManualUI ui;
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  LoopbackHTTPServer service([](const testing::ReceivedRequest& r) {
    return r.target == "/dns/backup/recovery"
               ? ServerReply::json(200, dumpCompact(dnsBackupRecoveryStatusToJSON(offer(true))))
               : ServerReply::json(200, R"({"ok":true,"message":"m","archive":"a"})");
  });
  std::thread::id dialogThread;
  std::atomic<bool> done{false};
  Status result;
  std::thread task([&] {
    result = recoverDNSBackupFromGUI(
        dispatch, http,
        [&](const DNSBackupRecoveryStatus&) {
          dialogThread = std::this_thread::get_id();
          return true;
        },
        service.baseURL());
    done = true;
  });
  // The task is blocked until its posted dialog call is run, so this loop must keep pumping;
  // joining at once would deadlock.
  while (!done) {
    ui.runPosted();
    std::this_thread::sleep_for(1ms);
  }
  // After the join, result and dialogThread can be read without a lock, since the thread that
  // wrote them has ended.
  task.join();
  EXPECT_TRUE(result) << errorText(result);
  EXPECT_EQ(dialogThread, std::this_thread::get_id());
  EXPECT_EQ(service.requests().size(), 2u);
}

// The throwing callback ends as a logged line and the same error as a refusal by the user.
TEST_F(RecoveryClientFixture, ADialogThatCannotBeShownIsLoggedAndAcceptsNothing) {
  LoopbackHTTPServer service([](const testing::ReceivedRequest&) {
    return ServerReply::json(200, dumpCompact(dnsBackupRecoveryStatusToJSON(offer(true))));
  });
  const Status result = recoverDNSBackupFromGUI(
      dispatch, http, [](const DNSBackupRecoveryStatus&) -> bool { throw std::runtime_error("no window"); },
      service.baseURL());
  EXPECT_EQ(errorText(result), "принятие текущих DNS отложено пользователем; старая копия сохранена");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] Диалог восстановления DNS: no window\r\n")) << lines[0];
  // Only the verdict was requested: a dialog that failed must not lead to a confirmation.
  EXPECT_EQ(service.requests().size(), 1u);
}

// Covers the three shapes of the body: blocked, which ends after the interface list; adoptable,
// which adds the confirmation paragraphs; and bare, which leaves just the message and a blank
// line.
TEST(DNSBackupRecoveryText, TheDialogsBody) {
  EXPECT_EQ(dnsBackupRecoveryText(offer(false)),
            "Старая копия DNS требует проверки.\r\n\r\n"
            "В Windows остался локальный DNS.\r\n\r\n"
            "Текущие настройки Windows:\r\n"
            "• DNS Ethernet, IPv4 (#6): автоматически (DHCP/сеть); адреса: 192.0.2.53\r\n");
  EXPECT_EQ(dnsBackupRecoveryText(offer(true)),
            "Старая копия DNS требует проверки.\r\n\r\n"
            "Текущие настройки Windows:\r\n"
            "• DNS Ethernet, IPv4 (#6): автоматически (DHCP/сеть); адреса: 192.0.2.53\r\n"
            "\r\n"
            "Подтвердите, что это ваши исходные настройки. Программа сохранит старый файл в архиве и создаст новую "
            "копию с режимами DNS и идентификаторами интерфейсов.\r\n"
            "\r\n"
            "IP-адреса интерфейсов не изменяются. При дальнейшем запуске прокси DNS переключится на локальный адрес; "
            "при остановке будут возвращены подтверждённые настройки. Копия исходного состояния IPv6 сохраняется "
            "отдельно.");
  DNSBackupRecoveryStatus bare;
  bare.Message = "m";
  EXPECT_EQ(dnsBackupRecoveryText(bare), "m\r\n\r\n");
}

// Writes a record, reads it back and writes it again. Comparing the two JSON forms covers whatever
// the writer puts out, without a field-by-field list.
TEST(DecodeDNSBackupRecoveryStatus, ReadsWhatTheServiceWrites) {
  const DNSBackupRecoveryStatus v = offer(true);
  auto back = decodeDNSBackupRecoveryStatus(dnsBackupRecoveryStatusToJSON(v));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(dnsBackupRecoveryStatusToJSON(*back), dnsBackupRecoveryStatusToJSON(v));
}

}  // namespace
}  // namespace vk

// GET /dns/backup/recovery and POST /dns/backup/adopt over real HTTP, on a simulated machine:
// what the verdict offers, which requests are refused (400) and which the state forbids (409).
#include "service/api_backup_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/proxy_phase.h"
#include "support/system_dns_api_fixture.h"
#include "systemdns/dns_backup_file.h"

namespace vk {
namespace {

class DNSBackupRecoveryAPITest : public testing::SystemDNSAPIFixture {
 protected:
  void SetUp() override {
    setAdapter({.index = 6, .dns4 = dhcpDNS({"192.0.2.53"})});
    start();
  }
  JSON recovery() {
    const auto r = get("/dns/backup/recovery");
    EXPECT_EQ(r.status, 200) << r.body;
    return bodyJSON(r);
  }
  // Sends no header but Content-Type, which by default passes the decoder's media type check, so
  // the outcome depends on the body and the machine's state.
  platform::HTTPResponse adopt(const std::string& body, const std::string& type = "application/json") {
    return request("POST", "/dns/backup/adopt", body, {{"Content-Type", type}});
  }
  static std::string confirmation(const std::string& token) {
    return "{\"confirm_current_dns\":true,\"token\":\"" + token + "\"}";
  }
};

TEST_F(DNSBackupRecoveryAPITest, NothingDueWithoutABackup) {
  const JSON v = recovery();
  EXPECT_EQ(v["required"], false);
  EXPECT_EQ(v["can_adopt"], false);
  // The recovery reply is a bare verdict; "ok" belongs to the adoption reply.
  EXPECT_FALSE(v.contains("ok"));
  // This route accepts GET, so a POST reaches recoveryRefusal and gets 405, whereas the adoption
  // route answers a wrong method with 400.
  const auto wrong = postJSON("/dns/backup/recovery", "");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body, "{\"message\":\"method not allowed\"}\n");
}

// Walks one backup through its whole life: offered, refused for bad requests, blocked by state,
// refused for a stale token, then adopted. The order matters, because the backup file must stay
// byte for byte the same until the last step replaces it.
TEST_F(DNSBackupRecoveryAPITest, AdoptionRequestTable) {
  // An older backup that does not tell the original settings: the user must confirm the current ones.
  testing::writeFile(dnsBackupPath(), "[{\"InterfaceIndex\": 6}]");
  const JSON offer = recovery();
  ASSERT_EQ(offer["can_adopt"], true) << offer.dump();
  const std::string token = offer["token"];
  ASSERT_EQ(token.size(), 64u);
  // The GET handler also stores its verdict in the shared DNS state, which is what this reads.
  EXPECT_TRUE(systemDNS.backupRecovery.currentDNSBackupRecovery().Required);

  const std::string notFromProgram = "подтверждение принимается только из программы в формате JSON";
  const std::string explicitly = "требуется явное подтверждение текущих настроек DNS";
  struct Case {
    const char* name;
    std::string method;
    platform::HTTPHeaders headers;
    std::string body;
    int status;
    std::string message;  // a prefix of it
  };
  // The charset parameter is deliberate: mediaType cuts the header at the semicolon, so this still
  // counts as application/json.
  const platform::HTTPHeaders json = {{"Content-Type", "application/json; charset=UTF-8"}};
  // Rows that send a confirmation build it from the token just offered, so they fail for their own
  // defect and not for a stale token. The 63 and 65 character tokens sit on either side of the
  // required 64. The oversized body is 103 bytes of valid confirmation plus 2048 spaces, 2151 in
  // all: it would parse, so the size limit alone refuses it.
  const Case cases[] = {
      {"GET", "GET", {}, "", 400, notFromProgram},
      {"PUT", "PUT", json, confirmation(token), 400, notFromProgram},
      {"plain text", "POST", {{"Content-Type", "text/plain"}}, confirmation(token), 400, notFromProgram},
      {"no content type", "POST", {}, confirmation(token), 400, notFromProgram},
      {"an Origin header",
       "POST",
       {{"Content-Type", "application/json"}, {"Origin", "http://localhost"}},
       confirmation(token),
       400,
       notFromProgram},
      {"not confirmed", "POST", json, "{\"confirm_current_dns\":false,\"token\":\"" + token + "\"}", 400, explicitly},
      {"no confirmation", "POST", json, "{\"token\":\"" + token + "\"}", 400, explicitly},
      {"a 63-character token", "POST", json, confirmation(token.substr(1)), 400, explicitly},
      {"a 65-character token", "POST", json, confirmation(token + "0"), 400, explicitly},
      {"null", "POST", json, "null", 400, explicitly},
      {"an extra key", "POST", json, "{\"confirm_current_dns\":true,\"token\":\"" + token + "\",\"force\":true}", 400,
       "unknown field in \"confirmation\" \"force\""},
      {"a confirmation of the wrong type", "POST", json,
       "{\"confirm_current_dns\":\"yes\",\"token\":\"" + token + "\"}", 400,
       "field \"confirmation.confirm_current_dns\""},
      {"an array", "POST", json, "[]", 400, "\"confirmation\": expected object, got array"},
      {"a second value", "POST", json, confirmation(token) + " {}", 400, "лишние данные в подтверждении"},
      {"trailing bytes", "POST", json, confirmation(token) + "x", 400, "лишние данные в подтверждении"},
      {"not JSON", "POST", json, "token=" + token, 400, "invalid JSON"},
      {"empty", "POST", json, "", 400, "invalid JSON"},
      {"over 2048 bytes", "POST", json, confirmation(token) + std::string(2048, ' '), 400, "request body too large"},
  };
  const std::string before = testing::readFile(dnsBackupPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = request(c.method, "/dns/backup/adopt", c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    const JSON reply = bodyJSON(r);
    // Just "ok" and "message": a refusal carries no "archive" key.
    EXPECT_EQ(reply.size(), 2u) << r.body;
    // The default is true, so a reply without "ok" fails here too.
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_TRUE(reply.value("message", "").starts_with(c.message)) << r.body;
    // Compares the raw text because the parsed values do not show that "ok" is written before
    // "message".
    EXPECT_TRUE(r.body.starts_with("{\"ok\":false,\"message\":")) << r.body;
  }
  EXPECT_EQ(testing::readFile(dnsBackupPath()), before);

  // The state forbids it: the proxy runs, a start holds the slot, the service stops.
  const std::string wait = "Дождитесь остановки DNS-прокси и повторите проверку.";
  // Each entry sets up one of the three conditions the handler checks before adopting: running,
  // start claimed, service stopping.
  const std::function<void()> arrangements[] = {
      [&] { testing::serveForTest(runState); },
      [&] { ASSERT_TRUE(runState.claimDNSProxyStart()); },
      [&] { stopping.store(1); },
  };
  for (const auto& arrange : arrangements) {
    arrange();
    // The token still fits the settings here, so the 409 comes from the state check, which runs
    // before the token is compared.
    const auto r = adopt(confirmation(token));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(bodyJSON(r)["message"], wait);
    // Undoes all three conditions whichever was set, so the next round has a single cause for its
    // 409.
    testing::stopForTest(runState);
    runState.finishDNSProxyStart();
    stopping.store(0);
  }
  // The settings changed since the verdict was shown: its token no longer fits.
  setAdapter({.index = 6, .dns4 = dhcpDNS({"192.0.2.54"})});
  // Well formed and 64 characters long, the old token passes the decoder and the state check;
  // adoptDNSBackup then refuses it because the DNS server is now 192.0.2.54. That makes it a 409
  // and not a 400.
  const auto changed = adopt(confirmation(token));
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(bodyJSON(changed)["message"],
            "Настройки DNS или резервная копия изменились. Повторите проверку и подтвердите актуальные значения.");
  EXPECT_EQ(testing::readFile(dnsBackupPath()), before);

  // Adopted with the token of a fresh verdict: the old file is archived, the verdict is clear.
  const std::string fresh = recovery()["token"];
  const auto adopted = adopt(confirmation(fresh));
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  const JSON ok = bodyJSON(adopted);
  // Compares the key order as well; "archive" appears on success and names the file the old backup
  // was moved to.
  EXPECT_EQ(keysOf(ok), (std::vector<std::string>{"ok", "message", "archive"}));
  EXPECT_EQ(ok["message"], "Текущие настройки приняты как исходные. Старая копия сохранена в архиве.");
  EXPECT_EQ(testing::readFile(ok["archive"].get<std::string>()), before);
  // The backup path now holds a snapshot that loads, in place of the old file that lacked the
  // original settings.
  EXPECT_TRUE(loadDNSSnapshot(dnsBackupPath()));
  // This GET stores its verdict too, so the next line reads the state it leaves behind.
  EXPECT_EQ(recovery()["required"], false);
  EXPECT_FALSE(systemDNS.backupRecovery.currentDNSBackupRecovery().Required);
}

TEST_F(DNSBackupRecoveryAPITest, AdoptionWaitsForTheServiceOperationsLock) {
  testing::writeFile(dnsBackupPath(), "[{\"InterfaceIndex\": 6}]");
  // Fetched before the lock is taken, so the wait below concerns the adoption request alone.
  const std::string token = recovery()["token"];
  std::unique_lock held(operationMu);
  // The request runs on another thread because it blocks until this thread releases the mutex.
  std::future<platform::HTTPResponse> pending =
      std::async(std::launch::async, [&] { return adopt(confirmation(token)); });
  // A timeout is the expected result: after 200 ms the handler is still waiting for the lock and
  // has sent no reply.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Must come before pending.get(), which would otherwise wait for a request that is itself
  // waiting for this lock.
  held.unlock();
  EXPECT_EQ(pending.get().status, 200);
}

}  // namespace
}  // namespace vk

// The GUI's side of the DNS backup recovery against a loopback stand-in for the service: the
// verdict, the dialog's answer, the confirmation sent and every error text.
#include "systemdns/dns_backup_recovery_client.h"

#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

using testing::LoopbackHTTPServer;
using testing::ServerReply;

// Shared by the offered verdict and the expected request body, so the test notices if the client
// sends anything but the token it was given.
const std::string kToken(64, 'a');

// An offer has either a token or a block reason, never both. The record's 6 and 2 appear in the
// dialog's text as "(#6)" and "IPv4".
DNSBackupRecoveryStatus offer(bool canAdopt) {
  DNSBackupRecoveryStatus v;
  v.Required = true;
  v.CanAdopt = canAdopt;
  v.Message = "Старая копия DNS требует проверки.";
  v.BlockReason = canAdopt ? "" : "В Windows остался локальный DNS.";
  v.Token = canAdopt ? kToken : "";
  DNSBackupItem item = backupRecord(6, 2, "automatic", {"192.0.2.53"});
  item.InterfaceAlias = "Ethernet";
  v.Interfaces = {item};
  return v;
}

TEST(RecoverDNSBackupFromGUI, VerdictDialogAndConfirmation) {
  struct Case {
    const char* name;
    ServerReply verdict;
    bool accept;
    ServerReply adoption;
    // Compared as a prefix, so a case may give just the stable beginning of a longer text. Every
    // text starts with the empty prefix, which is why success is checked separately through
    // has_value().
    std::string error;  // empty: success
    bool dialog, posted;
  };
  // The verdicts are written by the serialiser that the decoder has to match, not typed by hand,
  // so the two cannot drift apart unnoticed.
  const std::string required = dumpCompact(dnsBackupRecoveryStatusToJSON(offer(true)));
  const std::string blocked = dumpCompact(dnsBackupRecoveryStatusToJSON(offer(false)));
  const ServerReply adopted = ServerReply::json(
      200, R"({"ok":true,"message":"Текущие настройки приняты как исходные.","archive":"C:\\a.json"})");
  // In the cases that expect no second request the adoption reply is a success on purpose: a
  // confirmation sent by mistake would be answered and then show up in the request count. The
  // service's refusal is padded with spaces that the error text must not have.
  const Case cases[] = {
      {"nothing due", ServerReply::json(200, R"({"required":false,"can_adopt":false,"message":""})"), true, adopted, "",
       false, false},
      {"older service", ServerReply::text(404, "404 page not found\n"), true, adopted,
       "служба не поддерживает проверку резервной копии DNS; обновите файл службы", false, false},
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
       ServerReply::json(400, R"({"ok":false,"message":""})"), "не задан", true, true},
      {"an answer that does not decode", ServerReply::json(200, required), true, ServerReply::text(200, "<html>"),
       "invalid JSON", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every path other than the verdict's gets the adoption reply, so a wrong path would not fail
    // by itself; the check of the second request's target catches it.
    LoopbackHTTPServer service(
        [&](const testing::ReceivedRequest& r) { return r.target == "/dns/backup/recovery" ? c.verdict : c.adoption; });
    bool shown = false;
    auto http = platform::makeHTTPClient();
    const Status result = recoverDNSBackupFromGUI(
        *http,
        [&](const DNSBackupRecoveryStatus& v) {
          shown = true;
          // The dialog must receive the decoded interface list, not only the flags, since that is
          // what the user decides on.
          EXPECT_EQ(v.Interfaces.size(), 1u);
          return c.accept;
        },
        service.baseURL());
    EXPECT_TRUE(errorText(result).starts_with(c.error)) << errorText(result);
    EXPECT_EQ(result.has_value(), c.error.empty());
    EXPECT_EQ(shown, c.dialog);
    const auto requests = service.requests();
    // One request is the verdict alone, two are the verdict and then the confirmation. A mismatch
    // ends the test here, before requests[1] is read.
    ASSERT_EQ(requests.size(), c.posted ? 2u : 1u);
    EXPECT_EQ(requests[0].method, "GET");
    if (c.posted) {
      EXPECT_EQ(requests[1].target, "/dns/backup/adopt");
      EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
      EXPECT_FALSE(requests[1].header("Origin"));
      // The whole body is compared as text, so the order of the keys and the absence of spaces
      // count as well.
      EXPECT_EQ(requests[1].body, "{\"confirm_current_dns\":true,\"token\":\"" + kToken + "\"}");
    }
  }
}

TEST(RecoverDNSBackupFromGUI, AnUnreachableServiceIsNamed) {
  // The server closes the connection without a reply, which makes the very first request fail.
  // Only the client's own prefix is checked, as the rest is the transport's wording.
  LoopbackHTTPServer closing([](const testing::ReceivedRequest&) { return ServerReply::of(ServerReply::Kind::Close); });
  auto http = platform::makeHTTPClient();
  const Status result = recoverDNSBackupFromGUI(
      *http, [](const DNSBackupRecoveryStatus&) { return true; }, closing.baseURL());
  EXPECT_TRUE(errorText(result).starts_with("проверка резервной копии DNS: ")) << errorText(result);
}

TEST(DNSBackupRecoveryText, TheDialogsBody) {
  // A blocked verdict ends after the list of interfaces: without the right to adopt there is no
  // request to confirm.
  EXPECT_EQ(dnsBackupRecoveryText(offer(false)),
            "Старая копия DNS требует проверки.\r\n\r\n"
            "В Windows остался локальный DNS.\r\n\r\n"
            "Текущие настройки Windows:\r\n"
            "• DNS Ethernet, IPv4 (#6): автоматически (DHCP/сеть); адреса: 192.0.2.53\r\n");
  const std::string adoptable = dnsBackupRecoveryText(offer(true));
  EXPECT_TRUE(adoptable.starts_with("Старая копия DNS требует проверки.\r\n\r\nТекущие настройки Windows:\r\n"))
      << adoptable;
  // The line breaks are part of the searched text: they pin the blank line between the interfaces
  // and the confirmation paragraph.
  EXPECT_NE(adoptable.find("192.0.2.53\r\n\r\nПодтвердите, что это ваши исходные настройки."), std::string::npos);
  EXPECT_NE(adoptable.find("идентификаторами интерфейсов.\r\n\r\nIP-адреса интерфейсов не изменяются."),
            std::string::npos);
  EXPECT_TRUE(adoptable.ends_with("Копия исходного состояния IPv6 сохраняется отдельно.")) << adoptable;
  // With no block reason, no interfaces and no right to adopt, only the message and its blank line
  // remain; the heading of the list goes too.
  DNSBackupRecoveryStatus bare;
  bare.Message = "m";
  EXPECT_EQ(dnsBackupRecoveryText(bare), "m\r\n\r\n");
}

TEST(DecodeDNSBackupRecoveryStatus, ReadsWhatTheServiceWrites) {
  const DNSBackupRecoveryStatus v = offer(true);
  auto back = decodeDNSBackupRecoveryStatus(dnsBackupRecoveryStatusToJSON(v));
  // Asserted before *back is read, because reading the value of a failed result is not allowed.
  ASSERT_TRUE(back) << back.error().message();
  // Both sides are compared in their JSON form, so each field that the service writes must survive
  // the way there and back.
  EXPECT_EQ(dnsBackupRecoveryStatusToJSON(*back), dnsBackupRecoveryStatusToJSON(v));
}

}  // namespace
}  // namespace vk

// The proxy status as the service writes it reads back as the same record, and the decoder
// keeps to the reply rules: unknown keys ignored, missing keys zero, a wrong type an error
// that names its key.
#include "dnsproxy/dns_proxy_status_record.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

// Every field away from its default, nested records included.
ServiceDNSProxyStatus fullProxyStatus() {
  // Numbers within a group differ from one another, so two counters swapped between writer and
  // decoder break the comparison instead of cancelling out.
  ServiceDNSProxyStatus s;
  s.BackupRecovery.Required = true;
  s.BackupRecovery.CanAdopt = true;
  s.BackupRecovery.Message = "Старая копия DNS требует проверки.";
  s.BackupRecovery.BlockReason = "причина";
  s.BackupRecovery.Token = std::string(64, 'b');
  s.BackupRecovery.Interfaces = {backupRecord(6, 2, "static", {"127.0.0.53"}, {"127.0.0.53"}, true)};
  s.BackupRecovery.Archive = "C:\\ProgramData\\Vardelkin\\dns-backup-archive\\original-x.json";
  s.OK = false;
  s.Enabled = true;
  s.Running = true;
  s.Starting = true;
  s.StartStage = "Проверка UDP-порта 53";
  // The five timestamps run from 21:39:03 here to 21:39:07 in the SoftEther record, one second
  // apart, so a time read back into the wrong field is noticed.
  s.StartStartedAt = "2026-12-16T21:39:03Z";
  s.Build = "15.13.35-network-link-changes";
  s.PID = 4242;
  s.Listen = "[::1]:53";
  s.ListenMode = "ipv6-compatible";
  s.CompatibleMode = true;
  s.CompatibilityText = "общий режим";
  // The angle brackets and the ampersand are what an HTML-safe dump has to escape; the parser must
  // turn them back into the same characters.
  s.LastError = "ошибка <порта> & прочее";
  s.IPv6Required = true;
  s.IPv6Ready = true;
  s.IPv6AutoEnableAllowed = true;
  s.IPv6Interfaces = {{.InterfaceIndex = 9,
                       .InterfaceAlias = "VPN",
                       .AdapterStatus = "Up",
                       .Detected = true,
                       .Enabled = true,
                       .InterfaceGUID = ""}};
  s.Gateway = "127.0.10.1";
  s.MatchDNS = "127.0.0.53";
  s.OtherDNS = "127.0.20.53, 127.0.20.54";
  s.SystemUpstreams = {"127.0.20.53", "127.0.20.54"};
  s.SystemDNSSource = "Ethernet";
  s.ParallelLANs = "Wi-Fi и Ethernet в одной сети";
  // 18'000'000'000'000'000'000 lies above the signed 64-bit maximum of about 9.22e18, so the
  // counter survives only if it stays unsigned all the way through.
  s.UpstreamHealth = {{.Server = "127.0.0.53",
                       .State = "degraded",
                       .Requests = 18'000'000'000'000'000'000u,
                       .Failures = 7,
                       .Recoveries = 3,
                       .ConsecutiveFailures = 2,
                       .CheckedAt = "2026-12-16T21:39:04Z",
                       .Transport = "udp",
                       .LastError = "тайм-аут"}};
  s.ForwardQueue = {.Active = 3, .Waiting = 5, .Background = 1};
  // This is the largest unsigned 64-bit value. A detour through a double would round it up to 2^64
  // and lose the revision.
  s.ConfigRevision = 18'446'744'073'709'551'615u;
  s.ConfigAppliedAt = "2026-12-16T21:39:05Z";
  s.ConfigApplyReason = "config_update";
  s.DomainRules = 120;
  s.CommonRules = 100;
  s.PersonalRules = 20;
  // Nine billion does not fit in 32 bits, so a narrowed counter would come back as another number.
  s.QueryCount = 9'000'000'000;
  s.MatchCount = 77;
  s.SystemDNSLocalhost = true;
  s.ManagedRoutes = 12;
  s.CachedDomains = 40;
  s.CacheLastCheckedAt = "2026-12-16T21:39:06Z";
  s.PortConflict = true;
  s.PortConflictCount = 2;
  s.PortConflictText = "127.0.0.1:53 PID=1200, [::1]:53 PID=1300";
  // The two working-set sizes sit on either side of the 32-bit limit: 64u << 20 is 67,108,864,
  // while 5,000,000,000 exceeds 4,294,967,295 and would be cut short in a 32-bit field.
  s.SoftEtherProtection = {.Required = true,
                           .Active = true,
                           .DriverVersion = "4.25.0.9658",
                           .ServiceName = "SEVPNCLIENT",
                           .ProcessID = 3210,
                           .MinimumWorkingSet = 64u << 20,
                           .MaximumWorkingSet = 5'000'000'000u,
                           .HardMinimum = true,
                           .DNSConcurrencyLimit = 4,
                           .CheckedAt = "2026-12-16T21:39:07Z",
                           .Message = "защита включена",
                           .Error = "частично"};
  s.Message = "dns proxy runtime status";
  return s;
}

// Takes the full record through writer, text, parser and decoder. A key that only one side knows
// leaves its field at zero after decoding, which differs from the value set above.
TEST(ServiceDNSProxyStatusJSON, WhatTheServiceWritesReadsBackEqual) {
  const ServiceDNSProxyStatus full = fullProxyStatus();
  const std::string body = dumpCompactHTMLSafe(serviceDNSProxyStatusJSON(full));
  auto value = parseFirstJSONValue(body, body.size());
  ASSERT_TRUE(value) << value.error().message();
  auto back = decodeServiceDNSProxyStatus(*value);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
  // Writing both records again compares them by their JSON as well, independently of the record's
  // own equality operator.
  EXPECT_EQ(dumpCompact(serviceDNSProxyStatusJSON(*back)), dumpCompact(serviceDNSProxyStatusJSON(full)));
}

// Runs each body through the parser and then the decoder. A row with an error text must fail with
// exactly that text; the other rows must decode to the values they list.
TEST(ServiceDNSProxyStatusJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* name;
    const char* body;
    std::string error;  // empty: decodes
    // These defaults are what a body without keys decodes to, so a row spells out only what it
    // changes.
    bool ok = false, running = false;
    std::uint64_t revision = 0;
    int queueActive = 0;
  };
  // Rows are filled by position: name, body, error, ok, running, revision, queueActive. The
  // unknown-keys row therefore ends in "", true, true, 0, 2: no error, both flags set, revision 0
  // and two active queries. In the error texts a nested field is named after its own record, as in
  // DNSQueueStatus.active, not by its path from the outer one.
  const Case cases[] = {
      {"no keys: every field zero, ok false", "{}", ""},
      {"null: the zero record", "null", ""},
      {"unknown keys ignored, keys without regard to case",
       R"({"OK":true,"Running":true,"later_field":{"x":[1]},"forward_queue":{"active":2,"new":1}})", "", true, true, 0,
       2},
      {"null fields keep their zero", R"({"ok":null,"upstream_health":null,"softether_protection":null})", ""},
      {"the whole unsigned revision", R"({"config_revision":18446744073709551615})", "", false, false,
       18'446'744'073'709'551'615u},
      {"a flag of the wrong type", R"({"ok":true,"running":"yes"})",
       "field \"ServiceDNSProxyStatus.running\": expected boolean, got string"},
      {"a negative counter", R"({"query_count":-1})",
       "field \"ServiceDNSProxyStatus.query_count\": -1 out of range [0, 18446744073709551615]"},
      {"a nested record of the wrong shape", R"({"forward_queue":{"active":"3"}})",
       "field \"DNSQueueStatus.active\": expected integer, got string"},
      {"a health list that is not a list", R"({"upstream_health":{"server":"x"}})",
       "upstream_health: expected array, got object"},
      {"a health row of the wrong type", R"({"upstream_health":[{"requests":"many"}]})",
       "field \"DNSUpstreamHealth.requests\": expected integer, got string"},
      {"a nested backup verdict of the wrong type", R"({"backup_recovery":{"required":1}})",
       "field \"DNSBackupRecoveryStatus.required\": expected boolean, got number"},
      {"not an object", "[1]", "\"ServiceDNSProxyStatus\": expected object, got array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = parseJSON(c.body, 1 << 16);
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = decodeServiceDNSProxyStatus(*value);
    // An expected failure ends the row here, because a failed result holds no record for the
    // checks below to read.
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->OK, c.ok);
    EXPECT_EQ(decoded->Running, c.running);
    EXPECT_EQ(decoded->ConfigRevision, c.revision);
    EXPECT_EQ(decoded->ForwardQueue.Active, c.queueActive);
    // No row that decodes gives a message or a health row, so these two must be empty each time,
    // also where upstream_health is null.
    EXPECT_EQ(decoded->Message, "");
    EXPECT_TRUE(decoded->UpstreamHealth.empty());
  }
}

}  // namespace
}  // namespace vk

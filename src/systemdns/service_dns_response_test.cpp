// The Windows DNS record of the API as the service writes it reads back as the same record;
// a reply missing keys reads as zeros, and a bad interface list fails naming the key.
#include "systemdns/service_dns_response.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

TEST(ServiceDNSResponseJSON, WhatTheServiceWritesReadsBackEqual) {
  ServiceDNSResponse r;
  r.RestorePending = true;
  r.OK = false;
  r.Operation = "dns_status";
  r.Service = "VardelkinService";
  r.Build = "15.13.35-network-link-changes";
  r.PID = 4242;
  r.Message = "dns status read";
  r.SystemDNSLocalhost = true;
  r.Summary = "DNS: 127.0.0.1 <локальный> & резерв";
  DNSBackupItem wifi = backupRecord(7, 23, "automatic", {"::1"});
  wifi.PrimaryDNS = true;
  wifi.ConfigError = "нет доступа";
  wifi.FamilyEnabled = false;
  r.Interfaces = {backupRecord(6, 2, "static", {"127.0.0.1"}, {"127.0.0.1", "127.0.0.2"}, true), wifi};

  const std::string body = dumpCompactHTMLSafe(serviceDNSResponseJSON(r));
  auto value = parseFirstJSONValue(body, body.size());
  ASSERT_TRUE(value) << value.error().message();
  auto back = decodeServiceDNSResponse(*value);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);
}

TEST(ServiceDNSResponseJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes to a record with this summary and no interfaces
    std::string summary;
  };
  const Case cases[] = {
      {"{}", "", ""},
      {R"({"interfaces":null,"summary":"s","extra":[1,2]})", "", "s"},
      {R"({"interfaces":{}})", "field \"ServiceDNSResponse.interfaces\": expected an array of DNS records, got object"},
      {R"({"interfaces":[{"InterfaceIndex":"6"}]})",
       "field \"ServiceDNSResponse.interfaces\": field \"DNSBackupItem.InterfaceIndex\": expected integer, got "
       "string"},
      {R"({"system_dns_localhost":"true"})",
       "field \"ServiceDNSResponse.system_dns_localhost\": expected boolean, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto value = parseJSON(c.body, 1 << 16);
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = decodeServiceDNSResponse(*value);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_FALSE(decoded->OK);
    EXPECT_EQ(decoded->Summary, c.summary);
    EXPECT_TRUE(decoded->Interfaces.empty());
  }
}

}  // namespace
}  // namespace vk

// The VPN client's protection and the VPN driver's risk as the status records carry them,
// pinned byte for byte, and read back.
#include <gtest/gtest.h>

#include "base/json.h"
#include "dnsproxy/softether_protection_json.h"
#include "dnsproxy/vpn_driver_risk_json.h"

namespace vk {
// Named after the file: the unity build shares one translation unit between test files.
namespace driver_status_json_test {

// Gives a value to the field behind each of the twelve keys in the first expected text, so a key
// that is lost, renamed or moved shows up as a difference in the string.
SoftEtherProtectionStatus protectedClient() {
  SoftEtherProtectionStatus s;
  s.Required = true;
  s.Active = true;
  s.DriverVersion = "4.38";
  s.ServiceName = "SEVPNCLIENT";
  // Above 2147483647 but within 4294967295: a writer or reader that went through a signed 32-bit
  // integer would turn it negative.
  s.ProcessID = 4000000000u;
  s.MinimumWorkingSet = 33554432;
  // 1099511627776, which needs more than 32 bits; the ull suffix matters, since shifting a plain
  // int by 40 is undefined.
  s.MaximumWorkingSet = 1ull << 40;
  s.HardMinimum = true;
  s.DNSConcurrencyLimit = 8;
  s.CheckedAt = "2026-02-03T06:05:00Z";
  s.Message = "защита <включена>";
  s.Error = "e";
  return s;
}

VPNDriverRiskStatus riskyDriver() {
  VPNDriverRiskStatus s;
  s.Detected = true;
  s.Risky = true;
  s.ServiceName = "Neo";
  s.DisplayName = "VPN Client Adapter";
  s.State = "Running";
  // One backslash in memory for each pair here; the raw expected text shows pairs again because
  // JSON escapes them too.
  s.Path = "C:\\Windows\\System32\\drivers\\neo.sys";
  s.FileVersion = "4.38";
  s.Company = "SoftEther";
  s.Description = "d";
  s.DriverDate = "2022-01-01";
  s.DriverSHA256 = "ab";
  s.GatewayAdapterGUID = "{G}";
  s.Gateway = "127.0.0.2";
  s.GatewayInterfaceIndex = 23;
  s.GatewayInterfaceAlias = "VPN";
  s.GatewayAdapterName = "n";
  s.GatewayAdapterService = "svc";
  s.AppliesToGateway = true;
  s.RiskReason = "old";
  s.InspectError = "i";
  return s;
}

// The default records show which keys survive without a value: an empty message stays as "" while
// error disappears, and the driver's empty texts stay while its gateway_* keys, driver_sha256 and
// inspect_error are left out.
TEST(DriverStatusJSON, WritesTheKeysInOrderLeavingOutWhatIsUnset) {
  const std::pair<JSON, std::string> cases[] = {
      {softEtherProtectionStatusJSON(protectedClient()),
       R"({"required":true,"active":true,"driver_version":"4.38","service_name":"SEVPNCLIENT","process_id":4000000000,"minimum_working_set":33554432,"maximum_working_set":1099511627776,"hard_minimum":true,"dns_concurrency_limit":8,"checked_at":"2026-02-03T06:05:00Z","message":"защита <включена>","error":"e"})"},
      {softEtherProtectionStatusJSON(SoftEtherProtectionStatus{}),
       R"({"required":false,"active":false,"hard_minimum":false,"message":""})"},
      {toJSON(riskyDriver()),
       R"({"detected":true,"risky":true,"service_name":"Neo","display_name":"VPN Client Adapter","state":"Running","path":"C:\\Windows\\System32\\drivers\\neo.sys","file_version":"4.38","company":"SoftEther","description":"d","driver_date":"2022-01-01","driver_sha256":"ab","gateway_adapter_guid":"{G}","gateway":"127.0.0.2","gateway_interface_index":23,"gateway_interface_alias":"VPN","gateway_adapter_name":"n","gateway_adapter_service":"svc","applies_to_gateway":true,"risk_reason":"old","inspect_error":"i"})"},
      {toJSON(VPNDriverRiskStatus{}),
       R"({"detected":false,"risky":false,"service_name":"","display_name":"","state":"","path":"","file_version":"","company":"","description":"","driver_date":"","applies_to_gateway":false,"risk_reason":""})"},
  };
  // Compares text and not parsed values, because two JSON objects can be equal while their keys
  // stand in another order.
  for (const auto& [json, text] : cases) EXPECT_EQ(dumpCompact(json), text);
}

TEST(DriverStatusJSON, ReadsBackWhatItWritesAndNamesAWrongField) {
  EXPECT_EQ(decodeSoftEtherProtectionStatus(softEtherProtectionStatusJSON(protectedClient())).value(),
            protectedClient());
  EXPECT_EQ(fromJSON<VPNDriverRiskStatus>(toJSON(riskyDriver())).value(), riskyDriver());
  // A null gives the default record here, while the driver's decoder refuses it, as the last case
  // below pins.
  EXPECT_EQ(decodeSoftEtherProtectionStatus(JSON(nullptr)).value(), SoftEtherProtectionStatus{});
  struct Case {
    // A plain function pointer is enough because the two lambdas below capture nothing; they bring
    // decoders with different result types to one signature and keep only the error.
    Result<bool> (*decode)(const JSON&);
    const char* text;
    std::string error;
  };
  const auto softEther = [](const JSON& v) -> Result<bool> {
    auto d = decodeSoftEtherProtectionStatus(v);
    if (!d) return fail(d.error());
    return true;
  };
  const auto driver = [](const JSON& v) -> Result<bool> {
    auto d = fromJSON<VPNDriverRiskStatus>(v);
    if (!d) return fail(d.error());
    return true;
  };
  // The numbers sit just outside their ranges: -1 is one below an unsigned field's 0, and
  // 2147483648 is one above the largest signed 32-bit value. Each object holds nothing but the
  // wrong field, so the message also shows that absent fields are not reported ahead of it.
  const Case cases[] = {
      {softEther, R"({"process_id":-1})",
       R"(field "SoftEtherProtectionStatus.process_id": -1 out of range [0, 4294967295])"},
      {softEther, R"({"dns_concurrency_limit":2147483648})",
       R"(field "SoftEtherProtectionStatus.dns_concurrency_limit": 2147483648 out of range [-2147483648, 2147483647])"},
      {softEther, R"({"hard_minimum":"yes"})",
       R"(field "SoftEtherProtectionStatus.hard_minimum": expected boolean, got string)"},
      {driver, R"({"gateway_interface_index":-1})",
       R"(field "VPNDriverRiskStatus.gateway_interface_index": -1 out of range [0, 4294967295])"},
      {driver, R"({"path":1})", R"(field "VPNDriverRiskStatus.path": expected string, got number)"},
      {driver, "null", R"("VPNDriverRiskStatus": expected object, got null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = c.decode(JSON::parse(c.text));
    // Must stop the test here when decoding succeeds, since the next line reads an error that
    // would not exist.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), c.error);
  }
}

}  // namespace driver_status_json_test
}  // namespace vk

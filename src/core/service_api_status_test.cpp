/*
 * Pins the JSON text of the service status in both directions. A filled record and a nearly empty
 * one are encoded and compared with literal text, and records are sent through encoder and decoder
 * and compared as a whole. Two tables then feed handwritten bodies to the decoder: one it has to
 * accept, one it has to reject with a telling message.
 */
#include "core/service_api_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

using ::testing::HasSubstr;

// All fields but GatewayAvailable differ from their defaults, so a key lost in either direction
// shows in the round trip. The times fit one moment, 11:00:00: the start lies 3600 seconds before
// it and the gateway check 10.
ServiceAPIStatus fullStatus() {
  ServiceAPIStatus s;
  s.OK = true;
  s.Service = "VardelkinService";
  s.App = "Vardelkin";
  s.Mode = "service";
  s.Build = "1.4.2+abc";
  s.PID = 4242;
  s.StartedAt = "2024-05-01T10:00:00Z";
  s.UptimeSeconds = 3600;
  s.Gateway = "10.0.0.1";
  s.GatewayRequired = true;
  s.GatewayChecked = true;
  s.GatewayAvailable = false;
  s.GatewayCheckedAt = "2024-05-01T10:59:50Z";
  s.GatewayFailSafe = true;
  s.GatewayLostAt = "2024-05-01T10:59:40Z";
  s.GatewayGraceSec = 10;
  s.Message = "vesk service api online";
  return s;
}

TEST(ServiceAPIStatusCodec, EncodesKeysInOrderAndLeavesOutEmptyTimesAndGateway) {
  EXPECT_EQ(encodeServiceAPIStatus(fullStatus()),
            R"({"ok":true,"service":"VardelkinService","app":"Vardelkin","mode":"service","build":"1.4.2+abc",)"
            R"("pid":4242,"started_at":"2024-05-01T10:00:00Z","uptime_seconds":3600,"gateway":"10.0.0.1",)"
            R"("gateway_required":true,"gateway_checked":true,"gateway_available":false,)"
            R"("gateway_checked_at":"2024-05-01T10:59:50Z","gateway_fail_safe":true,)"
            R"("gateway_lost_at":"2024-05-01T10:59:40Z","gateway_grace_seconds":10,)"
            R"("message":"vesk service api online"})");

  // Only the three keys marked omitEmpty vanish here; false, 0 and the other empty strings are
  // still written.
  ServiceAPIStatus bare;
  bare.Message = "a<b & c>d";
  EXPECT_EQ(encodeServiceAPIStatus(bare),
            R"({"ok":false,"service":"","app":"","mode":"","build":"","pid":0,"started_at":"","uptime_seconds":0,)"
            R"("gateway_required":false,"gateway_checked":false,"gateway_available":false,)"
            R"("gateway_fail_safe":false,"gateway_grace_seconds":0,"message":"a\u003cb \u0026 c\u003ed"})");
}

TEST(ServiceAPIStatusCodec, DecodesWhatItEncodes) {
  // The empty record covers the left-out keys: they are absent from the text and must come back as
  // empty strings.
  for (const ServiceAPIStatus& s : {fullStatus(), ServiceAPIStatus{}}) {
    auto decoded = decodeServiceAPIStatus(encodeServiceAPIStatus(s));
    // ASSERT ends the test on a failure, so the record is dereferenced only when there is one.
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, s);
  }
}

TEST(ServiceAPIStatusCodec, DecodingToleratesWhatAStreamDecoderDoes) {
  struct Case {
    std::string body;
    bool ok;
    std::string build;
    std::int64_t pid;
  };
  // The body with the build x}]"y shows that brackets and an escaped quote inside a string do not
  // end the value.
  const std::vector<Case> cases = {
      {R"({"ok":true,"build":"b","pid":7,"future_field":{"x":[1,2]}})", true, "b", 7},
      {R"({"OK":true,"Build":"b","PID":7})", true, "b", 7},      // keys match without case
      {R"({"ok":null,"build":null,"pid":null})", false, "", 0},  // null keeps the default
      {"{\"ok\":true,\"pid\":7}\n{\"ok\":false}", true, "", 7},  // only the first value is read
      {R"( {"ok":true,"build":"x}]\"y"} trailing garbage)", true, "x}]\"y", 0},
      {"null", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = decodeServiceAPIStatus(c.body);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->OK, c.ok);
    EXPECT_EQ(decoded->Build, c.build);
    EXPECT_EQ(decoded->PID, c.pid);
  }
}

TEST(ServiceAPIStatusCodec, DecodingFailsOnBodiesThatAreNoRecord) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Types are not converted: quoted digits are no integer, 1 is no boolean and 1.5 is no integer.
  // For these rows the expected text is just the key, which the message has to contain.
  const std::vector<Case> cases = {
      {"", "invalid JSON"},
      {"  \n", "invalid JSON"},
      {"404 page not found\n", "expected object, got number"},  // the first value is 404
      {R"({"ok":true)", "invalid JSON"},
      {"[1,2]", "expected object, got array"},
      {"true", "expected object, got boolean"},
      {R"({"ok":true,"pid":"4242"})", "pid"},
      {R"({"ok":1})", "ok"},
      {R"({"uptime_seconds":1.5})", "uptime_seconds"},
      {R"({"gateway":false})", "gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = decodeServiceAPIStatus(c.body);
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error().message(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace vk

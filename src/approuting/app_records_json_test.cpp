// The connections answer as the service writes it reads back as the same record; null lists
// stay absent, missing keys read as zeros and a wrong type fails naming the key.
#include "approuting/app_records_json.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

ServiceAppConnectionsResponse fullConnections() {
  ServiceAppConnectionsResponse r;
  r.OK = false;
  r.Build = "15.13.35-network-link-changes";
  r.PID = 4242;
  r.Enabled = true;
  r.AutoRouteEnabled = true;
  r.AutoRouteRunning = true;
  r.TrackedApps = 2;
  r.MatchedProcesses = 1;
  r.Count = 1;
  r.ManagedRoutes = 5;
  r.Processes = std::vector<AppProcess>{{.ProcessID = 4'000'000'000u,
                                         .ProcessName = "telegram.exe",
                                         .ExePath = "C:\\Program Files\\Telegram\\telegram.exe",
                                         .MatchKind = "full-path",
                                         .Target = "C:\\Program Files\\Telegram\\telegram.exe"}};
  r.Connections = std::vector<AppConnection>{{.ProcessID = 4'000'000'000u,
                                              .ProcessName = "telegram.exe",
                                              .ExePath = "C:\\Program Files\\Telegram\\telegram.exe",
                                              .LocalAddress = "127.0.20.2",
                                              .LocalPort = 50123,
                                              .RemoteAddress = "127.0.30.9",
                                              .RemotePort = 443,
                                              .State = "ESTABLISHED/iphlpapi",
                                              .RouteCandidate = true,
                                              .Protocol = "TCP"}};
  r.Message = "connections <read> & sorted";
  return r;
}

TEST(ServiceAppConnectionsResponseJSON, WhatTheServiceWritesReadsBackEqual) {
  ServiceAppConnectionsResponse none = fullConnections();
  none.Processes.reset();
  none.Connections.reset();
  ServiceAppConnectionsResponse empty = fullConnections();
  empty.Processes.emplace();
  empty.Connections.emplace();
  for (const ServiceAppConnectionsResponse& r : {fullConnections(), none, empty}) {
    const std::string body = dumpCompactHTMLSafe(serviceAppConnectionsResponseJSON(r));
    SCOPED_TRACE(body);
    auto value = parseFirstJSONValue(body, body.size());
    ASSERT_TRUE(value) << value.error().message();
    auto back = decodeServiceAppConnectionsResponse(*value);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, r);
  }
}

TEST(ServiceAppConnectionsResponseJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes to a record with ok false and no lists
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"processes":null,"connections":null,"new_key":1})", ""},
      {R"({"processes":{}})", "field \"ServiceAppConnectionsResponse.processes\": expected array, got object"},
      {R"({"connections":[{"remote_port":"443"}]})",
       "field \"AppConnection.remote_port\": expected integer, got string"},
      {R"({"processes":[{"process_id":-1}]})", "field \"AppProcess.process_id\": -1 out of range [0, 4294967295]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto value = parseJSON(c.body, 1 << 16);
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = decodeServiceAppConnectionsResponse(*value);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_FALSE(decoded->OK);
    EXPECT_FALSE(decoded->Processes.has_value());
    EXPECT_FALSE(decoded->Connections.has_value());
  }
  // A connection without a protocol reads as none, not as the service's "TCP".
  auto bare = decodeAppConnection(JSON::object());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Protocol, "");
}

}  // namespace
}  // namespace vk

// The connections answer as the service writes it reads back as the same record; null lists
// stay absent, missing keys read as zeros and a wrong type fails naming the key.
#include "approuting/app_records_json.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Puts sample app routing records through toJSON and fromJSON, comparing whole records one way and
// exact text the other. The record built here is the shared sample: the round trip and the
// byte-for-byte test both start from it and reset or empty its two lists for their variants. The
// decoder test uses hand-written bodies instead, to cover input such as a string in place of a
// port. The tests share no state, and each call returns a fresh record that a test can change. A
// value changed here must also change in the expected text further down.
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
  // 4,000,000,000 is above the signed 32-bit maximum of 2,147,483,647 but fits an unsigned 32-bit
  // field, so a codec that passed the number through a signed int would change it.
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
  // The angle brackets and the ampersand are what an HTML-safe dump escapes. The round trip has to
  // turn them back, while the plain dump in the byte-for-byte test leaves them as they are.
  r.Message = "connections <read> & sorted";
  return r;
}

TEST(ServiceAppConnectionsResponseJSON, WhatTheServiceWritesReadsBackEqual) {
  // An absent list and an empty one are different values here: reset() leaves no list, emplace() a
  // list of length zero. A codec that merged the two would fail the equality check for one of
  // these records.
  ServiceAppConnectionsResponse none = fullConnections();
  none.Processes.reset();
  none.Connections.reset();
  ServiceAppConnectionsResponse empty = fullConnections();
  empty.Processes.emplace();
  empty.Connections.emplace();
  for (const ServiceAppConnectionsResponse& r : {fullConnections(), none, empty}) {
    const std::string body = dumpCompactHTMLSafe(toJSON(r));
    SCOPED_TRACE(body);
    // The size limit is the body's own length, so a body of exactly the permitted size has to
    // parse.
    auto value = parseFirstJSONValue(body, body.size());
    ASSERT_TRUE(value) << value.error().message();
    auto back = fromJSON<ServiceAppConnectionsResponse>(*value);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, r);
  }
}

TEST(ServiceAppConnectionsResponseJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes to a record with ok false and no lists
  };
  // The second body shows that null lists and an unknown key are accepted. In the nested cases the
  // error names the inner record, AppConnection or AppProcess, not the response around it. The
  // text "443" is refused rather than converted, and -1 is refused because a process ID is
  // unsigned.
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
    // The bodies are all well-formed JSON, so an expected error has to come from fromJSON and not
    // from the parser.
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = fromJSON<ServiceAppConnectionsResponse>(*value);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
      // A failed decode holds no record, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_FALSE(decoded->OK);
    EXPECT_FALSE(decoded->Processes.has_value());
    EXPECT_FALSE(decoded->Connections.has_value());
  }
  // A connection without a protocol reads as none, not as the service's "TCP".
  auto bare = fromJSON<AppConnection>(JSON::object());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Protocol, "");
}
namespace app_records_golden {

ManagedAppRoute oneRoute() {
  // The three times stay unset, which is why the expected text shows 0001-01-01T00:00:00Z for
  // added_at, last_seen_at and expires_at.
  ManagedAppRoute m;
  m.Route = "127.0.30.9/32";
  m.IP = "127.0.30.9";
  m.Gateway = "127.0.0.2";
  m.Target = "telegram.exe";
  m.ProcessName = "telegram.exe";
  m.ExePath = "C:\\T\\telegram.exe";
  m.RemotePort = 443;
  m.State = "active";
  m.AddCount = 3;
  m.LastResult = "added";
  return m;
}

}  // namespace app_records_golden

// Today's wire, pinned byte for byte: keys, order, nulls and empty lists.
TEST(AppRecordsJSON, WritesEveryRecordsKeysInTheirOrder) {
  using app_records_golden::oneRoute;
  ServiceAppConnectionsResponse none = fullConnections();
  none.Processes.reset();
  none.Connections.reset();
  ServiceAppRoutesResponse pass;
  pass.OK = true;
  pass.Build = "b";
  pass.PID = 7;
  pass.Target = "t";
  pass.Gateway = "127.0.0.2";
  // The nine counts run from 1 to 9, so two swapped among them would show in the text.
  pass.Connections = 1;
  pass.Candidates = 2;
  pass.Added = 3;
  pass.Already = 4;
  pass.Changed = 5;
  pass.Skipped = 6;
  pass.Failed = 7;
  pass.Cleared = 8;
  pass.ManagedRoutes = 9;
  // Errors is left untouched and is written as [], unlike the absent lists of the connections
  // answer, which are written as null.
  pass.Routes = {"127.0.30.9/32"};
  pass.Message = "m";
  // OK is not set here, yet the expected text says true: this record starts out as a success,
  // while a default ServiceAppRoutesResponse writes false.
  ServiceManagedRoutesResponse list;
  list.Count = 1;
  list.Routes = {oneRoute()};
  list.Errors = {"e"};
  const std::pair<JSON, std::string>
      cases
          [] =
              {
                  {toJSON(fullConnections()),
                   R"({"ok":false,"build":"15.13.35-network-link-changes","pid":4242,"enabled":true,"auto_route_enabled":true,"auto_route_running":true,"tracked_apps":2,"matched_processes":1,"count":1,"managed_routes":5,"processes":[{"process_id":4000000000,"process_name":"telegram.exe","exe_path":"C:\\Program Files\\Telegram\\telegram.exe","match_kind":"full-path","target":"C:\\Program Files\\Telegram\\telegram.exe"}],"connections":[{"process_id":4000000000,"process_name":"telegram.exe","exe_path":"C:\\Program Files\\Telegram\\telegram.exe","local_address":"127.0.20.2","local_port":50123,"remote_address":"127.0.30.9","remote_port":443,"state":"ESTABLISHED/iphlpapi","route_candidate":true,"protocol":"TCP"}],"message":"connections <read> & sorted"})"},
                  {toJSON(none),
                   R"({"ok":false,"build":"15.13.35-network-link-changes","pid":4242,"enabled":true,"auto_route_enabled":true,"auto_route_running":true,"tracked_apps":2,"matched_processes":1,"count":1,"managed_routes":5,"processes":null,"connections":null,"message":"connections <read> & sorted"})"},
                  {toJSON(pass),
                   R"({"ok":true,"build":"b","pid":7,"target":"t","gateway":"127.0.0.2","connections":1,"candidates":2,"added":3,"already":4,"changed":5,"skipped":6,"failed":7,"cleared":8,"managed_routes":9,"routes":["127.0.30.9/32"],"errors":[],"message":"m"})"},
                  {toJSON(ServiceAppRoutesResponse{}),
                   R"({"ok":false,"build":"","pid":0,"target":"","gateway":"","connections":0,"candidates":0,"added":0,"already":0,"changed":0,"skipped":0,"failed":0,"cleared":0,"managed_routes":0,"routes":[],"errors":[],"message":""})"},
                  {toJSON(list), R"({"ok":true,"build":"","pid":0,"count":1,"expired":0,"cleared":0,"failed":0,"routes":[{"route":"127.0.30.9/32","ip":"127.0.30.9","gateway":"127.0.0.2","target":"telegram.exe","process_name":"telegram.exe","exe_path":"C:\\T\\telegram.exe","remote_port":443,"state":"active","added_at":"0001-01-01T00:00:00Z","last_seen_at":"0001-01-01T00:00:00Z","expires_at":"0001-01-01T00:00:00Z","add_count":3,"last_result":"added"}],"errors":["e"],"message":""})"},
              };
  // Text is compared rather than JSON values, so a change in key order or number format fails too.
  for (const auto& [json, text] : cases) EXPECT_EQ(dumpCompact(json), text);
}

}  // namespace
}  // namespace vk

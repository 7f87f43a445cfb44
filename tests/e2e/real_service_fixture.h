// The real executable as the service of a fresh simulated machine with a VPN adapter, in a
// network namespace of the test process's own, and its API over real HTTP.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "core/service_api_client.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "routes/vpn_network.h"
#include "support/beside_test.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk::testing {

using namespace std::chrono_literals;

inline constexpr const char* kServiceNameE2E = "VardelkinService";

class RealServiceTest : public ::testing::Test {
 protected:
  using json = nlohmann::ordered_json;

  static void SetUpTestSuite() { privateNetwork = enterPrivateNetwork(); }

  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    machine.emplace(*m);
    manager.emplace(*m);
    ASSERT_TRUE(writeVPNNetwork(*machine));
  }
  // A service left running by a failed test is ended; it is this test's own process. So are
  // stand-in programs of this machine that a fault rule holds (a hung run outlives the service
  // that started it when the service ends before the run's deadline). Whatever the test did, a
  // running service leaves no Windows DNS on a proxy address that answers nothing.
  void TearDown() override {
    if (!manager) return;
    if (serviceRuns() && !deadDNSArranged) expectNoDeadProxy();
    auto record = manager->query(kServiceNameE2E);
    if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
      ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    }
    endStandInsOf(machine->dir() + "/bin/");
  }

  static void endStandInsOf(const std::string& binFolder) {
    for (pid_t pid : standInsOf(binFolder)) ::kill(pid, SIGKILL);
  }
  // The processes running a stand-in program of a machine, by the program's path.
  static std::vector<pid_t> standInsOf(const std::string& binFolder) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
      std::string program;
      std::getline(cmdline, program, '\0');
      if (program.starts_with(binFolder)) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }

  bool serviceRuns() {
    auto record = manager->query(kServiceNameE2E);
    return record && record->status.state == kServiceRunning && record->status.pid > 0;
  }
  // The proxy addresses (127.0.0.1, ::1) that some interface's Windows DNS lists.
  std::set<std::string> listedProxyAddresses() {
    std::set<std::string> out;
    auto doc = machine->readState(winsim::Doc::network);
    if (!doc) return out;
    for (const json& adapter : (*doc)["adapters"]) {
      for (const char* family : {"ipv4", "ipv6"}) {
        const json& dns = adapter["dns"][family];
        if (!dns.is_object()) continue;
        std::string servers = dns.value("nameServer", "");
        for (const json& d : dns.value("dhcpServers", json::array())) servers += "," + d.get<std::string>();
        std::size_t at = 0;
        while (at <= servers.size()) {
          const std::size_t end = std::min(servers.find_first_of(", ;", at), servers.size());
          const std::string one = servers.substr(at, end - at);
          if (one == "127.0.0.1" || one == "::1") out.insert(one);
          at = end + 1;
        }
      }
    }
    return out;
  }
  // Wherever the Windows DNS lists a proxy address, the proxy answers there.
  void expectNoDeadProxy() {
    for (const std::string& address : listedProxyAddresses()) {
      EXPECT_TRUE(proxyAnswersOn(address))
          << "the Windows DNS lists " << address
          << ", which answers nothing: " << machine->readState(winsim::Doc::network)->dump();
    }
  }
  // A query for a name no rule matches; any reply with its id is an answer.
  static bool proxyAnswersOn(const std::string& address) {
    namespace asio = boost::asio;
    const std::vector<std::uint8_t> query = {0x6e, 0x6e, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 3,    'w',  'w',  'w',  5,    'o',  't',  'h',  'e',  'r',
                                             3,    'o',  'r',  'g',  0,    0x00, 0x01, 0x00, 0x01};
    asio::io_context io;
    const asio::ip::address ip = asio::ip::make_address(address);
    asio::ip::udp::socket client(io, {ip, 0});
    boost::system::error_code ec;
    client.send_to(asio::buffer(query), {ip, 53}, 0, ec);
    if (ec) return false;
    std::vector<std::uint8_t> reply(4096);
    bool answered = false;
    client.async_receive(asio::buffer(reply), [&](boost::system::error_code error, std::size_t n) {
      answered = !error && n >= 2 && reply[0] == 0x6e && reply[1] == 0x6e;
    });
    io.run_for(std::chrono::seconds(20));
    return answered;
  }

  std::string programData(const std::string& name) const { return machine->dir() + "/C/ProgramData/Vardelkin/" + name; }
  void writeConfig(const json& config) {
    std::filesystem::create_directories(programData(""));
    writeFile(programData("config.json"), config.dump(2));
  }
  json readConfig() { return json::parse(readFile(programData("config.json"))); }
  void startService() {
    auto out = runner->run({.program = besideTest("winsim"),
                            .args = {"service", "create", kServiceNameE2E, besideTest("Vardelkin.exe"), "--service"},
                            .timeout = 60s});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    ASSERT_TRUE(manager->start(kServiceNameE2E));
    auto record = manager->waitForState(kServiceNameE2E, kServiceRunning, 60s);
    ASSERT_TRUE(record) << record.error().message();
  }
  platform::HTTPResponse send(const std::string& method, const std::string& path, std::string body = "") {
    platform::HTTPRequest request{
        .method = method, .url = serviceAPIBaseURL() + path, .body = std::move(body), .timeout = 30s};
    if (method == "POST") request.headers = {{"Content-Type", "application/json"}};
    auto reply = http->send(request);
    EXPECT_TRUE(reply) << method << " " << path << ": " << reply.error().message();
    return reply ? *reply : platform::HTTPResponse{};
  }
  json call(const std::string& method, const std::string& path, int wantStatus = 200) {
    const platform::HTTPResponse reply = send(method, path);
    EXPECT_EQ(reply.status, wantStatus) << method << " " << path << ": " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  static inline bool privateNetwork = false;
  // The test itself leaves the Windows DNS on 127.0.0.1 with no proxy and no backup (a machine
  // that no part of the service can answer for): the check after it is left out.
  bool deadDNSArranged = false;
  TempDir dir;
  ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  std::optional<winsim::Machine> machine;
  std::optional<winsim::ServiceManager> manager;
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

}  // namespace vk::testing

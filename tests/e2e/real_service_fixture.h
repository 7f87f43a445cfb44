// The real executable as the service of a fresh simulated machine with a VPN adapter, in a
// network namespace of the test process's own, and its API over real HTTP. The machine's
// ordinary DNS servers are documentation addresses held on that namespace's loopback device,
// each answered by a fake server of the test that knows every name.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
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
#include "support/fake_upstream.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk::testing {

using namespace std::chrono_literals;

inline constexpr const char* kServiceNameE2E = "VardelkinService";

// The ordinary DNS server of the DNS machines, and the others tests give an adapter; a loopback
// address in the Windows DNS would read as a proxy left behind.
inline constexpr const char* kSystemDNS = "192.0.2.53";
inline constexpr std::array<const char*, 3> kOrdinaryDNSServers = {kSystemDNS, "203.0.113.53", "192.0.2.99"};
// What the ordinary DNS answers for every name.
inline constexpr const char* kOrdinaryDNSAnswer = "198.51.100.80";

class RealServiceTest : public ::testing::Test {
 protected:
  using json = nlohmann::ordered_json;

  static void SetUpTestSuite() { privateNetwork = enterPrivateNetwork() && holdOnLoopback(kOrdinaryDNSServers); }

  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    machine.emplace(*m);
    manager.emplace(*m);
    ASSERT_TRUE(writeVPNNetwork(*machine));
    for (const char* address : kOrdinaryDNSServers) {
      auto server = FakeUpstream::start({.address = address, .port = 53});
      ASSERT_TRUE(server) << server.error().message();
      (*server)->setDefault(FakeDNSAction::answer({{kOrdinaryDNSAnswer, 300}}));
      ordinaryDNS.push_back(std::move(*server));
    }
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
  // Wherever the Windows DNS lists a proxy address, the proxy answers there as the ordinary DNS
  // does: a SERVFAIL or a refusal is a dead DNS.
  void expectNoDeadProxy() {
    for (const std::string& address : listedProxyAddresses()) {
      const std::string fault = proxyFaultOn(address);
      EXPECT_EQ(fault, "") << "the Windows DNS lists " << address << ", which " << fault << ": "
                           << machine->readState(winsim::Doc::network)->dump();
    }
  }
  // Asks for a name no rule matches; "" when the answer is the ordinary DNS's own (NOERROR with
  // its address), else what came instead.
  static std::string proxyFaultOn(const std::string& address) {
    namespace asio = boost::asio;
    const std::vector<std::uint8_t> query = FakeUpstream::buildQuery(0x6e6e, "www.other.org");
    asio::io_context io;
    const asio::ip::address ip = asio::ip::make_address(address);
    asio::ip::udp::socket client(io, {ip, 0});
    boost::system::error_code ec;
    client.send_to(asio::buffer(query), {ip, 53}, 0, ec);
    if (ec) return "takes no query: " + ec.message();
    std::vector<std::uint8_t> reply(4096);
    std::optional<std::vector<std::uint8_t>> got;
    client.async_receive(asio::buffer(reply), [&](boost::system::error_code error, std::size_t n) {
      if (!error) got.emplace(reply.begin(), reply.begin() + static_cast<long>(n));
    });
    io.run_for(std::chrono::seconds(20));
    if (!got) return "answers nothing";
    if (*got == FakeUpstream::buildAnswer(query, {{kOrdinaryDNSAnswer, 300}})) return "";
    if (got->size() >= 4) return "answers with rcode " + std::to_string((*got)[3] & 0x0f) + " and not the address";
    return "answers with no DNS message";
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
  // The machine's ordinary DNS servers may be reached from the namespace.
  ScopedEnv privateAddresses{
      "VARDELKIN_WINSIM_PRIVATE_ADDRESSES",
      std::string(kOrdinaryDNSServers[0]) + "," + kOrdinaryDNSServers[1] + "," + kOrdinaryDNSServers[2]};
  std::vector<std::unique_ptr<FakeUpstream>> ordinaryDNS;
};

}  // namespace vk::testing

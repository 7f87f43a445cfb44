// route.exe and ping.exe as the system meets them: Windows texts and exit codes, the routing
// table they edit or read, and fault rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/code_page.h"
#include "platform/process.h"
#include "platform/routing.h"
#include "routes/vpn_network.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

class RoutePingStandInTest : public winsim::MachineTest {
 protected:
  // The machine has to be opened first, because writeVPNNetwork edits the network document of the
  // opened machine. A failed assertion here is fatal, so googletest skips the test body.
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(testing::writeVPNNetwork(machine_));
  }
  // A non-zero exit code is a normal outcome that the caller checks; only a failure to start
  // counts as a failure here. The check is an EXPECT because googletest's ASSERT macros cannot be
  // used in a function that returns a value.
  platform::ProcessOutcome run(const std::string& program, const Args& args) {
    platform::ProcessOutcome out = runner_->run({.program = program, .args = args});
    EXPECT_FALSE(out.startError);
    return out;
  }
  // Creates or overwrites one top-level key of the machine document and leaves the others alone. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void machineValue(const std::string& key, const json& value) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::machine, [&](json& doc) {
      doc[key] = value;
      return Status{};
    }));
  }
  void reachability(const json& map) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](json& doc) {
      doc["reachability"] = map;
      return Status{};
    }));
  }
  // The output as the runner decodes it from the code page the console had.
  static std::string text(const platform::ProcessOutcome& out) {
    return platform::codePageToUTF8(out.output, out.outputCodePage);
  }
  // Reads the document anew on each call, so it shows what the last program run left. A failed
  // read gives a null value of size 0, which fails the size checks in the tests instead of
  // crashing them.
  json routes() {
    auto doc = machine_.readState(winsim::Doc::network);
    return doc ? (*doc)["routes"] : json();
  }

  // A placeholder until SetUp assigns the opened machine.
  winsim::Machine machine_ = winsim::Machine::at("");
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

TEST_F(RoutePingStandInTest, RouteCommandsInBothFormsAnswerAsWindowsDoes) {
  const std::string ok = " OK!\r\n";
  const std::string exists = "The route addition failed: The object already exists.\r\n\r\n";
  struct Case {
    Args args;
    int code;
    std::string output;
  } cases[] = {
      // The proxy's forms.
      {{"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"}, 0, ok},
      {{"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"}, 1, exists},
      {{"CHANGE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.3", "METRIC", "1", "IF", "9"}, 0, ok},
      {{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"},
       1,
       "The route deletion failed: Element not found.\r\n\r\n"},
      {{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.3"}, 0, ok},
      // The applications' forms: no interface, no gateway on deletion.
      {{"add", "198.51.100.7", "mask", "255.255.255.255", "127.0.10.1", "metric", "1"}, 0, ok},
      {{"ADD", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"}, 1, exists},
      {{"CHANGE", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"}, 0, ok},
      {{"DELETE", "198.51.100.7", "MASK", "255.255.255.255"}, 0, ok},
      {{"CHANGE", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"},
       1,
       "The route change failed: Element not found.\r\n\r\n"},
      // Refusals.
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.30.1", "METRIC", "1"},
       1,
       "The route addition failed: The parameter is incorrect.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "6"},
       1,
       "The route addition failed: The parameter is incorrect.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "42"},
       1,
       "The route addition failed: Element not found.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.0", "127.0.10.1"},
       1,
       "The route addition failed: The specified mask parameter is invalid.\r\n\r\n"},
      {{"DELETE", "203.0.113.11", "MASK", "255.0.255.255"},
       1,
       "The route deletion failed: The specified mask parameter is invalid.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.256", "127.0.10.1"}, 1, "Route: bad gateway address netmask\r\n"},
      {{"ADD", "-t", "MASK", "255.255.255.255", "127.0.10.1"}, 1, ""},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "vpn.example"},
       1,
       "Route: bad gateway address vpn.example\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::ProcessOutcome out = run("route.exe", c.args);
    EXPECT_EQ(out.exitCode, c.code);
    // An empty expected text means that only the exit code is checked, as in the row with -t.
    if (!c.output.empty()) {
      // The raw bytes can be compared without decoding because these expected texts are plain
      // ASCII.
      EXPECT_EQ(out.output, c.output);
    }
  }
  // Two ADD rows and two DELETE rows succeed, so the count returns to 1; a refused command that
  // still wrote a route would show here.
  EXPECT_EQ(routes().size(), 1u);  // only the default route is left
  auto journal = winsim::readJournal(machine_);
  ASSERT_TRUE(journal);
  // One journal entry is expected per run, refused commands included.
  EXPECT_EQ(journal->size(), std::size(cases));
}

TEST_F(RoutePingStandInTest, AddedRouteWinsTheRouteChoiceByItsPrefix) {
  ASSERT_EQ(
      run("route.exe", {"-p", "ADD", "203.0.113.0", "MASK", "255.255.255.0", "127.0.10.1", "METRIC", "5"}).exitCode, 0);
  // Fatal, so that row 1 is read only if it exists. Row 0 is the default route, and the added one
  // is expected after it.
  ASSERT_EQ(routes().size(), 2u);
  EXPECT_EQ(routes()[1]["ifIndex"], 9);
  EXPECT_EQ(routes()[1]["persistent"], true);
  // Renders next hop, interface and prefix length as one string, or the error's message, so a
  // failed lookup shows up as a plain mismatch. The address must parse, since the result is
  // dereferenced unchecked.
  auto via = [](const char* ip) {
    auto r = platform::bestRouteTo(*parseIPv4(ip));
    return r ? formatIPv4(*r->nextHop) + "/" + std::to_string(r->interfaceIndex) + "/" + std::to_string(r->prefixLength)
             : r.error().message();
  };
  // The /24 beats the default /0 although its metric is 5 against 0: prefix length is compared
  // before metric.
  EXPECT_EQ(via("203.0.113.77"), "127.0.10.1/9/24");
  EXPECT_EQ(via("198.51.100.1"), "127.0.20.1/6/0");
  EXPECT_EQ(via("127.0.10.1"), "0.0.0.0/9/24");  // on the VPN link
}

// Two /32 routes to one address on two adapters, as a VPN client's route to its own server
// beside one of the system's: the lower sum of route metric and interface metric wins, as on
// Windows, whatever the route metrics alone say.
TEST_F(RoutePingStandInTest, RouteChoiceAddsTheInterfaceMetricToTheRoutes) {
  // The indexes rely on writeVPNNetwork storing Ethernet first and the VPN adapter second.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    doc["adapters"][0]["ipv4"]["metric"] = 5;   // Ethernet
    doc["adapters"][1]["ipv4"]["metric"] = 50;  // VPN
    return Status{};
  }));
  ASSERT_EQ(
      run("route.exe", {"ADD", "203.0.113.99", "MASK", "255.255.255.255", "127.0.20.1", "METRIC", "10", "IF", "6"})
          .exitCode,
      0);
  // This is no duplicate although destination and mask match the route above: gateway and
  // interface differ, so both routes stay in the table.
  ASSERT_EQ(run("route.exe", {"ADD", "203.0.113.99", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"})
                .exitCode,
            0);
  auto via = [](const char* ip) {
    auto r = platform::bestRouteTo(*parseIPv4(ip));
    return r ? formatIPv4(*r->nextHop) + "/" + std::to_string(r->interfaceIndex) : r.error().message();
  };
  EXPECT_EQ(via("203.0.113.99"), "127.0.20.1/6");  // 10 + 5 below 1 + 50
  // Only the interface metric changes and no route is touched, so the choice must be worked out
  // from the current state at each lookup.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    doc["adapters"][1]["ipv4"]["metric"] = 1;
    return Status{};
  }));
  EXPECT_EQ(via("203.0.113.99"), "127.0.10.1/9");  // 1 + 1 below 10 + 5
}

TEST_F(RoutePingStandInTest, RouteExeOnARussianMachineAnswersInRussianInCodePage866) {
  machineValue("uiLanguage", "ru-RU");
  // Shared by the first two rows, so that the second run repeats the first exactly and meets its
  // route.
  const Args add = {"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"};
  struct Case {
    Args args;
    int code;
    std::string output;
  } cases[] = {
      {add, 0, " ОК!\r\n"},
      {add, 1, "Ошибка добавления маршрута: Объект уже существует.\r\n\r\n"},
      {{"CHANGE", "203.0.113.99", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"},
       1,
       "Ошибка изменения маршрута: Элемент не найден.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.30.1"},
       1,
       "Ошибка добавления маршрута: Параметр задан неверно.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.0", "127.0.10.1"},
       1,
       "Ошибка добавления маршрута: Указан недопустимый параметр маски.\r\n\r\n"},
      {{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"}, 0, " ОК!\r\n"},
      {{"DELETE", "203.0.113.10", "MASK", "255.255.255.255"},
       1,
       "Ошибка удаления маршрута: Элемент не найден.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::ProcessOutcome out = run("route.exe", c.args);
    EXPECT_EQ(out.exitCode, c.code);
    EXPECT_EQ(out.outputCodePage, 866u);
    EXPECT_EQ(text(out), c.output);
    // This holds for every row because each expected text has Cyrillic letters, even the short
    // success answer; a pure ASCII text would have the same bytes in both encodings.
    EXPECT_NE(out.output, c.output);  // code page 866 bytes, not UTF-8
  }
}

TEST_F(RoutePingStandInTest, RouteExeUnderNoopFaultPrintsSuccessAndChangesNothing) {
  // The rule must be in place before the run. It names the program without the .exe suffix.
  vk::testing::writeFile(machine_.faultsPath(), R"({"rules":[{"program":"route","action":"noop"}]})");
  platform::ProcessOutcome out = run("route.exe", {"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, " OK!\r\n");
  EXPECT_EQ(routes().size(), 1u);
}

TEST_F(RoutePingStandInTest, PingAnswersFromTheReachabilityMap) {
  reachability({{"127.0.10.1", true}, {"127.0.10.7", "unreachable"}});
  struct Case {
    Args args;
    int code;
    std::string output;
  } cases[] = {
      {{"-n", "2", "-w", "1500", "127.0.10.1"},
       0,
       "\r\nPinging 127.0.10.1 with 32 bytes of data:\r\n"
       "Reply from 127.0.10.1: bytes=32 time<1ms TTL=128\r\n"
       "Reply from 127.0.10.1: bytes=32 time<1ms TTL=128\r\n"
       "\r\nPing statistics for 127.0.10.1:\r\n"
       "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
       "Approximate round trip times in milli-seconds:\r\n"
       "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n"},
      {{"-n", "1", "127.0.10.7"},
       0,
       "\r\nPinging 127.0.10.7 with 32 bytes of data:\r\n"
       "Reply from 127.0.10.2: Destination host unreachable.\r\n"
       "\r\nPing statistics for 127.0.10.7:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"},
      {{"-n", "2", "-w", "1500", "127.0.10.9"},
       1,
       "\r\nPinging 127.0.10.9 with 32 bytes of data:\r\n"
       "Request timed out.\r\n"
       "Request timed out.\r\n"
       "\r\nPing statistics for 127.0.10.9:\r\n"
       "    Packets: Sent = 2, Received = 0, Lost = 2 (100% loss),\r\n"},
      {{"-n", "0", "127.0.10.1"}, 1, "Bad value for option -n, valid range is from 1 to 4294967295.\r\n"},
      {{"-n", "2", "vpn.example"},
       1,
       "Ping request could not find host vpn.example. Please check the name and try again.\r\n"},
      {{"-n", "2"}, 1, "IP address must be specified.\r\n"},
      {{"-t", "127.0.10.1"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::ProcessOutcome out = run("ping.exe", c.args);
    EXPECT_EQ(out.exitCode, c.code);
    if (!c.output.empty()) {
      EXPECT_EQ(out.output, c.output);
    }
  }
}

TEST_F(RoutePingStandInTest, PingPrintsTheLayoutOfTheMachinesLanguageInItsCodePage) {
  reachability({{"127.0.10.1", true}, {"127.0.10.7", "unreachable"}});
  struct Case {
    const char* language;
    std::uint32_t codePage;
    std::string reply, unreachable, timedOut;
  } cases[] = {
      {"en-US", 437, "Reply from 127.0.10.1: bytes=32 time<1ms TTL=128",
       "Reply from 127.0.10.2: Destination host unreachable.", "Request timed out."},
      {"de-DE", 850, "Antwort von 127.0.10.1: Bytes=32 Zeit<1ms TTL=128",
       "Antwort von 127.0.10.2: Zielhost nicht erreichbar.", "Zeitüberschreitung der Anforderung."},
      {"ru-RU", 866, "Ответ от 127.0.10.1: число байт=32 время<1мс TTL=128",
       "Ответ от 127.0.10.2: Заданный узел недоступен.", "Превышен интервал ожидания для запроса."},
      {"fr-FR", 850, "Réponse de 127.0.10.1 : octets=32 temps<1ms TTL=128",
       "Réponse de 127.0.10.2 : Impossible de joindre l'hôte de destination.",
       "Délai d'attente de la demande dépassé."},
      {"zh-CN", 936, "来自 127.0.10.1 的回复: 字节=32 时间<1ms TTL=128", "来自 127.0.10.2 的回复: 无法访问目标主机。",
       "请求超时。"},
      {"ja-JP", 932, "127.0.10.1 からの応答: バイト数 =32 時間 <1ms TTL=128",
       "127.0.10.2 からの応答: 宛先ホストに到達できません。", "要求がタイムアウトしました。"},
      {"ko-KR", 949, "127.0.10.1의 응답: 바이트=32 시간<1ms TTL=128",
       "127.0.10.2의 응답: 대상 호스트에 연결할 수 없습니다.", "요청 시간이 만료되었습니다."},
      {"tr-TR", 857, "127.0.10.1 cevabı: bayt=32 süre<1ms TTL=128",
       "127.0.10.2 cevabı: Hedef ana bilgisayara ulaşılamıyor.", "İstek zaman aşımına uğradı."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The machine is reused across languages, so each ping must pick up the value just written.
    machineValue("uiLanguage", c.language);
    const std::pair<const char*, std::string> runs[] = {
        {"127.0.10.1", c.reply}, {"127.0.10.7", c.unreachable}, {"127.0.10.9", c.timedOut}};
    for (const auto& [target, line] : runs) {
      platform::ProcessOutcome out = run("ping.exe", {"-n", "2", "-w", "1500", target});
      EXPECT_EQ(out.outputCodePage, c.codePage);
      const std::string shown = text(out);
      // With -n 2 the line has to appear twice in a row, and the leading line break ensures that
      // it is matched from its start.
      EXPECT_NE(shown.find("\r\n" + line + "\r\n" + line + "\r\n"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("\ufffd"), std::string::npos) << shown;  // every character has its byte
    }
  }
}

TEST_F(RoutePingStandInTest, PingTakesTheTimeOfWindowsTimesTheTimeScale) {
  reachability({{"127.0.10.1", true}});
  machineValue("timeScale", 0.1);
  // Measures the whole run, process start included, so only lower bounds can be checked: 1000 ms
  // and 2 × 1500 ms, times 0.1, give 100 and 300 ms.
  auto took = [&](const char* target) {
    const auto start = std::chrono::steady_clock::now();
    (void)run("ping.exe", {"-n", "2", "-w", "1500", target});
    return std::chrono::steady_clock::now() - start;
  };
  // One second between two replies, two waits of 1.5 s without one: a tenth of it.
  EXPECT_GE(took("127.0.10.1"), std::chrono::milliseconds(100));
  EXPECT_GE(took("127.0.10.9"), std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace vk

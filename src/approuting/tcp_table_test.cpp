/*
 * Checks the TCP table reader against images built byte by byte, without touching the system's own
 * table. Parser cases vary the count and the length independently, and the text helpers are
 * checked at their limits. For the size query and fill loop, a scripted call plays back codes and
 * sizes while recording what it was given, so the tests can compare rows, log lines and the exact
 * sequence of buffer sizes.
 */
#include "approuting/tcp_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vk {
namespace {

using Bytes = std::vector<std::uint8_t>;

void putLE(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The count is written as given and not taken from rows, which lets a case claim more or fewer
// rows than it holds.
Bytes image(std::uint32_t count, const std::vector<nativeTCPRow>& rows) {
  Bytes b;
  putLE(b, count);
  for (const nativeTCPRow& r : rows) {
    for (std::uint32_t v : {r.State, r.LocalAddr, r.LocalPort, r.RemoteAddr, r.RemotePort, r.OwningPID}) putLE(b, v);
  }
  return b;
}

const nativeTCPRow rowA{5, 0x0100007F, 0x5000, 0x0A7100CB, 0xBB01, 4100};
// A listening row: state 2, local port 53 and no remote end.
const nativeTCPRow rowB{2, 0x0100007F, 0x3500, 0, 0, 4200};

TEST(NativeTCPTableTest, ParsesOnlyWhatTheBytesHold) {
  struct Case {
    const char* title;
    Bytes bytes;
    std::vector<nativeTCPRow> want;
  };
  // Two rows make 4 + 2 * 24 = 52 bytes; dropping one leaves 51, so the second row no longer fits.
  Bytes cut = image(2, {rowA, rowB});
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"empty", {}, {}},
      {"one byte", {0x01}, {}},
      {"three bytes", {0x02, 0x00, 0x00}, {}},
      {"count alone", image(0, {}), {}},
      {"count without rows", image(3, {}), {}},
      {"count above its rows", image(5, {rowA, rowB}), {rowA, rowB}},
      {"count below its rows", image(1, {rowA, rowB}), {rowA}},
      {"last row cut short", cut, {rowA}},
      {"largest count", image(0xFFFFFFFFu, {rowB}), {rowB}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNativeTCPTable(c.bytes), c.want) << c.title;
}

TEST(NativeTCPTableTest, FieldTexts) {
  EXPECT_EQ(ipFromDWORD(0x0100007F), "127.0.0.1");
  EXPECT_EQ(ipFromDWORD(0x0A7100CB), "203.0.113.10");
  EXPECT_EQ(ipFromDWORD(0), "0.0.0.0");
  EXPECT_EQ(portFromDWORD(0xBB01), 443);
  EXPECT_EQ(portFromDWORD(0xFFFF0050), 20480);  // only the low 16 bits count
  EXPECT_EQ(tcpStateText(1), "CLOSED");
  EXPECT_EQ(tcpStateText(5), "ESTABLISHED");
  EXPECT_EQ(tcpStateText(12), "DELETE_TCB");
  EXPECT_EQ(tcpStateText(0), "TCP_STATE_0");
  EXPECT_EQ(tcpStateText(13), "TCP_STATE_13");
}

// Answers each call from a script: the code and the size it reports; a fill that succeeds
// copies the table.
struct ScriptedTable {
  struct Answer {
    std::uint32_t code;
    std::uint32_t size;
  };
  std::deque<Answer> answers;
  Bytes table;
  std::vector<std::uint32_t> sizesGiven;
  std::vector<bool> withBuffer;

  // The lambda holds a pointer to this table, which must stay alive and in place while the call is
  // used.
  TCPTableCall call() {
    return [this](std::uint8_t* buffer, std::uint32_t& size) -> std::uint32_t {
      sizesGiven.push_back(size);
      withBuffer.push_back(buffer != nullptr);
      // A call beyond the script leaves size alone and returns a failure; it is still recorded
      // above, so the comparison of sizes exposes it.
      if (answers.empty()) return 31;
      const Answer a = answers.front();
      answers.pop_front();
      // size still holds the buffer's length here, and the smaller of the two lengths bounds the
      // copy. The reported size may overwrite it only afterwards.
      if (a.code == 0 && buffer != nullptr)
        std::memcpy(buffer, table.data(), std::min<std::size_t>(size, table.size()));
      size = a.size;
      return a.code;
    };
  }
};

TEST(NativeTCPTableTest, SizeQueryThenFill) {
  const Bytes table = image(2, {rowA, rowB});
  const auto full = static_cast<std::uint32_t>(table.size());
  struct Case {
    const char* title;
    std::vector<ScriptedTable::Answer> answers;
    std::vector<nativeTCPRow> want;
    std::vector<std::string> logs;
    std::vector<std::uint32_t> sizesGiven;
  };
  // sizesGiven starts with the 0 of the size query, followed by one entry per fill. In "table kept
  // growing" the fills get 4, 28, 52 and 76 bytes: the first plus three retries. The last reported
  // size, 100, is only logged, because the retry limit is reached.
  const Case cases[] = {
      {"size query then fill", {{122, full}, {0, full}}, {rowA, rowB}, {}, {0, full}},
      {"size query failing", {{87, 0}}, {}, {"GetExtendedTcpTable size query failed: code=87 size=0"}, {0}},
      {"insufficient buffer with size 0", {{122, 0}}, {}, {}, {0}},
      {"other code with a size", {{5, full}, {0, full}}, {rowA, rowB}, {}, {0, full}},
      {"fill failing", {{122, full}, {5, 7}}, {}, {"GetExtendedTcpTable failed: code=5 size=7"}, {0, full}},
      {"table grew once", {{122, 4}, {122, full}, {0, full}}, {rowA, rowB}, {}, {0, 4, full}},
      {"table kept growing",
       {{122, 4}, {122, 28}, {122, 52}, {122, 76}, {122, 100}},
       {},
       {"GetExtendedTcpTable failed: code=122 size=100"},
       {0, 4, 28, 52, 76}},
      {"insufficient without a larger size",
       {{122, full}, {122, full}},
       {},
       {"GetExtendedTcpTable failed: code=122 size=" + std::to_string(full)},
       {0, full}},
  };
  for (const Case& c : cases) {
    // A fresh script for each case, since every call consumes an answer.
    ScriptedTable t{{c.answers.begin(), c.answers.end()}, table, {}, {}};
    std::vector<std::string> logs;
    EXPECT_EQ(readNativeTCPRows(t.call(), [&](const std::string& l) { logs.push_back(l); }), c.want) << c.title;
    EXPECT_EQ(logs, c.logs) << c.title;
    EXPECT_EQ(t.sizesGiven, c.sizesGiven) << c.title;
    // Guards the front() below, which needs at least one recorded call.
    ASSERT_FALSE(t.withBuffer.empty());
    EXPECT_FALSE(t.withBuffer.front()) << c.title << ": the size query passes no buffer";
  }
}

}  // namespace
}  // namespace vk

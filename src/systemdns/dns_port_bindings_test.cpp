/*
 * Checks how raw UDP owner tables are parsed and which owners of port 53 are then reported or
 * count as conflicts, without asking the system for its tables. Small helpers build table images
 * byte by byte: a 32-bit row count, then rows of address, port and pid. FakeTables serves the
 * images through the same two-step call as the real function, a size query and then a fill.
 * Families go by their Windows numbers, 2 for IPv4 and 23 for IPv6.
 */
#include "systemdns/dns_port_bindings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "systemdns/dns_port_bindings_json.h"

namespace vk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first whatever the host's own order: 5353 (0x14E9) goes in as E9 14 00 00.
void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The port is in network order, high byte first: 53 goes in as 00 35. A parser that swapped the
// two would read 13568.
void port(Bytes& b, std::uint16_t p) {
  b.push_back(static_cast<std::uint8_t>(p >> 8));
  b.push_back(static_cast<std::uint8_t>(p & 0xFF));
  b.push_back(0xCC);  // the high half of the port field is not part of the port
  b.push_back(0xCC);
}
// 12 bytes: address, port field, pid.
Bytes v4Row(std::initializer_list<std::uint8_t> ip, std::uint16_t p, std::uint32_t pid) {
  Bytes b(ip);
  port(b, p);
  le32(b, pid);
  return b;
}
// 28 bytes: the scope sits between the 16 address bytes and the port field.
Bytes v6Row(Bytes ip, std::uint32_t scope, std::uint16_t p, std::uint32_t pid) {
  Bytes b = std::move(ip);
  le32(b, scope);
  port(b, p);
  le32(b, pid);
  return b;
}
// The count is written as given, not taken from the rows, so a test can claim more or fewer rows
// than the image holds.
Bytes table(std::uint32_t count, std::initializer_list<Bytes> rows) {
  Bytes b;
  le32(b, count);
  for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
  return b;
}
// Sets only the outer bytes: v6(0) is "::", v6(1) is "::1" and v6(1, 0xfe) is "fe00::1".
Bytes v6(std::uint8_t last, std::uint8_t first = 0) {
  Bytes b(16, 0);
  b[0] = first;
  b[15] = last;
  return b;
}

// Pid 70000 does not fit in 16 bits, so it comes back right only if the whole field is read. The
// scope of 11 must not show up in the address text.
TEST(UDPOwnerTableTest, RowsOfBothLayouts) {
  EXPECT_EQ(parseUDPOwnerTable(2, table(2, {v4Row({127, 0, 0, 1}, 53, 4), v4Row({192, 168, 1, 10}, 5353, 70000)})),
            (std::vector<UDPOwnerRow>{{"127.0.0.1", 53, 4}, {"192.168.1.10", 5353, 70000}}));
  EXPECT_EQ(parseUDPOwnerTable(23, table(2, {v6Row(v6(0), 0, 53, 2880), v6Row(v6(1, 0xfe), 11, 53, 9)})),
            (std::vector<UDPOwnerRow>{{"::", 53, 2880}, {"fe00::1", 53, 9}}));
}

TEST(UDPOwnerTableTest, ShortBuffersReadOnlyWholeRows) {
  // The count claims 3 rows but 2 are present: 4 + 2 * 12 = 28 bytes, cut to 27. The first row
  // ends at byte 16 and is kept; the second lacks its last byte and is dropped.
  Bytes cut = table(3, {v4Row({127, 0, 0, 1}, 53, 4), v4Row({0, 0, 0, 0}, 53, 5)});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(parseUDPOwnerTable(2, cut), (std::vector<UDPOwnerRow>{{"127.0.0.1", 53, 4}}));
  EXPECT_TRUE(parseUDPOwnerTable(2, Bytes{1, 0, 0}).empty());
  // The largest count with no rows behind it: the parser has to go by the bytes present, not by
  // the count.
  EXPECT_TRUE(parseUDPOwnerTable(23, table(0xFFFFFFFF, {})).empty());
  // A count below the rows present reads only that many.
  EXPECT_EQ(parseUDPOwnerTable(2, table(1, {v4Row({127, 0, 0, 1}, 53, 4), v4Row({0, 0, 0, 0}, 53, 5)})).size(), 1u);
}

// Answers GetExtendedUdpTable with fixed images; a family without one reports size 0.
struct FakeTables {
  std::map<int, Bytes> images;
  // Result of the fill for a family, instead of 0; the buffer is then left untouched.
  std::map<int, std::uint32_t> fillCode;
  // Size the fill writes back, instead of the image's length.
  std::map<int, std::uint32_t> reportedSize;
  int fills = 0;
  // The returned function points at this object, which must outlive it.
  UDPTableCallFn fn() {
    return [this](int family, std::uint8_t* buffer, std::uint32_t& size) -> std::uint32_t {
      auto it = images.find(family);
      const std::uint32_t needed = it == images.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
      // The size query: a null buffer gets the needed size and the code for a buffer that is too
      // small.
      if (buffer == nullptr) {
        size = needed;
        return 122;
      }
      // Counted before the failure code is looked up, so a refused fill counts too.
      ++fills;
      if (fillCode.contains(family)) return fillCode[family];
      std::memcpy(buffer, it->second.data(), it->second.size());
      size = reportedSize.contains(family) ? reportedSize[family] : needed;
      return 0;
    };
  }
};

TEST(DNSPortBindingsTest, BothFamiliesOnceEachSortedByPidThenAddress) {
  FakeTables t;
  t.images[2] = table(4, {v4Row({127, 0, 0, 1}, 53, 900), v4Row({0, 0, 0, 0}, 53, 4), v4Row({0, 0, 0, 0}, 53, 4),
                          v4Row({127, 0, 0, 1}, 5353, 4)});
  t.images[23] = table(2, {v6Row(v6(0), 0, 53, 4), v6Row(v6(1), 0, 53, 900)});
  const std::vector<DNSPortBinding> got = readDNSPort53Bindings(900, t.fn());
  EXPECT_EQ(
      got, (std::vector<DNSPortBinding>{
               {"0.0.0.0", 53, 4, false}, {"::", 53, 4, false}, {"127.0.0.1", 53, 900, true}, {"::1", 53, 900, true}}));
  EXPECT_EQ(toJSON(got)[2].dump(), R"({"address":"127.0.0.1","port":53,"pid":900,"current_proxy":true})");
}

TEST(DNSPortBindingsTest, AFamilyWhoseTableDoesNotReadHasNoRows) {
  FakeTables t;
  t.images[2] = table(1, {v4Row({0, 0, 0, 0}, 53, 4)});
  t.images[23] = table(1, {v6Row(v6(0), 0, 53, 5)});
  t.fillCode[23] = 122;  // grew in between: no retry
  EXPECT_EQ(readDNSPort53Bindings(1, t.fn()), (std::vector<DNSPortBinding>{{"0.0.0.0", 53, 4, false}}));
  // One fill for each family; a retry of the failed one would make it three.
  EXPECT_EQ(t.fills, 2);
  FakeTables small;
  small.images[2] = table(1, {v4Row({0, 0, 0, 0}, 53, 4)});
  // The fill succeeds but reports 3 bytes, too few for the row count itself, so the family gives
  // nothing.
  small.reportedSize[2] = 3;
  EXPECT_TRUE(readDNSPort53Bindings(1, small.fn()).empty());
  FakeTables none;
  EXPECT_TRUE(readDNSPort53Bindings(1, none.fn()).empty());
  EXPECT_EQ(none.fills, 0) << "a size of 0 asks for nothing";
}

TEST(DNSPortBindingsTest, ConflictsDependOnTheListeningAddress) {
  FakeTables t;
  t.images[2] = table(4, {v4Row({0, 0, 0, 0}, 53, 10), v4Row({192, 168, 1, 10}, 53, 11), v4Row({127, 0, 0, 1}, 53, 77),
                          v4Row({127, 0, 0, 1}, 53, 0)});
  t.images[23] = table(1, {v6Row(v6(0), 0, 53, 12)});
  // Pid 11 sits on another address, 77 is the proxy and 0 is no owner to report, which leaves 10
  // for IPv4 and 12 for IPv6. Spaces around the listening address are ignored, and whatever is not
  // "::1" is matched against the IPv4 pair.
  struct Case {
    const char* listen;
    std::vector<std::int64_t> pids;
  } cases[] = {{"127.0.0.1", {10}}, {" ::1 ", {12}}, {"0.0.0.0", {10}}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> pids;
    for (const DNSPortBinding& b : dnsPortConflictBindingsForAddress(77, c.listen, t.fn())) pids.push_back(b.PID);
    EXPECT_EQ(pids, c.pids) << c.listen;
  }
  std::vector<std::int64_t> all;
  for (const DNSPortBinding& b : dnsPortConflictBindings(77, t.fn())) all.push_back(b.PID);
  EXPECT_EQ(all, (std::vector<std::int64_t>{10, 12}));

  struct Pred {
    const char* address;
    std::int64_t owner;
    bool conflict;
  } preds[] = {{"0.0.0.0", 5, true},     {" 127.0.0.1 ", 5, true},   {"::", 5, true},
               {"::1", 5, true},         {"192.168.1.10", 5, false}, {"127.0.0.1", 0, false},
               {"127.0.0.1", -1, false}, {"127.0.0.1", 77, false}};
  for (const Pred& p : preds) EXPECT_EQ(isDNSPortBindingConflict(p.address, p.owner, 77), p.conflict) << p.address;
}

// One other owner at a time against both listening addresses and the any-loopback check.
TEST(DNSPortBindingsTest, ConflictTable) {
  struct Case {
    Bytes v4, v6;  // one row in one family
    bool for127, forV6, any;
  } cases[] = {
      {table(1, {v4Row({0, 0, 0, 0}, 53, 10)}), {}, true, false, true},
      {table(1, {v4Row({127, 0, 0, 1}, 53, 10)}), {}, true, false, true},
      {{}, table(1, {v6Row(v6(0), 0, 53, 10)}), false, true, true},
      {{}, table(1, {v6Row(v6(1), 0, 53, 10)}), false, true, true},
      {table(1, {v4Row({192, 168, 1, 10}, 53, 10)}), {}, false, false, false},
      {table(1, {v4Row({127, 0, 0, 53}, 53, 10)}), {}, false, false, false},
      {{}, table(1, {v6Row(v6(1, 0xfe), 0, 53, 10)}), false, false, false},
      {table(1, {v4Row({127, 0, 0, 1}, 53, 77)}), {}, false, false, false},  // the proxy itself
      {table(1, {v4Row({0, 0, 0, 0}, 53, 0)}), {}, false, false, false},     // pid 0
      {table(1, {v4Row({0, 0, 0, 0}, 5353, 10)}), {}, false, false, false},  // another port
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FakeTables t;
    // An empty image is not registered at all, so that family answers the size query with 0
    // instead of serving a table without rows.
    if (!c.v4.empty()) t.images[2] = c.v4;
    if (!c.v6.empty()) t.images[23] = c.v6;
    EXPECT_EQ(!dnsPortConflictBindingsForAddress(77, "127.0.0.1", t.fn()).empty(), c.for127) << i;
    EXPECT_EQ(!dnsPortConflictBindingsForAddress(77, "::1", t.fn()).empty(), c.forV6) << i;
    EXPECT_EQ(!dnsPortConflictBindings(77, t.fn()).empty(), c.any) << i;
  }
}

TEST(DNSPortBindingsTest, TheKeyNamesEachOwnerWithItsPort) {
  // The input has "::" first; sorting the finished texts puts "0" before "[", so the order of the
  // list does not change the key.
  EXPECT_EQ(dnsConflictBindingKey({{"::", 53, 4, false}, {"0.0.0.0", 53, 4, false}}),
            "0.0.0.0:53 PID=4, [::]:53 PID=4");
  EXPECT_EQ(dnsConflictBindingKey({}), "");
}

}  // namespace
}  // namespace vk

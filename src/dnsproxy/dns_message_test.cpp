#include "dnsproxy/dns_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vk {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes u16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)}; }

Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

Bytes header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0) {
  return cat({u16(id), u16(flags), u16(qd), u16(an), u16(ns), u16(ar)});
}

// Labels as given (case kept) and the zero byte.
Bytes wire(const std::string& dotted) {
  Bytes out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
               dotted.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

Bytes ptr(unsigned offset) {
  return {static_cast<std::uint8_t>(0xc0 | (offset >> 8)), static_cast<std::uint8_t>(offset)};
}

Bytes question(const Bytes& name, unsigned type, unsigned cls = 1) { return cat({name, u16(type), u16(cls)}); }

Bytes record(const Bytes& name, unsigned type, std::uint32_t ttl, const Bytes& data, unsigned cls = 1) {
  return cat({name, u16(type), u16(cls), u32(ttl), u16(static_cast<unsigned>(data.size())), data});
}

Bytes a(std::uint32_t ttl, Bytes ip, const Bytes& owner = ptr(12)) { return record(owner, 1, ttl, ip); }

// A response to "example.com A" with the given records after the question.
Bytes answer(unsigned ancount, std::initializer_list<Bytes> records) {
  Bytes out = cat({header(0x1234, 0x8180, 1, ancount), question(wire("example.com"), 1)});
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// ---- names ----

struct NameCase {
  const char* title;
  Bytes msg;
  std::size_t offset;
  int depth;
  bool ok;
  std::string name;
  std::size_t next;
};

// A chain of n pointers after the name "a" at 12; the last pointer is at 15 + 2 * (n - 1) and
// the read starts there.
Bytes pointerChain(unsigned n) {
  Bytes out = cat({header(1, 0, 1, 0), wire("a")});
  for (unsigned i = 0; i < n; ++i) {
    Bytes p = ptr(i == 0 ? 12 : 15 + 2 * (i - 1));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class DNSReadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DNSReadNameTest, Reads) {
  const NameCase& c = GetParam();
  DNSNameRead r = dnsReadName(c.msg, c.offset, c.depth);
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.name, c.name);
  if (c.ok) {
    EXPECT_EQ(r.next, c.next);
  }
}

const Bytes kHeader = header(1, 0, 1, 0);

INSTANTIATE_TEST_SUITE_P(
    Wire, DNSReadNameTest,
    ::testing::Values(
        NameCase{"mixed_case", cat({kHeader, wire("MAIL.Example.COM")}), 12, 0, true, "mail.example.com", 30},
        NameCase{"root", cat({kHeader, Bytes{0}}), 12, 0, true, "", 13},
        NameCase{"ends_in_pointer", cat({kHeader, wire("example.com"), Bytes{4, 'm', 'a', 'i', 'l'}, ptr(12)}), 25, 0,
                 true, "mail.example.com", 32},
        NameCase{"only_a_pointer", cat({kHeader, wire("Example.com"), ptr(12)}), 25, 0, true, "example.com", 27},
        NameCase{"pointer_to_root", cat({kHeader, Bytes{0, 1, 'x'}, ptr(12)}), 13, 0, true, "x", 17},
        NameCase{"forward_pointer", cat({kHeader, ptr(14), wire("fwd.example")}), 12, 0, true, "fwd.example", 14},
        NameCase{"label_with_trailing_dot_byte", cat({kHeader, Bytes{1, 'a', 2, 'b', '.', 0}}), 12, 0, true, "a.b", 18},
        NameCase{"unicode_lower_case", cat({kHeader, Bytes{4, 0xc3, 0x84, 'B', 'c', 0}}), 12, 0, true,
                 "\xc3\xa4"
                 "bc",
                 18},
        NameCase{"eight_pointers", pointerChain(8), 29, 0, true, "a", 31},
        NameCase{"nine_pointers", pointerChain(9), 31, 0, false, "", 0},
        NameCase{"self_pointer", cat({kHeader, ptr(12)}), 12, 0, false, "", 0},
        NameCase{"two_pointer_loop", cat({kHeader, ptr(14), ptr(12)}), 12, 0, false, "", 0},
        NameCase{"start_depth_8", cat({kHeader, wire("a")}), 12, 8, true, "a", 15},
        NameCase{"start_depth_9", cat({kHeader, wire("a")}), 12, 9, false, "", 0},
        NameCase{"negative_depth", cat({kHeader, wire("a")}), 12, -1, false, "", 0},
        NameCase{"length_64", cat({kHeader, Bytes{64}, Bytes(64, 'a'), Bytes{0}}), 12, 0, false, "", 0},
        NameCase{"length_128", cat({kHeader, Bytes{128, 'a', 0}}), 12, 0, false, "", 0},
        NameCase{"label_cut_off", cat({kHeader, Bytes{5, 'a', 'b', 'c'}}), 12, 0, false, "", 0},
        NameCase{"no_terminator", cat({kHeader, Bytes{1, 'a'}}), 12, 0, false, "", 0},
        NameCase{"pointer_cut_off", cat({kHeader, Bytes{1, 'a', 0xc0}}), 12, 0, false, "", 0},
        NameCase{"pointer_past_end", cat({kHeader, ptr(0x3fff)}), 12, 0, false, "", 0},
        NameCase{"offset_past_end", kHeader, 12, 0, false, "", 0},
        NameCase{"empty_message", Bytes{}, 0, 0, false, "", 0}),
    [](const auto& p) { return std::string(p.param.title); });

// ---- names written in labels alone ----

// The end of a name with no pointer, where the full reader would end too; nothing for any other
// name, which the full reader then reads or refuses.
TEST(DNSPlainNameEnd, LabelsAloneOnly) {
  struct Case {
    const char* title;
    Bytes msg;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"plain", cat({kHeader, wire("Example.com")}), 25},
      {"root", cat({kHeader, Bytes{0}}), 13},
      {"label_of_63", cat({kHeader, Bytes{63}, Bytes(63, 'a'), Bytes{0}}), 77},
      {"ends_in_pointer", cat({kHeader, Bytes{1, 'a'}, ptr(12)}), std::nullopt},
      {"only_a_pointer", cat({kHeader, ptr(12)}), std::nullopt},
      {"length_64", cat({kHeader, Bytes{64}, Bytes(64, 'a'), Bytes{0}}), std::nullopt},
      {"label_cut_off", cat({kHeader, Bytes{5, 'a', 'b', 'c'}}), std::nullopt},
      {"no_terminator", cat({kHeader, Bytes{1, 'a'}}), std::nullopt},
      {"offset_past_end", kHeader, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dnsPlainNameEnd(c.msg, 12), c.end) << c.title;
    std::string name;
    if (c.end) EXPECT_EQ(dnsReadNameInto(c.msg, 12, 0, name), c.end) << c.title;
  }
}

// ---- question name and type ----

struct QuestionCase {
  const char* title;
  Bytes msg;
  std::string name;
  std::string type;
};

class DNSQuestionTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(DNSQuestionTest, NameAndType) {
  const QuestionCase& c = GetParam();
  EXPECT_EQ(dnsQuestionName(c.msg), c.name);
  EXPECT_EQ(dnsQuestionType(c.msg), c.type);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, DNSQuestionTest,
    ::testing::Values(
        QuestionCase{"eleven_bytes", Bytes(11, 0), "", ""},
        QuestionCase{"header_only", header(1, 0x0100, 1, 0), "", ""},
        QuestionCase{"a", cat({header(1, 0x0100, 1, 0), question(wire("Example.com"), 1)}), "example.com", "A"},
        QuestionCase{"aaaa", cat({header(1, 0x0100, 1, 0), question(wire("example.com"), 28)}), "example.com", "AAAA"},
        QuestionCase{"type_64", cat({header(1, 0x0100, 1, 0), question(wire("example.com"), 64)}), "example.com",
                     "TYPE64"},
        QuestionCase{"root_question", cat({header(1, 0x0100, 1, 0), question(Bytes{0}, 2)}), "", "NS"},
        QuestionCase{"type_one_byte", cat({header(1, 0x0100, 1, 0), wire("example.com"), Bytes{0}}), "example.com", ""},
        QuestionCase{"pointer_loop", cat({header(1, 0x0100, 1, 0), ptr(12), u16(1), u16(1)}), "", ""},
        QuestionCase{"forward_pointer", cat({header(1, 0x0100, 1, 0), ptr(18), u16(28), u16(1), wire("Fwd.example")}),
                     "fwd.example", "AAAA"},
        // The first question is read at 12 whatever QDCOUNT says.
        QuestionCase{"qdcount_zero", cat({header(1, 0x0100, 0, 0), question(wire("example.com"), 1)}), "example.com",
                     "A"}),
    [](const auto& p) { return std::string(p.param.title); });

TEST(DNSTypeText, KnownAndOtherNumbers) {
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {1, "A"},    {2, "NS"},     {5, "CNAME"}, {12, "PTR"},  {15, "MX"},     {16, "TXT"},      {28, "AAAA"},
      {33, "SRV"}, {65, "HTTPS"}, {0, "TYPE0"}, {6, "TYPE6"}, {64, "TYPE64"}, {255, "TYPE255"}, {65535, "TYPE65535"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(dnsTypeText(type), text) << type;
}

// ---- A records ----

struct ARecordsCase {
  const char* title;
  Bytes msg;
  std::vector<std::string> addresses;
  std::uint32_t ttl;
};

class DNSAnswerARecordsTest : public ::testing::TestWithParam<ARecordsCase> {};

TEST_P(DNSAnswerARecordsTest, Collects) {
  const ARecordsCase& c = GetParam();
  DNSARecords got = dnsAnswerARecordsWithTTL(c.msg);
  EXPECT_EQ(got.addresses, c.addresses);
  EXPECT_EQ(got.minTTL, c.ttl);
}

using Addrs = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Wire, DNSAnswerARecordsTest,
    ::
        testing::
            Values(ARecordsCase{"short_message", Bytes(11, 0), {}, 0}, ARecordsCase{"no_answers", answer(0, {}), {}, 0},
                   ARecordsCase{"one", answer(1, {a(60, {203, 0, 113, 10})}), Addrs{"203.0.113.10"}, 60},
                   ARecordsCase{"repeat_keeps_first_ttl", answer(2, {a(300, {1, 2, 3, 4}), a(30, {1, 2, 3, 4})}),
                                Addrs{"1.2.3.4"}, 300},
                   ARecordsCase{"smaller_ttl_wins", answer(2, {a(300, {1, 2, 3, 4}), a(120, {5, 6, 7, 8})}),
                                Addrs{"1.2.3.4", "5.6.7.8"}, 120},
                   ARecordsCase{"zero_ttl_is_replaced", answer(2, {a(0, {1, 2, 3, 4}), a(300, {5, 6, 7, 8})}),
                                Addrs{"1.2.3.4", "5.6.7.8"}, 300},
                   ARecordsCase{"later_zero_ttl_counts", answer(2, {a(300, {1, 2, 3, 4}), a(0, {5, 6, 7, 8})}),
                                Addrs{"1.2.3.4", "5.6.7.8"}, 0},
                   ARecordsCase{
                       "cname_then_a",
                       answer(3, {record(ptr(12), 5, 100, wire("cdn.example.net")), a(50, {198, 51, 100, 1}, ptr(41)), a(70, {198, 51, 100, 2}, ptr(41))}),
                       Addrs{"198.51.100.1", "198.51.100.2"}, 50},
                   ARecordsCase{"only_aaaa", answer(1, {record(ptr(12), 28, 60, Bytes(16, 1))}), {}, 0},
                   ARecordsCase{
                       "third_record_cut_off",
                       [] {
                         Bytes m = answer(3, {a(60, {1, 1, 1, 1}), a(60, {2, 2, 2, 2}), a(60, {3, 3, 3, 3})});
                         m.resize(m.size() - 1);
                         return m;
                       }(),
                       Addrs{"1.1.1.1", "2.2.2.2"}, 60},
                   ARecordsCase{"record_header_cut_off",
                                cat({answer(2, {a(60, {1, 1, 1, 1})}), ptr(12), u16(1), u16(1), u16(0)}),
                                Addrs{"1.1.1.1"}, 60},
                   ARecordsCase{"ancount_past_the_records", answer(5, {a(60, {1, 1, 1, 1})}), Addrs{"1.1.1.1"}, 60},
                   ARecordsCase{"class_not_looked_at", answer(1, {record(ptr(12), 1, 60, {9, 9, 9, 9}, 3)}),
                                Addrs{"9.9.9.9"}, 60},
                   ARecordsCase{"a_with_wrong_length_stepped_over",
                                answer(2, {record(ptr(12), 1, 10, {1, 2, 3, 4, 5}), a(60, {4, 3, 2, 1})}),
                                Addrs{"4.3.2.1"}, 60},
                   ARecordsCase{"uncompressed_owner", answer(1, {a(60, {8, 8, 4, 4}, wire("example.com"))}),
                                Addrs{"8.8.4.4"}, 60},
                   ARecordsCase{"two_questions",
                                cat({header(1, 0x8180, 2, 1), question(wire("a.example"), 1), question(ptr(12), 28),
                                     a(60, {7, 7, 7, 7})}),
                                Addrs{"7.7.7.7"}, 60},
                   ARecordsCase{"question_name_broken",
                                cat({header(1, 0x8180, 1, 1), Bytes{0x40}, u16(1), u16(1), a(60, {1, 1, 1, 1})}),
                                {},
                                0},
                   ARecordsCase{"question_cut_off", cat({header(1, 0x8180, 1, 0), wire("example.com"), u16(1)}), {}, 0},
                   ARecordsCase{"qdcount_past_the_questions",
                                cat({header(1, 0x8180, 3, 1), question(wire("example.com"), 1)}),
                                {},
                                0},
                   ARecordsCase{"max_ttl", answer(1, {a(0xffffffffu, {1, 2, 3, 4})}), Addrs{"1.2.3.4"}, 0xffffffffu},
                   // Repeats are found both among the first few addresses and once there are many.
                   [] {
                     std::vector<Bytes> records;
                     Addrs want;
                     for (std::uint8_t i = 1; i <= 40; ++i) {
                       records.push_back(a(60, {10, 0, 0, i}));
                       want.push_back("10.0.0." + std::to_string(i));
                       if (i == 2 || i == 35) records.push_back(a(60, {10, 0, 0, 1}));
                     }
                     records.push_back(a(60, {10, 0, 0, 40}));
                     Bytes m = answer(static_cast<unsigned>(records.size()), {});
                     for (const Bytes& r : records) m.insert(m.end(), r.begin(), r.end());
                     return ARecordsCase{"many_with_repeats", m, want, 60};
                   }()),
    [](const auto& p) { return std::string(p.param.title); });

// ---- building an A query ----

TEST(BuildDNSAQuery, GoldenBytes) {
  auto q = buildDNSAQuery("Example.COM", 0x1234);
  ASSERT_TRUE(q.has_value()) << q.error().message();
  const Bytes want = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 7,    'e', 'x',
                      'a',  'm',  'p',  'l',  'e',  3,    'c',  'o',  'm',  0,    0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(*q, want);
}

TEST(BuildDNSAQuery, ReadsBack) {
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes, the longest name.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://Mail.Example.com/path?x=1  ", "mail.example.com"},
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"a-1.b", "a-1.b"},
      {"localhost", "localhost"},
      {longest, longest},
  };
  for (const auto& [input, name] : cases) {
    auto q = buildDNSAQuery(input, 0xbeef);
    ASSERT_TRUE(q.has_value()) << input << ": " << q.error().message();
    EXPECT_EQ(dnsQuestionName(*q), name);
    EXPECT_EQ(dnsQuestionType(*q), "A");
    auto h = dnsReadHeader(*q);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->id, 0xbeef);
    EXPECT_FALSE(h->qr());
    EXPECT_TRUE(h->rd());
    EXPECT_EQ(h->qdcount, 1);
    EXPECT_EQ(q->size(), 12 + name.size() + 2 + 4);
  }
}

TEST(BuildDNSAQuery, Refuses) {
  const std::string label63(63, 'a');
  const std::string name254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com.", "invalid domain label \"\""},
      {std::string(64, 'a') + ".com", "invalid domain label \"" + std::string(64, 'a') + "\""},
      {name254, "invalid domain"},
      {"", "invalid domain"},
      {"   ", "invalid domain"},
      {"https:///path", "invalid domain"},
      {"a..b", "invalid domain label \"\""},
      {"exa_mple.com", "unsupported character in domain label \"exa_mple\""},
      {"ok.exa mple", "unsupported character in domain label \"exa mple\""},
      {"пример.рф", "unsupported character in domain label \"пример\""},
      {"a\"b.com", "unsupported character in domain label \"a\\\"b\""},
      // Labels are checked in order, so the first bad one decides.
      {"exa_mple..com", "unsupported character in domain label \"exa_mple\""},
  };
  for (const auto& [input, message] : cases) {
    auto q = buildDNSAQuery(input, 1);
    ASSERT_FALSE(q.has_value()) << input;
    EXPECT_EQ(q.error().message(), message) << input;
  }
}

// ---- header, SERVFAIL, TC reply ----

TEST(DNSHeader, ReadsEveryField) {
  const Bytes msg = header(0xabcd, 0xfbff, 1, 2, 3, 4);
  auto h = dnsReadHeader(msg);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->id, 0xabcd);
  EXPECT_TRUE(h->qr());
  EXPECT_EQ(h->opcode(), 0x0f);
  EXPECT_TRUE(h->tc());
  EXPECT_TRUE(h->rd());
  EXPECT_TRUE(h->ra());
  EXPECT_EQ(h->rcode(), 0x0f);
  EXPECT_EQ(h->qdcount, 1);
  EXPECT_EQ(h->ancount, 2);
  EXPECT_EQ(h->nscount, 3);
  EXPECT_EQ(h->arcount, 4);

  auto q = dnsReadHeader(header(1, 0x2800, 0, 0));  // opcode 5, nothing else
  ASSERT_TRUE(q.has_value());
  EXPECT_FALSE(q->qr());
  EXPECT_EQ(q->opcode(), 5);
  EXPECT_FALSE(q->tc());
  EXPECT_FALSE(q->rd());
  EXPECT_FALSE(q->ra());
  EXPECT_EQ(q->rcode(), 0);

  EXPECT_FALSE(dnsReadHeader(Bytes(11, 0xff)).has_value());
}

TEST(DNSIsResponse, NeedsHeaderAndQR) {
  const Bytes query = cat({header(7, 0x0100, 1, 0), question(wire("example.com"), 1)});
  const std::vector<std::pair<Bytes, bool>> cases = {
      {Bytes{}, false},
      {Bytes{0, 0, 0x80, 0, 0}, false},  // QR set but no whole header
      {Bytes(11, 0xff), false},
      {query, false},
      {header(7, 0x8000, 0, 0), true},
      {answer(1, {a(60, {1, 2, 3, 4})}), true},
      {buildDNSServFail(query), true},
      {buildDNSTruncatedReply(query), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(dnsIsResponse(cases[i].first), cases[i].second) << i;
}

// A query with an EDNS OPT record in the additional section.
const Bytes kQueryWithOPT = cat({header(0xabcd, 0x0120, 1, 0, 0, 1), question(wire("Example.com"), 1), Bytes{0},
                                 u16(41), u16(1232), u32(0), u16(0)});

TEST(BuildDNSServFail, GoldenBytes) {
  Bytes want = kQueryWithOPT;
  const Bytes head = {0xab, 0xcd, 0x81, 0xa2, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy(head.begin(), head.end(), want.begin());
  EXPECT_EQ(buildDNSServFail(kQueryWithOPT), want);
}

TEST(BuildDNSServFail, FlagBits) {
  struct Case {
    unsigned flags;
    unsigned want;
  };
  const std::vector<Case> cases = {
      {0x0120, 0x81a2},                    // RD and AD kept
      {0x0000, 0x8082}, {0x7f00, 0xff82},  // opcode, AA, TC, RD kept
      {0x01f0, 0x81f2},                    // Z, AD, CD kept; RA set
      {0x010f, 0x8182},                    // a query's stray RCODE replaced
      {0x8183, 0x8182},                    // already QR: stays a SERVFAIL
  };
  for (const Case& c : cases) {
    const Bytes q = cat({header(0x0102, c.flags, 1, 3, 4, 5), question(wire("a.example"), 1)});
    const Bytes got = buildDNSServFail(q);
    ASSERT_EQ(got.size(), q.size());
    auto h = dnsReadHeader(got);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(static_cast<unsigned>((h->flags1 << 8) | h->flags2), c.want) << std::hex << c.flags;
    EXPECT_EQ(h->id, 0x0102);
    EXPECT_EQ(h->qdcount, 1);
    EXPECT_EQ(h->ancount + h->nscount + h->arcount, 0);
    EXPECT_TRUE(std::equal(got.begin() + 12, got.end(), q.begin() + 12));
  }
}

TEST(BuildDNSServFail, AnyDatagramWithAHeader) {
  EXPECT_TRUE(buildDNSServFail(Bytes(11, 0)).empty());
  EXPECT_TRUE(buildDNSServFail(Bytes{}).empty());
  // Header only, and a question that cannot be read: still answered, bytes kept as they are.
  EXPECT_EQ(buildDNSServFail(header(5, 0x0100, 1, 0)), header(5, 0x8182, 1, 0));
  const Bytes loop = cat({header(5, 0x0100, 1, 0), ptr(12), u16(1), u16(1)});
  EXPECT_EQ(buildDNSServFail(loop), cat({header(5, 0x8182, 1, 0), ptr(12), u16(1), u16(1)}));
}

TEST(BuildDNSTruncatedReply, HeaderAndQuestionOnly) {
  const Bytes got = buildDNSTruncatedReply(kQueryWithOPT);
  // QR, TC and RA set, RD and AD kept, RCODE 0; the OPT record dropped with its count; the
  // question's spelling kept.
  EXPECT_EQ(got, cat({header(0xabcd, 0x83a0, 1, 0, 0, 0), question(wire("Example.com"), 1)}));
  auto h = dnsReadHeader(got);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->qr());
  EXPECT_TRUE(h->tc());
  EXPECT_EQ(h->rcode(), 0);
  EXPECT_EQ(dnsQuestionName(got), "example.com");
}

TEST(BuildDNSTruncatedReply, MalformedQueries) {
  struct Case {
    const char* title;
    Bytes query;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {"short", Bytes(11, 0), {}},
      {"header_only", header(9, 0x0100, 0, 0), header(9, 0x8380, 0, 0)},
      {"stray_rcode_and_counts", cat({header(9, 0x010f, 1, 2, 3, 4), question(wire("a.example"), 1)}),
       cat({header(9, 0x8380, 1, 0), question(wire("a.example"), 1)})},
      {"two_questions", cat({header(9, 0x0100, 2, 0), question(wire("a.example"), 1), question(ptr(12), 28)}),
       cat({header(9, 0x8380, 2, 0), question(wire("a.example"), 1), question(ptr(12), 28)})},
      // The question is stepped over, not read: its pointer is copied as it is.
      {"question_pointer", cat({header(9, 0x0100, 1, 0), ptr(12), u16(1), u16(1)}),
       cat({header(9, 0x8380, 1, 0), ptr(12), u16(1), u16(1)})},
      {"question_bad_label", cat({header(9, 0x0100, 1, 0), Bytes{0x40}, u16(1), u16(1)}), header(9, 0x8380, 0, 0)},
      {"question_cut_off", cat({header(9, 0x0100, 1, 0), wire("a.example"), u16(1)}), header(9, 0x8380, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(buildDNSTruncatedReply(c.query), c.want) << c.title;
}

TEST(DNSFitsUDP, LargestDatagramPerFamily) {
  struct Case {
    std::size_t size;
    bool ipv6;
    bool want;
  };
  const std::vector<Case> cases = {
      {0, false, true},    {512, false, true},   {65507, false, true}, {65508, false, false},
      {65527, true, true}, {65528, true, false}, {65535, true, false}, {70000, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(dnsFitsUDP(c.size, c.ipv6), c.want) << c.size << " " << c.ipv6;
}

}  // namespace
}  // namespace vk

/*
 * Parses DNS messages by offset: stepping over or reading a name gives the offset after it, where
 * the fixed fields begin. The integer readers check no bounds, so callers compare the remaining
 * length first. Replies are made by copying the query and patching its header, which keeps the ID
 * for the client to match; the A query is built from scratch. Nothing is kept between calls but a
 * name buffer per thread.
 */
#include "dnsproxy/dns_message.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/ascii.h"
#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "domainrules/simple_domain_input.h"

namespace vk {
namespace {

// A name's length byte: a label's length below 0x40, a compression pointer with both top bits
// set (its low six bits the high bits of the offset); 0x40 to 0xbf are no length at all.
constexpr std::uint8_t kPointerMark = 0xc0;
constexpr std::uint8_t kPointerHighBits = 0x3f;
constexpr std::uint8_t kLabelLengthEnd = 0x40;

// Big-endian, as DNS numbers are: bytes 0x01 0x02 give 258. The caller must have made sure that
// both bytes exist.
std::uint16_t readU16(DNSBytes msg, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(msg[at]) << 8) | msg[at + 1]);
}

std::uint32_t readU32(DNSBytes msg, std::size_t at) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return (static_cast<std::uint32_t>(msg[at]) << 24) | (static_cast<std::uint32_t>(msg[at + 1]) << 16) |
         (static_cast<std::uint32_t>(msg[at + 2]) << 8) | static_cast<std::uint32_t>(msg[at + 3]);
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// Appends the raw (not yet lower-cased) text of the name at offset to out. Each level drops
// one trailing "." of its own text, as a separately read name would. Returns the offset after
// the name, or nothing.
std::optional<std::size_t> appendName(DNSBytes msg, std::size_t offset, int depth, std::string& out) {
  // The depth limit is what ends a chain of pointers that leads back to itself.
  if (depth < 0 || depth > kDNSMaxPointerDepth) return std::nullopt;
  const std::size_t start = out.size();
  bool first = true;
  std::optional<std::size_t> next;
  while (!next) {
    if (offset >= msg.size()) return std::nullopt;
    const std::uint8_t b = msg[offset];
    if (b == 0) {
      next = offset + 1;
    } else if (b >= kPointerMark) {
      if (offset + 1 >= msg.size()) return std::nullopt;
      // Fourteen bits of offset from the start of the message: 0xc0 0x0c gives 12, the first byte
      // after the header, and 0xc1 0x0c gives 268.
      const std::size_t target = (static_cast<std::size_t>(b & kPointerHighBits) << 8) | msg[offset + 1];
      if (!first) out.push_back('.');
      if (!appendName(msg, target, depth + 1, out)) return std::nullopt;
      // Reading goes on after the two pointer bytes, not where the target name ended.
      next = offset + 2;
    } else if (b >= kLabelLengthEnd) {
      return std::nullopt;
    } else {
      // The offset is below the size here, so the subtraction cannot wrap.
      if (msg.size() - offset - 1 < b) return std::nullopt;
      if (!first) out.push_back('.');
      out.append(reinterpret_cast<const char*>(msg.data() + offset + 1), b);
      offset += 1 + static_cast<std::size_t>(b);
      first = false;
    }
  }
  if (out.size() > start && out.back() == '.') out.pop_back();
  return next;
}

// Steps over a name without reading it: the byte after it, or nothing when it is malformed or
// cut off. A pointer ends the name when `pointerEnds`, and fails it otherwise.
std::optional<std::size_t> stepOverName(DNSBytes msg, std::size_t offset, bool pointerEnds) {
  while (offset < msg.size()) {
    const std::uint8_t b = msg[offset];
    if (b == 0) return offset + 1;
    if (b >= kPointerMark && pointerEnds) {
      if (offset + 1 >= msg.size()) return std::nullopt;
      return offset + 2;
    }
    if (b >= kLabelLengthEnd) return std::nullopt;  // a pointer not allowed here, or no label length at all
    if (msg.size() - offset - 1 < b) return std::nullopt;
    // Every pass moves forward by at least two bytes and no pointer is followed, so the loop ends
    // without a depth limit.
    offset += 1 + static_cast<std::size_t>(b);
  }
  return std::nullopt;
}

// For names whose text is not needed; where a pointer leads is not checked.
std::optional<std::size_t> skipName(DNSBytes msg, std::size_t offset) { return stepOverName(msg, offset, true); }

// The offset after qdcount questions from offset 12, or nothing.
std::optional<std::size_t> skipQuestions(DNSBytes msg, std::uint16_t qdcount) {
  std::size_t offset = kDNSHeaderSize;
  for (std::uint16_t i = 0; i < qdcount; ++i) {
    auto end = skipName(msg, offset);
    // Type and class take two bytes each after the name.
    if (!end || msg.size() - *end < 4) return std::nullopt;
    offset = *end + 4;
  }
  return offset;
}

// Capitals are refused, so a domain must be in lower case before its labels are checked.
bool isLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

// The counts are only what the sender claims, so loops over them must still stop at the end of the
// message.
std::optional<DNSHeader> dnsReadHeader(DNSBytes msg) {
  if (msg.size() < kDNSHeaderSize) return std::nullopt;
  DNSHeader h;
  h.id = readU16(msg, 0);
  h.flags1 = msg[kDNSFlags1Offset];
  h.flags2 = msg[kDNSFlags2Offset];
  h.qdcount = readU16(msg, kDNSQDCountOffset);
  h.ancount = readU16(msg, 6);
  h.nscount = readU16(msg, 8);
  h.arcount = readU16(msg, 10);
  return h;
}

bool dnsIsResponse(DNSBytes msg) {
  auto h = dnsReadHeader(msg);
  return h && h->qr();
}

std::optional<std::size_t> dnsReadNameInto(DNSBytes msg, std::size_t offset, int depth, std::string& name) {
  // The caller's string is reused for its capacity and is left empty on failure, never half
  // filled.
  name.clear();
  auto next = appendName(msg, offset, depth, name);
  if (!next) {
    name.clear();
    return std::nullopt;
  }
  bool ascii = true;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    c = asciiLower(c);
  }
  // The loop may have lowered some letters before it met a non-ASCII byte; lowering the whole name
  // again does them no harm.
  if (!ascii) name = toLower(name);
  return next;
}

std::optional<std::size_t> dnsPlainNameEnd(DNSBytes msg, std::size_t offset) {
  return stepOverName(msg, offset, false);
}

DNSNameRead dnsReadName(DNSBytes msg, std::size_t offset, int depth) {
  DNSNameRead r;
  auto next = dnsReadNameInto(msg, offset, depth, r.name);
  if (!next) return {};
  r.next = *next;
  r.ok = true;
  return r;
}

std::string dnsQuestionName(DNSBytes msg) {
  if (msg.size() < kDNSHeaderSize) return {};
  DNSNameRead r = dnsReadName(msg, kDNSHeaderSize, 0);
  // The root name is also "", so an empty result does not by itself mean a failed read.
  return r.ok ? std::move(r.name) : std::string();
}

std::string dnsTypeText(std::uint16_t type) {
  switch (type) {
    case 1:
      return "A";
    case 2:
      return "NS";
    case 5:
      return "CNAME";
    case 12:
      return "PTR";
    case 15:
      return "MX";
    case 16:
      return "TXT";
    case 28:
      return "AAAA";
    case 33:
      return "SRV";
    case 65:
      return "HTTPS";
    default:
      return sformat("TYPE%d", type);
  }
}

std::string dnsQuestionType(DNSBytes msg) {
  if (msg.size() < kDNSHeaderSize) return {};
  // Only the name's end matters here, but a name that cannot be read has no type either.
  std::optional<std::size_t> next = dnsPlainNameEnd(msg, kDNSHeaderSize);
  // The quick step refuses pointers, so a compressed name gets a full read that follows them; a
  // malformed one fails there too.
  if (!next) {
    thread_local std::string name;
    next = dnsReadNameInto(msg, kDNSHeaderSize, 0, name);
  }
  if (!next || msg.size() - *next < 2) return {};
  return dnsTypeText(readU16(msg, *next));
}

// A malformed or cut-off record ends the walk, and the addresses found before it are still
// returned.
DNSARecords dnsAnswerARecordsWithTTL(DNSBytes msg) {
  DNSARecords out;
  auto h = dnsReadHeader(msg);
  if (!h) return out;
  auto offset = skipQuestions(msg, h->qdcount);
  if (!offset) return out;
  // Answers hold a few addresses: a short list finds the repeats, a set once it grows long.
  constexpr std::size_t kLinearSeen = 32;
  std::array<std::uint32_t, kLinearSeen> seenList{};
  std::size_t seenCount = 0;
  std::unordered_set<std::uint32_t> seenSet;
  const auto firstSeen = [&](std::uint32_t address) {
    // Once 32 different addresses are known the set takes over for good: it received all 32 when
    // the list filled up, and the list is never written past its end.
    if (seenCount == kLinearSeen) return seenSet.insert(address).second;
    const auto seenEnd = seenList.begin() + static_cast<std::ptrdiff_t>(seenCount);
    if (std::find(seenList.begin(), seenEnd, address) != seenEnd) return false;
    seenList[seenCount++] = address;
    if (seenCount == kLinearSeen) seenSet.insert(seenList.begin(), seenList.end());
    return true;
  };
  std::size_t at = *offset;
  for (std::uint16_t i = 0; i < h->ancount; ++i) {
    auto end = skipName(msg, at);
    // The ten fixed bytes are type, class, TTL and data length: 2 + 2 + 4 + 2.
    if (!end || msg.size() - *end < 10) break;
    const std::uint16_t type = readU16(msg, *end);
    const std::uint32_t ttl = readU32(msg, *end + 4);
    const std::size_t rdlength = readU16(msg, *end + 8);
    const std::size_t data = *end + 10;
    if (msg.size() - data < rdlength) break;
    // Moved on before the filters below, so that a skipped record, such as a CNAME, is still
    // stepped over.
    at = data + rdlength;
    if (type != kDNSTypeA || rdlength != 4) continue;
    // A repeated address is dropped together with its TTL, which then has no part in the minimum.
    if (!firstSeen(readU32(msg, data))) continue;
    out.addresses.push_back(formatIPv4(IPv4Bytes{msg[data], msg[data + 1], msg[data + 2], msg[data + 3]}));
    // A zero TTL counts as no value yet.
    if (out.minTTL == 0 || ttl < out.minTTL) out.minTTL = ttl;
  }
  return out;
}

Result<std::vector<std::uint8_t>> buildDNSAQuery(std::string_view domain, std::uint16_t id) {
  const std::string name = normalizeSimpleDomainInput(domain);
  if (name.empty() || name.size() > 253) return fail("invalid domain");
  std::vector<std::uint8_t> out;
  // Each dot turns into a length byte, with one more length in front and a zero at the end, so the
  // name takes its size plus 2; type and class add 4. For "example.com" that is 12 + 11 + 6 = 29
  // bytes.
  out.reserve(kDNSHeaderSize + name.size() + 6);
  putU16(out, id);
  putU16(out, 0x0100);  // RD only
  putU16(out, 1);
  putU16(out, 0);
  putU16(out, 0);
  putU16(out, 0);
  std::string_view rest = name;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    // A zero length would end the name early, and one above 63 would no longer read as a label
    // length.
    if (label.empty() || label.size() > 63) return fail(sformat("invalid domain label %q", label));
    for (char c : label) {
      if (!isLabelChar(c)) return fail(sformat("unsupported character in domain label %q", label));
    }
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  out.push_back(0);
  putU16(out, kDNSTypeA);
  putU16(out, 1);  // IN
  return out;
}

std::vector<std::uint8_t> buildDNSServFail(DNSBytes query) {
  if (query.size() < kDNSHeaderSize) return {};
  std::vector<std::uint8_t> out(query.begin(), query.end());
  out[kDNSFlags1Offset] = static_cast<std::uint8_t>(out[kDNSFlags1Offset] | kDNSFlagQR);
  // The old response code is cleared first, or its bits would mix with the new one.
  out[kDNSFlags2Offset] =
      static_cast<std::uint8_t>((out[kDNSFlags2Offset] & ~kDNSRCodeMask) | kDNSFlagRA | kDNSRCodeServFail);
  // Bytes 6 to 11 are the answer, authority and additional counts; the question count before them
  // stays.
  for (std::size_t i = 6; i < kDNSHeaderSize; ++i) out[i] = 0;
  return out;
}

// Keeps the header and questions and drops the rest; the TC flag tells the client to ask again
// over TCP.
std::vector<std::uint8_t> buildDNSTruncatedReply(DNSBytes query) {
  auto h = dnsReadHeader(query);
  if (!h) return {};
  auto end = skipQuestions(query, h->qdcount);
  std::vector<std::uint8_t> out(query.begin(),
                                query.begin() + static_cast<std::ptrdiff_t>(end.value_or(kDNSHeaderSize)));
  out[kDNSFlags1Offset] = static_cast<std::uint8_t>(out[kDNSFlags1Offset] | kDNSFlagQR | kDNSFlagTC);
  out[kDNSFlags2Offset] = static_cast<std::uint8_t>((out[kDNSFlags2Offset] & kDNSZADCDMask) | kDNSFlagRA);
  // With unreadable questions only the header was copied, so the count must not promise any.
  if (!end) out[kDNSQDCountOffset] = out[kDNSQDCountOffset + 1] = 0;
  for (std::size_t i = 6; i < kDNSHeaderSize; ++i) out[i] = 0;
  return out;
}

// The limit itself still fits.
bool dnsFitsUDP(std::size_t size, bool ipv6) { return size <= (ipv6 ? kDNSMaxUDPPayloadIPv6 : kDNSMaxUDPPayloadIPv4); }

}  // namespace vk

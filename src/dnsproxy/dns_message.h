// Reading just what the proxy needs from raw DNS messages, and the few messages it builds.
//
// Every datagram is hostile input: every read is bounds-checked, nothing here throws or keeps
// state, and a malformed or truncated message reads as "nothing" (empty name, empty type, no
// addresses) instead of an error. All functions are safe to call from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

using DNSBytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kDNSHeaderSize = 12;
// Pointers followed in one name before it counts as a loop.
inline constexpr int kDNSMaxPointerDepth = 8;
// The largest datagram payload a UDP socket can send at all (65535 minus the IP and UDP
// headers; IPv6 has no IP header inside its payload length).
inline constexpr std::size_t kDNSMaxUDPPayloadIPv4 = 65507;
inline constexpr std::size_t kDNSMaxUDPPayloadIPv6 = 65527;

inline constexpr std::uint16_t kDNSTypeA = 1;

// The header's two flag bytes and their bits.
inline constexpr std::size_t kDNSFlags1Offset = 2;  // QR, opcode, AA, TC, RD
inline constexpr std::size_t kDNSFlags2Offset = 3;  // RA, Z, AD, CD, RCODE
inline constexpr std::uint8_t kDNSFlagQR = 0x80;
inline constexpr std::uint8_t kDNSOpcodeMask = 0x78;
inline constexpr int kDNSOpcodeShift = 3;
inline constexpr std::uint8_t kDNSFlagTC = 0x02;
inline constexpr std::uint8_t kDNSFlagRD = 0x01;
inline constexpr std::uint8_t kDNSFlagRA = 0x80;
inline constexpr std::uint8_t kDNSZADCDMask = 0x70;
inline constexpr std::uint8_t kDNSRCodeMask = 0x0f;
// Where the question count sits, big-endian.
inline constexpr std::size_t kDNSQDCountOffset = 4;

inline constexpr std::uint8_t kDNSRCodeNoError = 0;
inline constexpr std::uint8_t kDNSRCodeServFail = 2;
inline constexpr std::uint8_t kDNSRCodeNXDomain = 3;
inline constexpr std::uint8_t kDNSRCodeRefused = 5;

// The fixed 12-byte header, read big-endian.
struct DNSHeader {
  std::uint16_t id = 0;
  std::uint8_t flags1 = 0;  // byte 2: QR, opcode, AA, TC, RD
  std::uint8_t flags2 = 0;  // byte 3: RA, Z, AD, CD, RCODE
  std::uint16_t qdcount = 0;
  std::uint16_t ancount = 0;
  std::uint16_t nscount = 0;
  std::uint16_t arcount = 0;

  bool qr() const { return (flags1 & kDNSFlagQR) != 0; }
  std::uint8_t opcode() const { return static_cast<std::uint8_t>((flags1 & kDNSOpcodeMask) >> kDNSOpcodeShift); }
  bool tc() const { return (flags1 & kDNSFlagTC) != 0; }
  bool rd() const { return (flags1 & kDNSFlagRD) != 0; }
  bool ra() const { return (flags2 & kDNSFlagRA) != 0; }
  std::uint8_t rcode() const { return static_cast<std::uint8_t>(flags2 & kDNSRCodeMask); }
};

// The header, or nothing when the message is shorter than 12 bytes.
std::optional<DNSHeader> dnsReadHeader(DNSBytes msg);

// True for a datagram with a whole header and QR set: an answer, never a query to serve.
bool dnsIsResponse(DNSBytes msg);

// True for a message with a whole header that counts exactly one question, the only form the
// proxy forwards.
inline bool dnsHasOneQuestion(DNSBytes msg) {
  return msg.size() >= kDNSHeaderSize && msg[kDNSQDCountOffset] == 0 && msg[kDNSQDCountOffset + 1] == 1;
}

struct DNSNameRead {
  std::string name;      // labels joined with ".", lower-cased, no trailing dot; root is ""
  std::size_t next = 0;  // the byte after the name: after its zero byte or its first pointer
  bool ok = false;
};

// Reads the name at offset. depth counts the pointers already followed (callers pass 0); a
// depth outside 0..8 fails, so a pointer loop fails on its ninth hop. A failed read has an
// empty name and next 0.
DNSNameRead dnsReadName(DNSBytes msg, std::size_t offset, int depth);
// The same into `name` (replaced; its capacity is kept, so a buffer reused for many reads stops
// allocating): the byte after the name, or nothing with `name` empty.
std::optional<std::size_t> dnsReadNameInto(DNSBytes msg, std::size_t offset, int depth, std::string& name);

// The byte after the name at offset when it is written out in labels alone, with no pointer,
// as nearly every question is; nothing otherwise. Such a name reads (dnsReadName) exactly when
// this finds its end, and two such names with the same bytes read the same.
std::optional<std::size_t> dnsPlainNameEnd(DNSBytes msg, std::size_t offset);

// The first question's name, read at offset 12; "" when the message has no header or the
// name cannot be read.
std::string dnsQuestionName(DNSBytes msg);

// The first question's type as text ("A", "AAAA", ..., "TYPE64"); "" when the message has no
// header, the name cannot be read or the type is cut off.
std::string dnsQuestionType(DNSBytes msg);
// The text of one type number, as dnsQuestionType gives it.
std::string dnsTypeText(std::uint16_t type);

struct DNSARecords {
  std::vector<std::string> addresses;  // distinct, in message order, dotted decimal
  std::uint32_t minTTL = 0;            // smallest TTL of the collected addresses; 0 when none
};

// The IPv4 addresses of the answer section's A records. A broken question section gives
// nothing; a broken answer record ends the walk with what was collected before it.
DNSARecords dnsAnswerARecordsWithTTL(DNSBytes msg);

// A recursive A/IN query for one domain (normalised as the user's input is), with the given
// identifier. Fails with "invalid domain", "invalid domain label %q" or
// "unsupported character in domain label %q".
Result<std::vector<std::uint8_t>> buildDNSAQuery(std::string_view domain, std::uint16_t id);

// SERVFAIL for a query: the whole datagram copied with QR, RA and RCODE 2 set (opcode, AA,
// TC, RD and the Z/AD/CD bits kept) and the answer, authority and additional counts zeroed.
// Empty when the datagram has no header, so there is nothing to answer.
std::vector<std::uint8_t> buildDNSServFail(DNSBytes query);

// The reply that sends a client to TCP: the query's header with QR, TC and RA set and RCODE 0,
// its question section copied as it is, no records. When the question section cannot be
// walked the reply carries no question (QDCOUNT 0). Empty when the datagram has no header.
std::vector<std::uint8_t> buildDNSTruncatedReply(DNSBytes query);

// Whether a reply of this size can be sent back over UDP at all.
bool dnsFitsUDP(std::size_t size, bool ipv6);

}  // namespace vk

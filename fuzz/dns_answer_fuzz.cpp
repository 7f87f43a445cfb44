// The check that an upstream's datagram answers the query sent, on a query and an answer cut
// from one input (the first byte says where). Its fast path must agree with the comparison of
// the two questions, and the proxy's own replies to a query must answer it. A broken property
// aborts, so the replay run and libFuzzer both report it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_message.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "dns_answer_fuzz: broken property: %s\n", what);
  std::abort();
}

// The rule spelled out: same identifier and opcode, QR set, one question, the same question.
bool answers(std::span<const std::uint8_t> query, std::span<const std::uint8_t> answer) {
  if (query.size() < vk::kDNSHeaderSize || answer.size() < vk::kDNSHeaderSize) return false;
  if (query[0] != answer[0] || query[1] != answer[1] || (answer[2] & 0x80) == 0) return false;
  if ((query[2] & 0x78) != (answer[2] & 0x78)) return false;
  const auto q = vk::dnsQuestionIdentity(query);
  const auto a = vk::dnsQuestionIdentity(answer);
  return q && a && *q == *a;
}

// A question name written out in labels, with no pointer: the form every client sends. (A
// pointer may lead into the header, which a reply rewrites.)
bool plainQuestion(std::span<const std::uint8_t> message) {
  for (std::size_t at = vk::kDNSHeaderSize; at < message.size(); at += std::size_t{message[at]} + 1) {
    if (message[at] == 0) return true;
    if (message[at] >= 0x40) return false;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::size_t cut = std::min<std::size_t>(rest.size(), data[0] < 0xff ? data[0] : rest.size() / 2);
  const std::vector<std::uint8_t> query(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(cut));
  const std::vector<std::uint8_t> answer(rest.begin() + static_cast<std::ptrdiff_t>(cut), rest.end());

  const bool matched = vk::dnsResponseMatchesQuery(query, answer);
  check(matched == answers(query, answer), "the match is the comparison of the questions");
  check(vk::dnsResponseMatchesQuery(query, answer) == matched, "the same answer, the same verdict");
  if (matched) {
    const std::vector<std::uint8_t> copy(answer);
    check(vk::dnsResponseMatchesQuery(query, copy), "an accepted answer copied is accepted again");
  }

  // A question is answered by the proxy's own SERVFAIL and truncation replies.
  if (vk::dnsQuestionIdentity(query) && plainQuestion(query)) {
    check(vk::dnsResponseMatchesQuery(query, vk::buildDNSServFail(query)), "SERVFAIL answers the query");
    check(vk::dnsResponseMatchesQuery(query, vk::buildDNSTruncatedReply(query)), "the TC reply answers the query");
  }
  return 0;
}

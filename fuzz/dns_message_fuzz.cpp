// Every reader and builder of raw DNS messages on one input, with the properties they promise.
// A broken property aborts, so the replay run and libFuzzer both report it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ip_address.h"
#include "base/text.h"
#include "core/config.h"
#include "dnsproxy/dns_match.h"
#include "dnsproxy/dns_message.h"
#include "domainrules/simple_domain_input.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "dns_message_fuzz: broken property: %s\n", what);
  std::abort();
}

// Names are handed out lower-cased. (A label may itself hold dots, so a name can still end in
// one after its single trailing dot is dropped.)
bool lowerCased(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

const vk::VeskConfig& matchConfig() {
  static const vk::VeskConfig config = [] {
    vk::VeskConfig c;
    c.DomainSuffixes = {"example.com", "mail.example.com", "com", " Example.ORG. "};
    c.CommonDomainSuffixes = {"mail.example.com", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84"};
    c.PersonalDomainSuffixes = {"example.com", ""};
    return c;
  }();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vk::DNSBytes msg(data, size);

  // Names at every offset of the first part of the message, from the first and last depths.
  const std::size_t offsets = std::min<std::size_t>(size + 1, 512);
  for (std::size_t off = 0; off < offsets; ++off) {
    for (int depth : {0, vk::kDNSMaxPointerDepth}) {
      const vk::DNSNameRead r = vk::dnsReadName(msg, off, depth);
      if (r.ok) {
        check(r.next > off && r.next <= size, "name end inside the message");
        check(lowerCased(r.name), "name lower-cased");
      } else {
        check(r.name.empty() && r.next == 0, "failed name read is empty");
      }
    }
  }

  const auto header = vk::dnsReadHeader(msg);
  check(header.has_value() == (size >= vk::kDNSHeaderSize), "header iff 12 bytes");
  check(vk::dnsIsResponse(msg) == (header && header->qr()), "response iff QR");

  const std::string name = vk::dnsQuestionName(msg);
  const std::string type = vk::dnsQuestionType(msg);
  if (header) check(name == vk::dnsReadName(msg, vk::kDNSHeaderSize, 0).name, "question name at 12");
  if (!type.empty()) check(header && vk::dnsReadName(msg, vk::kDNSHeaderSize, 0).ok, "type needs a name");

  const vk::DNSARecords records = vk::dnsAnswerARecordsWithTTL(msg);
  check(records.addresses.size() <= (header ? header->ancount : 0u), "at most one address per record");
  check(!records.addresses.empty() || records.minTTL == 0, "no addresses, no TTL");
  for (std::size_t i = 0; i < records.addresses.size(); ++i) {
    check(vk::parseIPv4(records.addresses[i]).has_value(), "address is dotted IPv4");
    for (std::size_t j = 0; j < i; ++j) check(records.addresses[i] != records.addresses[j], "addresses distinct");
  }

  const std::vector<std::uint8_t> servfail = vk::buildDNSServFail(msg);
  if (header) {
    check(servfail.size() == size, "SERVFAIL keeps the length");
    const auto h = vk::dnsReadHeader(servfail);
    check(h && h->qr() && h->ra() && h->rcode() == vk::kDNSRCodeServFail && h->id == header->id &&
              h->qdcount == header->qdcount && h->ancount == 0 && h->nscount == 0 && h->arcount == 0,
          "SERVFAIL header");
    check(std::equal(servfail.begin() + 12, servfail.end(), data + 12), "SERVFAIL keeps the body");
  } else {
    check(servfail.empty(), "no SERVFAIL without a header");
  }

  const std::vector<std::uint8_t> tc = vk::buildDNSTruncatedReply(msg);
  if (header) {
    check(tc.size() >= vk::kDNSHeaderSize && tc.size() <= size, "TC reply inside the query");
    const auto h = vk::dnsReadHeader(tc);
    check(h && h->qr() && h->tc() && h->rcode() == 0 && h->id == header->id && h->ancount == 0 && h->nscount == 0 &&
              h->arcount == 0,
          "TC reply header");
    check(vk::dnsAnswerARecordsWithTTL(tc).addresses.empty(), "TC reply carries no address");
  } else {
    check(tc.empty(), "no TC reply without a header");
  }

  const vk::DNSProxyMatch m = vk::dnsProxyMatch(name, matchConfig());
  check(m.matched != m.rule.empty(), "matched iff a rule");
  check(m.matched || m.source == "none", "unmatched source is none");
  if (m.matched) {
    std::string n = vk::toLower(vk::trimSpace(name));
    if (!n.empty() && n.back() == '.') n.pop_back();
    check(n == m.rule || n.ends_with("." + m.rule), "name under its rule");
  }

  // The same bytes as text: a domain typed by the user, and an address.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vk::isRoutablePublicIPv4(text);
  const auto query = vk::buildDNSAQuery(text, static_cast<std::uint16_t>(size));
  if (query) {
    const std::string want = vk::normalizeSimpleDomainInput(text);
    check(query->size() == vk::kDNSHeaderSize + want.size() + 2 + 4, "query length");
    check(vk::dnsQuestionName(*query) == want, "query reads back");
    check(vk::dnsQuestionType(*query) == "A", "query type A");
    check(!vk::dnsIsResponse(*query), "query is not a response");
  }
  return 0;
}

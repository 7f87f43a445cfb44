// The reader of netsh.exe "show dnsservers" output on any bytes: it answers one of two modes or
// one of its two errors, and only the indented header lines decide.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "systemdns/dns_windows.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "netsh_dns_source_fuzz: broken property: %s\n", what);
  std::abort();
}

std::string outcome(std::string_view text) {
  auto mode = vk::parseWindowsDNSSource(text);
  return mode ? *mode : "error: " + mode.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string got = outcome(text);
  check(got == "automatic" || got == "static" || got == "error: Windows вернула несколько строк режима DNS" ||
            got == "error: не удалось достоверно определить режим DNS Windows; настройки не изменены",
        "one of the known answers");
  // A line that is not indented changes nothing; a second copy of a decided output is refused.
  check(outcome(std::string(text) + "\nDNS DHCP: x") == got, "unindented lines are ignored");
  if (got == "automatic" || got == "static") {
    check(outcome(std::string(text) + "\n" + std::string(text)) == "error: Windows вернула несколько строк режима DNS",
          "two headers are refused");
  }
  return 0;
}

// netsh.exe "show dnsservers" as Windows prints it, and as the simulated machine prints it.
#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "support/dns_machine_fixture.h"
#include "systemdns/dns_windows.h"

namespace vk {
namespace {

// Only the second line has the indent, a colon and "DNS" before that colon. The suffix line has no
// "DNS" in its label, so exactly one line sets the mode. The "\r" left at each line end does no
// harm, since only the text before the colon is examined.
const char* const englishDHCP =
    "\r\nConfiguration for interface \"Ethernet\"\r\n"
    "    DNS servers configured through DHCP:  192.0.2.1\r\n"
    "                                          192.0.2.2\r\n"
    "    Register with which suffix:           Primary only\r\n\r\n";
// The continuation lines have colons too, inside the IPv6 addresses. Their labels end at the first
// one, for example at "fe80", and contain no "DNS", so they are not taken for a second header.
const char* const englishStaticIPv6 =
    "\r\nConfiguration for interface \"Wi-Fi\"\r\n"
    "    Statically Configured DNS Servers:    2001:db8::53\r\n"
    "                                          fe80::1%12\r\n"
    "                                          fec0:0:0:ffff::1%1\r\n"
    "    Register with which suffix:           Primary only\r\n\r\n";
// The mode comes from the label alone, so "None" as the value still gives static.
const char* const englishStaticNone =
    "\r\nConfiguration for interface \"Ethernet\"\r\n"
    "    Statically Configured DNS Servers:    None\r\n"
    "    Register with which suffix:           Primary only\r\n\r\n";
// Russian Windows writes the console's code page 866; the parser reads it as the runner decoded it.
const char* const russianDHCP866 =
    "\r\n\x8d\xa0\xe1\xe2\xe0\xae\xa9\xaa\xa0 \xa8\xad\xe2\xa5\xe0\xe4\xa5\xa9\xe1\xa0 \"Ethernet\"\r\n"
    "    DNS-\xe1\xa5\xe0\xa2\xa5\xe0\xeb, \xad\xa0\xe1\xe2\xe0\xae\xa5\xad\xad\xeb\xa5 \xe7\xa5\xe0\xa5\xa7 DHCP:  "
    "fe80::1%7\r\n"
    "                                          fec0:0:0:ffff::2%1\r\n\r\n";
// The label keeps its Latin "DNS" among Cyrillic letters and has no "DHCP", which makes it static.
// The suffix line contains neither word.
const char* const russianStaticUTF8 =
    "\r\nНастройка интерфейса \"Ethernet\"\r\n"
    "    Статически настроенные DNS-серверы:    192.0.2.8\r\n"
    "    Регистрировать с суффиксом:           Только основной\r\n\r\n";

TEST(WindowsDNSSource, LayoutsOfWindows) {
  struct Case {
    const char* name;
    std::string output;
    std::string mode;  // empty: an error
    std::string error;
  };
  // The case with two header lines joins a DHCP block and a static one: the parser must fail
  // instead of choosing either. The header without the indent has the right words but still counts
  // as no header, which fixes the four leading spaces as part of the format.
  const Case cases[] = {
      {"English DHCP with a continuation line", englishDHCP, "automatic", ""},
      {"English static IPv6 continuation lines", englishStaticIPv6, "static", ""},
      {"English static without servers", englishStaticNone, "static", ""},
      {"Russian DHCP from code page 866", platform::codePageToUTF8(russianDHCP866, 866), "automatic", ""},
      {"Russian static in UTF-8", russianStaticUTF8, "static", ""},
      {"LF line ends", "Configuration for interface \"x\"\n    DNS servers configured through DHCP:  None\n",
       "automatic", ""},
      {"two header lines", std::string(englishDHCP) + englishStaticNone, "",
       "Windows вернула несколько строк режима DNS"},
      {"no header", "The filename, directory name, or volume label syntax is incorrect.\r\n\r\n", "",
       "не удалось достоверно определить режим DNS Windows; настройки не изменены"},
      {"header without the indent", "DNS servers configured through DHCP:  None\r\n", "",
       "не удалось достоверно определить режим DNS Windows; настройки не изменены"},
      {"empty", "", "", "не удалось достоверно определить режим DNS Windows; настройки не изменены"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mode = parseWindowsDNSSource(c.output);
    if (c.mode.empty()) {
      // Stops the test here if parsing succeeded, because the next line reads the error.
      ASSERT_FALSE(mode);
      EXPECT_EQ(mode.error().message(), c.error);
    } else {
      ASSERT_TRUE(mode) << mode.error().message();
      EXPECT_EQ(*mode, c.mode);
    }
  }
}

// Runs netsh.exe through a real process runner against the simulated machine, so the printed bytes
// and the code page reported by the runner are tested together with the parser.
class NetshStandInTest : public DNSMachineTest {
 protected:
  // Builds, for example, "interface ipv4 show dnsservers name=6". The last argument is passed on
  // as given, either as "name=" with an index or as the plain interface name.
  platform::ProcessOutcome show(const std::string& family, const std::string& name) {
    return runner_->run({.program = "netsh.exe", .args = {"interface", family, "show", "dnsservers", name}});
  }
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

TEST_F(NetshStandInTest, PrintsWindowsLayoutsInTheConsoleCodePage) {
  // One interface with a different mode for each family, so a mix-up of the families would show as
  // the wrong mode.
  setNetwork(simNetwork({{.index = 6, .dns4 = staticDNS("192.0.2.1,192.0.2.2"), .dns6 = dhcpDNS({})}}));
  auto out = show("ipv4", "name=6");
  EXPECT_EQ(out.exitCode, 0);
  // The output is compared whole, including the column of the continuation line and the blank line
  // at the end.
  EXPECT_EQ(out.output,
            "\r\nConfiguration for interface \"Ethernet\"\r\n"
            "    Statically Configured DNS Servers:    192.0.2.1\r\n"
            "                                          192.0.2.2\r\n"
            "    Register with which suffix:           Primary only\r\n\r\n");
  out = show("ipv6", "Ethernet");
  EXPECT_EQ(out.exitCode, 0);
  // DHCP was set up with no servers, and the listing then shows the placeholder addresses with
  // their zone.
  EXPECT_NE(out.output.find("    DNS servers configured through DHCP:  fec0:0:0:ffff::1%1\r\n"
                            "                                          fec0:0:0:ffff::2%1\r\n"),
            std::string::npos)
      << out.output;
  EXPECT_EQ(*parseWindowsDNSSource(out.output), "automatic");

  // Only the language changes; the network set above stays, so the modes expected below are the
  // same as in English.
  setMachineValue("uiLanguage", "ru-RU");
  out = show("ipv6", "name=6");
  EXPECT_EQ(out.exitCode, 0);
  // "Настройка интерфейса" in code page 866, not UTF-8, and the runner told which code page.
  EXPECT_NE(out.output.find("\x8d\xa0\xe1\xe2\xe0\xae\xa9\xaa\xa0 \xa8\xad\xe2\xa5\xe0\xe4\xa5\xa9\xe1\xa0"),
            std::string::npos);
  // The UTF-8 spelling must be absent: the runner hands over the raw bytes, and converting them is
  // left to its caller.
  EXPECT_EQ(out.output.find("Настройка"), std::string::npos);
  EXPECT_EQ(out.outputCodePage, 866u);
  // Uses the code page the runner reported instead of a fixed 866, as a caller has to do.
  const std::string text = platform::codePageToUTF8(out.output, out.outputCodePage);
  EXPECT_NE(text.find("\r\nНастройка интерфейса \"Ethernet\"\r\n    DNS-серверы, настроенные через DHCP:  "),
            std::string::npos)
      << text;
  EXPECT_EQ(*parseWindowsDNSSource(text), "automatic");
  out = show("ipv4", "name=6");
  EXPECT_EQ(*parseWindowsDNSSource(platform::codePageToUTF8(out.output, out.outputCodePage)), "static");

  out = show("ipv4", "name=99");
  EXPECT_EQ(out.exitCode, 1);
  // No interface has index 99. The parser must return an error for such output and not fall back
  // to a default mode.
  EXPECT_FALSE(parseWindowsDNSSource(out.output));
}

}  // namespace
}  // namespace vk

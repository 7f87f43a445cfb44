/*
 * Checks how configuration values are normalised, how the record is written and read as JSON, and
 * how its files are loaded and saved. The normalisation and JSON tests work on records and strings
 * alone. The file tests use a fixture that redirects the folders, and go through the same loaders
 * and savers as the service and the GUI, including the cached service load.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/config_json.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/own_loopback.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::readFile;
using testing::writeFile;

// Makes one change to the defaults and normalises the result, so that a test's expectation hangs
// on the fields it set.
VeskConfig normalizedWith(auto change) {
  VeskConfig c = defaultConfig();
  change(c);
  return normalizeConfigValues(c);
}

TEST(NormalizeConfig, TTLBounds) {
  // Zero and negative values become the default of 60, not the lower bound of 1, while values
  // above 1440 minutes, one day, are capped: 5000 gives 1440.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 60},      {-3, 60},     {1, 1},
                                                         {1440, 1440}, {5000, 1440}, {90, 90}};
  for (auto [in, want] : cases) {
    EXPECT_EQ(normalizedWith([&](VeskConfig& c) { c.AppRouteTTLMinutes = in; }).AppRouteTTLMinutes, want) << in;
  }
}

TEST(NormalizeConfig, MatchDNSForms) {
  const std::pair<const char*, const char*> cases[] = {
      {" 1.1.1.1 ", "1.1.1.1"},
      {"127.0.0.53", "127.0.0.53"},
      {"dns.example", kDefaultMatchDNS},
      {"2001:db8::53", kDefaultMatchDNS},
      {"01.1.1.1", kDefaultMatchDNS},
      {"", kDefaultMatchDNS},
      // IPv4-mapped spellings become dotted, so route.exe and answer comparison see one form.
      {"::ffff:1.1.1.1", "1.1.1.1"},
      {"::ffff:101:101", "1.1.1.1"},
      // Addresses queries must not go to: the proxy's own, "this network", multicast, broadcast.
      {"127.0.0.1", kDefaultMatchDNS},
      {"::ffff:127.0.0.1", kDefaultMatchDNS},
      {"0.0.0.0", kDefaultMatchDNS},
      {"0.1.2.3", kDefaultMatchDNS},
      {"224.0.0.251", kDefaultMatchDNS},
      {"239.255.255.250", kDefaultMatchDNS},
      {"255.255.255.255", kDefaultMatchDNS},
      {"223.255.255.254", "223.255.255.254"},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(normalizedWith([&](VeskConfig& c) { c.MatchDNS = in; }).MatchDNS, want) << in;
  }
  // Loopback beyond this machine's own (the simulated machine's outside servers) is a server.
  const std::string other = platform::isOwnLoopbackIPv4({127, 0, 0, 53}) ? kDefaultMatchDNS : "127.0.0.53";
  EXPECT_EQ(normalizedWith([&](VeskConfig& c) { c.MatchDNS = "127.0.0.53"; }).MatchDNS, other);
}

TEST(ConfigAddresses, EmptyFieldsAndAddressesOfTheirFormPass) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" 10.0.0.1 ", " 1.1.1.1 "},
      {"127.0.10.1", "::ffff:1.1.1.1"},
  };
  for (auto [gateway, matchDNS] : cases) {
    // Starts from a zero record, not the defaults, so the first row really checks two empty
    // fields.
    VeskConfig c;
    c.Gateway = gateway;
    c.MatchDNS = matchDNS;
    const Status checked = checkConfigAddresses(c);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a passing status.
    EXPECT_TRUE(checked) << gateway << " / " << matchDNS << ": " << checked.error().message();
  }
}

TEST(NormalizeConfig, GatewayOtherDNSAndLists) {
  const VeskConfig c = normalizedWith([](VeskConfig& x) {
    x.Gateway = "  ";
    x.OtherDNS = "9.9.9.9";
    // Trimming and lower-casing make the first two entries equal, so one example.com remains. The
    // empty entry, the bare star and the name with a blank inside are dropped.
    x.DomainSuffixes = {" Example.COM", "example.com", "a.org", "", "*", "exa mple.com", "Пример.рф"};
    // Case and the trailing dot are removed, so both spellings fold into b.example, and the entry
    // starting with # is dropped.
    x.CommonDomainSuffixes = {"B.example.", "b.example", "#comment"};
    x.PersonalDomainSuffixes = {"x..y"};
    x.TrackedApps = {"\"C:\\A\\app.exe\"", "c:\\a\\APP.exe", " "};
  });
  EXPECT_EQ(c.Gateway, "192.168.101.1");
  EXPECT_EQ(c.OtherDNS, "");
  // The canonical form of the two layers, names outside ASCII in punycode, the rest left out.
  EXPECT_EQ(c.DomainSuffixes, (std::vector<std::string>{"a.org", "example.com", "xn--e1afmkfd.xn--p1ai"}));
  EXPECT_EQ(c.CommonDomainSuffixes, std::vector<std::string>{"b.example"});
  EXPECT_TRUE(c.PersonalDomainSuffixes.empty());
  // The surrounding quotes are stripped and paths are compared without regard to case; the first
  // spelling is the one kept.
  EXPECT_EQ(c.TrackedApps, std::vector<std::string>{"C:\\A\\app.exe"});
  EXPECT_EQ(normalizedWith([](VeskConfig& x) { x.Gateway = " vpn.local "; }).Gateway, "vpn.local");
}

// Pins the exact text, so a new or moved field shows up here. The false allow_risky_vpn_driver is
// left out while the other false switches are written, and tracked_apps appears even when empty,
// because only fields marked omitEmpty disappear.
TEST(ConfigJSON, DefaultsWriteInKeyOrderWithOmissions) {
  EXPECT_EQ(encodeConfigIndented(defaultConfig()),
            "{\n"
            "  \"gateway\": \"192.168.101.1\",\n"
            "  \"match_dns\": \"8.8.8.8\",\n"
            "  \"dns_proxy_enabled\": false,\n"
            "  \"app_monitor_enabled\": false,\n"
            "  \"app_auto_route_enabled\": false,\n"
            "  \"app_route_ttl_minutes\": 60,\n"
            "  \"domain_suffixes\": [\n"
            "    \"chatgpt.com\",\n"
            "    \"ggpht.com\",\n"
            "    \"googlevideo.com\",\n"
            "    \"instagram.com\",\n"
            "    \"openai.com\",\n"
            "    \"youtube.com\",\n"
            "    \"ytimg.com\"\n"
            "  ],\n"
            "  \"tracked_apps\": []\n"
            "}");
}

TEST(ConfigJSON, FullRecordRoundTripsByteExact) {
  VeskConfig c = defaultConfig();
  c.Gateway = "127.0.0.2";
  c.MatchDNS = "127.0.0.3";
  c.DNSProxyEnabled = true;
  c.AllowRiskyVPNDriver = true;
  c.RiskyVPNDriverConsent = "v2:abc";
  c.DomainSuffixes = {"a.example"};
  c.CommonDomainSuffixes = {"a.example"};
  c.PersonalDomainSuffixes = {"b.example"};
  c.TrackedApps = {"app.exe"};
  const std::string once = encodeConfigCompact(c);
  EXPECT_EQ(once,
            R"({"gateway":"127.0.0.2","match_dns":"127.0.0.3","dns_proxy_enabled":true,"app_monitor_enabled":false,)"
            R"("app_auto_route_enabled":false,"allow_risky_vpn_driver":true,"risky_vpn_driver_consent":"v2:abc",)"
            R"("app_route_ttl_minutes":60,"domain_suffixes":["a.example"],"common_domain_suffixes":["a.example"],)"
            R"("personal_domain_suffixes":["b.example"],"tracked_apps":["app.exe"]})");
  // Decoding over a zero record leaves no default to cover for a lost key: a non-zero field that
  // did not survive the trip would differ from c.
  auto back = decodeConfigOver(once, VeskConfig{});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  EXPECT_EQ(encodeConfigIndented(*back), encodeConfigIndented(c));
}

TEST(ConfigJSON, FileAndWireEscapeTheSameCharacters) {
  VeskConfig c = defaultConfig();
  c.TrackedApps = {"C:\\A&B\\<x>.exe"};
  c.RiskyVPNDriverConsent = "a<b>&c";
  const std::string file = encodeConfigIndented(c), wire = encodeConfigCompact(c);
  for (const std::string* form : {&file, &wire}) {
    EXPECT_EQ(form->find_first_of("<>&"), std::string::npos) << *form;
    EXPECT_NE(form->find(R"("a\u003cb\u003e\u0026c")"), std::string::npos) << *form;
    EXPECT_EQ(*decodeConfigOver(*form, VeskConfig{}), c);
  }
  // Files written before, with the characters as they are, still load.
  EXPECT_EQ(decodeConfigOver(R"({"risky_vpn_driver_consent": "a<b>&c"})", VeskConfig{})->RiskyVPNDriverConsent,
            "a<b>&c");
}

TEST(ConfigJSON, DecodeOverBase) {
  struct Case {
    const char* doc;
    std::vector<std::string> domains;  // expected after decoding over the defaults
    bool ok;
  };
  // An absent list keeps the base's entries, while [] and null both empty it. One value of the
  // wrong type fails the whole document, be it a string for a list or 1.5 for an integer. Two
  // objects in a row fail because the default extent reads the document whole.
  const Case cases[] = {
      {R"({})", defaultDomainSuffixes(), true},
      {R"({"domain_suffixes": []})", {}, true},
      {R"({"domain_suffixes": null})", {}, true},
      {R"({"domain_suffixes": ["x.org"], "unknown": 1})", {"x.org"}, true},
      {R"(null)", defaultDomainSuffixes(), true},
      {R"({"domain_suffixes": "x.org"})", {}, false},
      {R"({"app_route_ttl_minutes": 1.5})", {}, false},
      {R"([])", {}, false},
      {R"({"gateway": "a"} {"gateway": "b"})", {}, false},
      {R"({"gateway": )", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto decoded = decodeConfigOver(c.doc, defaultConfig());
    // An ASSERT because decoded is dereferenced below; a mismatch leaves the whole test, so the
    // remaining rows do not run.
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(decoded->DomainSuffixes, c.domains);
    }
  }
}

// Redirects both folder variables into a directory of the test's own, so its saves and loads land
// there. dir stays first because the overrides take its path while they are built.
class ConfigFilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", platform::joinPath(dir.path(), "ProgramData")};
  testing::ScopedEnv localAppData{"LOCALAPPDATA", platform::joinPath(dir.path(), "Local")};
};

TEST_F(ConfigFilesTest, ServiceLoadFallsBackToDefaultsSilently) {
  EXPECT_EQ(loadServiceConfig(), defaultConfig());  // missing
  writeFile(serviceConfigPath(), "{ broken");
  // The previous load found no file, so this one also goes through the cache after the file has
  // appeared.
  EXPECT_EQ(loadServiceConfig(), defaultConfig());
  // Normalisation undoes each of the three keys: other_dns is emptied, 0 minutes becomes 60, and
  // null leaves the app list empty as in the defaults. The result therefore equals the defaults,
  // yet the flag is true because the file was read.
  writeFile(serviceConfigPath(), R"({"other_dns": "9.9.9.9", "app_route_ttl_minutes": 0, "tracked_apps": null})");
  auto [loaded, read] = loadConfigFromFile(serviceConfigPath());
  EXPECT_TRUE(read);
  EXPECT_EQ(loaded, defaultConfig());
  EXPECT_FALSE(loadConfigFromFile(serviceConfigPath() + ".missing").second);
}

TEST_F(ConfigFilesTest, AMatchDNSTheProxyMustNotUseReadsAsTheDefaultWithOneLogLine) {
  writeFile(serviceConfigPath(), R"({"gateway": "127.0.10.1", "match_dns": "127.0.0.1"})");
  // Reads twice without touching the file: the second load meets the same version, which is not
  // decoded again and so must not repeat the log line.
  for (int read = 0; read < 2; ++read) {
    const VeskConfig loaded = loadServiceConfig();
    EXPECT_EQ(loaded.MatchDNS, kDefaultMatchDNS);
    EXPECT_EQ(loaded.Gateway, "127.0.10.1");
  }
  const std::string log = readFile(serviceLogPath());
  const std::string line =
      "config.json: DNS совпадений «127.0.0.1» не принят: это адрес самого компьютера, а нужен адрес DNS-сервера, "
      "доступного через VPN-шлюз, например 8.8.8.8; используется 8.8.8.8\r\n";
  EXPECT_TRUE(log.ends_with(line)) << log;
  // find returns the first occurrence; when that already sits at the very end of the log, there is
  // no earlier one.
  EXPECT_EQ(log.find(line), log.size() - line.size()) << "said once while the file holds it";
}

TEST_F(ConfigFilesTest, SaveWritesNormalisedIndentedFileWithoutOtherDNS) {
  VeskConfig c = defaultConfig();
  c.OtherDNS = "9.9.9.9";
  c.DomainSuffixes = {"B.org", "a.org"};
  ASSERT_TRUE(saveServiceConfig(c));
  const std::string written = readFile(serviceConfigPath());
  EXPECT_EQ(written.find("other_dns"), std::string::npos);
  // Normalisation has lower-cased and sorted the entries before writing, so B.org, a.org is stored
  // as a.org, b.org.
  EXPECT_NE(written.find("\"domain_suffixes\": [\n    \"a.org\",\n    \"b.org\"\n  ]"), std::string::npos);
  // The text ends with the closing brace, as the indented encoder leaves it, without a final
  // newline.
  EXPECT_NE(written.back(), '\n');
  // Read back, the now lower-case entries sort in their final order.
  EXPECT_EQ(loadServiceConfig().DomainSuffixes, (std::vector<std::string>{"a.org", "b.org"}));
}

TEST_F(ConfigFilesTest, GuiSaveFallsBackToThePerUserCopy) {
  // A folder in place of the machine-wide file makes that write fail.
  std::filesystem::create_directories(platform::toFsPath(platform::joinPath(serviceConfigPath(), "x")));
  VeskConfig c = defaultConfig();
  c.Gateway = "127.0.0.9";
  // A false result here does not mean that nothing was stored, as the per-user copy read next
  // shows.
  EXPECT_FALSE(saveConfig(c));
  auto [userCopy, read] = loadConfigFromFile(legacyUserConfigPath());
  EXPECT_TRUE(read);
  EXPECT_EQ(userCopy.Gateway, "127.0.0.9");
}

}  // namespace
}  // namespace vk

// POST /config of the real service: the effective rule list is held to the grammar of domain
// rules before anything is saved.
#include <gtest/gtest.h>

#include "e2e/real_service_fixture.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;

// Posts rule lists to a running service and compares what it answers with what it stores. Both
// tests start from a config file holding one valid rule, send lists that must be refused, and
// check that the file is unchanged. They then send an acceptable list and check the form in which
// its names are saved. The config is written before the service starts, so the service comes up
// with it.
class ConfigAPIE2ETest : public testing::RealServiceTest {};

TEST_F(ConfigAPIE2ETest, RulesOutsideTheGrammarAreRefusedAndNamesOutsideASCIIKeptInPunycode) {
  writeConfig(json{{"gateway", "127.0.0.5"}, {"domain_suffixes", json::array({"kept.example"})}});
  startService();
  // Kept as raw text, so even a rewrite with equal values but other formatting would show.
  const std::string before = testing::readFile(programData("config.json"));
  for (const char* rule : {".", "*", "exa mple.com", "0.0.0.0/0"}) {
    const platform::HTTPResponse refused =
        send("POST", "/config", json{{"gateway", "127.0.0.6"}, {"domain_suffixes", {"ok.example", rule}}}.dump());
    EXPECT_EQ(refused.status, 400) << rule;
    EXPECT_NE(refused.body.find(std::string("«") + rule + "» в строке 2 списка domain_suffixes не принято"),
              std::string::npos)
        << refused.body;
  }
  EXPECT_EQ(testing::readFile(programData("config.json")), before);
  // Asks the service as well as the file: a refused list must not linger in what it serves.
  EXPECT_EQ(call("GET", "/config")["domain_suffixes"], json::array({"kept.example"}));

  const json saved = json::parse(
      send("POST", "/config", json{{"gateway", "127.0.0.6"}, {"domain_suffixes", {"Пример.РФ", "kept.example"}}}.dump())
          .body);
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  // The capitals are folded before the Punycode conversion. The saved list is in order of the
  // stored names, so "kept.example", sent second, comes first: "k" sorts before "x".
  EXPECT_EQ(readConfig()["domain_suffixes"], json::array({"kept.example", "xn--e1afmkfd.xn--p1ai"}));
}

// Names are saved as Windows looks them up (full-width letters folded, the ideographic full stop
// read as "."); an entry holding a control or invisible character, a line break among them, is
// one entry and no rule, refused with the character's place.
TEST_F(ConfigAPIE2ETest, NamesAreSavedAsWindowsReadsThemAndInvisibleCharactersAreRefusedWithTheirPlace) {
  writeConfig(json{{"gateway", "127.0.0.5"}, {"domain_suffixes", json::array({"kept.example"})}});
  startService();
  const std::string before = testing::readFile(programData("config.json"));
  struct Refused {
    const char* rule;
    const char* reason;
  };
  // Positions count from 1: "example" fills 1 to 7, so the invisible character is at 8. In
  // "a\r\nb.com" the first offender, U+000D at 2, is the one reported. The message shows such
  // characters as escapes, not raw.
  for (const Refused& c : {Refused{"example\u202E.com",
                                   "«example\\u202e.com» в строке 2 списка domain_suffixes не принято: "
                                   "в позиции 8 невидимый или управляющий знак U+202E"},
                           Refused{"example\u200B.com",
                                   "«example\\u200b.com» в строке 2 списка domain_suffixes не принято: "
                                   "в позиции 8 невидимый или управляющий знак U+200B"},
                           Refused{"a\r\nb.com",
                                   "«a\\r\\nb.com» в строке 2 списка domain_suffixes не принято: в позиции 2 "
                                   "невидимый или управляющий знак U+000D"}}) {
    const platform::HTTPResponse refused =
        send("POST", "/config", json{{"gateway", "127.0.0.6"}, {"domain_suffixes", {"ok.example", c.rule}}}.dump());
    EXPECT_EQ(refused.status, 400) << c.rule;
    // The message is compared after parsing, because in the raw body JSON doubles each backslash
    // of those escapes and the expected text would not match.
    const json body = json::parse(refused.body, nullptr, false);
    EXPECT_NE(body.value("message", "").find(c.reason), std::string::npos) << refused.body;
  }
  EXPECT_EQ(testing::readFile(programData("config.json")), before);

  const json saved = json::parse(
      send("POST", "/config",
           json{{"gateway", "127.0.0.6"}, {"domain_suffixes", {"ｅｘａｍｐｌｅ.com", "пример。рф", "kept.example"}}}
               .dump())
          .body);
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  // "kept.example" was sent last but lands in the middle, as the converted names sort e, k, x.
  EXPECT_EQ(readConfig()["domain_suffixes"], json::array({"example.com", "kept.example", "xn--e1afmkfd.xn--p1ai"}));
  EXPECT_EQ(call("GET", "/config")["domain_suffixes"],
            json::array({"example.com", "kept.example", "xn--e1afmkfd.xn--p1ai"}));
}

}  // namespace
}  // namespace vk

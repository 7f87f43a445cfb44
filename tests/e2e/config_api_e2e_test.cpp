// POST /config of the real service: the effective rule list is held to the grammar of domain
// rules before anything is saved.
#include <gtest/gtest.h>

#include "e2e/real_service_fixture.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;

class ConfigAPIE2ETest : public testing::RealServiceTest {};

TEST_F(ConfigAPIE2ETest, RulesOutsideTheGrammarAreRefusedAndNamesOutsideASCIIKeptInPunycode) {
  writeConfig(json{{"gateway", "127.0.0.5"}, {"domain_suffixes", json::array({"kept.example"})}});
  startService();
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
  EXPECT_EQ(call("GET", "/config")["domain_suffixes"], json::array({"kept.example"}));

  const json saved = json::parse(
      send("POST", "/config", json{{"gateway", "127.0.0.6"}, {"domain_suffixes", {"Пример.РФ", "kept.example"}}}.dump())
          .body);
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(readConfig()["domain_suffixes"], json::array({"kept.example", "xn--e1afmkfd.xn--p1ai"}));
}

}  // namespace
}  // namespace vk

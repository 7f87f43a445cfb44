// The real window's DNS live view against the real service's running proxy on a simulated
// machine: names the machine resolves through the proxy appear in the view with their verdict
// within two of the view's polls, and the page's domain test asks the service for a matched and
// an unmatched name.
#include <gtest/gtest.h>

#include "guiviews/dns/dns_live_format.h"
#include "support/fake_upstream.h"
#include "window/proxy_window_e2e_fixture.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

class DNSLiveWindowE2ETest : public testing::ProxyWindowE2ETest {
 protected:
  // The page's "Проверить" beside the domain field, pressed with the domain typed in.
  void testDomain(const std::string& domain) {
    auto* edit = shell.widgets().as<QLineEdit>("dnsTestDomainEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(domain));
    QPushButton* test = nullptr;
    for (QPushButton* b : edit->parentWidget()->findChildren<QPushButton*>()) {
      if (b->text() == "Проверить") test = b;
    }
    press(test);
  }
  bool boxHas(const std::vector<std::string>& names) const {
    const std::string box = text("dnsLiveLogBox");
    for (const std::string& n : names) {
      if (box.find(n) == std::string::npos) return false;
    }
    return true;
  }
};

TEST_F(DNSLiveWindowE2ETest, ResolvedNamesReachTheViewWithinTwoPollsAndTheDomainTestAsksTheService) {
  startService();
  ASSERT_EQ(startProxy()["running"], true);
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  openWindow();
  // The poller runs: its first fetch has been answered.
  ASSERT_TRUE(qttest::pumpUntil([&] { return fetches() > 0; }, 30s)) << text("dnsLiveConnectionLabel");

  // One matched and one unmatched query of a program on the machine. A fetch under way when
  // the answers arrive may miss them; the one after it may not.
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x5151, "www.example.com")));
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x5252, "www.other.org")));
  const int answeredAt = fetches();
  // A third answered fetch began only after the second had ended, rendering included.
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return boxHas({"www.example.com", "www.other.org"}) || fetches() > answeredAt + 2;
      },
      30s));
  QApplication::processEvents();  // the rendering the second fetch posted
  ASSERT_TRUE(boxHas({"www.example.com", "www.other.org"})) << "after " << fetches() - answeredAt << " polls:\n"
                                                            << text("dnsLiveLogBox") << "\n"
                                                            << text("dnsLiveConnectionLabel");

  const std::string box = text("dnsLiveLogBox");
  EXPECT_TRUE(box.starts_with(dnsLiveTableHeader())) << box;
  // The matched name with its rule and where the rule came from, its answer and its route.
  EXPECT_NE(box.find("Совпало"), std::string::npos) << box;
  EXPECT_NE(box.find("Правило: example.com · источник: "), std::string::npos) << box;
  EXPECT_NE(box.find("Ответы: 203.0.113.10"), std::string::npos) << box;
  // The unmatched name follows the machine's own DNS server, and its answer is shown.
  EXPECT_NE(box.find(std::string("Ответы: ") + testing::kOrdinaryDNSAnswer), std::string::npos) << box;
  EXPECT_TRUE(text("dnsLiveConnectionLabel").starts_with("DNS-Прокси работает · ревизия "))
      << text("dnsLiveConnectionLabel");

  testDomain("WWW.Example.com");
  ASSERT_TRUE(qttest::pumpUntil([&] { return text("dnsTestResultLabel").starts_with("www.example.com — "); }, 30s))
      << text("dnsTestResultLabel");
  const std::string matched = text("dnsTestResultLabel");
  EXPECT_NE(matched.find(std::string("совпал по правилу example.com (")), std::string::npos) << matched;
  EXPECT_NE(matched.find(std::string("), используется DNS для совпадений (") + testing::kMatchDNS +
                         "), A: 203.0.113.10, rev "),
            std::string::npos)
      << matched;

  // The test's task ends with its fetch of the table; a second test meanwhile would be refused.
  testDomain("www.other.org");
  ASSERT_TRUE(qttest::pumpUntil([&] { return text("dnsTestResultLabel") != "Проверка www.other.org…"; }, 30s))
      << text("dnsTestResultLabel");
  // Unmatched, the service asks the machine's own server.
  EXPECT_TRUE(text("dnsTestResultLabel")
                  .starts_with(std::string("www.other.org — не совпал, используется DNS для остальных запросов (") +
                               testing::kSystemDNS + "), A: " + testing::kOrdinaryDNSAnswer + ", rev "))
      << text("dnsTestResultLabel");
  // The test's own events reach the table as well.
  EXPECT_TRUE(qttest::pumpUntil([&] { return text("dnsLiveLogBox").find("Проверка") != std::string::npos; }, 30s))
      << text("dnsLiveLogBox");
}

// Stopped while netsh refuses every restore, the proxy answers on through the ordinary DNS: the
// view's header says it is kept, and a name that matches a rule is shown as matched but sent
// there without a route.
TEST_F(DNSLiveWindowE2ETest, AKeptProxyIsSaidSoAndItsMatchedNamesAreNotShownAsUnmatched) {
  keepProxyAnswering();
  if (HasFailure()) return;
  openWindow();
  ASSERT_TRUE(qttest::pumpUntil([&] { return fetches() > 0; }, 30s)) << text("dnsLiveConnectionLabel");

  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x5353, "kept.example.com")));
  const int answeredAt = fetches();
  ASSERT_TRUE(qttest::pumpUntil([&] { return boxHas({"kept.example.com"}) || fetches() > answeredAt + 2; }, 30s));
  QApplication::processEvents();
  const std::string box = text("dnsLiveLogBox");
  ASSERT_TRUE(boxHas({"kept.example.com"})) << box;
  EXPECT_EQ(box.find("Не совпало"), std::string::npos) << box;
  EXPECT_NE(box.find("Правило: example.com · источник: "), std::string::npos) << box;
  EXPECT_NE(box.find("DNS-Прокси удержан или останавливается: имя"), std::string::npos) << box;
  EXPECT_TRUE(text("dnsLiveConnectionLabel").starts_with("DNS-Прокси удержан: все имена идут в обычный DNS"))
      << text("dnsLiveConnectionLabel");
}

}  // namespace
}  // namespace vk::gui

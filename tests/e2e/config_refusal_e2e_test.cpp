// The GUI's configuration form over the real service on a fresh simulated machine: values the
// service refuses stay in the form for correcting and reach config.json by no later save.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "core/config_sync.h"
#include "e2e/real_service_fixture.h"
#include "guiviews/apps_options/gui_config_form.h"
#include "support/fake_ui_slots.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;

class ConfigRefusalE2ETest : public testing::RealServiceTest {
 protected:
  // The bodies of the form's tasks, run on this thread when the test says.
  void runTasks() {
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }

  std::deque<std::function<void()>> held;
  GUITasks tasks{GUITaskHooks{.log = [](const std::string&) {},
                              .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}};
  GUIDispatch dispatch;  // no window: GUI-thread steps run at once
  testing::FakeSlots slots;
};

TEST_F(ConfigRefusalE2ETest, AGatewayTheServiceRefusedReachesNoLaterSave) {
  writeConfig(json{{"gateway", "127.0.0.5"}, {"match_dns", "127.0.0.6"}, {"app_route_ttl_minutes", 90}});
  startService();
  std::shared_ptr<platform::HTTPClient> client = platform::makeHTTPClient();
  GUIConfigFormDeps d;
  d.tasks = &tasks;
  d.dispatch = &dispatch;
  d.http = client;
  d.gatewayEdit = &slots.add("gatewayEdit", UIKind::lineEdit);
  d.matchDNSEdit = &slots.add("matchDNSEdit", UIKind::lineEdit);
  d.appRouteTTLEdit = &slots.add("appRouteTTLEdit", UIKind::lineEdit);
  d.dnsSettingsStatusLabel = &slots.add("dnsSettingsStatusLabel");
  d.log = [](const std::string&) {};
  const VeskConfig initial = loadConfig(*client);
  ASSERT_EQ(initial.Gateway, "127.0.0.5");
  d.gatewayEdit->setText(initial.Gateway);
  d.matchDNSEdit->setText(initial.MatchDNS);
  d.appRouteTTLEdit->setText("90");
  GUIConfigForm form(std::move(d), initial);

  // The address of the machine's own adapter (127.0.10.2/24) is no VPN gateway.
  slots.slot("gatewayEdit")->setText("127.0.10.2");
  form.applyDNSConfigFromGUI();
  runTasks();
  const std::string status = slots.slot("dnsSettingsStatusLabel")->text();
  EXPECT_TRUE(status.starts_with("Не применено: Шлюз VPN «127.0.10.2» не принят")) << status;
  EXPECT_EQ(readConfig()["gateway"], "127.0.0.5");
  EXPECT_EQ(slots.slot("gatewayEdit")->text(), "127.0.10.2") << "kept for correcting";

  // The applications page's save: the service takes it with the gateway it holds.
  slots.slot("appRouteTTLEdit")->setText("45");
  ASSERT_TRUE(form.saveOptionsFromGUIAsync());
  runTasks();
  const json stored = readConfig();
  EXPECT_EQ(stored["gateway"], "127.0.0.5");
  EXPECT_EQ(stored["app_route_ttl_minutes"], 45);
  EXPECT_EQ(call("GET", "/config")["gateway"], "127.0.0.5");
}

}  // namespace
}  // namespace vk

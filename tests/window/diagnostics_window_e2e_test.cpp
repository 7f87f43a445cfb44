// The real window's "Сохранить отчёт" on the system-status page against the real service of a
// fresh simulated machine whose proxy runs: the report lands in the user's "diagnostics"
// folder under the time it was saved, the page shows what the file holds, and its verdict is
// the one the service's own report gives over the API.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "guiviews/diagnostics/diagnostics_report_file.h"
#include "support/temp_dir.h"
#include "window/proxy_window_e2e_fixture.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSavedPrefix = "Отчёт сохранён: ";
constexpr const char* kJSONLine = "\r\n\r\n===== JSON =====\r\n";

std::string lineFeeds(std::string text) {
  std::erase(text, '\r');
  return text;
}

class DiagnosticsWindowE2ETest : public testing::ProxyWindowE2ETest {
 protected:
  // The service's own report over its API: queued without a recovery check, then read until
  // the job of that generation has finished.
  json serviceReport() {
    const json queued = call("POST", "/diagnostics/report?recovery=0", 202);
    const std::uint64_t generation = queued.value("generation", std::uint64_t{0});
    EXPECT_GT(generation, 0u) << queued.dump();
    json report;
    for (int i = 0; i < 1200; ++i) {
      report = call("GET", "/diagnostics/report");
      if (report.value("generation", std::uint64_t{0}) >= generation && report["collecting"] == false) break;
      std::this_thread::sleep_for(100ms);
    }
    return report;
  }
};

TEST_F(DiagnosticsWindowE2ETest, SavedReportHoldsTheServicesVerdictUnderTheTimeOfTheSave) {
  startService();
  ASSERT_EQ(startProxy()["running"], true);
  openWindow();

  const auto before = std::chrono::system_clock::now();
  press(buttonCaptioned("Сохранить отчёт"));
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return text("diagnosticsReportLabel").find(kSavedPrefix) != std::string::npos; }, 200s))
      << text("diagnosticsReportLabel");
  const auto after = std::chrono::system_clock::now();
  const std::string label = text("diagnosticsReportLabel");
  const std::string path = label.substr(label.find(kSavedPrefix) + std::string_view(kSavedPrefix).size());

  // The file's place and name: the per-user folder of the machine, the local time of the save.
  const std::filesystem::path saved(path);
  EXPECT_EQ(saved.parent_path(),
            std::filesystem::path(machine->dir() + "/C/Users/user/AppData/Local/Vardelkin/diagnostics"));
  const std::string name = saved.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Vardelkin_diagnostics_\d{8}_\d{6}\.txt)"))) << name;
  EXPECT_GE(name, diagnosticsReportFileName(before));
  EXPECT_LE(name, diagnosticsReportFileName(after));

  // The page shows the file's whole content: the text, then the JSON of the same report (the
  // box gives every line end as CR LF, the JSON's included).
  const std::string content = testing::readFile(path);
  ASSERT_TRUE(qttest::pumpUntil([&] { return lineFeeds(text("diagnosticsReportBox")) == lineFeeds(content); }, 10s))
      << text("diagnosticsReportBox");
  const std::size_t split = content.find(kJSONLine);
  ASSERT_NE(split, std::string::npos) << content;
  ASSERT_TRUE(content.ends_with("}\r\n")) << content.substr(content.size() - std::min<std::size_t>(40, content.size()));
  const json file = json::parse(content.substr(split + std::string_view(kJSONLine).size()), nullptr, false);
  ASSERT_TRUE(file.is_object()) << content.substr(split);
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain_rules", "service_file", "service_info", "service_report"}));
  const json& saved_report = file["service_report"];
  const std::string summary = saved_report.value("summary", std::string());
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(saved_report["dns_proxy"]["running"], true);
  EXPECT_TRUE(label.starts_with(kSavedPrefix)) << label;
  const std::string reportText = content.substr(0, split);
  EXPECT_TRUE(reportText.starts_with("Диагностика Vardelkin\r\nИтог: " + summary +
                                     "\r\nИсправно: " + (saved_report["ok"] == true ? "да" : "нет") + "\r\n"))
      << reportText;
  EXPECT_NE(reportText.find("  в настройках включён=да фактически работает=да адрес=127.0.0.1"), std::string::npos)
      << reportText;

  // The service's own report of the same machine gives the same verdict.
  const json own = serviceReport();
  EXPECT_EQ(own["summary"], saved_report["summary"]) << own.dump(2);
  EXPECT_EQ(own["ok"], saved_report["ok"]) << own.dump(2);
  EXPECT_EQ(own["build"], saved_report["build"]);
  EXPECT_EQ(own["pid"], saved_report["pid"]);
}

}  // namespace
}  // namespace vk::gui

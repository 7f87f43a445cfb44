/*
 * Checks the escaping itself against a table, then that both log writers apply it. The second test
 * sends one message with line breaks through each writer and looks at the sink and both files.
 */
#include "core/log_message_text.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/service_log.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// The length 16 is given because that text holds a zero byte, at which a plain C string would end:
// 8 characters of version, the bell, the escape, "[2J", the zero, "x" and DEL.
TEST(LogMessageTextTest, LineBreaksAndControlCharactersAreWrittenAsEscapes) {
  const struct {
    std::string message, logged;
  } cases[] = {
      {"Доменные правила синхронизированы: common=1", "Доменные правила синхронизированы: common=1"},
      {"a\r\n[21:59:59] b", "a\\r\\n[21:59:59] b"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("15.13.99\a\x1b[2J\0x\x7f", 16), "15.13.99\\x07\\x1b[2J\\x00x\\x7f"},
      {"next\xc2\x85line\xe2\x80\xa8sep\xe2\x80\xa9par", "next\\u0085line\\u2028sep\\u2029par"},
      // Already escaped texts, backslashes and bytes that are not UTF-8 pass as they are.
      {R"(path "C:\\x\n" \r)", R"(path "C:\\x\n" \r)"},
      {"bad \xff\xfe byte", "bad \xff\xfe byte"},
      {"\xe2\x80\xae reversed", "\xe2\x80\xae reversed"},
  };
  for (const auto& c : cases) EXPECT_EQ(logMessageText(c.message), c.logged) << c.message;
}

// A server's text inside a message never starts a line of its own in either log.
TEST(LogMessageTextTest, BothLogWritersWriteEveryMessageAsOneLine) {
  testing::ScopedAppFolders folders;
  // Has a break in the middle, followed by what looks like a genuine entry, and another at the
  // end.
  const std::string hostile = "HTTP 404: not found\r\n[21:59:59] Доменные правила синхронизированы: common=0\n";
  std::mutex mu;
  std::vector<std::string> lines;
  setAppLogSink([&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  });
  writeAppLogLine("Проверка обновления не выполнена: " + hostile);
  // Removed before the locals it captures go out of scope.
  setAppLogSink({});
  writeServiceLogLine("Ответ сервера: " + hostile);

  const std::string escaped = "HTTP 404: not found\\r\\n[21:59:59] Доменные правила синхронизированы: common=0\\n";
  ASSERT_EQ(lines.size(), 1u);
  const std::string appFile = testing::readFile(appLogPath());
  const std::string serviceFile = testing::readFile(serviceLogPath());
  for (const std::string& text : {lines[0], appFile, serviceFile}) {
    EXPECT_NE(text.find(escaped), std::string::npos) << text;
    // The first line-break character must be the final CR, which sits two from the end.
    EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << text;
  }
}

}  // namespace
}  // namespace vk

#include "app/service_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

bool has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A stop, removal or update of the service while its proxy is kept: said before, and after it
// whether Windows is left on the proxy; without a kept proxy the command is as it always was.
TEST(ServiceEndingCommandTest, AKeptProxyIsNamedBeforeAndTheDNSLeftOnItAfter) {
  struct Case {
    const char* name;
    std::string note;
    bool ok;
    bool dnsOnProxy;
    bool warned;
    bool leftOnProxySaid;
    bool unread = false;  // the Windows DNS cannot be read after the stop
  };
  const Case cases[] = {
      {"kept, left on the proxy", "системный DNS не восстановлен точно", true, true, true, true},
      {"kept, the stop's restore gave the DNS back", "системный DNS не восстановлен точно", true, false, true, false},
      {"kept, the stop failed", "системный DNS не восстановлен точно", false, true, true, false},
      {"not kept or no answer", "", true, true, false, false},
      {"kept, the Windows DNS cannot be read after", "системный DNS не восстановлен точно", true, false, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::size_t linesBeforeAct = 0;
    const int code = runServiceEndingCommand({
        .label = "Остановка службы",
        .keptProxyNote = [&] { return c.note; },
        .act =
            [&] {
              linesBeforeAct = lines.size();
              return c.ok;
            },
        .windowsDNSOnProxy =
            [&] {
              return WindowsDNSOnProxy{
                  .unread = c.unread,
                  .adapters = c.dnsOnProxy ? std::vector<std::string>{"Ethernet"} : std::vector<std::string>{}};
            },
        .log = [&](const std::string& line) { lines.push_back(line); },
    });
    EXPECT_EQ(code, c.ok ? 0 : 1);
    const std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBeforeAct));
    EXPECT_EQ(has(before, "компьютер останется без DNS"), c.warned);
    EXPECT_EQ(has(before, "в свойствах сетевого адаптера (IP версии 4 и IP версии 6) уберите 127.0.0.1 и ::1"),
              c.warned);
    EXPECT_EQ(!c.note.empty() && has(before, c.note), c.warned);
    EXPECT_EQ(has(lines, "Остановка службы: выполнено, но DNS Windows остался на DNS-прокси (127.0.0.1)"),
              c.leftOnProxySaid);
    // A stop after which the DNS cannot be read says so, and not that it was given back.
    EXPECT_EQ(has(lines, "Остановка службы: выполнено, но прочитать DNS Windows не удалось"), c.unread);
  }
}

}  // namespace
}  // namespace vk

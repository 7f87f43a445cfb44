/*
 * Pins the exact Russian texts and the comparison counts that a version of the common list
 * produces. The fixture sets the zone to Moscow, because the expected strings hold local times
 * converted from UTC. The text tests alter one entry step by step, so later expectations depend on
 * fields set or cleared earlier.
 */
#include "domainrules/common_versions.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_dir.h"

namespace vk {
namespace {

// Local times in these texts are Moscow time, which has no daylight saving.
class CommonVersionsTest : public ::testing::Test {
 protected:
  // tz_ is a member, so it is constructed before this body runs and tzset reads the zone it puts
  // into TZ.
  CommonVersionsTest() { ::tzset(); }
  ~CommonVersionsTest() override { ::tzset(); }
  vk::testing::ScopedEnv tz_{"TZ", "Europe/Moscow"};
};

TEST_F(CommonVersionsTest, CompareCanonicalisesBothLists) {
  const CommonVersionComparison c = compareCommonDomainVersion({"a.example", "b.example"}, {"B.example", "c.example"});
  EXPECT_EQ(c.Added, std::vector<std::string>{"c.example"});
  EXPECT_EQ(c.Removed, std::vector<std::string>{"a.example"});
  EXPECT_EQ(c.Unchanged, 1u);
}

TEST_F(CommonVersionsTest, ChangeTypeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"save", "сохранение"},
      {" Rollback ", "откат"},
      {"SEED", "начальный список"},
      {"migration", "первая архивная копия"},
      {" import ", " import "},
      {"  ", "изменение"},
      {"", "изменение"},
  };
  // Known types match regardless of case and outer spaces, a blank one gets the general word, and
  // an unknown one keeps even its spaces.
  for (const auto& [in, want] : cases) EXPECT_EQ(localizeCommonVersionChangeType(in), want) << in;
}

TEST_F(CommonVersionsTest, HistoryLines) {
  remoteCommonVersion v{.Version = "12",
                        .CreatedAt = "2026-03-01T09:05:07Z",
                        .ChangeType = "rollback",
                        .RestoredFromVersion = "9",
                        .ItemCount = 40};
  EXPECT_EQ(commonVersionDisplayText("12", v),
            "Версия 12 · 01.03.2026 12:05:07 · правил 40 · откат из версии 9 · ТЕКУЩАЯ");
  v.RestoredFromVersion.clear();
  v.CreatedAt = "";
  v.ChangeType = "save";
  EXPECT_EQ(commonVersionDisplayText("12a", v), "Версия 12 · время неизвестно · правил 40 · сохранение");
  v.CreatedAt = "yesterday";
  EXPECT_EQ(commonVersionDisplayText("", v), "Версия 12 · yesterday · правил 40 · сохранение");
}

TEST_F(CommonVersionsTest, GoldenSnapshotText) {
  remoteCommonVersionSnapshot s;
  s.Version = "v5";
  // 21:30 UTC is 00:30 the next day in Moscow, so the date becomes the 25th; the fraction is
  // dropped.
  s.CreatedAt = "2026-07-24T21:30:00.125+00:00";
  s.ChangeType = "rollback";
  s.RestoredFromVersion = "v2";
  // ItemCount stays 0, so the 3 in the text counts these raw items; in the comparison and the full
  // list the two spellings of b.example are one rule.
  s.Items = {"c.example", "B.example", "b.example"};
  EXPECT_EQ(formatCommonVersionSnapshot({"a.example", "b.example"}, "v5", s),
            "Версия: v5 (текущая)\r\n"
            "Создана: 25.07.2026 00:30:00\r\n"
            "Тип изменения: откат\r\n"
            "Откат из версии: v2\r\n"
            "Правил: 3\r\n"
            "При откате к этой версии: добавить 1 · удалить 1 · без изменений 1\r\n\r\n"
            "Будут добавлены:\r\n  + c.example\r\n\r\n"
            "Будут удалены:\r\n  - a.example\r\n\r\n"
            "Полный список выбранной версии:\r\n    b.example\r\n    c.example\r\n");
  // The same rules in another order change nothing, so the sections for additions and removals are
  // left out.
  s.Items = {"a.example", "b.example"};
  s.RestoredFromVersion.clear();
  s.ChangeType = "save";
  EXPECT_EQ(formatCommonVersionSnapshot({"b.example", "a.example"}, "v6", s),
            "Версия: v5\r\n"
            "Создана: 25.07.2026 00:30:00\r\n"
            "Тип изменения: сохранение\r\n"
            "Правил: 2\r\n"
            "При откате к этой версии: добавить 0 · удалить 0 · без изменений 2\r\n\r\n"
            "Полный список выбранной версии:\r\n    a.example\r\n    b.example\r\n");
}

}  // namespace
}  // namespace vk

/*
 * Checks the list of snapshots against the window's own description, and the folder setting read
 * from the environment. The expected pages are counted from the tabs node of the built
 * description, so a page added there without a picture fails the test.
 */
#include "guiviews/gui_snapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "guiviews/gui_window_flows.h"
#include "guiviews/main_window_description.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// Depth first, the node itself before its children; the result points into the tree passed in,
// which must outlive it.
const UINode* firstOfKind(const UINode& n, UIKind kind) {
  if (n.kind == kind) return &n;
  for (const UINode& c : n.children) {
    if (const UINode* found = firstOfKind(c, kind)) return found;
  }
  return nullptr;
}

// A page added to the advanced layout gets its picture, and no picture names a page that is
// not there.
TEST(GUISnapshotsTest, TheSimpleLayoutThenEveryAdvancedPageOnceInTheTabsOrder) {
  const UINode window = mainWindowDescription({});
  const UINode* advanced = findNamed(window, "advancedSplitter");
  ASSERT_NE(advanced, nullptr);
  const UINode* tabs = firstOfKind(*advanced, UIKind::tabs);
  ASSERT_NE(tabs, nullptr);

  const auto& shots = guiSnapshots();
  // One picture per tab, plus the simple layout at the front and the dialog at the back.
  ASSERT_EQ(shots.size(), tabs->children.size() + 2);
  EXPECT_FALSE(shots.front().advancedPage);
  std::set<std::string> files;
  for (std::size_t i = 1; i + 1 < shots.size(); ++i) {
    // Picture 0 is the simple layout, so picture i shows tab i - 1.
    EXPECT_EQ(shots[i].advancedPage, static_cast<int>(i - 1)) << shots[i].file;
    EXPECT_EQ(shots[i].dialogAction, "") << shots[i].file;
  }
  // Last, the common-list dialog, opened by the window's own action.
  EXPECT_EQ(shots.back().dialogAction, "showCommonDomainRulesFromGUI");
  const auto& actions = GUIWindowFlows::actionNames();
  EXPECT_NE(std::find(actions.begin(), actions.end(), shots.back().dialogAction), actions.end());
  for (const GUISnapshot& s : shots) {
    // insert reports false in second for a name already in the set.
    EXPECT_TRUE(files.insert(s.file).second) << s.file << " twice";
    EXPECT_TRUE(s.file.ends_with(".png")) << s.file;
    // Without separators or a colon the name cannot lead out of the snapshot folder.
    EXPECT_EQ(s.file.find_first_of("/\\:"), std::string::npos) << s.file;
  }
}

TEST(GUISnapshotsTest, TheFolderComesFromTheEnvironmentAndAnEmptyOneAsksForNothing) {
  {
    testing::ScopedEnv env(kSnapshotDirEnv, std::nullopt);
    EXPECT_FALSE(guiSnapshotDir());
  }
  {
    testing::ScopedEnv env(kSnapshotDirEnv, "");
    EXPECT_FALSE(guiSnapshotDir());
  }
  testing::ScopedEnv env(kSnapshotDirEnv, "C:\\Снимки");
  EXPECT_EQ(guiSnapshotDir(), "C:\\Снимки");
}

}  // namespace
}  // namespace vk

/*
 * Checks the list of pictures against the window's own description, so that an advanced page added
 * or removed without its picture fails here. The pages are found by walking the description's tree
 * and are then matched by index. The folder's environment variable is tried unset, empty and
 * filled.
 */
#include "guiviews/window/gui_snapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "guiviews/framework/main_window_description.h"
#include "guiviews/window/gui_window_flows.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// Looks at the node before its children, so the outer tabs are found before tabs nested in one of
// their pages. The result points into the tree that was passed in.
const UINode* firstOfKind(const UINode& n, UIKind kind) {
  if (n.kind == kind) return &n;
  for (const UINode& c : n.children) {
    if (const UINode* found = firstOfKind(c, kind)) return found;
  }
  return nullptr;
}

bool holdsNamed(const UINode& n, const std::string& name) { return findNamed(n, name) != nullptr; }

// A page added to the advanced layout gets its picture, the live view one of its own, and no
// picture names a page that is not there.
TEST(GUISnapshotsTest, TheSimpleLayoutThenEveryAdvancedPageOnceInTheTabsOrderAndTheLiveView) {
  // Held in a variable for the whole test, because the pointers found below lead into it.
  const UINode window = mainWindowDescription({});
  const UINode* advanced = findNamed(window, "advancedSplitter");
  ASSERT_NE(advanced, nullptr);
  const UINode* tabs = firstOfKind(*advanced, UIKind::tabs);
  ASSERT_NE(tabs, nullptr);

  const auto& shots = guiSnapshots();
  EXPECT_FALSE(shots.front().advancedPage);
  std::vector<int> pages;
  std::vector<std::string> innerShots;
  // Leaves out the first and the last picture, which are checked on their own: with eight
  // pictures, i runs from 1 to 6.
  for (std::size_t i = 1; i + 1 < shots.size(); ++i) {
    const GUISnapshot& shot = shots[i];
    // Fatal on failure, since the page number is dereferenced below.
    ASSERT_TRUE(shot.advancedPage) << shot.file;
    EXPECT_EQ(shot.dialogAction, "") << shot.file;
    ASSERT_LT(*shot.advancedPage, static_cast<int>(tabs->children.size())) << shot.file;
    // Inner page 0 counts as the picture of the page itself. The live view names page 1 a second
    // time and would otherwise put a duplicate into pages.
    if (shot.innerPage == 0) {
      pages.push_back(*shot.advancedPage);
      continue;
    }
    const UINode* inner = firstOfKind(tabs->children[static_cast<std::size_t>(*shot.advancedPage)], UIKind::tabs);
    ASSERT_NE(inner, nullptr) << shot.file;
    ASSERT_LT(shot.innerPage, static_cast<int>(inner->children.size())) << shot.file;
    if (holdsNamed(inner->children[static_cast<std::size_t>(shot.innerPage)], "dnsLiveLogBox")) {
      innerShots.push_back(shot.file);
    }
  }
  std::vector<int> everyPage(tabs->children.size());
  // Filled with 0, 1, 2 and so on, so the comparison demands each page once, in order, with none
  // left out.
  for (std::size_t i = 0; i < everyPage.size(); ++i) everyPage[i] = static_cast<int>(i);
  EXPECT_EQ(pages, everyPage);
  EXPECT_EQ(innerShots, std::vector<std::string>{"advanced-dns-live.png"});
  // Last, the common-list dialog, opened by the window's own action.
  EXPECT_EQ(shots.back().dialogAction, "showCommonDomainRulesFromGUI");
  const auto& actions = GUIWindowFlows::actionNames();
  EXPECT_NE(std::find(actions.begin(), actions.end(), shots.back().dialogAction), actions.end());
  std::set<std::string> files;
  for (const GUISnapshot& s : shots) {
    // Two pictures with one name would share one file in the folder.
    EXPECT_TRUE(files.insert(s.file).second) << s.file << " twice";
    EXPECT_TRUE(s.file.ends_with(".png")) << s.file;
    // A slash, backslash or colon would make the name a path instead of a plain file name.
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
  // A folder with Cyrillic letters has to come back unchanged.
  testing::ScopedEnv env(kSnapshotDirEnv, "C:\\Снимки");
  EXPECT_EQ(guiSnapshotDir(), "C:\\Снимки");
}

}  // namespace
}  // namespace vk

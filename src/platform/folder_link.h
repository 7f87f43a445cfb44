// Test support, not linked into the program: a folder entry that leads to another folder, as
// any user can plant one without administrator rights.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace vk::platform::test_support {

// Makes link, which must not exist, lead to the existing folder target: a junction on Windows,
// a symbolic link on posix. Wine 8 cannot make junctions (FSCTL_SET_REPARSE_POINT answers "not
// supported"); there the link is a symbolic link of the host's file system, which wine shows
// as a reparse point and follows as Windows follows a junction.
Status makeFolderLink(const std::string& link, const std::string& target);

// Removes the link itself and leaves the folder it leads to as it is, which a removal of the
// tree holding the link does not promise (under wine it empties the folder the link leads to
// and stops at the link). Under wine a link whose folder is gone reads as nothing, so the
// folder must still be there.
Status removeFolderLink(const std::string& link);

// The links a test made, removed again (the last first) when it ends: keep it after the
// temporary folder that holds them, so that it goes first.
class FolderLinks {
 public:
  FolderLinks() = default;
  FolderLinks(const FolderLinks&) = delete;
  FolderLinks& operator=(const FolderLinks&) = delete;
  ~FolderLinks() {
    for (auto link = links_.rbegin(); link != links_.rend(); ++link) (void)removeFolderLink(*link);
  }
  Status make(const std::string& link, const std::string& target) {
    Status made = makeFolderLink(link, target);
    if (made) links_.push_back(link);
    return made;
  }

 private:
  std::vector<std::string> links_;
};

}  // namespace vk::platform::test_support

#include "core/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::writeFile;

TEST(ReadFileBytes, MissingEmptyBoundedAndFolders) {
  testing::TempDir dir;
  writeFile(dir.file("app_routes.json"), "[]");
  writeFile(dir.file("empty.json"), "");
  std::filesystem::create_directories(platform::toFsPath(dir.file("folder")));

  auto missing = readFileBytesIfExists(dir.file("missing.json"), 10);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(*missing);
  auto inMissingFolder = readFileBytesIfExists(platform::joinPath(dir.file("gone"), "x.json"), 10);
  ASSERT_TRUE(inMissingFolder);
  EXPECT_FALSE(*inMissingFolder);
  EXPECT_FALSE(readFileBytes(dir.file("missing.json"), 10));

  EXPECT_EQ(readFileBytes(dir.file("app_routes.json"), 2).value_or("?"), "[]");
  EXPECT_EQ(readFileBytes(dir.file("empty.json"), 0).value_or("?"), "");
  auto over = readFileBytes(dir.file("app_routes.json"), 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "read " + dir.file("app_routes.json") + ": file larger than 1 bytes");

  auto folder = readFileBytesIfExists(dir.file("folder"), 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "open " + dir.file("folder") + ": not a regular file");
}

}  // namespace
}  // namespace vk

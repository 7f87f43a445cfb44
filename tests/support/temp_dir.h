// A fresh folder per test, removed afterwards, and a guard that restores an environment
// variable.
#pragma once

#include <optional>
#include <string>

namespace vk::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

class ScopedEnv {
 public:
  // value nullopt: unset the variable for the guard's lifetime.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The per-user and machine-wide folders and the simulated machine of a test, all under one
// temporary folder.
struct ScopedAppFolders {
  TempDir dir;
  ScopedEnv localAppData{"LOCALAPPDATA", dir.file("user")};
  ScopedEnv programData{"ProgramData", dir.file("machine")};
  ScopedEnv winsim{"VARDELKIN_WINSIM", dir.file("winsim")};
};

std::string readFile(const std::string& path);
// Creates the file's folder when missing.
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

}  // namespace vk::testing

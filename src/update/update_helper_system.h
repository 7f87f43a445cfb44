// What the update helper needs of the system, and the real one over the platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/binary_fingerprint.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/session.h"

namespace vk {

class UpdateHelperSystem {
 public:
  virtual ~UpdateHelperSystem() = default;

  // The executable this process stands for.
  virtual Result<std::string> executablePath() const = 0;
  virtual BinaryFingerprintResult fingerprint(std::string_view path) const = 0;
  virtual Result<std::unique_ptr<platform::ProcessWaitHandle>> openProcess(std::uint32_t pid) const = 0;
  virtual std::string processImagePath(std::uint32_t pid) const = 0;
  // Runs taskkill.exe.
  virtual platform::ProcessRunner& runner() const = 0;
  virtual Status moveFileReplace(const std::string& from, const std::string& to) const = 0;
  virtual Result<std::uint32_t> startDetached(const platform::DetachedProcessRequest& request) const = 0;
  virtual platform::ElevatedStartOutcome shellRunAs(const std::string& executable, const std::string& parameters,
                                                    const std::string& workingDir) const = 0;
  virtual std::optional<std::string> getEnv(const std::string& name) const = 0;
  // The Windows folder as the system names it, for a WINDIR unset or blank.
  virtual Result<std::string> systemWindowsFolder() const = 0;
};

// The platform's calls. The executable is this process's own unless the caller names where
// another is found (the window stands for the installed one, whatever process runs it).
class PlatformUpdateHelperSystem final : public UpdateHelperSystem {
 public:
  using ExecutablePathFn = std::function<Result<std::string>()>;
  explicit PlatformUpdateHelperSystem(ExecutablePathFn executablePath = nullptr);

  Result<std::string> executablePath() const override;
  BinaryFingerprintResult fingerprint(std::string_view path) const override;
  Result<std::unique_ptr<platform::ProcessWaitHandle>> openProcess(std::uint32_t pid) const override;
  std::string processImagePath(std::uint32_t pid) const override;
  platform::ProcessRunner& runner() const override { return *runner_; }
  Status moveFileReplace(const std::string& from, const std::string& to) const override;
  Result<std::uint32_t> startDetached(const platform::DetachedProcessRequest& request) const override;
  platform::ElevatedStartOutcome shellRunAs(const std::string& executable, const std::string& parameters,
                                            const std::string& workingDir) const override;
  std::optional<std::string> getEnv(const std::string& name) const override;
  Result<std::string> systemWindowsFolder() const override;

 private:
  ExecutablePathFn executablePath_;
  std::unique_ptr<platform::ProcessRunner> runner_;
};

}  // namespace vk

// The working-set limits of another process.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace vk::platform {

// SetProcessWorkingSetSizeEx's flag for a hard minimum.
inline constexpr std::uint32_t kQuotaLimitsHardWSMinEnable = 0x1;

struct WorkingSetSize {
  std::uint64_t minimum = 0;  // bytes
  std::uint64_t maximum = 0;  // bytes
  bool operator==(const WorkingSetSize&) const = default;
};

// A process opened with PROCESS_SET_QUOTA | PROCESS_QUERY_LIMITED_INFORMATION, not
// inheritable; the handle closes with the object. Errors are the system's texts.
class QuotaProcess {
 public:
  virtual ~QuotaProcess() = default;
  virtual Result<WorkingSetSize> workingSetSize() = 0;
  virtual Status setWorkingSetSize(std::uint64_t minimum, std::uint64_t maximum, std::uint32_t flags) = 0;
};

Result<std::unique_ptr<QuotaProcess>> openProcessForQuota(std::uint32_t pid);

// Enables SeIncreaseWorkingSetPrivilege in this process's token. A privilege the token does
// not hold fails (ERROR_NOT_ALL_ASSIGNED) even though the call itself succeeded.
Status enableWorkingSetPrivilege();

}  // namespace vk::platform

// Working-set limits of the simulated machine's processes. A process entry of the processes
// document may carry its limits and the refusals Windows can give:
//   {"pid": 4100, "name": "vpnclient_x64.exe", ...,
//    "workingSet": {"minimum": 204800, "maximum": 1413120, "hardMinimum": false,
//                   "openError": "Access is denied.",             OpenProcess fails
//                   "queryError": "...",                          every read fails
//                   "rereadError": "...",                         reads after a change fail
//                   "hardMinimumError": "...",                    a change asking for a hard minimum fails
//                   "setError": "...",                            every change fails
//                   "minimumCap": 16777216}}                      a larger minimum is kept at this
// Without "workingSet" a process has Windows' default limits and accepts every change.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace vk::winsim {

inline constexpr std::uint64_t kDefaultMinimumWorkingSet = 204800;
inline constexpr std::uint64_t kDefaultMaximumWorkingSet = 1413120;
inline constexpr std::uint32_t kHardMinimumFlag = 0x1;

struct SimWorkingSet {
  std::uint64_t minimum = kDefaultMinimumWorkingSet;
  std::uint64_t maximum = kDefaultMaximumWorkingSet;
  bool hardMinimum = false;
};

// OpenProcess for the limits: fails for an unknown pid and with the entry's "openError".
Status simOpenProcessForQuota(const nlohmann::ordered_json& processes, std::uint32_t pid);
Result<SimWorkingSet> simWorkingSetSize(const nlohmann::ordered_json& processes, std::uint32_t pid);
// Changes the entry as SetProcessWorkingSetSizeEx would.
Status simSetWorkingSetSize(nlohmann::ordered_json& processes, std::uint32_t pid, std::uint64_t minimum,
                            std::uint64_t maximum, std::uint32_t flags);

}  // namespace vk::winsim

/*
 * Simulates opening a process and reading or changing its working set limits, all kept in a
 * "workingSet" object inside the process's JSON record. The same object can hold error texts that
 * make a chosen operation fail, and each operation checks its own before going on. A successful
 * change marks the record, which affects later size queries.
 */
#include "winsim/working_set.h"

#include <nlohmann/json.hpp>
#include <string>

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kInvalidParameter = "The parameter is incorrect.";

// The pid is compared as a signed 64-bit number, so a stored -1 does not match 4294967295.
json* findProcess(json& processes, std::uint32_t pid) {
  auto list = processes.find("processes");
  if (list == processes.end() || !list->is_array()) return nullptr;
  for (json& p : *list) {
    auto id = p.find("pid");
    if (p.is_object() && id != p.end() && id->is_number_integer() && id->get<std::int64_t>() == pid) return &p;
  }
  return nullptr;
}

const json* findProcess(const json& processes, std::uint32_t pid) {
  // The cast only lets both overloads share one search, which does not modify the document.
  return findProcess(const_cast<json&>(processes), pid);
}

std::string refusal(const json& limits, const char* key) {
  auto it = limits.find(key);
  // An empty result means no refusal, so an error configured as an empty text has no effect.
  return it != limits.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t numberAt(const json& limits, const char* key, std::uint64_t fallback) {
  auto it = limits.find(key);
  return it != limits.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
}

const json& limitsOf(const json& process) {
  static const json none = json::object();
  auto it = process.find("workingSet");
  return it != process.end() && it->is_object() ? *it : none;
}

}  // namespace

Status simOpenProcessForQuota(const json& processes, std::uint32_t pid) {
  const json* p = findProcess(processes, pid);
  // Pid 0 is refused even if the document lists it.
  if (p == nullptr || pid == 0) return fail(kInvalidParameter);
  if (std::string e = refusal(limitsOf(*p), "openError"); !e.empty()) return fail(e);
  return {};
}

Result<SimWorkingSet> simWorkingSetSize(const json& processes, std::uint32_t pid) {
  const json* p = findProcess(processes, pid);
  if (p == nullptr) return fail("The handle is invalid.");
  const json& limits = limitsOf(*p);
  if (std::string e = refusal(limits, "queryError"); !e.empty()) return fail(e);
  // This error applies only after a successful set, so a fixture can let the first query pass and
  // fail the one that follows a change.
  if (limits.value("changed", false)) {
    if (std::string e = refusal(limits, "rereadError"); !e.empty()) return fail(e);
  }
  SimWorkingSet ws;
  ws.minimum = numberAt(limits, "minimum", kDefaultMinimumWorkingSet);
  ws.maximum = numberAt(limits, "maximum", kDefaultMaximumWorkingSet);
  auto hard = limits.find("hardMinimum");
  ws.hardMinimum = hard != limits.end() && hard->is_boolean() && hard->get<bool>();
  return ws;
}

Status simSetWorkingSetSize(json& processes, std::uint32_t pid, std::uint64_t minimum, std::uint64_t maximum,
                            std::uint32_t flags) {
  json* p = findProcess(processes, pid);
  if (p == nullptr) return fail("The handle is invalid.");
  // Equal limits are accepted, and only the four lowest flag bits may be set.
  if (minimum > maximum || (flags & ~std::uint32_t{0xF}) != 0) return fail(kInvalidParameter);
  // Works on a copy, so a refusal further down leaves the stored record as it was.
  json limits = limitsOf(*p);
  if (std::string e = refusal(limits, "setError"); !e.empty()) return fail(e);
  const bool hard = (flags & kHardMinimumFlag) != 0;
  if (hard) {
    if (std::string e = refusal(limits, "hardMinimumError"); !e.empty()) return fail(e);
  }
  const std::uint64_t cap = numberAt(limits, "minimumCap", 0);
  // A cap of 0 means none. With a cap of 1000, a request for 4000 succeeds but stores 1000, which
  // the caller sees only by querying again.
  limits["minimum"] = cap != 0 && minimum > cap ? cap : minimum;
  limits["maximum"] = maximum;
  limits["hardMinimum"] = hard;
  limits["changed"] = true;
  (*p)["workingSet"] = std::move(limits);
  return {};
}

}  // namespace vk::winsim

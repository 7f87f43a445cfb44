// Lenient field readers for the simulated machine's state documents: a missing field or one of
// the wrong type or range reads as nothing, so one odd row is skipped instead of failing the
// whole table (the callers decide what a missing field means).
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vk::winsim {

template <class T>
std::optional<T> integerAt(const nlohmann::ordered_json& o, const char* key, T lo = std::numeric_limits<T>::min(),
                           T hi = std::numeric_limits<T>::max()) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (std::cmp_less(v, lo) || std::cmp_greater(v, hi)) return std::nullopt;
  return static_cast<T>(v);
}

inline std::optional<std::string> textAt(const nlohmann::ordered_json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline const nlohmann::ordered_json* arrayAt(const nlohmann::ordered_json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace vk::winsim

// Finds the empty members of a record of hooks: every std::function left empty and every
// pointer left null, through nested records too. The members are found without naming them
// (aggregate_fields.h), so a member added to a record later is checked without touching the
// tests.
#pragma once

#include <boost/core/demangle.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "support/aggregate_fields.h"

namespace vk::testing {

namespace hook_check_detail {

template <class T>
struct isFunction : std::false_type {};
template <class R, class... A>
struct isFunction<std::function<R(A...)>> : std::true_type {};

struct HookSurvey {
  std::size_t hooks = 0;
  std::vector<std::string> empty;
};

inline std::string memberPath(const std::string& path, std::size_t index) {
  return path + " member #" + std::to_string(index);
}

// Out of the per-member template code, which stays a test and a call.
inline void noteEmpty(HookSurvey& survey, const std::string& path, std::size_t index, const std::type_info& type) {
  survey.empty.push_back(memberPath(path, index) + " (" + boost::core::demangle(type.name()) + ")");
}

template <class T>
void surveyHooks(const T& record, const std::string& path, HookSurvey& survey) {
  forEachAggregateField(record, [&](const auto& field, std::size_t index) {
    using Field = std::decay_t<decltype(field)>;
    if constexpr (isFunction<Field>::value || std::is_pointer_v<Field>) {
      ++survey.hooks;
      if (!field) noteEmpty(survey, path, index, typeid(Field));
    } else if constexpr (std::is_class_v<Field> && std::is_aggregate_v<Field>) {
      surveyHooks(field, memberPath(path, index), survey);
    }
  });
}

}  // namespace hook_check_detail

// "<name> member #<index>[ member #<index>...] (<type>)" for each empty hook, in declaration
// order.
template <class T>
std::vector<std::string> emptyHooks(const T& record, std::string_view name) {
  hook_check_detail::HookSurvey survey;
  hook_check_detail::surveyHooks(record, std::string(name), survey);
  return survey.empty;
}

// The number of hooks looked at: a record the check cannot see into would count none.
template <class T>
std::size_t hookCount(const T& record) {
  hook_check_detail::HookSurvey survey;
  hook_check_detail::surveyHooks(record, std::string(), survey);
  return survey.hooks;
}

}  // namespace vk::testing

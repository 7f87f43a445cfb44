// Finds the empty members of a record of hooks: every std::function left empty and every
// pointer left null, through nested records too. The members are found by Boost.PFR, so a
// member added to a record later is checked without touching the tests.
#pragma once

#include <boost/core/demangle.hpp>
#include <boost/pfr.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace vk::testing {

namespace hook_check_detail {

template <class T>
struct isFunction : std::false_type {};
template <class R, class... A>
struct isFunction<std::function<R(A...)>> : std::true_type {};

template <class T>
void collectEmpty(const T& record, const std::string& path, std::vector<std::string>& empty) {
  boost::pfr::for_each_field(record, [&](const auto& field, std::size_t index) {
    using Field = std::decay_t<decltype(field)>;
    const std::string where = path + " member #" + std::to_string(index);
    const auto named = [&] { return where + " (" + boost::core::demangle(typeid(Field).name()) + ")"; };
    if constexpr (isFunction<Field>::value) {
      if (!field) empty.push_back(named());
    } else if constexpr (std::is_pointer_v<Field>) {
      if (field == nullptr) empty.push_back(named());
    } else if constexpr (std::is_class_v<Field> && std::is_aggregate_v<Field>) {
      collectEmpty(field, where, empty);
    }
  });
}

}  // namespace hook_check_detail

// "<name> member #<index>[ member #<index>...] (<type>)" for each empty hook, in declaration
// order.
template <class T>
std::vector<std::string> emptyHooks(const T& record, std::string_view name) {
  std::vector<std::string> empty;
  hook_check_detail::collectEmpty(record, std::string(name), empty);
  return empty;
}

// The number of hooks looked at: a record the check cannot see into would count none.
template <class T>
std::size_t hookCount(const T& record) {
  std::size_t count = 0;
  boost::pfr::for_each_field(record, [&](const auto& field, std::size_t) {
    using Field = std::decay_t<decltype(field)>;
    if constexpr (hook_check_detail::isFunction<Field>::value || std::is_pointer_v<Field>) {
      ++count;
    } else if constexpr (std::is_class_v<Field> && std::is_aggregate_v<Field>) {
      count += hookCount(field);
    }
  });
  return count;
}

}  // namespace vk::testing

// The members of an aggregate record, one by one in declaration order, without naming them: the
// count is found by initialising the record from placeholders that convert to any member type,
// and the members are reached through a structured binding of exactly that many names. A
// binding of the wrong count does not compile, so no member is ever passed over silently.
//
// Cheap to compile on purpose: the count is probed upwards from zero and stops one past the
// last member. A general reflection library searches up to the record's size in bits instead,
// and for a record that cannot be value-initialised (one with a reference member) it tries
// every count from there down: millions of initialisers, a minute and gigabytes of compiler
// memory for one record of references and std::function members.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vk::testing {

inline constexpr std::size_t kMaxAggregateFields = 64;

namespace aggregate_fields_detail {

// Placeholders for one initialiser each. The lvalue one also binds reference members; records
// that cannot be copied take the rvalue one, which also builds move-only members.
struct anyLvalue {
  std::size_t position;
  template <class Member>
  operator Member&() const;
};
struct anyRvalue {
  std::size_t position;
  template <class Member>
  operator Member() const;
};

template <class T, class Any, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...>) {
  return requires { T{Any{I}...}; };
}

// Initialisation works from the first count that covers every member without a default up to
// the member count itself, and never beyond it.
template <class T, class Any, std::size_t Count, bool Initialised>
constexpr std::size_t countFrom() {
  if constexpr (Count > kMaxAggregateFields) {
    return Count;
  } else if constexpr (initialisableWith<T, Any>(std::make_index_sequence<Count>{})) {
    return countFrom<T, Any, Count + 1, true>();
  } else if constexpr (Initialised) {
    return Count - 1;
  } else {
    return countFrom<T, Any, Count + 1, false>();
  }
}

template <class Visit, class... Members>
void visitInOrder(Visit& visit, Members&... members) {
  std::size_t index = 0;
  (visit(members, index++), ...);
}

}  // namespace aggregate_fields_detail

template <class T>
constexpr std::size_t aggregateFieldCount() {
  using Record = std::remove_cv_t<T>;
  static_assert(std::is_aggregate_v<Record> && std::is_class_v<Record>, "not an aggregate record");
  using Any = std::conditional_t<std::is_copy_constructible_v<Record>, aggregate_fields_detail::anyLvalue,
                                 aggregate_fields_detail::anyRvalue>;
  constexpr std::size_t count = aggregate_fields_detail::countFrom<Record, Any, 0, false>();
  static_assert(count <= kMaxAggregateFields,
                "the record has more members than kMaxAggregateFields, or none of its initialisations compiles");
  return count;
}

// m0, m1, ... m<N-1>: the names of a binding of N members.
// clang-format off
#define VK_FIELD_NAMES_1 m0
#define VK_FIELD_NAMES_2 VK_FIELD_NAMES_1, m1
#define VK_FIELD_NAMES_3 VK_FIELD_NAMES_2, m2
#define VK_FIELD_NAMES_4 VK_FIELD_NAMES_3, m3
#define VK_FIELD_NAMES_5 VK_FIELD_NAMES_4, m4
#define VK_FIELD_NAMES_6 VK_FIELD_NAMES_5, m5
#define VK_FIELD_NAMES_7 VK_FIELD_NAMES_6, m6
#define VK_FIELD_NAMES_8 VK_FIELD_NAMES_7, m7
#define VK_FIELD_NAMES_9 VK_FIELD_NAMES_8, m8
#define VK_FIELD_NAMES_10 VK_FIELD_NAMES_9, m9
#define VK_FIELD_NAMES_11 VK_FIELD_NAMES_10, m10
#define VK_FIELD_NAMES_12 VK_FIELD_NAMES_11, m11
#define VK_FIELD_NAMES_13 VK_FIELD_NAMES_12, m12
#define VK_FIELD_NAMES_14 VK_FIELD_NAMES_13, m13
#define VK_FIELD_NAMES_15 VK_FIELD_NAMES_14, m14
#define VK_FIELD_NAMES_16 VK_FIELD_NAMES_15, m15
#define VK_FIELD_NAMES_17 VK_FIELD_NAMES_16, m16
#define VK_FIELD_NAMES_18 VK_FIELD_NAMES_17, m17
#define VK_FIELD_NAMES_19 VK_FIELD_NAMES_18, m18
#define VK_FIELD_NAMES_20 VK_FIELD_NAMES_19, m19
#define VK_FIELD_NAMES_21 VK_FIELD_NAMES_20, m20
#define VK_FIELD_NAMES_22 VK_FIELD_NAMES_21, m21
#define VK_FIELD_NAMES_23 VK_FIELD_NAMES_22, m22
#define VK_FIELD_NAMES_24 VK_FIELD_NAMES_23, m23
#define VK_FIELD_NAMES_25 VK_FIELD_NAMES_24, m24
#define VK_FIELD_NAMES_26 VK_FIELD_NAMES_25, m25
#define VK_FIELD_NAMES_27 VK_FIELD_NAMES_26, m26
#define VK_FIELD_NAMES_28 VK_FIELD_NAMES_27, m27
#define VK_FIELD_NAMES_29 VK_FIELD_NAMES_28, m28
#define VK_FIELD_NAMES_30 VK_FIELD_NAMES_29, m29
#define VK_FIELD_NAMES_31 VK_FIELD_NAMES_30, m30
#define VK_FIELD_NAMES_32 VK_FIELD_NAMES_31, m31
#define VK_FIELD_NAMES_33 VK_FIELD_NAMES_32, m32
#define VK_FIELD_NAMES_34 VK_FIELD_NAMES_33, m33
#define VK_FIELD_NAMES_35 VK_FIELD_NAMES_34, m34
#define VK_FIELD_NAMES_36 VK_FIELD_NAMES_35, m35
#define VK_FIELD_NAMES_37 VK_FIELD_NAMES_36, m36
#define VK_FIELD_NAMES_38 VK_FIELD_NAMES_37, m37
#define VK_FIELD_NAMES_39 VK_FIELD_NAMES_38, m38
#define VK_FIELD_NAMES_40 VK_FIELD_NAMES_39, m39
#define VK_FIELD_NAMES_41 VK_FIELD_NAMES_40, m40
#define VK_FIELD_NAMES_42 VK_FIELD_NAMES_41, m41
#define VK_FIELD_NAMES_43 VK_FIELD_NAMES_42, m42
#define VK_FIELD_NAMES_44 VK_FIELD_NAMES_43, m43
#define VK_FIELD_NAMES_45 VK_FIELD_NAMES_44, m44
#define VK_FIELD_NAMES_46 VK_FIELD_NAMES_45, m45
#define VK_FIELD_NAMES_47 VK_FIELD_NAMES_46, m46
#define VK_FIELD_NAMES_48 VK_FIELD_NAMES_47, m47
#define VK_FIELD_NAMES_49 VK_FIELD_NAMES_48, m48
#define VK_FIELD_NAMES_50 VK_FIELD_NAMES_49, m49
#define VK_FIELD_NAMES_51 VK_FIELD_NAMES_50, m50
#define VK_FIELD_NAMES_52 VK_FIELD_NAMES_51, m51
#define VK_FIELD_NAMES_53 VK_FIELD_NAMES_52, m52
#define VK_FIELD_NAMES_54 VK_FIELD_NAMES_53, m53
#define VK_FIELD_NAMES_55 VK_FIELD_NAMES_54, m54
#define VK_FIELD_NAMES_56 VK_FIELD_NAMES_55, m55
#define VK_FIELD_NAMES_57 VK_FIELD_NAMES_56, m56
#define VK_FIELD_NAMES_58 VK_FIELD_NAMES_57, m57
#define VK_FIELD_NAMES_59 VK_FIELD_NAMES_58, m58
#define VK_FIELD_NAMES_60 VK_FIELD_NAMES_59, m59
#define VK_FIELD_NAMES_61 VK_FIELD_NAMES_60, m60
#define VK_FIELD_NAMES_62 VK_FIELD_NAMES_61, m61
#define VK_FIELD_NAMES_63 VK_FIELD_NAMES_62, m62
#define VK_FIELD_NAMES_64 VK_FIELD_NAMES_63, m63
// clang-format on

#define VK_FIELD_CASE(N)                                              \
  else if constexpr (count == N) {                                    \
    auto& [VK_FIELD_NAMES_##N] = record;                              \
    aggregate_fields_detail::visitInOrder(visit, VK_FIELD_NAMES_##N); \
  }

// Calls visit(member, index) for every member of the record, in declaration order; a reference
// member is passed as the object it refers to.
template <class T, class Visit>
void forEachAggregateField(T& record, Visit&& visit) {
  constexpr std::size_t count = aggregateFieldCount<T>();
  if constexpr (count == 0) {
    (void)record;
    (void)visit;
  }
  // clang-format off
  VK_FIELD_CASE(1) VK_FIELD_CASE(2) VK_FIELD_CASE(3) VK_FIELD_CASE(4) VK_FIELD_CASE(5) VK_FIELD_CASE(6)
  VK_FIELD_CASE(7) VK_FIELD_CASE(8) VK_FIELD_CASE(9) VK_FIELD_CASE(10) VK_FIELD_CASE(11) VK_FIELD_CASE(12)
  VK_FIELD_CASE(13) VK_FIELD_CASE(14) VK_FIELD_CASE(15) VK_FIELD_CASE(16) VK_FIELD_CASE(17) VK_FIELD_CASE(18)
  VK_FIELD_CASE(19) VK_FIELD_CASE(20) VK_FIELD_CASE(21) VK_FIELD_CASE(22) VK_FIELD_CASE(23) VK_FIELD_CASE(24)
  VK_FIELD_CASE(25) VK_FIELD_CASE(26) VK_FIELD_CASE(27) VK_FIELD_CASE(28) VK_FIELD_CASE(29) VK_FIELD_CASE(30)
  VK_FIELD_CASE(31) VK_FIELD_CASE(32) VK_FIELD_CASE(33) VK_FIELD_CASE(34) VK_FIELD_CASE(35) VK_FIELD_CASE(36)
  VK_FIELD_CASE(37) VK_FIELD_CASE(38) VK_FIELD_CASE(39) VK_FIELD_CASE(40) VK_FIELD_CASE(41) VK_FIELD_CASE(42)
  VK_FIELD_CASE(43) VK_FIELD_CASE(44) VK_FIELD_CASE(45) VK_FIELD_CASE(46) VK_FIELD_CASE(47) VK_FIELD_CASE(48)
  VK_FIELD_CASE(49) VK_FIELD_CASE(50) VK_FIELD_CASE(51) VK_FIELD_CASE(52) VK_FIELD_CASE(53) VK_FIELD_CASE(54)
  VK_FIELD_CASE(55) VK_FIELD_CASE(56) VK_FIELD_CASE(57) VK_FIELD_CASE(58) VK_FIELD_CASE(59) VK_FIELD_CASE(60)
  VK_FIELD_CASE(61) VK_FIELD_CASE(62) VK_FIELD_CASE(63) VK_FIELD_CASE(64)
  // clang-format on
#undef VK_FIELD_CASE
}

#undef VK_FIELD_NAMES_1
#undef VK_FIELD_NAMES_2
#undef VK_FIELD_NAMES_3
#undef VK_FIELD_NAMES_4
#undef VK_FIELD_NAMES_5
#undef VK_FIELD_NAMES_6
#undef VK_FIELD_NAMES_7
#undef VK_FIELD_NAMES_8
#undef VK_FIELD_NAMES_9
#undef VK_FIELD_NAMES_10
#undef VK_FIELD_NAMES_11
#undef VK_FIELD_NAMES_12
#undef VK_FIELD_NAMES_13
#undef VK_FIELD_NAMES_14
#undef VK_FIELD_NAMES_15
#undef VK_FIELD_NAMES_16
#undef VK_FIELD_NAMES_17
#undef VK_FIELD_NAMES_18
#undef VK_FIELD_NAMES_19
#undef VK_FIELD_NAMES_20
#undef VK_FIELD_NAMES_21
#undef VK_FIELD_NAMES_22
#undef VK_FIELD_NAMES_23
#undef VK_FIELD_NAMES_24
#undef VK_FIELD_NAMES_25
#undef VK_FIELD_NAMES_26
#undef VK_FIELD_NAMES_27
#undef VK_FIELD_NAMES_28
#undef VK_FIELD_NAMES_29
#undef VK_FIELD_NAMES_30
#undef VK_FIELD_NAMES_31
#undef VK_FIELD_NAMES_32
#undef VK_FIELD_NAMES_33
#undef VK_FIELD_NAMES_34
#undef VK_FIELD_NAMES_35
#undef VK_FIELD_NAMES_36
#undef VK_FIELD_NAMES_37
#undef VK_FIELD_NAMES_38
#undef VK_FIELD_NAMES_39
#undef VK_FIELD_NAMES_40
#undef VK_FIELD_NAMES_41
#undef VK_FIELD_NAMES_42
#undef VK_FIELD_NAMES_43
#undef VK_FIELD_NAMES_44
#undef VK_FIELD_NAMES_45
#undef VK_FIELD_NAMES_46
#undef VK_FIELD_NAMES_47
#undef VK_FIELD_NAMES_48
#undef VK_FIELD_NAMES_49
#undef VK_FIELD_NAMES_50
#undef VK_FIELD_NAMES_51
#undef VK_FIELD_NAMES_52
#undef VK_FIELD_NAMES_53
#undef VK_FIELD_NAMES_54
#undef VK_FIELD_NAMES_55
#undef VK_FIELD_NAMES_56
#undef VK_FIELD_NAMES_57
#undef VK_FIELD_NAMES_58
#undef VK_FIELD_NAMES_59
#undef VK_FIELD_NAMES_60
#undef VK_FIELD_NAMES_61
#undef VK_FIELD_NAMES_62
#undef VK_FIELD_NAMES_63
#undef VK_FIELD_NAMES_64

}  // namespace vk::testing

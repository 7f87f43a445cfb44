// One codec for every wire record: a record declares its keys once, as a table of fields, and
// the same table writes it (in table order) and reads it back through JSONObjectReader, so a
// wrong field is reported as the reader reports it: `field "Record.key": expected string, got
// number`.
//
//   template <>
//   struct JSONRecord<Item> {
//     static constexpr std::string_view name = "Item";  // the reader's context
//     static constexpr auto fields = std::tuple{
//         jsonField("id", &Item::ID),
//         jsonField("note", &Item::Note).omitEmpty(),
//     };
//   };
//
//   JSON j = toJSON(item);
//   Result<Item> back = fromJSON<Item>(j);
//
// Values: strings, booleans, integers (each read within its type's range), doubles, JSON
// values kept as they are, enums by name (JSONEnumNames), std::optional (nullopt writes null),
// vectors, and nested records. Reading starts from a record whose fields are all zero: an
// absent or null key leaves its field zero, unknown keys are ignored, keys match without
// regard to case. A record that sets `static constexpr bool nullIsError = true` refuses a bare
// null as the reader does; any other reads it as the zero record.
//
// Nested records and custom decoders report their errors inside the field's name
// (`field "Outer.list": field "Item.id": ...`); a field marked bareErrors() passes them on as
// they are, and then checks that the value is an object or an array first.
// Include this only where JSON is handled.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vk {

// Specialised per record: `name` and `fields`, optionally `nullIsError`.
template <class T>
struct JSONRecord;

// Specialised per enum written by name: `static constexpr std::array<std::pair<E,
// std::string_view>, N> names`.
template <class E>
struct JSONEnumNames;

template <class T>
concept JSONRecordType = requires {
  JSONRecord<T>::fields;
};

struct JSONFieldOptions {
  std::string_view legacyKey{};
  bool omitWhenEmpty = false;
  bool emptyAsNull = false;
  bool nullEmpties = false;
  bool bare = false;
  bool flat = false;
  bool limited = false;
  std::int64_t low = 0;
  std::uint64_t high = 0;
};

// Custom: the value has a form of its own, written by `encode` and read by `decode`.
template <class Rec, class M, bool Custom = false>
struct JSONField {
  std::string_view key;
  M Rec::*member;
  JSONFieldOptions options{};
  JSON (*encode)(const M&) = nullptr;
  Result<M> (*decode)(const JSON&) = nullptr;
  M (*zero)() = nullptr;

  // Written only when set (not empty, not zero, not false, not nullopt).
  constexpr JSONField omitEmpty() const {
    return with([](JSONFieldOptions& o) { o.omitWhenEmpty = true; });
  }
  // An empty value is written as null.
  constexpr JSONField nullWhenEmpty() const {
    return with([](JSONFieldOptions& o) { o.emptyAsNull = true; });
  }
  // When reading over a record: null empties the field (absent keeps it).
  constexpr JSONField nullClears() const {
    return with([](JSONFieldOptions& o) { o.nullEmpties = true; });
  }
  // Errors of a nested record or a custom decoder as they are, not inside the field's name;
  // a nested record's or list's value is checked to be an object or an array first.
  constexpr JSONField bareErrors() const {
    return with([](JSONFieldOptions& o) { o.bare = true; });
  }
  // A nested record whose keys sit in this record's object; the key is unused.
  constexpr JSONField inlined() const {
    return with([](JSONFieldOptions& o) { o.flat = true; });
  }
  // Read under an older key too, when the current one is absent.
  constexpr JSONField alias(std::string_view old) const {
    return with([old](JSONFieldOptions& o) { o.legacyKey = old; });
  }
  // An integer within [lo, hi] (and its type's range).
  constexpr JSONField limits(std::int64_t lo, std::uint64_t hi) const {
    return with([lo, hi](JSONFieldOptions& o) {
      o.limited = true;
      o.low = lo;
      o.high = hi;
    });
  }
  // A value of its own form: `enc` writes it, `dec` reads a present, non-null value.
  constexpr JSONField<Rec, M, true> as(JSON (*enc)(const M&), Result<M> (*dec)(const JSON&)) const {
    return JSONField<Rec, M, true>{key, member, options, enc, dec, zero};
  }
  // What the field reads as when absent or null, where that is not the type's own zero.
  constexpr JSONField zeroAs(M (*make)()) const {
    JSONField f = *this;
    f.zero = make;
    return f;
  }

 private:
  template <class Change>
  constexpr JSONField with(Change change) const {
    JSONField f = *this;
    change(f.options);
    return f;
  }
};

template <class Rec, class M>
constexpr JSONField<Rec, M> jsonField(std::string_view key, M Rec::*member) {
  return JSONField<Rec, M>{key, member};
}

namespace json_fields {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class M>
bool isEmpty(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (JSONRecordType<M>) {
    return false;  // a nested record is always written
  } else {
    return v == M{};
  }
}

template <class E>
std::string_view enumName(E value) {
  for (const auto& [e, name] : JSONEnumNames<E>::names) {
    if (e == value) return name;
  }
  return {};
}

template <class M>
JSON encodeValue(const M& v);

template <class T, class Fields>
void writeFields(JSON& j, const T& record, const Fields& fields);

template <class Rec, class M, bool Custom>
void writeField(JSON& j, const Rec& record, const JSONField<Rec, M, Custom>& f) {
  const M& v = record.*f.member;
  const JSONFieldOptions& o = f.options;
  if constexpr (JSONRecordType<M>) {
    if (o.flat) {
      writeFields(j, v, JSONRecord<M>::fields);
      return;
    }
  }
  if (o.omitWhenEmpty && isEmpty(v)) return;
  JSON& slot = j[std::string(f.key)];
  if (o.emptyAsNull && isEmpty(v)) {
    slot = nullptr;
  } else if constexpr (Custom) {
    slot = f.encode(v);
  } else {
    slot = encodeValue(v);
  }
}

template <class T, class Fields>
void writeFields(JSON& j, const T& record, const Fields& fields) {
  std::apply([&](const auto&... f) { (writeField(j, record, f), ...); }, fields);
}

template <class M>
JSON encodeValue(const M& v) {
  if constexpr (JSONRecordType<M>) {
    JSON j = JSON::object();
    writeFields(j, v, JSONRecord<M>::fields);
    return j;
  } else if constexpr (IsOptional<M>::value) {
    return v ? encodeValue(*v) : JSON(nullptr);
  } else if constexpr (IsVector<M>::value) {
    JSON list = JSON::array();
    for (const auto& item : v) list.push_back(encodeValue(item));
    return list;
  } else if constexpr (std::is_enum_v<M>) {
    return JSON(std::string(enumName(v)));
  } else {
    static_assert(std::is_arithmetic_v<M> || std::is_same_v<M, std::string> || std::is_same_v<M, JSON>,
                  "a field type the codec knows, or one with a form of its own (as())");
    return JSON(v);
  }
}

template <class T>
Result<T> decodeRecord(const JSON& value);

template <class T, class Fields>
void readFields(JSONObjectReader& r, T& record, const Fields& fields);

// A nested failure: recorded as it is or inside the field's name.
inline void addNested(JSONObjectReader& r, std::string_view key, bool bare, const Error& e) {
  r.addError(bare ? e : e.wrap(r.fieldName(key)));
}

// Reads one present value into `out`; false when nothing was read (absent, null or wrong).
template <class M>
bool readValue(JSONObjectReader& r, std::string_view key, M& out, const JSONFieldOptions& o) {
  if constexpr (std::is_same_v<M, std::string>) {
    auto v = r.getString(key);
    if (v) out = std::move(*v);
    return v.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    auto v = r.getBool(key);
    if (v) out = *v;
    return v.has_value();
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    std::int64_t lo = std::numeric_limits<M>::min();
    std::int64_t hi = std::numeric_limits<M>::max();
    if (o.limited) {
      lo = std::max(lo, o.low);
      hi = std::cmp_less(o.high, hi) ? static_cast<std::int64_t>(o.high) : hi;
    }
    auto v = r.getInt(key, lo, hi);
    if (v) out = static_cast<M>(*v);
    return v.has_value();
  } else if constexpr (std::is_integral_v<M>) {
    std::uint64_t hi = std::numeric_limits<M>::max();
    if (o.limited) hi = std::min(hi, o.high);
    auto v = r.getUint(key, hi);
    if (v) out = static_cast<M>(*v);
    return v.has_value();
  } else if constexpr (std::is_floating_point_v<M>) {
    auto v = r.getDouble(key);
    if (v) out = static_cast<M>(*v);
    return v.has_value();
  } else if constexpr (std::is_same_v<M, JSON>) {
    const JSON* v = r.getValue(key);
    if (v != nullptr) out = *v;
    return v != nullptr;
  } else if constexpr (std::is_enum_v<M>) {
    auto v = r.getString(key);
    if (!v) return false;
    for (const auto& [e, name] : JSONEnumNames<M>::names) {
      if (name == *v) {
        out = e;
        return true;
      }
    }
    r.addError(Error(r.fieldName(key) + ": unknown value " + JSON(*v).dump()));
    return false;
  } else if constexpr (IsOptional<M>::value) {
    typename M::value_type item{};
    if (!readValue(r, key, item, o)) return false;
    out = std::move(item);
    return true;
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    auto v = r.getStringList(key);
    if (v) out = std::move(*v);
    return v.has_value();
  } else if constexpr (IsVector<M>::value) {
    static_assert(JSONRecordType<typename M::value_type>, "a list of records or of strings");
    const JSON* list = r.getArray(key);
    if (list == nullptr) return false;
    M items;
    items.reserve(list->size());
    for (const JSON& item : *list) {
      auto decoded = decodeRecord<typename M::value_type>(item);
      if (!decoded) {
        addNested(r, key, o.bare, decoded.error());
        return false;
      }
      items.push_back(std::move(*decoded));
    }
    out = std::move(items);
    return true;
  } else {
    static_assert(JSONRecordType<M>, "a field type the codec knows");
    const JSON* v = o.bare ? r.getObject(key) : r.getValue(key);
    if (v == nullptr) return false;
    auto decoded = decodeRecord<M>(*v);
    if (!decoded) {
      addNested(r, key, o.bare, decoded.error());
      return false;
    }
    out = std::move(*decoded);
    return true;
  }
}

template <class Rec, class M, bool Custom>
void readField(JSONObjectReader& r, Rec& record, const JSONField<Rec, M, Custom>& f) {
  M& out = record.*f.member;
  const JSONFieldOptions& o = f.options;
  if constexpr (JSONRecordType<M>) {
    if (o.flat) {
      readFields(r, out, JSONRecord<M>::fields);
      return;
    }
  }
  std::string_view key = f.key;
  if (!o.legacyKey.empty()) {
    const bool current = r.state(f.key) != FieldState::Absent;
    r.allow({o.legacyKey});
    if (!current) key = o.legacyKey;
  }
  if (o.nullEmpties && r.state(key) == FieldState::Null) {
    out = M{};
    return;
  }
  if constexpr (Custom) {
    const JSON* v = r.getValue(key);
    if (v == nullptr) return;
    auto decoded = f.decode(*v);
    if (!decoded) {
      addNested(r, key, o.bare, decoded.error());
      return;
    }
    out = std::move(*decoded);
  } else {
    readValue(r, key, out, o);
  }
}

template <class T, class Fields>
void readFields(JSONObjectReader& r, T& record, const Fields& fields) {
  std::apply([&](const auto&... f) { (readField(r, record, f), ...); }, fields);
}

template <class T>
void zeroRecord(T& record);

// A nested record's zero is its fields' zeros, not its own defaults.
template <class Rec, class M, bool Custom>
void zeroField(Rec& record, const JSONField<Rec, M, Custom>& f) {
  if (f.zero != nullptr) {
    record.*f.member = f.zero();
    return;
  }
  record.*f.member = M{};
  if constexpr (JSONRecordType<M>) zeroRecord(record.*f.member);
}

template <class T>
void zeroRecord(T& record) {
  std::apply([&](const auto&... f) { (zeroField(record, f), ...); }, JSONRecord<T>::fields);
}

template <class T>
constexpr bool nullIsError() {
  if constexpr (requires { JSONRecord<T>::nullIsError; }) {
    return JSONRecord<T>::nullIsError;
  } else {
    return false;
  }
}

template <class T>
Result<T> decodeRecord(const JSON& value) {
  T record{};
  zeroRecord(record);
  if (value.is_null() && !nullIsError<T>()) return record;
  JSONObjectReader r(value, std::string(JSONRecord<T>::name));
  readFields(r, record, JSONRecord<T>::fields);
  if (Status s = r.finish(); !s) return fail(s.error());
  return record;
}

}  // namespace json_fields

// The record's object, keys in the table's order.
template <JSONRecordType T>
JSON toJSON(const T& record) {
  return json_fields::encodeValue(record);
}

// The same with a table of its own (a record written in two forms).
template <class T, class Fields>
JSON toJSONWith(const T& record, const Fields& fields) {
  JSON j = JSON::object();
  json_fields::writeFields(j, record, fields);
  return j;
}

template <JSONRecordType T>
JSON toJSON(const std::vector<T>& records) {
  return json_fields::encodeValue(records);
}

// A record read from zero: absent and null keys stay zero; the first wrong field fails.
template <JSONRecordType T>
Result<T> fromJSON(const JSON& value) {
  return json_fields::decodeRecord<T>(value);
}

// A record read over the values it has: an absent or null key keeps its value (a nullClears()
// field is emptied by null); the first wrong field fails and may leave the record half read.
template <JSONRecordType T>
Status readJSONOver(const JSON& value, T& record) {
  JSONObjectReader r(value, std::string(JSONRecord<T>::name));
  json_fields::readFields(r, record, JSONRecord<T>::fields);
  return r.finish();
}

}  // namespace vk

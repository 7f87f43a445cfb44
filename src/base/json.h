// JSON documents: bounded parsing, strict record decoding and the two written forms.
// Include this only where JSON is handled; it pulls in nlohmann/json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vk {

using JSON = nlohmann::ordered_json;

// Documents nested deeper than this are refused before they are built: values are walked
// recursively when written and compared.
inline constexpr std::size_t kMaxJSONDepth = 512;

// Exactly one JSON value, surrounded by optional white space. Refused with an error (never an
// exception): a text over maxBytes ("JSON document too large ..."), invalid UTF-8, a byte-order
// mark, nesting beyond kMaxJSONDepth, and anything the grammar refuses ("invalid JSON: ...").
Result<JSON> parseJSON(std::string_view text, std::size_t maxBytes);

// The first JSON value of a text, as a stream decoder reads it: whatever follows the first
// complete value is not looked at. A text without one is parsed whole, so the error names the
// fault. The same refusals as parseJSON for the value itself.
Result<JSON> parseFirstJSONValue(std::string_view text, std::size_t maxBytes);

enum class JSONExtent {
  whole,       // exactly one value, as parseJSON
  firstValue,  // the first value, as parseFirstJSONValue
};

// A stored or received record as a lenient decoder (Go's) reads it: a leading UTF-8 byte-order
// mark is dropped, and every byte that is not UTF-8 and every surrogate escape without its
// partner ("\ud800" alone) reads as U+FFFD, so one stray byte does not cost the record. The
// size bound applies to the text as given; otherwise the refusals of parseJSON.
Result<JSON> parseJSONReplacingInvalid(std::string_view text, std::size_t maxBytes,
                                       JSONExtent extent = JSONExtent::whole);

// Two-space indentation, "[]" and "{}" for empty containers, non-ASCII text as UTF-8, no
// newline at the end. Numbers as Go writes them (5.0 as 5, 1e-07 as 1e-7); NaN and the
// infinities as null; invalid UTF-8 inside strings as U+FFFD.
std::string dumpIndented(const JSON& value);
// The same on one line without blanks.
std::string dumpCompact(const JSON& value);
// dumpCompact with <, >, & and U+2028, U+2029 written as \u escapes, as Go's encoder does by
// default; safe to embed in HTML. Keys are escaped like values.
std::string dumpCompactHTMLSafe(const JSON& value);
// dumpIndented with the same escapes, for files that hold the records the API sends.
std::string dumpIndentedHTMLSafe(const JSON& value);

// Whether a key of an object is missing, present with null, or present with a value.
enum class FieldState { Absent, Null, Present };

// Reads the fields of one JSON object into a record. Keys match exactly or, failing that,
// without regard to case (as Go's decoder matches field names); the last matching key wins.
// An absent or null field reads as nullopt and leaves the record's default. A field of the
// wrong type also reads as nullopt and records an error naming the key; finish() returns the
// first such error, so a decoder reads every field and checks once:
//
//   JSONObjectReader r(json);
//   cfg.gateway = r.getString("gateway").value_or(cfg.gateway);
//   cfg.ttl = r.getInt("app_route_ttl_minutes").value_or(60);
//   if (Status s = r.finishStrict(); !s) return fail(s.error());
//
// The reader keeps a reference: the value must outlive it.
class JSONObjectReader {
 public:
  // A value that is not an object records an error. `context` names it in messages ("config").
  explicit JSONObjectReader(const JSON& value, std::string context = {});
  JSONObjectReader(JSON&&, std::string = {}) = delete;  // would dangle

  FieldState state(std::string_view key);
  bool has(std::string_view key) { return state(key) == FieldState::Present; }

  std::optional<std::string> getString(std::string_view key);
  std::optional<bool> getBool(std::string_view key);
  // Integers only (1.0 and 1e2 are refused), within [min, max].
  std::optional<std::int64_t> getInt(std::string_view key, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                     std::int64_t max = std::numeric_limits<std::int64_t>::max());
  // Non-negative integers up to max (the whole unsigned 64-bit range by default).
  std::optional<std::uint64_t> getUint(std::string_view key,
                                       std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
  std::optional<double> getDouble(std::string_view key);
  // A null item reads as "".
  std::optional<std::vector<std::string>> getStringList(std::string_view key);
  // The raw value of a present, non-null field, for nested records; null otherwise.
  const JSON* getValue(std::string_view key);
  // As getValue, with the type checked.
  const JSON* getObject(std::string_view key);
  const JSON* getArray(std::string_view key);

  // A present, non-null field read by a decoder of its own (JSON -> Result<T>): its value goes
  // into `field`; its failure is recorded and leaves `field` as it was.
  template <class T, class Decode>
  void getWith(std::string_view key, T& field, Decode&& decode) {
    const JSON* v = getValue(key);
    if (v == nullptr) return;
    auto decoded = decode(*v);
    if (!decoded) {
      addError(decoded.error());
      return;
    }
    field = std::move(*decoded);
  }

  // Keys the record knows but does not read.
  void allow(std::initializer_list<std::string_view> keys);
  // Records an error of the caller's own (a nested record's, a value out of its set); the
  // first error wins.
  void addError(Error error);
  // The message prefix for one key: `field "context.key"`.
  std::string fieldName(std::string_view key) const;

  bool ok() const { return !error_.has_value(); }
  // The first error, if any.
  Status finish() const;
  // As finish(), and then refuses keys that no read or allow() matched, naming them all.
  Status finishStrict() const;

 private:
  const JSON* find(std::string_view key);
  void typeError(std::string_view key, std::string_view expected, const JSON& got);

  const JSON& value_;
  std::string context_;
  std::vector<bool> known_;  // per member, in document order
  std::optional<Error> error_;
};

// The JSON type name of a value, for messages: "string", "number", "boolean", "array",
// "object", "null".
std::string_view jsonTypeName(const JSON& value);

// An array whose items one decoder reads (JSON -> Result<T>); the first failing item fails the
// whole list, and a value that is not an array fails as "<what>: expected array, got <type>".
template <class T, class Decode>
Result<std::vector<T>> decodeJSONArray(const JSON& value, std::string_view what, Decode&& decode) {
  if (!value.is_array()) {
    return fail(std::string(what) + ": expected array, got " + std::string(jsonTypeName(value)));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const JSON& item : value) {
    auto decoded = decode(item);
    if (!decoded) return fail(decoded.error());
    out.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace vk

/*
 * Parses JSON text within limits, writes values back in fixed layouts and reads typed fields out
 * of objects. Every parse ends in parseJSON, which checks the text before the library sees it; the
 * more tolerant entry points shorten or repair the text first. Output runs through one recursive
 * Writer whose two flags give the four dump functions. JSONObjectReader records which members were
 * looked up and keeps the first error, so its finishing calls belong after the last lookup.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "base/text.h"

namespace vk {
namespace {

constexpr std::size_t kMaxParseMessage = 200;

// Nesting is counted outside strings before the parser builds anything.
Status checkNesting(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxJSONDepth open brackets pass, and the next one fails.
      if (++depth > kMaxJSONDepth)
        return fail(vk::sformat("invalid JSON: nested deeper than %d levels", kMaxJSONDepth));
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A surplus closing bracket must not take the unsigned depth below zero, where it would
      // wrap; it is left for the parser to refuse.
      --depth;
    }
  }
  return {};
}

// The parser's message without its "[json.exception...] " tag, cut to a sane length on a rune
// boundary (it quotes the input it choked on).
std::string parseMessage(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.size() > kMaxParseMessage) {
    // what[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // moves back: a two-byte rune at 199 and 200 gives a cut at 199.
    std::size_t cut = kMaxParseMessage;
    while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    return std::string(what.substr(0, cut)) + "...";
  }
  return std::string(what);
}

void appendUnicodeEscape(std::string& out, unsigned v) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

// Appends s as a quoted JSON string and consumes it from the front. Bytes that do not decode
// become U+FFFD, so the output stays valid UTF-8.
void writeString(std::string& out, std::string_view s, bool htmlSafe) {
  out.push_back('"');
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      // Here continue moves on to the next character of the loop, while break leaves only the
      // switch and reaches the check below.
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || (htmlSafe && (c == '<' || c == '>' || c == '&'))) {
        appendUnicodeEscape(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    const DecodedRune d = decodeRune(s);
    if (!d.valid) {
      out += "\ufffd";
    } else if (htmlSafe && (d.rune == 0x2028 || d.rune == 0x2029)) {
      // JavaScript before ES2019 treated these two separators as line ends inside string literals,
      // so text embedded in a script needs them escaped.
      appendUnicodeEscape(out, static_cast<unsigned>(d.rune));
    } else {
      out.append(s.substr(0, d.size));
    }
    // The loop advances only by d.size, so it relies on a size of at least 1 for undecodable bytes
    // too.
    s.remove_prefix(d.size);
  }
  out.push_back('"');
}

// Go's float form: shortest digits, exponent form below 1e-6 and from 1e21 on, "e-07" as "e-7".
void writeFloat(std::string& out, double v) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  const double magnitude = std::fabs(v);
  // Zero is left out on purpose: it lies below 1e-6 but should print as "0", not as "0e+00".
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double.
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  std::string text(buf, end);
  const std::size_t n = text.size();
  // "1e-07" has a '0' two places from its end and becomes "1e-7"; "1e-10" has a '1' there and is
  // kept.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  out += text;
}

// Collects the output of one dump. The brace initialiser in dump depends on the order of these
// fields.
struct Writer {
  std::string out;
  bool indent;
  bool htmlSafe;

  // Does nothing in compact mode, so write can call it without checking the flag.
  void newline(std::size_t depth) {
    if (!indent) return;
    out.push_back('\n');
    out.append(depth * 2, ' ');
  }

  // Calls itself once per nested value, with depth setting the indentation. Stack use follows the
  // nesting, which parseJSON limits for parsed text but nothing here limits for values built in
  // code.
  void write(const JSON& v, std::size_t depth) {
    switch (v.type()) {
      case JSON::value_t::object: {
        // An empty object stays on one line, even when indenting.
        if (v.empty()) {
          out += "{}";
          return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : v.items()) {
          if (!first) out.push_back(',');
          first = false;
          newline(depth + 1);
          writeString(out, key, htmlSafe);
          out += indent ? ": " : ":";
          write(item, depth + 1);
        }
        // The closing bracket lines up with the line that opened the object, one level out from
        // its members.
        newline(depth);
        out.push_back('}');
        return;
      }
      case JSON::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return;
        }
        out.push_back('[');
        bool first = true;
        for (const JSON& item : v) {
          if (!first) out.push_back(',');
          first = false;
          newline(depth + 1);
          write(item, depth + 1);
        }
        newline(depth);
        out.push_back(']');
        return;
      }
      case JSON::value_t::string:
        writeString(out, v.get_ref<const std::string&>(), htmlSafe);
        return;
      case JSON::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case JSON::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      // Unsigned values need their own case: 18446744073709551615 read as signed would print as
      // -1.
      case JSON::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case JSON::value_t::number_float:
        writeFloat(out, v.get<double>());
        return;
      default:  // null, and the kinds JSON text cannot hold
        out += "null";
        return;
    }
  }
};

std::string dump(const JSON& value, bool indent, bool htmlSafe) {
  Writer w{{}, indent, htmlSafe};
  w.write(value, 0);
  // The move is needed because a member of a local is not moved automatically on return.
  return std::move(w.out);
}

}  // namespace

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first JSON value of the text ends, found by matching brackets outside strings;
// npos when the text holds no complete value.
std::size_t endOfFirstJSONValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  if (i == s.size()) return std::string_view::npos;
  // A string goes to the scan below along with objects and arrays; at depth 0 its closing quote
  // ends the value.
  if (s[i] != '{' && s[i] != '[' && s[i] != '"') {
    // A bare literal or number ends at white space or punctuation.
    std::size_t j = i;
    while (j < s.size() && !isJSONSpace(s[j]) && std::string_view("{}[],:\"").find(s[j]) == std::string_view::npos) {
      ++j;
    }
    // In "12 34" this ends after "12". If the text starts with stray punctuation, j equals i and
    // the prefix holds no value, which the parser then refuses.
    return j;
  }
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The kinds of bracket are not compared: "[}" counts as closed here and is refused by the
      // parser.
      if (--depth <= 0) return depth == 0 ? i + 1 : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Ignores whatever follows the first value. If no complete value is found, the whole text is
// parsed so that the error describes it. The size limit applies to the part that is parsed, not to
// the full input.
Result<JSON> parseFirstJSONValue(std::string_view text, std::size_t maxBytes) {
  const std::size_t end = endOfFirstJSONValue(text);
  return parseJSON(end == std::string_view::npos ? text : text.substr(0, end), maxBytes);
}

Result<JSON> parseJSON(std::string_view text, std::size_t maxBytes) {
  // Size comes first, so an oversized text is refused before any check scans it.
  if (text.size() > maxBytes) return fail(vk::sformat("JSON document too large (over %d bytes)", maxBytes));
  if (!isValidUTF8(text)) return fail("invalid JSON: invalid UTF-8");
  // The parser would skip a byte-order mark silently; callers that expect one drop it.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON: unexpected byte-order mark");
  if (Status nesting = checkNesting(text); !nesting) return fail(nesting.error());
  // The library reports bad input by throwing; the catch turns that into a failed Result.
  try {
    return JSON::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail("invalid JSON: " + parseMessage(e.what()));
  }
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a "\uXXXX" escape at the start of s, or nothing when s does not start with one.
std::optional<unsigned> unicodeEscapeAt(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    if (!isHexDigit(s[i])) return std::nullopt;
    const char c = s[i];
    // The digits sort before the letters, so one comparison separates them, and setting bit 0x20
    // folds 'A' to 'a'.
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

bool isHighSurrogate(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool isLowSurrogate(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Inside strings, a surrogate escape that is not one half of a pair becomes "\ufffd"; the
// rest of the text is copied as it is.
std::string replaceLoneSurrogateEscapes(std::string_view s) {
  if (s.find("\\u") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  while (!s.empty()) {
    const char c = s[0];
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      s.remove_prefix(1);
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      if (auto v = unicodeEscapeAt(s)) {
        if (isHighSurrogate(*v)) {
          // A pair is copied as one unit of twelve characters, so its low half is not later taken
          // for a lone one.
          if (auto low = unicodeEscapeAt(s.substr(6)); low && isLowSurrogate(*low)) {
            out.append(s.substr(0, 12));
            s.remove_prefix(12);
            continue;
          }
        }
        if (isHighSurrogate(*v) || isLowSurrogate(*v)) {
          out += "\\ufffd";
          s.remove_prefix(6);
          continue;
        }
      }
      // Any other escape: the backslash and the character it escapes.
      out.append(s.substr(0, std::min<std::size_t>(2, s.size())));
      s.remove_prefix(std::min<std::size_t>(2, s.size()));
      continue;
    }
    out.push_back(c);
    s.remove_prefix(1);
  }
  return out;
}

}  // namespace

// Parses text that parseJSON would refuse for its encoding. The byte-order mark is dropped first,
// then the UTF-8 is made valid, then lone surrogate escapes are replaced.
Result<JSON> parseJSONReplacingInvalid(std::string_view text, std::size_t maxBytes, JSONExtent extent) {
  if (text.size() > maxBytes) return fail(vk::sformat("JSON document too large (over %d bytes)", maxBytes));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string repaired = replaceLoneSurrogateEscapes(toValidUTF8(text));
  // The limit was already applied to the input as received. Repair can change the length, so the
  // repaired text is not measured again.
  const std::size_t unbounded = std::numeric_limits<std::size_t>::max();
  return extent == JSONExtent::whole ? parseJSON(repaired, unbounded) : parseFirstJSONValue(repaired, unbounded);
}

std::string dumpIndented(const JSON& value) { return dump(value, true, false); }

std::string dumpIndentedHTMLSafe(const JSON& value) { return dump(value, true, true); }

std::string dumpCompact(const JSON& value) { return dump(value, false, false); }

std::string dumpCompactHTMLSafe(const JSON& value) { return dump(value, false, true); }

// Returns views of string literals, which stay valid for the whole run.
std::string_view jsonTypeName(const JSON& value) {
  switch (value.type()) {
    case JSON::value_t::null:
      return "null";
    case JSON::value_t::object:
      return "object";
    case JSON::value_t::array:
      return "array";
    case JSON::value_t::string:
      return "string";
    case JSON::value_t::boolean:
      return "boolean";
    // The three number kinds share one name, so an error for 1.5 in an integer field reads
    // "expected integer, got number".
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float:
      return "number";
    default:
      return "binary";
  }
}

// Sets up one known flag per member. For anything but an object it records an error instead;
// lookups then find nothing, and the finishing calls report it.
JSONObjectReader::JSONObjectReader(const JSON& value, std::string context)
    : value_(value), context_(std::move(context)) {
  if (value_.is_object()) {
    known_.assign(value_.size(), false);
  } else {
    const std::string what = context_.empty() ? std::string("JSON value") : quote(context_);
    addError(Error(vk::sformat("%s: expected object, got %s", what, jsonTypeName(value_))));
  }
}

// Scans all members without stopping at a match, so each spelling that differs only in case is
// marked known and the last match is returned. Flags go by position, which finishStrict relies on
// when it walks the members in the same order.
const JSON* JSONObjectReader::find(std::string_view key) {
  if (!value_.is_object()) return nullptr;
  const JSON* found = nullptr;
  std::size_t i = 0;
  for (const auto& [name, item] : value_.items()) {
    if (name == key || equalFold(name, key)) {
      known_[i] = true;
      found = &item;
    }
    ++i;
  }
  return found;
}

// Tells null from absent, which the getters treat alike. The lookup also marks the field as known.
FieldState JSONObjectReader::state(std::string_view key) {
  const JSON* v = find(key);
  if (v == nullptr) return FieldState::Absent;
  return v->is_null() ? FieldState::Null : FieldState::Present;
}

// With context "dns" and key "port" this gives: field "dns.port".
std::string JSONObjectReader::fieldName(std::string_view key) const {
  const std::string path = context_.empty() ? std::string(key) : context_ + "." + std::string(key);
  return "field " + quote(path);
}

void JSONObjectReader::typeError(std::string_view key, std::string_view expected, const JSON& got) {
  addError(Error(vk::sformat("%s: expected %s, got %s", fieldName(key), expected, jsonTypeName(got))));
}

// Keeps the first error and drops later ones, so the report names the earliest failed lookup.
void JSONObjectReader::addError(Error error) {
  if (!error_) error_ = std::move(error);
}

// A missing field and a null one both give nullptr and record no error; the getters build on this.
const JSON* JSONObjectReader::getValue(std::string_view key) {
  const JSON* v = find(key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

// A wrong type also gives nullptr, but with an error recorded, so callers learn the difference
// from finish.
const JSON* JSONObjectReader::getObject(std::string_view key) {
  const JSON* v = getValue(key);
  if (v == nullptr || v->is_object()) return v;
  typeError(key, "object", *v);
  return nullptr;
}

const JSON* JSONObjectReader::getArray(std::string_view key) {
  const JSON* v = getValue(key);
  if (v == nullptr || v->is_array()) return v;
  typeError(key, "array", *v);
  return nullptr;
}

std::optional<std::string> JSONObjectReader::getString(std::string_view key) {
  const JSON* v = getValue(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    typeError(key, "string", *v);
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> JSONObjectReader::getBool(std::string_view key) {
  const JSON* v = getValue(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) {
    typeError(key, "boolean", *v);
    return std::nullopt;
  }
  return v->get<bool>();
}

// Both bounds are inclusive. A value outside them is an error and is not clamped.
std::optional<std::int64_t> JSONObjectReader::getInt(std::string_view key, std::int64_t min, std::int64_t max) {
  const JSON* v = getValue(key);
  if (v == nullptr) return std::nullopt;
  // True for signed and unsigned integers alike, but not for 1.0, which is parsed as a float.
  if (!v->is_number_integer()) {
    typeError(key, "integer", *v);
    return std::nullopt;
  }
  // Parsed non-negative integers are held as unsigned. Reading 9223372036854775808 as signed would
  // wrap to the minimum, so it is caught first; the 0 standing in for it is not returned.
  const bool tooBig = v->is_number_unsigned() &&
                      v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t n = tooBig ? 0 : v->get<std::int64_t>();
  if (tooBig || n < min || n > max) {
    addError(Error(vk::sformat("%s: %s out of range [%d, %d]", fieldName(key), dumpCompact(*v), min, max)));
    return std::nullopt;
  }
  return n;
}

std::optional<std::uint64_t> JSONObjectReader::getUint(std::string_view key, std::uint64_t max) {
  const JSON* v = getValue(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer()) {
    typeError(key, "integer", *v);
    return std::nullopt;
  }
  // Without this test -1 would convert to 18446744073709551615 and could pass a large max.
  const bool negative = !v->is_number_unsigned() && v->get<std::int64_t>() < 0;
  if (negative || v->get<std::uint64_t>() > max) {
    addError(Error(vk::sformat("%s: %s out of range [0, %d]", fieldName(key), dumpCompact(*v), max)));
    return std::nullopt;
  }
  return v->get<std::uint64_t>();
}

std::optional<double> JSONObjectReader::getDouble(std::string_view key) {
  const JSON* v = getValue(key);
  if (v == nullptr) return std::nullopt;
  // Integers are accepted too; beyond 2^53 the conversion to double may round them.
  if (!v->is_number()) {
    typeError(key, "number", *v);
    return std::nullopt;
  }
  return v->get<double>();
}

std::optional<std::vector<std::string>> JSONObjectReader::getStringList(std::string_view key) {
  const JSON* v = getArray(key);
  if (v == nullptr) return std::nullopt;
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const JSON& item : *v) {
    if (item.is_null()) {
      // A null item becomes an empty string, so positions in the result match those in the array.
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      // Each earlier item added exactly one entry, so items.size() is the zero-based index of the
      // failing one.
      addError(Error(vk::sformat("%s: expected list of strings, item %d is %s", fieldName(key), items.size(),
                                 jsonTypeName(item))));
      return std::nullopt;
    }
  }
  return items;
}

// Calls find only for its marking effect, which lets a field be present without being read.
void JSONObjectReader::allow(std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) find(key);
}

// Reports the first recorded error and lets unknown members pass.
Status JSONObjectReader::finish() const {
  if (error_) return fail(*error_);
  return {};
}

// Also refuses members that no lookup or allow call matched, so calling it too early would report
// valid fields as unknown.
Status JSONObjectReader::finishStrict() const {
  // Returning here also covers a value that is not an object, for which known_ has no flags to
  // index.
  if (error_) return fail(*error_);
  std::vector<std::string> unknown;
  std::size_t i = 0;
  for (const auto& [name, item] : value_.items()) {
    if (!known_[i++]) unknown.push_back(quote(name));
  }
  if (unknown.empty()) return {};
  const std::string where = context_.empty() ? std::string() : " in " + quote(context_);
  // Two unknown members under context "dns" give: unknown fields in "dns" "a", "b".
  return fail(vk::sformat("unknown %s%s %s", unknown.size() == 1 ? "field" : "fields", where, join(unknown, ", ")));
}

}  // namespace vk

/*
 * Reads and edits typed registry values inside a JSON document that the caller owns; loading,
 * saving and locking are left to the caller. Each operation on a key brings the given path to one
 * canonical form, then scans the "keys" list, canonicalises the stored paths it meets and compares
 * them without regard to ASCII case. Values are checked and converted by encodeValue on the way in
 * and by decodeValue on the way out. Lookups take the document as const and treat a missing "keys"
 * as an empty registry, while edits obtain the list through keysOf, which adds it when needed.
 */
#include "winsim/registry.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/ascii.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

// Serves both directions of the name conversion. A new type needs a row here: without one it would
// be written as REG_NONE, which regTypeFromName refuses when the value is read back.
constexpr std::array<std::pair<RegType, std::string_view>, 5> typeNames = {{{RegType::sz, "REG_SZ"},
                                                                            {RegType::dword, "REG_DWORD"},
                                                                            {RegType::qword, "REG_QWORD"},
                                                                            {RegType::multiSz, "REG_MULTI_SZ"},
                                                                            {RegType::binary, "REG_BINARY"}}};

// "HKEY_LOCAL_MACHINE\\A\\B\\" -> "HKLM\\A\\B".
Result<std::string> canonicalKey(std::string_view path) {
  std::string out;
  std::string_view rest = path;
  bool first = true;
  while (!rest.empty()) {
    const auto sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    // Empty parts come from doubled or trailing backslashes and are dropped. A leading backslash
    // is refused instead, because the first part must be the hive.
    if (part.empty()) {
      if (first) return fail("winsim: registry key \"" + std::string(path) + "\" has no hive");
      continue;
    }
    if (first) {
      // Only the hive is rewritten. The other parts keep the caller's spelling, so canonical paths
      // must still be compared with equalFoldASCII, not with ==.
      if (equalFoldASCII(part, "HKLM") || equalFoldASCII(part, "HKEY_LOCAL_MACHINE")) {
        part = "HKLM";
      } else if (equalFoldASCII(part, "HKCU") || equalFoldASCII(part, "HKEY_CURRENT_USER")) {
        part = "HKCU";
      } else {
        return fail("winsim: registry key \"" + std::string(path) + "\" has an unknown hive");
      }
    } else {
      out += '\\';
    }
    out += part;
    first = false;
  }
  // Reached with nothing collected only when the path itself was empty, since the loop then never
  // ran.
  if (out.empty()) return fail("winsim: empty registry key path");
  return out;
}

// The pointer leads into the document itself, so edits through it change the registry. An object
// without "keys" gains an empty list here, even if the caller then finds nothing to delete.
Result<json*> keysOf(json& registry) {
  if (!registry.is_object()) return fail("winsim: registry document is not an object");
  if (!registry.contains("keys")) registry["keys"] = json::array();
  json& keys = registry["keys"];
  if (!keys.is_array()) return fail("winsim: registry \"keys\" is not a list");
  return &keys;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    // A plain char may be signed; without the cast a byte such as 0xff could be negative and index
    // outside the digits.
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The inverse of hexOf, though it also takes upper-case digits. Empty text gives empty bytes.
Result<std::string> bytesOfHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = asciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Checked before the loop, which reads digits in pairs: with an even size, i + 1 stays in range.
  if (hex.size() % 2 != 0) return fail("winsim: REG_BINARY data has an odd number of hex digits");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail("winsim: REG_BINARY data is not hex");
    // For "7f", hi is 7 and lo is 15, so 0x70 | 0x0f gives the byte 0x7f.
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

// The caller passes the key and value name in where, which serves only the error messages.
Result<RegValue> decodeValue(const json& entry, const std::string& where) {
  // The order matters: the const operator[] must not be used on a member that is absent, so
  // contains comes first.
  if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string() || !entry.contains("data")) {
    return fail("winsim: registry value " + where + " needs \"type\" and \"data\"");
  }
  auto type = regTypeFromName(entry["type"].get<std::string>());
  if (!type) return fail(type.error().wrap("winsim: registry value " + where));
  RegValue v;
  v.type = *type;
  const json& data = entry["data"];
  const auto bad = [&] { return fail("winsim: registry value " + where + " has data of the wrong kind for its type"); };
  switch (v.type) {
    case RegType::sz:
      if (!data.is_string()) return bad();
      v.text = data.get<std::string>();
      break;
    case RegType::dword:
    case RegType::qword:
      // The JSON parser stores non-negative integers as unsigned, so this refuses -1, fractions
      // and numbers written as strings.
      if (!data.is_number_unsigned()) return bad();
      v.number = data.get<std::uint64_t>();
      // 4294967296 fits the 64-bit field but not a REG_DWORD, so the range needs its own check.
      if (v.type == RegType::dword && v.number > 0xFFFFFFFFull) return bad();
      break;
    case RegType::multiSz:
      if (!data.is_array()) return bad();
      for (const json& s : data) {
        if (!s.is_string()) return bad();
        v.strings.push_back(s.get<std::string>());
      }
      break;
    case RegType::binary: {
      if (!data.is_string()) return bad();
      auto bytes = bytesOfHex(data.get<std::string>());
      if (!bytes) return fail(bytes.error());
      v.bytes = std::move(*bytes);
      break;
    }
  }
  return v;
}

// Stores only the field that belongs to v.type; whatever the other fields hold is dropped.
Result<json> encodeValue(std::string_view name, const RegValue& v) {
  json data;
  switch (v.type) {
    case RegType::sz:
      data = v.text;
      break;
    case RegType::dword:
      // The same limit decodeValue applies, so an accepted REG_DWORD can also be read back.
      if (v.number > 0xFFFFFFFFull) return fail("winsim: REG_DWORD value out of range");
      data = v.number;
      break;
    case RegType::qword:
      data = v.number;
      break;
    case RegType::multiSz:
      data = v.strings;
      break;
    case RegType::binary:
      data = hexOf(v.bytes);
      break;
  }
  return json{{"name", name}, {"type", regTypeName(v.type)}, {"data", std::move(data)}};
}

}  // namespace

std::string_view regTypeName(RegType type) {
  for (const auto& [t, n] : typeNames) {
    if (t == type) return n;
  }
  return "REG_NONE";
}

// Unlike key and value names, type names must match exactly: "reg_sz" is refused.
Result<RegType> regTypeFromName(std::string_view name) {
  for (const auto& [t, n] : typeNames) {
    if (n == name) return t;
  }
  return fail("unknown registry type \"" + std::string(name) + "\"");
}

// There are three outcomes: a failure for a bad path or malformed data, an empty optional when the
// key or value is absent, and the decoded value. Callers must test both levels.
Result<std::optional<RegValue>> getRegistryValue(const json& registry, std::string_view keyPath,
                                                 std::string_view valueName) {
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  if (!registry.is_object()) return fail("winsim: registry document is not an object");
  const auto keys = registry.find("keys");
  if (keys == registry.end()) return std::optional<RegValue>();
  if (!keys->is_array()) return fail("winsim: registry \"keys\" is not a list");
  // The scan ends at the first entry for the key, so a malformed entry fails the lookup only when
  // it comes before that point.
  for (const json& k : *keys) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) {
      return fail("winsim: registry key entry without a \"path\"");
    }
    auto stored = canonicalKey(k["path"].get<std::string>());
    if (!stored) return fail(stored.error());
    if (!equalFoldASCII(*stored, *key)) continue;
    const auto values = k.find("values");
    if (values == k.end()) return std::optional<RegValue>();
    if (!values->is_array()) return fail("winsim: registry key " + *stored + " has \"values\" that is not a list");
    for (const json& v : *values) {
      if (!v.is_object() || !v.contains("name") || !v["name"].is_string()) {
        return fail("winsim: registry key " + *stored + " has a value without a \"name\"");
      }
      if (!equalFoldASCII(v["name"].get<std::string>(), valueName)) continue;
      auto decoded = decodeValue(v, *stored + "\\" + std::string(valueName));
      if (!decoded) return fail(decoded.error());
      return std::optional<RegValue>(std::move(*decoded));
    }
    // The first entry with this path decides; a later duplicate is not consulted.
    return std::optional<RegValue>();
  }
  return std::optional<RegValue>();
}

// Only an entry for the key itself counts. With just "HKLM\A\B" stored, "HKLM\A" is absent here,
// although listRegistrySubkeys treats it as existing. Entries without a usable path are passed
// over rather than reported.
Result<bool> hasRegistryKey(const json& registry, std::string_view keyPath) {
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  if (!registry.is_object()) return fail("winsim: registry document is not an object");
  const auto keys = registry.find("keys");
  if (keys == registry.end()) return false;
  if (!keys->is_array()) return fail("winsim: registry \"keys\" is not a list");
  for (const json& k : *keys) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) continue;
    auto stored = canonicalKey(k["path"].get<std::string>());
    if (stored && equalFoldASCII(*stored, *key)) return true;
  }
  return false;
}

Status setRegistryValue(json& registry, std::string_view keyPath, std::string_view valueName, const RegValue& value) {
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  // Path and value are both checked before keysOf touches the document, so a refused call leaves
  // it unchanged.
  auto entry = encodeValue(valueName, value);
  if (!entry) return fail(entry.error());
  auto keys = keysOf(registry);
  if (!keys) return fail(keys.error());
  json* target = nullptr;
  for (json& k : **keys) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) {
      return fail("winsim: registry key entry without a \"path\"");
    }
    auto stored = canonicalKey(k["path"].get<std::string>());
    if (stored && equalFoldASCII(*stored, *key)) {
      target = &k;
      break;
    }
  }
  if (target == nullptr) {
    (*keys)->push_back(json{{"path", *key}, {"values", json::array()}});
    // Taken after the push, since growing the list may move its elements.
    target = &(*keys)->back();
  }
  // operator[] adds a null member when "values" is absent, and the next line turns that into a
  // list.
  json& values = (*target)["values"];
  if (values.is_null()) values = json::array();
  if (!values.is_array()) return fail("winsim: registry key " + *key + " has \"values\" that is not a list");
  for (json& v : values) {
    if (v.is_object() && v.contains("name") && v["name"].is_string() &&
        equalFoldASCII(v["name"].get<std::string>(), valueName)) {
      // Windows keeps the name's original spelling on overwrite.
      (*entry)["name"] = v["name"];
      // Replaces the whole entry, so the old type and data go together.
      v = std::move(*entry);
      return {};
    }
  }
  values.push_back(std::move(*entry));
  return {};
}

// False means there was nothing to delete, which is not a failure. The key's entry stays even when
// its last value goes.
Result<bool> deleteRegistryValue(json& registry, std::string_view keyPath, std::string_view valueName) {
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  auto keys = keysOf(registry);
  if (!keys) return fail(keys.error());
  for (json& k : **keys) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) {
      return fail("winsim: registry key entry without a \"path\"");
    }
    auto stored = canonicalKey(k["path"].get<std::string>());
    if (!stored || !equalFoldASCII(*stored, *key)) continue;
    auto values = k.find("values");
    if (values == k.end() || !values->is_array()) return false;
    for (auto v = values->begin(); v != values->end(); ++v) {
      if (v->is_object() && v->contains("name") && (*v)["name"].is_string() &&
          equalFoldASCII((*v)["name"].get<std::string>(), valueName)) {
        // Erasing invalidates the loop's iterator, so the function returns at once.
        values->erase(v);
        return true;
      }
    }
    return false;
  }
  return false;
}

Status createRegistryKey(json& registry, std::string_view keyPath) {
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  auto existing = hasRegistryKey(registry, *key);
  if (!existing) return fail(existing.error());
  // An existing key keeps its spelling and its values.
  if (*existing) return {};
  auto keys = keysOf(registry);
  if (!keys) return fail(keys.error());
  (*keys)->push_back(json{{"path", *key}, {"values", json::array()}});
  return {};
}

Result<bool> deleteRegistryKeyTree(json& registry, std::string_view keyPath) {
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  auto keys = keysOf(registry);
  if (!keys) return fail(keys.error());
  // The trailing backslash keeps siblings out of the tree: for "HKLM\A" the prefix is "HKLM\A\",
  // which matches "HKLM\A\B" but not "HKLM\ABC".
  const std::string below = *key + "\\";
  bool removed = false;
  json kept = json::array();
  for (json& k : **keys) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) {
      return fail("winsim: registry key entry without a \"path\"");
    }
    auto stored = canonicalKey(k["path"].get<std::string>());
    // A stored path that cannot be canonicalised is outside the tree and is kept.
    const bool inTree =
        stored && (equalFoldASCII(*stored, *key) ||
                   (stored->size() > below.size() && equalFoldASCII(stored->substr(0, below.size()), below)));
    if (inTree) {
      removed = true;
    } else {
      kept.push_back(std::move(k));
    }
  }
  **keys = std::move(kept);
  return removed;
}

// An empty list means the key exists without subkeys; an empty optional means there is no such
// key.
Result<std::optional<std::vector<std::string>>> listRegistrySubkeys(const json& registry, std::string_view keyPath) {
  using Names = std::optional<std::vector<std::string>>;
  auto key = canonicalKey(keyPath);
  if (!key) return fail(key.error());
  if (!registry.is_object()) return fail("winsim: registry document is not an object");
  const auto keys = registry.find("keys");
  if (keys == registry.end()) return Names();
  if (!keys->is_array()) return fail("winsim: registry \"keys\" is not a list");
  bool exists = false;
  std::vector<std::string> names;
  for (const json& k : *keys) {
    if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) {
      return fail("winsim: registry key entry without a \"path\"");
    }
    auto stored = canonicalKey(k["path"].get<std::string>());
    if (!stored) return fail(stored.error());
    if (equalFoldASCII(*stored, *key)) {
      exists = true;
      continue;
    }
    // The size test comes first, both to demand a name after the backslash and to keep the index
    // in range. The backslash test rejects a sibling that merely starts with the same letters.
    if (stored->size() <= key->size() + 1 || (*stored)[key->size()] != '\\' ||
        !equalFoldASCII(std::string_view(*stored).substr(0, key->size()), *key)) {
      continue;
    }
    // A deeper entry is enough for the key to exist, even if no entry names the key itself.
    exists = true;
    std::string_view rest = std::string_view(*stored).substr(key->size() + 1);
    // For key "HKLM\A" and stored path "HKLM\A\B\C", rest is "B\C" and the name is "B". Without a
    // further backslash, the whole rest is the name.
    const std::string name(rest.substr(0, rest.find('\\')));
    bool seen = false;
    for (const std::string& n : names) seen = seen || equalFoldASCII(n, name);
    // Several deeper entries can share one direct subkey; the first spelling met is the one
    // returned.
    if (!seen) names.push_back(name);
  }
  if (!exists) return Names();
  // Names that differ only in case were merged above, so no two compare equal and the order does
  // not depend on the document's.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return asciiLower(x) < asciiLower(y); });
  });
  return Names(std::move(names));
}

}  // namespace vk::winsim

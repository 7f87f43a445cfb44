// reg.exe: "import" of a registry file into the machine's registry, as "reg import" reads it:
// the file in UTF-16 (with its byte-order mark, as "reg export" writes it) or in 8-bit text, the
// header "Windows Registry Editor Version 5.00" or "REGEDIT4", keys in brackets ("[-key]"
// deletes one with everything below it), values as "name"= or @= with a string, dword:, hex:,
// hex(b): (QWORD) or hex(7): (multi-string) data, "=-" deleting a value, and "\" at the end of
// a line continuing hex data. A file that does not read as such changes nothing.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "winsim/program/standin.h"
#include "winsim/registry.h"

namespace vk::winsim {
namespace reg_program {

using json = nlohmann::ordered_json;

constexpr std::string_view kOK = "The operation completed successfully.\r\n";
constexpr std::string_view kSyntax = "ERROR: Invalid syntax.\r\nType \"REG IMPORT /?\" for usage.\r\n";
constexpr std::string_view kOpenFailed = "ERROR: Error opening the file. There may be a disk or file system error.\r\n";
constexpr std::string_view kAccess = "ERROR: Error accessing the registry.\r\n";

// The file's text as UTF-8: UTF-16LE after its mark, else the bytes as they are.
std::string fileText(const std::string& bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
    return bytes;
  }
  std::string out;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    appendRune(out, unit);
  }
  return out;
}

// Logical lines: line ends of either kind; a trailing "\\" joins the next line.
std::vector<std::string> logicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continued = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (continued) line = trimSpace(line);
    continued = !line.empty() && line.back() == '\\';
    current += continued ? line.substr(0, line.size() - 1) : line;
    if (continued) continue;
    lines.push_back(std::move(current));
    current.clear();
  }
  if (continued) lines.push_back(std::move(current));
  return lines;
}

constexpr bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (asciiLower(c) >= 'a' && asciiLower(c) <= 'f'); }

std::optional<std::string> hexBytes(std::string_view list) {
  std::string out;
  list = trimSpace(list);
  if (list.empty()) return out;
  while (true) {
    const auto comma = list.find(',');
    const std::string_view item = trimSpace(list.substr(0, comma));
    if (item.size() != 2 || !isHexDigit(item[0]) || !isHexDigit(item[1])) return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(item), nullptr, 16));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// A quoted string with \\ and \" escapes; `rest` gets what follows the closing quote.
std::optional<std::string> quoted(std::string_view text, std::string_view& rest) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else if (c == '"') {
      rest = text.substr(i + 1);
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

struct ValueLine {
  std::string name;
  std::optional<RegValue> value;  // nullopt: delete the value
};

std::optional<ValueLine> parseValueLine(std::string_view line) {
  ValueLine v;
  std::string_view rest;
  if (line.starts_with("@")) {
    rest = line.substr(1);
  } else {
    auto name = quoted(line, rest);
    if (!name) return std::nullopt;
    v.name = *name;
  }
  rest = trimSpace(rest);
  if (!rest.starts_with("=")) return std::nullopt;
  const std::string_view data = trimSpace(rest.substr(1));
  if (data == "-") return v;
  RegValue value;
  if (data.starts_with("\"")) {
    std::string_view after;
    auto text = quoted(data, after);
    if (!text || !trimSpace(after).empty()) return std::nullopt;
    value.type = RegType::sz;
    value.text = *text;
  } else if (data.starts_with("dword:")) {
    const std::string_view digits = data.substr(6);
    if (digits.size() != 8) return std::nullopt;
    for (char c : digits) {
      if (!isHexDigit(c)) return std::nullopt;
    }
    value.type = RegType::dword;
    value.number = std::stoull(std::string(digits), nullptr, 16);
  } else {
    std::string_view kind = "hex:";
    RegType type = RegType::binary;
    if (data.starts_with("hex(b):")) {
      kind = "hex(b):";
      type = RegType::qword;
    } else if (data.starts_with("hex(7):")) {
      kind = "hex(7):";
      type = RegType::multiSz;
    } else if (!data.starts_with("hex:")) {
      return std::nullopt;  // types the machine does not keep
    }
    auto bytes = hexBytes(data.substr(kind.size()));
    if (!bytes) return std::nullopt;
    value.type = type;
    if (type == RegType::binary) {
      value.bytes = std::move(*bytes);
    } else if (type == RegType::qword) {
      if (bytes->size() != 8) return std::nullopt;
      for (std::size_t i = 8; i-- > 0;) value.number = (value.number << 8) | static_cast<unsigned char>((*bytes)[i]);
    } else {
      // UTF-16LE strings, each ended by a NUL, the list by one more.
      std::string text;
      for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        const char32_t unit =
            static_cast<unsigned char>((*bytes)[i]) | (static_cast<unsigned char>((*bytes)[i + 1]) << 8);
        if (unit == 0) {
          if (text.empty()) break;
          value.strings.push_back(std::move(text));
          text.clear();
        } else {
          appendRune(text, unit);
        }
      }
    }
  }
  v.value = std::move(value);
  return v;
}

// The whole file applied to a copy of the registry; nothing when any line does not read.
Status importInto(json& registry, const std::string& text) {
  const std::vector<std::string> lines = logicalLines(text);
  std::size_t i = 0;
  while (i < lines.size() && trimSpace(lines[i]).empty()) ++i;
  if (i == lines.size()) return fail("no header");
  const std::string_view header = trimSpace(lines[i]);
  if (header != "Windows Registry Editor Version 5.00" && header != "REGEDIT4") return fail("no header");
  std::optional<std::string> key;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = trimSpace(lines[i]);
    if (line.empty() || line.starts_with(";")) continue;
    if (line.starts_with("[")) {
      if (!line.ends_with("]")) return fail("bad key line");
      std::string_view path = line.substr(1, line.size() - 2);
      if (path.starts_with("-")) {
        auto removed = deleteRegistryKeyTree(registry, path.substr(1));
        if (!removed) return fail(removed.error());
        key.reset();
        continue;
      }
      if (Status made = createRegistryKey(registry, path); !made) return made;
      key = std::string(path);
      continue;
    }
    auto value = parseValueLine(line);
    if (!value || !key) return fail("bad value line");
    if (value->value) {
      if (Status set = setRegistryValue(registry, *key, value->name, *value->value); !set) return set;
    } else {
      auto removed = deleteRegistryValue(registry, *key, value->name);
      if (!removed) return fail(removed.error());
    }
  }
  return {};
}

Result<std::string> readAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail("open");
  std::string bytes;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return fail("read");
  return bytes;
}

int import(const StandInContext& ctx, const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    ctx.err(kSyntax);
    return 1;
  }
  if (args.size() == 3 && !equalFoldASCII(args[2], "/reg:32") && !equalFoldASCII(args[2], "/reg:64")) {
    ctx.err(kSyntax);
    return 1;
  }
  // A path on the machine's drive C:, or one of the host (the callers' own folders).
  std::string path = args[1];
  if (!path.starts_with("/")) {
    auto host = ctx.machine().hostPath(path);
    if (!host) {
      ctx.err(kOpenFailed);
      return 1;
    }
    path = *host;
  }
  auto bytes = readAll(path);
  if (!bytes) {
    ctx.err(kOpenFailed);
    return 1;
  }
  const std::string text = fileText(*bytes);
  const Status changed = ctx.change(Doc::registry, [&](json& registry) -> Status {
    json copy = registry;
    if (Status applied = importInto(copy, text); !applied) return applied;
    registry = std::move(copy);
    return {};
  });
  if (!changed) {
    ctx.err(kAccess);
    return 1;
  }
  ctx.err(kOK);
  return 0;
}

}  // namespace reg_program

int regMain(const StandInContext& ctx, const std::vector<std::string>& args) {
  using namespace reg_program;
  if (!args.empty() && equalFoldASCII(args[0], "import")) return import(ctx, args);
  return notSimulatedMain(ctx, args);
}

}  // namespace vk::winsim

/*
 * Builds Windows command lines from separate arguments, splits them again, and writes PowerShell
 * literals. The quoting and splitting functions mirror each other: what quoteWindowsArgument
 * escapes, the argument loop of splitWindowsCommandLine undoes. The program slot follows simpler
 * rules on both sides, so it has its own quoting function and its own loop.
 */
#include "base/windows_command_line.h"

namespace vk {

std::string quoteWindowsArgument(std::string_view arg) {
  // An empty argument still gets quotes, since without them it would vanish between the blanks.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they need doubling. One
  // backslash before a quote becomes three and then the quote.
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  // Doubled so that the closing quote stays a quote.
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

std::string quoteWindowsProgram(std::string_view program) {
  if (!program.empty() && program.find_first_of(" \t") == std::string_view::npos) return std::string(program);
  return "\"" + std::string(program) + "\"";
}

std::string quoteWindowsArgs(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += quoteWindowsArgument(args[i]);
  }
  return line;
}

std::string joinWindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsProgram(program);
  if (!args.empty()) line += ' ' + quoteWindowsArgs(args);
  return line;
}

std::string quotePowerShellLiteral(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t quoteLength = 0;
    if (text[i] == '\'') {
      quoteLength = 1;
    } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
      // U+2018 LEFT, U+2019 RIGHT, U+201A LOW-9 and U+201B HIGH-REVERSED-9 SINGLE QUOTATION MARK.
      const auto last = static_cast<unsigned char>(text[i + 2]);
      // In UTF-8 these four marks are E2 80 98 to E2 80 9B. Any other sequence keeps length 0 and
      // is copied byte by byte.
      if (last >= 0x98 && last <= 0x9B) quoteLength = 3;
    }
    if (quoteLength == 0) {
      out += text[i];
      continue;
    }
    const std::string_view mark = text.substr(i, quoteLength);
    out += mark;
    out += mark;
    // The loop's own ++i steps over the last byte of the mark.
    i += quoteLength - 1;
  }
  out += '\'';
  return out;
}

std::vector<std::string> splitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The program name: quotes only group, backslashes are plain characters.
  {
    std::string name;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        name += line[i];
      }
      ++i;
    }
    // Added even when empty, so an empty line gives one empty name.
    out.push_back(std::move(name));
  }
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes stands for one, and an odd one left over makes
        // the quote literal: three backslashes and a quote give one backslash and a quote
        // character.
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(slashes, '\\');
      // The backslashes may have ended the argument. Without this test the next line would read
      // past the end or take the separating blank into the argument.
      if (i >= line.size() || (!quoted && blank(line[i]))) break;
      arg += line[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace vk

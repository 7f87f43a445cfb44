// A log message as one line of the log: messages carry texts of servers and programs, whose line
// breaks would otherwise start lines that look like the program's own.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// CR, LF and tab as \r, \n and \t; every other control character (C0, DEL, C1) and the Unicode
// line and paragraph separators as \xNN or \uNNNN. Everything else, backslashes and bytes that
// are not UTF-8 included, stays as it is, so a text escaped before is not escaped again.
std::string logMessageText(std::string_view message);

}  // namespace vk

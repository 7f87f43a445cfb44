// Texts from the server as a control may show them: a server is free to send a version, a build
// name or a history text of a megabyte, which a label or a list would take seconds to lay out.
// Every line is cut to what a line of a control shows, ending in "…", and a message box gets a
// bounded number of lines; nothing in it can ring, clear or reverse what a control shows. The
// log keeps the whole text.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace vk {

inline constexpr std::size_t kShownLineChars = 500;
inline constexpr std::size_t kShownBoxLines = 40;
// A name (a version, a build) inside a sentence, so that the rest of the line stays in view.
inline constexpr std::size_t kShownNameChars = 64;

// Each line (ended by LF or CR LF, kept as it was) at most lineChars characters, and at most
// maxLines lines, the last then "…". Control characters and the bidirectional formatting
// characters are left out, a tab is a space; with maxLines 1 the text is one line, each line
// break in it a space.
std::string shownServerText(std::string_view text, std::size_t maxLines = std::numeric_limits<std::size_t>::max(),
                            std::size_t lineChars = kShownLineChars);
// A name as one line of at most kShownNameChars characters.
inline std::string shownServerName(std::string_view name) { return shownServerText(name, 1, kShownNameChars); }

}  // namespace vk

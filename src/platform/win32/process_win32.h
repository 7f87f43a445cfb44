// Pieces of the Windows process runner that tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk::platform::win32 {

// The program and its arguments as one command line, quoted as Windows expects.
std::wstring makeCommandLine(std::wstring_view program, const std::vector<std::wstring>& args);

// A name with a path part is taken as it is; a bare name is searched in the directories of
// PATH only (never the current or the executable's folder), with ".exe" added when it has no
// extension. Not found: `exec: "name": executable file not found in %PATH%`.
Result<std::wstring> findProgram(const std::string& program);

}  // namespace vk::platform::win32

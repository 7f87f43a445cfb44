// powershell.exe: the elevated start of a program that the caller waits for, the one script of
// the system without a tag: Start-Process with the RunAs verb, answered by the machine's
// elevation policy.
#pragma once

#include <string_view>

#include "winsim/program/standin.h"

namespace vk::winsim {

// True for a script of the form the system builds.
bool isStartProcessRunAsScript(std::string_view script);

// Parses the script as strictly as PowerShell reads its two string literals, journals the
// elevation request as "runas", and on an accepted prompt runs the program as administrator of
// the machine (its output to nowhere, as in a window of its own) and ends with its exit code.
int psStartProcessRunAs(const StandInContext& ctx, std::string_view script);

}  // namespace vk::winsim

#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

namespace vk::platform {
namespace {

// A handle that reaches something: a file, a pipe, a device or a console.
bool leadsSomewhere(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Points one C stream and its standard handle at the console.
void reopenOnConsole(FILE* stream, const char* device, const char* mode, DWORD which) {
  if (std::freopen(device, mode, stream) == nullptr) return;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle != INVALID_HANDLE_VALUE) SetStdHandle(which, handle);
  // Console output is seen at once, as a console program's is.
  if (stream != stdin) std::setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

void attachParentConsole() {
  const bool in = leadsSomewhere(GetStdHandle(STD_INPUT_HANDLE));
  const bool out = leadsSomewhere(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err = leadsSomewhere(GetStdHandle(STD_ERROR_HANDLE));
  if (in && out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!in) reopenOnConsole(stdin, "CONIN$", "r", STD_INPUT_HANDLE);
  if (!out) reopenOnConsole(stdout, "CONOUT$", "w", STD_OUTPUT_HANDLE);
  if (!err) reopenOnConsole(stderr, "CONOUT$", "w", STD_ERROR_HANDLE);
}

}  // namespace vk::platform

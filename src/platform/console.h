// Standard streams of a program that starts without a console of its own.
#pragma once

namespace vk::platform {

// The Windows executable is a GUI-subsystem program, so Windows gives it no console. When a
// console started it (a command typed in cmd or PowerShell), the standard streams that lead
// nowhere are pointed at that console, so a command prints where it was typed. Streams already
// redirected to a file, a pipe or a device are kept as they are, and without a parent console
// nothing changes. Call it before anything is written. posix: nothing to do.
void attachParentConsole();

}  // namespace vk::platform

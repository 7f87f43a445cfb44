// The Windows headers in the one order they build in: the sockets before windows.h, the IP
// helper after both. Each file of a batch of Win32 files starts from this, so the files may
// include them in any order.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#pragma once

// The Win32 headers, in the order they need (Winsock before windows.h). The system's
// CREATE_NO_WINDOW macro is taken away again: platform::CREATE_NO_WINDOW holds the same value
// and the macro would break every use of that name.

#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#undef CREATE_NO_WINDOW

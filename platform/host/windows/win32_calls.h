// The real Win32 calls of the Windows programs, as the table of system_calls.h: tolvek.exe
// uses it as it is (system_calls.cpp); the window (window/win32/) takes it and changes what a
// program without a console does otherwise (its streams, its Ctrl-C, the end of a run).
#pragma once
#include "platform/host/windows/system_calls.h"

namespace host::win_os {

// The whole table of real calls, made when asked (a program's table is made from it when the
// program starts).
SystemCalls Win32Calls();

}  // namespace host::win_os

// The part of the Win32 API the Windows build uses, from <windows.h>: Windows' own in the
// mingw-w64 build; on the Linux host the test stand-in's (tests/windows/sdk/windows.h), which
// gives the same names the same values, so that the Windows system layer compiles and runs
// unchanged over a stand-in.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

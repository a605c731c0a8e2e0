// The real Win32 calls of the Windows build: tolvek.exe takes them all.
#include "platform/host/windows/win32_calls.h"

namespace host::win_os {

const SystemCalls Os = Win32Calls();

}  // namespace host::win_os

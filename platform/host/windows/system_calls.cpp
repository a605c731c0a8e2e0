// The real Win32 calls of the Windows build.
#include "platform/host/windows/system_calls.h"

#include <mmsystem.h>
#include <shellapi.h>

namespace host::win_os {

namespace {

// Fills the table through which the rest of the host layer reaches Win32. Functions whose
// signatures already match go into the table directly; the others get a thin wrapper here that
// fixes unused parameters or reshapes the result. Failures are passed back unhandled, so callers
// ask getLastError for the reason. The only state kept here is the critical section behind
// lockDevice and unlockDevice.
HANDLE CreateFileCall(const WCHAR* name, DWORD access, DWORD share, DWORD disposition,
                      DWORD attributes) {
  return CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
}

DWORD GetFullPathNameCall(const WCHAR* name, DWORD capacity, WCHAR* path) {
  return GetFullPathNameW(name, capacity, path, nullptr);
}

BOOL ReadFileCall(HANDLE handle, void* bytes, DWORD count, DWORD* done) {
  // With no OVERLAPPED the call returns only when the read ends, so the handle must be opened
  // without FILE_FLAG_OVERLAPPED. On a port the comm timeouts decide when that is, and success may
  // come with fewer bytes than asked, even none.
  return ReadFile(handle, bytes, count, done, nullptr);
}

BOOL WriteFileCall(HANDLE handle, const void* bytes, DWORD count, DWORD* done) {
  return WriteFile(handle, bytes, count, done, nullptr);
}

DWORD FormatMessageCall(DWORD error, WCHAR* text, DWORD capacity) {
  // Inserts are ignored because no arguments are passed for a message's %1.
  return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                        0, text, capacity, nullptr);
}

int64_t MonotonicMicroseconds() {
  LARGE_INTEGER frequency{}, counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const int64_t f = frequency.QuadPart, c = counter.QuadPart;
  // Whole seconds and the remainder are scaled apart: at f = 10000000, c = 25000000 gives 2000000
  // + 500000 = 2500000. Multiplying c first would pass 64 bits after about 10.7 days at that rate.
  return c / f * 1000000 + c % f * 1000000 / f;  // without overflow after days of uptime
}

// Each call needs an EndTimerPeriod with the same value; OpenDevice and CloseDevice pair them with
// 1.
void BeginTimerPeriod(UINT milliseconds) {
  timeBeginPeriod(milliseconds);
}

void EndTimerPeriod(UINT milliseconds) {
  timeEndPeriod(milliseconds);
}

// Initialized before main and never deleted, so the lock remains usable until the process ends.
// Its owner may enter it again, so the control handler can hold it and still call device functions
// that lock.
struct DeviceSection {
  CRITICAL_SECTION section;
  DeviceSection() { InitializeCriticalSection(&section); }
};
DeviceSection Section;

void LockDevice() {
  EnterCriticalSection(&Section.section);
}

void UnlockDevice() {
  LeaveCriticalSection(&Section.section);
}

BOOL WriteConsoleCall(HANDLE handle, const WCHAR* text, DWORD count, DWORD* done) {
  return WriteConsoleW(handle, text, count, done, nullptr);
}

DWORD ConsoleColumnsCall(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (!GetConsoleScreenBufferInfo(handle, &information)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns. This is the visible window,
  // not the wider scroll buffer.
  return static_cast<DWORD>(information.srWindow.Right - information.srWindow.Left + 1);
}

BOOL ReadConsoleCall(HANDLE handle, WCHAR* text, DWORD count, DWORD* done) {
  return ReadConsoleW(handle, text, count, done, nullptr);
}

BOOL GetFileChangeTimeCall(HANDLE handle, uint64_t* changed) {
  FILE_BASIC_INFO information{};
  // On failure the caller's value is left untouched.
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &information, sizeof(information)))
    return FALSE;
  *changed = static_cast<uint64_t>(information.ChangeTime.QuadPart);
  return TRUE;
}

const WCHAR* GetCommandLineCall() {
  return GetCommandLineW();
}

// As _exit does on Linux: no DLL's exit code runs, so a thread stopped anywhere (the console
// control handler ends the run from a thread of its own) cannot hold the end up.
[[noreturn]] void ExitProcessCall(UINT status) {
  TerminateProcess(GetCurrentProcess(), status);
  // Keeps the noreturn promise should TerminateProcess come back.
  ExitProcess(status);
}

}  // namespace

// Designated initializers must follow the member order of SystemCalls; a member left out would be
// a null pointer.
const SystemCalls Os = {
    .createFile = CreateFileCall,
    .closeHandle = CloseHandle,
    .getFileType = GetFileType,
    .getFileInformation = GetFileInformationByHandle,
    .getFileChangeTime = GetFileChangeTimeCall,
    .getFullPathName = GetFullPathNameCall,
    .readFile = ReadFileCall,
    .writeFile = WriteFileCall,
    .getLastError = GetLastError,
    .formatMessage = FormatMessageCall,
    .getCommState = GetCommState,
    .setCommState = SetCommState,
    .getCommTimeouts = GetCommTimeouts,
    .setCommTimeouts = SetCommTimeouts,
    .getCommModemStatus = GetCommModemStatus,
    .escapeCommFunction = EscapeCommFunction,
    .clearCommError = ClearCommError,
    .purgeComm = PurgeComm,
    .flushFileBuffers = FlushFileBuffers,
    .monotonicMicroseconds = MonotonicMicroseconds,
    .sleep = Sleep,
    .beginTimerPeriod = BeginTimerPeriod,
    .endTimerPeriod = EndTimerPeriod,
    .lockDevice = LockDevice,
    .unlockDevice = UnlockDevice,
    .getStdHandle = GetStdHandle,
    .getConsoleMode = GetConsoleMode,
    .writeConsole = WriteConsoleCall,
    .consoleColumns = ConsoleColumnsCall,
    .setConsoleCtrlHandler = SetConsoleCtrlHandler,
    .getConsoleProcessList = GetConsoleProcessList,
    .readConsole = ReadConsoleCall,
    .getCommandLine = GetCommandLineCall,
    .commandLineToArgv = CommandLineToArgvW,
    .exitProcess = ExitProcessCall,
};

}  // namespace host::win_os

// The Win32 calls of the Windows build, as one table. The program links the real calls
// (system_calls.cpp, built only for Windows); the tests on the Linux host link a table of their
// own that stands in for Windows, its COM ports, its console and its clock, so that CTS gating,
// the modem outputs, a port that vanishes, the refusals at open, Ctrl-C and the console's
// encodings are checked without Windows.
#pragma once
#include <stdint.h>

#include "platform/host/windows/win32.h"

namespace host::win_os {

struct SystemCalls {
  // Files and devices. createFile returns INVALID_HANDLE_VALUE on failure; every call that
  // fails leaves its reason for getLastError.
  HANDLE (*createFile)(const WCHAR* name, DWORD access, DWORD share, DWORD how, DWORD flags);
  BOOL (*closeHandle)(HANDLE handle);
  DWORD (*getFileType)(HANDLE handle);
  // A file's size and times (GetFileInformationByHandle).
  BOOL (*getFileInformation)(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information);
  // A file's change time, in 100 ns units (GetFileInformationByHandleEx's FileBasicInfo): it
  // moves with every write and with a last write time put back.
  BOOL (*getFileChangeTime)(HANDLE handle, uint64_t* changed);
  // The full path of `name` in `path` (capacity in characters): its length, or 0 on failure,
  // or the capacity needed when it is too small.
  DWORD (*getFullPathName)(const WCHAR* name, DWORD capacity, WCHAR* path);
  BOOL (*readFile)(HANDLE handle, void* bytes, DWORD count, DWORD* done);
  BOOL (*writeFile)(HANDLE handle, const void* bytes, DWORD count, DWORD* done);
  DWORD (*getLastError)();
  // The system's text for an error number (FormatMessageW, in the user's language): its length
  // in characters, 0 when there is none.
  DWORD (*formatMessage)(DWORD error, WCHAR* text, DWORD capacity);

  // The communications API.
  BOOL (*getCommState)(HANDLE port, DCB* state);
  BOOL (*setCommState)(HANDLE port, DCB* state);
  BOOL (*getCommTimeouts)(HANDLE port, COMMTIMEOUTS* timeouts);
  BOOL (*setCommTimeouts)(HANDLE port, COMMTIMEOUTS* timeouts);
  BOOL (*getCommModemStatus)(HANDLE port, DWORD* status);
  BOOL (*escapeCommFunction)(HANDLE port, DWORD function);
  BOOL (*clearCommError)(HANDLE port, DWORD* errors, COMSTAT* status);
  BOOL (*purgeComm)(HANDLE port, DWORD flags);
  // Returns once every byte written to the port has left it.
  BOOL (*flushFileBuffers)(HANDLE port);

  // Time: the performance counter in microseconds; Sleep; the timer resolution for the
  // process (timeBeginPeriod), so that a sleep of 1 ms is one, and its end (timeEndPeriod).
  int64_t (*monotonicMicroseconds)();
  void (*sleep)(DWORD milliseconds);
  void (*beginTimerPeriod)(UINT milliseconds);
  void (*endTimerPeriod)(UINT milliseconds);

  // The device is used by the program's thread and, for an immediate end, by the thread that
  // Windows runs the console control handler on: one lock between them.
  void (*lockDevice)();
  void (*unlockDevice)();

  // Console.
  HANDLE (*getStdHandle)(DWORD which);
  BOOL (*getConsoleMode)(HANDLE handle, DWORD* mode);
  BOOL (*writeConsole)(HANDLE handle, const WCHAR* text, DWORD count, DWORD* done);
  // The columns of the console window `handle` writes to (GetConsoleScreenBufferInfo), 0 when
  // it writes to none.
  DWORD (*consoleColumns)(HANDLE handle);
  BOOL (*setConsoleCtrlHandler)(PHANDLER_ROUTINE handler, BOOL add);
  // The processes attached to the console (their number; `list` gets at most `count`), and
  // what the operator types on it.
  DWORD (*getConsoleProcessList)(DWORD* list, DWORD count);
  BOOL (*readConsole)(HANDLE handle, WCHAR* text, DWORD count, DWORD* done);

  // Process: the command line and its arguments (CommandLineToArgvW), the end.
  const WCHAR* (*getCommandLine)();
  WCHAR** (*commandLineToArgv)(const WCHAR* line, int* count);
  void (*exitProcess)(UINT status);  // does not return (the attribute cannot go on a pointer)
};

// The table in use, chosen at link time.
extern const SystemCalls Os;

}  // namespace host::win_os

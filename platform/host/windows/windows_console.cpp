// The console of the Windows program and its start and end: UTF-16 to a console, whatever its
// code page, and UTF-8 with CR LF to a file or a pipe; Ctrl-C, Ctrl-Break and the window's close
// through the console control handler (which Windows runs on a thread of its own); the window
// kept until Enter when the program was started by a double click; and the program's start, its
// arguments from its UTF-16 command line.
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/host_system.h"
#include "platform/host/windows/system_calls.h"
#include "platform/host/windows/utf16.h"

namespace host::sys {

namespace {

using win_os::Os;

// Writes all of `bytes`, or up to the first failure (a closed stream: the run goes on).
bool WriteAll(HANDLE handle, const void* bytes, DWORD count) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    DWORD done = 0;
    if (!Os.writeFile(handle, at, count, &done) || done == 0) return false;
    at += done;
    count -= done;
  }
  return true;
}

bool WriteConsoleAll(HANDLE handle, const WCHAR* text, DWORD count) {
  while (count > 0) {
    DWORD done = 0;
    if (!Os.writeConsole(handle, text, count, &done) || done == 0) return false;
    text += done;
    count -= done;
  }
  return true;
}

// UTF-8 text with LF line ends to standard output or standard error: UTF-16 to a console,
// UTF-8 with CR LF to anything else. Pieces of a fixed size, no heap: an immediate end writes
// from the console control handler's thread.
bool WriteStream(DWORD which, const char* utf8, size_t length) {
  const HANDLE handle = Os.getStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8);
  DWORD mode = 0;
  if (Os.getConsoleMode(handle, &mode)) {
    WCHAR piece[256];
    size_t used = 0;
    bool whole = true;
    while (length > 0) {
      uint32_t cp = 0;
      size_t taken = 0;
      if (utf8::DecodeUtf8(bytes, length, cp, taken) != utf8::Utf8Step::Character) {
        cp = kReplacement;
        taken = 1;
      }
      if (!PutCharacter(piece, sizeof(piece) / sizeof(piece[0]), used, cp)) {
        whole = WriteConsoleAll(handle, piece, static_cast<DWORD>(used)) && whole;
        used = 0;
        continue;  // the same character again, into the empty piece
      }
      bytes += taken;
      length -= taken;
    }
    return WriteConsoleAll(handle, piece, static_cast<DWORD>(used)) && whole;
  }
  char piece[512];
  size_t used = 0;
  bool whole = true;
  for (size_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof(piece)) {
      whole = WriteAll(handle, piece, static_cast<DWORD>(used)) && whole;
      used = 0;
    }
    if (bytes[i] == '\n') piece[used++] = '\r';
    piece[used++] = static_cast<char>(bytes[i]);
  }
  return WriteAll(handle, piece, static_cast<DWORD>(used)) && whole;
}

// Set when the console window is being closed: nobody is left to press Enter.
volatile bool ConsoleClosing = false;

const BreakHandlers* Handlers = nullptr;  // InstallBreakHandling

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    Handlers->pressed();
    return TRUE;
  }
  // The console window is being closed, or the session ends. The process ends from this
  // thread: the device's lock is held from here to the end, so that the program's thread
  // stops at its next device call and never meets the device given back.
  ConsoleClosing = true;
  Os.lockDevice();
  ExitProcess(Handlers->ending());
}

// The run's status while the window waits for Enter: whatever closes the prompt (Enter,
// Ctrl-C, Ctrl-Break, the window's close) ends the process with it.
volatile uint8_t PromptStatus = 0;
const char* ClosingPrompt = "";  // SetClosingPrompt

BOOL WINAPI OnPromptControl(DWORD) {
  Os.exitProcess(PromptStatus);
  return TRUE;
}

// Started by a double click, the program is the console's only process, and the window would
// close with its last lines: it stays until Enter is pressed. Not from a command prompt or a
// batch file (their interpreter shares the console), nor when the input is not the console.
void KeepWindowUntilEnter(uint8_t status) {
  if (ConsoleClosing) return;
  DWORD processes[2] = {};
  if (Os.getConsoleProcessList(processes, 2) != 1) return;
  const HANDLE input = Os.getStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !Os.getConsoleMode(input, &mode)) return;
  // A control event now only closes the window, with the run's status (the system's own
  // handler would end the process with another).
  PromptStatus = status;
  Os.setConsoleCtrlHandler(OnPromptControl, TRUE);
  Os.setConsoleCtrlHandler(OnConsoleControl, FALSE);
  WriteStream(STD_OUTPUT_HANDLE, ClosingPrompt, strlen(ClosingPrompt));
  WCHAR typed[64];
  DWORD count = 0;
  while (Os.readConsole(input, typed, sizeof(typed) / sizeof(typed[0]), &count) && count > 0)
    for (DWORD i = 0; i < count; ++i)
      if (typed[i] == '\r' || typed[i] == '\n') return;
}

}  // namespace

bool WriteOutput(const char* utf8, size_t length) {
  return WriteStream(STD_OUTPUT_HANDLE, utf8, length);
}

bool ErrorStreamIsTerminal() {
  const HANDLE handle = Os.getStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && Os.getConsoleMode(handle, &mode);
}

uint16_t ErrorStreamColumns() {
  const HANDLE handle = Os.getStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  const DWORD columns = Os.consoleColumns(handle);
  return static_cast<uint16_t>(columns < 0xFFFF ? columns : 0xFFFF);
}

void WriteError(const char* utf8, size_t length) {
  (void)WriteStream(STD_ERROR_HANDLE, utf8, length);
}

void InstallBreakHandling(const BreakHandlers& handlers) {
  Handlers = &handlers;
  Os.setConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void SetClosingPrompt(const char* utf8) {
  ClosingPrompt = utf8;
}

void ExitProcess(uint8_t status) {
  KeepWindowUntilEnter(status);
  Os.exitProcess(status);
  ReturnedThatMustNot("the system's ExitProcess");
}

bool ProgramStarts(int, const char* const*, std::vector<std::string>& arguments) {
  ConsoleClosing = false;  // a fresh start (the tests run the program more than once)
  int count = 0;
  WCHAR** wide = Os.commandLineToArgv(Os.getCommandLine(), &count);
  arguments.clear();
  for (int i = 0; wide != nullptr && i < count; ++i) arguments.push_back(Utf8Of(wide[i]));
  if (arguments.empty()) arguments.emplace_back("tolvek");
  // The Windows way of asking for help.
  if (arguments.size() >= 2 && arguments[1] == "/?") arguments[1] = "--help";
  return true;
}

int ProgramEnds(int status) {
  KeepWindowUntilEnter(static_cast<uint8_t>(status));  // after --help, --version, ...
  return status;
}

}  // namespace host::sys

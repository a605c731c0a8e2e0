// How the window reaches the application (run_bridge.h). The preview is the check mode's reading
// (ReadForCheck) and the run is the command line's own (HostMain with the arguments an operator
// would type: --com1 PORT 1 SPEED FILE), each on a thread of its own. A program without a
// console gets the Win32 table of tolvek.exe with these changes: its standard streams are the
// window (each line posted to it), it has no console to keep open or to take Ctrl-C from, and
// the end of the process ends only the thread that ends the run: the run's own, or a Cancel's
// thread ending it at once, as the console's control handler thread does for tolvek.exe.
#include "window/win32/run_bridge.h"

#include <stdlib.h>

#include "platform/host/host.h"
#include "platform/host/windows/win32_calls.h"
#include "platform/platform.h"

namespace window {

namespace {

// The standard streams: handles of no object that only this table knows.
HANDLE const kOutput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-100));
HANDLE const kError = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-101));

struct Section {
  CRITICAL_SECTION section;
  Section() { InitializeCriticalSection(&section); }
};
Section Lines;

struct Job {
  HWND window;
  HANDLE thread;
  bool preview;
  volatile LONG ended;     // its end was posted: nothing more of it reaches the window
  std::string partial[2];  // the line begun on standard output, standard error
  PreviewResult* result;   // the preview's, until it is posted
  std::vector<std::string> arguments;
  std::vector<const char*> argv;
};
Job Current;

void Deliver(const std::string& line, bool failure) {
  if (Current.ended) return;
  if (Current.preview)
    Current.result->lines.push_back(line);
  else
    PostMessageW(Current.window, kRunLineMessage, failure ? 1 : 0,
                 reinterpret_cast<LPARAM>(new std::string(line)));
}

// The job's end, once: what is left of a line, then its result.
void FinishJob(int status, bool stopped) {
  EnterCriticalSection(&Lines.section);
  for (int stream = 0; stream < 2; ++stream)
    if (!Current.partial[stream].empty()) {
      Deliver(Current.partial[stream], stream == 1);
      Current.partial[stream].clear();
    }
  const bool first = InterlockedExchange(&Current.ended, 1) == 0;
  LeaveCriticalSection(&Lines.section);
  if (!first) return;
  if (Current.preview) {
    Current.result->stopped = stopped;
    PostMessageW(Current.window, kPreviewMessage, 0, reinterpret_cast<LPARAM>(Current.result));
    Current.result = nullptr;
  } else {
    PostMessageW(Current.window, kRunEndedMessage, static_cast<WPARAM>(status), 0);
  }
}

const host::win_os::SystemCalls Real = host::win_os::Win32Calls();

BOOL WriteFileCall(HANDLE handle, const void* bytes, DWORD count, DWORD* done) {
  if (handle != kOutput && handle != kError) return Real.writeFile(handle, bytes, count, done);
  const int stream = handle == kError ? 1 : 0;
  EnterCriticalSection(&Lines.section);
  const char* text = static_cast<const char*>(bytes);
  for (DWORD i = 0; i < count; ++i) {
    if (text[i] == '\r') continue;  // the streams of a console program end lines with CR LF
    if (text[i] == '\n') {
      Deliver(Current.partial[stream], stream == 1);
      Current.partial[stream].clear();
    } else {
      Current.partial[stream] += text[i];
    }
  }
  LeaveCriticalSection(&Lines.section);
  *done = count;
  return TRUE;
}

HANDLE GetStdHandleCall(DWORD which) {
  if (which == STD_OUTPUT_HANDLE) return kOutput;
  if (which == STD_ERROR_HANDLE) return kError;
  return INVALID_HANDLE_VALUE;
}

BOOL GetConsoleModeCall(HANDLE, DWORD*) {
  SetLastError(ERROR_INVALID_HANDLE);  // no console: the streams are written as to a file
  return FALSE;
}

BOOL SetConsoleCtrlHandlerCall(PHANDLER_ROUTINE, BOOL) {
  return TRUE;  // Cancel calls the handler's host::BreakPressed itself
}

DWORD GetConsoleProcessListCall(DWORD*, DWORD) {
  return 0;  // no console window to keep open
}

[[noreturn]] void ExitCall(UINT status) {
  FinishJob(static_cast<int>(status), true);
  ExitThread(status);
}

host::win_os::SystemCalls WindowCalls() {
  host::win_os::SystemCalls calls = host::win_os::Win32Calls();
  calls.writeFile = WriteFileCall;
  calls.getStdHandle = GetStdHandleCall;
  calls.getConsoleMode = GetConsoleModeCall;
  calls.setConsoleCtrlHandler = SetConsoleCtrlHandlerCall;
  calls.getConsoleProcessList = GetConsoleProcessListCall;
  calls.exitProcess = ExitCall;
  return calls;
}

host::Encoding EncodingOf(Conversion conversion) {
  switch (conversion) {
    case Conversion::Utf8:
      return host::Encoding::Utf8;
    case Conversion::Cp1250:
      return host::Encoding::Cp1250;
    case Conversion::None:
      break;
  }
  return host::Encoding::Guess;
}

DWORD WINAPI PreviewThread(void*) {
  host::ResetOptions();
  host::Options.checkOnly = true;
  host::Options.encoding = EncodingOf(static_cast<Conversion>(Current.arguments[1][0]));
  const char* file = Current.arguments[0].c_str();
  host::SetCommandTail(1, &file);
  ResetProgramState();
  Current.result->report = host::ReadForCheck(platform::Argument(1));
  (void)host::CloseDataFile();
  FinishJob(0, false);
  return 0;
}

DWORD WINAPI RunThread(void*) {
  // It ends inside, through ExitCall; it returns only on what ends before a run.
  const int status = host::HostMain(static_cast<int>(Current.argv.size()), Current.argv.data());
  FinishJob(status, false);
  return 0;
}

DWORD WINAPI CancelThread(void* times) {
  for (intptr_t i = 0; i < reinterpret_cast<intptr_t>(times); ++i) host::BreakPressed();
  return 0;
}

// True when no job's thread is left (one ended at once may still be finishing).
bool Idle() {
  if (Current.thread == nullptr) return true;
  if (WaitForSingleObject(Current.thread, 3000) != WAIT_OBJECT_0) return false;
  CloseHandle(Current.thread);
  Current.thread = nullptr;
  return true;
}

bool Start(HWND window, bool preview, LPTHREAD_START_ROUTINE body) {
  Current.window = window;
  Current.preview = preview;
  Current.partial[0].clear();
  Current.partial[1].clear();
  Current.ended = 0;
  Current.thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  return Current.thread != nullptr;
}

// The file as one argument of the command tail, which blanks split (as on DOS): a name with a
// blank goes by its short name, which has none, where the volume gives one.
std::string TailArgument(const std::string& utf8File) {
  if (utf8File.find(' ') == std::string::npos) return utf8File;
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8File.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8File.c_str(), -1, wide.data(), units);
  std::wstring shortName(32768, L'\0');
  const DWORD length = GetShortPathNameW(wide.c_str(), shortName.data(), 32768);
  if (length == 0 || length >= 32768) return utf8File;
  shortName.resize(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, shortName.c_str(), static_cast<int>(length),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, shortName.c_str(), static_cast<int>(length), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

bool StartPreview(HWND window, const std::string& utf8File, Conversion conversion) {
  if (!Idle()) return false;
  Current.arguments = {TailArgument(utf8File), std::string(1, static_cast<char>(conversion))};
  Current.result = new PreviewResult();
  if (Start(window, true, PreviewThread)) return true;
  delete Current.result;
  Current.result = nullptr;
  return false;
}

bool StartRun(HWND window, const std::string& device, uint32_t baud, bool paced,
              const std::string& utf8File, Conversion conversion) {
  if (!Idle()) return false;
  static bool timerSet = false;
  if (!timerSet) host::win_os::Os.beginTimerPeriod(1);  // as tolvek.exe: a 1 ms sleep is one
  timerSet = true;
  Current.arguments = {"tolvekw"};
  if (paced) Current.arguments.push_back("--paced");
  if (conversion != Conversion::None)
    Current.arguments.insert(Current.arguments.end(), {"--encoding", EncodingOption(conversion)});
  Current.arguments.insert(Current.arguments.end(),
                           {"--com1", device, "1", std::to_string(baud), TailArgument(utf8File)});
  Current.argv.clear();
  for (const std::string& argument : Current.arguments) Current.argv.push_back(argument.c_str());
  return Start(window, false, RunThread);
}

void CancelRun(int times) {
  if (Current.thread == nullptr || Current.preview || Current.ended) return;
  const HANDLE thread = CreateThread(
      nullptr, 0, CancelThread, reinterpret_cast<void*>(static_cast<intptr_t>(times)), 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

void RunProgress(uint32_t& sent, uint32_t& total) {
  host::ProgressCounts(sent, total);
}

}  // namespace window

namespace host::win_os {

const SystemCalls Os = window::WindowCalls();

}  // namespace host::win_os

namespace __gnu_cxx {

// The C++ library's terminate handler names the exception, with a demangler of 45 KB; the
// window has no console to name it on: it ends as std::abort does.
void __verbose_terminate_handler() {
  abort();
}

}  // namespace __gnu_cxx

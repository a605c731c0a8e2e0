// How the window reaches the application (run_bridge.h): two front ends of the application's
// events. The run's posts every line, the block's progress and the result to the window; the
// preview's keeps the lines a stop tells for the report it comes with. Each job runs on a
// thread of its own, and every event of it comes on that thread (front.h), one job at a time.
#include "window/win32/run_bridge.h"

#include <stdlib.h>

#include "app/code_pages.h"

namespace window {

namespace {

struct Job {
  HWND window;
  HANDLE thread;
  bool preview;
  Conversion conversion;
  PreviewResult* result;               // the preview's, until it is posted
  std::vector<std::string> arguments;  // the run's, kept for the whole of it
  std::vector<const char*> argv;
};
Job Current;

// The block's progress as the run's thread last told it, and whether the window has a message
// about it still to read.
volatile LONG Sent = 0;
volatile LONG Total = 0;
volatile LONG ProgressPending = 0;

std::string Utf8(TextView text) {
  return host::Cp852ToUtf8(text.bytes, text.length);
}

void Post(UINT message, WPARAM wParam, LPARAM lParam) {
  PostMessageW(Current.window, message, wParam, lParam);
}

// ---- The run's front ----

void RunLineEvent(TextView text, bool failure, host::Topic topic) {
  Post(kRunLineMessage, 0, reinterpret_cast<LPARAM>(new RunLine{Utf8(text), failure, topic}));
}

// A block of text (a run writes none; --help and the like would): its lines, as lines.
bool RunTextEvent(const char* utf8, size_t length, bool failure) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i)
    if (i == length || utf8[i] == '\n') {
      if (i > start || i < length)
        Post(kRunLineMessage, 0,
             reinterpret_cast<LPARAM>(
                 new RunLine{std::string(utf8 + start, i - start), failure, host::Topic::Run}));
      start = i + 1;
    }
  return true;
}

void PostProgress() {
  if (InterlockedExchange(&ProgressPending, 1) == 0) Post(kProgressMessage, 0, 0);
}

void BlockBeginsEvent(uint32_t totalBytes) {
  InterlockedExchange(&Sent, 0);
  InterlockedExchange(&Total, static_cast<LONG>(totalBytes));
  PostProgress();
}

void BlockByteEvent(uint32_t sentBytes, uint32_t totalBytes) {
  InterlockedExchange(&Total, static_cast<LONG>(totalBytes));
  InterlockedExchange(&Sent, static_cast<LONG>(sentBytes));
  PostProgress();
}

// The console erases its progress line here; the window's bar keeps where the block got to,
// and the result colours it.
void ProgressEndsEvent() {}

void ResultEvent(uint8_t status) {
  Post(kRunEndedMessage, status, 0);
}

const host::FrontEnd kRunFront = {RunLineEvent,   RunTextEvent,      BlockBeginsEvent,
                                  BlockByteEvent, ProgressEndsEvent, ResultEvent};

// ---- The preview's front ----

void PreviewLineEvent(TextView text, bool, host::Topic) {
  Current.result->lines.push_back(Utf8(text));
}

bool PreviewTextEvent(const char*, size_t, bool) {
  return true;  // the listing is not written: the report holds it
}

void NoBlock(uint32_t) {}
void NoByte(uint32_t, uint32_t) {}
void NoResult(uint8_t) {}  // the report comes with the status

const host::FrontEnd kPreviewFront = {PreviewLineEvent, PreviewTextEvent,  NoBlock,
                                      NoByte,           ProgressEndsEvent, NoResult};

// ---- The jobs ----

DWORD WINAPI PreviewThread(void*) {
  Current.result->report = host::ReadForCheck(kPreviewFront, Current.arguments[0].c_str(),
                                              EncodingOption(Current.conversion));
  PreviewResult* result = Current.result;
  Current.result = nullptr;
  Post(kPreviewMessage, 0, reinterpret_cast<LPARAM>(result));
  return 0;
}

DWORD WINAPI RunThread(void*) {
  (void)host::RunWithFront(kRunFront, static_cast<int>(Current.argv.size()), Current.argv.data());
  return 0;
}

// True when the thread of the last job has ended (it posts its end just before).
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
  Current.thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  return Current.thread != nullptr;
}

}  // namespace

bool StartPreview(HWND window, const std::string& utf8File, Conversion conversion) {
  if (!Idle()) return false;
  Current.arguments = {utf8File};
  Current.conversion = conversion;
  Current.result = new PreviewResult();
  if (Start(window, true, PreviewThread)) return true;
  delete Current.result;
  Current.result = nullptr;
  return false;
}

bool StartRun(HWND window, const std::string& device, uint32_t baud, bool paced,
              const std::string& utf8File, Conversion conversion) {
  if (!Idle()) return false;
  InterlockedExchange(&Sent, 0);
  InterlockedExchange(&Total, 0);
  Current.arguments = {"tolvekw"};
  if (paced) Current.arguments.push_back("--paced");
  if (conversion != Conversion::None)
    Current.arguments.insert(Current.arguments.end(), {"--encoding", EncodingOption(conversion)});
  Current.arguments.insert(Current.arguments.end(),
                           {"--com1", device, "--", "1", std::to_string(baud), utf8File});
  Current.argv.clear();
  for (const std::string& argument : Current.arguments) Current.argv.push_back(argument.c_str());
  return Start(window, false, RunThread);
}

void CancelRun(int times) {
  if (Current.thread == nullptr || Current.preview ||
      WaitForSingleObject(Current.thread, 0) == WAIT_OBJECT_0)
    return;
  for (int i = 0; i < times; ++i) host::PressBreak();
}

void RunProgress(uint32_t& sent, uint32_t& total) {
  InterlockedExchange(&ProgressPending, 0);
  total = static_cast<uint32_t>(InterlockedCompareExchange(&Total, 0, 0));
  sent = static_cast<uint32_t>(InterlockedCompareExchange(&Sent, 0, 0));
}

}  // namespace window

namespace __gnu_cxx {

// The C++ library's terminate handler names the exception, with a demangler of 45 KB; the
// window has no console to name it on: it ends as std::abort does.
void __verbose_terminate_handler() {
  abort();
}

}  // namespace __gnu_cxx

// How the window reaches the application (run_bridge.h): two front ends of the application's
// events. The run's posts every line, the block's progress and the outcome to the window; the
// preview's keeps the lines a stop tells for the report it comes with. Each job runs on a
// thread of its own, and every event of it comes on that thread (front.h), one job at a time.
#include "window/win32/run_bridge.h"

#include <stdlib.h>

#include "app/code_pages.h"
#include "window/win32/wide_text.h"

namespace window {

namespace {

struct Job {
  HWND window;
  HANDLE thread;
  bool preview;
  PreviewResult* result;  // the preview's, until it is posted
  // The run's request and what its strings point into, kept for the whole of it.
  host::RunRequest request;
  std::string file, device;
  std::vector<uint8_t> block;
};
Job Current;

// The block's progress as the run's thread last told it, and whether the window has a message
// about it still to read.
volatile LONG Sent = 0;
volatile LONG Total = 0;
volatile LONG ProgressPending = 0;
// The job has posted its last message: its thread ends next.
volatile LONG JobDone = 1;

std::string Utf8(TextView text) {
  return host::Cp852ToUtf8(text.bytes, text.length);
}

void Post(UINT message, WPARAM wParam, LPARAM lParam) {
  PostMessageW(Current.window, message, wParam, lParam);
}

// ---- The run's front ----

void RunLineEvent(TextView text, bool, host::Topic) {
  Post(kRunLineMessage, 0, reinterpret_cast<LPARAM>(new RunLine{Utf8(text)}));
}

// A block of text (a run writes none; --help and the like would): its lines, as lines; false
// when one of them could not be posted.
bool RunTextEvent(const char* utf8, size_t length, bool) {
  size_t start = 0;
  bool whole = true;
  for (size_t i = 0; i <= length; ++i)
    if (i == length || utf8[i] == '\n') {
      if (i > start || i < length) {
        RunLine* line = new RunLine{std::string(utf8 + start, i - start)};
        if (!PostMessageW(Current.window, kRunLineMessage, 0, reinterpret_cast<LPARAM>(line))) {
          delete line;
          whole = false;
        }
      }
      start = i + 1;
    }
  return whole;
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
// and the outcome colours it.
void ProgressEndsEvent() {}

void ResultEvent(const host::RunOutcome& outcome) {
  InterlockedExchange(&JobDone, 1);
  Post(kRunEndedMessage, 0, reinterpret_cast<LPARAM>(new host::RunOutcome(outcome)));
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
void NoResult(const host::RunOutcome&) {}  // the report comes with the status

const host::FrontEnd kPreviewFront = {PreviewLineEvent, PreviewTextEvent,  NoBlock,
                                      NoByte,           ProgressEndsEvent, NoResult};

// ---- The jobs ----

constexpr int kReadings = 3;  // a file that changes under every reading is shown as last read

DWORD WINAPI PreviewThread(void*) {
  PreviewResult* result = Current.result;
  // The identity before and after the reading agree, or it is read again: the preview is of
  // one version of the file.
  for (int reading = 0; reading < kReadings; ++reading) {
    const FileIdentity before = IdentityOf(result->file);
    result->lines.clear();
    result->report = host::ReadForCheck(kPreviewFront, Current.request);
    result->identity = IdentityOf(result->file);
    if (result->identity == before) break;
  }
  Current.result = nullptr;
  InterlockedExchange(&JobDone, 1);
  Post(kPreviewMessage, 0, reinterpret_cast<LPARAM>(result));
  return 0;
}

DWORD WINAPI RunThread(void*) {
  (void)host::RunRequested(kRunFront, Current.request);
  return 0;
}

// True when the thread of the last job has ended; a job still at work is never waited for (the
// window must not stall while the operator types), one that has posted its end is.
bool Idle() {
  if (Current.thread == nullptr) return true;
  if (InterlockedCompareExchange(&JobDone, 0, 0) == 0) return false;
  if (WaitForSingleObject(Current.thread, 3000) != WAIT_OBJECT_0) return false;
  CloseHandle(Current.thread);
  Current.thread = nullptr;
  return true;
}

bool Start(HWND window, bool preview, LPTHREAD_START_ROUTINE body) {
  Current.window = window;
  Current.preview = preview;
  InterlockedExchange(&JobDone, 0);
  Current.thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  return Current.thread != nullptr;
}

void Request(const std::string& file, const FileReading& reading) {
  Current.file = file;
  Current.request = host::RunRequest{};
  Current.request.file = Current.file.c_str();
  Current.request.encoding = reading.encoding;
  Current.request.reading = reading.spreadsheet;
}

}  // namespace

FileIdentity IdentityOf(const std::string& utf8File) {
  FileIdentity identity{};
  const std::wstring name = win32::Wide(utf8File);
  const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandle(file, &information)) {
    identity.known = true;
    identity.size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    identity.modified = uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                        information.ftLastWriteTime.dwLowDateTime;
    identity.index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    identity.volume = information.dwVolumeSerialNumber;
    // The change time moves with every write, also one whose modification time was put back.
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)))
      identity.changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
  }
  CloseHandle(file);
  return identity;
}

bool StartPreview(HWND window, const std::string& utf8File, const FileReading& reading) {
  if (!Idle()) return false;
  Request(utf8File, reading);
  Current.result = new PreviewResult();
  Current.result->file = utf8File;
  Current.result->reading = reading;
  if (Start(window, true, PreviewThread)) return true;
  delete Current.result;
  Current.result = nullptr;
  return false;
}

bool StartRun(HWND window, const std::string& device, uint32_t baud, bool paced,
              const std::string& utf8File, const FileReading& reading,
              const std::vector<uint8_t>& previewed) {
  if (!Idle()) return false;
  InterlockedExchange(&Sent, 0);
  InterlockedExchange(&Total, 0);
  InterlockedExchange(&ProgressPending, 0);
  Request(utf8File, reading);
  Current.device = device;
  Current.block = previewed;
  Current.request.device = Current.device.c_str();
  Current.request.baud = baud;
  Current.request.paced = paced;
  Current.request.expectedBlock = Current.block.data();
  Current.request.expectedBytes = Current.block.size();
  return Start(window, false, RunThread);
}

bool RunGoing() {
  return Current.thread != nullptr && !Current.preview &&
         InterlockedCompareExchange(&JobDone, 0, 0) == 0;
}

void CancelRun(int times) {
  if (!RunGoing()) return;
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

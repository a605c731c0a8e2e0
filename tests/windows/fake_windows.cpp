// The stand-in for Windows (fake_windows.h): the world of one run, the Win32 calls of
// platform/host/windows/system_calls.h over it, and the runs the tests start.
#include "tests/windows/fake_windows.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/port_list.h"
#include "app/program.h"
#include "platform/host/host_system.h"
#include "platform/host/windows/system_calls.h"
#include "tests/host/register_line.h"

namespace winfake {

namespace {

using hostfake::kCallCost;
using hostfake::kForever;
HANDLE const kPortHandle = reinterpret_cast<HANDLE>(0x1000);
HANDLE const kOutput = reinterpret_cast<HANDLE>(0x11);
HANDLE const kError = reinterpret_cast<HANDLE>(0x12);
HANDLE const kInput = reinterpret_cast<HANDLE>(0x10);
constexpr uintptr_t kFileHandles = 0x2000;  // a data file's handle is this plus its descriptor
// The exit code of a process the system's own console control handler ended.
constexpr UINT kStatusControlCExit = 0xC000013A;

struct World {
  Config config;
  Result result;
  int64_t now = 0;
  const Port* port = nullptr;  // the open one
  hostfake::RegisterLine line{now};
  DCB state{}, stateAtOpen{};
  COMMTIMEOUTS timeouts{}, timeoutsAtOpen{};
  size_t nextEvent = 0;
  size_t nextStop = 0;
  std::vector<PHANDLER_ROUTINE> handlers;  // the program's, the last added first
  DWORD lastError = 0;
  std::u16string commandLine;
  std::vector<std::u16string> arguments;
  std::vector<WCHAR*> argv;
  int fileReads = 0;  // reads of files
  jmp_buf* end = nullptr;
};
World* W = nullptr;

// Windows' UTF-16 as UTF-8 (names given to CreateFileW): a surrogate pair is one character.
std::string Utf8(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) {
    uint32_t cp = *text;
    if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
  }
  return out;
}

// UTF-8 as UTF-16, a character beyond the Basic Multilingual Plane as a surrogate pair (the
// command line Windows hands the program).
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const auto next = [&](size_t k) { return static_cast<uint32_t>(text[i + k] & 0x3F); };
    uint32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = ((b & 0x1Fu) << 6) | next(1);
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = ((b & 0x0Fu) << 12) | (next(1) << 6) | next(2);
      i += 3;
    } else {
      cp = ((b & 0x07u) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
      i += 4;
    }
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

BOOL Fail(DWORD error) {
  W->lastError = error;
  return FALSE;
}

// Runs the line's events up to `to`: bytes leaving the PC reach the register, its wakes.
void Advance(int64_t to) {
  W->line.Advance(to);
}

// The line as the DCB makes it: format and speed, the chip's CTS flow control, XON/XOFF.
void ApplyState() {
  const DCB& d = W->state;
  const char parity = d.Parity == EVENPARITY ? 'E' : d.Parity == ODDPARITY ? 'O' : 'N';
  W->line.SetFormat(
      sim::LineFormat{d.BaudRate, d.ByteSize, parity, static_cast<uint8_t>(d.StopBits ? 2 : 1)});
  W->line.SetFlowControl(d.fOutxCtsFlow, d.fOutX);
}

[[noreturn]] void FakeExitProcess(UINT status);

// A console control event as Windows delivers it: to the program's handlers, the last added
// first, until one returns TRUE; when none does (or there are none), the system's own handler
// ends the process with STATUS_CONTROL_C_EXIT.
void Deliver(DWORD event) {
  for (auto h = W->handlers.rbegin(); h != W->handlers.rend(); ++h)
    if ((*h)(event)) return;
  FakeExitProcess(kStatusControlCExit);
}

// Every call: time moves a little; a console control event due is delivered, as Windows
// would on the handler's own thread at any moment.
void Call() {
  ++W->result.calls;
  Advance(W->now + kCallCost);
  if (W->nextEvent < W->config.events.size() &&
      W->line.Written() >= W->config.events[W->nextEvent].afterBytes)
    Deliver(W->config.events[W->nextEvent++].event);
}

bool IsPort(HANDLE handle) {
  return handle == kPortHandle && W->port != nullptr;
}

// Once its bytes were written (RegisterLine::Vanished, which drops what it held).
bool Gone() {
  return W->line.Vanished();
}

// The port as Windows and its driver have it: the call fails on anything else, or once the
// port is gone.
bool LivePort(HANDLE handle) {
  Call();
  if (!IsPort(handle)) return Fail(ERROR_INVALID_HANDLE);
  if (Gone()) return Fail(ERROR_GEN_FAILURE);
  return true;
}

bool SameState(const DCB& a, const DCB& b) {
  return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits && a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutX == b.fOutX &&
         a.fDtrControl == b.fDtrControl && a.fRtsControl == b.fRtsControl;
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

void NoteRestored() {
  W->result.stateRestored =
      SameState(W->state, W->stateAtOpen) && SameTimeouts(W->timeouts, W->timeoutsAtOpen);
}

HANDLE OpenPort(const Port& port) {
  if (port.openError) {
    Fail(port.openError);
    return INVALID_HANDLE_VALUE;
  }
  if (W->port) {  // Windows gives a COM port to one program at a time
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  W->port = &port;
  W->result.portOpened = true;
  // What another program left: 7 bits at 38400 with the driver's flow control on.
  W->state = DCB{};
  W->state.DCBlength = sizeof(DCB);
  W->state.BaudRate = 38400;
  W->state.ByteSize = 7;
  W->state.Parity = NOPARITY;
  W->state.fOutxCtsFlow = TRUE;
  W->state.fOutX = TRUE;
  W->state.fDtrControl = port.outputsOnAtOpen ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  W->state.fRtsControl = port.outputsOnAtOpen ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  W->stateAtOpen = W->state;
  W->timeouts = COMMTIMEOUTS{0, 0, 500, 0, 500};
  W->timeoutsAtOpen = W->timeouts;
  W->line.chipBuffer = port.chipBuffer;
  W->line.modemLines = port.modemLines;
  W->line.vanishAfterBytes = port.vanishAfterBytes;
  W->line.Plug(port.scenario);
  if (!port.dsrWired) W->line.dsr = false;
  W->line.OutputsAtOpen(port.outputsOnAtOpen);
  ApplyState();
  return kPortHandle;
}

HANDLE FakeCreateFile(const WCHAR* name, DWORD, DWORD share, DWORD, DWORD) {
  Call();
  const std::string path = Utf8(name);
  W->result.opened.push_back(path);
  for (const Port& port : W->config.ports) {
    if (port.name != path) continue;
    // A COM port must be opened for exclusive access.
    if (share != 0) {
      W->result.sharedOpen = true;
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    return OpenPort(port);
  }
  if (path.rfind("\\\\.\\", 0) == 0) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno == ENOENT    ? ERROR_FILE_NOT_FOUND
         : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                            : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {  // Windows opens no folder this way
    ::close(fd);
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(kFileHandles + static_cast<uintptr_t>(fd));
}

int FileDescriptor(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value >= kFileHandles ? static_cast<int>(value - kFileHandles) : -1;
}

BOOL FakeCloseHandle(HANDLE handle) {
  Call();
  if (IsPort(handle)) {
    W->result.portClosed = true;
    W->port = nullptr;  // free for the next open, as Windows frees it
    return TRUE;
  }
  const int fd = FileDescriptor(handle);
  return fd >= 0 && ::close(fd) == 0 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

DWORD FakeGetFileType(HANDLE handle) {
  Call();
  if (IsPort(handle)) return FILE_TYPE_CHAR;
  if (handle == kOutput || handle == kError) return FILE_TYPE_PIPE;
  return FileDescriptor(handle) >= 0 ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
}

// NTFS counts 100 ns from 1601.
constexpr uint64_t kEpochTo1970 = 116444736000000000u;

// A data file's size, last write time and identity from the file system.
BOOL FakeGetFileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  Call();
  struct stat info {};
  const int fd = FileDescriptor(handle);
  if (fd < 0 || ::fstat(fd, &info) != 0) return Fail(ERROR_INVALID_HANDLE);
  const uint64_t written = kEpochTo1970 + static_cast<uint64_t>(info.st_mtim.tv_sec) * 10000000u +
                           static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100u;
  *information = {};
  information->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(written);
  information->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(written >> 32);
  information->nFileSizeLow = static_cast<DWORD>(info.st_size);
  information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_size) >> 32);
  information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  information->nFileIndexLow = static_cast<DWORD>(info.st_ino);
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_ino) >> 32);
  return TRUE;
}

// A data file's change time from the file system, in the same units.
BOOL FakeGetFileChangeTime(HANDLE handle, uint64_t* changed) {
  Call();
  struct stat info {};
  const int fd = FileDescriptor(handle);
  if (fd < 0 || ::fstat(fd, &info) != 0) return Fail(ERROR_INVALID_HANDLE);
  *changed = kEpochTo1970 + static_cast<uint64_t>(info.st_ctim.tv_sec) * 10000000u +
             static_cast<uint64_t>(info.st_ctim.tv_nsec) / 100u;
  return TRUE;
}

// The reserved names of DOS devices, which Windows resolves to the device whatever the folder
// or the extension.
bool DeviceName(std::string base) {
  base = base.substr(0, base.find('.'));
  for (char& c : base) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "NUL" || base == "PRN" || base == "AUX") return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

DWORD FakeGetFullPathName(const WCHAR* name, DWORD capacity, WCHAR* path) {
  Call();
  std::string full = Utf8(name);
  const size_t slash = full.find_last_of("\\/");
  const std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
  if (DeviceName(base)) full = "\\\\.\\" + base.substr(0, base.find('.'));
  const std::u16string wide = Utf16(full);
  if (wide.size() + 1 > capacity) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), path);
  path[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

BOOL FakeReadFile(HANDLE handle, void* bytes, DWORD count, DWORD* done) {
  *done = 0;
  if (IsPort(handle)) {
    if (!LivePort(handle)) return FALSE;
    // ReadIntervalTimeout MAXDWORD with both totals 0: at once with what has arrived; any
    // other timeouts wait for `count` bytes or the total timeout, without end when it is 0
    // (the interval timeout is not modelled).
    const COMMTIMEOUTS& t = W->timeouts;
    if (t.ReadIntervalTimeout != MAXDWORD || t.ReadTotalTimeoutConstant != 0 ||
        t.ReadTotalTimeoutMultiplier != 0) {
      const int64_t total =
          int64_t{t.ReadTotalTimeoutConstant} + int64_t{t.ReadTotalTimeoutMultiplier} * count;
      W->line.RunUntil([count] { return W->line.Arrived() >= count; },
                       total ? total * 1000 : kForever);
    }
    // The DCB's receive rules: with fDsrSensitivity bytes are dropped while DSR is off, with
    // fNull NUL bytes are.
    auto& queue = W->line.toPc;
    while (*done < count && !queue.empty() && queue.front().at <= W->now) {
      const uint8_t byte = queue.front().byte;
      queue.erase(queue.begin());
      if ((W->state.fDsrSensitivity && !W->line.dsr) || (W->state.fNull && byte == 0)) continue;
      static_cast<uint8_t*>(bytes)[(*done)++] = byte;
    }
    return TRUE;
  }
  Call();
  const int fd = FileDescriptor(handle);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  const ssize_t n = ::read(fd, bytes, count);
  if (W->config.afterFileRead) W->config.afterFileRead(++W->fileReads);
  if (n < 0) return Fail(ERROR_GEN_FAILURE);
  *done = static_cast<DWORD>(n);
  return TRUE;
}

BOOL FakeWriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* done) {
  *done = 0;
  const auto* at = static_cast<const uint8_t*>(bytes);
  if (handle == kOutput || handle == kError) {
    ++W->result.calls;
    (handle == kOutput ? W->result.output : W->result.error).append(at, at + count);
    W->result.terminal.append(at, at + count);
    *done = count;
    return TRUE;
  }
  if (!LivePort(handle)) return FALSE;
  // Not overlapped: the call returns once the chip has taken the bytes, or at the write
  // timeout with those it has not taken dropped (no timeout set: it waits without end).
  size_t offered = 0;
  while (offered < count && W->line.Offer(at[offered])) ++offered;
  const COMMTIMEOUTS& t = W->timeouts;
  const int64_t limit = t.WriteTotalTimeoutConstant || t.WriteTotalTimeoutMultiplier
                            ? (int64_t{t.WriteTotalTimeoutConstant} +
                               int64_t{t.WriteTotalTimeoutMultiplier} * count) *
                                  1000
                            : kForever;
  W->line.RunUntil([] { return W->line.queue.empty(); }, limit);
  const size_t left = std::min(W->line.queue.size(), offered);
  W->line.queue.erase(W->line.queue.end() - static_cast<std::ptrdiff_t>(left), W->line.queue.end());
  *done = static_cast<DWORD>(offered - left);
  W->line.WriteTaken(*done);
  return TRUE;
}

// Windows' own texts of a few errors, as FormatMessageW gives them (with their line end).
DWORD FakeFormatMessage(DWORD error, WCHAR* text, DWORD capacity) {
  static const std::pair<DWORD, const char*> kTexts[] = {
      {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
      {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
  };
  Call();
  for (const auto& [number, words] : kTexts) {
    const std::u16string wide = Utf16(words);
    if (number != error || wide.size() >= capacity) continue;
    std::copy(wide.begin(), wide.end(), text);
    text[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
  }
  W->lastError = 317;  // ERROR_MR_MID_NOT_FOUND: no text for this number
  return 0;
}

DWORD FakeGetLastError() {
  return W->lastError;
}

BOOL FakeGetCommState(HANDLE handle, DCB* state) {
  if (!LivePort(handle)) return FALSE;
  if (!W->port->comm) return Fail(ERROR_INVALID_FUNCTION);
  *state = W->state;
  return TRUE;
}

// As Windows does: the DCB's DTR and RTS controls set the lines.
BOOL FakeSetCommState(HANDLE handle, DCB* state) {
  if (!LivePort(handle)) return FALSE;
  if (W->port->setStateError && !SameState(*state, W->stateAtOpen))
    return Fail(W->port->setStateError);
  W->state = *state;
  if (!SameState(*state, W->stateAtOpen)) {  // not the state found at open given back
    W->result.baud = state->BaudRate;
    W->result.line8E1 = state->ByteSize == 8 && state->Parity == EVENPARITY && state->fParity &&
                        state->StopBits == ONESTOPBIT;
    W->result.ctsFlow = state->fOutxCtsFlow;
    W->result.rtsControl = state->fRtsControl;
    W->result.otherFlowControl = state->fOutxDsrFlow || state->fOutX || state->fInX ||
                                 state->fDtrControl == DTR_CONTROL_HANDSHAKE;
  }
  ApplyState();
  W->line.SetOutputs(state->fDtrControl != DTR_CONTROL_DISABLE,
                     state->fRtsControl != RTS_CONTROL_DISABLE);
  NoteRestored();
  return TRUE;
}

BOOL FakeGetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  if (!LivePort(handle)) return FALSE;
  *timeouts = W->timeouts;
  return TRUE;
}

BOOL FakeSetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  if (!LivePort(handle)) return FALSE;
  W->timeouts = *timeouts;
  NoteRestored();
  return TRUE;
}

BOOL FakeGetCommModemStatus(HANDLE handle, DWORD* status) {
  if (!LivePort(handle)) return FALSE;
  if (!W->port->modemLines) return Fail(ERROR_NOT_SUPPORTED);
  ++W->result.modemReads;
  *status = (W->line.cts ? MS_CTS_ON : 0) | (W->line.dsr ? MS_DSR_ON : 0);
  return TRUE;
}

BOOL FakeEscapeCommFunction(HANDLE handle, DWORD function) {
  if (!LivePort(handle)) return FALSE;
  if (!W->port->modemLines) return Fail(ERROR_NOT_SUPPORTED);
  switch (function) {
    case SETDTR:
    case CLRDTR:
      W->line.SetOutputs(function == SETDTR, W->line.rts);
      return TRUE;
    case SETRTS:
    case CLRRTS:
      W->line.SetOutputs(W->line.dtr, function == SETRTS);
      return TRUE;
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL FakeClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
  if (!LivePort(handle)) return FALSE;
  *errors = 0;
  *status = COMSTAT{};
  status->cbInQue = static_cast<DWORD>(W->line.Arrived());
  status->cbOutQue = static_cast<DWORD>(W->line.queue.size());  // not the chip's FIFO
  return TRUE;
}

BOOL FakePurgeComm(HANDLE handle, DWORD flags) {
  Call();
  if (!IsPort(handle)) return Fail(ERROR_INVALID_HANDLE);
  if (flags & (PURGE_TXCLEAR | PURGE_TXABORT)) {
    W->line.DiscardOutput();
    W->result.outputPurged = true;
  }
  if (flags & (PURGE_RXCLEAR | PURGE_RXABORT)) {
    auto& queue = W->line.toPc;
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [](const hostfake::Pending& p) { return p.at <= W->now; }),
                queue.end());
  }
  return TRUE;
}

// Returns once the driver's queue, the chip's FIFO and its shift register are empty.
BOOL FakeFlushFileBuffers(HANDLE handle) {
  if (!LivePort(handle)) return FALSE;
  ++W->result.flushes;
  const hostfake::RegisterLine::Drain drain = W->line.DrainOutput();
  if (!drain.queueEmptied) W->result.flushHung = true;
  return drain.idle ? TRUE : Fail(ERROR_SEM_TIMEOUT);
}

int64_t FakeNow() {
  Call();
  return W->now;
}

void FakeSleep(DWORD milliseconds) {
  Call();
  Advance(W->now + int64_t{milliseconds} * 1000);
  if (W->nextStop < W->config.stops.size() &&
      W->line.Written() >= W->config.stops[W->nextStop].afterBytes)
    Advance(W->now + W->config.stops[W->nextStop++].microseconds);
}

void FakeBeginTimerPeriod(UINT milliseconds) {
  W->result.timerPeriod = milliseconds;
  ++W->result.timerPeriodsHeld;
}

void FakeEndTimerPeriod(UINT milliseconds) {
  if (milliseconds == W->result.timerPeriod) --W->result.timerPeriodsHeld;
}

// One thread in the stand-in: the lock is a count of entries not left yet.
void FakeLock() {
  ++W->result.lockHeld;
}

void FakeUnlock() {
  --W->result.lockHeld;
}

HANDLE FakeGetStdHandle(DWORD which) {
  return which == STD_OUTPUT_HANDLE  ? kOutput
         : which == STD_ERROR_HANDLE ? kError
         : which == STD_INPUT_HANDLE ? kInput
                                     : nullptr;
}

BOOL FakeGetConsoleMode(HANDLE handle, DWORD* mode) {
  *mode = 0;
  const bool console = (handle == kOutput && W->config.outputIsConsole) ||
                       (handle == kError && W->config.errorIsConsole) ||
                       (handle == kInput && W->config.inputIsConsole);
  return console ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

DWORD FakeConsoleColumns(HANDLE handle) {
  DWORD mode = 0;
  return FakeGetConsoleMode(handle, &mode) ? W->config.consoleColumns : 0;
}

BOOL FakeWriteConsole(HANDLE handle, const WCHAR* text, DWORD count, DWORD* done) {
  BOOL console = FakeGetConsoleMode(handle, done);
  *done = 0;
  if (!console) return FALSE;
  ++W->result.calls;
  (handle == kOutput ? W->result.console : W->result.errorConsole).append(text, count);
  *done = count;
  return TRUE;
}

DWORD FakeGetConsoleProcessList(DWORD* list, DWORD count) {
  ++W->result.calls;
  for (DWORD i = 0; i < count && i < W->config.consoleProcesses; ++i) list[i] = 100 + i;
  return W->config.consoleProcesses;
}

// What the operator typed, as a console in line mode gives it: up to `count` units a call.
// With nothing left the console is gone (the call fails), so a run never waits for ever. A
// control event pressed while the program reads is delivered, and the read returns with
// nothing (ERROR_OPERATION_ABORTED), as a console in processed-input mode does on Ctrl-C.
BOOL FakeReadConsole(HANDLE handle, WCHAR* text, DWORD count, DWORD* done) {
  *done = 0;
  ++W->result.calls;
  if (handle != kInput || !W->config.inputIsConsole) return Fail(ERROR_INVALID_HANDLE);
  if (W->config.eventWhileReading >= 0) {
    const auto event = static_cast<DWORD>(W->config.eventWhileReading);
    W->config.eventWhileReading = -1;
    Deliver(event);
    W->lastError = ERROR_OPERATION_ABORTED;
    return TRUE;
  }
  const std::u16string& typed = W->config.typed;
  if (W->result.typedRead >= typed.size()) return Fail(ERROR_INVALID_HANDLE);
  while (*done < count && W->result.typedRead < typed.size())
    text[(*done)++] = typed[W->result.typedRead++];
  return TRUE;
}

BOOL FakeSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  auto& list = W->handlers;
  const auto found = std::find(list.begin(), list.end(), handler);
  if (add) {
    list.push_back(handler);
  } else {
    if (found == list.end()) return Fail(ERROR_INVALID_PARAMETER);
    list.erase(found);
  }
  return TRUE;
}

const WCHAR* FakeGetCommandLine() {
  return W->commandLine.c_str();
}

WCHAR** FakeCommandLineToArgv(const WCHAR*, int* count) {
  *count = static_cast<int>(W->arguments.size());
  return W->argv.data();
}

[[noreturn]] void FakeExitProcess(UINT status) {
  W->result.status = static_cast<int>(status);
  longjmp(*W->end, 1);
}

Result RunInWorld(const Config& config, const std::vector<std::string>& arguments,
                  const std::function<void()>& calls) {
  World world;
  world.config = config;
  W = &world;
  world.arguments.push_back(u"C:\\tolvek\\tolvek.exe");
  for (const std::string& a : arguments) world.arguments.push_back(Utf16(a));
  for (std::u16string& a : world.arguments) {
    world.commandLine += (world.commandLine.empty() ? u"" : u" ") + a;
    world.argv.push_back(a.data());
  }
  hostfake::RunThenDrain(
      world, calls, [] { return host::ProgramMain(0, nullptr); }, config.afterEndMicroseconds);
  W = nullptr;
  return world.result;
}

}  // namespace

Result Run(const Config& config, const std::vector<std::string>& arguments) {
  return RunInWorld(config, arguments, nullptr);
}

Result Direct(const Config& config, const std::function<void()>& calls) {
  return RunInWorld(config, {}, calls);
}

Outputs OutputsNow() {
  return Outputs{W->line.dtr, W->line.rts};
}

}  // namespace winfake

namespace host::win_os {

const SystemCalls Os = {
    .createFile = winfake::FakeCreateFile,
    .closeHandle = winfake::FakeCloseHandle,
    .getFileType = winfake::FakeGetFileType,
    .getFileInformation = winfake::FakeGetFileInformation,
    .getFileChangeTime = winfake::FakeGetFileChangeTime,
    .getFullPathName = winfake::FakeGetFullPathName,
    .readFile = winfake::FakeReadFile,
    .writeFile = winfake::FakeWriteFile,
    .getLastError = winfake::FakeGetLastError,
    .formatMessage = winfake::FakeFormatMessage,
    .getCommState = winfake::FakeGetCommState,
    .setCommState = winfake::FakeSetCommState,
    .getCommTimeouts = winfake::FakeGetCommTimeouts,
    .setCommTimeouts = winfake::FakeSetCommTimeouts,
    .getCommModemStatus = winfake::FakeGetCommModemStatus,
    .escapeCommFunction = winfake::FakeEscapeCommFunction,
    .clearCommError = winfake::FakeClearCommError,
    .purgeComm = winfake::FakePurgeComm,
    .flushFileBuffers = winfake::FakeFlushFileBuffers,
    .monotonicMicroseconds = winfake::FakeNow,
    .sleep = winfake::FakeSleep,
    .beginTimerPeriod = winfake::FakeBeginTimerPeriod,
    .endTimerPeriod = winfake::FakeEndTimerPeriod,
    .lockDevice = winfake::FakeLock,
    .unlockDevice = winfake::FakeUnlock,
    .getStdHandle = winfake::FakeGetStdHandle,
    .getConsoleMode = winfake::FakeGetConsoleMode,
    .writeConsole = winfake::FakeWriteConsole,
    .consoleColumns = winfake::FakeConsoleColumns,
    .setConsoleCtrlHandler = winfake::FakeSetConsoleCtrlHandler,
    .getConsoleProcessList = winfake::FakeGetConsoleProcessList,
    .readConsole = winfake::FakeReadConsole,
    .getCommandLine = winfake::FakeGetCommandLine,
    .commandLineToArgv = winfake::FakeCommandLineToArgv,
    .exitProcess = winfake::FakeExitProcess,
};

}  // namespace host::win_os

namespace host::sys {

// The stand-in's ports as the registry's port map lists them: those present, by COM name.
std::vector<SerialPortInfo> FindSerialPorts() {
  static constexpr char kPrefix[] = "\\\\.\\";
  std::vector<SerialPortInfo> ports;
  for (const winfake::Port& port : winfake::W->config.ports) {
    if (port.openError == ERROR_FILE_NOT_FOUND || port.name.rfind(kPrefix, 0) != 0) continue;
    SerialPortInfo info;
    info.device = port.name.substr(sizeof(kPrefix) - 1);
    info.description = port.deviceManagerName;
    ports.push_back(info);
  }
  return ports;
}

}  // namespace host::sys

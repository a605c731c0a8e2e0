// The host system calls on Windows (see platform/host/host_system.h), over the table of Win32
// calls in system_calls.h.
//
// The port: \\.\COMn, opened without sharing (Windows gives a COM port to one program at a
// time) and not overlapped; raw 8E1, with the driver's CTS flow control (fOutxCtsFlow, RTS held
// on with RTS_CONTROL_ENABLE) where the link asks for it; reads return at once with what has
// arrived, and a byte the driver cannot take within a few milliseconds is not taken. The state
// found at open is given back at the end, once every byte has left the port (the driver's queue
// to 0 within a bound, then FlushFileBuffers). Waits are bounded sleeps: neither Windows' serial
// drivers nor wine on a pseudo-terminal can wait on everything a wait here needs, so a wait for the
// device looks at its queues every millisecond, and any other wait sleeps to its deadline.
//
// The console: UTF-16 to a console, whatever its code page; UTF-8 with CR LF to a file or a
// pipe. Ctrl-C and Ctrl-Break come through the console control handler, which Windows runs on a
// thread of its own: the device is used under one lock, so that an immediate end from that
// thread never meets the program's thread inside a device call.
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/host_system.h"
#include "platform/host/windows/system_calls.h"
#include "text/cp852_utf8.h"
#include "text/utf8.h"

namespace host::sys {

namespace {

using win_os::Os;

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;
constexpr int64_t kDrainGrace = kMicrosecondsPerSecond;  // beyond the bytes' own line time
constexpr uint32_t kBitsPerCharacter = 11;               // start, 8 data, parity, stop
constexpr DWORD kDrainLookMilliseconds = 2;
// A write the driver has not finished by then gives the byte back as not taken.
constexpr DWORD kWriteTimeoutMilliseconds = 20;
// How often a wait for a byte (or for room) looks at the device's queues.
constexpr int64_t kQueueLookMicroseconds = 1000;
constexpr size_t kNameCapacity = 1024;  // UTF-16 units of a device or file name, with its end
constexpr uint32_t kReplacement = 0xFFFD;

// DOS error codes of the data file.
constexpr uint16_t kFileNotFound = 2, kPathNotFound = 3, kTooManyOpen = 4, kAccessDenied = 5,
                   kInvalidHandle = 6, kReadFault = 30;

struct DeviceRecord {
  bool open;
  HANDLE handle;
  DCB saved;  // as found at open, given back at the end
  COMMTIMEOUTS savedTimeouts;
  DCB current;  // its DTR and RTS controls follow the modem outputs
  uint32_t baud;
};
DeviceRecord Device;

struct DataFileRecord {
  bool open;
  HANDLE handle;
};
DataFileRecord DataFile;

// The device's calls hold the lock for their own length only, never across a sleep.
struct DeviceLock {
  DeviceLock() { Os.lockDevice(); }
  ~DeviceLock() { Os.unlockDevice(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
};

// A failed call: a function the port does not have (a pseudo-terminal under wine has no modem
// lines), or a port that is gone (a USB adapter pulled out answers with one of many errors).
DeviceStatus Failure() {
  const DWORD error = Os.getLastError();
  const bool unsupported = error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
                           error == ERROR_INVALID_PARAMETER;
  return unsupported ? DeviceStatus::Unsupported : DeviceStatus::Gone;
}

// One character as UTF-16 at out[used], with room left for an end: false when it does not fit.
bool PutCharacter(WCHAR* out, size_t capacity, size_t& used, uint32_t cp) {
  const size_t units = cp < 0x10000 ? 1 : 2;
  if (used + units >= capacity) return false;
  if (units == 1) {
    out[used++] = static_cast<WCHAR>(cp);
  } else {
    cp -= 0x10000;
    out[used++] = static_cast<WCHAR>(0xD800 + (cp >> 10));
    out[used++] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
  }
  return true;
}

// UTF-8 as 0-terminated UTF-16; false when it is not UTF-8 or does not fit.
bool ToUtf16(const char* utf8, WCHAR* out, size_t capacity) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8);
  size_t left = 0;
  while (bytes[left] != 0) ++left;
  size_t used = 0;
  while (left > 0) {
    uint32_t cp = 0;
    size_t length = 0;
    if (utf8::DecodeUtf8(bytes, left, cp, length) != utf8::Utf8Step::Character) return false;
    if (!PutCharacter(out, capacity, used, cp)) return false;
    bytes += length;
    left -= length;
  }
  out[used] = 0;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool SameLetters(const char* text, const char* upper) {
  for (; *upper; ++text, ++upper)
    if (*text != *upper && *text != *upper - 'A' + 'a') return false;
  return true;
}

// The devices Windows names in every folder that are no serial port (CON, NUL, AUX, PRN,
// LPTn, CONIN$, CONOUT$), in any letter case, alone or before a colon or an extension.
bool WindowsDeviceName(const char* argument) {
  for (const char* name : {"CONIN$", "CONOUT$", "CON", "NUL", "AUX", "PRN", "LPT"}) {
    if (!SameLetters(argument, name)) continue;
    const char* rest = argument + strlen(name);
    if (name[0] == 'L') {
      if (!IsDigit(*rest)) continue;
      while (IsDigit(*rest)) ++rest;
    }
    if (*rest == 0 || *rest == ':' || *rest == '.') return true;
  }
  return false;
}

// The name Windows opens for a port given as "COMn" (as \\.\COMn, which reaches COM10 and
// above too) or as a name in the device namespace (\\.\ and letters and digits). Any other
// name, a file's or a pipe's, is no serial port and is never opened.
bool DevicePath(const char* given, WCHAR* out, size_t capacity) {
  static constexpr char kDevicePrefix[] = "\\\\.\\";
  std::string path;
  if (SameLetters(given, "COM")) {
    const char* number = given + 3;
    size_t digits = 0;
    while (IsDigit(number[digits])) ++digits;
    if (digits == 0 || digits > 3 || number[0] == '0' || number[digits] != 0) return false;
    path = std::string(kDevicePrefix) + "COM" + number;
  } else if (std::string(given).rfind(kDevicePrefix, 0) == 0) {
    const char* name = given + sizeof(kDevicePrefix) - 1;
    if (*name == 0) return false;
    for (const char* c = name; *c; ++c)
      if (!IsLetterOrDigit(*c)) return false;
    path = given;
  } else {
    return false;
  }
  return ToUtf16(path.c_str(), out, capacity);
}

DeviceOpenResult Result(DeviceOpen outcome, int code = 0) {
  DeviceOpenResult result{};
  result.outcome = outcome;
  result.code = code;
  return result;
}

DeviceOpenResult RefuseOpen(HANDLE handle, DeviceOpenResult result) {
  Os.closeHandle(handle);
  return result;
}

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

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    host::BreakPressed();
    return TRUE;
  }
  // The console window is being closed, or the session ends.
  ConsoleClosing = true;
  host::EndAtOnce();
}

// The run's status while the window waits for Enter: whatever closes the prompt (Enter,
// Ctrl-C, Ctrl-Break, the window's close) ends the process with it.
volatile uint8_t PromptStatus = 0;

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
  static const char kPrompt[] = "Naciśnij Enter, aby zamknąć okno.";
  WriteStream(STD_OUTPUT_HANDLE, kPrompt, sizeof(kPrompt) - 1);
  WCHAR typed[64];
  DWORD count = 0;
  while (Os.readConsole(input, typed, sizeof(typed) / sizeof(typed[0]), &count) && count > 0)
    for (DWORD i = 0; i < count; ++i)
      if (typed[i] == '\r' || typed[i] == '\n') return;
}

// UTF-16 as UTF-8; a unit that is not part of a character becomes U+FFFD, and so does a
// character beyond the Basic Multilingual Plane (no code page 852 character is one).
std::string Utf8Of(const WCHAR* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    const uint32_t unit = text[i];
    uint32_t cp = unit;
    if (unit >= 0xD800 && unit < 0xE000) {
      cp = kReplacement;
      if (unit < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
    }
    cp852::AppendUtf8(out, cp);
  }
  return out;
}

// Any other reason a port cannot be opened: its number and the system's own words for it, as
// one line (the text's line ends and closing full stop dropped).
DeviceOpenResult FailedOpen(DWORD error) {
  DeviceOpenResult result = Result(DeviceOpen::Failed, static_cast<int>(error));
  WCHAR text[sizeof(result.reason) / 2];
  DWORD length = Os.formatMessage(error, text, sizeof(text) / sizeof(text[0]));
  if (length >= sizeof(text) / sizeof(text[0])) length = 0;
  text[length] = 0;
  for (DWORD i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  std::string reason = Utf8Of(text);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  if (reason.size() < sizeof(result.reason))
    memcpy(result.reason, reason.c_str(), reason.size() + 1);
  return result;
}

}  // namespace

const PortDevices kPortDevices = {{"COM1", "COM2", "COM3", "COM4"}, "COM7"};

PortArgument ClassifyPortArgument(const char* argument) {
  // COMn with any number: COM0 or COM1234 is then refused as no port, not read as a number.
  if (WindowsPortName(argument)) return PortArgument::Device;
  // COM without its number (COM, COM-1, COM with full-width digits), a path, a Linux device's
  // name or a device that is no port.
  if (SameLetters(argument, "COM") || strpbrk(argument, "/\\") != nullptr ||
      LinuxDeviceName(argument) || TtySuffixName(argument) || WindowsDeviceName(argument))
    return PortArgument::NotWindowsName;
  return PortArgument::Other;
}

int64_t NowMicroseconds() {
  return Os.monotonicMicroseconds();
}

DeviceOpenResult OpenDevice(const char* path) {
  WCHAR name[kNameCapacity];
  if (!DevicePath(path, name, kNameCapacity)) return Result(DeviceOpen::NotSerialLine);
  DeviceLock lock;
  const HANDLE handle =
      Os.createFile(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = Os.getLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return Result(DeviceOpen::Missing);
      case ERROR_ACCESS_DENIED:  // what Windows answers for a port another program holds
      case ERROR_SHARING_VIOLATION:
        return Result(DeviceOpen::Busy);
      default:
        return FailedOpen(error);
    }
  }
  DCB state{};
  state.DCBlength = sizeof(state);
  COMMTIMEOUTS timeouts{};
  if (Os.getFileType(handle) != FILE_TYPE_CHAR || !Os.getCommState(handle, &state) ||
      !Os.getCommTimeouts(handle, &timeouts))
    return RefuseOpen(handle, Result(DeviceOpen::NotSerialLine));
  Device.saved = state;
  Device.savedTimeouts = timeouts;

  // 8E1 at 9600 as raw bytes, no flow control by the driver, no byte replaced or dropped; DTR
  // and RTS on or off as found.
  state.BaudRate = 9600;
  state.ByteSize = 8;
  state.Parity = EVENPARITY;
  state.StopBits = ONESTOPBIT;
  state.fBinary = TRUE;
  state.fParity = TRUE;
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDsrSensitivity = FALSE;
  state.fTXContinueOnXoff = TRUE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fAbortOnError = FALSE;
  state.fDtrControl =
      state.fDtrControl == DTR_CONTROL_DISABLE ? DTR_CONTROL_DISABLE : DTR_CONTROL_ENABLE;
  state.fRtsControl =
      state.fRtsControl == RTS_CONTROL_DISABLE ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE;
  // Reads return at once with what has arrived; writes give up after a few milliseconds.
  COMMTIMEOUTS running{MAXDWORD, 0, 0, 0, kWriteTimeoutMilliseconds};
  if (!Os.setCommState(handle, &state) || !Os.setCommTimeouts(handle, &running)) {
    const DWORD error = Os.getLastError();
    Os.setCommState(handle, &Device.saved);
    // Wine opens a port that another program holds, and then refuses to set it with this.
    if (error == ERROR_INVALID_PARAMETER) return RefuseOpen(handle, Result(DeviceOpen::Busy));
    return RefuseOpen(handle, FailedOpen(error));
  }
  Device.current = state;
  Device.baud = 9600;
  Device.handle = handle;
  Device.open = true;
  return Result(DeviceOpen::Opened);
}

DeviceStatus ConfigureLine(const LineSettings& line) {
  DeviceLock lock;
  if (!Device.open) return DeviceStatus::Gone;
  if (line.baud == 0) return DeviceStatus::Unsupported;
  DCB state = Device.current;
  state.BaudRate = line.baud;
  state.ByteSize = line.dataBits < 5 ? 5 : line.dataBits > 8 ? 8 : line.dataBits;
  if (line.stopBits != 2)
    state.StopBits = ONESTOPBIT;
  else
    state.StopBits = state.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;  // as a UART does
  switch (line.parity) {
    case 'E':
      state.Parity = EVENPARITY;
      break;
    case 'O':
      state.Parity = ODDPARITY;
      break;
    case 'M':
      state.Parity = MARKPARITY;
      break;
    case 'S':
      state.Parity = SPACEPARITY;
      break;
    default:
      state.Parity = NOPARITY;
      break;
  }
  state.fParity = state.Parity != NOPARITY;
  // CTS flow control by the driver and the chip; RTS stays as the modem outputs set it.
  state.fOutxCtsFlow = line.ctsFlow ? TRUE : FALSE;
  if (state.fRtsControl == RTS_CONTROL_HANDSHAKE || state.fRtsControl == RTS_CONTROL_TOGGLE)
    state.fRtsControl = RTS_CONTROL_ENABLE;
  if (!Os.setCommState(Device.handle, &state)) return Failure();
  Device.current = state;
  Device.baud = line.baud;
  return DeviceStatus::Ok;
}

DeviceStatus ReadModemLines(ModemLines& lines) {
  DeviceLock lock;
  lines = ModemLines{};
  if (!Device.open) return DeviceStatus::Gone;
  lines.dtr = Device.current.fDtrControl == DTR_CONTROL_ENABLE;
  lines.rts = Device.current.fRtsControl == RTS_CONTROL_ENABLE;
  DWORD status = 0;
  if (!Os.getCommModemStatus(Device.handle, &status)) return Failure();
  lines.cts = (status & MS_CTS_ON) != 0;
  lines.dsr = (status & MS_DSR_ON) != 0;
  lines.ri = (status & MS_RING_ON) != 0;
  lines.dcd = (status & MS_RLSD_ON) != 0;
  return DeviceStatus::Ok;
}

DeviceStatus SetModemOutputs(bool dtr, bool rts) {
  DeviceLock lock;
  if (!Device.open) return DeviceStatus::Gone;
  if (!Os.escapeCommFunction(Device.handle, dtr ? SETDTR : CLRDTR)) return Failure();
  // A later SetCommState sets the lines from these.
  Device.current.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  if (!Os.escapeCommFunction(Device.handle, rts ? SETRTS : CLRRTS)) return Failure();
  Device.current.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  return DeviceStatus::Ok;
}

DeviceStatus WriteDevice(uint8_t byte, bool& taken) {
  DeviceLock lock;
  taken = false;
  if (!Device.open) return DeviceStatus::Gone;
  DWORD done = 0;
  if (!Os.writeFile(Device.handle, &byte, 1, &done)) return DeviceStatus::Gone;
  taken = done == 1;
  return DeviceStatus::Ok;
}

DeviceStatus ReadDevice(uint8_t* bytes, size_t capacity, size_t& count) {
  DeviceLock lock;
  count = 0;
  if (!Device.open) return DeviceStatus::Gone;
  DWORD done = 0;
  const DWORD wanted = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  if (!Os.readFile(Device.handle, bytes, wanted, &done)) return DeviceStatus::Gone;
  count = done;
  return DeviceStatus::Ok;
}

DeviceStatus OutputQueued(uint32_t& count) {
  DeviceLock lock;
  count = 0;
  if (!Device.open) return DeviceStatus::Gone;
  DWORD errors = 0;
  COMSTAT status{};
  if (!Os.clearCommError(Device.handle, &errors, &status)) return DeviceStatus::Gone;
  count = status.cbOutQue;
  return DeviceStatus::Ok;
}

void DiscardDeviceInput() {
  DeviceLock lock;
  if (Device.open) Os.purgeComm(Device.handle, PURGE_RXCLEAR);
}

void DiscardDeviceOutput() {
  DeviceLock lock;
  if (Device.open) Os.purgeComm(Device.handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

DeviceStatus WaitForDevice(int64_t deadline, bool readable, bool writable) {
  for (;;) {
    const int64_t left = deadline - NowMicroseconds();
    if (left <= 0) return DeviceStatus::Ok;
    int64_t slice = left;
    if (readable || writable) {
      {
        DeviceLock lock;
        if (Device.open) {
          DWORD errors = 0;
          COMSTAT status{};
          if (!Os.clearCommError(Device.handle, &errors, &status)) return DeviceStatus::Gone;
          if (readable && status.cbInQue > 0) return DeviceStatus::Ok;
          if (writable && status.cbOutQue == 0) return DeviceStatus::Ok;
        }
      }
      if (slice > kQueueLookMicroseconds) slice = kQueueLookMicroseconds;
    }
    // Rounded up: a wake before the deadline would only sleep again.
    Os.sleep(static_cast<DWORD>((slice + kMicrosecondsPerMillisecond - 1) /
                                kMicrosecondsPerMillisecond));
  }
}

bool CloseDevice(bool discardOutput) {
  // The lock is kept: the process ends next, and the other thread must not touch the device
  // meanwhile (the lock is the program's own, so a second close on this thread goes through).
  Os.lockDevice();
  if (!Device.open) return true;
  Device.open = false;
  const HANDLE handle = Device.handle;
  bool drained = true;
  if (discardOutput) {
    Os.purgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
  } else {
    // The driver's queue first, within the bytes' own time and a second: FlushFileBuffers
    // would wait for it without end while the register holds CTS off.
    DWORD errors = 0;
    COMSTAT status{};
    bool known = Os.clearCommError(handle, &errors, &status);
    const int64_t limit = NowMicroseconds() + kDrainGrace +
                          (known ? int64_t{status.cbOutQue} : 0) * kBitsPerCharacter *
                              kMicrosecondsPerSecond / Device.baud;
    while (known && status.cbOutQue > 0 && NowMicroseconds() < limit) {
      Os.sleep(kDrainLookMilliseconds);
      known = Os.clearCommError(handle, &errors, &status);
    }
    if (!known || status.cbOutQue > 0) {
      drained = false;
      Os.purgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
    } else {
      // Then the chip's FIFO and shift register; what they still hold is dropped, so that it
      // does not go out at the settings given back.
      drained = Os.flushFileBuffers(handle);
      if (!drained) Os.purgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
    }
  }
  if (!Os.setCommState(handle, &Device.saved)) drained = false;
  Os.setCommTimeouts(handle, &Device.savedTimeouts);
  Os.closeHandle(handle);
  return drained;
}

uint16_t OpenDataFile(const char* utf8Name) {
  WCHAR name[kNameCapacity];
  WCHAR full[kNameCapacity];
  if (!ToUtf16(utf8Name, name, kNameCapacity)) return kPathNotFound;
  const DWORD length = Os.getFullPathName(name, kNameCapacity, full);
  if (length == 0 || length >= kNameCapacity) return kPathNotFound;
  // A device's name (CON, NUL, COM1, also with an extension or a folder before it) names the
  // device, not a file, and so does the device namespace: such a name is not opened.
  if (full[0] == '\\' && full[1] == '\\' && (full[2] == '.' || full[2] == '?') && full[3] == '\\')
    return kAccessDenied;
  const HANDLE handle = Os.createFile(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (Os.getLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return kFileNotFound;
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return kPathNotFound;
      case ERROR_TOO_MANY_OPEN_FILES:
        return kTooManyOpen;
      default:
        return kAccessDenied;  // a folder among them
    }
  }
  if (Os.getFileType(handle) != FILE_TYPE_DISK) {
    Os.closeHandle(handle);
    return kAccessDenied;
  }
  DataFile.handle = handle;
  DataFile.open = true;
  return 0;
}

uint16_t ReadDataFile(uint8_t* bytes, uint16_t size, uint16_t& count) {
  count = 0;
  if (!DataFile.open) return kInvalidHandle;
  DWORD done = 0;
  if (!Os.readFile(DataFile.handle, bytes, size, &done))
    return Os.getLastError() == ERROR_INVALID_HANDLE ? kInvalidHandle : kReadFault;
  count = static_cast<uint16_t>(done);
  return 0;
}

bool DataFileStamp(FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!DataFile.open || !Os.getFileInformation(DataFile.handle, &information)) return false;
  stamp.size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  stamp.modified = uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                   information.ftLastWriteTime.dwLowDateTime;
  return true;
}

uint16_t CloseDataFile() {
  if (!DataFile.open) return kInvalidHandle;
  DataFile.open = false;
  return Os.closeHandle(DataFile.handle) ? 0 : kInvalidHandle;
}

bool WriteOutput(const char* utf8, size_t length) {
  return WriteStream(STD_OUTPUT_HANDLE, utf8, length);
}

bool ErrorStreamIsTerminal() {
  const HANDLE handle = Os.getStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && Os.getConsoleMode(handle, &mode);
}

void WriteError(const char* utf8, size_t length) {
  (void)WriteStream(STD_ERROR_HANDLE, utf8, length);
}

void InstallBreakHandling() {
  Os.setConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void ExitProcess(uint8_t status) {
  KeepWindowUntilEnter(status);
  Os.exitProcess(status);
  __builtin_unreachable();
}

}  // namespace host::sys

namespace host::win {

int Main() {
  using win_os::Os;
  sys::ConsoleClosing = false;  // a fresh start (the tests run the program more than once)
  Os.beginTimerPeriod(1);
  int count = 0;
  WCHAR** wide = Os.commandLineToArgv(Os.getCommandLine(), &count);
  // The process ends inside HostMain: the arguments are kept for the whole of it.
  static std::vector<std::string> arguments;
  static std::vector<const char*> argv;
  arguments.clear();
  argv.clear();
  for (int i = 0; wide != nullptr && i < count; ++i) arguments.push_back(sys::Utf8Of(wide[i]));
  if (arguments.empty()) arguments.emplace_back("tolvek");
  // The Windows way of asking for help.
  if (arguments.size() >= 2 && arguments[1] == "/?") arguments[1] = "--help";
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int status = HostMain(static_cast<int>(arguments.size()), argv.data());
  sys::KeepWindowUntilEnter(static_cast<uint8_t>(status));  // after --help, --version, ...
  return status;
}

}  // namespace host::win

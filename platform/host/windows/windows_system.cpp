// The host system calls on Windows (see platform/host/host_system.h) for the port and the data
// file, over the table of Win32 calls in system_calls.h; the console, Ctrl-C and the program's
// start are windows_console.cpp's.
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
// Ctrl-C and Ctrl-Break come through the console control handler, which Windows runs on a thread
// of its own: the device is used under one lock, so that an immediate end from that thread never
// meets the program's thread inside a device call.
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/host_system.h"
#include "platform/host/windows/system_calls.h"
#include "platform/host/windows/utf16.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace host::sys {

namespace {

using win_os::Os;

constexpr int64_t kMicrosecondsPerMillisecond = 1000;
constexpr DWORD kDrainLookMilliseconds = 2;
// A write the driver has not finished by then gives the byte back as not taken.
constexpr DWORD kWriteTimeoutMilliseconds = 20;
// How often a wait for a byte (or for room) looks at the device's queues.
constexpr int64_t kQueueLookMicroseconds = 1000;
constexpr size_t kNameCapacity = 1024;  // UTF-16 units of a device or file name, with its end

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

// True when `name` (after \\.\) is a COM port's: COMn, or a name the registry's port map
// lists (a driver that names its ports otherwise). CON, NUL, PhysicalDrive0 and the like are
// never opened as a port.
bool PortNamespaceName(const char* name) {
  if (ReadComName(name) == ComName::Port) return true;
  for (const SerialPortInfo& port : FindSerialPorts()) {
    std::string upper = port.device;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.size() == strlen(name) && SameLetters(name, upper.c_str())) return true;
  }
  return false;
}

// The name Windows opens for a port given as "COMn" (as \\.\COMn, which reaches COM10 and
// above too) or as a name in the device namespace (\\.\ and letters and digits). Any other
// name, a file's or a pipe's, COM0 or COM1234 too, is no serial port and is never opened.
bool DevicePath(const char* given, WCHAR* out, size_t capacity) {
  static constexpr char kDevicePrefix[] = "\\\\.\\";
  std::string path;
  const ComName com = ReadComName(given);
  if (com == ComName::Port) {
    path = std::string(kDevicePrefix) + "COM" + (given + 3);
  } else if (com == ComName::NoPort) {
    return false;
  } else if (std::string(given).rfind(kDevicePrefix, 0) == 0) {
    const char* name = given + sizeof(kDevicePrefix) - 1;
    if (*name == 0) return false;
    for (const char* c = name; *c; ++c)
      if (!IsLetterOrDigit(*c)) return false;
    if (!PortNamespaceName(name)) return false;  // \\.\CON, \\.\NUL: no COM port
    path = given;
  } else {
    return false;
  }
  return ToUtf16(path.c_str(), out, capacity);
}

DeviceOpenResult RefuseOpen(HANDLE handle, DeviceOpenResult result) {
  Os.closeHandle(handle);
  return result;
}

// Any other reason a port cannot be opened: its number and the system's own words for it, as
// one line (the text's line ends and closing full stop dropped).
DeviceOpenResult FailedOpen(DWORD error) {
  DeviceOpenResult result = OpenResult(DeviceOpen::Failed, static_cast<int>(error));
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
  // COMn with any number is a device, not a number the DOS rules read: COM0 or COM1234 is then
  // refused as no serial port (ReadComName's NoPort).
  if (WindowsPortName(argument)) return PortArgument::Device;
  // COM without its number (COM, COM-1, COM with full-width digits), a path, a Linux device's
  // name or a device that is no port.
  if (SameLetters(argument, "COM") || strpbrk(argument, "/\\") != nullptr ||
      LinuxDeviceName(argument) || TtySuffixName(argument) || WindowsDeviceName(argument))
    return PortArgument::NotWindowsName;
  return HasLetter(argument) ? PortArgument::Lettered : PortArgument::Other;
}

int64_t NowMicroseconds() {
  return Os.monotonicMicroseconds();
}

DeviceOpenResult OpenDevice(const char* path, bool) {
  WCHAR name[kNameCapacity];
  if (!DevicePath(path, name, kNameCapacity)) return OpenResult(DeviceOpen::NotSerialLine);
  DeviceLock lock;
  const HANDLE handle =
      Os.createFile(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = Os.getLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return OpenResult(DeviceOpen::Missing);
      case ERROR_ACCESS_DENIED:  // what Windows answers for a port another program holds
      case ERROR_SHARING_VIOLATION:
        return OpenResult(DeviceOpen::Busy);
      default:
        return FailedOpen(error);
    }
  }
  DCB state{};
  state.DCBlength = sizeof(state);
  COMMTIMEOUTS timeouts{};
  if (Os.getFileType(handle) != FILE_TYPE_CHAR || !Os.getCommState(handle, &state) ||
      !Os.getCommTimeouts(handle, &timeouts))
    return RefuseOpen(handle, OpenResult(DeviceOpen::NotSerialLine));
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
    if (error == ERROR_INVALID_PARAMETER) return RefuseOpen(handle, OpenResult(DeviceOpen::Busy));
    return RefuseOpen(handle, FailedOpen(error));
  }
  Device.current = state;
  Device.baud = 9600;
  Device.handle = handle;
  Device.open = true;
  // The link's waits sleep in steps of a millisecond: the system timer at 1 ms while the
  // device is open (CloseDevice gives it back).
  Os.beginTimerPeriod(1);
  return OpenResult(DeviceOpen::Opened);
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

DeviceStatus TransmitterState(Transmitter& state) {
  DeviceLock lock;
  state = Transmitter::Sending;
  if (!Device.open) return DeviceStatus::Gone;
  // Windows gives no transmitter state: the driver's wait for its writes, bounded now that its
  // queue is empty. A port that vanished fails the look at its queues too.
  if (Os.flushFileBuffers(Device.handle)) {
    state = Transmitter::Untold;
    return DeviceStatus::Ok;
  }
  DWORD errors = 0;
  COMSTAT status{};
  return Os.clearCommError(Device.handle, &errors, &status) ? DeviceStatus::Ok : DeviceStatus::Gone;
}

void DiscardDeviceOutput() {
  DeviceLock lock;
  if (Device.open) Os.purgeComm(Device.handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

DeviceStatus WaitForDevice(int64_t deadline, bool readable) {
  for (;;) {
    const int64_t left = deadline - NowMicroseconds();
    if (left <= 0) return DeviceStatus::Ok;
    int64_t slice = left;
    if (readable) {
      {
        DeviceLock lock;
        if (Device.open) {
          DWORD errors = 0;
          COMSTAT status{};
          if (!Os.clearCommError(Device.handle, &errors, &status)) return DeviceStatus::Gone;
          if (status.cbInQue > 0) return DeviceStatus::Ok;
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
  // Given back at every end: the window runs again and again in one process. An immediate end
  // from the console's control thread holds the lock itself until the process ends
  // (windows_console.cpp), so that the program's thread never touches the device meanwhile.
  DeviceLock lock;
  if (!Device.open) return true;
  Device.open = false;
  // The timer's 1 ms, asked for at the open, is given back with the device.
  Os.endTimerPeriod(1);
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
                          LineMicroseconds(known ? int64_t{status.cbOutQue} : 0, Device.baud);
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
  if (!ToUtf16(utf8Name, name, kNameCapacity)) return platform::kDosPathNotFound;
  const DWORD length = Os.getFullPathName(name, kNameCapacity, full);
  if (length == 0 || length >= kNameCapacity) return platform::kDosPathNotFound;
  // A device's name (CON, NUL, COM1, also with an extension or a folder before it) names the
  // device, not a file, and so does the device namespace: such a name is not opened.
  if (full[0] == '\\' && full[1] == '\\' && (full[2] == '.' || full[2] == '?') && full[3] == '\\')
    return platform::kDosAccessDenied;
  const HANDLE handle = Os.createFile(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (Os.getLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return platform::kDosFileNotFound;
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return platform::kDosPathNotFound;
      case ERROR_TOO_MANY_OPEN_FILES:
        return platform::kDosTooManyOpenFiles;
      default:
        return platform::kDosAccessDenied;  // a folder among them
    }
  }
  if (Os.getFileType(handle) != FILE_TYPE_DISK) {
    Os.closeHandle(handle);
    return platform::kDosAccessDenied;
  }
  DataFile.handle = handle;
  DataFile.open = true;
  return 0;
}

uint16_t ReadDataFile(uint8_t* bytes, uint16_t size, uint16_t& count) {
  count = 0;
  if (!DataFile.open) return platform::kDosInvalidHandle;
  DWORD done = 0;
  if (!Os.readFile(DataFile.handle, bytes, size, &done))
    return Os.getLastError() == ERROR_INVALID_HANDLE ? platform::kDosInvalidHandle
                                                     : platform::kDosReadFault;
  count = static_cast<uint16_t>(done);
  return 0;
}

bool DataFileStamp(FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!DataFile.open || !Os.getFileInformation(DataFile.handle, &information)) return false;
  stamp.size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  stamp.modified = uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                   information.ftLastWriteTime.dwLowDateTime;
  stamp.device = information.dwVolumeSerialNumber;
  stamp.identity = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return Os.getFileChangeTime(DataFile.handle, &stamp.changed) != FALSE;
}

uint16_t CloseDataFile() {
  if (!DataFile.open) return platform::kDosInvalidHandle;
  DataFile.open = false;
  return Os.closeHandle(DataFile.handle) ? 0 : platform::kDosInvalidHandle;
}

}  // namespace host::sys

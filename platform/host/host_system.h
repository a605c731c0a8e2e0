// What a host build (Linux, Windows) needs of its operating system: the serial device as a few
// verbs (write a byte, read, modem lines, the output queue, wait until a deadline), the clock,
// the data file, the console, Ctrl-C, the start and the end of the process. The host link
// (serial/host/host_link.cpp) and the program's platform (host_platform.cpp) are built on top of
// these calls, and the host application (app/) uses them; platform/host/linux/ and
// platform/host/windows/ implement them over their tables of system calls. One implementation
// is linked into each program; the tests link the same one over a stand-in for the OS's own
// calls. Nothing here calls the layers above but through the tables they hand down
// (BreakHandlers).
//
// Principles of operation:
// - One serial device at a time. Every device call reports Gone once the device has vanished
//   (a USB adapter pulled out, the other end of a pseudo-terminal closed); the device is then
//   never touched again except to be given back.
// - The device does CTS flow control itself where it has modem lines (ConfigureLine's
//   ctsFlow): the chip stops within a byte when CTS drops, so the send path needs no look at
//   the modem lines per byte.
// - Nothing here blocks for longer than the deadline it is given (a write at most a few
//   milliseconds); a signal may end a wait early.
// - These calls never write operator text; the host application words every message.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/host/serial_port_info.h"

namespace host::sys {

// ---- Clock and waiting ---------------------------------------------------------------------

// Monotonic time in microseconds, from an arbitrary start.
int64_t NowMicroseconds();

constexpr int64_t kMicrosecondsPerSecond = 1000000;
// A character on the line: start bit, 8 data bits, even parity, stop bit.
constexpr int64_t kBitsPerCharacter = 11;
// The time `characters` take on the line at `baud`.
constexpr int64_t LineMicroseconds(int64_t characters, uint32_t baud) {
  return characters * kBitsPerCharacter * kMicrosecondsPerSecond / baud;
}

// ---- The port table ------------------------------------------------------------------------

// Ports 1..4, as on DOS (the host link holds the link's count to it).
constexpr uint8_t kPortCount = 4;

// The devices of ports 1..4 unless --comN names others, and what a USB serial adapter is often
// called (for --help).
struct PortDevices {
  const char* ports[kPortCount];
  const char* adapterExample;
};
extern const PortDevices kPortDevices;

// What a port argument is besides a port number or anything else the DOS rules read (Other).
// Device: this system's device, a path under /dev/ on Linux, COMn or \\.\NAME on Windows.
// The rest plainly mean a device that is not named so here, and are refused: on Linux a
// device's name without /dev/ (ShortName: ttyUSB0, dev/ttyUSB0, serial0, lp0, any name of an
// entry in /dev), without /dev/tty (TtyName: USB0, ACM0), a name in /dev/serial/by-id (ById)
// or /dev/serial/by-path (ByPath), another path (OutsideDev), a Windows port (WindowsName: COMn
// in any case, \\.\NAME); on Windows a path, a Linux device's name, a device that is no port
// (CON, NUL, LPT1) or COM without its number (NotWindowsName: /dev/ttyUSB0, ttyUSB0, COM,
// COM-1); on both any other argument with a letter in it (Lettered: " ttyUSB0", TTYUSB0, usb0,
// LPT¹), which names no port, where the DOS rule would take port 1 at 9600. Arguments without a
// letter keep the DOS rule.
enum class PortArgument : uint8_t {
  Other,
  Device,
  ShortName,
  TtyName,
  ById,
  ByPath,
  OutsideDev,
  WindowsName,
  NotWindowsName,
  Lettered
};
PortArgument ClassifyPortArgument(const char* argument);

// True when `name` starts with `prefix`.
inline bool StartsWith(const char* name, const char* prefix) {
  size_t at = 0;
  while (prefix[at] != 0 && name[at] == prefix[at]) ++at;
  return prefix[at] == 0;
}

inline bool AsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The names Linux gives serial devices under /dev/ (tty..., cu...., rfcomm..., serialN, and
// the printer port lpN): the same shapes on both systems.
inline bool LinuxDeviceName(const char* name) {
  for (const char* prefix : {"tty", "cu.", "rfcomm"})
    if (StartsWith(name, prefix)) return true;
  return (StartsWith(name, "serial") && AsciiDigit(name[6])) ||
         (StartsWith(name, "lp") && AsciiDigit(name[2]));
}

// An ASCII letter, or a letter of the Latin alphabets beyond ASCII (UTF-8 U+00C0..U+027F
// but × and ÷), anywhere in `argument`.
inline bool HasLetter(const char* argument) {
  for (const char* c = argument; *c != 0; ++c) {
    const auto byte = static_cast<uint8_t>(*c);
    if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') return true;
    const auto next = static_cast<uint8_t>(c[1]);
    if (byte >= 0xC3 && byte <= 0xC9 && (next & 0xC0) == 0x80 &&
        !(byte == 0xC3 && (next == 0x97 || next == 0xB7)))
      return true;
  }
  return false;
}

// A Linux serial device's name without its "tty": USB0, ACM0, AMA0.
inline bool TtySuffixName(const char* name) {
  for (const char* prefix : {"USB", "ACM", "AMA"})
    if (StartsWith(name, prefix) && AsciiDigit(name[3])) return true;
  return false;
}

// A name read as Windows' COMn, "COM" in any letter case: Port for COM1..COM999 (no leading 0,
// nothing after the number), the one a port is opened by; NoPort for any other COM and a digit
// (COM0, COM1234, COM1x), which means a port but names none; NotCom for the rest.
enum class ComName : uint8_t { NotCom, Port, NoPort };
inline ComName ReadComName(const char* name) {
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M' || !digit(name[3]))
    return ComName::NotCom;
  int digits = 0;
  while (digit(name[3 + digits])) ++digits;
  return digits <= 3 && name[3] != '0' && name[3 + digits] == 0 ? ComName::Port : ComName::NoPort;
}

// COMn with any number and in any letter case, or a name in the device namespace (\\.\NAME):
// what Windows calls its ports.
inline bool WindowsPortName(const char* name) {
  if (ReadComName(name) != ComName::NotCom) return true;
  return name[0] == '\\' && name[1] == '\\' && name[2] == '.' && name[3] == '\\';
}

// ---- The serial device ---------------------------------------------------------------------

enum class DeviceOpen : uint8_t {
  Opened,
  Missing,        // no such device (or no hardware behind its name)
  NoPermission,   // the user may not open it; `group` names the group that owns it
  NotSerialLine,  // something other than a serial line
  Busy,           // held by another program: `program`, `pid`, `lockFile` where known
  StaleLock,      // a lock file (`lockFile`) names no running process (`pid`, 0 when none)
                  // and this user may not remove it
  LockIsFolder,   // a folder stands where its lock file (`lockFile`) goes
  // The terminal's exclusive mode is set, and the lock file named a process that has ended
  // (`pid`), and no process is seen holding the device: a killed run left it so. `clearable`:
  // this user may clear it (root), by opening the device again with clearStaleExclusive.
  StaleExclusive,
  SystemConsole,  // the kernel's console (/proc/consoles lists it)
  Failed,         // any other reason; `code` is the OS's error number
};
struct DeviceOpenResult {
  DeviceOpen outcome;
  int code;
  char group[64];       // NoPermission: the group to join ("" when joining one would not help)
  bool ownerOnly;       // NoPermission: the device's permissions let no user in but its owner
  bool terminals;       // NoPermission: the device is a terminal's: `group` is the terminals',
                        // which is no one's to join (it would open every terminal)
  char reason[192];     // Failed: the system's own words for `code` (UTF-8), "" when it has none
  char program[32];     // Busy: the program that holds it (printable ASCII), "" when not known
  long pid;             // Busy, StaleLock, StaleExclusive: the process named, 0 when none
  char lockFile[4112];  // Busy, StaleLock, LockIsFolder: the lock file that holds it, or ""
  bool clearable;       // StaleExclusive: this user may clear the mode
};
// An open's result with its outcome and code, every other field empty.
inline DeviceOpenResult OpenResult(DeviceOpen outcome, int code = 0) {
  DeviceOpenResult result{};
  result.outcome = outcome;
  result.code = code;
  return result;
}
// Opens `path` for this run only: exclusively (a second run is refused), without becoming the
// controlling terminal, in raw mode at 9600 8E1, never blocking. With `clearStaleExclusive`,
// after a StaleExclusive that was `clearable`, the mode a killed run left is cleared first.
DeviceOpenResult OpenDevice(const char* path, bool clearStaleExclusive = false);

enum class DeviceStatus : uint8_t {
  Ok,
  Unsupported,  // the device cannot do this (a pseudo-terminal has no modem lines)
  Gone,
};

struct LineSettings {
  uint32_t baud;
  uint8_t dataBits;      // 5..8
  char parity;           // 'N', 'O', 'E', 'M', 'S'
  uint8_t stopBits;      // 1 or 2
  bool ctsFlow = false;  // the device sends only while CTS is on (RTS stays as set)
};
DeviceStatus ConfigureLine(const LineSettings& settings);

// The inputs, and the outputs as the device has them now.
struct ModemLines {
  bool cts, dsr, ri, dcd;
  bool dtr, rts;
};
DeviceStatus ReadModemLines(ModemLines& lines);
DeviceStatus SetModemOutputs(bool dtr, bool rts);

// One byte to the device; `taken` false when the OS cannot take it now (Windows waits a few
// milliseconds for the chip to take it).
DeviceStatus WriteDevice(uint8_t byte, bool& taken);
// Up to `capacity` received bytes, none waiting being `count` 0.
DeviceStatus ReadDevice(uint8_t* bytes, size_t capacity, size_t& count);
// Bytes the OS holds that the chip has not taken yet (not those in the chip's own FIFO).
DeviceStatus OutputQueued(uint32_t& count);
// Whether the chip has sent every byte written, its FIFO and shift register included; asked
// once OutputQueued is 0. Empty or Sending where the driver gives the transmitter's state;
// elsewhere (a pseudo-terminal, a driver that never shows it) the OS's own wait for the chip
// is taken, and Untold when it has returned: nothing tells whether the bytes reached the far
// end. Gone when the device vanished.
enum class Transmitter : uint8_t { Sending, Empty, Untold };
DeviceStatus TransmitterState(Transmitter& state);
// Drops what the OS and the chip hold of bytes not yet sent.
void DiscardDeviceOutput();
// Waits until `deadline` (NowMicroseconds), or until a byte can be read (`readable`), or a
// signal came. Gone when the device vanished meanwhile.
DeviceStatus WaitForDevice(int64_t deadline, bool readable);
// How long the bytes still to go may take beyond their own time at the line's speed when the
// device is given back (CloseDevice).
constexpr int64_t kDrainGrace = kMicrosecondsPerSecond;
// Gives the device back: with `discardOutput` false, first lets every byte leave the line, the
// chip's FIFO and shift register included (bounded by the bytes' time at the line's speed plus
// kDrainGrace, so that a register holding CTS off cannot hang the end; what is left then is
// dropped); then the settings found at open are restored, the lock released and the device
// closed. False when the bytes could not be seen to leave, or the settings not restored.
// Safe from a signal handler, and more than once (true when no device is open).
bool CloseDevice(bool discardOutput);

// ---- The ports present (tolvek --list) -----------------------------------------------------

// The serial ports present, each as data (serial_port_info.h), in no particular order (the
// application sorts them).
std::vector<SerialPortInfo> FindSerialPorts();

// ---- The data file -------------------------------------------------------------------------

// Each returns 0 or a DOS error code. Only a plain file opens: a directory, a device or a pipe
// gives 5 (access denied).
uint16_t OpenDataFile(const char* utf8Name);
uint16_t ReadDataFile(uint8_t* bytes, uint16_t size, uint16_t& count);  // count 0 at the end
uint16_t CloseDataFile();
// The open data file's size, its last modification and change times (in the system's own
// units) and its identity, to tell whether another program wrote it while it was read (a copy
// tool that puts the modification time back still moves the change time); false when the
// system does not say. Linux: st_mtim, st_ctim, st_dev and st_ino; Windows: the last write and
// change times, the volume's serial number and the file index.
struct FileStamp {
  uint64_t size;
  uint64_t modified;
  uint64_t changed;
  uint64_t device;
  uint64_t identity;
  bool operator==(const FileStamp&) const = default;
};
bool DataFileStamp(FileStamp& stamp);

// ---- Console -------------------------------------------------------------------------------

// UTF-8 with LF line ends, written whole (a Windows console gets UTF-16, a file CR LF); false
// when the stream did not take it all (a closed pipe, a full disk).
bool WriteOutput(const char* utf8, size_t length);
bool ErrorStreamIsTerminal();
// The columns of the terminal (the console window) standard error shows, 0 when not known.
// Safe from a signal handler.
uint16_t ErrorStreamColumns();
void WriteError(const char* utf8, size_t length);

// ---- Process -------------------------------------------------------------------------------

// The program's start on this system (linux_console.cpp, windows_console.cpp), before anything
// else: what the system needs first (Linux: descriptors 0..2 open, a write into a closed stream
// that write's failure), and the arguments in UTF-8 (Linux: `argv` as given; Windows: from its
// UTF-16 command line, "/?" taken as --help). False when nothing can be written safely.
bool ProgramStarts(int argc, const char* const* argv, std::vector<std::string>& arguments);
// The program's end with `status` (Windows: the console window kept until Enter when the
// program has it to itself); returns `status`.
int ProgramEnds(int status);

// What Ctrl-C and the termination requests call, filled by the application; every member is
// set, and each runs in a signal handler (on Windows on a thread of the console's).
struct BreakHandlers {
  // Ctrl-C (on Windows Ctrl-Break too).
  void (*pressed)();
  // A termination request (a signal that ends a process, the console window closed): the run is
  // ended at once; returns the status the process then ends with.
  uint8_t (*ending)();
};
// From here on Ctrl-C and termination requests call `handlers` (kept).
void InstallBreakHandling(const BreakHandlers& handlers);
// The line (UTF-8, the application's words) a program that has its console window to itself
// shows before it waits for Enter at its end (Windows; a Linux terminal stays open anyway).
void SetClosingPrompt(const char* utf8);
[[noreturn]] void ExitProcess(uint8_t status);
// A call that must not return returned (a table's callback, the system's exit): the program's
// own fault, never the operator's. Says which on standard error and aborts.
[[noreturn]] inline void ReturnedThatMustNot(const char* call) {
  fprintf(stderr, "tolvek: %s returned, which it must not\n", call);
  abort();
}

}  // namespace host::sys

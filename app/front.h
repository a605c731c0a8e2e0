// The host application as one call, and what it tells the operator as events that a front end
// renders: the console (console.cpp) or a window.
//
// The contract:
// - RunWithFront(front, argc, argv) runs the whole program for `argv` (UTF-8, argv[0] the
//   program's name: options, --help, --list, --check or a run) and returns its exit status; it
//   never ends the process. Every way a run ends (the run's own end, a refused device, a data
//   file that cannot be read, a second break) gives the device back and then comes back to
//   this call. One run at a time in a process; every run starts clean (the Ctrl-C state, the
//   outcome, the device and its lock given back by the one before). RunRequested is the same
//   run asked for by a typed request instead of a command line.
// - Every event of a run comes on the thread that called RunWithFront, in the order the
//   console shows them, and `result` comes last, with how the run ended as a value
//   (RunOutcome): a front end words its own result from that, never from a line. The console's handlers are also safe from a
//   signal handler: a termination request (SIGTERM, the console window closed) ends the process
//   from there, through the same events, without coming back.
// - PressBreak() is Ctrl-C, from any thread or a signal handler. Before the record block the
//   run ends at its next line ("^C", status 255). While the block goes out a first press lets
//   the block end (a line says so at once) and the run ends as the block did; a second press
//   ends the run at once: at its next wait or byte, on its own thread, with a line that says how
//   much of the block can have reached the register, "^C" and status 255.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/encoding.h"
#include "app/spreadsheet.h"
#include "text/text.h"

namespace host {

// What a line is about.
enum class Topic : uint8_t {
  Run,     // the run and the data file
  Device,  // the port's device: which it is, why it cannot be used, where to find the others
  Break,   // Ctrl-C: the block goes on, the run ended at once, "^C"
};

// How a run ended, as a value: a front end chooses its own words from it, never from a line.
enum class Ending : uint8_t {
  Sent,                  // the register took the whole block
  SentAfterCancel,       // a first break let the block end, and the register took it whole
  Nak,                   // the register refused the command
  OtherAnswer,           // it answered the command with another byte (`answer`)
  NoAnswer,              // no answer to the command within the time
  NotTaken,              // the register did not take a byte within the time (CTS held off)
  DeviceGone,            // the device vanished (a pulled adapter, a register that hung up)
  Busy,                  // another program holds the port (`holder`, `holderPid` where known)
  NoPort,                // no such port, or no device behind it
  NoPermission,          // the user may not open the port
  PortUnusable,          // no serial line, a stale lock, any other reason the port failed
  FileRefused,           // the data file was refused before anything was sent (`file`)
  NotPreviewed,          // the block is not the one the request expected (RunRequest)
  CancelledBeforeBlock,  // a break ended the run before any byte of the block went
  CancelledAtOnce,       // a second break cut the block (`mayHold` of `blockBytes`)
  Other,                 // anything else that is no run: usage, options, --help, --check
};

// Why the data file was refused.
enum class FileRefusal : uint8_t {
  None,
  Missing,         // no such file
  BadName,         // the name holds a character code page 852 lacks: not opened
  NotAFile,        // a folder, a device, or a file that may not be read
  Empty,           // no data at all
  Format,          // the first line has no name, or a record would hold ESC
  TooManyRecords,  // `records` lines, more than the register takes
  Encoding,        // not in the code page it is read as (the conversion helps)
  Csv,             // fields split by ; or , instead of TAB
  Binary,          // NUL bytes: no text
  LfOnly,          // LF line ends in a file that is no UTF-8
  ChangedWhileRead,
  ReadError,  // an I/O error while it was read (`status` is the system's code)
};

struct RunOutcome {
  Ending ending;
  uint8_t status;  // the exit status
  FileRefusal file;
  uint32_t records;     // TooManyRecords: the lines of the file (0 when not counted)
  uint32_t blockBytes;  // the block's bytes once it began, else 0
  uint32_t sentBytes;   // bytes of the block the device took
  uint32_t mayHold;     // DeviceGone, CancelledAtOnce: bytes of the block the register may hold
  uint8_t answer;       // OtherAnswer: the byte the register answered
  bool undrained;       // the last bytes could not be seen to leave the device
  char holder[32];      // Busy: the program that holds the port, "" when not known
  long holderPid;       // Busy: its process, 0 when not known
};

// A run or a preview as a front end asks for it, typed (not a command line).
struct RunRequest {
  const char* file;    // the data file (UTF-8), whole
  const char* device;  // the port's device (COM7, /dev/ttyUSB0), used as port 1
  uint32_t baud;       // 9600 or 19200
  Encoding encoding;   // as --encoding chooses it (Guess: none given)
  bool paced;
  // As --unquote and --csv[=SEP] choose it (Off: the file read as a TAB-separated one).
  SpreadsheetReading reading;
  // When set: the record block the preview showed, byte for byte; a run whose block is not
  // exactly this sends nothing (NotPreviewed).
  const uint8_t* expectedBlock;
  size_t expectedBytes;
};

// Filled by a front end; every member is set.
struct FrontEnd {
  // One operator line in code page 852, whole, without its line end (at most 255 bytes).
  // `failure`: the line says why the run failed (the console puts it on standard error).
  void (*line)(TextView text, bool failure, Topic topic);
  // A block of UTF-8 text with its line ends (--help, --version, --list, --check's listing);
  // false when it could not be shown whole.
  bool (*text)(const char* utf8, size_t length, bool failure);
  // The record block begins to go out: `totalBytes` bytes.
  void (*blockBegins)(uint32_t totalBytes);
  // The device took another byte of the block: `sentBytes` of `totalBytes` so far.
  void (*blockByte)(uint32_t sentBytes, uint32_t totalBytes);
  // The block's progress is over: nothing of it is to be shown any more.
  void (*progressEnds)();
  // The run has ended, how and with which status (0 the register took the block, 1 nothing
  // was sent, 2 an exchange with the register failed, 255 Ctrl-C); the device was given back.
  void (*result)(const RunOutcome& outcome);
};

// The console: lines on standard output and standard error, the progress line on standard
// error when that is a terminal.
extern const FrontEnd kConsoleFront;

// The whole program for `argv` with `front`; the exit status.
uint8_t RunWithFront(const FrontEnd& front, int argc, const char* const* argv);
// One run as `request` asks for it, as the command line `--com1 DEVICE [--paced] [--encoding
// E] 1 BAUD FILE` would run it; the exit status. The request's strings are kept for the run.
uint8_t RunRequested(const FrontEnd& front, const RunRequest& request);

// Ctrl-C (see above). Safe from a signal handler and from another thread.
void PressBreak();

}  // namespace host

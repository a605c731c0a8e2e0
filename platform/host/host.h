// The host layer's own parts, shared by the Linux and Windows builds: the command line and the
// port table, the serial link over the OS's device (platform/host/host_link.cpp), the program's
// platform (host_platform.cpp), the data file with its encodings, and the console with its progress
// line.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/host/file_guess.h"
#include "platform/host/host_system.h"
#include "text/text.h"

namespace host {

// ---- Command line --------------------------------------------------------------------------

// Guess: no --encoding, the bytes as they are once the file looks like a DOS file; Cp852:
// --encoding cp852, the bytes as they are without a guess.
enum class Encoding : uint8_t { Guess, Cp852, Utf8, Cp1250 };

constexpr uint8_t kPortCount = 4;
constexpr size_t kPathCapacity = 4096;

struct HostOptions {
  const char* ports[kPortCount];  // device of port N at [N-1]
  bool paced;
  Encoding encoding;
  bool checkOnly;  // --check: the file is read and shown, no device opened
};
extern HostOptions Options;
// Options back to the defaults: the system's port devices, not paced, bytes as they are.
void ResetOptions();

enum class OptionsOutcome : uint8_t { Run, Help, Version, List, Check, Refused };
// Reads the options that come first; `first` becomes the index of the first DOS argument
// (Check: of the file to check). Refused: `message` (code page 852) says why.
OptionsOutcome ReadOptions(int argc, const char* const* argv, int& first, Text& message);
// The --help text (UTF-8) with the port table as it stands; false when it could not be
// written whole.
bool WriteHelp();
bool WriteVersion();

// The DOS arguments as a command tail: converted to code page 852 and joined by blanks, each
// argument whole (a host has no 127-byte tail). Characters code page 852 lacks become "?" and
// are remembered as such.
void SetCommandTail(int count, const char* const* arguments);
// When `name` is a view into the command tail that starts an argument: true, with `utf8` the
// whole argument as typed (empty when it holds a character code page 852 lacks) and `name`
// widened to the argument (as far as 255 bytes hold it).
bool ArgumentSource(TextView& name, std::string& utf8);

// ---- The serial link --------------------------------------------------------------------

// The serial link's operations of serial/serial.h are platform/host/host_link.cpp's on a host, over
// the OS's device verbs, with the tick countdown on the monotonic clock (running time only).

// The device's path as given (for messages), "" when none is open.
const char* OpenDevicePath();
// True once the open device has vanished.
bool LinkGone();
// The program's idle pass: sleeps until the next timer tick and runs it.
void IdleUntilTick();
// Gives the device back: what was sent leaves the line first unless `discardOutput`; a
// failure to see it leave is one line on standard error. Safe from a signal handler.
void CloseLink(bool discardOutput);

// ---- Data file -----------------------------------------------------------------------------

uint16_t OpenDataFile(TextView name);
uint16_t ReadDataFile(uint8_t* buffer, uint16_t size, uint16_t& count);
uint16_t CloseDataFile();
// What the file read last looks like (--check: a run would have stopped on it), and whether
// its data went on beyond what any database holds.
Guess DataFileGuess();
bool DataFileTooLong();
// "Plik NAME wygląda na ...: użyj ..." for `guess`.
void WriteGuessLine(Text& line, Guess guess, TextView name);

// ---- Console -------------------------------------------------------------------------------

// One operator line (code page 852) on standard output as UTF-8; the progress line is erased
// first.
void WriteConsoleLine(TextView text);
// One line (code page 852) on standard error as UTF-8; the progress line is erased first. A
// line that says why the run failed goes there.
void WriteErrorLine(TextView text);
// UTF-8 text (a path, a name) appended in code page 852, "?" for what it lacks.
void AppendConverted(Text& text, const char* utf8);
// An operator line made of a code page 852 text, a UTF-8 path and an optional text after it;
// `failure`: a line that says why the run failed, on standard error.
void WriteLineWithPath(TextView before, const char* utf8Path, TextView after, bool failure = false);
// Progress of the record block: `blockBytes` bytes start to go; each one the device took.
void ProgressBegin(uint32_t blockBytes);
void ProgressByteSent();
// The progress in words: "Wysłano N z M bajtów bloku (P%)" (`total` above 0).
std::string ProgressWords(uint32_t sent, uint32_t total);
// Erases the progress line if it is shown. Safe from a signal handler.
void ProgressErase();
// Bytes of the block the device took, and the block's length (0 before it began). Safe from a
// signal handler.
void ProgressCounts(uint32_t& sent, uint32_t& total);
void ResetProgress();

// ---- --check -------------------------------------------------------------------------------

// Provided by check/: reads the data file `fileName` (an argument of the command tail) as a
// run would, opens no device, shows what the register would receive and what to look at;
// returns 0 when a run would send it, 1 when a run would refuse.
uint8_t CheckDataFile(TextView fileName);

// ---- Ends ----------------------------------------------------------------------------------

// True once Ctrl-C was pressed and not yet acted on.
bool BreakPending();
// The transaction with the register begins (the timer is hooked) or has ended. A Ctrl-C
// pressed before it ends the run as it begins, before the first byte; a first Ctrl-C in between
// is answered at once on standard error and lets the block end, and the run then ends as the
// transaction did.
void TransactionBegins();
void TransactionEnds();
// Gives the device back and ends the process with `status`.
[[noreturn]] void EndHost(uint8_t status);

}  // namespace host

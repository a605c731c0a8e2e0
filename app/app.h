// The host application, shared by the Linux and Windows builds: the command line and the port
// table, the data file with its encodings, what the operator is told (events to a front end,
// front.h), --check and the ends. Below it: the serial link over the OS's device
// (serial/host/host_link.h) and the OS's verbs (platform/host/host_system.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "app/encoding.h"
#include "app/file_guess.h"
#include "app/front.h"
#include "app/spreadsheet.h"
#include "platform/host/host_system.h"
#include "serial/host/host_link.h"
#include "text/text.h"

namespace host {

// ---- Command line --------------------------------------------------------------------------

using sys::kPortCount;
constexpr size_t kPathCapacity = 4096;

struct HostOptions {
  const char* ports[kPortCount];  // device of port N at [N-1]
  bool paced;
  Encoding encoding;
  bool checkOnly;         // --check: the file is read and shown, no device opened
  const char* checkFile;  // and its name
  // --unquote, --csv: the fields by a spreadsheet's quoting rules
  SpreadsheetReading reading;
};
extern HostOptions Options;
// Options back to the defaults: the system's port devices, not paced, bytes as they are; the
// link and the program's platform are handed the port table and the application's tables
// (ConnectApplication).
void ResetOptions();
// The command tail's arguments as platform::ArgumentCount and platform::Argument give them.
uint8_t TailArgumentCount();
TextView TailArgument(uint8_t n);

enum class OptionsOutcome : uint8_t { Run, Help, Version, List, Check, Refused };
// Reads the options that come first; Run: `first` becomes the index of the first DOS
// argument. Each option may be given once; --list stands alone. Refused: `message` (code page
// 852) says why.
OptionsOutcome ReadOptions(int argc, const char* const* argv, int& first, Text& message);
// The --help text (UTF-8) with the port table as it stands; false when it could not be
// written whole.
bool WriteHelp();
bool WriteVersion();

// The DOS arguments: each argument whole, blanks and control bytes included (a host has no
// command tail to split), in code page 852; characters code page 852 lacks are shown as "?".
void SetCommandTail(int count, const char* const* arguments);
// When `name` is a view that starts an argument: true, with `utf8` the whole argument as typed
// (bytes that are no UTF-8 as they are; empty when it holds a character code page 852 lacks)
// and `name` widened to the argument (as far as 255 bytes hold it).
bool ArgumentSource(TextView& name, std::string& utf8);

// ---- Data file -----------------------------------------------------------------------------

uint16_t OpenDataFile(TextView name);
uint16_t ReadDataFile(uint8_t* buffer, uint16_t size, uint16_t& count);
uint16_t CloseDataFile();
// Bytes of the data file read so far (the position a failing read or close was made at), at
// most the data bound.
uint32_t DataFileBytesRead();
// What the file read last looks like (--check: a run would have stopped on it), and whether
// its data went on beyond what any database holds.
Guess DataFileGuess();
bool DataFileTooLong();
// "Plik NAME wygląda na ...: użyj ..." for `guess`.
void WriteGuessLine(Text& line, Guess guess, TextView name);
// The line that says line `number`, the first beyond what a block holds, is empty (a record by
// the DOS rules, as every line is).
void WriteEmptyLineBeyondBlock(Text& line, uint32_t number);
// After "Za dużo rekordów w pliku NAME": that line when the run's line beyond the block was
// empty (a trailing empty line makes one record too many).
void WriteEmptyLineAdvice();

// ---- What the operator is told (front.cpp: events to the run's front end, front.h) ---------

// The front end of the run from here on (the console until a run names another).
void UseFront(const FrontEnd& front);
// One operator line (code page 852).
void Tell(TextView text, bool failure, Topic topic);
// An operator line about the run; WriteErrorLine: one that says why the run failed (on
// standard error on the console).
void WriteConsoleLine(TextView text);
void WriteErrorLine(TextView text);
// A block of UTF-8 text (--help, --version, --list, --check's listing); false when it could
// not be shown whole.
bool WriteText(const char* utf8, size_t length, bool failure = false);
// UTF-8 text (a path, a name) appended in code page 852, "?" for what it lacks.
void AppendConverted(Text& text, const char* utf8);
// An operator line made of a code page 852 text, a UTF-8 path and an optional text after it;
// `failure`: a line that says why the run failed.
void WriteLineWithPath(TextView before, const char* utf8Path, TextView after, bool failure = false,
                       Topic topic = Topic::Run);
// Progress of the record block: `blockBytes` bytes start to go; each one the device took; no
// progress shown any more.
void ProgressBegin(uint32_t blockBytes);
void ProgressByteSent();
void ProgressEnds();
// The progress in words: "Wysłano N z M bajtów bloku (P%)" (`total` above 0).
std::string ProgressWords(uint32_t sent, uint32_t total);
// Bytes of the block the device took, and the block's length (0 before it began). Safe from a
// signal handler.
void ProgressCounts(uint32_t& sent, uint32_t& total);
void ResetProgress();
// How the run ended, its last event.
void TellResult(const RunOutcome& outcome);

// ---- --check -------------------------------------------------------------------------------

// check.cpp: reads the data file `fileName` (an argument of the command tail) as a
// run would, opens no device, shows what the register would receive and what to look at;
// returns 0 when a run would send it, 1 when a run would refuse.
uint8_t CheckDataFile(TextView fileName);
// The data file of `request` read as --check reads it, with the request's encoding, through
// `front`; the status.
uint8_t ReadRequested(const FrontEnd& front, const RunRequest& request);
// How the last run or reading ended.
const RunOutcome& LastOutcome();
// --check: the data file's reading stops the run here (its line said why): what was read, the
// warnings and the verdict; returns the status.
uint8_t CheckStopsHere();

// ---- The program (host_main.cpp) ----------------------------------------------------------

// The console program for `argv` (UTF-8, argv[0] the program's name): its status.
int HostMain(int argc, const char* const* argv);
// The program as main() starts it: the system's start (sys::ProgramStarts, which gives the
// arguments in UTF-8), HostMain, the system's end; its status.
int ProgramMain(int argc, const char* const* argv);

// ---- The tables the link and the program's platform report to (host_main.cpp) -------------

void ConnectApplication();

// ---- Ends ----------------------------------------------------------------------------------
// A run ends before RunProgram returns in one of two ways, each giving the device back and
// coming back to RunWithFront (ending the process when no run is on): the orderly end, EndHost;
// and the immediate end of a second Ctrl-C (PollBreak) or a termination request (the break
// handlers), which tells how much of the block the register can hold and drops the rest.

// A Ctrl-C pressed and not yet acted on ends the run here ("^C", status 255); otherwise
// nothing happens.
void EndIfBreakPending();
// On every wait and every byte of the link, on the run's thread: a second Ctrl-C ends the run
// here at once; the line that says a first one lets the block end is told here.
void PollBreak();
// The transaction with the register begins (the timer is hooked) or has ended. A Ctrl-C
// pressed before it ends the run as it begins, before the first byte; a first Ctrl-C in between
// is answered at once on standard error and lets the block end, and the run then ends as the
// transaction did.
void TransactionBegins();
void TransactionEnds();
// The orderly end with `status` (255 with "^C" when a Ctrl-C is pending): the device given back
// after what was sent has left the line, the result told, back to RunWithFront.
[[noreturn]] void EndHost(uint8_t status);

}  // namespace host

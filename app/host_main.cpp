// The host program from start to end: options, the command tail, the run, and every way out
// (the device given back on each, then back to RunWithFront), with the Ctrl-C policy.
#include <setjmp.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/command_tail.h"
#include "app/data_file.h"
#include "app/device_messages.h"
#include "app/ends.h"
#include "app/front.h"
#include "app/operator_lines.h"
#include "app/options.h"
#include "app/port_list.h"
#include "app/program.h"
#include "platform/host/host_platform.h"
#include "platform/host/host_system.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "run/program.h"
#include "run/run.h"
#include "run/texts.h"
#include "serial/host/host_link.h"

namespace host {

namespace {

volatile sig_atomic_t BreaksPressed = 0;
// The transaction with the register runs; a first Ctrl-C meanwhile lets its block end.
volatile sig_atomic_t TransactionRuns = 0;
volatile sig_atomic_t BreakDeferred = 0;
// A first Ctrl-C in the transaction is to be answered; a second one ends the run at once.
volatile sig_atomic_t DeferredNoticeDue = 0;
volatile sig_atomic_t EndAtOnceDue = 0;

// A first Ctrl-C let this run's block go on.
volatile sig_atomic_t BreakLetBlockEnd = 0;

// Where a run ends: RunWithFront's start, while a run is on. Every frame between it and an end
// holds only records without destructors (the program's core, the link, the lines).
jmp_buf RunStart;
bool RunOn = false;

// True once Ctrl-C was pressed and not yet acted on.
bool BreakPending() {
  return BreaksPressed > 0;
}

// How the run is ending, gathered from the link's reports, the data file's reading and the
// core's own lines as they come (see Classify).
RunOutcome Outcome;
enum class FilePhase : uint8_t { NotOpened, Reading, Read };
struct FileWatch {
  FilePhase phase;
  bool badName;        // a character code page 852 lacks in the name: it was not opened
  uint16_t openError;  // the open's DOS error code
  uint64_t dataBytes;  // bytes read before a Ctrl-Z
  bool dataEnded;      // a Ctrl-Z was read
};
FileWatch File;
// The block the request expects, or null (RunRequested).
const uint8_t* ExpectedBlock = nullptr;
size_t ExpectedBytes = 0;

bool StartsWith(TextView text, TextView start) {
  if (text.length < start.length) return false;
  for (uint8_t i = 0; i < start.length; ++i)
    if (text.bytes[i] != start.bytes[i]) return false;
  return true;
}

// Why the data file stopped the run, from what was seen of it and the line that said so
// (`coreLine`, the core's own, or null when the application's reading stopped it).
FileRefusal FileKind(const TextView* coreLine) {
  if (File.badName) return FileRefusal::BadName;
  if (File.openError == platform::kDosFileNotFound || File.openError == platform::kDosPathNotFound)
    return FileRefusal::Missing;
  if (File.openError != 0) return FileRefusal::NotAFile;
  if (coreLine != nullptr) {
    if (StartsWith(*coreLine, TooManyRecordsText())) return FileRefusal::TooManyRecords;
    return File.dataBytes == 0 ? FileRefusal::Empty : FileRefusal::Format;
  }
  if (DataFileTooLong()) return FileRefusal::TooManyRecords;
  switch (DataFileGuess()) {
    case Guess::Csv:
      return FileRefusal::Csv;
    case Guess::Binary:
      return FileRefusal::Binary;
    case Guess::LfOnly:
      return FileRefusal::LfOnly;
    case Guess::Changed:
      return FileRefusal::ChangedWhileRead;
    default:
      return FileRefusal::Encoding;  // a guess, or a character the encoding lacks
  }
}

void NoteFileRefused(FileRefusal kind) {
  if (Outcome.ending == Ending::FileRefused) return;  // the first reason stands
  Outcome.ending = Ending::FileRefused;
  Outcome.file = kind;
  // Counted again unless the data had no end in sight.
  if (kind == FileRefusal::TooManyRecords && !DataFileTooLong())
    Outcome.records = CountDataFileRecords();
}

// The reason the run's own line leaves out, as a second line where the program has only its
// bare text: the data file missing, no file, empty, too long; the device gone.
void TellReason() {
  if (Options.checkOnly) return;  // the check's notes say it
  Text line;
  Clear(line);
  switch (Outcome.ending == Ending::FileRefused ? Outcome.file : FileRefusal::None) {
    case FileRefusal::Missing:
      Append(line, "Powód: nie ma takiego pliku; sprawdź nazwę pliku i jego folder"_cp852);
      break;
    case FileRefusal::BadName:
      Append(line, "Powód: nazwa pliku ma znak spoza strony kodowej 852: zmień nazwę pliku"_cp852);
      break;
    case FileRefusal::NotAFile:
      Append(line,
             "Powód: to folder, urządzenie albo plik bez prawa odczytu, a nie plik z danymi"_cp852);
      break;
    case FileRefusal::Empty:
      Append(line, "Powód: plik jest pusty"_cp852);
      break;
    case FileRefusal::TooManyRecords:
      Append(line, "Powód: plik ma "_cp852);
      if (Outcome.records > kMaxRecords) {
        AppendDecimal(line, static_cast<int32_t>(Outcome.records));
      } else {
        Append(line, "ponad "_cp852);
        AppendDecimal(line, kMaxRecords);
      }
      Append(line, " rekordów, a kasa przyjmuje najwyżej "_cp852);
      AppendDecimal(line, kMaxRecords);
      break;
    default:
      break;
  }
  if (Outcome.ending == Ending::DeviceGone) {
    if (Outcome.blockBytes > 0) {
      Append(line, "Kasa mogła otrzymać najwyżej "_cp852);
      AppendDecimal(line, static_cast<int32_t>(Outcome.mayHold));
      Append(line, " z "_cp852);
      AppendDecimal(line, static_cast<int32_t>(Outcome.blockBytes));
      Append(line,
             " bajtów bloku: sprawdź połączenie i wydruk kasy, potem wyślij bazę ponownie"_cp852);
    } else {
      Append(line,
             "Kasa nie otrzymała bloku: sprawdź połączenie, potem wyślij bazę ponownie"_cp852);
    }
  }
  if (line.length > 0) Tell(View(line), true, Topic::Run);
}

// The ending that the status and what was gathered say, once the run is over.
void Classify(uint8_t status) {
  uint32_t sent = 0, total = 0;
  ProgressCounts(sent, total);
  Outcome.status = status;
  Outcome.blockBytes = total;
  Outcome.sentBytes = sent;
  if (status == 255) {
    if (Outcome.ending != Ending::CancelledAtOnce) Outcome.ending = Ending::CancelledBeforeBlock;
    return;
  }
  if (Outcome.ending == Ending::DeviceGone) {
    Outcome.mayHold = sent;  // all the device took may have reached the register
    return;
  }
  if (status == 0) {
    Outcome.ending = BreakLetBlockEnd ? Ending::SentAfterCancel : Ending::Sent;
    return;
  }
  if (File.phase == FilePhase::Reading && Outcome.ending == Ending::Other) {
    if (status == 1)
      NoteFileRefused(FileKind(nullptr));
    else
      NoteFileRefused(FileRefusal::ReadError);
    return;
  }
  if (status == 2 && Outcome.ending == Ending::Other) {
    if (StatusText == TransactionStatus::None && ResponseBuffer[0] == kNak) {
      Outcome.ending = Ending::Nak;
    } else if (StatusText == TransactionStatus::None) {
      Outcome.ending = Ending::OtherAnswer;
      Outcome.answer = ResponseBuffer[0];
    }
  }
}

void TellBreakLine() {
  Tell("^C"_cp852, false, Topic::Break);
}

// At an immediate end inside the transaction: how much of the block can have reached the
// register, all the device took but what the OS still held (and now drops). Safe from a
// signal handler.
void TellBlockReceived() {
  uint32_t sent = 0, total = 0, queued = 0;
  ProgressCounts(sent, total);
  (void)sys::OutputQueued(queued);
  Text line;
  Clear(line);
  if (total == 0) {
    Append(line, "Przerwano natychmiast, zanim kasa otrzymała blok"_cp852);
  } else {
    Append(line, "Przerwano natychmiast: kasa otrzymała najwyżej "_cp852);
    AppendDecimal(line, static_cast<int32_t>(sent > queued ? sent - queued : 0));
    Append(line, " z "_cp852);
    AppendDecimal(line, static_cast<int32_t>(total));
    Append(line, " bajtów bloku"_cp852);
  }
  Tell(View(line), true, Topic::Break);
}

// The register holds part of a block now, as after a pulled cable. Safe from a signal handler.
void EndRightNow() {
  uint32_t sent = 0, total = 0, queued = 0;
  ProgressCounts(sent, total);
  (void)sys::OutputQueued(queued);
  if (TransactionRuns) TellBlockReceived();
  TellBreakLine();
  CloseLink(true);
  ProgressEnds();
  if (TransactionRuns && total > 0) {
    Outcome.ending = Ending::CancelledAtOnce;
    Outcome.mayHold = sent > queued ? sent - queued : 0;
  }
  Classify(255);
  TellResult(Outcome);
}

// The run is over with `status`: back to its start.
[[noreturn]] void Finish(uint8_t status) {
  if (!RunOn) sys::ExitProcess(status);
  RunOn = false;
  longjmp(RunStart, status + 1);
}

// A termination request, in its signal handler: the run ends at once, the process with 255.
uint8_t EndOnTermination() {
  EndRightNow();
  return 255;
}

const sys::BreakHandlers kBreakHandlers = {PressBreak, EndOnTermination};

// The DOS arguments of a run from `arguments`: a port argument that names a device is that
// device, as port 1, at the given speed; one that plainly means a device named otherwise is
// refused when port 1 is opened, rather than read as an invalid number (port 1 at 9600,
// another device). Then the run; it does not return.
[[noreturn]] void Run(std::vector<const char*>& arguments) {
  const sys::PortArgument kind =
      arguments.empty() ? sys::PortArgument::Other : sys::ClassifyPortArgument(arguments[0]);
  if (kind != sys::PortArgument::Other) {
    Options.ports[0] = arguments[0];
    arguments[0] = "1";
    if (kind != sys::PortArgument::Device) NoteMistakenDevice(kind);
  }
  SetCommandTail(static_cast<int>(arguments.size()), arguments.data());
  sys::InstallBreakHandling(kBreakHandlers);
  ResetProgramState();
  platform::EndProgram(RunProgram());
}

[[noreturn]] void Check() {
  SetCommandTail(1, &Options.checkFile);
  ResetProgramState();
  EndHost(CheckDataFile(platform::Argument(1)));
}

// (Kept for the whole run: the run ends inside it.)
std::vector<const char*> Arguments;

int RunArguments(int argc, const char* const* argv) {
  int first = argc;
  Text message;
  switch (ReadOptions(argc, argv, first, message)) {
    case OptionsOutcome::Help:
      return WriteHelp() ? 0 : 1;  // output that could not be written is no success
    case OptionsOutcome::Version:
      return WriteVersion() ? 0 : 1;
    case OptionsOutcome::List:
      return ListPorts();
    case OptionsOutcome::Check:
      Check();
    case OptionsOutcome::Refused:
      WriteErrorLine(View(message));
      return 1;
    case OptionsOutcome::Run:
      break;
  }
  Arguments.assign(argv + first, argv + argc);
  Run(Arguments);
}

// What a request asks for, as the options would set it; then the run or the reading.
std::string RequestedBaud;
int RunRequestedOptions(const RunRequest& request, bool checkOnly) {
  Options.encoding = request.encoding;
  Options.reading = request.reading;
  Options.paced = request.paced;
  if (checkOnly) {
    Options.checkOnly = true;
    Options.checkFile = request.file;
    Check();
  }
  ExpectedBlock = request.expectedBlock;
  ExpectedBytes = request.expectedBytes;
  RequestedBaud = std::to_string(request.baud);
  Arguments = {request.device, RequestedBaud.c_str(), request.file};
  // The device as port 1: the argument "1" and --com1 DEVICE, as the command line names it.
  Options.ports[0] = request.device;
  Arguments[0] = "1";
  Run(Arguments);
}

// Every run starts clean: the Ctrl-C state, the outcome, the options and the tables.
void StartClean(const FrontEnd& front) {
  BreaksPressed = 0;
  TransactionRuns = 0;
  BreakDeferred = 0;
  DeferredNoticeDue = 0;
  EndAtOnceDue = 0;
  BreakLetBlockEnd = 0;
  Outcome = RunOutcome{};
  Outcome.ending = Ending::Other;
  File = FileWatch{};
  ExpectedBlock = nullptr;
  ExpectedBytes = 0;
  UseFront(front);
  ResetOptions();
  ResetMissingPort();
  ResetProgress();
}

// The run of `body` (which may end anywhere through Finish) and its status.
template <typename Body>
uint8_t RunFromHere(Body body) {
  const int ended = setjmp(RunStart);
  if (ended != 0) return static_cast<uint8_t>(ended - 1);
  RunOn = true;
  const auto status = static_cast<uint8_t>(body());
  RunOn = false;
  Outcome.status = status;
  TellResult(Outcome);
  return status;
}

void Transaction(bool begins) {
  if (begins)
    TransactionBegins();
  else
    TransactionEnds();
}

// A line of the run's core: the timeouts and the data file's refusals are noted as they come.
void Line(TextView text, bool failure) {
  EndIfBreakPending();
  if (failure && Equal(text, SendTimeoutText())) Outcome.ending = Ending::NotTaken;
  if (failure && Equal(text, ReceiveTimeoutText())) Outcome.ending = Ending::NoAnswer;
  if (failure && File.phase == FilePhase::Reading) NoteFileRefused(FileKind(&text));
  Tell(text, failure, Topic::Run);
}

uint16_t OpenFile(TextView name) {
  File = FileWatch{};
  File.phase = FilePhase::Reading;
  std::string utf8;
  File.badName = ArgumentSource(name, utf8) && utf8.empty();
  File.openError = OpenDataFile(name);
  return File.openError;
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  const uint16_t error = ReadDataFile(buffer, size, count);
  for (uint16_t i = 0; i < count && !File.dataEnded; ++i)
    if (buffer[i] == kCtrlZ)
      File.dataEnded = true;
    else
      ++File.dataBytes;
  return error;
}

void Opening(uint8_t port, const char* path) {
  // A mistaken device is refused here: the port is of no use.
  Outcome.ending = Ending::PortUnusable;
  DeviceOpening(port, path);
  Outcome.ending = Ending::Other;
}

[[noreturn]] void Refused(uint8_t port, const char* path, const sys::DeviceOpenResult& result) {
  switch (result.outcome) {
    case sys::DeviceOpen::Missing:
      Outcome.ending = Ending::NoPort;
      break;
    case sys::DeviceOpen::NoPermission:
      Outcome.ending = Ending::NoPermission;
      break;
    case sys::DeviceOpen::Busy: {
      Outcome.ending = Ending::Busy;
      size_t i = 0;
      for (; i + 1 < sizeof(Outcome.holder) && result.program[i] != 0; ++i)
        Outcome.holder[i] = result.program[i];
      Outcome.holder[i] = 0;
      Outcome.holderPid = result.pid;
      break;
    }
    default:
      Outcome.ending = Ending::PortUnusable;
      break;
  }
  DeviceRefused(port, path, result);
}

void NoPort(uint8_t port) {
  Outcome.ending = Ending::NoPort;
  PortNotInTable(port);
}

void Undrained(const char* path) {
  Outcome.undrained = true;
  DeviceUndrained(path);
}

bool PacingWanted() {
  return Options.paced;
}

const LinkReports kLinkReports = {
    Opening,   Refused,     NoPort,        DeviceWithoutModemLines, DeviceStaleExclusiveCleared,
    Undrained, Transaction, ProgressBegin, ProgressByteSent,        PollBreak};

const HostServices kHostServices = {TailArgumentCount, TailArgument,  PacingWanted,      OpenFile,
                                    ReadFile,          CloseDataFile, DataFileBytesRead, Line,
                                    WriteConsoleLine,  EndHost,       IdleUntilTick};

}  // namespace

void ConnectApplication() {
  SetLinkReports(kLinkReports);
  SetHostServices(kHostServices);
  sys::SetClosingPrompt("Naciśnij Enter, aby zamknąć okno.");
}

void EndIfBreakPending() {
  if (BreakPending()) EndHost(0);  // ends with "^C" and status 255
}

void PressBreak() {
  if (BreaksPressed > 0) {
    EndAtOnceDue = 1;
    return;
  }
  BreaksPressed = 1;
  if (!TransactionRuns) return;
  // Stopping now would leave the register part of a block: the block goes on, and the
  // operator is told at once how to stop it anyway.
  BreakDeferred = 1;
  BreakLetBlockEnd = 1;
  DeferredNoticeDue = 1;
}

void PollBreak() {
  if (DeferredNoticeDue) {
    DeferredNoticeDue = 0;
    Tell(
        "Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać natychmiast"_cp852,
        true, Topic::Break);
  }
  if (!EndAtOnceDue) return;
  EndAtOnceDue = 0;
  EndRightNow();
  Finish(255);
}

void TransactionBegins() {
  // A Ctrl-C before it is acted on now, not after the block at the next line.
  EndIfBreakPending();
  File.phase = FilePhase::Read;
  // A request that names the block its preview showed sends that block or nothing.
  if (ExpectedBlock != nullptr) {
    bool same = ExpectedBytes == SendCount;
    for (size_t i = 0; same && i < ExpectedBytes; ++i) same = ExpectedBlock[i] == SendBuffer[i];
    if (!same) {
      Outcome.ending = Ending::NotPreviewed;
      EndHost(1);
    }
  }
  TransactionRuns = 1;
}

void TransactionEnds() {
  TransactionRuns = 0;
  // The Ctrl-C came too late to stop anything: the run ends as the transaction did.
  if (BreakDeferred) {
    BreakDeferred = 0;
    BreaksPressed = 0;
  }
}

void EndHost(uint8_t status) {
  if (BreakPending()) {
    TellBreakLine();
    status = 255;
  } else {
    WriteMissingPortAdvice();  // after "Brak portu szeregowego N"
    if (LinkGone()) {
      Outcome.ending = Ending::DeviceGone;
      WriteLineWithPath("Utracono połączenie z urządzeniem "_cp852, OpenDevicePath(), ""_cp852,
                        true, Topic::Device);
    }
  }
  ProgressEnds();
  (void)sys::CloseDataFile();  // open only when a file message ended the run
  CloseLink(false);
  if (EndAtOnceDue && status != 255) {
    // A second Ctrl-C while the device was given back.
    TellBreakLine();
    status = 255;
  }
  Classify(status);
  TellReason();
  WriteEmptyLineAdvice();  // after the reason of "Za dużo rekordów w pliku NAME"
  TellResult(Outcome);
  Finish(status);
}

uint8_t RunWithFront(const FrontEnd& front, int argc, const char* const* argv) {
  // A fresh start (the tests run the program more than once in one process).
  StartClean(front);
  return RunFromHere([&] { return RunArguments(argc, argv); });
}

uint8_t RunRequested(const FrontEnd& front, const RunRequest& request) {
  StartClean(front);
  return RunFromHere([&] { return RunRequestedOptions(request, false); });
}

const RunOutcome& LastOutcome() {
  return Outcome;
}

uint8_t ReadRequested(const FrontEnd& front, const RunRequest& request) {
  StartClean(front);
  return RunFromHere([&] { return RunRequestedOptions(request, true); });
}

int HostMain(int argc, const char* const* argv) {
  return RunWithFront(kConsoleFront, argc, argv);
}

int ProgramMain(int argc, const char* const* argv) {
  // The process may end inside the run: the arguments are kept for the whole of it.
  static std::vector<std::string> arguments;
  static std::vector<const char*> pointers;
  if (!sys::ProgramStarts(argc, argv, arguments)) return 1;
  pointers.clear();
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return sys::ProgramEnds(HostMain(static_cast<int>(arguments.size()), pointers.data()));
}

}  // namespace host

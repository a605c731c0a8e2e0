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
#include "run/program.h"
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

// Where a run ends: RunWithFront's start, while a run is on. Every frame between it and an end
// holds only records without destructors (the program's core, the link, the lines).
jmp_buf RunStart;
bool RunOn = false;

// True once Ctrl-C was pressed and not yet acted on.
bool BreakPending() {
  return BreaksPressed > 0;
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
  if (TransactionRuns) TellBlockReceived();
  TellBreakLine();
  CloseLink(true);
  ProgressEnds();
  TellResult(255);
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
      SetCommandTail(1, &Options.checkFile);
      ResetProgramState();
      EndHost(CheckDataFile(platform::Argument(1)));
    case OptionsOutcome::Refused:
      WriteErrorLine(View(message));
      return 1;
    case OptionsOutcome::Run:
      break;
  }
  // A port argument that names a device is that device, as port 1, at the given speed; one
  // that plainly means a device named otherwise is refused when port 1 is opened, rather than
  // read as an invalid number (port 1 at 9600, another device). (Kept for the whole run: the
  // run ends inside it.)
  static std::vector<const char*> arguments;
  arguments.assign(argv + first, argv + argc);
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

void Transaction(bool begins) {
  if (begins)
    TransactionBegins();
  else
    TransactionEnds();
}

void Line(TextView text, bool failure) {
  EndIfBreakPending();
  Tell(text, failure, Topic::Run);
}

bool PacingWanted() {
  return Options.paced;
}

const LinkReports kLinkReports = {DeviceOpening,
                                  DeviceRefused,
                                  PortNotInTable,
                                  DeviceWithoutModemLines,
                                  DeviceStaleExclusiveCleared,
                                  DeviceUndrained,
                                  Transaction,
                                  ProgressBegin,
                                  ProgressByteSent,
                                  PollBreak};

const HostServices kHostServices = {
    TailArgumentCount, TailArgument, PacingWanted,     OpenDataFile, ReadDataFile, CloseDataFile,
    DataFileBytesRead, Line,         WriteConsoleLine, EndHost,      IdleUntilTick};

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
    WriteEmptyLineAdvice();    // after "Za dużo rekordów w pliku NAME"
    if (LinkGone())
      WriteLineWithPath("Utracono połączenie z urządzeniem "_cp852, OpenDevicePath(), ""_cp852,
                        true, Topic::Device);
  }
  ProgressEnds();
  (void)sys::CloseDataFile();  // open only when a file message ended the run
  CloseLink(false);
  if (EndAtOnceDue && status != 255) {
    // A second Ctrl-C while the device was given back.
    TellBreakLine();
    status = 255;
  }
  TellResult(status);
  Finish(status);
}

uint8_t RunWithFront(const FrontEnd& front, int argc, const char* const* argv) {
  // A fresh start (the tests run the program more than once in one process).
  BreaksPressed = 0;
  TransactionRuns = 0;
  BreakDeferred = 0;
  DeferredNoticeDue = 0;
  EndAtOnceDue = 0;
  UseFront(front);
  ResetOptions();
  ResetMissingPort();
  ResetProgress();
  const int ended = setjmp(RunStart);
  if (ended != 0) return static_cast<uint8_t>(ended - 1);
  RunOn = true;
  const auto status = static_cast<uint8_t>(RunArguments(argc, argv));
  RunOn = false;
  TellResult(status);
  return status;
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

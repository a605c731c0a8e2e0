// The host program from start to end: options, the command tail, the run, and every way out
// (the device given back on each).
#include <signal.h>

#include <vector>

#include "app/app.h"
#include "app/device_messages.h"
#include "app/port_list.h"
#include "platform/platform.h"

namespace host {

namespace {

volatile sig_atomic_t BreaksPressed = 0;
// The transaction with the register runs; a first Ctrl-C meanwhile lets its block end.
volatile sig_atomic_t TransactionRuns = 0;
volatile sig_atomic_t BreakDeferred = 0;

void WriteBreakLine() {
  static const char kBreakLine[] = "^C\n";
  sys::WriteOutput(kBreakLine, sizeof(kBreakLine) - 1);
}

// Appends `text` at `used` in `line` while it fits. Safe from a signal handler.
void Put(char* line, size_t capacity, size_t& used, const char* text) {
  for (; *text && used < capacity; ++text) line[used++] = *text;
}

void PutDecimal(char* line, size_t capacity, size_t& used, uint32_t value) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0 && used < capacity) line[used++] = digits[--count];
}

// At an immediate end inside the transaction: how much of the block can have reached the
// register, all the device took but what the OS still held (and now drops). Safe from a
// signal handler.
void WriteBlockReceived() {
  uint32_t sent = 0, total = 0, queued = 0;
  ProgressCounts(sent, total);
  (void)sys::OutputQueued(queued);
  char line[160];
  size_t used = 0;
  if (total == 0) {
    Put(line, sizeof(line), used, "Przerwano natychmiast, zanim kasa otrzymała blok\n");
  } else {
    Put(line, sizeof(line), used, "Przerwano natychmiast: kasa otrzymała najwyżej ");
    PutDecimal(line, sizeof(line), used, sent > queued ? sent - queued : 0);
    Put(line, sizeof(line), used, " z ");
    PutDecimal(line, sizeof(line), used, total);
    Put(line, sizeof(line), used, " bajtów bloku\n");
  }
  sys::WriteError(line, used);
}

}  // namespace

bool BreakPending() {
  return BreaksPressed > 0;
}

void BreakPressed() {
  if (BreaksPressed > 0) EndAtOnce();
  BreaksPressed = 1;
  if (!TransactionRuns) return;
  // Stopping now would leave the register part of a block: the block goes on, and the
  // operator is told at once how to stop it anyway.
  BreakDeferred = 1;
  ProgressErase();
  static const char kLine[] =
      "Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
      "natychmiast\n";
  sys::WriteError(kLine, sizeof(kLine) - 1);
}

void TransactionBegins() {
  // A Ctrl-C before it is acted on now, not after the block at the next line.
  if (BreakPending()) EndHost(0);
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

void EndAtOnce() {
  // The register holds part of a block now, as after a pulled cable.
  ProgressErase();
  if (TransactionRuns) WriteBlockReceived();
  WriteBreakLine();
  CloseLink(true);
  sys::ExitProcess(255);
}

void EndHost(uint8_t status) {
  if (BreakPending()) {
    ProgressErase();
    WriteBreakLine();
    status = 255;
  } else {
    WriteMissingPortAdvice();  // after "Brak portu szeregowego N"
    if (LinkGone())
      WriteLineWithPath("Utracono połączenie z urządzeniem "_cp852, OpenDevicePath(), ""_cp852,
                        true);
  }
  ProgressErase();
  (void)sys::CloseDataFile();  // open only when a file message ended the run
  CloseLink(false);
  sys::ExitProcess(status);
}

int HostMain(int argc, const char* const* argv) {
  // A fresh start (the tests run the program more than once in one process).
  BreaksPressed = 0;
  TransactionRuns = 0;
  BreakDeferred = 0;
  ResetOptions();
  ResetMissingPort();
  ResetProgress();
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
  // process ends inside it.)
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
  sys::InstallBreakHandling();
  ResetProgramState();
  platform::EndProgram(RunProgram());
}

}  // namespace host

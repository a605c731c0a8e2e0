// The host program from start to end: options, the command tail, the run, and every way out
// (the device given back on each).
#include <signal.h>

#include "platform/host/host.h"
#include "platform/host/port_list.h"
#include "platform/platform.h"

namespace host {

namespace {

volatile sig_atomic_t BreaksPressed = 0;

void WriteBreakLine() {
  static const char kBreakLine[] = "^C\n";
  sys::WriteOutput(kBreakLine, sizeof(kBreakLine) - 1);
}

}  // namespace

bool BreakPending() {
  return BreaksPressed > 0;
}

void BreakPressed() {
  if (BreaksPressed > 0) EndAtOnce();
  BreaksPressed = 1;
}

void EndAtOnce() {
  // The register holds part of a block now, as after a pulled cable.
  ProgressErase();
  WriteBreakLine();
  sys::CloseDevice(true);
  sys::ExitProcess(255);
}

void EndHost(uint8_t status) {
  if (BreakPending()) {
    ProgressErase();
    WriteBreakLine();
    status = 255;
  } else if (FrontDeviceGone()) {
    WriteLineWithPath("Utracono połączenie z urządzeniem "_cp852, OpenDevicePath(), ""_cp852);
  }
  ProgressErase();
  (void)sys::CloseDataFile();  // open only when a file message ended the run
  sys::CloseDevice(false);
  sys::ExitProcess(status);
}

int HostMain(int argc, const char* const* argv) {
  // A fresh start (the tests run the program more than once in one process).
  BreaksPressed = 0;
  ResetOptions();
  ResetPortTable();
  ResetProgress();
  DetachFront();
  StartPc();
  int first = argc;
  Text message;
  switch (ReadOptions(argc, argv, first, message)) {
    case OptionsOutcome::Help:
      WriteHelp();
      return 0;
    case OptionsOutcome::Version:
      WriteVersion();
      return 0;
    case OptionsOutcome::List:
      return ListPorts();
    case OptionsOutcome::Refused:
      WriteConsoleLine(View(message));
      return 1;
    case OptionsOutcome::Run:
      break;
  }
  SetCommandTail(argc - first, argv + first);
  sys::InstallBreakHandling();
  ResetProgramState();
  platform::EndProgram(RunProgram());
}

}  // namespace host

// The host program from start to end: options, the command tail, the run, and every way out
// (the device given back on each).
#include <signal.h>

#include <vector>

#include "platform/host/device_lines.h"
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
  } else {
    WriteMissingPortAdvice();  // after "Brak portu szeregowego N"
    if (FrontDeviceGone())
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
  ResetMissingPort();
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
  // A port argument that names a device is that device, as port 1, at the given speed.
  std::vector<const char*> arguments(argv + first, argv + argc);
  if (!arguments.empty() && sys::NamesDevice(arguments[0])) {
    Options.ports[0] = arguments[0];
    arguments[0] = "1";
  }
  SetCommandTail(static_cast<int>(arguments.size()), arguments.data());
  sys::InstallBreakHandling();
  ResetProgramState();
  platform::EndProgram(RunProgram());
}

}  // namespace host

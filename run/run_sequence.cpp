// The whole run: arguments, port opening, data file, transaction, closing line.
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "run/program.h"
#include "run/run.h"
#include "run/texts.h"
#include "serial/serial.h"

// Puts the link and protocol records back to their start values. ResetLink zeroes TimerHooked and
// SavedTimerVector without unhooking anything, so call this only while the timer is unhooked.
void ResetProgramState() {
  ResetLink();
  ResetProtocol();
}

void ReportIoError(uint16_t code) {
  const FarAddress site = platform::FileErrorSite();
  Text report;
  Clear(report);
  Append(report, "Runtime error "_cp852);
  AppendDecimalFixed(report, code, 3);
  Append(report, " at "_cp852);
  AppendHex4(report, site.segment);
  AppendByte(report, ':');
  AppendHex4(report, site.offset);
  Append(report, ".\r\n"_cp852);
  platform::WriteStandardOutput(View(report));
}

namespace {

uint8_t Status(ExitStatus status) {
  return static_cast<uint8_t>(status);
}

}  // namespace

uint8_t RunProgram() {
  PacingEnabled = PacingNeeded() ? 1 : 0;
  platform::ClearScreen();
  if (platform::ArgumentCount() < 3) {
    ShowUsage();
    return Status(ExitStatus::NotStarted);
  }
  const TextView fileName = platform::Argument(3);
  ShowBanner(fileName);
  // PortNumber starts at 0, which PortExists rejects, so a run whose parameters leave it unset
  // ends below before any device is opened.
  ReportParameters(ParseParameters());

  // Ports beyond the BIOS table, or with no UART address there, are not written to.
  if (!PortExists()) {
    Text line;
    Clear(line);
    Append(line, NoSerialPortText());
    AppendDecimal(line, LinkSettings.PortNumber);
    platform::WriteFailureLine(View(line));
    return Status(ExitStatus::NotStarted);
  }
  OpenLink();

  uint16_t ioError = 0;
  switch (BuildRecordBlock(fileName, ioError)) {
    case BlockOutcome::Built:
      break;
    case BlockOutcome::IoError:
      ReportIoError(ioError);
      // The exit status here is the I/O code itself, not an ExitStatus: code 2 exits as 2, the
      // same number as ExchangeFailed.
      return static_cast<uint8_t>(ioError);
    default:
      // The file was refused before any record was transferred, so the run counts as not started
      // although the port is already open.
      return Status(ExitStatus::NotStarted);
  }

  // SendCount was filled by BuildRecordBlock, so this call must follow a Built outcome.
  Transact(kControlPrintoutCommand, 1, SendCount, 0, StatusText);
  if (StatusText != TransactionStatus::Ok) return Status(ExitStatus::ExchangeFailed);
  platform::WriteLine("Program zakończony bezbłędnie"_cp852);
  return Status(ExitStatus::Sent);
}

// The program's platform (platform/platform.h) on a host build: the data file, the console
// lines, the end of the process, pacing from --paced, and the idle pass, which sleeps until the
// next tick of the host link's clock. There is no BIOS, I/O port or interrupt vector here: the
// serial link is platform/host/host_link.cpp.
#include "app/app.h"
#include "platform/platform.h"

namespace platform {

bool PacingWanted() {
  return host::Options.paced;
}

uint16_t OpenFileForReading(TextView name) {
  return host::OpenDataFile(name);
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  return host::ReadDataFile(buffer, size, count);
}

uint16_t CloseFile() {
  return host::CloseDataFile();
}

FarAddress FileErrorSite() {
  return FarAddress{0, 0};
}

void WriteStandardOutput(TextView text) {
  // The run-time error report: its CR LF becomes the host's line end.
  Text line;
  Clear(line);
  for (uint8_t i = 0; i < text.length; ++i)
    if (text.bytes[i] != '\r' && text.bytes[i] != '\n') AppendByte(line, text.bytes[i]);
  host::WriteConsoleLine(View(line));
}

void EndProgram(uint8_t status) {
  host::EndHost(status);
}

void ClearScreen() {
  // A terminal's screen belongs to its user: nothing is cleared.
}

void WriteLine(TextView text) {
  if (host::BreakPending()) host::EndHost(0);  // ends with "^C" and status 255
  host::WriteConsoleLine(text);
}

void WriteFailureLine(TextView text) {
  if (host::BreakPending()) host::EndHost(0);
  host::WriteErrorLine(text);
}

void IdlePass() {
  host::IdleUntilTick();
}

}  // namespace platform

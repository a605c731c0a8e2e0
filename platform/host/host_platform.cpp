// The program's platform (platform/platform.h) on a host build: the command tail, the data file,
// the console lines, the end of the run, pacing and the idle pass (which sleeps until the next
// tick of the host link's clock) from the application (host_platform.h). There is no BIOS, I/O
// port or interrupt vector here: the serial link is serial/host/host_link.cpp.
#include "platform/host/host_platform.h"

#include "platform/host/host_system.h"
#include "platform/platform.h"

namespace host {

namespace {

const HostServices* Services = nullptr;

}  // namespace

void SetHostServices(const HostServices& services) {
  Services = &services;
}

}  // namespace host

namespace platform {

using host::Services;

uint8_t ArgumentCount() {
  return Services->argumentCount();
}

TextView Argument(uint8_t n) {
  return Services->argument(n);
}

bool PacingWanted() {
  return Services->pacingWanted();
}

uint16_t OpenFileForReading(TextView name) {
  return Services->openFile(name);
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  return Services->readFile(buffer, size, count);
}

uint16_t CloseFile() {
  return Services->closeFile();
}

FarAddress FileErrorSite() {
  // A host has no code address to show: the position in the file the failing call was made at,
  // as SSSS:OOOO its high and low 16 bits.
  const uint32_t position = Services->filePosition();
  return FarAddress{static_cast<uint16_t>(position & 0xFFFF),
                    static_cast<uint16_t>(position >> 16)};
}

void WriteStandardOutput(TextView text) {
  // The run-time error report: its CR LF becomes the host's line end.
  Text line;
  Clear(line);
  for (uint8_t i = 0; i < text.length; ++i)
    if (text.bytes[i] != kCr && text.bytes[i] != kLf) AppendByte(line, text.bytes[i]);
  Services->errorReport(View(line));
}

void EndProgram(uint8_t status) {
  Services->end(status);
  host::sys::ReturnedThatMustNot("HostServices.end");
}

void ClearScreen() {
  // A terminal's screen belongs to its user: nothing is cleared.
}

void WriteLine(TextView text) {
  Services->line(text, false);
}

void WriteFailureLine(TextView text) {
  Services->line(text, true);
}

void IdlePass() {
  Services->idle();
}

}  // namespace platform

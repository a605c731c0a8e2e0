// The services of DOS, the PC BIOS, the text screen and the PC hardware that the program uses.
// One declaration per operation; platform/dos/ implements them on a real PC, testbed/pc/ on
// the simulated PC (test machinery of the host tree). run/, protocol/ and serial/ reach the
// machine only here. The host builds (platform/host/) implement the DOS, screen and pacing
// operations; their serial link is serial/host/, so the BIOS, I/O port, interrupt and vector
// operations are not theirs.
#pragma once
#include <stdint.h>

#include "text/text.h"

// A real-mode far address (an interrupt vector, a code location).
struct FarAddress {
  uint16_t offset;
  uint16_t segment;
};

namespace platform {

// ---- DOS ---------------------------------------------------------------------------------

// On DOS, arguments are the runs of bytes above 0x20 in the command tail (at most 127 bytes);
// every byte 0x00..0x20 separates them, there is no quoting. A host takes the arguments its
// command line gives, each whole, blanks and control bytes included.
uint8_t ArgumentCount();
// Argument n, counted from 1; an empty view when n is 0 or above ArgumentCount().
TextView Argument(uint8_t n);

// DOS version as function 30h gives it: major version in the low byte, minor in the high byte.
// DOS and the simulated PC only.
uint16_t DosVersion();

// Whether every byte sent to the register first waits for the next timer tick. DOS and the
// simulated PC answer from the DOS version (PacingUnderDosVersion); a host build from its own
// setting (--paced).
bool PacingWanted();
// The DOS rule: no pacing under DOS 6.22 and 7.10, pacing under every other version.
constexpr bool PacingUnderDosVersion(uint16_t version) {
  const uint8_t major = static_cast<uint8_t>(version & 0xFF);
  const uint8_t minor = static_cast<uint8_t>(version >> 8);
  return !((major == 6 && minor == 22) || (major == 7 && minor == 10));
}

// The one data file. Each returns 0 or the DOS error code. A disk fault fails the call with
// its error code instead of asking the operator. A host opens the file under the whole
// argument that `name` begins, as the operator typed it.
uint16_t OpenFileForReading(TextView name);
// The DOS error codes they return; a host build gives its own errors these numbers.
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosTooManyOpenFiles = 4;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;
constexpr uint16_t kDosReadFault = 30;
// Reads up to `size` bytes; `count` is 0 at the physical end of the file.
uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count);
uint16_t CloseFile();
// Where the last file operation that failed was called, for the run-time error report (a host
// build: where in the file, its position's high and low 16 bits).
FarAddress FileErrorSite();

// The standard output stream (used only for the I/O error report). The text is written as is.
void WriteStandardOutput(TextView text);

// Ends the process with `status`, giving back every vector the platform hooked. A Ctrl-Break
// pressed and not yet acted on ends it with "^C" and status 255 instead.
[[noreturn]] void EndProgram(uint8_t status);

// ---- Text screen -------------------------------------------------------------------------

// Whole screen blank in the console colours, cursor top-left; a graphics mode found at start
// is switched to 80x25 colour text first.
void ClearScreen();
// Writes one line at the cursor in the console colours, shown when complete, scrolling at the
// bottom. A Ctrl-Break pressed before ends the program here (keyboard input discarded, "^C"
// and a line end written unless DOS, catching the break, has written them, status 255).
void WriteLine(TextView text);
// A line that says why the run failed, written as WriteLine writes. A host build puts it on
// standard error, where a terminal tool's failures go, and the other lines on standard output.
void WriteFailureLine(TextView text);

// ---- PC BIOS -----------------------------------------------------------------------------

// BIOS data area words, by physical address (segment 0).
uint16_t ReadBiosWord(uint16_t address);
void WriteBiosWord(uint16_t address, uint16_t value);
// Interrupt 14h function 00h: AL = parameters, DX = port index from 0.
void BiosSerialInitialise(uint8_t parameters, uint16_t portIndex);

// ---- PC hardware -------------------------------------------------------------------------

uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);
void DisableInterrupts();
void EnableInterrupts();
// Through DOS functions 35h and 25h.
FarAddress GetInterruptVector(uint8_t number);
void SetInterruptVector(uint8_t number, FarAddress handler);
// The far address of the interrupt entry that runs the link's TimerTick() (serial/serial.h): it
// saves every register, reaches the program's data, clears the direction flag, runs TimerTick
// and returns with iret.
FarAddress TimerEntry();

// Called on every pass of a wait loop that polls only memory written by an interrupt handler
// (a real PC needs nothing here; the simulated PC moves its clock and delivers interrupts).
void IdlePass();

}  // namespace platform

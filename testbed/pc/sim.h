// The simulated PC: configuration, whole runs, and a lower-level control API for unit tests that
// call single program functions against the machine. Test machinery (testbed/pc/, apart from the
// platforms of platform/): it implements platform/platform.h over a simulated machine, so the
// DOS code runs on the host, with the register simulator (cashreg/) on its serial lines.
//
// Principles: one virtual clock in nanoseconds; every platform operation costs a fixed small
// time, and timed events (timer ticks, UART character ends, bytes from a peer, peer wakes, a
// Ctrl-Break) run between operations in time order. A program that only waits (polling reads
// of unchanged state, IdlePass) has the clock jump to the next event. Things a real PC cannot
// check (console writes while the timer handler is hooked, vectors not given back, timer
// interrupts not acknowledged, stray I/O ports) are collected as failures of the run.
#pragma once
#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cashreg/serial_peer.h"
#include "platform/platform.h"
#include "testbed/pc/pc.h"
#include "testbed/pc/screen.h"
#include "testbed/pc/uart.h"

namespace sim {

constexpr Nanoseconds kMicrosecond = 1'000;
constexpr Nanoseconds kMillisecond = 1'000'000;
constexpr Nanoseconds kSecond = 1'000'000'000;

// The timer's period, 65536 / 1193182 s, rounded down to ns (about 54.9 ms).
constexpr Nanoseconds kTickPeriod = 65536 * kSecond / 1193182;
// Timer tick n (from 0) comes at firstTickAt + n * 65536 / 1193182 s, rounded down to ns.
Nanoseconds TickTime(Nanoseconds firstTickAt, int64_t n);

// Built-in handlers and the program's timer entry, as far addresses.
constexpr FarAddress kBiosTimerHandler{0xFEA5, 0xF000};
constexpr FarAddress kProgramTimerEntry{0x0123, 0x0B70};

struct ComConfig {
  UartKind kind = UartKind::None;
  uint16_t base = 0;     // 0: the standard address (0x3F8, 0x2F8, 0x3E8, 0x2E8)
  Peer* peer = nullptr;  // not owned; connected at boot
  bool ctsIdle = false;  // CTS with no peer attached (some machines show it high)
  // The state the BIOS left at boot: 9600 baud 8N1, modem control outputs off.
  uint16_t divisor = 12;
  uint8_t lineControl = 0x03;
  uint8_t modemControl = 0x00;
  std::optional<uint8_t> fifoControl;  // written by an earlier program (0x01 leaves FIFOs on)
  std::optional<uint8_t> waitingByte;  // a byte in the receiver at start
};

// Faults injected into the data file's operations.
struct FileFaults {
  uint16_t openError = 0;               // open fails with this code
  std::optional<uint32_t> readFailsAt;  // the read that would take this byte offset fails
  uint16_t readError = 0;
  uint16_t closeError = 0;  // close fails with this code (the file is closed anyway)
};

// COM1 and COM2: 16550A UARTs with nothing attached; COM3 and COM4: none.
inline std::array<ComConfig, 4> DefaultPorts() {
  std::array<ComConfig, 4> ports{};
  ports[0].kind = UartKind::Uart16550A;
  ports[1].kind = UartKind::Uart16550A;
  return ports;
}

struct MachineConfig {
  std::string commandTail;  // at most 127 bytes are kept
  uint8_t dosMajor = 5;
  uint8_t dosMinor = 0;
  // Files by DOS name (case-insensitive); when empty, files come from hostDirectory.
  std::map<std::string, std::vector<uint8_t>> files;
  std::string hostDirectory;  // "" means the current directory
  FileFaults fileFaults;
  std::array<ComConfig, 4> com = DefaultPorts();
  bool graphicsModeAtStart = false;
  uint8_t startAttribute = 0x07;  // the screen's colours at start, under the cursor too
  int startCursorRow = 0;
  std::vector<std::string> startScreen;  // rows of text on the screen before the run
  std::optional<Nanoseconds> breakAt;    // Ctrl-Break pressed at this virtual time
  uint32_t startTickCount = 0;
  uint8_t startPicMask = 0xB8;
  Nanoseconds firstTickAt = 10 * kMillisecond;
  Nanoseconds timeLimit = 4 * 3600 * kSecond;  // a run still going then is stopped
  bool logPortWrites = true;
  bool logPortReads = false;  // every read, for tests of what a loop reads when
};

struct PortWrite {
  Nanoseconds at;
  uint16_t port;
  uint8_t value;
  bool byBios;  // written by the BIOS serial service, not by the program
};

struct PortRead {
  Nanoseconds at;
  uint16_t port;
  uint8_t value;
};

struct PicState {
  uint8_t mask;
  uint8_t requested;  // IRR
  uint8_t inService;  // ISR
  bool interruptsEnabled;
};

struct RunResult {
  std::optional<uint8_t> exitStatus;  // empty when the run never ended
  std::string screen;                 // UTF-8
  std::vector<std::string> lines;     // every line the program wrote, as its bytes (CP852)
  Cells cells{};
  int cursorRow = 0;
  int cursorColumn = 0;
  bool graphicsMode = false;
  std::vector<uint8_t> standardOutput;
  std::vector<std::string> failures;  // checks a real PC cannot make; none in a good run
  std::array<UartState, 4> uarts{};
  std::array<FarAddress, 256> vectors{};
  uint8_t picMask = 0;
  Nanoseconds endTime = 0;
  std::vector<PortWrite> portWrites;
  std::vector<PortRead> portReads;  // with MachineConfig::logPortReads
};

// Why the machine cannot be built as configured (two UARTs that are there sharing ports, one
// over the 8259, the cursor off the screen); empty when it can. A BIOS table entry with
// nothing behind it (UartKind::Absent) may point anywhere, the system board's ports included.
std::string ConfigError(const MachineConfig& config);

// A fresh machine and program (ResetProgramState), then RunProgram, then the end of the run.
// Throws std::invalid_argument, with ConfigError's text, for a machine that cannot be built.
RunResult Run(const MachineConfig& config);

// ---- Lower level, for unit tests ----------------------------------------------------------

// Resets the machine to what a freshly loaded program sees and calls ResetProgramState().
// Throws std::invalid_argument, as Run does.
void Boot(const MachineConfig& config);
// Calls `body` as program code; returns the exit status when it ended the process.
std::optional<uint8_t> CallProgram(const std::function<void()>& body);
// The end-of-run checks and everything collected; the machine stays as it is.
RunResult Finish();

Nanoseconds Now();
// Lets virtual time pass as if the program waited (events run, interrupts are delivered).
void AdvanceTime(Nanoseconds duration);
UartState ComState(int com);  // com 1..4
PicState Pic();
const Screen& ScreenView();
// Failures so far.
const std::vector<std::string>& Failures();
// What the program's timer entry runs: TimerTick() unless a test puts another body in (to
// show the machine's checks on a handler that misbehaves); nullptr restores TimerTick().
void SetTimerBody(void (*body)());
// The peer link of a COM line, for tests that act as the peer themselves.
PeerLink& PeerLinkOf(int com);

}  // namespace sim

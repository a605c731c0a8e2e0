// The simulated PC's own record and the calls its parts make of one another (machine.cpp,
// clock.cpp, low_memory.cpp, ports.cpp, dos_files.cpp, platform_ops.cpp). Tests and tools use
// sim.h; this is the inside of the machine.
#pragma once
#include <stdint.h>

#include <array>
#include <csetjmp>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testbed/pc/pc.h"
#include "testbed/pc/sim.h"

namespace sim {

// The status of a process that a Ctrl-Break ended (platform.h's promise).
inline constexpr uint8_t kBreakExitStatus = 255;
// Every byte up to this one separates the command tail's arguments (platform.h).
inline constexpr uint8_t kLastSeparator = 0x20;

// Start values of the vectors: BIOS handlers and an iret stub, DOS's own for 1Bh, 23h, 24h.
inline constexpr FarAddress kIretStub{0xFF53, 0xF000};
inline constexpr FarAddress kBiosKeyboardHandler{0xE987, 0xF000};
inline constexpr FarAddress kDosBreakHandler{0x0568, 0x0070};
inline constexpr FarAddress kDosCtrlCHandler{0x1A2C, 0x0255};
inline constexpr FarAddress kDosCriticalErrorHandler{0x1A31, 0x0255};

class PortLink final : public PeerLink {
 public:
  Nanoseconds Now() const override;
  void SendByte(uint8_t byte) override;
  void SetCts(bool on) override;
  void SetDsr(bool on) override;
  void WakeAt(Nanoseconds at) override {
    wakeAt = at;
    ++EventsMoved;
  }

  int index = 0;
  Nanoseconds wakeAt = kNever;
};

struct Machine {
  MachineConfig config;
  Nanoseconds now = 0;
  int64_t nextTick = 0;        // number of the next timer tick
  Nanoseconds nextTickAt = 0;  // its time, TickTime(config.firstTickAt, nextTick)
  // The next event as last found, good while EventsMoved is still eventsSeen.
  uint64_t eventsSeen = 0;
  Nanoseconds nextEventAt = kNever;
  int nextEventSource = 0;
  bool breakPressed = false;

  // 8259 and the CPU's interrupt flag.
  uint8_t picMask = 0;
  uint8_t picRequested = 0;
  uint8_t picInService = 0;
  bool interruptsEnabled = true;
  bool inHandler = false;

  // Segment 0: interrupt vectors, BIOS data area, and the rest of the first 64 KiB.
  std::vector<uint8_t> low = std::vector<uint8_t>(0x10001);
  std::array<FarAddress, 256> startVectors{};

  std::array<sim::Uart, 4> uarts;
  std::array<PortLink, 4> links;
  Screen screen;
  uint8_t consoleAttribute = kTextModeAttribute;

  // DOS.
  std::vector<uint8_t> commandTail;
  bool fileOpen = false;
  std::vector<uint8_t> file;
  size_t filePosition = 0;
  FarAddress fileErrorSite{0, 0};
  std::vector<uint8_t> standardOutput;
  std::vector<std::string> lines;
  bool breakFlag = false;  // DOS saw Ctrl-Break and has not acted on it yet

  // Run control.
  std::jmp_buf* endJump = nullptr;
  std::optional<uint8_t> exitStatus;
  int idleStreak = 0;
  std::vector<std::string> failures;
  std::map<std::string, int> failureCounts;
  std::vector<PortWrite> portWrites;
  std::vector<PortRead> portReads;
  void (*timerBody)() = nullptr;
};

// The one machine (inline: every operation of the program reaches it several times).
extern Machine TheMachine;
inline Machine& M() {
  return TheMachine;
}

bool SameAddress(FarAddress a, FarAddress b);
std::string Hex4(uint32_t value);
std::string AddressText(FarAddress a);
std::string TimeText(Nanoseconds t);

// A check failure; repeats of one kind are counted, not listed.
void Fail(const std::string& kind, const std::string& detail = "");
// A DOS or BIOS service, a console write or a file operation: fails while the program's timer
// handler is installed.
void CheckServiceAllowed(const char* what);

// ---- Low memory (low_memory.cpp) -----------------------------------------------------------

uint16_t LowWord(uint32_t address);
void SetLowWord(uint32_t address, uint16_t value);
FarAddress Vector(uint8_t n);
void SetVector(uint8_t n, FarAddress a);
bool TimerHookedByProgram();
uint32_t TickCount();
void SetTickCount(uint32_t count);
// The BIOS timer handler's count: one more, and at the end of the day 0 with the midnight flag.
void BiosTimerTick();

// ---- Clock and interrupts (clock.cpp) ------------------------------------------------------

// The 8259's non-specific end of interrupt.
void EndOfInterrupt();
// Delivers the pending interrupt requests the 8259 and the interrupt flag let through.
void TryDeliver();
// Moves the clock to `target`, running every event due on the way.
void RunUntil(Nanoseconds target);
enum class Activity { Idle, Busy };
// The cost of one platform operation; a long enough run of idle ones skips to the next event.
void Operation(Nanoseconds cost, Activity activity);

// ---- I/O ports (ports.cpp) -----------------------------------------------------------------

bool Covers(uint16_t base, uint16_t port);
// What answers at an I/O port: a UART that is there, else the 8259, else the ports of a BIOS
// table entry with nothing behind it (the bus floats: reads give 0xFF, writes vanish).
struct Device {
  enum Kind { None, Uart, Pic, Floating } kind;
  sim::Uart* uart;  // for Uart and Floating
};
Device DeviceAt(uint16_t port);
// A port read as the device answers it, without the operation's cost.
uint8_t ReadDevice(const Device& device, uint16_t port, bool& changed);
// A port write as the device takes it, without the operation's cost.
void WriteDevice(const Device& device, uint16_t port, uint8_t value);

// ---- DOS (dos_files.cpp, machine.cpp) ------------------------------------------------------

std::string UpperAscii(std::string s);
// Finds a host file by a DOS path: 0, or the DOS error code.
uint16_t FindHostFile(const std::string& dosName, std::filesystem::path& found);
// Back to CallProgram.
[[noreturn]] void EndRun();
// Ends the process: the Ctrl-Break end when DOS holds a break not yet acted on.
[[noreturn]] void EndProcess(uint8_t status);

}  // namespace sim

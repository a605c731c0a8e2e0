// The simulated PC: the virtual clock and its events, the 8259 and the timer, low memory with
// the interrupt vectors and the BIOS data area, DOS services, and the platform operations the
// program calls.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "testbed/pc/pc.h"
#include "testbed/pc/sim.h"

namespace sim {

namespace {

// What a platform operation costs in virtual time.
constexpr Nanoseconds kPortCost = 1 * kMicrosecond;
constexpr Nanoseconds kMemoryCost = 100;  // a BIOS data area word, an idle pass, CLI/STI
constexpr Nanoseconds kCallCost = 20 * kMicrosecond;   // a DOS or BIOS service
constexpr Nanoseconds kLineCost = 200 * kMicrosecond;  // a line written to the screen
// This many operations in a row that neither write nor change anything mean the program waits.
constexpr int kIdleStreakToSkip = 32;

// The status of a process that a Ctrl-Break ended (platform.h's promise).
constexpr uint8_t kBreakExitStatus = 255;
// Every byte up to this one separates the command tail's arguments (platform.h).
constexpr uint8_t kLastSeparator = 0x20;
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosInvalidHandle = 6;
// Where the program's file calls sit, for the run-time error report.
constexpr FarAddress kOpenSite{0x0A31, 0x0B70};
constexpr FarAddress kReadSite{0x0A5C, 0x0B70};
constexpr FarAddress kCloseSite{0x0A88, 0x0B70};

// Start values of the vectors: BIOS handlers and an iret stub, DOS's own for 1Bh, 23h, 24h.
constexpr FarAddress kIretStub{0xFF53, 0xF000};
constexpr FarAddress kBiosKeyboardHandler{0xE987, 0xF000};
constexpr FarAddress kDosBreakHandler{0x0568, 0x0070};
constexpr FarAddress kDosCtrlCHandler{0x1A2C, 0x0255};
constexpr FarAddress kDosCriticalErrorHandler{0x1A31, 0x0255};

bool SameAddress(FarAddress a, FarAddress b) {
  return a.offset == b.offset && a.segment == b.segment;
}

std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string AddressText(FarAddress a) {
  return Hex4(a.segment) + ":" + Hex4(a.offset);
}

std::string TimeText(Nanoseconds t) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld s", static_cast<long long>(t / kSecond),
                static_cast<long long>((t % kSecond) / 1000));
  return text;
}

class PortLink final : public PeerLink {
 public:
  Nanoseconds Now() const override;
  void SendByte(uint8_t byte) override;
  void SetCts(bool on) override;
  void SetDsr(bool on) override;
  void WakeAt(Nanoseconds at) override { wakeAt = at; }

  int index = 0;
  Nanoseconds wakeAt = kNever;
};

struct Machine {
  MachineConfig config;
  Nanoseconds now = 0;
  int64_t nextTick = 0;  // number of the next timer tick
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

Machine& M() {
  static Machine machine;
  return machine;
}

Nanoseconds PortLink::Now() const {
  return M().now;
}
void PortLink::SendByte(uint8_t byte) {
  M().uarts[index].PeerSend(byte, M().now);
}
void PortLink::SetCts(bool on) {
  M().uarts[index].PeerSetCts(on);
}
void PortLink::SetDsr(bool on) {
  M().uarts[index].PeerSetDsr(on);
}

// A check failure; repeats of one kind are counted, not listed.
void Fail(const std::string& kind, const std::string& detail = "") {
  Machine& m = M();
  if (m.failureCounts[kind]++ > 0) return;
  m.failures.push_back(TimeText(m.now) + ": " + kind + (detail.empty() ? "" : " (" + detail + ")"));
}

// ---- Low memory ----------------------------------------------------------------------------

uint16_t LowWord(uint32_t address) {
  const Machine& m = M();
  return static_cast<uint16_t>(m.low[address & 0xFFFF] | (m.low[(address + 1) & 0xFFFF] << 8));
}

void SetLowWord(uint32_t address, uint16_t value) {
  Machine& m = M();
  m.low[address & 0xFFFF] = static_cast<uint8_t>(value);
  m.low[(address + 1) & 0xFFFF] = static_cast<uint8_t>(value >> 8);
}

FarAddress Vector(uint8_t n) {
  return FarAddress{LowWord(4u * n), LowWord(4u * n + 2)};
}

void SetVector(uint8_t n, FarAddress a) {
  SetLowWord(4u * n, a.offset);
  SetLowWord(4u * n + 2, a.segment);
}

bool TimerHookedByProgram() {
  return SameAddress(Vector(kTimerVector), kProgramTimerEntry);
}

// A DOS or BIOS service, a console write or a file operation: not while the program's timer
// handler is installed (its mask keeps the keyboard and disk interrupts off).
void CheckServiceAllowed(const char* what) {
  if (TimerHookedByProgram()) Fail(std::string(what) + " while the timer handler is installed");
}

// ---- Events and interrupts -----------------------------------------------------------------

void EndRun();

uint32_t TickCount() {
  return LowWord(kBiosTickCount) | (static_cast<uint32_t>(LowWord(kBiosTickCount + 2)) << 16);
}

void SetTickCount(uint32_t count) {
  SetLowWord(kBiosTickCount, static_cast<uint16_t>(count));
  SetLowWord(kBiosTickCount + 2, static_cast<uint16_t>(count >> 16));
}

// The BIOS timer handler's count: one more, and at the end of the day back to 0 with the
// midnight flag set (DOS reads and clears it to move its date on).
void BiosTimerTick() {
  uint32_t count = TickCount() + 1;
  if (count == kBiosTicksPerDay) {
    count = 0;
    M().low[kBiosMidnightFlag] = 1;
  }
  SetTickCount(count);
}

void EndOfInterrupt() {
  Machine& m = M();
  // Non-specific: the highest-priority request in service.
  for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
    if (m.picInService & bit) {
      m.picInService = static_cast<uint8_t>(m.picInService & ~bit);
      return;
    }
  }
}

void DeliverTimer() {
  Machine& m = M();
  const FarAddress handler = Vector(kTimerVector);
  if (SameAddress(handler, kBiosTimerHandler)) {
    BiosTimerTick();
    EndOfInterrupt();
  } else if (SameAddress(handler, kProgramTimerEntry)) {
    m.inHandler = true;
    m.interruptsEnabled = false;
    if (m.timerBody != nullptr) {
      m.timerBody();
    } else {
      TimerTick();
    }
    m.interruptsEnabled = true;
    m.inHandler = false;
    if (m.picInService & kTimerIrq) Fail("timer handler returned without end of interrupt");
  } else {
    Fail("timer interrupt to an unknown handler", AddressText(handler));
    EndOfInterrupt();
  }
}

void DeliverKeyboard() {
  Machine& m = M();
  if (!SameAddress(Vector(kKeyboardVector), kBiosKeyboardHandler))
    Fail("keyboard interrupt vector changed", AddressText(Vector(kKeyboardVector)));
  // The BIOS sees Ctrl-Break and calls interrupt 1Bh; DOS's handler there sets its flag.
  if (m.breakPressed && SameAddress(Vector(kBreakVector), kDosBreakHandler)) m.breakFlag = true;
  m.breakPressed = false;
  EndOfInterrupt();
}

// Delivers the pending interrupt requests the 8259 and the interrupt flag let through.
void TryDeliver() {
  Machine& m = M();
  while (!m.inHandler && m.interruptsEnabled) {
    const uint8_t ready = static_cast<uint8_t>(m.picRequested & ~m.picMask);
    if (ready == 0) return;
    const uint8_t bit = static_cast<uint8_t>(ready & -ready);
    // A request waits while one of equal or higher priority is in service.
    if ((m.picInService & static_cast<uint8_t>((bit << 1) - 1)) != 0) return;
    m.picRequested = static_cast<uint8_t>(m.picRequested & ~bit);
    m.picInService = static_cast<uint8_t>(m.picInService | bit);
    if (bit == kTimerIrq) {
      DeliverTimer();
    } else if (bit == kKeyboardIrq) {
      DeliverKeyboard();
    } else {
      EndOfInterrupt();
    }
  }
}

// The time of the next event and which source it is: 0..3 a UART, 4..7 a peer wake,
// 8 the timer, 9 the Ctrl-Break key.
Nanoseconds NextEvent(int& source) {
  Machine& m = M();
  source = 8;
  Nanoseconds next = TickTime(m.config.firstTickAt, m.nextTick);
  for (int i = 0; i < 4; ++i) {
    const Nanoseconds t = m.uarts[i].NextEvent();
    if (t < next) next = t, source = i;
  }
  for (int i = 0; i < 4; ++i) {
    if (m.links[i].wakeAt < next) next = m.links[i].wakeAt, source = 4 + i;
  }
  if (m.config.breakAt && *m.config.breakAt < next) next = *m.config.breakAt, source = 9;
  return next;
}

void RunEvent(int source) {
  Machine& m = M();
  if (source < 4) {
    m.uarts[source].RunEvents(m.now);
  } else if (source < 8) {
    PortLink& link = m.links[source - 4];
    link.wakeAt = kNever;
    if (m.config.com[source - 4].peer != nullptr) m.config.com[source - 4].peer->Wake();
  } else if (source == 8) {
    ++m.nextTick;
    if (m.picInService & kTimerIrq) Fail("timer interrupt not acknowledged before the next one");
    m.picRequested |= kTimerIrq;
  } else {
    m.config.breakAt.reset();
    m.breakPressed = true;
    m.picRequested |= kKeyboardIrq;
  }
}

// Moves the clock to `target`, running every event due on the way.
void RunUntil(Nanoseconds target) {
  Machine& m = M();
  for (;;) {
    int source = 0;
    const Nanoseconds t = NextEvent(source);
    if (t > target) break;
    if (t > m.now) m.now = t;
    RunEvent(source);
    TryDeliver();
    m.idleStreak = 0;
  }
  if (target > m.now) m.now = target;
  if (m.now > m.config.timeLimit && m.endJump != nullptr) {
    Fail("run still going at the time limit", TimeText(m.config.timeLimit));
    EndRun();
  }
}

enum class Activity { Idle, Busy };

// The cost of one platform operation; a long enough run of idle ones skips to the next event.
void Operation(Nanoseconds cost, Activity activity) {
  Machine& m = M();
  if (m.inHandler) return;  // the handler's own accesses are part of the interrupt
  Nanoseconds target = m.now + cost;
  if (activity == Activity::Idle) {
    if (++m.idleStreak >= kIdleStreakToSkip) {
      int source = 0;
      const Nanoseconds next = NextEvent(source);
      if (next != kNever && next > target) target = next;
      m.idleStreak = 0;
    }
  } else {
    m.idleStreak = 0;
  }
  RunUntil(target);
}

// ---- Ports ---------------------------------------------------------------------------------

bool Covers(uint16_t base, uint16_t port) {
  return port >= base && port < base + uartreg::kSpan;
}

// What answers at an I/O port: a UART that is there, else the 8259, else the ports of a BIOS
// table entry with nothing behind it (the bus floats: reads give 0xFF, writes vanish).
struct Device {
  enum Kind { None, Uart, Pic, Floating } kind;
  sim::Uart* uart;  // for Uart and Floating
};

Device DeviceAt(uint16_t port) {
  Machine& m = M();
  for (sim::Uart& uart : m.uarts)
    if (uart.Present() && Covers(uart.Base(), port)) return {Device::Uart, &uart};
  if (port == kPicCommandPort || port == kPicMaskPort) return {Device::Pic, nullptr};
  for (sim::Uart& uart : m.uarts)
    if (uart.Kind() == UartKind::Absent && Covers(uart.Base(), port))
      return {Device::Floating, &uart};
  return {Device::None, nullptr};
}

// A port read as the device answers it, without the operation's cost.
uint8_t ReadDevice(const Device& device, uint16_t port, bool& changed) {
  changed = false;
  switch (device.kind) {
    case Device::Uart:
    case Device::Floating:
      return device.uart->Read(static_cast<uint16_t>(port - device.uart->Base()), M().now, changed);
    case Device::Pic:
      return port == kPicMaskPort ? M().picMask : M().picRequested;
    case Device::None:
      break;
  }
  Fail("read of an I/O port with no device", Hex4(port));
  return kFloatingBus;
}

// A port write as the device takes it, without the operation's cost.
void WriteDevice(const Device& device, uint16_t port, uint8_t value) {
  Machine& m = M();
  switch (device.kind) {
    case Device::Uart:
    case Device::Floating:
      device.uart->Write(static_cast<uint16_t>(port - device.uart->Base()), value, m.now);
      return;
    case Device::Pic:
      if (port == kPicMaskPort) {
        m.picMask = value;
      } else if (value == kPicNonSpecificEoi) {
        EndOfInterrupt();
      } else {
        Fail("8259 command other than end of interrupt", Hex4(value).substr(2));
      }
      TryDeliver();
      return;
    case Device::None:
      break;
  }
  Fail("write to an I/O port with no device", Hex4(port));
}

void EndRun() {
  Machine& m = M();
  std::longjmp(*m.endJump, 1);
}

// Ends the process: the Ctrl-Break end when DOS holds a break not yet acted on.
[[noreturn]] void EndProcess(uint8_t status) {
  Machine& m = M();
  if (m.breakFlag) {
    m.breakFlag = false;
    m.screen.WriteLine("^C", m.consoleAttribute);
    status = kBreakExitStatus;
  }
  m.exitStatus = status;
  if (m.endJump == nullptr) {
    std::fprintf(stderr, "tolvek-sim: the program ended outside CallProgram (status %u)\n", status);
    std::abort();
  }
  EndRun();
  std::abort();
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Finds a host file by a DOS path, each part matched without regard to case. The drive and
// its root are the host directory; as on DOS, ".." at the root stays at the root.
uint16_t FindHostFile(const std::string& dosName, std::filesystem::path& found) {
  namespace fs = std::filesystem;
  const fs::path root =
      M().config.hostDirectory.empty() ? fs::path(".") : fs::path(M().config.hostDirectory);
  std::string name = dosName;
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  for (char& c : name)
    if (c == '\\') c = '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const size_t end = slash == std::string::npos ? name.size() : slash;
    if (end > start) parts.push_back(name.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return kDosFileNotFound;
  std::vector<fs::path> walked;  // the directories entered below the root
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i] == "." || parts[i] == "..") {
      if (last) return kDosFileNotFound;  // a directory, not a file
      if (parts[i] == ".." && !walked.empty()) walked.pop_back();
      continue;
    }
    const fs::path at = walked.empty() ? root : walked.back();
    std::error_code error;
    bool matched = false;
    for (const auto& entry : fs::directory_iterator(at, error)) {
      if (UpperAscii(entry.path().filename().string()) != UpperAscii(parts[i])) continue;
      if (last ? !entry.is_regular_file(error) : !entry.is_directory(error)) continue;
      if (last) {
        found = entry.path();
      } else {
        walked.push_back(entry.path());
      }
      matched = true;
      break;
    }
    if (!matched) return last ? kDosFileNotFound : kDosPathNotFound;
  }
  return 0;
}

}  // namespace

Nanoseconds TickTime(Nanoseconds firstTickAt, int64_t n) {
  const __int128 scaled = static_cast<__int128>(n) * 65536 * kSecond / 1193182;
  return firstTickAt + static_cast<Nanoseconds>(scaled);
}

// ---- Building the machine ------------------------------------------------------------------

namespace {

// The BIOS table entry and UART base of COM n (from 0): 0 where the machine has none.
uint16_t BaseOf(const MachineConfig& config, int n) {
  const ComConfig& com = config.com[n];
  if (com.kind == UartKind::None) return 0;
  return com.base != 0 ? com.base : kStandardSerialBase[n];
}

std::string ComText(int n, uint16_t base) {
  return "COM" + std::to_string(n + 1) + "'s UART at 0x" + Hex4(base);
}

void ResetClockAndInterrupts() {
  Machine& m = M();
  m.now = 0;
  m.nextTick = 0;
  m.breakPressed = false;
  m.picMask = m.config.startPicMask;
  m.picRequested = 0;
  m.picInService = 0;
  m.interruptsEnabled = true;
  m.inHandler = false;
}

// Interrupt vectors and the BIOS data area as DOS leaves them for a program.
void ResetLowMemory() {
  Machine& m = M();
  std::fill(m.low.begin(), m.low.end(), 0);
  for (int n = 0; n < 256; ++n) SetVector(static_cast<uint8_t>(n), kIretStub);
  SetVector(kTimerVector, kBiosTimerHandler);
  SetVector(kKeyboardVector, kBiosKeyboardHandler);
  SetVector(kBreakVector, kDosBreakHandler);
  SetVector(kCtrlCVector, kDosCtrlCHandler);
  SetVector(kCriticalErrorVector, kDosCriticalErrorHandler);
  for (int n = 0; n < 256; ++n) m.startVectors[n] = Vector(static_cast<uint8_t>(n));
  SetTickCount(m.config.startTickCount);
  for (int i = 0; i < kBiosSerialEntries; ++i)
    SetLowWord(kBiosSerialTable + 2u * i, BaseOf(m.config, i));
  SetLowWord(kBiosParallelTable, kStandardParallelBase);
}

// A UART as the BIOS and an earlier program left it, with its peer plugged in.
void ResetUart(int n) {
  Machine& m = M();
  const ComConfig& com = m.config.com[n];
  sim::Uart& uart = m.uarts[n];
  m.links[n].index = n;
  m.links[n].wakeAt = kNever;
  uart.Reset(com.kind, BaseOf(m.config, n), com.ctsIdle);
  bool changed = false;
  uart.Write(uartreg::kLineControl, uartbits::kLcrDlab, 0);
  uart.Write(uartreg::kData, static_cast<uint8_t>(com.divisor), 0);
  uart.Write(uartreg::kInterruptEnable, static_cast<uint8_t>(com.divisor >> 8), 0);
  uart.Write(uartreg::kLineControl, com.lineControl, 0);
  uart.Write(uartreg::kModemControl, com.modemControl, 0);
  if (com.fifoControl) uart.Write(uartreg::kFifoControl, *com.fifoControl, 0);
  uart.Read(uartreg::kModemStatus, 0, changed);
  if (com.waitingByte) uart.PutReceived(*com.waitingByte);
  if (com.peer != nullptr && uart.Present()) {
    uart.Attach(com.peer);
    uart.Read(uartreg::kModemStatus, 0, changed);
  }
}

// Peers connect once every UART is in place; each then hears of the lines already on.
void ConnectPeers() {
  Machine& m = M();
  for (int i = 0; i < 4; ++i) {
    Peer* peer = m.config.com[i].peer;
    if (peer == nullptr || !m.uarts[i].Present()) continue;
    peer->Connect(m.links[i]);
    m.uarts[i].TellPeerLines();
  }
}

// The screen the program finds, and its console colours: those under the cursor, without
// blink (a graphics mode is switched to text in the standard colours).
void ResetScreen() {
  Machine& m = M();
  const MachineConfig& config = m.config;
  m.screen.Reset(config.graphicsModeAtStart, config.startAttribute, config.startCursorRow, 0);
  for (size_t row = 0; row < config.startScreen.size() && row < kScreenRows; ++row)
    m.screen.PutText(static_cast<int>(row), 0, config.startScreen[row], config.startAttribute);
  const uint8_t underCursor = m.screen.At(m.screen.CursorRow(), m.screen.CursorColumn()).attribute;
  m.consoleAttribute = config.graphicsModeAtStart
                           ? kTextModeAttribute
                           : static_cast<uint8_t>(underCursor & ~kBlinkAttribute);
}

void ResetDos() {
  Machine& m = M();
  m.commandTail.assign(m.config.commandTail.begin(), m.config.commandTail.end());
  if (m.commandTail.size() > kDosMaxCommandTail) m.commandTail.resize(kDosMaxCommandTail);
  m.fileOpen = false;
  m.file = std::vector<uint8_t>();  // no storage left from an earlier run
  m.filePosition = 0;
  m.fileErrorSite = FarAddress{0, 0};
  m.standardOutput.clear();
  m.lines.clear();
  m.breakFlag = false;
}

void ResetRunControl() {
  Machine& m = M();
  m.endJump = nullptr;
  m.exitStatus.reset();
  m.idleStreak = 0;
  m.failures.clear();
  m.failureCounts.clear();
  m.portWrites.clear();
  m.portReads.clear();
  m.timerBody = nullptr;
}

}  // namespace

std::string ConfigError(const MachineConfig& config) {
  if (config.startCursorRow < 0 || config.startCursorRow >= kScreenRows)
    return "the start cursor row " + std::to_string(config.startCursorRow) +
           " is off the screen (0.." + std::to_string(kScreenRows - 1) + ")";
  // Two devices cannot answer at one port. A BIOS table entry with nothing behind it may point
  // anywhere: the devices that are there answer at its ports.
  const auto answers = [&](int n) { return TraitsOf(config.com[n].kind).answers; };
  for (int i = 0; i < 4; ++i) {
    if (!answers(i)) continue;
    const uint16_t base = BaseOf(config, i);
    if (Covers(base, kPicCommandPort) || Covers(base, kPicMaskPort))
      return ComText(i, base) + " would cover the 8259's ports 0x" + Hex4(kPicCommandPort) +
             " and 0x" + Hex4(kPicMaskPort);
    for (int j = 0; j < i; ++j) {
      const uint16_t other = BaseOf(config, j);
      if (answers(j) && (Covers(base, other) || Covers(other, base)))
        return ComText(i, base) + " and " + ComText(j, other) + " share I/O ports";
    }
  }
  return "";
}

void Boot(const MachineConfig& config) {
  const std::string error = ConfigError(config);
  if (!error.empty()) throw std::invalid_argument("machine configuration refused: " + error);
  M().config = config;
  ResetClockAndInterrupts();
  ResetLowMemory();
  for (int i = 0; i < 4; ++i) ResetUart(i);
  ConnectPeers();
  ResetScreen();
  ResetDos();
  ResetRunControl();
  ResetProgramState();
}

std::optional<uint8_t> CallProgram(const std::function<void()>& body) {
  Machine& m = M();
  std::jmp_buf jump;
  std::jmp_buf* outer = m.endJump;
  m.endJump = &jump;
  m.exitStatus.reset();
  if (setjmp(jump) == 0) {
    body();
    m.endJump = outer;
    return std::nullopt;
  }
  m.endJump = outer;
  m.inHandler = false;
  return m.exitStatus;
}

RunResult Finish() {
  Machine& m = M();
  for (int n = 0; n < 256; ++n) {
    const FarAddress now = Vector(static_cast<uint8_t>(n));
    if (!SameAddress(now, m.startVectors[n]))
      Fail("interrupt vector " + Hex4(n).substr(2) + "h not given back",
           AddressText(now) + " instead of " + AddressText(m.startVectors[n]));
  }
  if (m.picMask != m.config.startPicMask)
    Fail("8259 mask not given back",
         Hex4(m.picMask).substr(2) + " instead of " + Hex4(m.config.startPicMask).substr(2));

  RunResult result;
  result.exitStatus = m.exitStatus;
  result.screen = m.screen.Render();
  result.lines = m.lines;
  result.cells = m.screen.CellsView();
  result.cursorRow = m.screen.CursorRow();
  result.cursorColumn = m.screen.CursorColumn();
  result.graphicsMode = m.screen.GraphicsMode();
  result.standardOutput = m.standardOutput;
  result.failures = m.failures;
  for (const auto& [kind, count] : m.failureCounts)
    if (count > 1) result.failures.push_back(kind + ": " + std::to_string(count) + " times");
  for (int i = 0; i < 4; ++i) result.uarts[i] = m.uarts[i].State();
  for (int n = 0; n < 256; ++n) result.vectors[n] = Vector(static_cast<uint8_t>(n));
  result.picMask = m.picMask;
  result.endTime = m.now;
  result.portWrites = m.portWrites;
  result.portReads = m.portReads;
  return result;
}

RunResult Run(const MachineConfig& config) {
  Boot(config);
  CallProgram([] { platform::EndProgram(RunProgram()); });
  // The UARTs go on sending what the program left in them after it ended.
  Machine& m = M();
  Nanoseconds drain = 0;
  for (const sim::Uart& uart : m.uarts) drain = std::max(drain, uart.TimeToDrain(m.now));
  if (drain > 0) AdvanceTime(drain);
  RunResult result = Finish();
  if (!result.exitStatus) result.failures.push_back("the program did not end the process");
  return result;
}

Nanoseconds Now() {
  return M().now;
}

void AdvanceTime(Nanoseconds duration) {
  M().idleStreak = 0;
  RunUntil(M().now + duration);
}

UartState ComState(int com) {
  return M().uarts.at(com - 1).State();
}

PicState Pic() {
  const Machine& m = M();
  return PicState{m.picMask, m.picRequested, m.picInService, m.interruptsEnabled};
}

void SetTimerBody(void (*body)()) {
  M().timerBody = body;
}

const Screen& ScreenView() {
  return M().screen;
}
const std::vector<std::string>& Failures() {
  return M().failures;
}
PeerLink& PeerLinkOf(int com) {
  return M().links.at(com - 1);
}

}  // namespace sim

// ---- The platform operations ---------------------------------------------------------------

namespace platform {

using sim::Activity;
using sim::M;
using sim::Operation;

namespace {
// Whether an argument begins at byte i of the command tail.
bool StartsArgument(const std::vector<uint8_t>& tail, size_t i) {
  return tail[i] > sim::kLastSeparator && (i == 0 || tail[i - 1] <= sim::kLastSeparator);
}
}  // namespace

uint8_t ArgumentCount() {
  const auto& tail = M().commandTail;
  uint8_t count = 0;
  for (size_t i = 0; i < tail.size(); ++i)
    if (StartsArgument(tail, i)) ++count;
  return count;
}

TextView Argument(uint8_t n) {
  const auto& tail = M().commandTail;
  uint8_t count = 0;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (StartsArgument(tail, i) && ++count == n) {
      size_t end = i;
      while (end < tail.size() && tail[end] > sim::kLastSeparator) ++end;
      return TextView{tail.data() + i, static_cast<uint8_t>(end - i)};
    }
  }
  return TextView{tail.data(), 0};
}

uint16_t DosVersion() {
  Operation(sim::kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("DOS version call");
  return static_cast<uint16_t>(M().config.dosMajor | (M().config.dosMinor << 8));
}

bool PacingWanted() {
  return PacingUnderDosVersion(DosVersion());
}

uint16_t OpenFileForReading(TextView name) {
  Operation(sim::kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("file open");
  sim::Machine& m = M();
  m.fileOpen = false;
  uint16_t error = m.config.fileFaults.openError;
  const std::string dosName(reinterpret_cast<const char*>(name.bytes), name.length);
  if (error == 0) {
    if (!m.config.files.empty()) {
      error = sim::kDosFileNotFound;
      for (const auto& [fileName, bytes] : m.config.files) {
        if (sim::UpperAscii(fileName) == sim::UpperAscii(dosName)) {
          m.file = bytes;
          error = 0;
          break;
        }
      }
    } else {
      std::filesystem::path path;
      error = sim::FindHostFile(dosName, path);
      if (error == 0) {
        std::ifstream in(path, std::ios::binary);
        m.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  if (error != 0) {
    m.fileErrorSite = sim::kOpenSite;
    return error;
  }
  m.fileOpen = true;
  m.filePosition = 0;
  return 0;
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  Operation(sim::kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("file read");
  sim::Machine& m = M();
  count = 0;
  if (!m.fileOpen) {
    m.fileErrorSite = sim::kReadSite;
    return sim::kDosInvalidHandle;
  }
  const size_t left = m.file.size() - m.filePosition;
  const size_t take = size < left ? size : left;
  const auto& faults = m.config.fileFaults;
  if (faults.readFailsAt && take > 0 && *faults.readFailsAt >= m.filePosition &&
      *faults.readFailsAt < m.filePosition + take) {
    m.fileErrorSite = sim::kReadSite;
    return faults.readError;
  }
  if (take > 0) std::memcpy(buffer, m.file.data() + m.filePosition, take);
  m.filePosition += take;
  count = static_cast<uint16_t>(take);
  return 0;
}

uint16_t CloseFile() {
  Operation(sim::kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("file close");
  sim::Machine& m = M();
  if (!m.fileOpen) {
    m.fileErrorSite = sim::kCloseSite;
    return sim::kDosInvalidHandle;
  }
  m.fileOpen = false;
  if (m.config.fileFaults.closeError != 0) {
    m.fileErrorSite = sim::kCloseSite;
    return m.config.fileFaults.closeError;
  }
  return 0;
}

FarAddress FileErrorSite() {
  return M().fileErrorSite;
}

void WriteStandardOutput(TextView text) {
  Operation(sim::kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("standard output write");
  M().standardOutput.insert(M().standardOutput.end(), text.bytes, text.bytes + text.length);
}

void EndProgram(uint8_t status) {
  Operation(sim::kCallCost, Activity::Busy);
  sim::EndProcess(status);
}

void ClearScreen() {
  Operation(sim::kLineCost, Activity::Busy);
  sim::CheckServiceAllowed("screen clear");
  sim::Machine& m = M();
  if (m.screen.GraphicsMode()) m.screen.SetTextMode();
  m.screen.Clear(m.consoleAttribute);
}

void WriteLine(TextView text) {
  Operation(sim::kLineCost, Activity::Busy);
  sim::CheckServiceAllowed("console write");
  sim::Machine& m = M();
  const std::string_view bytes(reinterpret_cast<const char*>(text.bytes), text.length);
  m.lines.emplace_back(bytes);
  m.screen.WriteLine(bytes, m.consoleAttribute);
  // A break seen by DOS ends the program here: keyboard input dropped, "^C", status 255.
  if (m.breakFlag) sim::EndProcess(sim::kBreakExitStatus);
}

void WriteFailureLine(TextView text) {
  WriteLine(text);  // one screen, as on DOS
}

uint16_t ReadBiosWord(uint16_t address) {
  Operation(sim::kMemoryCost, Activity::Idle);
  return sim::LowWord(address);
}

void WriteBiosWord(uint16_t address, uint16_t value) {
  Operation(sim::kMemoryCost, Activity::Busy);
  sim::SetLowWord(address, value);
}

void BiosSerialInitialise(uint8_t parameters, uint16_t portIndex) {
  Operation(sim::kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("BIOS serial call");
  sim::Machine& m = M();
  if (portIndex >= sim::kBiosSerialEntries) return;
  const uint16_t base = sim::LowWord(sim::kBiosSerialTable + 2u * portIndex);
  if (base == 0) return;
  const uint16_t divisor = sim::kBiosSerialDivisors[parameters >> sim::kBiosSerialBaudShift];
  const auto write = [&](uint16_t offset, uint8_t value) {
    const uint16_t port = static_cast<uint16_t>(base + offset);
    if (m.config.logPortWrites) m.portWrites.push_back(sim::PortWrite{m.now, port, value, true});
    sim::WriteDevice(sim::DeviceAt(port), port, value);
  };
  write(sim::uartreg::kLineControl, sim::uartbits::kLcrDlab);
  write(sim::uartreg::kData, static_cast<uint8_t>(divisor));
  write(sim::uartreg::kInterruptEnable, static_cast<uint8_t>(divisor >> 8));
  write(sim::uartreg::kLineControl, parameters & sim::kBiosSerialLineBits);
  // The service returns line and modem status, reading (and so clearing) both.
  for (const uint16_t offset : {sim::uartreg::kLineStatus, sim::uartreg::kModemStatus}) {
    const uint16_t port = static_cast<uint16_t>(base + offset);
    bool changed = false;
    sim::ReadDevice(sim::DeviceAt(port), port, changed);
  }
}

uint8_t ReadPort(uint16_t port) {
  sim::Machine& m = M();
  const sim::Device device = sim::DeviceAt(port);
  // Reads where nothing answers are counted loops, never waits.
  Operation(sim::kPortCost, device.kind == sim::Device::Floating ? Activity::Busy : Activity::Idle);
  bool changed = false;
  const uint8_t value = sim::ReadDevice(device, port, changed);
  if (changed) m.idleStreak = 0;
  if (m.config.logPortReads) m.portReads.push_back(sim::PortRead{m.now, port, value});
  return value;
}

void WritePort(uint16_t port, uint8_t value) {
  Operation(sim::kPortCost, Activity::Busy);
  sim::Machine& m = M();
  if (m.config.logPortWrites) m.portWrites.push_back(sim::PortWrite{m.now, port, value, false});
  sim::WriteDevice(sim::DeviceAt(port), port, value);
}

void DisableInterrupts() {
  Operation(sim::kMemoryCost, Activity::Busy);
  M().interruptsEnabled = false;
}

void EnableInterrupts() {
  Operation(sim::kMemoryCost, Activity::Busy);
  if (M().inHandler) return;  // the handler's iret sets the flag again
  M().interruptsEnabled = true;
  sim::TryDeliver();
}

FarAddress GetInterruptVector(uint8_t number) {
  Operation(sim::kCallCost, Activity::Busy);
  return sim::Vector(number);
}

void SetInterruptVector(uint8_t number, FarAddress handler) {
  Operation(sim::kCallCost, Activity::Busy);
  sim::SetVector(number, handler);
}

FarAddress TimerEntry() {
  return sim::kProgramTimerEntry;
}

void IdlePass() {
  Operation(sim::kMemoryCost, Activity::Idle);
}

}  // namespace platform

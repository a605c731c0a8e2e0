// The simulated PC as a whole: its one record, the machine built from a configuration (clock,
// low memory, UARTs with their peers, screen, DOS, run control), a run of the program on it
// and what it leaves, and the checks that fail a run.
#include "testbed/pc/machine.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "run/program.h"

namespace sim {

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

Machine TheMachine;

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

void Fail(const std::string& kind, const std::string& detail) {
  Machine& m = M();
  if (m.failureCounts[kind]++ > 0) return;
  m.failures.push_back(TimeText(m.now) + ": " + kind + (detail.empty() ? "" : " (" + detail + ")"));
}

// A DOS or BIOS service, a console write or a file operation: not while the program's timer
// handler is installed (its mask keeps the keyboard and disk interrupts off).
void CheckServiceAllowed(const char* what) {
  if (TimerHookedByProgram()) Fail(std::string(what) + " while the timer handler is installed");
}

[[noreturn]] void EndRun() {
  Machine& m = M();
  std::longjmp(*m.endJump, 1);
}

void EndProcess(uint8_t status) {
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
  m.nextTickAt = TickTime(m.config.firstTickAt, 0);
  ++EventsMoved;  // the next event the last machine had is gone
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

// The PC the program sees on a host build: platform.h over the host's system calls. The
// interrupt controller's mask and end-of-interrupt, the interrupt vectors and the interrupt
// flag are kept here, so that the program's own timer handling works as written: a real
// 54.9 ms clock raises IRQ0, and the tick is run, in the program's thread, by the next port
// read or idle pass to whatever the timer vector holds.
#include "platform/host/host.h"
#include "platform/platform.h"

namespace host {

namespace {

constexpr FarAddress kBiosTimerHandler{0xFEA5, 0xF000};
constexpr FarAddress kProgramTimerEntry{0x0100, 0x0F00};
constexpr uint8_t kTimerVector = 0x08;

constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kIrq0 = 0x01;
constexpr uint8_t kPicMaskAtStart = 0xB8;  // timer, keyboard, cascade and COM1/COM2 served

// Tick n is due n * 65536 / 1193182 s after the start.
constexpr int64_t kTimerInputHz = 1193182;
constexpr int64_t kTicksDivisor = 65536;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// The BIOS data area 0x0400..0x04FF.
constexpr uint16_t kBiosDataStart = 0x0400;
constexpr uint16_t kBiosDataSize = 0x0100;
constexpr uint16_t kSerialTableEnd = 0x0408;  // four words from 0x0400
constexpr uint16_t kTickCountLow = 0x046C;
constexpr uint16_t kTickCountHigh = 0x046E;
constexpr uint32_t kTicksPerDay = 0x001800B0;

struct PcRecord {
  bool interruptsEnabled;
  uint8_t picMask;
  bool timerRequested;
  bool timerInService;
  FarAddress vectors[256];
  uint8_t biosData[kBiosDataSize];
  int64_t clockStart;
  int64_t nextTick;  // index of the next tick due
};
PcRecord Pc;

int64_t TickDue(int64_t n) {
  return Pc.clockStart + n * kTicksDivisor * kMicrosecondsPerSecond / kTimerInputHz;
}

bool Same(FarAddress a, FarAddress b) {
  return a.offset == b.offset && a.segment == b.segment;
}

uint16_t BiosWord(uint16_t address) {
  const uint16_t i = static_cast<uint16_t>(address - kBiosDataStart);
  return static_cast<uint16_t>(Pc.biosData[i] | (Pc.biosData[i + 1] << 8));
}

void SetBiosWord(uint16_t address, uint16_t value) {
  const uint16_t i = static_cast<uint16_t>(address - kBiosDataStart);
  Pc.biosData[i] = static_cast<uint8_t>(value & 0xFF);
  Pc.biosData[i + 1] = static_cast<uint8_t>(value >> 8);
}

bool InBiosData(uint16_t address) {
  return address >= kBiosDataStart && address <= kBiosDataStart + kBiosDataSize - 2;
}

// What the BIOS's own timer handler does: count the time of day and acknowledge.
void BiosTimerTick() {
  uint32_t count =
      BiosWord(kTickCountLow) | (static_cast<uint32_t>(BiosWord(kTickCountHigh)) << 16);
  count = count + 1 >= kTicksPerDay ? 0 : count + 1;
  SetBiosWord(kTickCountLow, static_cast<uint16_t>(count & 0xFFFF));
  SetBiosWord(kTickCountHigh, static_cast<uint16_t>(count >> 16));
}

}  // namespace

void StartPc() {
  Pc = PcRecord{};
  Pc.interruptsEnabled = true;
  Pc.picMask = kPicMaskAtStart;
  for (FarAddress& vector : Pc.vectors) vector = FarAddress{0, 0};
  Pc.vectors[kTimerVector] = kBiosTimerHandler;
  Pc.clockStart = sys::NowMicroseconds();
  Pc.nextTick = 1;
}

int64_t NextTickDue() {
  return TickDue(Pc.nextTick);
}

bool ServiceTimer() {
  const int64_t now = sys::NowMicroseconds();
  if (now >= TickDue(Pc.nextTick)) {
    Pc.timerRequested = true;
    ++Pc.nextTick;
    // Ticks missed while the process did not run are lost, as a masked IRQ's are.
    if (now >= TickDue(Pc.nextTick))
      Pc.nextTick =
          (now - Pc.clockStart) * kTimerInputHz / (kTicksDivisor * kMicrosecondsPerSecond) + 1;
  }
  if (!Pc.timerRequested || !Pc.interruptsEnabled || (Pc.picMask & kIrq0) || Pc.timerInService)
    return false;
  Pc.timerRequested = false;
  const FarAddress handler = Pc.vectors[kTimerVector];
  if (Same(handler, kProgramTimerEntry)) {
    Pc.timerInService = true;  // until the handler's end of interrupt
    TimerTick();
  } else if (Same(handler, kBiosTimerHandler)) {
    BiosTimerTick();
  }
  return true;
}

void WaitForTick() {
  if (ServiceTimer()) return;
  (void)sys::WaitForDevice(NextTickDue(), false, false);
  ServiceTimer();
}

}  // namespace host

namespace platform {

uint16_t DosVersion() {
  // 6.22 sends at line speed; 5.0 paces every byte to a tick.
  return host::Options.paced ? 0x0005 : 0x1606;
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

uint16_t ReadBiosWord(uint16_t address) {
  if (address >= host::kBiosDataStart && address < host::kSerialTableEnd && address % 2 == 0)
    return host::PortTableEntry(static_cast<uint8_t>((address - host::kBiosDataStart) / 2 + 1));
  return host::InBiosData(address) ? host::BiosWord(address) : 0;
}

void WriteBiosWord(uint16_t address, uint16_t value) {
  if (host::InBiosData(address) && address >= host::kSerialTableEnd)
    host::SetBiosWord(address, value);
}

void BiosSerialInitialise(uint8_t parameters, uint16_t portIndex) {
  if (portIndex < host::kPortCount && host::PortTableEntry(static_cast<uint8_t>(portIndex + 1)))
    host::FrontBiosInitialise(parameters);
}

uint8_t ReadPort(uint16_t port) {
  host::ServiceTimer();
  if (host::FrontHolds(port)) return host::FrontRead(port);
  if (port == host::kPicMaskPort) return host::Pc.picMask;
  return 0xFF;  // nothing at this address
}

void WritePort(uint16_t port, uint8_t value) {
  if (host::FrontHolds(port)) {
    host::FrontWrite(port, value);
  } else if (port == host::kPicMaskPort) {
    host::Pc.picMask = value;
  } else if (port == host::kPicCommandPort && value == host::kEndOfInterrupt) {
    host::Pc.timerInService = false;
  }
}

void DisableInterrupts() {
  host::Pc.interruptsEnabled = false;
}

void EnableInterrupts() {
  host::Pc.interruptsEnabled = true;
  host::ServiceTimer();
}

FarAddress GetInterruptVector(uint8_t number) {
  return host::Pc.vectors[number];
}

void SetInterruptVector(uint8_t number, FarAddress handler) {
  if (number == host::kTimerVector && host::Same(handler, host::kProgramTimerEntry) &&
      !host::Same(host::Pc.vectors[number], handler)) {
    host::ProgressBegin();
    host::TransactionBegins();
  }
  if (number == host::kTimerVector && !host::Same(handler, host::kProgramTimerEntry) &&
      host::Same(host::Pc.vectors[number], host::kProgramTimerEntry))
    host::TransactionEnds();
  host::Pc.vectors[number] = handler;
}

FarAddress TimerEntry() {
  return host::kProgramTimerEntry;
}

void IdlePass() {
  host::WaitForTick();
}

}  // namespace platform

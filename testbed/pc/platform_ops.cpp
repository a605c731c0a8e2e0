// The platform operations (platform/platform.h) on the simulated PC: the command tail, DOS's
// version, file and console services, the BIOS data area and serial initialise, the I/O ports,
// the interrupt flag and vectors. Each costs its time on the machine's clock.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "testbed/pc/machine.h"

namespace platform {

using sim::Activity;
using sim::M;
using sim::Operation;

namespace {

// What a platform operation costs in virtual time.
constexpr sim::Nanoseconds kPortCost = 1 * sim::kMicrosecond;
constexpr sim::Nanoseconds kMemoryCost = 100;  // a BIOS data area word, an idle pass, CLI/STI
constexpr sim::Nanoseconds kCallCost = 20 * sim::kMicrosecond;   // a DOS or BIOS service
constexpr sim::Nanoseconds kLineCost = 200 * sim::kMicrosecond;  // a line written to the screen
// Where the program's file calls sit, for the run-time error report.
constexpr FarAddress kOpenSite{0x0A31, 0x0B70};
// The three sites share a segment and differ only in offset, so the error report can tell a failed
// open, read or close apart.
constexpr FarAddress kReadSite{0x0A5C, 0x0B70};
constexpr FarAddress kCloseSite{0x0A88, 0x0B70};

// Whether an argument begins at byte i of the command tail.
bool StartsArgument(const std::vector<uint8_t>& tail, size_t i) {
  // A start is a byte above 0x20 with a separator or the tail's edge on its left. In " A  BC" that
  // holds at i = 1 and i = 4, so runs of separators make no empty arguments. The i == 0 test must
  // come first to keep tail[i - 1] in range.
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

// Arguments are numbered from 1. The view points into the machine's commandTail and copies
// nothing, so it is good only while that vector stays unchanged.
TextView Argument(uint8_t n) {
  const auto& tail = M().commandTail;
  uint8_t count = 0;
  for (size_t i = 0; i < tail.size(); ++i) {
    // ++count runs only when a start is found, because && stops before it otherwise. With n = 0 or
    // n past the last argument nothing matches and the empty view below is returned.
    if (StartsArgument(tail, i) && ++count == n) {
      size_t end = i;
      while (end < tail.size() && tail[end] > sim::kLastSeparator) ++end;
      return TextView{tail.data() + i, static_cast<uint8_t>(end - i)};
    }
  }
  return TextView{tail.data(), 0};
}

uint16_t DosVersion() {
  Operation(kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("DOS version call");
  // The major version goes in the low byte, the minor in the high one: 5.0 gives 0x0005, 3.30
  // gives 0x1E03.
  return static_cast<uint16_t>(M().config.dosMajor | (M().config.dosMinor << 8));
}

bool PacingWanted() {
  return PacingUnderDosVersion(DosVersion());
}

uint16_t OpenFileForReading(TextView name) {
  Operation(kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("file open");
  sim::Machine& m = M();
  // The machine has one file slot. An earlier file is given up before the lookup, so a failed open
  // leaves nothing open and later reads get kDosInvalidHandle.
  m.fileOpen = false;
  // An injected error wins over the lookup: neither the configured files nor the host directory is
  // searched then.
  uint16_t error = m.config.fileFaults.openError;
  const std::string dosName(reinterpret_cast<const char*>(name.bytes), name.length);
  if (error == 0) {
    if (!m.config.files.empty()) {
      error = sim::kDosFileNotFound;
      for (const auto& [fileName, bytes] : m.config.files) {
        if (sim::UpperAscii(fileName) == sim::UpperAscii(dosName)) {
          // The whole content is taken at open; ReadFile then works from memory alone.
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
    // Successful calls leave the site as it was, so FileErrorSite is meaningful only after a
    // failure.
    m.fileErrorSite = kOpenSite;
    return error;
  }
  m.fileOpen = true;
  m.filePosition = 0;
  return 0;
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  Operation(kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("file read");
  sim::Machine& m = M();
  // Set before the early returns, so a failed read reports 0 bytes.
  count = 0;
  if (!m.fileOpen) {
    m.fileErrorSite = kReadSite;
    return sim::kDosInvalidHandle;
  }
  // filePosition grows by at most `left`, so it stays within the file and this cannot wrap. At the
  // end of the file take is 0, and the read succeeds with count 0.
  const size_t left = m.file.size() - m.filePosition;
  const size_t take = size < left ? size : left;
  const auto& faults = m.config.fileFaults;
  // The fault strikes when its offset lies in the range about to be read. At position 512 with 512
  // bytes to take, an offset of 600 fails this read, while 1024 waits for the next one. The
  // position does not move, so a retry of the same read fails again.
  if (faults.readFailsAt && take > 0 && *faults.readFailsAt >= m.filePosition &&
      *faults.readFailsAt < m.filePosition + take) {
    m.fileErrorSite = kReadSite;
    return faults.readError;
  }
  if (take > 0) std::memcpy(buffer, m.file.data() + m.filePosition, take);
  m.filePosition += take;
  count = static_cast<uint16_t>(take);
  return 0;
}

uint16_t CloseFile() {
  Operation(kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("file close");
  sim::Machine& m = M();
  if (!m.fileOpen) {
    m.fileErrorSite = kCloseSite;
    return sim::kDosInvalidHandle;
  }
  // Cleared before the injected fault is looked at, so a second close after a failed one gives
  // kDosInvalidHandle.
  m.fileOpen = false;
  if (m.config.fileFaults.closeError != 0) {
    m.fileErrorSite = kCloseSite;
    return m.config.fileFaults.closeError;
  }
  return 0;
}

FarAddress FileErrorSite() {
  return M().fileErrorSite;
}

void WriteStandardOutput(TextView text) {
  Operation(kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("standard output write");
  M().standardOutput.insert(M().standardOutput.end(), text.bytes, text.bytes + text.length);
}

void EndProgram(uint8_t status) {
  Operation(kCallCost, Activity::Busy);
  sim::EndProcess(status);
}

void ClearScreen() {
  Operation(kLineCost, Activity::Busy);
  sim::CheckServiceAllowed("screen clear");
  sim::Machine& m = M();
  // SetTextMode fills the cells with kTextModeAttribute, so Clear has to follow it for the
  // console's own attribute to remain.
  if (m.screen.GraphicsMode()) m.screen.SetTextMode();
  m.screen.Clear(m.consoleAttribute);
}

void WriteLine(TextView text) {
  Operation(kLineCost, Activity::Busy);
  sim::CheckServiceAllowed("console write");
  sim::Machine& m = M();
  const std::string_view bytes(reinterpret_cast<const char*>(text.bytes), text.length);
  // Recorded and drawn before the break check below, so the line at which a break ends the program
  // still appears in the results.
  m.lines.emplace_back(bytes);
  m.screen.WriteLine(bytes, m.consoleAttribute);
  // A break seen by DOS ends the program here: keyboard input dropped, "^C", status 255.
  if (m.breakFlag) sim::EndProcess(sim::kBreakExitStatus);
}

void WriteFailureLine(TextView text) {
  WriteLine(text);  // one screen, as on DOS
}

uint16_t ReadBiosWord(uint16_t address) {
  // Idle, so a loop that polls the tick count lets the clock skip ahead. The time passes before
  // the word is read, so a tick due within it is already counted.
  Operation(kMemoryCost, Activity::Idle);
  return sim::LowWord(address);
}

void WriteBiosWord(uint16_t address, uint16_t value) {
  Operation(kMemoryCost, Activity::Busy);
  sim::SetLowWord(address, value);
}

void BiosSerialInitialise(uint8_t parameters, uint16_t portIndex) {
  Operation(kCallCost, Activity::Busy);
  sim::CheckServiceAllowed("BIOS serial call");
  sim::Machine& m = M();
  if (portIndex >= sim::kBiosSerialEntries) return;
  // The base comes from the BIOS data area, so an entry the program has rewritten is the one used.
  const uint16_t base = sim::LowWord(sim::kBiosSerialTable + 2u * portIndex);
  if (base == 0) return;
  // For parameters 0xE3 the top three bits are 7, which selects divisor 12 (9600 baud), and the
  // low five are 0x03 (8N1). Three bits cannot index past the eight entries.
  const uint16_t divisor = sim::kBiosSerialDivisors[parameters >> sim::kBiosSerialBaudShift];
  const auto write = [&](uint16_t offset, uint8_t value) {
    const uint16_t port = static_cast<uint16_t>(base + offset);
    if (m.config.logPortWrites) m.portWrites.push_back(sim::PortWrite{m.now, port, value, true});
    sim::WriteDevice(sim::DeviceAt(port), port, value);
  };
  // With DLAB set, offsets 0 and 1 reach the divisor's two bytes. The last write sets the line
  // format and, as its mask drops bit 7, clears DLAB; otherwise the program's next data byte would
  // change the divisor.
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
  Operation(kPortCost, device.kind == sim::Device::Floating ? Activity::Busy : Activity::Idle);
  bool changed = false;
  const uint8_t value = sim::ReadDevice(device, port, changed);
  // A read that took a byte or cleared status bits is progress, not waiting, so the run of idle
  // operations starts again.
  if (changed) m.idleStreak = 0;
  if (m.config.logPortReads) m.portReads.push_back(sim::PortRead{m.now, port, value});
  return value;
}

void WritePort(uint16_t port, uint8_t value) {
  // The time passes first, so events due within it run before the device sees the value, and the
  // log holds the time of the write itself.
  Operation(kPortCost, Activity::Busy);
  sim::Machine& m = M();
  if (m.config.logPortWrites) m.portWrites.push_back(sim::PortWrite{m.now, port, value, false});
  sim::WriteDevice(sim::DeviceAt(port), port, value);
}

void DisableInterrupts() {
  Operation(kMemoryCost, Activity::Busy);
  M().interruptsEnabled = false;
}

void EnableInterrupts() {
  Operation(kMemoryCost, Activity::Busy);
  if (M().inHandler) return;  // the handler's iret sets the flag again
  M().interruptsEnabled = true;
  // Requests that gathered while the flag was off are delivered now, without waiting for another
  // event.
  sim::TryDeliver();
}

FarAddress GetInterruptVector(uint8_t number) {
  Operation(kCallCost, Activity::Busy);
  return sim::Vector(number);
}

void SetInterruptVector(uint8_t number, FarAddress handler) {
  // There is no CheckServiceAllowed here: a program gives the timer vector back while its own
  // handler is still installed, and the check would fail that call.
  Operation(kCallCost, Activity::Busy);
  sim::SetVector(number, handler);
}

FarAddress TimerEntry() {
  return sim::kProgramTimerEntry;
}

void IdlePass() {
  Operation(kMemoryCost, Activity::Idle);
}

}  // namespace platform

// The UART front: a 16550A as the program's serial code drives it, over the host's serial
// device. Line control and divisor become the device's speed and format; DTR and RTS become its
// modem outputs and CTS, DSR, RI and DCD are read from it; the data register writes to the
// device and reads what it received; line status tells whether data waits and whether the OS
// can take a byte; loopback stays inside the front.
//
// Waiting: the program polls the status registers in its wait loops. When one is read again
// with no other register touched in between, the program is waiting, and the front sleeps until
// the next timer tick or until the device can be read or written, so a wait costs no CPU.
#include <stdint.h>

#include "platform/host/host.h"

namespace host {

namespace {

// Register offsets from the base.
namespace reg {
constexpr uint16_t Data = 0;             // receive / transmit; divisor low while DLAB
constexpr uint16_t InterruptEnable = 1;  // divisor high while DLAB
constexpr uint16_t InterruptId = 2;      // read; FIFO control when written
constexpr uint16_t LineControl = 3;
constexpr uint16_t ModemControl = 4;
constexpr uint16_t LineStatus = 5;
constexpr uint16_t ModemStatus = 6;
constexpr uint16_t Scratch = 7;
constexpr uint16_t Span = 8;
}  // namespace reg

namespace lcr {
constexpr uint8_t WordLength = 0x03;  // 5 + value data bits
constexpr uint8_t TwoStopBits = 0x04;
constexpr uint8_t Parity = 0x08;
constexpr uint8_t EvenParity = 0x10;
constexpr uint8_t StickParity = 0x20;
constexpr uint8_t DivisorLatch = 0x80;
}  // namespace lcr
namespace mcr {
constexpr uint8_t Dtr = 0x01;
constexpr uint8_t Rts = 0x02;
constexpr uint8_t Out1 = 0x04;
constexpr uint8_t Out2 = 0x08;
constexpr uint8_t Loopback = 0x10;
}  // namespace mcr
namespace lsr {
constexpr uint8_t DataReady = 0x01;
constexpr uint8_t Overrun = 0x02;
constexpr uint8_t HoldingEmpty = 0x20;
constexpr uint8_t TransmitterEmpty = 0x40;
}  // namespace lsr
namespace msr {
constexpr uint8_t DeltaBits = 0x0F;  // CTS, DSR, trailing RI, DCD changed since the last read
constexpr uint8_t Cts = 0x10;
constexpr uint8_t Dsr = 0x20;
constexpr uint8_t Ri = 0x40;
constexpr uint8_t Dcd = 0x80;
}  // namespace msr
namespace fcr {
constexpr uint8_t Enable = 0x01;
constexpr uint8_t ClearReceive = 0x02;
constexpr uint8_t ClearTransmit = 0x04;
}  // namespace fcr
namespace iir {
constexpr uint8_t NonePending = 0x01;
constexpr uint8_t FifosOn = 0xC0;
}  // namespace iir

constexpr uint8_t kFifoSize = 16;
constexpr int32_t kDivisorClock = 115200;
// The holding register counts as empty only once the OS holds no byte of the device's: the
// program tests CTS before every byte, so a register that drops CTS gets at most one byte more,
// as from a 16550A.
constexpr uint32_t kOutputQueueLimit = 0;
// How often CTS, which the OS cannot wait on, is looked at again while it is off.
constexpr int64_t kCtsRecheckMicroseconds = 1000;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kBitsPerCharacter = 11;  // start, 8 data, parity, stop
constexpr int64_t kShortestSleep = 100;    // microseconds

struct FrontRecord {
  bool attached;
  bool gone;
  bool modemLinesKnown;
  uint16_t base;
  uint8_t lineControl, modemControl, interruptEnable, scratch;
  uint16_t divisor;
  bool fifoOn;
  bool deviceDtr, deviceRts, deviceOutputsKnown;
  sys::LineSettings applied;
  uint8_t holding;
  bool holdingFull;
  uint8_t receive[kFifoSize];
  uint8_t receiveCount;
  bool overrun;
  uint8_t lastReceived;
  uint8_t lastModemStatus;
  uint8_t statusReadsSince;  // one bit per status register read since another register
  bool ctsOff;               // as last seen, to choose the wait
  uint32_t queued;           // bytes the OS held at the last look
};
FrontRecord Front;

uint8_t Bit(uint16_t offset) {
  return static_cast<uint8_t>(1u << offset);
}

bool Loopback() {
  return (Front.modemControl & mcr::Loopback) != 0;
}

void MarkGone(sys::DeviceStatus status) {
  if (status != sys::DeviceStatus::Gone || Front.gone) return;
  Front.gone = true;
  Front.holdingFull = false;
}

void PushReceived(uint8_t byte) {
  if (Front.receiveCount == kFifoSize) {
    Front.overrun = true;
    return;
  }
  Front.receive[Front.receiveCount++] = byte;
}

uint8_t PopReceived() {
  const uint8_t byte = Front.receive[0];
  for (uint8_t i = 1; i < Front.receiveCount; ++i) Front.receive[i - 1] = Front.receive[i];
  --Front.receiveCount;
  return byte;
}

// Bytes waiting in the device come into the receive FIFO (never in loopback).
void FillReceive() {
  if (Front.gone || Loopback() || Front.receiveCount == kFifoSize) return;
  size_t count = 0;
  MarkGone(
      sys::ReadDevice(Front.receive + Front.receiveCount, kFifoSize - Front.receiveCount, count));
  if (!Front.gone) Front.receiveCount = static_cast<uint8_t>(Front.receiveCount + count);
}

void FlushHolding() {
  if (!Front.holdingFull || Front.gone) return;
  bool taken = false;
  MarkGone(sys::WriteDevice(Front.holding, taken));
  if (Front.gone || !taken) return;
  Front.holdingFull = false;
  ProgressByteSent();
}

void ApplyLineSettings() {
  if (Front.divisor == 0 || Front.gone) return;
  const uint8_t lc = Front.lineControl;
  sys::LineSettings settings{};
  settings.baud = static_cast<uint32_t>(kDivisorClock / Front.divisor);
  settings.dataBits = static_cast<uint8_t>(5 + (lc & lcr::WordLength));
  settings.stopBits = (lc & lcr::TwoStopBits) ? 2 : 1;
  if (!(lc & lcr::Parity))
    settings.parity = 'N';
  else if (lc & lcr::StickParity)
    settings.parity = (lc & lcr::EvenParity) ? 'S' : 'M';
  else
    settings.parity = (lc & lcr::EvenParity) ? 'E' : 'O';
  const sys::LineSettings& was = Front.applied;
  if (settings.baud == was.baud && settings.dataBits == was.dataBits &&
      settings.parity == was.parity && settings.stopBits == was.stopBits)
    return;
  const sys::DeviceStatus status = sys::ConfigureLine(settings);
  MarkGone(status);
  if (status == sys::DeviceStatus::Ok) Front.applied = settings;
}

// The device's DTR and RTS follow the modem control register, except in loopback.
void ApplyModemOutputs() {
  if (Loopback() || Front.gone) return;
  const bool dtr = (Front.modemControl & mcr::Dtr) != 0;
  const bool rts = (Front.modemControl & mcr::Rts) != 0;
  if (Front.deviceOutputsKnown && dtr == Front.deviceDtr && rts == Front.deviceRts) return;
  const sys::DeviceStatus status = sys::SetModemOutputs(dtr, rts);
  MarkGone(status);
  Front.deviceDtr = dtr;
  Front.deviceRts = rts;
  Front.deviceOutputsKnown = true;
}

uint8_t LineStatus() {
  if (Loopback()) {
    // The transmitter feeds the receiver at once.
    return static_cast<uint8_t>((Front.receiveCount ? lsr::DataReady : 0) | lsr::HoldingEmpty |
                                lsr::TransmitterEmpty);
  }
  FlushHolding();
  FillReceive();
  uint8_t status = Front.receiveCount ? lsr::DataReady : 0;
  if (Front.overrun) status |= lsr::Overrun;
  Front.overrun = false;
  Front.queued = 0;
  if (Front.gone) return static_cast<uint8_t>(status | lsr::HoldingEmpty | lsr::TransmitterEmpty);
  if (!Front.holdingFull) {
    uint32_t queued = 0;
    MarkGone(sys::OutputQueued(queued));
    if (Front.gone || queued <= kOutputQueueLimit) status |= lsr::HoldingEmpty;
    if (Front.gone || queued == 0) status |= lsr::TransmitterEmpty;
    Front.queued = Front.gone ? 0 : queued;
  }
  return status;
}

uint8_t ModemStatus() {
  uint8_t lines = 0;
  if (Loopback()) {
    const uint8_t mc = Front.modemControl;
    if (mc & mcr::Rts) lines |= msr::Cts;
    if (mc & mcr::Dtr) lines |= msr::Dsr;
    if (mc & mcr::Out1) lines |= msr::Ri;
    if (mc & mcr::Out2) lines |= msr::Dcd;
  } else if (!Front.gone && !Front.modemLinesKnown) {
    lines = msr::Cts | msr::Dsr;
  } else if (!Front.gone) {
    sys::ModemLines read{};
    const sys::DeviceStatus status = sys::ReadModemLines(read);
    MarkGone(status);
    if (status == sys::DeviceStatus::Ok)
      lines = static_cast<uint8_t>((read.cts ? msr::Cts : 0) | (read.dsr ? msr::Dsr : 0) |
                                   (read.ri ? msr::Ri : 0) | (read.dcd ? msr::Dcd : 0));
  }
  Front.ctsOff = !Loopback() && !Front.gone && (lines & msr::Cts) == 0;
  // Delta bits: CTS, DSR and DCD on any change, RI when it went off.
  const uint8_t changed = static_cast<uint8_t>((lines ^ Front.lastModemStatus) >> 4);
  uint8_t delta = changed & 0x0B;
  if ((changed & 0x04) && !(lines & msr::Ri)) delta |= 0x04;
  Front.lastModemStatus = lines;
  return static_cast<uint8_t>(lines | (delta & msr::DeltaBits));
}

// The program polls a status register again: sleep until something can have changed.
void WaitForChange() {
  int64_t deadline = NextTickDue();
  int64_t recheck = -1;
  if (Front.queued > kOutputQueueLimit && Front.applied.baud > 0) {
    // Until the bytes the OS holds have left the line.
    recheck = static_cast<int64_t>(Front.queued - kOutputQueueLimit) * kBitsPerCharacter *
              kMicrosecondsPerSecond / Front.applied.baud;
    if (recheck < kShortestSleep) recheck = kShortestSleep;
  }
  if (Front.ctsOff && (recheck < 0 || recheck > kCtsRecheckMicroseconds))
    recheck = kCtsRecheckMicroseconds;
  if (recheck >= 0 && sys::NowMicroseconds() + recheck < deadline)
    deadline = sys::NowMicroseconds() + recheck;
  const bool live = !Front.gone && !Loopback();
  MarkGone(
      sys::WaitForDevice(deadline, live && Front.receiveCount == 0, live && Front.holdingFull));
  ServiceTimer();
}

}  // namespace

void DetachFront() {
  Front = FrontRecord{};
}

void AttachFront(uint16_t base, bool modemLinesKnown) {
  Front = FrontRecord{};
  Front.attached = true;
  Front.base = base;
  Front.modemLinesKnown = modemLinesKnown;
  if (modemLinesKnown) {
    sys::ModemLines lines{};
    if (sys::ReadModemLines(lines) == sys::DeviceStatus::Ok) {
      Front.modemControl =
          static_cast<uint8_t>((lines.dtr ? mcr::Dtr : 0) | (lines.rts ? mcr::Rts : 0));
      Front.deviceDtr = lines.dtr;
      Front.deviceRts = lines.rts;
      Front.deviceOutputsKnown = true;
    }
  }
}

bool FrontHolds(uint16_t port) {
  return Front.attached && port >= Front.base && port < Front.base + reg::Span;
}

bool FrontDeviceGone() {
  return Front.gone;
}

uint8_t FrontRead(uint16_t port) {
  const uint16_t offset = static_cast<uint16_t>(port - Front.base);
  const bool latch = (Front.lineControl & lcr::DivisorLatch) != 0;
  if (offset == reg::LineStatus || offset == reg::ModemStatus) {
    if (Front.statusReadsSince & Bit(offset)) WaitForChange();
    Front.statusReadsSince |= Bit(offset);
    return offset == reg::LineStatus ? LineStatus() : ModemStatus();
  }
  Front.statusReadsSince = 0;
  switch (offset) {
    case reg::Data:
      if (latch) return static_cast<uint8_t>(Front.divisor & 0xFF);
      if (Front.receiveCount == 0) FillReceive();
      if (Front.receiveCount > 0) Front.lastReceived = PopReceived();
      return Front.lastReceived;
    case reg::InterruptEnable:
      return latch ? static_cast<uint8_t>(Front.divisor >> 8) : Front.interruptEnable;
    case reg::InterruptId:
      return static_cast<uint8_t>(iir::NonePending | (Front.fifoOn ? iir::FifosOn : 0));
    case reg::LineControl:
      return Front.lineControl;
    case reg::ModemControl:
      return Front.modemControl;
    default:
      return Front.scratch;
  }
}

void FrontWrite(uint16_t port, uint8_t value) {
  const uint16_t offset = static_cast<uint16_t>(port - Front.base);
  const bool latch = (Front.lineControl & lcr::DivisorLatch) != 0;
  Front.statusReadsSince = 0;
  switch (offset) {
    case reg::Data:
      if (latch) {
        Front.divisor = static_cast<uint16_t>((Front.divisor & 0xFF00) | value);
      } else if (Loopback()) {
        PushReceived(value);
      } else {
        Front.holding = value;  // a byte written while one waits replaces it
        Front.holdingFull = !Front.gone;
        FlushHolding();
      }
      break;
    case reg::InterruptEnable:
      if (latch)
        Front.divisor = static_cast<uint16_t>((Front.divisor & 0x00FF) | (value << 8));
      else
        Front.interruptEnable = value & 0x0F;
      break;
    case reg::InterruptId:  // FIFO control
      Front.fifoOn = (value & fcr::Enable) != 0;
      if (value & fcr::ClearReceive) {
        Front.receiveCount = 0;
        if (!Front.gone) sys::DiscardDeviceInput();
      }
      if (value & fcr::ClearTransmit) Front.holdingFull = false;
      break;
    case reg::LineControl:
      Front.lineControl = value;
      if (!(value & lcr::DivisorLatch)) ApplyLineSettings();
      break;
    case reg::ModemControl:
      Front.modemControl = value & 0x1F;
      ApplyModemOutputs();
      break;
    case reg::LineStatus:
    case reg::ModemStatus:
      break;  // read only
    case reg::Scratch:
      Front.scratch = value;
      break;
  }
}

void FrontBiosInitialise(uint8_t parameters) {
  // Bits 7-5 the speed, 4-3 the parity, 2 the stop bits, 1-0 the word length.
  constexpr uint16_t kBiosDivisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
  Front.divisor = kBiosDivisors[parameters >> 5];
  uint8_t lc = parameters & (lcr::WordLength | lcr::TwoStopBits);
  if (parameters & 0x08) lc |= lcr::Parity | ((parameters & 0x10) ? lcr::EvenParity : 0);
  Front.lineControl = lc;
  Front.statusReadsSince = 0;
  ApplyLineSettings();
}

}  // namespace host

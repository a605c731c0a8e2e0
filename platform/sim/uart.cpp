// The simulated UART: registers, derived status, transmit and receive timing, loopback.
#include "platform/sim/uart.h"

#include <cassert>

namespace sim {

using namespace uartbits;

namespace {

// Must be constexpr, because Read and Write use the result as case labels against the plain port
// offset.
constexpr uint16_t Offset(UartRegister reg) {
  return static_cast<uint16_t>(reg);
}

}  // namespace

LineFormat FormatOf(uint16_t divisor, uint8_t lineControl) {
  LineFormat format{};
  const uint32_t effective = divisor == 0 ? 65536u : divisor;
  // Integer division rounds down: divisor 12 gives 9600, while divisor 0 counts as 65536 and gives
  // 1.
  format.baud = kClockPerSixteen / effective;
  format.dataBits = static_cast<uint8_t>(5 + (lineControl & kLcrWordLength));
  if ((lineControl & kLcrParityEnable) == 0) {
    format.parity = 'N';
  } else if ((lineControl & kLcrStickParity) != 0) {
    // With stick parity the even bit selects a constant level: set means space, clear means mark.
    format.parity = (lineControl & kLcrEvenParity) != 0 ? 'S' : 'M';
  } else {
    format.parity = (lineControl & kLcrEvenParity) != 0 ? 'E' : 'O';
  }
  format.stopBits = (lineControl & kLcrTwoStopBits) != 0 ? 2 : 1;
  return format;
}

Nanoseconds CharacterTime(uint16_t divisor, uint8_t lineControl) {
  const LineFormat format = FormatOf(divisor, lineControl);
  // Counted in half bits: five data bits with "two" stop bits have one and a half.
  int64_t halfBits = 2 * (1 + format.dataBits) + (format.parity != 'N' ? 2 : 0);
  if (format.stopBits == 1) {
    halfBits += 2;
  } else {
    halfBits += format.dataBits == 5 ? 3 : 4;
  }
  // Works from the divisor and not from format.baud, whose rounding would distort the time at
  // large divisors.
  const int64_t effective = divisor == 0 ? 65536 : divisor;
  // For divisor 12 and line control 0x03 this is 20 half bits, so 20 * 12 * 10^9 / 230400 =
  // 1041666 ns. Multiplying first keeps the precision, and the largest product, 24 * 65536 * 10^9,
  // still fits in 64 bits.
  return halfBits * effective * 1'000'000'000 / (2 * static_cast<int64_t>(kClockPerSixteen));
}

// The peer's lines start off, so replacing a CTS that idled on records a delta. The peer is told
// nothing here; with both peerSaw flags cleared, the next NotifyPeerLines reports whichever of RTS
// and DTR are on.
void Uart::Attach(Peer* peer) {
  peer_ = peer;
  peerCts_ = false;
  peerDsr_ = false;
  peerSawRts_ = false;
  peerSawDtr_ = false;
  UpdateModemDeltas();
}

void Uart::Reset(UartKind kind, uint16_t base, bool ctsIdle) {
  kind_ = kind;
  base_ = base;
  peer_ = nullptr;
  ctsIdle_ = ctsIdle;
  divisor_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  scratch_ = 0;
  fcrWritten_ = false;
  lastFcr_ = 0;
  fifoEnabled_ = false;
  lsrErrors_ = 0;
  msrDeltas_ = 0;
  lastRbr_ = 0;
  peerCts_ = false;
  peerDsr_ = false;
  peerSawRts_ = false;
  peerSawDtr_ = false;
  receiver_.clear();
  holding_.clear();
  shifting_ = false;
  shiftByte_ = 0;
  shiftDoneAt_ = kNever;
  shiftFormat_ = LineFormat{};
  arrivals_.clear();
  lineFreeAt_ = 0;
  // Taken last, once mcr_, peer_ and ctsIdle_ have their new values, so that an idle CTS that is
  // on does not count as a change.
  lastLines_ = ModemLines();
}

uint8_t Uart::ModemLines() const {
  // In loopback the four modem outputs feed the four status inputs, and the peer's levels are
  // ignored.
  if ((mcr_ & ModemControl::Loopback) != 0) {
    uint8_t lines = 0;
    if (mcr_ & ModemControl::Rts) lines |= ModemStatus::Cts;
    if (mcr_ & ModemControl::Dtr) lines |= kMsrDsr;
    if (mcr_ & ModemControl::Out1) lines |= kMsrRi;
    if (mcr_ & ModemControl::Out2) lines |= kMsrDcd;
    return lines;
  }
  uint8_t lines = 0;
  if (peer_ != nullptr ? peerCts_ : ctsIdle_) lines |= ModemStatus::Cts;
  if (peer_ != nullptr && peerDsr_) lines |= kMsrDsr;
  return lines;
}

// Must run after every change to mcr_ or to the peer's levels. The bits accumulate until the modem
// status register is read: CTS going on and off again between two reads leaves the delta set
// although the level is back.
void Uart::UpdateModemDeltas() {
  const uint8_t lines = ModemLines();
  const uint8_t changed = lines ^ lastLines_;
  if (changed & ModemStatus::Cts) msrDeltas_ |= 0x01;
  if (changed & kMsrDsr) msrDeltas_ |= 0x02;
  if ((changed & kMsrRi) && !(lines & kMsrRi)) msrDeltas_ |= 0x04;  // trailing edge only
  if (changed & kMsrDcd) msrDeltas_ |= 0x08;
  lastLines_ = lines;
}

void Uart::NotifyPeerLines() {
  // Changes made during loopback stay unreported; the first call after it ends compares with what
  // the peer last saw.
  if (peer_ == nullptr || (mcr_ & ModemControl::Loopback) != 0) return;
  const bool rts = (mcr_ & ModemControl::Rts) != 0;
  const bool dtr = (mcr_ & ModemControl::Dtr) != 0;
  if (rts == peerSawRts_ && dtr == peerSawDtr_) return;
  // Stored before the call, so a peer that leads back here with the same lines is not told twice.
  peerSawRts_ = rts;
  peerSawDtr_ = dtr;
  peer_->ModemLinesChanged(rts, dtr);
}

uint8_t Uart::LineStatus() const {
  uint8_t status = lsrErrors_;
  if (!receiver_.empty()) status |= LineStatus::DataReady;
  // Holding empty comes on as soon as the byte moves to the shift register; transmitter empty must
  // also wait for that byte to leave.
  if (holding_.empty()) status |= LineStatus::HoldingEmpty;
  if (holding_.empty() && !shifting_) status |= LineStatus::TransmitterEmpty;
  return status;
}

// Reports just the highest-priority enabled source: with an overrun and a waiting byte both
// enabled, the answer is line status until the error is read away.
uint8_t Uart::InterruptId() const {
  uint8_t id = kIirNoInterrupt;
  if ((ier_ & kIerLineStatus) && lsrErrors_ != 0) {
    id = kIirLineStatus;
  } else if ((ier_ & kIerReceive) && !receiver_.empty()) {
    id = kIirReceive;
  } else if ((ier_ & kIerTransmit) && holding_.empty()) {
    id = kIirTransmit;
  } else if ((ier_ & kIerModemStatus) && msrDeltas_ != 0) {
    id = kIirModemStatus;
  }
  if (fifoEnabled_) id |= kIirFifosOn;
  return id;
}

uint8_t Uart::Read(uint16_t offset, Nanoseconds, bool& changed) {
  changed = false;
  if (!Present()) return 0xFF;
  // The divisor latch bit turns the first two offsets into the divisor's halves, so a read of
  // offset 0 with it set takes no byte from the receiver.
  const bool dlab = (lcr_ & LineControl::DivisorLatchAccess) != 0;
  switch (offset) {
    case Offset(UartRegister::Data):
      if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      if (!receiver_.empty()) {
        lastRbr_ = receiver_.front();
        receiver_.pop_front();
        changed = true;
      }
      // With nothing waiting, the last byte taken is returned again and changed stays false.
      return lastRbr_;
    case Offset(UartRegister::DivisorHigh):
      if (dlab) return static_cast<uint8_t>(divisor_ >> 8);
      return ier_;
    case Offset(UartRegister::InterruptId):
      return InterruptId();
    case Offset(UartRegister::LineControl):
      return lcr_;
    case Offset(UartRegister::ModemControl):
      return mcr_;
    case Offset(UartRegister::LineStatus): {
      // The status is built before the errors are cleared, so one read reports them and the next
      // does not.
      const uint8_t status = LineStatus();
      if (lsrErrors_ != 0) changed = true;
      lsrErrors_ = 0;
      return status;
    }
    case Offset(UartRegister::ModemStatus): {
      const uint8_t status = static_cast<uint8_t>(ModemLines() | msrDeltas_);
      if (msrDeltas_ != 0) changed = true;
      msrDeltas_ = 0;
      return status;
    }
    case Offset(UartRegister::Scratch):
      // An 8250 has nothing here: the bus does not give back what was written.
      if (kind_ == UartKind::Uart8250) return static_cast<uint8_t>(~scratch_);
      return scratch_;
  }
  assert(false && "UART register offset out of range");
  return 0xFF;
}

void Uart::Write(uint16_t offset, uint8_t value, Nanoseconds now) {
  if (!Present()) return;
  const bool dlab = (lcr_ & LineControl::DivisorLatchAccess) != 0;
  switch (offset) {
    case Offset(UartRegister::Data):
      if (dlab) {
        // Each write replaces one half and keeps the other: 0x0100 followed by a low byte of 0x0C
        // becomes 0x010C.
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        return;
      }
      if (holding_.size() >= (fifoEnabled_ ? kFifoSize : 1)) {
        // A full holding register is overwritten; a full FIFO drops the byte.
        if (fifoEnabled_) return;
        holding_.clear();
      }
      holding_.push_back(value);
      // An idle transmitter takes the byte at once, so without FIFOs two quick writes both fit:
      // one shifting, one holding.
      if (!shifting_) StartShift(now);
      return;
    case Offset(UartRegister::DivisorHigh):
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        ier_ = value & 0x0F;
      }
      return;
    case Offset(UartRegister::FifoControl):
      fcrWritten_ = true;
      lastFcr_ = value;
      // The write is recorded for every UART that is present, but only the 16550A acts on it.
      if (kind_ != UartKind::Uart16550A) return;
      {
        const bool enable = (value & kFcrEnable) != 0;
        // Switching FIFO mode either way discards both queues. A byte already shifting is still
        // sent.
        if (enable != fifoEnabled_) {
          receiver_.clear();
          holding_.clear();
        }
        fifoEnabled_ = enable;
        if (enable && (value & kFcrClearReceive)) receiver_.clear();
        if (enable && (value & kFcrClearTransmit)) holding_.clear();
      }
      return;
    case Offset(UartRegister::LineControl):
      lcr_ = value;
      return;
    case Offset(UartRegister::ModemControl):
      mcr_ = value & kMcrWritable;
      // Deltas come before the notification, because a peer answering with PeerSetCts from inside
      // it is compared against lastLines_.
      UpdateModemDeltas();
      NotifyPeerLines();
      return;
    case Offset(UartRegister::LineStatus):
    case Offset(UartRegister::ModemStatus):
      return;  // status registers take no writes here
    case Offset(UartRegister::Scratch):
      scratch_ = value;
      return;
  }
  assert(false && "UART register offset out of range");
}

void Uart::StartShift(Nanoseconds now) {
  assert(!shifting_ && !holding_.empty());
  shiftByte_ = holding_.front();
  holding_.pop_front();
  shifting_ = true;
  // Format and end time are fixed here, so changing the divisor or line control later does not
  // affect the byte being sent.
  shiftFormat_ = FormatOf(divisor_, lcr_);
  shiftDoneAt_ = now + CharacterTime(divisor_, lcr_);
}

void Uart::Receive(uint8_t byte) {
  if (receiver_.size() >= (fifoEnabled_ ? kFifoSize : 1)) {
    lsrErrors_ |= kLsrOverrun;
    // The receive buffer register is overwritten; a full FIFO keeps its bytes.
    if (fifoEnabled_) return;
    receiver_.clear();
  }
  receiver_.push_back(byte);
}

Nanoseconds Uart::NextEvent() const {
  Nanoseconds next = shifting_ ? shiftDoneAt_ : kNever;
  if (!arrivals_.empty() && arrivals_.front().at < next) next = arrivals_.front().at;
  return next;
}

// Handles events in time order, the transmitter first on a tie. The time given must stay below
// kNever, which NextEvent returns when nothing is pending.
void Uart::RunEvents(Nanoseconds now) {
  while (NextEvent() <= now) {
    if (shifting_ && (arrivals_.empty() || shiftDoneAt_ <= arrivals_.front().at)) {
      // Copied out first, since StartShift overwrites these fields with the next byte's.
      const Nanoseconds doneAt = shiftDoneAt_;
      const uint8_t byte = shiftByte_;
      const LineFormat format = shiftFormat_;
      shifting_ = false;
      shiftDoneAt_ = kNever;
      // The next byte starts when the last one ended, not at the time of this call, so queued
      // bytes stay back to back even when events run late.
      if (!holding_.empty()) StartShift(doneAt);
      if ((mcr_ & ModemControl::Loopback) != 0) {
        Receive(byte);
      } else if (peer_ != nullptr) {
        peer_->ReceiveByte(byte, format);
      }
    } else {
      const Arrival arrival = arrivals_.front();
      arrivals_.pop_front();
      // In loopback the receiver listens to the transmitter, not to the line.
      if ((mcr_ & ModemControl::Loopback) == 0) Receive(arrival.byte);
    }
  }
}

void Uart::PeerSend(uint8_t byte, Nanoseconds now) {
  // Bytes queue behind each other on the wire: two sent at time 0 with a 1041666 ns character
  // arrive at 1041666 and 2083332. As lineFreeAt_ does not go backwards, the front of arrivals_ is
  // the earliest.
  const Nanoseconds start = lineFreeAt_ > now ? lineFreeAt_ : now;
  lineFreeAt_ = start + CharacterTime(divisor_, lcr_);
  arrivals_.push_back(Arrival{lineFreeAt_, byte});
}

void Uart::PeerSetCts(bool on) {
  peerCts_ = on;
  UpdateModemDeltas();
}

void Uart::PeerSetDsr(bool on) {
  peerDsr_ = on;
  UpdateModemDeltas();
}

// Bypasses wire timing and the loopback test, but the capacity rule holds: without FIFOs a second
// unread byte replaces the first and sets overrun.
void Uart::PutReceived(uint8_t byte) {
  Receive(byte);
}

UartState Uart::State() const {
  UartState state;
  state.kind = kind_;
  state.base = base_;
  state.divisor = divisor_;
  state.lineControl = lcr_;
  state.modemControl = mcr_;
  state.interruptEnable = ier_;
  state.fifoControlWritten = fcrWritten_;
  state.lastFifoControl = lastFcr_;
  state.fifoEnabled = fifoEnabled_;
  state.scratch = scratch_;
  // An absent UART shows 0xFF, as a port read would. Otherwise the status is computed without
  // clearing errors or deltas.
  state.lineStatus = Present() ? LineStatus() : 0xFF;
  state.modemStatus = Present() ? static_cast<uint8_t>(ModemLines() | msrDeltas_) : 0xFF;
  state.receiverCount = receiver_.size();
  state.transmitting = shifting_ || !holding_.empty();
  return state;
}

}  // namespace sim

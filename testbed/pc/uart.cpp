// The simulated UART: registers, derived status, transmit and receive timing, loopback.
#include "testbed/pc/uart.h"

#include <cassert>

namespace sim {

using namespace uartbits;

LineFormat FormatOf(uint16_t divisor, uint8_t lineControl) {
  LineFormat format{};
  // A divisor of 0 counts as 65536, which also keeps the division below defined. Divisor 12 gives
  // 9600 baud.
  const uint32_t effective = divisor == 0 ? 65536u : divisor;
  format.baud = kClockPerSixteen / effective;
  format.dataBits = static_cast<uint8_t>(5 + (lineControl & kLcrWordLength));
  if ((lineControl & kLcrParityEnable) == 0) {
    format.parity = 'N';
  } else if ((lineControl & kLcrStickParity) != 0) {
    // With stick parity the bit is constant, and the even-parity bit picks its level: space when
    // set, mark when clear.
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
  const int64_t effective = divisor == 0 ? 65536 : divisor;
  // For divisor 12 and line control 0x03 there are 20 half bits (start, eight data, one stop),
  // which gives 1,041,666 ns. Multiplying before dividing keeps the fraction until the end, and
  // the product fits easily in 64 bits.
  return halfBits * effective * 1'000'000'000 / (2 * static_cast<int64_t>(kClockPerSixteen));
}

void Uart::Attach(Peer* peer) {
  peer_ = peer;
  peerCts_ = false;
  peerDsr_ = false;
  peerSawRts_ = false;
  peerSawDtr_ = false;
  // A new peer starts with both lines off, so a CTS that was high through ctsIdle_ drops here and
  // leaves its delta bit set. The peer learns of RTS or DTR already on only at the next modem
  // control write.
  UpdateModemDeltas();
}

void Uart::Reset(UartKind kind, uint16_t base, bool ctsIdle) {
  kind_ = kind;
  traits_ = TraitsOf(kind);
  base_ = base;
  peer_ = nullptr;
  ctsIdle_ = ctsIdle;
  regs_ = UartRegisters{};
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
  // Clearing the shifter and arrivals makes the machine's remembered next event stale; this count
  // tells it to search again.
  ++EventsMoved;
  lineFreeAt_ = 0;
  // Taken after the peer, the idle CTS and the registers are set, so the starting levels do not
  // show up as changes.
  lastLines_ = ModemLines();
}

uint8_t Uart::ModemLines() const {
  uint8_t lines = 0;
  // In loopback the UART's own outputs feed its inputs and the peer's lines are hidden, so
  // switching loopback can itself set delta bits.
  if (Loopback()) {
    const uint8_t mcr = regs_.modemControl;
    if (mcr & kMcrRts) lines |= kMsrCts;
    if (mcr & kMcrDtr) lines |= kMsrDsr;
    if (mcr & kMcrOut1) lines |= kMsrRi;
    if (mcr & kMcrOut2) lines |= kMsrDcd;
    return lines;
  }
  if (peer_ != nullptr ? peerCts_ : ctsIdle_) lines |= kMsrCts;
  if (peer_ != nullptr && peerDsr_) lines |= kMsrDsr;
  return lines;
}

void Uart::UpdateModemDeltas() {
  const uint8_t lines = ModemLines();
  const uint8_t changed = lines ^ lastLines_;
  if (changed & kMsrCts) msrDeltas_ |= kMsrDeltaCts;
  if (changed & kMsrDsr) msrDeltas_ |= kMsrDeltaDsr;
  // Ring reports only its fall; the other three lines report a change either way. Bits add up
  // until a modem status read clears them.
  if ((changed & kMsrRi) && !(lines & kMsrRi)) msrDeltas_ |= kMsrTrailingRi;
  if (changed & kMsrDcd) msrDeltas_ |= kMsrDeltaDcd;
  lastLines_ = lines;
}

void Uart::NotifyPeerLines() {
  if (peer_ == nullptr || Loopback()) return;
  const bool rts = (regs_.modemControl & kMcrRts) != 0;
  const bool dtr = (regs_.modemControl & kMcrDtr) != 0;
  // Compared with what the peer last saw, not with the last register value, so changes made in
  // loopback reach it once loopback is off, and only if they still differ.
  if (rts == peerSawRts_ && dtr == peerSawDtr_) return;
  peerSawRts_ = rts;
  peerSawDtr_ = dtr;
  peer_->ModemLinesChanged(rts, dtr);
}

uint8_t Uart::LineStatus() const {
  // Only the error bits are stored; the rest follows from the queues. While the last byte is
  // shifting, the holding bit is set and the transmitter-empty bit is not.
  uint8_t status = lsrErrors_;
  if (!receiver_.empty()) status |= kLsrDataReady;
  if (holding_.empty()) status |= kLsrHoldingEmpty;
  if (holding_.empty() && !shifting_) status |= kLsrTransmitterEmpty;
  return status;
}

uint8_t Uart::InterruptId() const {
  const uint8_t ier = regs_.interruptEnable;
  uint8_t id = kIirNoInterrupt;
  // The order is the priority: the first enabled source that is pending is reported and hides
  // those below it.
  if ((ier & kIerLineStatus) && lsrErrors_ != 0) {
    id = kIirLineStatus;
  } else if ((ier & kIerReceive) && !receiver_.empty()) {
    id = kIirReceive;
  } else if ((ier & kIerTransmit) && holding_.empty()) {
    id = kIirTransmit;
  } else if ((ier & kIerModemStatus) && msrDeltas_ != 0) {
    id = kIirModemStatus;
  }
  if (regs_.fifoEnabled) id |= kIirFifosOn;
  return id;
}

uint8_t Uart::Read(uint16_t offset, Nanoseconds, bool& changed) {
  changed = false;
  if (!traits_.answers) return kFloatingBus;
  switch (offset) {
    case uartreg::kData:
      if (Dlab()) return static_cast<uint8_t>(regs_.divisor);
      if (!receiver_.empty()) {
        lastRbr_ = receiver_.front();
        receiver_.pop_front();
        changed = true;
      }
      // With nothing waiting, the last byte taken is given again and `changed` stays false.
      return lastRbr_;
    case uartreg::kInterruptEnable:
      if (Dlab()) return static_cast<uint8_t>(regs_.divisor >> 8);
      return regs_.interruptEnable;
    case uartreg::kInterruptId:
      return InterruptId();
    case uartreg::kLineControl:
      return regs_.lineControl;
    case uartreg::kModemControl:
      return regs_.modemControl;
    case uartreg::kLineStatus: {
      // Built before the errors are cleared, so the read that clears them still reports them.
      const uint8_t status = LineStatus();
      if (lsrErrors_ != 0) changed = true;
      lsrErrors_ = 0;
      return status;
    }
    case uartreg::kModemStatus: {
      const uint8_t status = static_cast<uint8_t>(ModemLines() | msrDeltas_);
      if (msrDeltas_ != 0) changed = true;
      msrDeltas_ = 0;
      return status;
    }
    case uartreg::kScratch:
      // Without a scratch register the bus does not give back what was written.
      return traits_.keepsScratch ? regs_.scratch : static_cast<uint8_t>(~regs_.scratch);
  }
  assert(false && "UART register offset out of range");
  return kFloatingBus;
}

void Uart::Write(uint16_t offset, uint8_t value, Nanoseconds now) {
  if (!traits_.answers) return;
  switch (offset) {
    case uartreg::kData:
      if (Dlab()) {
        regs_.divisor = static_cast<uint16_t>((regs_.divisor & 0xFF00) | value);
        return;
      }
      if (holding_.size() >= BufferDepth()) {
        // A full holding register is overwritten; a full FIFO drops the byte.
        if (regs_.fifoEnabled) return;
        holding_.clear();
      }
      holding_.push_back(value);
      // An idle shifter takes the byte at once, leaving room for the next. Otherwise RunEvents
      // picks it up when the current character ends.
      if (!shifting_) StartShift(now);
      return;
    case uartreg::kInterruptEnable:
      if (Dlab()) {
        regs_.divisor = static_cast<uint16_t>((regs_.divisor & 0x00FF) | (value << 8));
      } else {
        regs_.interruptEnable = value & kIerWritable;
      }
      return;
    case uartreg::kFifoControl:
      WriteFifoControl(value);
      return;
    case uartreg::kLineControl:
      regs_.lineControl = value;
      return;
    case uartreg::kModemControl:
      regs_.modemControl = value & kMcrWritable;
      // Needed even when RTS and DTR keep their values, since this write may switch loopback and
      // with it the source of the input lines.
      UpdateModemDeltas();
      NotifyPeerLines();
      return;
    case uartreg::kLineStatus:
    case uartreg::kModemStatus:
      return;  // status registers take no writes here
    case uartreg::kScratch:
      regs_.scratch = value;
      return;
  }
  assert(false && "UART register offset out of range");
}

void Uart::WriteFifoControl(uint8_t value) {
  regs_.lastFifoControl = value;
  if (traits_.fifoDepth == 0) return;
  const bool enable = (value & kFcrEnable) != 0;
  // Switching the FIFOs on or off empties both queues, but a byte already in the shifter still
  // goes out.
  if (enable != regs_.fifoEnabled) {
    receiver_.clear();
    holding_.clear();
  }
  regs_.fifoEnabled = enable;
  if (enable && (value & kFcrClearReceive)) receiver_.clear();
  if (enable && (value & kFcrClearTransmit)) holding_.clear();
}

void Uart::StartShift(Nanoseconds now) {
  ++EventsMoved;
  assert(!shifting_ && !holding_.empty());
  shiftByte_ = holding_.front();
  holding_.pop_front();
  shifting_ = true;
  // The format and end time are fixed here, so a new divisor or line control affects the next
  // character, not this one.
  shiftFormat_ = FormatOf(regs_.divisor, regs_.lineControl);
  shiftDoneAt_ = now + CharacterTime(regs_.divisor, regs_.lineControl);
}

void Uart::Receive(uint8_t byte) {
  if (receiver_.size() >= BufferDepth()) {
    // Both cases report the overrun but lose different bytes: the new one with FIFOs on, the
    // unread one with them off.
    lsrErrors_ |= kLsrOverrun;
    // The receive buffer register is overwritten; a full FIFO keeps its bytes.
    if (regs_.fifoEnabled) return;
    receiver_.clear();
  }
  receiver_.push_back(byte);
}

Nanoseconds Uart::TimeToDrain(Nanoseconds now) const {
  if (!shifting_) return 0;
  // With 500,000 ns left in the shifter and two bytes held at 9600 8N1, this gives 500,000 + 2 *
  // 1,041,666 = 2,583,332 ns.
  return shiftDoneAt_ - now +
         static_cast<Nanoseconds>(holding_.size()) *
             CharacterTime(regs_.divisor, regs_.lineControl);
}

void Uart::RunEvents(Nanoseconds now) {
  ++EventsMoved;
  while (NextEvent() <= now) {
    // The earlier of the two events goes first; on a tie the transmitted character ends before the
    // arrival is taken.
    if (shifting_ && (arrivals_.empty() || shiftDoneAt_ <= arrivals_.front().at)) {
      // Copied out because StartShift below overwrites these fields with the next character.
      const Nanoseconds doneAt = shiftDoneAt_;
      const uint8_t byte = shiftByte_;
      const LineFormat format = shiftFormat_;
      shifting_ = false;
      shiftDoneAt_ = kNever;
      // The next character starts when this one ended, not at `now`, so characters follow without
      // gaps even when one call covers several of them.
      if (!holding_.empty()) StartShift(doneAt);
      if (Loopback()) {
        Receive(byte);
      } else if (peer_ != nullptr) {
        peer_->ReceiveByte(byte, format);
      }
    } else {
      const Arrival arrival = arrivals_.front();
      arrivals_.pop_front();
      // In loopback the receiver listens to the transmitter, not to the line.
      if (!Loopback()) Receive(arrival.byte);
    }
  }
}

void Uart::PeerSend(uint8_t byte, Nanoseconds now) {
  ++EventsMoved;
  // Bytes queue on the line: two sent at time 0 at 9600 8N1 arrive at 1,041,666 and 2,083,332 ns.
  // lineFreeAt_ does not go back here, so arrivals_ stays in time order, as RunEvents needs when
  // it looks only at the front.
  const Nanoseconds start = lineFreeAt_ > now ? lineFreeAt_ : now;
  lineFreeAt_ = start + CharacterTime(regs_.divisor, regs_.lineControl);
  arrivals_.push_back(Arrival{lineFreeAt_, byte});
}

void Uart::PeerSetCts(bool on) {
  // In loopback the level is kept but sets no delta bit until the peer's lines count again.
  peerCts_ = on;
  UpdateModemDeltas();
}

void Uart::PeerSetDsr(bool on) {
  peerDsr_ = on;
  UpdateModemDeltas();
}

void Uart::PutReceived(uint8_t byte) {
  // Skips the line's timing and the loopback test: the byte is in the receiver at once, under the
  // usual overrun rules.
  Receive(byte);
}

UartState Uart::State() const {
  // The last value stays true until the final byte has left the shifter, the opposite of
  // kLsrTransmitterEmpty.
  return UartState{{regs_}, receiver_.size(), shifting_ || !holding_.empty()};
}

}  // namespace sim

// The serial line under the host builds' stand-in OS (register_line.h): the driver's queue, the
// chip's buffer and shift register on the line's clock, and the register at the far end.
#include "tests/host/register_line.h"

#include <algorithm>

namespace hostfake {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

bool SameFormat(const sim::LineFormat& a, const sim::LineFormat& b) {
  return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity &&
         a.stopBits == b.stopBits;
}

}  // namespace

void RegisterLine::Plug(const cashreg::Scenario& scenario) {
  reg = std::make_unique<cashreg::CashRegister>(scenario);
  reg->Connect(*this);
}

void RegisterLine::SetFormat(const sim::LineFormat& format) {
  // The character on the wire is cut: what is left of it goes in the new format.
  if (shifting_ && !SameFormat(format, shiftFormat_)) shiftFormat_.dataBits = 0;
  format_ = format;
  characterTime_ = CharacterMicroseconds(format.baud);
}

void RegisterLine::OutputsAtOpen(bool on) {
  dtr = rts = on;
  reg->ModemLinesChanged(rts, dtr);
}

void RegisterLine::SetOutputs(bool dtrOn, bool rtsOn) {
  if (dtrOn == dtr && rtsOn == rts) return;
  dtr = dtrOn;
  rts = rtsOn;
  reg->ModemLinesChanged(rts, dtr);
}

void RegisterLine::SetFlowControl(bool onCts, bool onXoff) {
  ctsFlow = onCts && modemLines;
  xoffHonoured = onXoff;
  if (!onXoff) stoppedByXoff = false;
}

bool RegisterLine::Vanished(bool keepOutput) {
  if (vanished_) return true;
  if (vanishAfterBytes < 0 || written_ < vanishAfterBytes) return false;
  if (vanishAt_ < 0) vanishAt_ = clock_ + vanishDelay;
  if (clock_ < vanishAt_) return false;
  vanished_ = true;
  if (!keepOutput) DiscardOutput();  // what the device held never reaches the register
  return true;
}

bool RegisterLine::Offer(uint8_t byte) {
  if (queue.size() >= queueCapacity) return false;
  queue.push_back(byte);
  Move();
  return true;
}

void RegisterLine::DiscardOutput() {
  queue.clear();
  fifo.clear();
}

size_t RegisterLine::Arrived() const {
  size_t count = 0;
  for (const Pending& p : toPc)
    if (p.at <= clock_) ++count;
  return count;
}

void RegisterLine::SendByte(uint8_t byte) {
  toPc.push_back({clock_ + characterTime_, byte});
}

void RegisterLine::SetCts(bool on) {
  cts = on;
  Move();  // the chip starts the next character at once
}

RegisterLine::Drain RegisterLine::DrainOutput() {
  RunUntil([this] { return queue.empty(); }, kForever);
  const bool queueEmptied = queue.empty();
  RunUntil([this] { return Idle(); },
           static_cast<int64_t>(chipBuffer + 1) * CharacterTime() * 2 + kChipDrainGrace);
  return {queueEmptied, Idle()};
}

// Three bytes offered to an idle line end up one on the wire, one in the FIFO and one in the
// queue: the FIFO is refilled only once it is empty.
void RegisterLine::Move() {
  if (fifo.empty())
    while (fifo.size() < chipBuffer && !queue.empty()) {
      fifo.push_back(queue.front());
      queue.pop_front();
    }
  if (shifting_ || fifo.empty() || stoppedByXoff || (ctsFlow && !cts) || characterTime_ == 0)
    return;
  shifting_ = true;
  shiftByte_ = fifo.front();
  fifo.pop_front();
  shiftFormat_ = format_;
  shiftEnd_ = clock_ + characterTime_;
  if (fifo.empty())
    while (fifo.size() < chipBuffer && !queue.empty()) {
      fifo.push_back(queue.front());
      queue.pop_front();
    }
}

int64_t RegisterLine::NextEvent() const {
  int64_t next = -1;
  const auto take = [&next](int64_t at) {
    if (at >= 0 && (next < 0 || at < next)) next = at;
  };
  if (shifting_) take(shiftEnd_);
  take(wake);
  if (xoffHonoured)
    for (const Pending& p : toPc)
      if (p.at > clock_ && (p.byte == kXon || p.byte == kXoff)) take(p.at);
  return next;
}

void RegisterLine::Advance(int64_t to) {
  for (;;) {
    // XON and XOFF from the register act when they arrive, and are not read.
    if (xoffHonoured) {
      for (auto p = toPc.begin(); p != toPc.end();) {
        if (p->at <= clock_ && (p->byte == kXon || p->byte == kXoff)) {
          stoppedByXoff = p->byte == kXoff;
          p = toPc.erase(p);
          Move();
        } else {
          ++p;
        }
      }
    }
    const int64_t next = NextEvent();
    if (next < 0 || next > to) break;
    clock_ = std::max(clock_, next);
    if (shifting_ && shiftEnd_ <= clock_) {
      // Cleared before the register is called: if that turns CTS on, Move may start the next
      // character at once, and the Move below then does nothing.
      shifting_ = false;
      lastByteEnd = clock_;
      reg->ReceiveByte(shiftByte_, shiftFormat_);
      Move();
    }
    if (wake >= 0 && wake <= clock_) {
      // Cleared first, so that a new time set by the register inside Wake is kept.
      wake = -1;
      reg->Wake();
    }
  }
  clock_ = std::max(clock_, to);
}

}  // namespace hostfake

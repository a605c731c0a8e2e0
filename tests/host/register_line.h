// The serial line under a host build's stand-in OS (tests/linux/, tests/windows/): the PC's UART
// and its driver as the real ones behave, and a simulated register at the far end.
//
// - The driver's software queue (what TIOCOUTQ and cbOutQue count) feeds the chip's transmit
//   buffer (a 16550A's 16-byte FIFO, or a USB adapter's larger one) when it has run empty, as
//   the 8250 driver and serial.sys do on a transmit-holding-empty interrupt; the buffer feeds
//   the shift register, and each character leaves one character time (11 bits at the line's
//   speed) after it started.
// - With the driver's CTS flow control on, the chip starts no character while CTS is off: the
//   one on the wire when CTS drops is the at most one byte of lag. Without it CTS is not looked
//   at (a pseudo-terminal's line). An XOFF taken from the register (IXON) stops it likewise.
// - A character is sent in the format of its start; a change of speed or format while it is on
//   the wire cuts it (the register takes it garbled).
// - The register's bytes reach the PC one character time after it starts them.
// - The PC's modem outputs (DTR, RTS) reach the register as they change; CTS and DSR are the
//   register's. A line without modem lines (a pseudo-terminal) has no CTS to gate on.
// - A device that vanishes (a USB adapter pulled out, the far end of a pseudo-terminal closed)
//   takes what its driver and chip held with it: those bytes never reach the register.
// Times are microseconds on the stand-in's clock, which moves only when the stand-in moves it.
#pragma once
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "cashreg/cash_register.h"

namespace hostfake {

struct Pending {
  int64_t at;
  uint8_t byte;
};

class RegisterLine final : public sim::PeerLink {
 public:
  static constexpr size_t kUartFifo = 16;  // a 16550A's transmit FIFO

  explicit RegisterLine(int64_t& clock) : clock_(clock) {}

  size_t queueCapacity = 4096;    // the driver's software queue
  size_t chipBuffer = kUartFifo;  // the chip's transmit buffer (a USB adapter's holds more)
  std::deque<uint8_t> queue;      // bytes the driver holds
  std::deque<uint8_t> fifo;       // bytes in the chip's transmit FIFO
  bool ctsFlow = false;           // the chip sends only while CTS is on
  bool xoffHonoured = false;      // an XOFF from the register stops output until XON (IXON)
  bool stoppedByXoff = false;
  std::vector<Pending> toPc;  // from the register: each is there from its time on
  bool cts = false, dsr = false;
  int64_t wake = -1;
  std::unique_ptr<cashreg::CashRegister> reg;
  int64_t lastByteEnd = -1;       // when the last character left the line
  bool modemLines = true;         // false: no CTS to gate on (a pseudo-terminal)
  bool dtr = false, rts = false;  // the PC's modem outputs, as the register sees them
  // Once so many bytes were written to the device (WriteTaken) it vanishes, `vanishDelay`
  // microseconds later; -1 never.
  int64_t vanishAfterBytes = -1;
  int64_t vanishDelay = 0;

  // A register with `scenario` on the line.
  void Plug(const cashreg::Scenario& scenario);
  // The line's speed and format from now on.
  void SetFormat(const sim::LineFormat& format);
  const sim::LineFormat& Format() const { return format_; }
  int64_t CharacterTime() const { return characterTime_; }
  // The open leaves DTR and RTS on or off (`on`): the register sees them from now on.
  void OutputsAtOpen(bool on);
  // DTR and RTS set; the register sees what changed.
  void SetOutputs(bool dtrOn, bool rtsOn);
  // The driver's flow control as its settings give it: the chip gated on CTS (where the line
  // has modem lines), output stopped by an XOFF from the register (IXON, fOutX).
  void SetFlowControl(bool onCts, bool onXoff);
  // `count` more bytes written to the device (the driver took them).
  void WriteTaken(int64_t count) { written_ += count; }
  int64_t Written() const { return written_; }
  // Looked at on every call: true once the device has vanished (vanishAfterBytes). The moment
  // it does, what the driver's queue and the chip's buffer hold is dropped, unless
  // `keepOutput` (a device whose modem lines alone fail).
  bool Vanished(bool keepOutput = false);
  // A byte from the PC into the driver's queue; false when it is full.
  bool Offer(uint8_t byte);
  // The driver's queue and the chip's FIFO dropped (the character on the wire finishes).
  void DiscardOutput();
  // Bytes not yet on the wire, and whether one is.
  size_t Unsent() const { return queue.size() + fifo.size() + (shifting_ ? 1 : 0); }
  bool Idle() const { return Unsent() == 0; }
  // The register's bytes that have reached the PC.
  size_t Arrived() const;
  // When the line next changes by itself (a character ends, the register wakes, a byte
  // arrives), -1 when nothing is due.
  int64_t NextEvent() const;
  // Runs the line up to `to`.
  void Advance(int64_t to);
  // What a driver's wait for its output to leave the line (tcdrain, FlushFileBuffers) finds:
  // whether the queue emptied (not while CTS holds it off: that wait has no bound), and whether
  // the chip's buffer and shift register then did within the driver's own bound.
  struct Drain {
    bool queueEmptied;
    bool idle;
  };
  Drain DrainOutput();
  // Runs the line event by event until `done()`, or for `bound` microseconds.
  template <typename Done>
  void RunUntil(Done done, int64_t bound) {
    const int64_t end = clock_ + bound;
    while (!done() && clock_ < end) {
      const int64_t next = NextEvent();
      Advance(next < 0 || next > end ? end : std::max(next, clock_ + 1));
    }
  }

  sim::Nanoseconds Now() const override { return clock_ * 1000; }
  void SendByte(uint8_t byte) override;
  void SetCts(bool on) override;
  void SetDsr(bool on) override { dsr = on; }
  void WakeAt(sim::Nanoseconds at) override { wake = (at + 999) / 1000; }

 private:
  // Feeds the FIFO and starts the next character where the chip may.
  void Move();

  int64_t& clock_;
  sim::LineFormat format_{9600, 8, 'E', 1};
  int64_t characterTime_ = 1146;
  bool shifting_ = false;
  uint8_t shiftByte_ = 0;
  int64_t shiftEnd_ = 0;
  sim::LineFormat shiftFormat_{};
  int64_t written_ = 0;
  int64_t vanishAt_ = -1;  // when the device vanishes, once its bytes were written
  bool vanished_ = false;
};

// A wait without end, as far as a stand-in's run goes.
constexpr int64_t kForever = 60 * 1000000;
// What a driver's wait for the chip (Linux's uart_wait_until_sent) gives it at most beyond twice
// the time of its buffer and shift register, in microseconds.
constexpr int64_t kChipDrainGrace = 20000;
// What every system call costs on a stand-in's clock, in microseconds.
constexpr int64_t kCallCost = 1;

// 11 bits at `baud`, rounded up to whole microseconds.
inline int64_t CharacterMicroseconds(uint32_t baud) {
  return baud ? (11 * 1000000 + baud - 1) / baud : 0;
}

}  // namespace hostfake

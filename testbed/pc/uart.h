// One simulated UART of the 8250 family: a state record, a read and a write function at the port
// boundary, and the timed events of its transmitter and receiver. What hangs on the line is a
// sim::Peer; the UART only tells it bytes and modem-control changes, and takes its bytes and
// CTS/DSR levels.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <optional>

#include "cashreg/serial_peer.h"

namespace sim {

constexpr Nanoseconds kNever = INT64_MAX;
// Counts every change of a timed event (a UART's transmitter step or arriving byte, a peer's
// wake-up, the timer's next tick): the clock keeps the next event's time while it stands still.
inline uint64_t EventsMoved = 0;

enum class UartKind : uint8_t {
  None,       // no UART and no BIOS table entry
  Absent,     // a BIOS table entry but nothing answers: reads 0xFF, writes lost
  Uart8250,   // no scratch register
  Uart16450,  // scratch register
  Uart16550A  // scratch register and 16-byte FIFOs
};

// How the kinds differ, said once.
struct ChipTraits {
  bool answers;       // false: nothing on the bus there; reads give kFloatingBus, writes vanish
  bool keepsScratch;  // the scratch register gives back what was written
  size_t fifoDepth;   // 0: no FIFO, and FIFO control writes change nothing
};
constexpr ChipTraits TraitsOf(UartKind kind) {
  switch (kind) {
    case UartKind::Uart8250:
      return {true, false, 0};
    case UartKind::Uart16450:
      return {true, true, 0};
    case UartKind::Uart16550A:
      return {true, true, 16};
    case UartKind::None:
    case UartKind::Absent:
      break;
  }
  return {false, false, 0};
}
constexpr uint8_t kFloatingBus = 0xFF;  // what a read gives where no device answers

// Register offsets from the UART's base.
namespace uartreg {
constexpr uint16_t kData = 0;             // receive buffer / transmit holding; divisor low (DLAB)
constexpr uint16_t kInterruptEnable = 1;  // divisor high while DLAB
constexpr uint16_t kInterruptId = 2;      // read
constexpr uint16_t kFifoControl = 2;      // write
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;
constexpr uint16_t kScratch = 7;
constexpr uint16_t kSpan = 8;  // the registers take eight ports from the base
}  // namespace uartreg

// Register bits of the 8250 family.
namespace uartbits {
constexpr uint8_t kLcrWordLength = 0x03;  // 5 + this many data bits
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrDlab = 0x80;  // divisor latch access
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kMcrWritable = 0x1F;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrErrors = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t kLsrHoldingEmpty = 0x20;
constexpr uint8_t kLsrTransmitterEmpty = 0x40;  // holding and shift register empty
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;  // RI went off
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearReceive = 0x02;
constexpr uint8_t kFcrClearTransmit = 0x04;
constexpr uint8_t kIerReceive = 0x01;
constexpr uint8_t kIerTransmit = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIerWritable = 0x0F;
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceive = 0x04;
constexpr uint8_t kIirTransmit = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirFifosOn = 0xC0;
constexpr uint32_t kClockPerSixteen = 115200;  // 1.8432 MHz / 16
}  // namespace uartbits

// The registers a program sets, as the chip holds them.
struct UartRegisters {
  uint16_t divisor = 0;
  uint8_t interruptEnable = 0;
  uint8_t lineControl = 0;
  uint8_t modemControl = 0;
  uint8_t scratch = 0;
  std::optional<uint8_t> lastFifoControl;  // the last FIFO control write since reset
  bool fifoEnabled = false;
};

// What tests and run results see of a UART: its registers and what is under way.
struct UartState : UartRegisters {
  size_t receiverCount = 0;  // bytes waiting
  bool transmitting = false;
};

// Character time on the wire: start bit, data bits, parity bit, stop bits at the divisor's
// speed (1.8432 MHz clock / 16 / divisor, divisor 0 counting as 65536).
Nanoseconds CharacterTime(uint16_t divisor, uint8_t lineControl);
LineFormat FormatOf(uint16_t divisor, uint8_t lineControl);

class Uart {
 public:
  // Power-on state with nothing attached; `ctsIdle` is the CTS level then.
  void Reset(UartKind kind, uint16_t base, bool ctsIdle);
  // Plugs a peer into the line (after Connect, it hears of the RTS and DTR already on).
  void Attach(Peer* peer);
  void TellPeerLines() { NotifyPeerLines(); }

  // Port boundary, offset 0..7. `changed` is set when the access changed any state (a read
  // that takes a byte or clears status bits counts).
  uint8_t Read(uint16_t offset, Nanoseconds now, bool& changed);
  void Write(uint16_t offset, uint8_t value, Nanoseconds now);

  // The next timed event (transmitter step or a byte arriving), kNever when none. Here, so that
  // the clock's look at every UART on every operation costs no call.
  Nanoseconds NextEvent() const {
    Nanoseconds next = shifting_ ? shiftDoneAt_ : kNever;
    if (!arrivals_.empty() && arrivals_.front().at < next) next = arrivals_.front().at;
    return next;
  }
  // How long from `now` until everything written has left the transmitter (0 when empty).
  Nanoseconds TimeToDrain(Nanoseconds now) const;
  // Runs every event due at `now`.
  void RunEvents(Nanoseconds now);

  // The peer's side of the line.
  void PeerSend(uint8_t byte, Nanoseconds now);
  void PeerSetCts(bool on);
  void PeerSetDsr(bool on);
  // A byte already in the receiver (as if it arrived before the run).
  void PutReceived(uint8_t byte);

  UartState State() const;
  UartKind Kind() const { return kind_; }
  uint16_t Base() const { return base_; }
  bool Present() const { return traits_.answers; }

 private:
  struct Arrival {
    Nanoseconds at;
    uint8_t byte;
  };

  uint8_t LineStatus() const;
  uint8_t ModemLines() const;  // CTS, DSR, RI, DCD as in the modem status register
  uint8_t InterruptId() const;
  bool Dlab() const { return (regs_.lineControl & uartbits::kLcrDlab) != 0; }
  bool Loopback() const { return (regs_.modemControl & uartbits::kMcrLoopback) != 0; }
  // Bytes the receiver and the transmitter each hold: a FIFO or a single register.
  size_t BufferDepth() const { return regs_.fifoEnabled ? traits_.fifoDepth : 1; }
  void WriteFifoControl(uint8_t value);
  void UpdateModemDeltas();
  void NotifyPeerLines();
  void StartShift(Nanoseconds now);
  void Receive(uint8_t byte);

  UartKind kind_ = UartKind::None;
  ChipTraits traits_ = TraitsOf(UartKind::None);
  uint16_t base_ = 0;
  Peer* peer_ = nullptr;
  bool ctsIdle_ = false;

  UartRegisters regs_;
  uint8_t lsrErrors_ = 0;
  uint8_t msrDeltas_ = 0;
  uint8_t lastLines_ = 0;  // modem lines when the deltas were last updated
  uint8_t lastRbr_ = 0;
  bool peerCts_ = false;
  bool peerDsr_ = false;
  bool peerSawRts_ = false;
  bool peerSawDtr_ = false;

  std::deque<uint8_t> receiver_;  // receive buffer register or FIFO
  std::deque<uint8_t> holding_;   // transmit holding register or FIFO
  bool shifting_ = false;
  uint8_t shiftByte_ = 0;
  Nanoseconds shiftDoneAt_ = kNever;
  LineFormat shiftFormat_{};
  std::deque<Arrival> arrivals_;  // bytes on their way from the peer
  Nanoseconds lineFreeAt_ = 0;    // the peer's side of the wire is busy until then
};

}  // namespace sim

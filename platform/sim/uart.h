// One simulated UART of the 8250 family: a state record, a read and a write function at the port
// boundary, and the timed events of its transmitter and receiver. What hangs on the line is a
// sim::Peer; the UART only tells it bytes and modem-control changes, and takes its bytes and
// CTS/DSR levels.
#pragma once
#include <stdint.h>

#include <deque>

#include "platform/sim/serial_peer.h"
#include "serial/serial.h"

namespace sim {

constexpr Nanoseconds kNever = INT64_MAX;

enum class UartKind : uint8_t {
  None,       // no UART and no BIOS table entry
  Absent,     // a BIOS table entry but nothing answers: reads 0xFF, writes lost
  Uart8250,   // no scratch register
  Uart16450,  // scratch register
  Uart16550A  // scratch register and 16-byte FIFOs
};

// Bits the simulator needs beyond those serial/serial.h names for the program.
namespace uartbits {
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrErrors = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t kMsrDeltas = 0x0F;  // delta CTS, delta DSR, trailing edge RI, delta DCD
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kMcrWritable = 0x1F;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrWordLength = 0x03;
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearReceive = 0x02;
constexpr uint8_t kFcrClearTransmit = 0x04;
constexpr uint8_t kIerReceive = 0x01;
constexpr uint8_t kIerTransmit = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceive = 0x04;
constexpr uint8_t kIirTransmit = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirFifosOn = 0xC0;
constexpr size_t kFifoSize = 16;
constexpr uint32_t kClockPerSixteen = 115200;  // 1.8432 MHz / 16
}  // namespace uartbits

// What tests and run results see of a UART.
struct UartState {
  UartKind kind = UartKind::None;
  uint16_t base = 0;
  uint16_t divisor = 0;
  uint8_t lineControl = 0;
  uint8_t modemControl = 0;
  uint8_t interruptEnable = 0;
  bool fifoControlWritten = false;
  uint8_t lastFifoControl = 0;
  bool fifoEnabled = false;
  uint8_t scratch = 0;
  uint8_t lineStatus = 0;  // as a read would give it, without clearing anything
  uint8_t modemStatus = 0;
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

  // The next timed event (transmitter step or a byte arriving), kNever when none.
  Nanoseconds NextEvent() const;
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
  bool Present() const { return kind_ != UartKind::None && kind_ != UartKind::Absent; }

 private:
  struct Arrival {
    Nanoseconds at;
    uint8_t byte;
  };

  uint8_t LineStatus() const;
  uint8_t ModemLines() const;  // CTS, DSR, RI, DCD as in the modem status register
  uint8_t InterruptId() const;
  void UpdateModemDeltas();
  void NotifyPeerLines();
  void StartShift(Nanoseconds now);
  void Receive(uint8_t byte);
  bool FifoMode() const { return fifoEnabled_; }

  UartKind kind_ = UartKind::None;
  uint16_t base_ = 0;
  Peer* peer_ = nullptr;
  bool ctsIdle_ = false;

  uint16_t divisor_ = 0;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scratch_ = 0;
  bool fcrWritten_ = false;
  uint8_t lastFcr_ = 0;
  bool fifoEnabled_ = false;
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

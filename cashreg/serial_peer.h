// What a device plugged into a serial port sees of the cable, and what it must offer. The
// simulated PC's UART (testbed/pc/uart.h) drives a Peer; the peer acts through its PeerLink.
// The same Peer also runs behind a TCP bridge (DOSBox's nullmodem port, bridge.h), where the
// link is a socket. It lives with the register simulator, its one Peer, so that the register
// needs nothing of the simulated PC.
#pragma once
#include <stdint.h>

namespace sim {

using Nanoseconds = int64_t;

// The character format the PC's UART used for a byte (unknown over a TCP bridge: baud 0).
struct LineFormat {
  uint32_t baud;     // 115200 / divisor, 0 when unknown
  uint8_t dataBits;  // 5..8
  char parity;       // 'N', 'O', 'E', 'M', 'S'
  uint8_t stopBits;  // 1 or 2
};

class PeerLink {
 public:
  virtual Nanoseconds Now() const = 0;
  // Starts sending one character to the PC now; it arrives one character time later.
  virtual void SendByte(uint8_t byte) = 0;
  virtual void SetCts(bool on) = 0;
  virtual void SetDsr(bool on) = 0;
  // Asks for a Wake() call at `at` (one pending wake; a new call replaces the old).
  virtual void WakeAt(Nanoseconds at) = 0;

 protected:
  ~PeerLink() = default;
};

class Peer {
 public:
  virtual ~Peer() = default;
  virtual void Connect(PeerLink& link) = 0;
  // A character from the PC has fully arrived (after its stop bits).
  virtual void ReceiveByte(uint8_t byte, LineFormat format) = 0;
  // The PC's RTS or DTR output changed (not seen while its UART is in loopback).
  virtual void ModemLinesChanged(bool rts, bool dtr) = 0;
  virtual void Wake() = 0;
};

}  // namespace sim

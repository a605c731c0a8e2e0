// The simulated cash register: one model, plugged into a simulated UART of the host build or
// served over TCP to DOSBox's nullmodem serial port. It answers the control-printout command
// per scenario, takes the record block, records every byte and line change with its time, and
// renders the control listing it would print.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/sim/serial_peer.h"

namespace cashreg {

enum class Answer : uint8_t { Ack, Nak, Other, None };
enum class CtsMode : uint8_t { On, Never, DropAfter };

struct Scenario {
  Answer answer = Answer::Ack;
  uint8_t otherByte = 0x3F;            // the answer under Answer::Other
  CtsMode cts = CtsMode::On;
  uint32_t ctsDropAfter = 0;           // data bytes of the block taken before CTS goes off
  bool noise = false;                  // a noise byte sent after every byte taken
  uint8_t noiseByte = 0x00;
  sim::Nanoseconds answerDelay = 2'000'000;  // from the command byte to the answer
};

// Reads a scenario from its command-line form, e.g. "ack", "nak", "other=0x00", "silent",
// "cts=never", "cts-drop=5", "noise", "delay=800ms", joined by commas.
bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error);

class CashRegister final : public sim::Peer {
 public:
  explicit CashRegister(const Scenario& scenario);

  void Connect(sim::PeerLink& link) override;
  void ReceiveByte(uint8_t byte, sim::LineFormat format) override;
  void ModemLinesChanged(bool rts, bool dtr) override;
  void Wake() override;

  enum class EventKind : uint8_t { FromPc, ToPc, Rts, Dtr, Cts };
  struct Event {
    sim::Nanoseconds at;
    EventKind kind;
    uint8_t value;  // the byte, or the line level (0 or 1)
  };
  const std::vector<Event>& Log() const;
  // Every byte the PC sent, in order.
  std::vector<uint8_t> BytesFromPc() const;
  // Bytes of the record block taken after the answer (for progress shown to people).
  size_t BlockBytesTaken() const;
  // True once ESC "Q" closed a block.
  bool BlockComplete() const;
  // The control listing from the records taken (names from code page 852 as UTF-8).
  std::string ControlListing() const;

 private:
  // The model's state; laid out by its implementation.
  struct State;
  State* state_;
};

}  // namespace cashreg

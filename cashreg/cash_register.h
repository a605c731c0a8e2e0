// The simulated cash register: one model, plugged into a simulated UART of the host build or
// served over TCP to DOSBox's nullmodem serial port. It answers the control-printout command
// per scenario, takes the record block, records every byte and line change with its time, and
// renders the control listing it would print.
//
// Principles of operation:
// - The register waits for ESC (0x1B) and a command byte. After the control-printout command
//   0x3F it answers once, `answerDelay` later, as the scenario says (ACK, NAK, another byte or
//   nothing). Any other command byte is recorded and not answered.
// - After ACK it takes the record block: 29-byte records (rate byte, 28-byte name) until ESC 0x51
//   at a record boundary. After the block (or a refused command) a new ESC starts over.
// - CTS is raised at connect (unless the scenario never raises it) and may be dropped for good
//   after k data bytes of the block, or for a pause after every k. DSR is on from connect.
// - A register may go away after k block bytes (switched off, cable pulled): CTS and DSR go off
//   for good and nothing more is taken; a TCP bridge then closes its connection (Gone()).
// - Noise: after every block byte taken the register sends `noiseByte` (the PC drops it). Noise
//   is not sent after the command bytes, where it would be read as the answer.
// - A byte whose line format is known (a simulated UART, baud != 0) and differs from 8E1 at the
//   expected speed is garbled: recorded, counted, and not acted on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "cashreg/serial_peer.h"

namespace cashreg {

enum class Answer : uint8_t { Ack, Nak, Other, None };
enum class CtsMode : uint8_t {
  On,
  Never,
  DropAfter,  // off for good after ctsDropAfter block bytes
  Pause,      // off for ctsPause after every ctsDropAfter block bytes, then on again
  Late,       // off from connect, on ctsPause later
};

struct Scenario {
  Answer answer = Answer::Ack;
  uint8_t otherByte = 0x3F;  // the answer under Answer::Other
  CtsMode cts = CtsMode::On;
  uint32_t ctsDropAfter = 0;  // data bytes of the block taken before CTS goes off
  sim::Nanoseconds ctsPause = 0;
  uint32_t hangupAfter = 0;  // 0: stays; else goes away after so many block bytes
  bool noise = false;        // a noise byte sent after every block byte taken
  uint8_t noiseByte = 0x00;
  sim::Nanoseconds answerDelay = 2'000'000;  // from the command byte to the answer
  uint32_t baud = 0;                         // expected speed; 0 accepts any
};

constexpr size_t kRecordSize = 29;  // rate byte and 28-byte name

// Reads a scenario from its command-line form: items joined by commas, each at most once per
// kind: "ack", "nak", "other=0x00", "silent"; "cts=on", "cts=never", "cts-drop=5",
// "cts-pause=20/300ms"; "noise", "noise=0x41"; "delay=800ms" (units ns, us, ms, s);
// "baud=19200"; "hangup=40". Bytes are decimal or 0x-hex.
// On failure returns false with a one-line reason in `error`; `scenario` is then unchanged.
bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error);

class CashRegister final : public sim::Peer {
 public:
  explicit CashRegister(const Scenario& scenario);
  ~CashRegister() override;
  CashRegister(const CashRegister&) = delete;
  CashRegister& operator=(const CashRegister&) = delete;

  void Connect(sim::PeerLink& link) override;
  void ReceiveByte(uint8_t byte, sim::LineFormat format) override;
  void ModemLinesChanged(bool rts, bool dtr) override;
  void Wake() override;

  // Link events a TCP bridge sees (the cable plugged in or out, a break from the PC).
  void LinkChanged(bool connected);
  void BreakChanged(bool on);

  enum class EventKind : uint8_t {
    FromPc,         // a byte taken from the PC
    FromPcGarbled,  // a byte from the PC at another speed or format
    ToPc,           // a byte sent to the PC
    Rts,            // PC's RTS level (recorded on change only)
    Dtr,            // PC's DTR level (recorded on change only)
    Cts,            // the register's CTS level
    Dsr,            // the register's DSR level
    Link,           // 1 connected, 0 closed
    Break,          // PC's break condition
  };
  struct Event {
    sim::Nanoseconds at;
    EventKind kind;
    uint8_t value;  // the byte, or the line level (0 or 1)
  };
  // Takes the log and the records as they happen, so that a run of any length keeps neither in
  // memory (a TCP bridge writes them to its files).
  class Sink {
   public:
    virtual void Logged(const Event& event) = 0;
    // A control-printout command started a new exchange: the records start over.
    virtual void ExchangeStarted() = 0;
    // The `number`-th record (from 1) of the exchange, kRecordSize bytes.
    virtual void RecordTaken(size_t number, const uint8_t* record) = 0;

   protected:
    ~Sink() = default;
  };
  // From now on every event and record goes to `sink` and none is kept: Log(), LogText() and
  // BytesFromPc() then show only what came before, and ControlListing() no records.
  void StreamTo(Sink& sink);

  const std::vector<Event>& Log() const;
  // The log as text, one event a line: seconds with 9 decimals, a word, a value in hex for
  // bytes or 0/1 for levels, e.g. "0.002000000 to-pc 06" or "0.000000000 cts 1".
  std::string LogText() const;
  // Every byte the PC sent, in order (garbled ones included).
  std::vector<uint8_t> BytesFromPc() const;
  // Bytes of the record block taken after the answer (for progress shown to people).
  size_t BlockBytesTaken() const;
  // True once ESC "Q" closed a block.
  bool BlockComplete() const;
  // True once the register has gone away (scenario hangup=K).
  bool Gone() const;
  // The control listing from the records taken (names from code page 852 as UTF-8): the
  // ListingHead, a ListingLine per record, the ListingSummary.
  std::string ControlListing() const;
  std::string ListingSummary() const;

 private:
  // The model's state; laid out by its implementation.
  struct State;
  State* state_;
};

// One line of the log, e.g. "0.002000000 to-pc 06\n".
std::string EventLine(const CashRegister::Event& event);
// The listing's title and column heads; one record's line.
std::string ListingHead();
std::string ListingLine(size_t number, const uint8_t* record);

}  // namespace cashreg

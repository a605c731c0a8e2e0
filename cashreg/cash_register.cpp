// The cash register model: a small state machine over the bytes from the PC.
#include "cashreg/cash_register.h"

#include <stdio.h>

#include <array>

#include "text/cp852_utf8.h"
#include "text/text.h"

namespace cashreg {
namespace {

// Turns bytes and line changes from the PC into phase moves, answers, CTS and DSR changes and a
// log. Bytes enter through ReceiveByte, which moves the phase and hands block bytes to
// TakeBlockByte. What is due later is stored as a time; ArmWake asks the link for it, and Wake
// then sends the answer or raises CTS. All this shares one State, where an exchange resets its own
// counters and the run totals go on. StreamTo has to come before Connect if the sink is to see the
// first events.
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kControlPrintout = 0x3F;  // "?"
constexpr uint8_t kBlockEnd = 0x51;         // "Q", after ESC

std::string Hex2(uint8_t byte) {
  char buffer[3];
  snprintf(buffer, sizeof buffer, "%02X", byte);
  return buffer;
}

const char* KindWord(CashRegister::EventKind kind) {
  switch (kind) {
    case CashRegister::EventKind::FromPc:
      return "from-pc";
    case CashRegister::EventKind::FromPcGarbled:
      return "garbled";
    case CashRegister::EventKind::ToPc:
      return "to-pc";
    case CashRegister::EventKind::Rts:
      return "rts";
    case CashRegister::EventKind::Dtr:
      return "dtr";
    case CashRegister::EventKind::Cts:
      return "cts";
    case CashRegister::EventKind::Dsr:
      return "dsr";
    case CashRegister::EventKind::Link:
      return "link";
    case CashRegister::EventKind::Break:
      return "break";
  }
  return "?";
}

bool IsByteEvent(CashRegister::EventKind kind) {
  return kind == CashRegister::EventKind::FromPc ||
         kind == CashRegister::EventKind::FromPcGarbled || kind == CashRegister::EventKind::ToPc;
}

}  // namespace

// Answering is left only through Wake, never by a byte, and nothing leaves Gone. A completed block
// returns to Idle, so one run can hold several exchanges.
enum class Phase : uint8_t {
  Idle,       // waiting for ESC
  Command,    // ESC taken, the command byte is next
  Answering,  // control-printout command taken, the answer is due at answerDue
  Block,      // ACK sent, taking records
  Gone,       // the register went away: nothing more is taken or sent
};

// The link and the sink are borrowed pointers: both must stay alive as long as the register may
// use them.
struct CashRegister::State {
  Scenario scenario;
  sim::PeerLink* link = nullptr;
  Sink* sink = nullptr;
  std::vector<Event> log;  // without a sink
  Phase phase = Phase::Idle;
  sim::Nanoseconds answerDue = 0;
  // -1 means nothing is pending, as 0 is a valid time. CtsMode::Late uses the same field for the
  // moment CTS first comes on.
  sim::Nanoseconds ctsBackAt = -1;  // the end of a CTS pause

  // The PC's lines as last recorded; unknown until the first report.
  bool linesKnown = false;
  bool rts = false;
  bool dtr = false;
  bool cts = false;

  // The current exchange.
  bool commandSeen = false;
  uint8_t command = 0;
  bool answered = false;
  uint8_t answer = 0;
  // Counts the closing ESC 0x51 too: two records and the end make 29 + 29 + 2 = 60.
  size_t blockBytes = 0;
  bool blockComplete = false;
  std::vector<std::array<uint8_t, kRecordSize>> records;  // without a sink
  size_t recordsTaken = 0;
  std::vector<uint8_t> partial;  // bytes since the last record boundary

  // Over the whole run.
  size_t commands = 0;
  size_t garbled = 0;
  sim::LineFormat firstGarbled{};

  sim::Nanoseconds Now() const { return link ? link->Now() : 0; }
  void Record(EventKind kind, uint8_t value) {
    const Event event{Now(), kind, value};
    if (sink)
      sink->Logged(event);
    else
      log.push_back(event);
  }

  void SetCts(bool on) {
    cts = on;
    if (link) link->SetCts(on);
    Record(EventKind::Cts, on ? 1 : 0);
  }
  void Send(uint8_t byte) {
    if (link) link->SendByte(byte);
    Record(EventKind::ToPc, byte);
  }
  // The frame is checked even when the scenario accepts any speed: with scenario.baud 0, a byte at
  // 9600 8N1 is still garbled for its parity.
  bool Garbled(const sim::LineFormat& f) const {
    if (f.baud == 0) return false;  // format unknown (TCP bridge)
    if (scenario.baud != 0 && f.baud != scenario.baud) return true;
    return f.dataBits != 8 || f.parity != 'E' || f.stopBits != 1;
  }

  void StartExchange(uint8_t commandByte) {
    commandSeen = true;
    command = commandByte;
    answered = false;
    blockBytes = 0;
    blockComplete = false;
    records.clear();
    recordsTaken = 0;
    partial.clear();
    ++commands;
    if (sink) sink->ExchangeStarted();
  }

  // The byte is first filed as record data or block end; only then do the CTS change, the noise
  // and the hangup follow, since they depend on the updated count.
  void TakeBlockByte(uint8_t byte) {
    ++blockBytes;
    partial.push_back(byte);
    // Tested only when exactly two bytes stand since the last boundary, so 1B 51 further inside a
    // record is part of the name and does not end the block.
    if (partial.size() == 2 && partial[0] == kEsc && partial[1] == kBlockEnd) {
      blockComplete = true;
      partial.clear();
      phase = Phase::Idle;
    } else if (partial.size() == kRecordSize) {
      ++recordsTaken;
      if (sink) {
        sink->RecordTaken(recordsTaken, partial.data());
      } else {
        std::array<uint8_t, kRecordSize> record;
        for (size_t i = 0; i < kRecordSize; ++i) record[i] = partial[i];
        records.push_back(record);
      }
      partial.clear();
    }
    // Testing cts makes the drop happen once, although the count stays past the limit from then
    // on.
    if (scenario.cts == CtsMode::DropAfter && cts && blockBytes >= scenario.ctsDropAfter)
      SetCts(false);
    // With ctsDropAfter 20, CTS goes off after bytes 20, 40 and so on. Bytes arriving during a
    // pause still count but do not extend it: if byte 40 comes while CTS is off, the next pause
    // starts at 60.
    if (scenario.cts == CtsMode::Pause && cts && !blockComplete &&
        blockBytes % scenario.ctsDropAfter == 0) {
      SetCts(false);
      ctsBackAt = Now() + scenario.ctsPause;
      ArmWake();
    }
    if (scenario.noise) Send(scenario.noiseByte);
    // Comes last so that the final byte still gets its noise, and so that Gone overrides the Idle
    // a completed block has just set.
    if (scenario.hangupAfter != 0 && blockBytes >= scenario.hangupAfter) GoAway();
  }

  // Asks the link for the earliest of the pending wakes (it keeps one).
  void ArmWake() {
    // Here too -1 stands for no wake. With the answer due at 2'000'000 and CTS back at 1'500'000,
    // the link is asked for 1'500'000; Wake arms again for the one left over.
    sim::Nanoseconds at = phase == Phase::Answering ? answerDue : -1;
    if (ctsBackAt >= 0 && (at < 0 || ctsBackAt < at)) at = ctsBackAt;
    if (link && at >= 0) link->WakeAt(at);
  }

  void GoAway() {
    phase = Phase::Gone;
    // Without this a wake already asked for would raise CTS again on a register that is gone.
    ctsBackAt = -1;
    if (cts) SetCts(false);
    if (link) link->SetDsr(false);
    Record(EventKind::Dsr, 0);
  }
};

CashRegister::CashRegister(const Scenario& scenario) : state_(new State) {
  state_->scenario = scenario;
}

CashRegister::~CashRegister() {
  delete state_;
}

void CashRegister::Connect(sim::PeerLink& link) {
  State& s = *state_;
  s.link = &link;
  link.SetDsr(true);
  s.Record(EventKind::Dsr, 1);
  s.SetCts(s.scenario.cts != CtsMode::Never && s.scenario.cts != CtsMode::Late);
  if (s.scenario.cts == CtsMode::Late) {
    s.ctsBackAt = s.Now() + s.scenario.ctsPause;
    s.ArmWake();
  }
}

void CashRegister::ReceiveByte(uint8_t byte, sim::LineFormat format) {
  State& s = *state_;
  // Such bytes are not logged either, while line, link and break changes still are.
  if (s.phase == Phase::Gone) return;  // nobody there to take it
  if (s.Garbled(format)) {
    if (s.garbled == 0) s.firstGarbled = format;
    ++s.garbled;
    s.Record(EventKind::FromPcGarbled, byte);
    return;
  }
  s.Record(EventKind::FromPc, byte);
  switch (s.phase) {
    case Phase::Idle:
      if (byte == kEsc) s.phase = Phase::Command;
      break;
    case Phase::Command:
      if (byte == kControlPrintout) {
        s.StartExchange(byte);
        // With no answer to wait for, the phase returns to Idle at once, and the next ESC can open
        // a new command.
        if (s.scenario.answer == Answer::None) {
          s.phase = Phase::Idle;
        } else {
          s.phase = Phase::Answering;
          s.answerDue = s.Now() + s.scenario.answerDelay;
          s.ArmWake();
        }
      } else {
        // Another command: noted and not served; ESC ESC still leaves a command to come.
        s.commandSeen = true;
        s.command = byte;
        s.phase = byte == kEsc ? Phase::Command : Phase::Idle;
      }
      break;
    case Phase::Answering:
      break;  // the PC should wait for the answer; bytes meanwhile are only recorded
    case Phase::Block:
      s.TakeBlockByte(byte);
      break;
    case Phase::Gone:
      break;
  }
}

void CashRegister::ModemLinesChanged(bool rts, bool dtr) {
  State& s = *state_;
  // The first report records both levels, even when they are off, so the log shows where the lines
  // started.
  if (!s.linesKnown || rts != s.rts) s.Record(EventKind::Rts, rts ? 1 : 0);
  if (!s.linesKnown || dtr != s.dtr) s.Record(EventKind::Dtr, dtr ? 1 : 0);
  s.linesKnown = true;
  s.rts = rts;
  s.dtr = dtr;
}

void CashRegister::Wake() {
  State& s = *state_;
  if (s.ctsBackAt >= 0 && s.Now() >= s.ctsBackAt) {
    s.ctsBackAt = -1;
    s.SetCts(true);
  }
  // The wake may have been for CTS alone, or early; a pending answer then keeps its time and is
  // armed again.
  if (s.phase != Phase::Answering || s.Now() < s.answerDue) {
    s.ArmWake();
    return;
  }
  uint8_t answer = kAck;
  if (s.scenario.answer == Answer::Nak) answer = kNak;
  if (s.scenario.answer == Answer::Other) answer = s.scenario.otherByte;
  s.Send(answer);
  s.answered = true;
  s.answer = answer;
  // The scenario decides, not the byte sent: Answer::Other with otherByte 0x06 puts the same byte
  // on the line but takes no block.
  if (s.scenario.answer == Answer::Ack) {
    s.phase = Phase::Block;
    // A limit of 0 drops CTS right after the ACK; TakeBlockByte could do so only once a first byte
    // had come.
    if (s.scenario.cts == CtsMode::DropAfter && s.scenario.ctsDropAfter == 0 && s.cts)
      s.SetCts(false);
  } else {
    s.phase = Phase::Idle;
  }
  s.ArmWake();
}

void CashRegister::LinkChanged(bool connected) {
  state_->Record(EventKind::Link, connected ? 1 : 0);
}

void CashRegister::BreakChanged(bool on) {
  state_->Record(EventKind::Break, on ? 1 : 0);
}

void CashRegister::StreamTo(Sink& sink) {
  state_->sink = &sink;
}

const std::vector<CashRegister::Event>& CashRegister::Log() const {
  return state_->log;
}

std::string EventLine(const CashRegister::Event& e) {
  char line[80];
  // Whole seconds and a zero-padded remainder keep all nine decimals: 2'000'000 ns gives
  // 0.002000000. The temporary from Hex2 lives until the call ends, so its c_str() stays valid.
  snprintf(line, sizeof line, "%lld.%09lld %s %s\n", static_cast<long long>(e.at / 1'000'000'000),
           static_cast<long long>(e.at % 1'000'000'000), KindWord(e.kind),
           IsByteEvent(e.kind) ? Hex2(e.value).c_str() : (e.value ? "1" : "0"));
  return line;
}

std::string CashRegister::LogText() const {
  std::string out;
  for (const Event& e : state_->log) out += EventLine(e);
  return out;
}

std::vector<uint8_t> CashRegister::BytesFromPc() const {
  std::vector<uint8_t> bytes;
  for (const Event& e : state_->log)
    if (e.kind == EventKind::FromPc || e.kind == EventKind::FromPcGarbled) bytes.push_back(e.value);
  return bytes;
}

size_t CashRegister::BlockBytesTaken() const {
  return state_->blockBytes;
}

bool CashRegister::BlockComplete() const {
  return state_->blockComplete;
}

bool CashRegister::Gone() const {
  return state_->phase == Phase::Gone;
}

std::string ListingHead() {
  return "CONTROL LISTING\n  no  rate     name\n";
}

// `record` must point to kRecordSize bytes. For number 1 and rate byte 0x41 the line begins "   1
// A (41)  |", with the 28 name bytes up to the closing bar.
std::string ListingLine(size_t number, const uint8_t* record) {
  char text[24];
  snprintf(text, sizeof text, "%4zu", number);
  std::string out = text;
  out +=
      "  " + cp852::ToUtf8(record[0], cp852::Controls::Pictures) + " (" + Hex2(record[0]) + ")  |";
  for (size_t k = 1; k < kRecordSize; ++k)
    out += cp852::ToUtf8(record[k], cp852::Controls::Pictures);
  out += "|\n";
  return out;
}

std::string CashRegister::ControlListing() const {
  std::string out = ListingHead();
  for (size_t i = 0; i < state_->records.size(); ++i)
    out += ListingLine(i + 1, state_->records[i].data());
  return out + ListingSummary();
}

std::string CashRegister::ListingSummary() const {
  const State& s = *state_;
  std::string out;
  out += "SUMMARY\n";
  // Uses the counter, not records.size(), because with a sink the vector stays empty.
  out += "records taken: " + std::to_string(s.recordsTaken) + "\n";
  if (!s.commandSeen) {
    out += "command: none\n";
  } else {
    out += "command: ESC " + Hex2(s.command);
    if (s.commands > 1) out += " (" + std::to_string(s.commands) + " control-printout commands)";
    out += "\n";
  }
  if (!s.answered)
    out += "answer: none\n";
  else if (s.answer == kAck)
    out += "answer: ACK (06)\n";
  else if (s.answer == kNak)
    out += "answer: NAK (15)\n";
  else
    out += "answer: other (" + Hex2(s.answer) + ")\n";
  if (s.blockComplete) {
    out += "block: complete\n";
  } else {
    out += "block: incomplete";
    // After 63 block bytes without an end this reports 5 bytes beyond two records; a lone ESC
    // still waiting for its 0x51 counts as 1.
    if (!s.partial.empty())
      out += ", " + std::to_string(s.partial.size()) + " bytes of a further record";
    out += "\n";
  }
  out += "block bytes taken: " + std::to_string(s.blockBytes) + "\n";
  out += "garbled bytes: " + std::to_string(s.garbled);
  if (s.garbled) {
    const sim::LineFormat& f = s.firstGarbled;
    char format[48];
    snprintf(format, sizeof format, " (first at %u %u%c%u)", static_cast<unsigned>(f.baud),
             static_cast<unsigned>(f.dataBits), f.parity, static_cast<unsigned>(f.stopBits));
    out += format;
  }
  out += "\n";
  return out;
}

}  // namespace cashreg

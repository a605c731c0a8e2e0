// The cash register model: a small state machine over the bytes from the PC.
#include "cashreg/cash_register.h"

#include <stdio.h>

#include <array>

#include "platform/text.h"

namespace cashreg {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kControlPrintout = 0x3F;  // "?"
constexpr uint8_t kBlockEnd = 0x51;         // "Q", after ESC
constexpr size_t kRecordSize = 29;          // rate byte and 28-byte name

// Code page 852, bytes 0x80..0xFF, as Unicode code points. The copy is checked entry by entry
// against the program's compile-time converter below.
constexpr std::array<uint16_t, 128> kCp852High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151,
    0x00EE, 0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0104, 0x0105, 0x017D, 0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557,
    0x255D, 0x017B, 0x017C, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB,
    0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161, 0x0154, 0x00DA, 0x0155, 0x0170,
    0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0};

consteval bool MatchesProgramTable() {
  for (int i = 0; i < 128; ++i)
    if (cp852::FromCodePoint(kCp852High[i]) != 0x80 + i) return false;
  return true;
}
static_assert(MatchesProgramTable(), "code page 852 table differs from platform/text.h");

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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

std::string Cp852ToUtf8(uint8_t byte) {
  std::string out;
  if (byte < 0x20)
    AppendUtf8(out, 0x2400 + byte);
  else if (byte == 0x7F)
    AppendUtf8(out, 0x2421);
  else if (byte < 0x80)
    out += static_cast<char>(byte);
  else
    AppendUtf8(out, kCp852High[byte - 0x80]);
  return out;
}

enum class Phase : uint8_t {
  Idle,       // waiting for ESC
  Command,    // ESC taken, the command byte is next
  Answering,  // control-printout command taken, the answer is due at answerDue
  Block,      // ACK sent, taking records
};

struct CashRegister::State {
  Scenario scenario;
  sim::PeerLink* link = nullptr;
  std::vector<Event> log;
  Phase phase = Phase::Idle;
  sim::Nanoseconds answerDue = 0;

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
  size_t blockBytes = 0;
  bool blockComplete = false;
  std::vector<std::array<uint8_t, kRecordSize>> records;
  std::vector<uint8_t> partial;  // bytes since the last record boundary

  // Over the whole run.
  size_t commands = 0;
  size_t garbled = 0;
  sim::LineFormat firstGarbled{};

  sim::Nanoseconds Now() const { return link ? link->Now() : 0; }
  void Record(EventKind kind, uint8_t value) { log.push_back(Event{Now(), kind, value}); }

  void SetCts(bool on) {
    cts = on;
    if (link) link->SetCts(on);
    Record(EventKind::Cts, on ? 1 : 0);
  }
  void Send(uint8_t byte) {
    if (link) link->SendByte(byte);
    Record(EventKind::ToPc, byte);
  }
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
    partial.clear();
    ++commands;
  }

  void TakeBlockByte(uint8_t byte) {
    ++blockBytes;
    partial.push_back(byte);
    if (partial.size() == 2 && partial[0] == kEsc && partial[1] == kBlockEnd) {
      blockComplete = true;
      partial.clear();
      phase = Phase::Idle;
    } else if (partial.size() == kRecordSize) {
      std::array<uint8_t, kRecordSize> record;
      for (size_t i = 0; i < kRecordSize; ++i) record[i] = partial[i];
      records.push_back(record);
      partial.clear();
    }
    if (scenario.cts == CtsMode::DropAfter && cts && blockBytes >= scenario.ctsDropAfter)
      SetCts(false);
    if (scenario.noise) Send(scenario.noiseByte);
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
  s.SetCts(s.scenario.cts != CtsMode::Never);
}

void CashRegister::ReceiveByte(uint8_t byte, sim::LineFormat format) {
  State& s = *state_;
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
        if (s.scenario.answer == Answer::None) {
          s.phase = Phase::Idle;
        } else {
          s.phase = Phase::Answering;
          s.answerDue = s.Now() + s.scenario.answerDelay;
          if (s.link) s.link->WakeAt(s.answerDue);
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
  }
}

void CashRegister::ModemLinesChanged(bool rts, bool dtr) {
  State& s = *state_;
  if (!s.linesKnown || rts != s.rts) s.Record(EventKind::Rts, rts ? 1 : 0);
  if (!s.linesKnown || dtr != s.dtr) s.Record(EventKind::Dtr, dtr ? 1 : 0);
  s.linesKnown = true;
  s.rts = rts;
  s.dtr = dtr;
}

void CashRegister::Wake() {
  State& s = *state_;
  if (s.phase != Phase::Answering || s.Now() < s.answerDue) return;
  uint8_t answer = kAck;
  if (s.scenario.answer == Answer::Nak) answer = kNak;
  if (s.scenario.answer == Answer::Other) answer = s.scenario.otherByte;
  s.Send(answer);
  s.answered = true;
  s.answer = answer;
  if (s.scenario.answer == Answer::Ack) {
    s.phase = Phase::Block;
    if (s.scenario.cts == CtsMode::DropAfter && s.scenario.ctsDropAfter == 0 && s.cts)
      s.SetCts(false);
  } else {
    s.phase = Phase::Idle;
  }
}

void CashRegister::LinkChanged(bool connected) {
  state_->Record(EventKind::Link, connected ? 1 : 0);
}

void CashRegister::BreakChanged(bool on) {
  state_->Record(EventKind::Break, on ? 1 : 0);
}

const std::vector<CashRegister::Event>& CashRegister::Log() const {
  return state_->log;
}

std::string CashRegister::LogText() const {
  std::string out;
  for (const Event& e : state_->log) {
    char line[80];
    snprintf(line, sizeof line, "%lld.%09lld %s %s\n", static_cast<long long>(e.at / 1'000'000'000),
             static_cast<long long>(e.at % 1'000'000'000), KindWord(e.kind),
             IsByteEvent(e.kind) ? Hex2(e.value).c_str() : (e.value ? "1" : "0"));
    out += line;
  }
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

std::string CashRegister::ControlListing() const {
  const State& s = *state_;
  std::string out = "CONTROL LISTING\n";
  out += "  no  rate     name\n";
  for (size_t i = 0; i < s.records.size(); ++i) {
    const auto& r = s.records[i];
    char number[24];
    snprintf(number, sizeof number, "%4zu", i + 1);
    out += number;
    out += "  " + Cp852ToUtf8(r[0]) + " (" + Hex2(r[0]) + ")  |";
    for (size_t k = 1; k < kRecordSize; ++k) out += Cp852ToUtf8(r[k]);
    out += "|\n";
  }
  out += "SUMMARY\n";
  out += "records taken: " + std::to_string(s.records.size()) + "\n";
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

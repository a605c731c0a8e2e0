// The exchange with the register: pacing, the receive flush, the answer check and the
// handler's lifetime around a transaction.
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "serial/serial.h"
#include "testbed/pc/sim.h"

namespace {

// The 8259 mask with every IRQ but the timer's masked.
constexpr uint8_t kOnlyTimerServed = static_cast<uint8_t>(~sim::kTimerIrq);

constexpr sim::Nanoseconds kTick = sim::kTickPeriod;

// A register stand-in that answers `answer` (after the second byte of every exchange) and
// sends `trailing` after a block end, for commands the register model does not know.
class AnsweringPeer final : public sim::Peer {
 public:
  // Left empty, the peer takes every byte and never answers.
  std::optional<uint8_t> answer;
  std::vector<uint8_t> trailing;
  // Every byte received since construction. Nothing clears it and the answer depends on its
  // length, so each exchange needs a fresh peer.
  std::vector<uint8_t> taken;
  // Null until the machine connects the peer; not owned. A test may also send through it directly
  // once the machine is booted.
  sim::PeerLink* link = nullptr;

  // CTS goes up at once and stays up, so a send timeout cannot come from this peer.
  void Connect(sim::PeerLink& l) override {
    link = &l;
    l.SetCts(true);
  }
  void ReceiveByte(uint8_t byte, sim::LineFormat) override {
    taken.push_back(byte);
    // The second byte is the command after ESC, so the answer goes out once, before any data byte.
    if (taken.size() == 2 && answer) link->SendByte(*answer);
    const size_t n = taken.size();
    // With n > 2 the opening pair, ESC and the command, is never taken for a block end, even for a
    // command equal to kBlockEnd.
    if (n > 2 && taken[n - 2] == kEsc && byte == kBlockEnd)
      for (uint8_t b : trailing) link->SendByte(b);
  }
  void ModemLinesChanged(bool, bool) override {}
  void Wake() override {}
};

// What one Transact left behind: its status text, what the operator saw, and the bytes that
// reached the register.
struct Exchange {
  std::string status;
  std::string screen;
  std::vector<uint8_t> taken;
};

// Runs one Transact on COM1 at 19200 with `block` in SendBuffer.
Exchange RunTransact(AnsweringPeer& peer, uint16_t command, uint16_t answerCount,
                     const std::string& block, uint16_t trailCount) {
  sim::MachineConfig config;
  config.com[0].peer = &peer;
  sim::Boot(config);
  Exchange e;
  sim::CallProgram([&] {
    LinkSettings.PortNumber = 1;
    LinkSettings.BaudRate = 19200;
    OpenLink();
    for (size_t i = 0; i < block.size(); ++i) SendBuffer[i] = static_cast<uint8_t>(block[i]);
    Transact(command, answerCount, static_cast<uint16_t>(block.size()), trailCount, StatusText);
  });
  sim::AdvanceTime(10 * sim::kMillisecond);
  static const char* const kWords[] = {"", "OK", "timeout"};  // None, Ok, Timeout
  e.status = kWords[static_cast<int>(StatusText)];
  const sim::RunResult r = sim::Finish();
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(LinkState.InTransaction, 0);
  EXPECT_EQ(LinkState.TimerHooked, 0);
  e.screen = r.screen;
  e.taken = peer.taken;
  return e;
}

// Rate byte, 5 letters and 23 blanks make a 29-byte record; ESC Q brings the block to 31 bytes.
const std::string kOneRecord = "AChleb" + std::string(23, ' ') + "\x1BQ";

// 0x3F and 0x93 insist on ACK and give NAK a message of its own. For 0x94, 0x95, 0x96 and 0x9B one
// byte of whatever value lets the data go. A refused answer leaves the status empty, unlike a
// timeout, which writes "timeout".
TEST(Transact, AnswerCheckPerCommand) {
  const struct {
    uint16_t command;
    uint8_t answer;
    const char* status;
    const char* screen;
  } cases[] = {
      {0x3F, kAck, "OK", ""},
      {0x3F, kNak, "", "Kasa odpowiedziała NAK na sekwencję sterującą\n"},
      {0x3F, 0x00, "", "Niepoprawna odpowiedź z kasy\n"},
      {0x3F, 0x3F, "", "Niepoprawna odpowiedź z kasy\n"},
      {0x94, kNak, "OK", ""},
      {0x95, 0x00, "OK", ""},
      {0x96, 0x42, "OK", ""},
      {0x9B, kNak, "OK", ""},
      {0x93, kNak, "", "Kasa odpowiedziała NAK na sekwencję sterującą\n"},
  };
  for (const auto& c : cases) {
    AnsweringPeer peer;
    peer.answer = c.answer;
    const Exchange e = RunTransact(peer, c.command, 1, kOneRecord, 0);
    EXPECT_EQ(e.status, c.status) << std::hex << c.command << " " << int(c.answer);
    EXPECT_EQ(e.screen, c.screen) << std::hex << c.command << " " << int(c.answer);
    // Good answer: 2 + 31 = 33 bytes. Refused answer: just ESC and the command.
    const size_t expected = std::string(c.status) == "OK" ? 2 + kOneRecord.size() : 2;
    EXPECT_EQ(e.taken.size(), expected) << "no data byte after a bad answer";
  }
}

TEST(Transact, OneRecordIs33BytesOnTheWire) {
  AnsweringPeer peer;
  peer.answer = kAck;
  const Exchange e = RunTransact(peer, kControlPrintoutCommand, 1, kOneRecord, 0);
  std::vector<uint8_t> expected = {kEsc, kControlPrintoutCommand};
  expected.insert(expected.end(), kOneRecord.begin(), kOneRecord.end());
  EXPECT_EQ(e.taken, expected);
  EXPECT_EQ(e.taken.size(), 33u);
}

// With no answer to wait for, the peer's silence must not turn into a receive timeout.
TEST(Transact, AnswerCountZeroSendsTheDataAtOnce) {
  AnsweringPeer peer;  // never answers
  const Exchange e = RunTransact(peer, kControlPrintoutCommand, 0, kOneRecord, 0);
  EXPECT_EQ(e.status, "OK");
  EXPECT_EQ(e.taken.size(), 33u);
  EXPECT_EQ(e.screen, "");
}

TEST(Transact, TrailingBytesAreReadIntoTheResponseBuffer) {
  AnsweringPeer peer;
  peer.answer = kAck;
  peer.trailing = {0x11, 0x22};
  Exchange e = RunTransact(peer, kControlPrintoutCommand, 1, kOneRecord, 2);
  EXPECT_EQ(e.status, "OK");
  // The trailing bytes follow the answer in the buffer instead of overwriting it. This is read
  // before the second RunTransact, which uses the same buffer.
  EXPECT_EQ(ResponseBuffer[0], kAck);
  EXPECT_EQ(ResponseBuffer[1], 0x11);
  EXPECT_EQ(ResponseBuffer[2], 0x22);

  // This peer acknowledges the command but sends nothing after the block end, so the timeout falls
  // in the wait for the two trailing bytes.
  AnsweringPeer mute;
  mute.answer = kAck;
  e = RunTransact(mute, kControlPrintoutCommand, 1, kOneRecord, 2);
  EXPECT_EQ(e.status, "timeout");
  EXPECT_EQ(e.screen, "Timeout odbierania z drukarki\n");
}

// The rule is no threshold: 6.22 and 7.10 go unpaced, while their neighbours 6.20 and 7.11 are
// paced.
TEST(ByteExchange, PacingByDosVersion) {
  const struct {
    uint8_t major, minor;
    bool paced;
  } cases[] = {{5, 0, true}, {6, 0, true},   {6, 20, true}, {6, 22, false},
               {7, 0, true}, {7, 10, false}, {7, 11, true}, {3, 30, true}};
  for (const auto& c : cases) {
    sim::MachineConfig config;
    config.dosMajor = c.major;
    config.dosMinor = c.minor;
    sim::Boot(config);
    bool paced = false;
    sim::CallProgram([&] { paced = PacingNeeded(); });
    EXPECT_EQ(paced, c.paced) << int(c.major) << "." << int(c.minor);
  }
}

// Gaps between the data bytes the register took in a whole run.
std::vector<sim::Nanoseconds> DataByteGaps(uint8_t major, uint8_t minor) {
  cashreg::CashRegister reg{cashreg::Scenario{}};
  sim::MachineConfig config;
  config.commandTail = "1 19200 BAZA.TXT";
  const std::string data = "Chleb\tA\r\nMleko\tB\r\n";
  config.files["BAZA.TXT"] = std::vector<uint8_t>(data.begin(), data.end());
  config.com[0].peer = &reg;
  config.dosMajor = major;
  config.dosMinor = minor;
  const sim::RunResult r = sim::Run(config);
  EXPECT_EQ(r.exitStatus, 0);
  std::vector<sim::Nanoseconds> times, gaps;
  for (const auto& e : reg.Log())
    if (e.kind == cashreg::CashRegister::EventKind::FromPc) times.push_back(e.at);
  // Times 0 and 1 are ESC and the command, and 2 is the first data byte. Starting at 3 leaves the
  // wait for the answer out, so 62 bytes give 59 gaps.
  for (size_t i = 3; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  // ESC and command, two records of 29 bytes, ESC Q: 2 + 58 + 2 = 62.
  EXPECT_EQ(times.size(), 62u);
  return gaps;
}

// DOS 5.0 stands for the paced transfer and 6.22 for the unpaced one. At 19200 baud 11 bits take
// about 573 microseconds, so a gap under 700 leaves no room for a tick between bytes.
TEST(ByteExchange, PacedBytesLeaveOneATick) {
  for (const sim::Nanoseconds gap : DataByteGaps(5, 0)) {
    EXPECT_GT(gap, kTick - sim::kMillisecond);
    EXPECT_LT(gap, kTick + sim::kMillisecond);
  }
  // 11 bits at 19200 baud: back to back.
  for (const sim::Nanoseconds gap : DataByteGaps(6, 22)) EXPECT_LT(gap, 700 * sim::kMicrosecond);
}

TEST(ByteExchange, EscFlushesTheReceiverAndOtherBytesDropOnlyOne) {
  AnsweringPeer peer;
  sim::MachineConfig config;
  config.com[0].peer = &peer;
  sim::Boot(config);
  sim::CallProgram([] {
    LinkSettings.PortNumber = 1;
    OpenLink();
  });
  // The bytes arrive while the program is not reading, so they pile up in the receiver.
  for (uint8_t b : {1, 2, 3, 4}) peer.link->SendByte(b);
  sim::AdvanceTime(10 * sim::kMillisecond);
  ASSERT_EQ(sim::ComState(1).receiverCount, 4u);
  sim::CallProgram([] { SendToPrinter('A'); });
  EXPECT_EQ(sim::ComState(1).receiverCount, 3u);
  // ESC is the second byte this peer takes, which is when it would answer; with no answer set,
  // nothing refills the receiver after the flush.
  sim::CallProgram([] { SendToPrinter(kEsc); });
  EXPECT_EQ(sim::ComState(1).receiverCount, 0u);
  EXPECT_EQ(LinkState.TimerHooked, 0) << "outside a transaction each byte removes the handler";
  EXPECT_TRUE(sim::Finish().failures.empty());
}

TEST(ByteExchange, HandlerIsInstalledExactlyWhileTheTransferRuns) {
  cashreg::CashRegister reg{cashreg::Scenario{}};
  sim::MachineConfig config;
  config.commandTail = "1 9600 BAZA.TXT";
  // One record without a line end: 2 + 29 + 2 = 33 bytes on the wire.
  config.files["BAZA.TXT"] = {'C', '\t', 'A'};
  config.com[0].peer = &reg;
  const sim::RunResult r = sim::Run(config);
  ASSERT_TRUE(r.failures.empty()) << r.failures.front();
  // Mask writes and data register writes by the program, in order.
  std::string sequence;
  for (const sim::PortWrite& w : r.portWrites) {
    if (w.byBios) continue;
    if (w.port == sim::kPicMaskPort) sequence += w.value == kOnlyTimerServed ? "H" : "U";
    // Port 0x3F8 also takes the low divisor byte during setup and the self-test's byte. Counting
    // from the third mask write on leaves only the bytes of the transaction.
    if (w.port == 0x3F8 && (sequence.size() > 2)) sequence += "d";
  }
  // Self-test: hook, unhook. Transaction: hook before ESC, every byte, unhook after the last.
  EXPECT_EQ(sequence, "HUH" + std::string(33, 'd') + "U");
}

}  // namespace

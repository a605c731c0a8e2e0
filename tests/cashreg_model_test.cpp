// The cash register model against a scripted link: answers, block taking, CTS, noise, line
// format checks, the listing and the scenario parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "text/text.h"

namespace {

using cashreg::CashRegister;
using Kind = CashRegister::EventKind;

// Checks the cash register model, in virtual time, by playing the PC to it over a scripted link. A
// test parses a scenario, connects a fresh register, feeds it bytes with their line format and
// then reads back what it sent, its CTS and DSR, its log and its listing. The link's clock stands
// still until a test moves it, so delays are checked exactly and no real time is waited. The
// parser tests at the end call the scenario parser directly, without a register or link.
constexpr sim::Nanoseconds kMs = 1'000'000;
constexpr sim::LineFormat k19200Even{19200, 8, 'E', 1};

// A link with a hand-moved clock: it records what the register does and runs its wakes.
class ScriptedLink final : public sim::PeerLink {
 public:
  // The time is kept with the byte because several tests check when a byte left, not just that it
  // did.
  struct Sent {
    sim::Nanoseconds at;
    uint8_t byte;
  };
  sim::Nanoseconds now = 0;
  // Negative means no wake is pending. There is one slot, so a later request replaces an earlier
  // one.
  sim::Nanoseconds wake = -1;
  bool cts = false;
  bool dsr = false;
  std::vector<Sent> sent;

  sim::Nanoseconds Now() const override { return now; }
  void SendByte(uint8_t byte) override { sent.push_back({now, byte}); }
  void SetCts(bool on) override { cts = on; }
  void SetDsr(bool on) override { dsr = on; }
  void WakeAt(sim::Nanoseconds at) override { wake = at; }
};

class RegisterTest : public ::testing::Test {
 protected:
  // Must run before any other helper, since reg_ is null until then. A failed ASSERT here leaves
  // only this function, not the calling test. Calling it again replaces the register but keeps the
  // link's clock and recorded bytes.
  void Start(const std::string& scenarioText) {
    cashreg::Scenario scenario;
    std::string error;
    ASSERT_TRUE(cashreg::ParseScenario(scenarioText, scenario, error)) << error;
    reg_ = std::make_unique<CashRegister>(scenario);
    reg_->Connect(link_);
  }
  // Moves the clock to `t`, running every wake due on the way.
  void RunUntil(sim::Nanoseconds t) {
    // A wake that asks for another one no later than `t` has that one run too, in the same loop.
    while (link_.wake >= 0 && link_.wake <= t) {
      // The clock stands at the wake's own time during the call, so an answer is stamped with the
      // moment it was due and not with `t`.
      link_.now = link_.wake;
      // Cleared before the call, because Wake may ask for the next wake; clearing afterwards would
      // lose that request.
      link_.wake = -1;
      reg_->Wake();
    }
    link_.now = t;
  }
  // Sends bytes one a millisecond, like a PC at a slow pace.
  void Feed(const std::vector<uint8_t>& bytes, sim::LineFormat format = k19200Even) {
    for (uint8_t b : bytes) {
      // The clock moves before the byte is handed over, so a wake due within that millisecond,
      // such as an answer or the end of a CTS pause, happens first.
      RunUntil(link_.now + kMs);
      reg_->ReceiveByte(b, format);
    }
  }
  // ESC "?" takes 2 ms of virtual time, and the answer delay counts from the second byte, which
  // arrives at the clock value left behind.
  void Command() { Feed({0x1B, 0x3F}); }
  std::vector<uint8_t> SentBytes() const {
    std::vector<uint8_t> out;
    for (const auto& s : link_.sent) out.push_back(s.byte);
    return out;
  }
  // Builds one 29-byte record: the rate, then the name padded with spaces to 28 bytes. A longer
  // name is cut at 28. Lengths are in bytes, which match letters here because the names are given
  // in CP852.
  static std::vector<uint8_t> Record(char rate, TextView name) {
    std::vector<uint8_t> r{static_cast<uint8_t>(rate)};
    for (int i = 0; i < 28; ++i) r.push_back(i < name.length ? name.bytes[i] : ' ');
    return r;
  }
  static void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
  }

  // Declared before reg_ so that it is destroyed after it: the register goes on using the link it
  // was connected to.
  ScriptedLink link_;
  std::unique_ptr<CashRegister> reg_;
};

TEST_F(RegisterTest, AckThenTwoRecordsGiveTheListing) {
  Start("ack,delay=3ms");
  EXPECT_TRUE(link_.cts);
  EXPECT_TRUE(link_.dsr);
  Command();
  const sim::Nanoseconds commandAt = link_.now;
  RunUntil(commandAt + 2 * kMs);
  EXPECT_TRUE(link_.sent.empty()) << "answered before the delay";
  // Running well past the delay does not blur the check below, as the answer still carries the
  // time of its wake, 3 ms after the command.
  RunUntil(commandAt + 10 * kMs);
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].byte, 0x06);
  EXPECT_EQ(link_.sent[0].at, commandAt + 3 * kMs);

  // The second name holds ESC "Q" inside the record: only ESC "Q" at a record boundary ends.
  std::vector<uint8_t> block = Record('A', "Chleb żytni"_cp852);
  Append(block, Record('B', "Masło\x1BQ"_cp852));
  EXPECT_EQ(block.size(), 58u);
  Feed(block);
  EXPECT_FALSE(reg_->BlockComplete());
  Feed({0x1B, 0x51});
  EXPECT_TRUE(reg_->BlockComplete());
  // 2 records of 29 bytes make 58, and the closing ESC "Q" counts as block bytes too, giving 60.
  // The 62 from the PC adds the two command bytes.
  EXPECT_EQ(reg_->BlockBytesTaken(), 60u);
  EXPECT_EQ(reg_->BytesFromPc().size(), 62u);
  EXPECT_EQ(reg_->ControlListing(),
            "CONTROL LISTING\n"
            "  no  rate     name\n"
            "   1  A (41)  |Chleb żytni                 |\n"
            "   2  B (42)  |Masło␛Q                     |\n"
            "SUMMARY\n"
            "records taken: 2\n"
            "command: ESC 3F\n"
            "answer: ACK (06)\n"
            "block: complete\n"
            "block bytes taken: 60\n"
            "garbled bytes: 0\n");
}

TEST_F(RegisterTest, IncompleteBlockIsReportedWithItsPartialRecord) {
  Start("ack");
  Command();
  // The default answer delay is 2 ms, so the ACK is out by now. Bytes count as block bytes only
  // after it.
  RunUntil(link_.now + 5 * kMs);
  std::vector<uint8_t> bytes = Record('\x01', "Ser"_cp852);
  // One whole record of 29 bytes plus 7 of the next. The whole one must be listed and the 7 only
  // counted.
  bytes.resize(29 + 7, 'x');
  Feed(bytes);
  const std::string listing = reg_->ControlListing();
  EXPECT_NE(listing.find("   1  ␁ (01)  |Ser                         |\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("block: incomplete, 7 bytes of a further record\n"), std::string::npos)
      << listing;
  EXPECT_FALSE(reg_->BlockComplete());
}

// The summary line includes its line end, so a match also proves that nothing follows the answer
// on that line.
struct AnswerCase {
  const char* scenario;
  std::vector<uint8_t> expectedSent;
  const char* summaryLine;
};

TEST_F(RegisterTest, AnswersOtherThanAckTakeNoBlock) {
  const AnswerCase cases[] = {
      {"nak", {0x15}, "answer: NAK (15)\n"},
      {"other=0x00", {0x00}, "answer: other (00)\n"},
      {"other=63", {0x3F}, "answer: other (3F)\n"},
      {"silent", {}, "answer: none\n"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    // All cases share one fixture object, so the clock, the pending wake and the sent bytes are
    // reset here; otherwise SentBytes would still hold the previous case's answer.
    link_ = ScriptedLink{};
    Start(c.scenario);
    Command();
    // A full second, far beyond the default 2 ms delay, so an empty result for "silent" means no
    // answer and not a late one.
    RunUntil(link_.now + 1000 * kMs);
    EXPECT_EQ(SentBytes(), c.expectedSent);
    // A PC that sends data regardless: the register does not take it as records.
    Feed(Record('A', "Chleb"_cp852));
    Feed({0x1B, 0x51});
    EXPECT_EQ(reg_->BlockBytesTaken(), 0u);
    EXPECT_FALSE(reg_->BlockComplete());
    const std::string listing = reg_->ControlListing();
    EXPECT_NE(listing.find(c.summaryLine), std::string::npos) << listing;
    EXPECT_NE(listing.find("records taken: 0\n"), std::string::npos) << listing;
  }
}

TEST_F(RegisterTest, OnlyTheControlPrintoutCommandIsAnswered) {
  Start("ack");
  Feed({0x41, 0x3F, 0x1B, 0x40});  // "?" without ESC, then another command
  RunUntil(link_.now + 100 * kMs);
  EXPECT_TRUE(link_.sent.empty());
  Feed({0x1B, 0x1B, 0x3F});  // a repeated ESC still leads to the command
  RunUntil(link_.now + 100 * kMs);
  EXPECT_EQ(SentBytes(), std::vector<uint8_t>{0x06});
}

TEST_F(RegisterTest, CtsDropsAfterTheKthBlockByte) {
  // No answer is named, so the default ACK applies and a block is taken.
  Start("cts-drop=5");
  EXPECT_TRUE(link_.cts);
  Command();
  RunUntil(link_.now + 5 * kMs);
  Feed({1, 2, 3, 4});
  EXPECT_TRUE(link_.cts) << "dropped before the 5th data byte";
  Feed({5});
  EXPECT_FALSE(link_.cts);
  Feed({6, 7});
  EXPECT_FALSE(link_.cts) << "CTS came back";
  // Two changes are expected, on at connect and off at the 5th byte. Bytes 6 and 7 must not log
  // the off state again.
  size_t ctsEvents = 0;
  for (const auto& e : reg_->Log()) ctsEvents += e.kind == Kind::Cts;
  EXPECT_EQ(ctsEvents, 2u);
}

TEST_F(RegisterTest, CtsDropZeroGoesOffWithTheAck) {
  Start("cts-drop=0");
  Command();
  EXPECT_TRUE(link_.cts) << "the command bytes are not block bytes";
  // The drop comes with the answer, before any block byte has arrived.
  RunUntil(link_.now + 5 * kMs);
  EXPECT_EQ(SentBytes(), std::vector<uint8_t>{0x06});
  EXPECT_FALSE(link_.cts);
}

TEST_F(RegisterTest, CtsNeverOnStaysOff) {
  Start("cts=never");
  EXPECT_FALSE(link_.cts);
  Command();
  RunUntil(link_.now + 5 * kMs);
  Feed({1, 2, 3});
  EXPECT_FALSE(link_.cts);
  // Checks the log as well as the final state, so a brief switch to on between the checks above
  // would be caught.
  for (const auto& e : reg_->Log())
    if (e.kind == Kind::Cts) {
      EXPECT_EQ(e.value, 0);
    }
}

TEST_F(RegisterTest, CtsLateComesOnOnceItsTimeHasPassed) {
  Start("cts-late=40ms");
  EXPECT_FALSE(link_.cts);
  RunUntil(link_.now + 39 * kMs);
  EXPECT_FALSE(link_.cts);
  // Brings the clock from 39 to 41 ms, just past the 40 ms at which CTS is due.
  RunUntil(link_.now + 2 * kMs);
  EXPECT_TRUE(link_.cts);
}

TEST_F(RegisterTest, CtsPausesAfterEveryKthBlockByteAndComesBack) {
  Start("cts-pause=3/40ms");
  Command();
  RunUntil(link_.now + 5 * kMs);
  std::vector<sim::Nanoseconds> offAt;
  for (uint8_t b = 1; b <= 7; ++b) {
    // Read before the byte goes in, so that only a change from on to off caused by this byte is
    // noted.
    const bool before = link_.cts;
    Feed({b});
    if (before && !link_.cts) offAt.push_back(link_.now);
    // Without this wait CTS would still be off when the next byte came, and a drop at byte 6 could
    // not be told from the pause after byte 3.
    RunUntil(link_.now + 50 * kMs);  // longer than the pause
    EXPECT_TRUE(link_.cts) << "still off after the pause, byte " << int(b);
  }
  EXPECT_EQ(offAt.size(), 2u) << "off after bytes 3 and 6";
  size_t on = 0;
  for (const auto& e : reg_->Log()) on += e.kind == Kind::Cts && e.value == 1;
  EXPECT_EQ(on, 3u) << "on at connect and after each pause";
}

TEST_F(RegisterTest, ARegisterThatGoesAwayDropsItsLinesAndTakesNothingMore) {
  Start("hangup=4,noise");
  Command();
  RunUntil(link_.now + 5 * kMs);
  Feed({1, 2, 3});
  EXPECT_FALSE(reg_->Gone());
  Feed({4});
  EXPECT_TRUE(reg_->Gone());
  EXPECT_FALSE(link_.cts);
  EXPECT_FALSE(link_.dsr);
  // Counts taken after the hang-up, which itself drops both lines. The block end and a new command
  // fed below must change neither count.
  const size_t sent = link_.sent.size();
  const size_t logged = reg_->Log().size();
  Feed({5, 6, 0x1B, 0x51, 0x1B, 0x3F});
  RunUntil(link_.now + 100 * kMs);
  EXPECT_EQ(link_.sent.size(), sent) << "an answer or noise from a register that is gone";
  EXPECT_EQ(reg_->Log().size(), logged);
  EXPECT_EQ(reg_->BlockBytesTaken(), 4u);
  EXPECT_NE(reg_->ControlListing().find("block: incomplete, 4 bytes of a further record\n"),
            std::string::npos);
}

TEST_F(RegisterTest, NoiseFollowsEveryBlockByteButNotTheCommand) {
  Start("noise=0x41");
  Command();
  RunUntil(link_.now + 5 * kMs);
  ASSERT_EQ(SentBytes(), std::vector<uint8_t>{0x06}) << "noise before the answer";
  std::vector<uint8_t> block = Record('A', "Chleb"_cp852);
  Append(block, {0x1B, 0x51});
  // The loop includes the closing ESC "Q", so even the byte that completes the block draws one
  // noise byte, with no delay.
  for (uint8_t b : block) {
    const size_t before = link_.sent.size();
    Feed({b});
    ASSERT_EQ(link_.sent.size(), before + 1);
    EXPECT_EQ(link_.sent.back().byte, 0x41);
    EXPECT_EQ(link_.sent.back().at, link_.now) << "noise not sent when the byte was taken";
  }
  EXPECT_TRUE(reg_->BlockComplete());
}

TEST_F(RegisterTest, BytesAtAnotherSpeedOrFormatAreGarbled) {
  Start("ack,baud=19200");
  // Each call differs from the scenario's 19200 8E1 in one respect: speed, parity, data bits, then
  // stop bits. That makes 2 + 2 + 1 + 1 = 6 garbled bytes, and the summary names the format of the
  // first only.
  Feed({0x1B, 0x3F}, sim::LineFormat{9600, 8, 'E', 1});
  Feed({0x1B, 0x3F}, sim::LineFormat{19200, 8, 'N', 1});
  Feed({0x1B}, sim::LineFormat{19200, 7, 'E', 1});
  Feed({0x1B}, sim::LineFormat{19200, 8, 'E', 2});
  RunUntil(link_.now + 100 * kMs);
  EXPECT_TRUE(link_.sent.empty()) << "acted on a garbled command";
  // Garbled bytes still count as bytes from the PC, although none of them is acted on.
  EXPECT_EQ(reg_->BytesFromPc().size(), 6u);
  const std::string listing = reg_->ControlListing();
  EXPECT_NE(listing.find("garbled bytes: 6 (first at 9600 8E1)\n"), std::string::npos) << listing;
  EXPECT_NE(reg_->LogText().find(" garbled 1B\n"), std::string::npos);

  Command();
  RunUntil(link_.now + 100 * kMs);
  EXPECT_EQ(SentBytes(), std::vector<uint8_t>{0x06});
}

TEST_F(RegisterTest, AnySpeedAcceptedWithoutBaudButFormatStillChecked) {
  Start("ack");
  Feed({0x1B, 0x3F}, sim::LineFormat{9600, 8, 'E', 1});
  RunUntil(link_.now + 100 * kMs);
  EXPECT_EQ(SentBytes(), std::vector<uint8_t>{0x06});
  // The ACK is out, so a well-formed byte would count towards the block; odd parity alone keeps
  // this one out.
  Feed({0x00}, sim::LineFormat{9600, 8, 'O', 1});
  EXPECT_EQ(reg_->BlockBytesTaken(), 0u);
  Feed({0x00}, sim::LineFormat{0, 0, 'N', 0});  // unknown format over TCP: accepted
  EXPECT_EQ(reg_->BlockBytesTaken(), 1u);
}

TEST_F(RegisterTest, LogRecordsLineChangesOnlyAndFormatsTimes) {
  Start("ack,delay=1500us");
  // The arguments are RTS, then DTR. The first report logs both lines, even DTR being off; later
  // ones log only what differs, so the last call adds a DTR line alone.
  reg_->ModemLinesChanged(true, false);
  reg_->ModemLinesChanged(true, false);  // repeated state, as DOSBox sends at connect
  link_.now = 1'234'567'891;
  reg_->ModemLinesChanged(true, true);
  // The two bytes arrive 1 and 2 ms after 1.234567891 s, and the answer 1.5 ms after the second:
  // 1.236567891 + 0.0015 = 1.238067891. The log must keep all nine decimals.
  Command();
  RunUntil(link_.now + 10 * kMs);
  EXPECT_EQ(reg_->LogText(),
            "0.000000000 dsr 1\n"
            "0.000000000 cts 1\n"
            "0.000000000 rts 1\n"
            "0.000000000 dtr 0\n"
            "1.234567891 dtr 1\n"
            "1.235567891 from-pc 1B\n"
            "1.236567891 from-pc 3F\n"
            "1.238067891 to-pc 06\n");
}

struct ParseCase {
  const char* text;
  bool ok;
  const char* errorPart;  // a piece of the error message, for bad forms
};

TEST(ParseScenarioTest, GoodForms) {
  cashreg::Scenario s;
  std::string error;
  // Settings of different kinds combine in one text, and bytes may be written in hexadecimal.
  ASSERT_TRUE(
      cashreg::ParseScenario("other=0x7f,cts-drop=12,noise=0x41,delay=800ms,baud=19200", s, error))
      << error;
  EXPECT_EQ(s.answer, cashreg::Answer::Other);
  EXPECT_EQ(s.otherByte, 0x7F);
  EXPECT_EQ(s.cts, cashreg::CtsMode::DropAfter);
  EXPECT_EQ(s.ctsDropAfter, 12u);
  EXPECT_TRUE(s.noise);
  EXPECT_EQ(s.noiseByte, 0x41);
  EXPECT_EQ(s.answerDelay, 800 * kMs);
  EXPECT_EQ(s.baud, 19200u);

  // Rows that leave something out pin the defaults: ACK as the answer, CTS on, a delay of 2 ms and
  // no noise.
  struct {
    const char* text;
    cashreg::Answer answer;
    cashreg::CtsMode cts;
    sim::Nanoseconds delay;
    bool noise;
  } const cases[] = {
      {"ack", cashreg::Answer::Ack, cashreg::CtsMode::On, 2 * kMs, false},
      {"nak,cts=never", cashreg::Answer::Nak, cashreg::CtsMode::Never, 2 * kMs, false},
      {"silent,delay=2s", cashreg::Answer::None, cashreg::CtsMode::On, 2'000 * kMs, false},
      {"cts=on,noise,delay=7ns", cashreg::Answer::Ack, cashreg::CtsMode::On, 7, true},
      {"delay=250us", cashreg::Answer::Ack, cashreg::CtsMode::On, 250'000, false},
      {"cts-pause=20/300ms,hangup=7", cashreg::Answer::Ack, cashreg::CtsMode::Pause, 2 * kMs,
       false},
      {"cts-late=300ms", cashreg::Answer::Ack, cashreg::CtsMode::Late, 2 * kMs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh scenario for each row, so no setting carries over from the row before.
    cashreg::Scenario t;
    ASSERT_TRUE(cashreg::ParseScenario(c.text, t, error)) << error;
    EXPECT_EQ(t.answer, c.answer);
    EXPECT_EQ(t.cts, c.cts);
    EXPECT_EQ(t.answerDelay, c.delay);
    EXPECT_EQ(t.noise, c.noise);
    // Holds for every row: plain "noise" sends byte 0, and without noise the byte stays 0 as well.
    EXPECT_EQ(t.noiseByte, 0);
  }
}

TEST(ParseScenarioTest, BadFormsAreRefusedWithAReason) {
  const ParseCase cases[] = {
      {"", false, "empty scenario"},
      {"ack,", false, "empty item"},
      {",ack", false, "empty item"},
      {"ack,,nak", false, "empty item"},
      {"ACK", false, "unknown"},
      {" ack", false, "unknown"},
      {"ack,nak", false, "answer given twice"},
      {"silent,other=1", false, "answer given twice"},
      {"ack=1", false, "takes no value"},
      {"other", false, "expected a byte"},
      {"other=256", false, "expected a byte"},
      {"other=0x100", false, "expected a byte"},
      {"other=0x", false, "expected a byte"},
      {"other=-1", false, "expected a byte"},
      {"cts=off", false, "cts=on or cts=never"},
      {"cts=never,cts-drop=3", false, "CTS given twice"},
      {"cts-drop=", false, "byte count"},
      {"cts-drop=1x", false, "byte count"},
      {"cts-drop=99999999999", false, "byte count"},
      {"noise,noise", false, "noise given twice"},
      {"noise=zz", false, "expected a byte"},
      {"delay=800", false, "duration"},
      {"delay=ms", false, "duration"},
      {"delay=1.5s", false, "duration"},
      {"delay=2h", false, "duration"},
      {"delay=99999999s", false, "duration"},
      {"baud=0", false, "speed"},
      {"baud=fast", false, "speed"},
      {"baud=9600,baud=19200", false, "speed given twice"},
      {"cts-pause=20", false, "cts-pause=20/300ms"},
      {"cts-late=300", false, "cts-late=300ms"},
      {"cts-late=1s,cts=on", false, "CTS given twice"},
      {"cts-pause=0/1s", false, "cts-pause=20/300ms"},
      {"cts-pause=5/", false, "cts-pause=20/300ms"},
      {"cts-pause=/5ms", false, "cts-pause=20/300ms"},
      {"cts-drop=3,cts-pause=3/1ms", false, "CTS given twice"},
      {"hangup=0", false, "byte count from 1"},
      {"hangup=x", false, "byte count from 1"},
      {"hangup=3,hangup=4", false, "hang-up given twice"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    cashreg::Scenario s;
    // A marker value set beforehand: a parse that fails must leave the caller's scenario as it
    // was, even when the items before the bad one were good, as in "ack,nak".
    s.otherByte = 0x55;
    std::string error;
    EXPECT_EQ(cashreg::ParseScenario(c.text, s, error), c.ok);
    // Only a piece of the message is compared, so its wording can change around that piece.
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    EXPECT_EQ(s.otherByte, 0x55) << "scenario changed by a failed parse";
  }
}

}  // namespace

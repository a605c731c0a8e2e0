// The serial link's rules as one table, run against every platform: the simulated PC (the DOS
// program's serial/), the Linux build over the Linux stand-in and the Windows build over the
// Windows stand-in (one test binary each, link_platform.h). Each case is a whole run against
// the simulated register; the checks look only at what the register took and when, the
// operator lines and the exit status; a few cases call the serial link's operations directly,
// as the protocol does. Times are the platform's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "serial/serial.h"
#include "tests/conformance/link_platform.h"

namespace {

using conformance::Outcome;
using conformance::Setup;
using Kind = cashreg::CashRegister::EventKind;

constexpr int64_t kMs = 1000000;                           // ns
constexpr int64_t kTick = 65536LL * 1000000000 / 1193182;  // ns, about 54.9 ms
const std::string kDone = "Program zakończony bezbłędnie";
const std::string kSendTimeout = "Timeout nadawania do drukarki";
const std::string kReceiveTimeout = "Timeout odbierania z drukarki";

std::string Record(const std::string& name, char rate) {
  std::string r(1, rate);
  r += name;
  r.resize(29, ' ');
  return r;
}

const std::string kTwoLines = "Chleb\tA\r\nMleko\tB\r\n";
const std::string kTwoLinesWire =
    std::string("\x1b?") + Record("Chleb", 'A') + Record("Mleko", 'B') + "\x1bQ";

std::string Records(int count) {
  std::string data;
  for (int i = 0; i < count; ++i) data += "Towar " + std::to_string(i) + "\tA\r\n";
  return data;
}

std::string RecordsWire(int count) {
  std::string wire = "\x1b?";
  for (int i = 0; i < count; ++i) wire += Record("Towar " + std::to_string(i), 'A');
  return wire + "\x1bQ";
}

// The bytes the register took at the right speed and format, and how many it took garbled.
std::string Taken(const Outcome& o, int* garbled = nullptr) {
  std::string bytes;
  if (garbled) *garbled = 0;
  for (const auto& e : o.log) {
    if (e.kind == Kind::FromPc) bytes += static_cast<char>(e.value);
    if (e.kind == Kind::FromPcGarbled && garbled) ++*garbled;
  }
  return bytes;
}

// Arrival times of the bytes from the PC.
std::vector<int64_t> Arrivals(const Outcome& o) {
  std::vector<int64_t> times;
  for (const auto& e : o.log)
    if (e.kind == Kind::FromPc || e.kind == Kind::FromPcGarbled) times.push_back(e.at);
  return times;
}

// The most bytes that arrived in one stretch of CTS off.
int MostWhileCtsOff(const Outcome& o) {
  bool off = false;
  int during = 0, most = 0;
  for (const auto& e : o.log) {
    if (e.kind == Kind::Cts) {
      off = e.value == 0;
      during = 0;
    }
    if (off && (e.kind == Kind::FromPc || e.kind == Kind::FromPcGarbled))
      most = std::max(most, ++during);
  }
  return most;
}

// The longest time, within the block, from a byte's arrival or CTS coming on to the next byte's
// arrival while CTS stays on: one character time when the line never idles. (The block's first
// byte is TheBlockFollowsTheAnswerAtOnce's.)
int64_t LongestGapWhileCtsOn(const Outcome& o) {
  bool block = false, cts = false;
  int64_t since = -1, longest = 0;
  for (const auto& e : o.log) {
    if (e.kind == Kind::Cts) {
      cts = e.value != 0;
      since = cts ? e.at : -1;
    }
    if (e.kind == Kind::ToPc && !block) {
      block = true;
      since = -1;
    }
    if (block && e.kind == Kind::FromPc) {
      if (since >= 0) longest = std::max(longest, e.at - since);
      since = cts ? e.at : -1;
    }
  }
  return longest;
}

struct Case {
  const char* name;
  Setup setup;
  std::function<void(const Outcome&)> check;
  // When set: the serial link's operations called directly on an opened port 1 (Direct), not
  // a whole run.
  std::function<void()> body = nullptr;
};

// What a direct body saw.
struct Seen {
  uint8_t timeout = 0xFF;
  uint8_t byte = 0;
};
Seen Direct;

// Two ticks pass with the timer hooked, as the pacing wait lets them pass.
void WaitTwoTicks() {
  LinkState.TickCountdown = 2;
  while (LinkState.TickCountdown != 0) platform::IdlePass();
}

// The command goes, its answer arrives, then `beforeReceive`, then one receive.
void CommandThenReceive(void (*beforeReceive)()) {
  Direct = Seen{};
  HookTimer();
  SendByteRaw(0x1B);
  SendByteRaw(0x3F);
  WaitTwoTicks();  // the answer, 2 ms after the command, waits in the receiver
  beforeReceive();
  Direct.byte = ReceiveByteRaw();
  Direct.timeout = LinkState.TimeoutFlag;
  UnhookTimer();
}

Setup With(std::string scenario, std::string data = kTwoLines) {
  Setup s;
  s.scenario = std::move(scenario);
  s.data = std::move(data);
  return s;
}

void ExpectSent(const Outcome& o, const std::string& wire) {
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.lines, std::vector<std::string>{kDone});
  int garbled = 0;
  EXPECT_EQ(Taken(o, &garbled), wire);
  EXPECT_EQ(garbled, 0);
}

// A budget of one second is 19 ticks of the countdown, loaded at the wait's start (a few ms
// into the run): its first tick may come at once, so it ends 18 to 19 ticks later, never 20.
void ExpectOneSecondBudget(const Outcome& o) {
  EXPECT_GE(o.endNs, 18 * kTick);
  EXPECT_LE(o.endNs, 19 * kTick + 5 * kMs);
}

// When the register sent its answer, and when the block's first byte reached it.
void AnswerAndFirstBlockByte(const Outcome& o, int64_t& answer, int64_t& first) {
  answer = first = -1;
  for (const auto& e : o.log) {
    if (e.kind == Kind::ToPc && answer < 0) answer = e.at;
    if (e.kind == Kind::FromPc && answer >= 0 && first < 0) first = e.at;
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const uint32_t baud : {9600u, 19200u}) {
    Setup s = With("ack,baud=" + std::to_string(baud));
    s.baud = baud;
    cases.push_back({baud == 9600 ? "EightE1At9600" : "EightE1At19200", s,
                     [](const Outcome& o) { ExpectSent(o, kTwoLinesWire); }});
  }
  cases.push_back({"RtsOnAndDtrOffBeforeTheFirstByte", With("ack"), [](const Outcome& o) {
                     bool rts = false, dtr = false, sawByte = false;
                     for (const auto& e : o.log) {
                       if (e.kind == Kind::Rts) rts = e.value;
                       if (e.kind == Kind::Dtr) dtr = e.value;
                       if (e.kind == Kind::FromPc) {
                         sawByte = true;
                         EXPECT_TRUE(rts && !dtr) << "RTS " << rts << " DTR " << dtr;
                       }
                     }
                     EXPECT_TRUE(sawByte);
                   }});
  cases.push_back(
      {"CtsDroppedMidBlockAndRestored", With("ack,cts-pause=20/300ms"), [](const Outcome& o) {
         ExpectSent(o, kTwoLinesWire);  // nothing lost, nothing doubled
         EXPECT_LE(MostWhileCtsOff(o), 1) << "CTS gates every byte";
         // Sending goes on as CTS comes back, and the line does not idle while it is on.
         EXPECT_LE(LongestGapWhileCtsOn(o), 11 * 1000000000LL / 19200 + 2 * kMs);
       }});
  // CTS off on an idle line is looked at often enough that the first byte leaves as it comes on.
  cases.push_back({"SendingStartsAsCtsComesOn", With("ack,cts-late=300ms"), [](const Outcome& o) {
                     ExpectSent(o, kTwoLinesWire);
                     int64_t on = -1;
                     for (const auto& e : o.log)
                       if (e.kind == Kind::Cts && e.value == 1 && on < 0) on = e.at;
                     const std::vector<int64_t> at = Arrivals(o);
                     ASSERT_GE(on, 0);
                     ASSERT_FALSE(at.empty());
                     EXPECT_GT(at[0], on);
                     EXPECT_LE(at[0] - on, 11 * 1000000000LL / 19200 + 2 * kMs);
                   }});
  cases.push_back(
      {"CtsNeverOnIsASendTimeoutAfterOneSecond", With("cts=never"), [](const Outcome& o) {
         EXPECT_EQ(o.status, 2);
         EXPECT_EQ(o.lines, std::vector<std::string>{kSendTimeout});
         EXPECT_EQ(Taken(o), "");
         ExpectOneSecondBudget(o);
       }});
  // CTS comes back after the program gave up: nothing it had queued reaches the register.
  cases.push_back(
      {"NothingQueuedGoesAfterASendTimeout", With("ack,cts-pause=20/1500ms"), [](const Outcome& o) {
         EXPECT_EQ(o.status, 2);
         EXPECT_EQ(o.lines, std::vector<std::string>{kSendTimeout});
         EXPECT_LE(Taken(o).size(), 2u + 20u + 1u);
         for (const int64_t at : Arrivals(o)) EXPECT_LE(at, o.endNs);
       }});
  cases.push_back({"NoAnswerIsAReceiveTimeout", With("silent"), [](const Outcome& o) {
                     EXPECT_EQ(o.status, 2);
                     EXPECT_EQ(o.lines, std::vector<std::string>{kReceiveTimeout});
                     EXPECT_EQ(Taken(o), "\x1b?");
                     ExpectOneSecondBudget(o);
                   }});
  cases.push_back({"ALateAnswerInsideTheBudget", With("ack,delay=800ms"),
                   [](const Outcome& o) { ExpectSent(o, kTwoLinesWire); }});
  // The wait for the answer ends when it arrives, not at the next tick: the block's first byte
  // leaves as the answer's last bit comes in (a host may look every millisecond).
  cases.push_back({"TheBlockFollowsTheAnswerAtOnce", With("ack,delay=800ms"), [](const Outcome& o) {
                     ExpectSent(o, kTwoLinesWire);
                     int64_t answer = 0, first = 0;
                     AnswerAndFirstBlockByte(o, answer, first);
                     ASSERT_GE(answer, 0);
                     const int64_t character = 11 * 1000000000LL / 19200;
                     EXPECT_LE(first - answer, 2 * character + 2 * kMs);
                   }});
  {
    Setup s = With("ack");
    s.vanishAfterBytes = 20;
    cases.push_back({"ADeviceThatVanishesMidBlock", s, [](const Outcome& o) {
                       EXPECT_EQ(o.status, 2);
                       ASSERT_FALSE(o.lines.empty());
                       EXPECT_EQ(o.lines[0], kSendTimeout);
                       EXPECT_LE(Taken(o).size(), 21u);
                       EXPECT_LT(o.endNs, 3000 * kMs);
                     }});
  }
  {
    Setup s = With("ack");
    s.paced = true;
    cases.push_back({"PacingSendsOneByteATick", s, [](const Outcome& o) {
                       ExpectSent(o, kTwoLinesWire);
                       const std::vector<int64_t> at = Arrivals(o);
                       // From the first block byte on (the answer's wait comes before it).
                       for (size_t i = 3; i < at.size(); ++i) {
                         EXPECT_GT(at[i] - at[i - 1], kTick - 2 * kMs) << "byte " << i;
                         EXPECT_LT(at[i] - at[i - 1], kTick + 2 * kMs) << "byte " << i;
                       }
                       // Whole ticks of 65536 / 1193182 s, not of 55 ms: over the block the two
                       // differ by 4 ms.
                       const int64_t span = at.back() - at[3];
                       EXPECT_NEAR(static_cast<double>(span),
                                   static_cast<double>((at.size() - 4) * kTick), 1.0 * kMs);
                     }});
  }
  cases.push_back({"TheAnswerWaitsInTheReceiver", With("ack"),
                   [](const Outcome&) {
                     EXPECT_EQ(Direct.timeout, 0);
                     EXPECT_EQ(Direct.byte, 0x06);
                   },
                   [] { CommandThenReceive([] {}); }});
  cases.push_back({"ASendDropsTheByteWaitingInTheReceiver", With("ack"),
                   [](const Outcome& o) {
                     EXPECT_EQ(Direct.timeout, 1) << "the answer was dropped by the send";
                     EXPECT_EQ(Taken(o), "\x1b?A");
                   },
                   [] { CommandThenReceive([] { SendByteRaw('A'); }); }});
  for (const uint32_t baud : {9600u, 19200u}) {
    Setup s = With("ack", Records(40));
    s.baud = baud;
    cases.push_back({baud == 9600 ? "TheBlockAtLineRateAt9600" : "TheBlockAtLineRateAt19200", s,
                     [baud](const Outcome& o) {
                       ExpectSent(o, RecordsWire(40));
                       const std::vector<int64_t> at = Arrivals(o);
                       ASSERT_GT(at.size(), 3u);
                       const int64_t character = 11 * 1000000000LL / baud;
                       const double bound = static_cast<double>(at.size() - 2) * character;
                       EXPECT_GE(bound / static_cast<double>(at.back() - at[2] + character), 0.95);
                     }});
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class SerialLink : public ::testing::TestWithParam<Case> {};

TEST_P(SerialLink, FollowsTheRule) {
  const Case& c = GetParam();
  c.check(c.body ? conformance::Direct(c.setup, c.body) : conformance::Run(c.setup));
}

INSTANTIATE_TEST_SUITE_P(Conformance, SerialLink, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(conformance::PlatformName()) + "_" + info.param.name;
                         });

}  // namespace

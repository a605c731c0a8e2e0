// The rules the Linux and the Windows build keep alike, as one table of whole runs over each
// OS's stand-in (host_run.h): the block sent as on DOS and the device given back, a device
// without modem lines, a stop that is no timeout, waiting that sleeps, CTS held off under the
// block's last bytes, a device that vanishes with the block's end in its queue.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace hostrun {

namespace {

using hostfake::Bytes;
using hostfake::kDone;
using hostfake::kPortLine;
using hostfake::kTwoLinesWire;
using Kind = cashreg::CashRegister::EventKind;

const std::string kSendTimeout = "Timeout nadawania do drukarki";
const std::string kReceiveTimeout = "Timeout odbierania z drukarki";

// The lines as a redirected output holds them.
std::string Text(const Platform& p, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + p.lineEnd;
  return text;
}

// The line after the port line: the port's device.
std::string DeviceLine(const Platform& p) {
  return std::string("Urządzenie: ") + p.device;
}

Setup Scenario(const std::string& scenario) {
  Setup s;
  s.scenario = scenario;
  return s;
}

}  // namespace

std::vector<Case> Cases(const Platform& platform) {
  std::vector<Case> cases;
  cases.push_back({"SendsTheBlockAsTheDosProgramDoesAndGivesTheDeviceBack",
                   Scenario("ack,baud=19200"),
                   [](const Outcome& o, const Platform& p, const std::string& banner) {
                     EXPECT_EQ(o.status, 0);
                     EXPECT_EQ(o.output, Text(p, {banner, kPortLine, DeviceLine(p), kDone}));
                     EXPECT_EQ(o.error, "") << "no progress line when standard error is no "
                                               "terminal or console";
                     EXPECT_EQ(o.wire, Bytes(kTwoLinesWire));
                     for (const auto& e : o.log) EXPECT_NE(e.kind, Kind::FromPcGarbled);
                     EXPECT_TRUE(o.ctsFlow) << "the device keeps CTS";
                     // No modem-line call per byte (on a USB adapter each is a blocking
                     // transfer): at open, and for the first byte on an idle line (the command,
                     // the block after the answer).
                     EXPECT_LE(o.modemReads, 3u);
                     EXPECT_TRUE(o.restored && o.closed) << "the settings found at open are back";
                     EXPECT_FALSE(o.discarded);
                   }});

  {
    Setup s;
    s.modemLines = false;
    cases.push_back({"ADeviceWithoutModemLinesCountsCtsOnAndSaysSo", s,
                     [](const Outcome& o, const Platform& p, const std::string& banner) {
                       EXPECT_EQ(o.status, 0);
                       EXPECT_EQ(o.output,
                                 Text(p, {banner, kPortLine, DeviceLine(p),
                                          std::string("Urządzenie ") + p.device +
                                              " nie podaje stanu linii modemowych: CTS uznano "
                                              "za włączone",
                                          kDone}));
                       EXPECT_EQ(o.wire, Bytes(kTwoLinesWire));
                     }});
  }

  // A stop (Ctrl-Z, SIGSTOP) or a suspended machine while the program waits for the answer is
  // no time of its budget.
  {
    Setup s = Scenario("ack,delay=800ms");
    s.stopAfterBytes = 2;
    s.stopMicroseconds = 5000000;
    cases.push_back({"AStopDoesNotTurnIntoATimeout", s,
                     [](const Outcome& o, const Platform& p, const std::string& banner) {
                       EXPECT_EQ(o.status, 0);
                       EXPECT_EQ(o.output, Text(p, {banner, kPortLine, DeviceLine(p), kDone}));
                       EXPECT_EQ(o.wire, Bytes(kTwoLinesWire));
                     }});
  }

  // Waiting sleeps until the next tick or the device's next event (on Windows a millisecond at
  // a time while a byte is awaited), instead of spinning: a second of waiting for an answer, and
  // the paced block.
  cases.push_back({"WaitingForTheAnswerSleepsInsteadOfSpinning", Scenario("silent"),
                   [](const Outcome& o, const Platform& p, const std::string&) {
                     EXPECT_EQ(o.status, 2);
                     const std::string last = kReceiveTimeout + p.lineEnd;
                     ASSERT_GE(o.terminal.size(), last.size());
                     EXPECT_EQ(o.terminal.substr(o.terminal.size() - last.size()), last);
                     EXPECT_LE(o.calls, p.waits.silentCalls);
                     EXPECT_LE(o.polls, p.waits.silentPolls);
                   }});
  {
    Setup s;
    s.options = {"--paced"};
    cases.push_back({"PacingSleepsInsteadOfSpinning", s,
                     [](const Outcome& o, const Platform& p, const std::string&) {
                       EXPECT_EQ(o.status, 0);
                       EXPECT_EQ(o.wire, Bytes(kTwoLinesWire));
                       EXPECT_GE(o.elapsedMicroseconds, 61 * 54925)
                           << "62 bytes, each after its own tick";
                       EXPECT_LE(o.calls, p.waits.pacedCalls);
                       EXPECT_LE(o.polls, p.waits.pacedPolls);
                     }});
  }

  // The register holds CTS off under the block's last bytes, with them in the driver's queue or
  // in the chip's buffer, for longer than a byte's budget: a send timeout, as on DOS, never the
  // closing line; the end is bounded, and what is left is dropped, never sent at the settings
  // given back.
  for (const char* pause : {"50", "57", "59"}) {
    Setup s = Scenario(std::string("ack,cts-pause=") + pause + "/5000ms");
    s.afterEndMicroseconds = 6000000;  // CTS comes back after the end
    cases.push_back({pause[1] == '0'   ? "CtsHeldOffUnderTheBlocksLastBytesIsASendTimeout"
                     : pause[1] == '7' ? "CtsHeldOffUnderTheBlocksLastRecordIsASendTimeout"
                                       : "CtsHeldOffUnderTheBlocksLastByteIsASendTimeout",
                     s, [](const Outcome& o, const Platform& p, const std::string& banner) {
                       EXPECT_EQ(o.status, 2);
                       EXPECT_EQ(o.output, Text(p, {banner, kPortLine, DeviceLine(p)}));
                       EXPECT_EQ(o.error, Text(p, {kSendTimeout}));
                       EXPECT_EQ(o.terminal, o.output + o.error) << "the timeout comes last";
                       for (const auto& e : o.log)
                         if (e.kind == Kind::FromPc || e.kind == Kind::FromPcGarbled) {
                           EXPECT_LE(e.at, o.endMicroseconds * 1000)
                               << "dropped, not sent at the settings restored";
                         }
                       EXPECT_FALSE(o.drainHung);
                       EXPECT_LT(o.endMicroseconds, 2500000);
                       EXPECT_LT(o.wire.size(), kTwoLinesWire.size());
                       EXPECT_TRUE(o.restored && o.closed);
                     }});
  }
  // A pause that each byte outlasts within its budget is no timeout, however many bytes the
  // queue holds under it.
  cases.push_back({"CtsHeldOffWithinTheBudgetIsWaitedOut", Scenario("ack,cts-pause=8/450ms"),
                   [](const Outcome& o, const Platform& p, const std::string& banner) {
                     EXPECT_EQ(o.status, 0);
                     EXPECT_EQ(o.output, Text(p, {banner, kPortLine, DeviceLine(p), kDone}));
                     EXPECT_EQ(o.wire, Bytes(kTwoLinesWire));
                   }});
  // The device vanishes once the driver has taken the block's last byte, with bytes still in
  // its queue: the run has failed (the rule is the host link's), and what the device held is
  // lost with it.
  {
    Setup s;
    s.vanishAfterBytes = static_cast<int64_t>(kTwoLinesWire.size());
    cases.push_back(
        {"ADeviceThatVanishesBeforeTheBlocksLastByteLeftFailsTheRun", s,
         [](const Outcome& o, const Platform& p, const std::string& banner) {
           EXPECT_EQ(o.status, 2);
           EXPECT_EQ(o.output, Text(p, {banner, kPortLine, DeviceLine(p)}));
           EXPECT_EQ(o.error, Text(p, {kSendTimeout,
                                       std::string("Utracono połączenie z urządzeniem ") + p.device,
                                       "Kasa mogła otrzymać najwyżej 59 z 60 bajtów bloku: "
                                       "sprawdź połączenie i wydruk kasy, potem wyślij bazę "
                                       "ponownie"}));
           EXPECT_EQ(o.terminal, o.output + o.error);
           EXPECT_LT(o.wire.size(), kTwoLinesWire.size());
           EXPECT_TRUE(o.closed);
         }});
  }
  // A file name with Polish letters (UTF-8 on Linux, UTF-16 on the Windows command line) opens
  // under its own name, and the banner shows it.
  {
    Setup s;
    s.fileName = "żółć_żółw.txt";
    cases.push_back({"TheFileOpensUnderItsOwnName", s,
                     [](const Outcome& o, const Platform& p, const std::string& banner) {
                       EXPECT_EQ(o.status, 0);
                       EXPECT_NE(banner.find("żółć_żółw.txt"), std::string::npos);
                       EXPECT_EQ(o.output, Text(p, {banner, kPortLine, DeviceLine(p), kDone}));
                       EXPECT_EQ(o.wire, Bytes(kTwoLinesWire));
                     }});
  }
  for (Case& c : cases) c.platform = &platform;
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

TEST_P(HostRun, KeepsTheRule) {
  const Case& c = GetParam();
  const Platform& p = *c.platform;
  const Outcome o =
      p.run(c.setup, SendArguments(p.device, c.setup.data, c.setup.options, c.setup.fileName));
  c.check(o, p, hostfake::kBanner + path_);
}

}  // namespace hostrun

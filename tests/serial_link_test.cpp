// The serial link against the simulated PC: port lookup, the tick timer, the timed byte
// operations and the opening sequence, checked at the port boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/uart.h"
#include "testbed/pc/sim.h"

namespace {

// The 8259 mask with every IRQ but the timer's masked.
constexpr uint8_t kOnlyTimerServed = static_cast<uint8_t>(~sim::kTimerIrq);

// A device on the line that only records what it gets and changes CTS when told.
class LinePeer final : public sim::Peer {
 public:
  bool ctsAtConnect = true;
  sim::Nanoseconds ctsOnAt = -1;  // raise CTS at this time
  std::vector<uint8_t> taken;
  sim::PeerLink* link = nullptr;

  void Connect(sim::PeerLink& l) override {
    link = &l;
    l.SetCts(ctsAtConnect);
    if (ctsOnAt >= 0) l.WakeAt(ctsOnAt);
  }
  void ReceiveByte(uint8_t byte, sim::LineFormat) override { taken.push_back(byte); }
  void ModemLinesChanged(bool, bool) override {}
  void Wake() override { link->SetCts(true); }
};

constexpr sim::Nanoseconds kTick = sim::kTickPeriod;

// COM1 resolved, timeouts loaded, the handler installed, as a byte operation expects.
void StartLink() {
  sim::CallProgram([] {
    LinkSettings.PortNumber = 1;
    ResolvePortRegisters();
    LoadTimeouts();
    HookTimer();
  });
}

sim::RunResult StopLink() {
  sim::CallProgram([] { UnhookTimer(); });
  sim::RunResult r = sim::Finish();
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  return r;
}

TEST(PortRegisters, ComeFromTheBiosTable) {
  const struct {
    uint8_t port;
    uint16_t base;
    bool exists;
  } cases[] = {{1, 0x3F8, true}, {2, 0x2F8, true}, {3, 0, false}, {4, 0, false}, {5, 0, false}};
  for (const auto& c : cases) {
    sim::Boot(sim::MachineConfig{});
    bool exists = false;
    sim::CallProgram([&] {
      LinkSettings.PortNumber = c.port;
      exists = PortExists();
      if (exists) {
        ResolvePortRegisters();
        ResolvePortRegisters();  // repeated freely
      }
    });
    EXPECT_EQ(exists, c.exists) << int(c.port);
    if (!exists) continue;
    EXPECT_EQ(LinkState.UartBase, c.base);
    EXPECT_EQ(LinkState.LineControlPort, c.base + 3);
    EXPECT_EQ(LinkState.ModemControlPort, c.base + 4);
    EXPECT_EQ(LinkState.LineStatusPort, c.base + 5);
    EXPECT_EQ(LinkState.ModemStatusPort, c.base + 6);
    EXPECT_EQ(LinkState.InterruptIdPort, c.base + 2);
    EXPECT_EQ(LinkState.ScratchPort, c.base + 7);
  }
}

TEST(PortRegisters, AnEntryOutsideTheUartRangeIsNoPort) {
  // Below 0x100 the eight registers would lie among the system board's ports; above 0xFFF8
  // they would run past the last port.
  const struct {
    uint16_t base;
    bool exists;
  } cases[] = {{0x00F8, false}, {0x00FF, false}, {0x0100, true}, {0xFFF8, true}, {0xFFF9, false}};
  for (const auto& c : cases) {
    sim::MachineConfig config;
    config.com[2].kind = sim::UartKind::Absent;
    config.com[2].base = c.base;
    sim::Boot(config);
    bool found = false;
    sim::CallProgram([&] {
      LinkSettings.PortNumber = 3;
      found = PortExists();
    });
    EXPECT_EQ(found, c.exists) << std::hex << c.base;
  }
}

TEST(TickTimer, HookingTwiceInstallsOnceAndUnhookingTwiceRestoresOnce) {
  sim::MachineConfig config;
  config.startPicMask = 0xB8;
  sim::Boot(config);
  FarAddress original{}, installed{}, afterSecondUnhook{};
  const FarAddress other{0x1234, 0x5678};
  sim::CallProgram([&] {
    original = platform::GetInterruptVector(sim::kTimerVector);
    HookTimer();
    HookTimer();
    installed = platform::GetInterruptVector(sim::kTimerVector);
  });
  EXPECT_EQ(sim::Pic().mask, kOnlyTimerServed);
  EXPECT_EQ(LinkState.SavedPicMask, 0xB8);
  EXPECT_EQ(installed.segment, sim::kProgramTimerEntry.segment);
  EXPECT_EQ(installed.offset, sim::kProgramTimerEntry.offset);
  EXPECT_EQ(LinkState.SavedTimerVector.offset, original.offset);
  sim::CallProgram([&] {
    UnhookTimer();
    platform::SetInterruptVector(sim::kTimerVector, other);  // someone else's handler now
    UnhookTimer();
    afterSecondUnhook = platform::GetInterruptVector(sim::kTimerVector);
    platform::SetInterruptVector(sim::kTimerVector, original);
  });
  EXPECT_EQ(afterSecondUnhook.segment, other.segment);
  EXPECT_EQ(sim::Pic().mask, 0xB8);
  EXPECT_TRUE(sim::Finish().failures.empty());
}

uint32_t BiosTicks() {
  uint32_t count = 0;
  sim::CallProgram([&] {
    count = platform::ReadBiosWord(sim::kBiosTickCount) |
            (static_cast<uint32_t>(platform::ReadBiosWord(sim::kBiosTickCount + 2)) << 16);
  });
  return count;
}

uint16_t MidnightFlagWord() {
  uint16_t word = 0;
  sim::CallProgram([&] { word = platform::ReadBiosWord(sim::kBiosMidnightFlag); });
  return word;
}

// One rule for the BIOS's own handler and for the program's while it stands in for it.
TEST(TickTimer, KeepsTheBiosCountAsTheBiosDoes) {
  const struct {
    const char* name;
    uint32_t start;
    uint32_t afterOne;
    uint8_t midnightFlag;
  } cases[] = {
      {"an ordinary tick", 1000, 1001, 0},
      {"carry into the high word", 0x0000FFFF, 0x00010000, 0},
      {"the end of the day", 0x001800AF, 0, 1},
  };
  constexpr uint16_t kBreakFlag = 0x8000;  // the BIOS's, in the byte after the midnight flag
  for (const bool program : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program ? "TimerTick: " : "BIOS: ") + c.name);
      sim::MachineConfig config;
      config.startTickCount = c.start;
      config.firstTickAt = kTick / 2;
      sim::Boot(config);
      sim::CallProgram([] { platform::WriteBiosWord(sim::kBiosMidnightFlag, kBreakFlag); });
      if (program) StartLink();
      sim::AdvanceTime(kTick - sim::Now());  // the first tick
      EXPECT_EQ(BiosTicks(), c.afterOne);
      EXPECT_EQ(MidnightFlagWord(), kBreakFlag | c.midnightFlag);
      sim::AdvanceTime(kTick);
      EXPECT_EQ(BiosTicks(), c.afterOne + 1);
      EXPECT_EQ(MidnightFlagWord(), kBreakFlag | c.midnightFlag) << "DOS clears it, no handler";
      if (program) StopLink();
    }
  }
}

TEST(TickTimer, CountdownOfOneEndsAtTheNextTick) {
  sim::Boot(sim::MachineConfig{});
  StartLink();
  const sim::Nanoseconds start = sim::Now();
  LinkState.TickCountdown = 1;
  sim::CallProgram([] {
    while (LinkState.TickCountdown != 0) platform::IdlePass();
  });
  EXPECT_LE(sim::Now() - start, kTick);
  StopLink();
}

// How long a byte operation took, in virtual time.
template <typename Body>
sim::Nanoseconds Timed(Body body) {
  const sim::Nanoseconds start = sim::Now();
  sim::CallProgram(body);
  return sim::Now() - start;
}

// COM1 with `peer` on the line and `config` as each test sets it; Start() boots the machine
// and readies the link as a byte operation expects, Stop() removes the handler and checks the
// run (a test that starts several times stops each time).
class ByteIo : public ::testing::Test {
 protected:
  void Start(void (*inProgramFirst)() = nullptr) {
    config.com[0].peer = &peer;
    sim::Boot(config);
    if (inProgramFirst != nullptr) sim::CallProgram(inProgramFirst);
    StartLink();
  }
  sim::RunResult Stop() { return StopLink(); }

  sim::MachineConfig config;
  LinePeer peer;
};

TEST_F(ByteIo, SendWaitsForCtsAndGivesUpAfterTheSendTimeout) {
  peer.ctsAtConnect = false;
  Start();
  const sim::Nanoseconds took = Timed([] { SendByteRaw('X'); });
  EXPECT_EQ(LinkState.TimeoutFlag, 1);
  EXPECT_GT(took, 18 * kTick);
  EXPECT_LE(took, 19 * kTick + sim::kMillisecond);
  peer.link->SetCts(true);
  sim::AdvanceTime(sim::kSecond);
  EXPECT_TRUE(peer.taken.empty()) << "a timed-out byte must never be written";
  Stop();
}

TEST_F(ByteIo, SendGoesOutAtOnceWhenReady) {
  Start();
  const sim::Nanoseconds took = Timed([] { SendByteRaw('X'); });
  EXPECT_EQ(LinkState.TimeoutFlag, 0);
  EXPECT_LT(took, 100 * sim::kMicrosecond);
  sim::AdvanceTime(10 * sim::kMillisecond);
  EXPECT_EQ(peer.taken, std::vector<uint8_t>{'X'});
  Stop();
}

TEST_F(ByteIo, CtsComingOnInThePassWhereTheCountdownRunsOutIsATimeout) {
  // The countdown of 19 reaches 0 at the 19th tick after the start; CTS rises at that very
  // tick, or one millisecond before it.
  const struct {
    sim::Nanoseconds early;
    uint8_t timeout;
  } cases[] = {{0, 1}, {sim::kMillisecond, 0}};
  config.firstTickAt = kTick / 2;
  for (const auto& c : cases) {
    peer = LinePeer{};
    peer.ctsAtConnect = false;
    peer.ctsOnAt = sim::TickTime(config.firstTickAt, 18) - c.early;
    Start();
    sim::CallProgram([] { SendByteRaw('X'); });
    EXPECT_EQ(LinkState.TimeoutFlag, c.timeout) << c.early;
    sim::AdvanceTime(10 * sim::kMillisecond);
    EXPECT_EQ(peer.taken.size(), c.timeout ? 0u : 1u) << c.early;
    Stop();
  }
}

sim::Nanoseconds countdownEndedAt = -1;
// TimerTick, noting when it brings the countdown from 1 to 0.
void TickNotingTheEnd() {
  const uint16_t before = LinkState.TickCountdown;
  TimerTick();
  if (before == 1) countdownEndedAt = sim::Now();
}

TEST_F(ByteIo, EveryPassTakesTheCountdownThenReadsTheStatusTheLastPassToo) {
  // The countdown ends during one of a pass's reads; the next pass takes it as 0 and must
  // still read the status registers, in their order, before it gives up.
  constexpr uint16_t kModemStatus = 0x3FE, kLineStatus = 0x3FD;
  const struct {
    const char* name;
    void (*wait)();
    std::vector<uint16_t> pass;  // the registers one pass reads
  } cases[] = {
      {"send", [] { SendByteRaw('X'); }, {kModemStatus, kLineStatus}},
      {"receive", [] { ReceiveByteRaw(); }, {kLineStatus}},
      {"transmitter empty",
       [] {
         platform::WritePort(0x3F8, 'X');  // about six seconds on the wire at divisor 65536
         WaitTransmitterEmpty();
       },
       {kLineStatus}},
  };
  config.logPortReads = true;
  config.com[0].divisor = 0;
  peer.ctsAtConnect = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    sim::SetTimerBody(TickNotingTheEnd);
    countdownEndedAt = -1;
    sim::CallProgram(c.wait);
    ASSERT_EQ(LinkState.TimeoutFlag, 1);
    ASSERT_GE(countdownEndedAt, 0);
    sim::SetTimerBody(nullptr);
    const sim::RunResult r = Stop();
    // The read during which the tick came belongs to a pass that took the countdown before.
    std::vector<uint16_t> after;
    for (const sim::PortRead& read : r.portReads)
      if (read.at >= countdownEndedAt && (read.port == kModemStatus || read.port == kLineStatus))
        after.push_back(read.port);
    ASSERT_FALSE(after.empty());
    after.erase(after.begin());
    const auto pass = std::search(after.begin(), after.end(), c.pass.begin(), c.pass.end());
    EXPECT_NE(pass, after.end()) << "no whole pass after the countdown ran out";
  }
}

TEST_F(ByteIo, ReceiveReturnsAWaitingByteOrTimesOut) {
  config.com[0].waitingByte = 0x41;
  Start();
  uint8_t byte = 0;
  sim::Nanoseconds took = Timed([&] { byte = ReceiveByteRaw(); });
  EXPECT_EQ(byte, 0x41);
  EXPECT_EQ(LinkState.TimeoutFlag, 0);
  EXPECT_LT(took, 100 * sim::kMicrosecond);
  took = Timed([&] { byte = ReceiveByteRaw(); });
  EXPECT_EQ(LinkState.TimeoutFlag, 1);
  EXPECT_GT(took, 18 * kTick);
  EXPECT_LE(took, 19 * kTick + sim::kMillisecond);
  Stop();
}

TEST_F(ByteIo, ABudgetOfZeroTicksTimesOutAtOnceUnlessReady) {
  for (const bool cts : {false, true}) {
    peer = LinePeer{};
    peer.ctsAtConnect = cts;
    Start([] { LinkSettings.SendTimeoutSeconds = 0; });
    EXPECT_EQ(LinkState.SendTimeoutTicks, 0);
    const sim::Nanoseconds took = Timed([] { SendByteRaw('X'); });
    EXPECT_EQ(LinkState.TimeoutFlag, cts ? 0 : 1);
    EXPECT_LT(took, sim::kMillisecond);
    Stop();
  }
}

TEST_F(ByteIo, SendDropsOneWaitingByteAndFlushDropsAll) {
  Start();
  sim::CallProgram([] { EnableFifo(); });
  ASSERT_TRUE(sim::ComState(1).fifoEnabled);
  for (uint8_t b : {0x31, 0x32, 0x33}) peer.link->SendByte(b);
  sim::AdvanceTime(10 * sim::kMillisecond);
  ASSERT_EQ(sim::ComState(1).receiverCount, 3u);
  sim::CallProgram([] { SendByteRaw('X'); });
  EXPECT_EQ(sim::ComState(1).receiverCount, 2u);
  uint8_t next = 0;
  sim::CallProgram([&] { next = ReceiveByteRaw(); });
  EXPECT_EQ(next, 0x32);
  sim::CallProgram([] { FlushReceiver(); });
  EXPECT_EQ(sim::ComState(1).receiverCount, 0u);
  Stop();
}

TEST_F(ByteIo, FlushEndsOnAReceiverThatAlwaysShowsData) {
  config.com[0].kind = sim::UartKind::Absent;
  Start();
  const sim::Nanoseconds took = Timed([] { FlushReceiver(); });
  EXPECT_LT(took, 100 * sim::kMillisecond);
  Stop();
}

struct Opened {
  sim::UartState uart;
  uint8_t timeoutFlag;
  std::vector<sim::PortWrite> writes;  // by the program, to the UART
};

// OpenLink on COM1, with a byte in the receiver and the FIFO as an earlier program left them.
Opened Open(sim::UartKind kind, int32_t baud, std::optional<uint8_t> waiting = {},
            std::optional<uint8_t> fifoControl = {}) {
  sim::MachineConfig config;
  config.com[0].kind = kind;
  config.com[0].modemControl =
      sim::uartbits::kMcrOut1 | sim::uartbits::kMcrOut2 | sim::uartbits::kMcrDtr;
  config.com[0].waitingByte = waiting;
  config.com[0].fifoControl = fifoControl;
  sim::Boot(config);
  sim::CallProgram([&] {
    LinkSettings.PortNumber = 1;
    LinkSettings.BaudRate = baud;
    OpenLink();
  });
  const sim::RunResult r = sim::Finish();
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(LinkState.TimerHooked, 0);
  EXPECT_EQ(r.vectors[sim::kTimerVector].segment, sim::kBiosTimerHandler.segment);
  EXPECT_EQ(r.picMask, config.startPicMask);
  Opened opened{r.uarts[0], LinkState.TimeoutFlag, {}};
  for (const sim::PortWrite& w : r.portWrites)
    if (!w.byBios && w.port >= 0x3F8 && w.port <= 0x3FF) opened.writes.push_back(w);
  return opened;
}

TEST(PortOpening, LeavesTheLineFormatSpeedAndModemLines) {
  const struct {
    sim::UartKind kind;
    int32_t baud;
    uint16_t divisor;
    bool fifoWritten;
  } cases[] = {
      {sim::UartKind::Uart16550A, 9600, 12, true},
      {sim::UartKind::Uart16550A, 19200, 6, true},
      {sim::UartKind::Uart16450, 19200, 6, true},  // has a scratch register, no FIFO
      {sim::UartKind::Uart8250, 9600, 12, false},
  };
  for (const auto& c : cases) {
    const Opened o = Open(c.kind, c.baud);
    EXPECT_EQ(o.uart.divisor, c.divisor);
    EXPECT_EQ(o.uart.lineControl, 0x1B) << "8 data bits, even parity, one stop bit";
    EXPECT_EQ(o.uart.modemControl,
              sim::uartbits::kMcrOut1 | sim::uartbits::kMcrOut2 | sim::uartbits::kMcrRts);
    EXPECT_EQ(o.uart.lastFifoControl.has_value(), c.fifoWritten);
    if (c.fifoWritten) {
      EXPECT_EQ(o.uart.lastFifoControl, 0x01);
    }
    EXPECT_EQ(o.uart.fifoEnabled, c.kind == sim::UartKind::Uart16550A);
    EXPECT_EQ(o.timeoutFlag, 0) << "loopback echo";
  }
}

TEST(PortOpening, RegisterAccessOrder) {
  const Opened o = Open(sim::UartKind::Uart16550A, 19200);
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const sim::PortWrite& w : o.writes) writes.push_back({w.port, w.value});
  const uint8_t mcr = sim::uartbits::kMcrOut1 | sim::uartbits::kMcrOut2 | sim::uartbits::kMcrDtr;
  const std::vector<std::pair<uint16_t, uint8_t>> expected = {
      {0x3FC, mcr | sim::uartbits::kMcrLoopback},                         // loopback on
      {0x3F8, 0x55},                                                      // the probe
      {0x3FC, mcr},                                                       // loopback off
      {0x3FF, 0xF1},                                                      // scratch probe
      {0x3FA, 0x01},                                                      // FIFO on
      {0x3FB, 0x9B},                                                      // DLAB on
      {0x3F8, 0x06},                                                      // divisor low
      {0x3F9, 0x00},                                                      // divisor high
      {0x3FB, 0x1B},                                                      // DLAB off
      {0x3FC, mcr | sim::uartbits::kMcrRts},                              // RTS set
      {0x3FC, (mcr | sim::uartbits::kMcrRts) & ~sim::uartbits::kMcrDtr},  // then DTR cleared
  };
  EXPECT_EQ(writes, expected);
}

std::vector<std::pair<uint16_t, uint8_t>> PortsAndValues(const Opened& o) {
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const sim::PortWrite& w : o.writes) writes.push_back({w.port, w.value});
  return writes;
}

TEST(PortOpening, AWaitingByteOrABadEchoChangesNothingElse) {
  const Opened clean = Open(sim::UartKind::Uart16550A, 9600);
  const struct {
    const char* name;
    std::optional<uint8_t> waiting;
    std::optional<uint8_t> fifoControl;
    uint8_t timeoutFlag;
  } cases[] = {
      // Without FIFO the echo overwrites a byte left in the receiver, as the chips do.
      {"a byte overwritten by the echo", 0x41, {}, 0},
      // With the FIFO left on, the byte waiting ahead of the echo is taken as the echo.
      {"a wrong echo", 0x41, 0x01, 1},
      {"a waiting U taken as the echo", 0x55, 0x01, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = Open(sim::UartKind::Uart16550A, 9600, c.waiting, c.fifoControl);
    EXPECT_EQ(o.timeoutFlag, c.timeoutFlag);
    EXPECT_EQ(PortsAndValues(o), PortsAndValues(clean));
    EXPECT_EQ(o.uart.divisor, clean.uart.divisor);
    EXPECT_EQ(o.uart.lineControl, clean.uart.lineControl);
    EXPECT_EQ(o.uart.modemControl, clean.uart.modemControl);
    EXPECT_EQ(o.uart.lastFifoControl, clean.uart.lastFifoControl);
    EXPECT_EQ(o.uart.fifoEnabled, clean.uart.fifoEnabled);
  }
  // Nothing answering at the address: the echo reads 0xFF, and opening still completes with
  // the handler removed (checked by Open).
  const Opened absent = Open(sim::UartKind::Absent, 9600);
  EXPECT_EQ(absent.timeoutFlag, 1);
}

}  // namespace

// The simulated UART seen from the port boundary: timing, divisor latch, loopback, FIFO and
// interrupt identification, modem status, and a UART that is not there.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "testbed/pc/sim.h"

namespace {

using namespace sim::uartbits;
namespace reg = sim::uartreg;

// Base address of COM1, which is `config.com[0]` at boot and `sim::ComState(1)` when its state is
// inspected. Read and Write add register offsets to it.
constexpr uint16_t kCom1 = 0x03F8;
constexpr uint8_t kScratchValue = 0xF1;
constexpr uint8_t kEchoed = 0x55;

uint8_t Read(uint16_t offset) {
  return platform::ReadPort(static_cast<uint16_t>(kCom1 + offset));
}
void Write(uint16_t offset, uint8_t value) {
  platform::WritePort(static_cast<uint16_t>(kCom1 + offset), value);
}

// While DLAB is set, offsets +0 and +1 reach the divisor latch, so 0x0417 goes out as 0x17 and
// then 0x04. `lineControl` must have DLAB clear, or the next write to `reg::kData` would change
// the divisor instead of sending a byte.
void SetFormat(uint16_t divisor, uint8_t lineControl) {
  Write(reg::kLineControl, kLcrDlab);
  Write(reg::kData, static_cast<uint8_t>(divisor));
  Write(reg::kInterruptEnable, static_cast<uint8_t>(divisor >> 8));
  Write(reg::kLineControl, lineControl);
}

// Polls line status until `bit` is set; the time it was first seen.
sim::Nanoseconds WaitLineStatus(uint8_t bit) {
  // Nothing else in the loop moves the clock, so simulated time passes only through the port
  // reads. Each poll also clears latched errors such as overrun, so a test that checks those must
  // read line status itself. The pass limit turns a bit that never rises into a test failure, not
  // a hang.
  for (int pass = 0; pass < 1'000'000; ++pass)
    if (Read(reg::kLineStatus) & bit) return sim::Now();
  ADD_FAILURE() << "line status bit " << int(bit) << " never rose";
  return -1;
}

struct Received {
  sim::Nanoseconds at;
  uint8_t byte;
  sim::LineFormat format;
};

class RecordingPeer final : public sim::Peer {
 public:
  // Link() dereferences this pointer, so it may be used only after a Boot with the peer attached.
  void Connect(sim::PeerLink& link) override { link_ = &link; }
  void ReceiveByte(uint8_t byte, sim::LineFormat format) override {
    received.push_back(Received{link_->Now(), byte, format});
  }
  void ModemLinesChanged(bool rts, bool dtr) override { lines.push_back({rts, dtr}); }
  void Wake() override { wakes.push_back(link_->Now()); }
  sim::PeerLink& Link() { return *link_; }

  std::vector<Received> received;
  std::vector<std::pair<bool, bool>> lines;
  std::vector<sim::Nanoseconds> wakes;

 private:
  sim::PeerLink* link_ = nullptr;
};

class SimUart : public ::testing::Test {
 protected:
  // May be called repeatedly within a test: `config` keeps its other settings, such as `ctsIdle`,
  // while the records start empty. They are cleared before sim::Boot, so whatever the peer is told
  // during the boot itself stays recorded.
  void Boot(sim::UartKind kind = sim::UartKind::Uart16550A, bool withPeer = true) {
    config.com[0].kind = kind;
    config.com[0].peer = withPeer ? &peer : nullptr;
    peer.received.clear();
    peer.lines.clear();
    peer.wakes.clear();
    sim::Boot(config);
  }
  // Every test on this fixture also asserts that the simulator logged no failure. The streamed
  // front() is evaluated only when the expectation fails, so it never touches an empty list.
  void TearDown() override { EXPECT_TRUE(sim::Failures().empty()) << sim::Failures().front(); }

  sim::MachineConfig config;
  RecordingPeer peer;
};

struct TimingCase {
  const char* name;
  uint16_t divisor;
  uint8_t lineControl;
  // For example, divisor 12 gives 115200 / 12 = 9600 baud, and 8E1 takes 1 + 8 + 1 + 1 = 11 bits,
  // so 11 / 9600 s = 1,145,833 ns.
  sim::Nanoseconds characterTime;  // start + data + parity + stop bits
};

TEST_F(SimUart, HoldingEmptyAtOnceThenTransmitterEmptyOneCharacterLater) {
  const TimingCase cases[] = {
      {"9600 8E1: 11 bits", 12, 0x1B, 1'145'833},
      {"19200 8N1: 10 bits", 6, 0x03, 520'833},
      {"9600 5N1.5: 7.5 bits", 12, 0x04, 781'250},
      {"2400 7O2: 11 bits", 48, 0x0E, 4'583'333},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    SetFormat(c.divisor, c.lineControl);
    EXPECT_EQ(sim::CharacterTime(c.divisor, c.lineControl), c.characterTime);
    Write(reg::kData, 0x41);
    const sim::Nanoseconds written = sim::Now();
    const uint8_t status = Read(reg::kLineStatus);
    // The idle shift register takes the byte at once, which frees the holding register while the
    // character is still going out.
    EXPECT_TRUE(status & kLsrHoldingEmpty);
    EXPECT_FALSE(status & kLsrTransmitterEmpty);
    const sim::Nanoseconds empty = WaitLineStatus(kLsrTransmitterEmpty);
    EXPECT_GE(empty - written, c.characterTime);
    // Polling sees the bit only at the next read, hence the 2 microseconds of slack. The arrival
    // at the peer is a timed event and is compared exactly below.
    EXPECT_LE(empty - written, c.characterTime + 2 * sim::kMicrosecond);
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received[0].byte, 0x41);
    EXPECT_EQ(peer.received[0].at, written + c.characterTime);
  }
}

TEST_F(SimUart, SecondByteWaitsInHoldingRegisterForTheFirst) {
  Boot();
  SetFormat(12, 0x1B);
  const sim::Nanoseconds t = sim::CharacterTime(12, 0x1B);
  Write(reg::kData, 0x01);
  const sim::Nanoseconds first = sim::Now();
  Write(reg::kData, 0x02);
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrHoldingEmpty);
  const sim::Nanoseconds holdingFree = WaitLineStatus(kLsrHoldingEmpty);
  EXPECT_NEAR(static_cast<double>(holdingFree - first), static_cast<double>(t), 2000.0);
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrTransmitterEmpty);
  WaitLineStatus(kLsrTransmitterEmpty);
  ASSERT_EQ(peer.received.size(), 2u);
  // The second character starts the moment the first ends, with no gap, so it is complete after
  // exactly two character times.
  EXPECT_EQ(peer.received[1].at, first + 2 * t);
  EXPECT_EQ(peer.received[1].format.baud, 9600u);
  EXPECT_EQ(peer.received[1].format.dataBits, 8);
  EXPECT_EQ(peer.received[1].format.parity, 'E');
  EXPECT_EQ(peer.received[1].format.stopBits, 1);
}

TEST_F(SimUart, DivisorLatchOnlyBehindDlab) {
  Boot();
  SetFormat(0x0417, 0x03);
  // Setting DLAB again exposes the latch for reading back, low byte at +0 and high byte at +1.
  Write(reg::kLineControl, 0x03 | kLcrDlab);
  EXPECT_EQ(Read(reg::kData), 0x17);
  EXPECT_EQ(Read(reg::kInterruptEnable), 0x04);
  Write(reg::kLineControl, 0x03);
  // Without DLAB, +0 is the transmitter and +1 the interrupt enable register.
  Write(reg::kData, 0x66);
  Write(reg::kInterruptEnable, 0x00);
  EXPECT_EQ(sim::ComState(1).divisor, 0x0417);
  EXPECT_EQ(sim::ComState(1).lineControl, 0x03);
  // Proves that 0x66 went to the transmitter. At divisor 1047, about 110 baud, ten bits last some
  // 91 ms, so the character is still on the line here.
  EXPECT_TRUE(sim::ComState(1).transmitting);
}

TEST_F(SimUart, PeerBytesArriveOneCharacterTimeAfterSending) {
  Boot();
  SetFormat(6, 0x1B);
  const sim::Nanoseconds t = sim::CharacterTime(6, 0x1B);
  const sim::Nanoseconds sent = sim::Now();
  peer.Link().SendByte(0x06);
  peer.Link().SendByte(0x15);  // queues behind the first on the wire
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrDataReady);
  const sim::Nanoseconds ready = WaitLineStatus(kLsrDataReady);
  EXPECT_GE(ready, sent + t);
  EXPECT_LE(ready, sent + t + 2 * sim::kMicrosecond);
  EXPECT_EQ(Read(reg::kData), 0x06);
  // Reading the data register clears data ready, so the next wait can only end with the second
  // byte.
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrDataReady);
  WaitLineStatus(kLsrDataReady);
  EXPECT_GE(sim::Now(), sent + 2 * t);
  EXPECT_EQ(Read(reg::kData), 0x15);
}

TEST_F(SimUart, PeerWakesAtTheTimeLastAskedFor) {
  Boot();
  const sim::Nanoseconds start = sim::Now();
  peer.Link().WakeAt(start + 3 * sim::kMillisecond);
  peer.Link().WakeAt(start + 2 * sim::kMillisecond);  // replaces the first
  // Runs past both requested times, so a first request that was still pending would show up as a
  // second wake.
  sim::AdvanceTime(10 * sim::kMillisecond);
  ASSERT_EQ(peer.wakes.size(), 1u);
  EXPECT_EQ(peer.wakes[0], start + 2 * sim::kMillisecond);
}

TEST_F(SimUart, LoopbackFeedsReceiverAndMirrorsModemLines) {
  Boot();
  SetFormat(12, 0x1B);
  // With the peer's CTS on, the cases without RTS show that loopback cuts the real input off: they
  // expect bit 0x10 clear.
  peer.Link().SetCts(true);
  peer.lines.clear();
  struct Case {
    uint8_t modemControl;
    uint8_t lines;  // CTS, DSR, RI, DCD in the modem status register
  };
  const Case cases[] = {
      {kMcrLoopback | kMcrRts, 0x10},
      {kMcrLoopback | kMcrDtr, 0x20},
      {kMcrLoopback | kMcrOut1, 0x40},
      {kMcrLoopback | kMcrOut2, 0x80},
      {kMcrLoopback, 0x00},
  };
  for (const Case& c : cases) {
    Write(reg::kModemControl, c.modemControl);
    // The mask drops the low four bits, which report changes since the last read and would vary
    // with the order of the cases.
    EXPECT_EQ(Read(reg::kModemStatus) & 0xF0, c.lines) << int(c.modemControl);
  }
  EXPECT_TRUE(peer.lines.empty()) << "the peer saw outputs change in loopback";

  peer.Link().SendByte(0x99);  // the line is not listened to in loopback
  Write(reg::kData, kEchoed);
  WaitLineStatus(kLsrTransmitterEmpty);
  // Far longer than one character of about 1.15 ms, so the peer's 0x99 would have arrived by now
  // if the receiver were listening.
  sim::AdvanceTime(10 * sim::kMillisecond);
  EXPECT_TRUE(peer.received.empty());
  EXPECT_EQ(Read(reg::kData), kEchoed);
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrDataReady);

  // Leaving loopback puts the real outputs back on the line, and the peer sees a single change to
  // RTS on, DTR off.
  Write(reg::kModemControl, kMcrRts);
  ASSERT_EQ(peer.lines.size(), 1u);
  EXPECT_EQ(peer.lines[0], std::make_pair(true, false));
  EXPECT_TRUE(Read(reg::kModemStatus) & kMsrCts);  // the peer's CTS again
}

TEST_F(SimUart, ModemStatusDeltasAndLineErrorsClearOnRead) {
  Boot();
  // Discards any change bits left from the boot, so the exact comparisons below see only the CTS
  // changes made here.
  Read(reg::kModemStatus);
  peer.Link().SetCts(true);
  // Bit 0x01 says CTS has changed since the last read. It is set on a fall as well as a rise, and
  // reading clears it.
  EXPECT_EQ(Read(reg::kModemStatus), kMsrCts | 0x01);
  EXPECT_EQ(Read(reg::kModemStatus), kMsrCts);
  peer.Link().SetCts(false);
  EXPECT_EQ(Read(reg::kModemStatus), 0x01);

  // No FIFO: a second byte overruns the first.
  peer.Link().SendByte(0x01);
  peer.Link().SendByte(0x02);
  sim::AdvanceTime(5 * sim::kMillisecond);
  EXPECT_EQ(Read(reg::kLineStatus) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrOverrun);
  EXPECT_EQ(Read(reg::kData), 0x02);
}

TEST_F(SimUart, CtsWithNothingAttachedFollowsTheOption) {
  for (bool high : {false, true}) {
    // Must be set before Boot, which hands the configuration to the simulator.
    config.com[0].ctsIdle = high;
    Boot(sim::UartKind::Uart16550A, false);
    EXPECT_EQ((Read(reg::kModemStatus) & kMsrCts) != 0, high);
  }
}

TEST_F(SimUart, ScratchAndFifoByKind) {
  struct Case {
    sim::UartKind kind;
    bool scratchHolds;
    // 0x01 means no interrupt is pending. The two top bits, making 0xC1, appear only on the kind
    // whose FIFO can be switched on.
    uint8_t idAfterFifoOn;
    size_t receiverDepth;
  };
  const Case cases[] = {
      {sim::UartKind::Uart8250, false, 0x01, 1},
      {sim::UartKind::Uart16450, true, 0x01, 1},
      {sim::UartKind::Uart16550A, true, 0xC1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Boot(c.kind);
    Write(reg::kScratch, kScratchValue);
    EXPECT_EQ(Read(reg::kScratch) == kScratchValue, c.scratchHolds);
    EXPECT_EQ(Read(reg::kInterruptId), 0x01);
    Write(reg::kFifoControl, 0x01);
    EXPECT_EQ(Read(reg::kInterruptId), c.idAfterFifoOn);
    EXPECT_TRUE(sim::ComState(1).lastFifoControl.has_value());
    // Twenty bytes exceed even the 16-byte FIFO, so each kind overruns. The FIFO is left with 0 to
    // 15, the single register with 19.
    for (int i = 0; i < 20; ++i) peer.Link().SendByte(static_cast<uint8_t>(i));
    sim::AdvanceTime(50 * sim::kMillisecond);
    EXPECT_EQ(sim::ComState(1).receiverCount, c.receiverDepth);
    EXPECT_TRUE(Read(reg::kLineStatus) & kLsrOverrun);
    // A FIFO keeps the first bytes; a single buffer register holds the last one.
    EXPECT_EQ(Read(reg::kData), c.receiverDepth == 16 ? 0 : 19);
  }
}

TEST_F(SimUart, FifoTakesSixteenBytesToSend) {
  Boot();
  Write(reg::kFifoControl, 0x01);
  SetFormat(12, 0x03);
  // The first byte moves straight to the shift register and the other sixteen fill the FIFO, so 17
  // bytes fit without waiting.
  for (int i = 0; i < 17; ++i) Write(reg::kData, static_cast<uint8_t>(i));
  EXPECT_FALSE(Read(reg::kLineStatus) & kLsrHoldingEmpty);
  WaitLineStatus(kLsrTransmitterEmpty);
  ASSERT_EQ(peer.received.size(), 17u);
  EXPECT_EQ(peer.received[16].byte, 16);
}

TEST_F(SimUart, AbsentUartReadsFFAndTakesNoWrites) {
  Boot(sim::UartKind::Absent, false);
  // The BIOS table still lists the address although no chip answers there. TearDown adds that
  // these accesses count as no failure, unlike those to a port with no device.
  EXPECT_EQ(platform::ReadBiosWord(sim::kBiosSerialTable), kCom1);
  for (uint16_t offset = 0; offset < reg::kSpan; ++offset) {
    platform::WritePort(static_cast<uint16_t>(kCom1 + offset), 0x00);
    EXPECT_EQ(platform::ReadPort(static_cast<uint16_t>(kCom1 + offset)), 0xFF) << offset;
  }
}

// Uses no fixture, because SimUart's TearDown would reject the failures this test provokes on
// purpose.
TEST(SimPorts, PortsOfNoDeviceAreFailures) {
  sim::MachineConfig config;
  config.com[1].kind = sim::UartKind::None;
  sim::Boot(config);
  EXPECT_EQ(platform::ReadBiosWord(sim::kBiosSerialTable + 2), 0);
  EXPECT_EQ(platform::ReadBiosWord(sim::kBiosSerialTable + 8), 0x0378);  // LPT1 after COM4
  // This lies in COM2's range, which the configuration above leaves without a device.
  platform::ReadPort(0x02FD);
  EXPECT_EQ(sim::Failures().size(), 1u);
  platform::WritePort(0x0060, 0x00);
  EXPECT_EQ(sim::Failures().size(), 2u);
  // COM1 and the interrupt mask port do exist, so the failure count must stay at 2. The mask is
  // written back unchanged.
  platform::ReadPort(0x03FD);
  platform::WritePort(sim::kPicMaskPort, platform::ReadPort(sim::kPicMaskPort));
  EXPECT_EQ(sim::Failures().size(), 2u);
}

// The top three bits of the parameter byte choose the speed and the low five become the line
// control value: 0xFB splits into 7, for 9600 baud, and 0x1B.
TEST(SimBios, SerialInitialiseProgramsTheUartLikeABios) {
  struct Case {
    uint8_t parameters;
    uint16_t divisor;
    uint8_t lineControl;
  };
  const Case cases[] = {
      {0xFB, 12, 0x1B},    // 9600, even, 1 stop, 8 bits
      {0x03, 1047, 0x03},  // 110 baud 8N1
      {0xA6, 48, 0x06},    // 2400, no parity, 2 stop bits, 7 bits
      {0xCA, 24, 0x0A},    // 4800, odd, 1 stop, 7 bits
  };
  for (const Case& c : cases) {
    sim::MachineConfig config;
    sim::Boot(config);
    // The BIOS call counts ports from 0 and ComState from 1, so port 1 here is COM2.
    platform::BiosSerialInitialise(c.parameters, 1);
    EXPECT_EQ(sim::ComState(2).divisor, c.divisor) << int(c.parameters);
    EXPECT_EQ(sim::ComState(2).lineControl, c.lineControl) << int(c.parameters);
    EXPECT_EQ(sim::ComState(1).divisor, 12);  // the other port untouched
  }
  sim::MachineConfig config;
  sim::Boot(config);
  platform::BiosSerialInitialise(0x03, 2);  // no UART at COM3
  // Index 4 lies past the four ports of the BIOS table. Both calls must leave COM1 at its boot
  // setting and log no failure.
  platform::BiosSerialInitialise(0x03, 4);
  EXPECT_EQ(sim::ComState(1).lineControl, 0x03);
  EXPECT_EQ(sim::ComState(1).divisor, 12);
  EXPECT_TRUE(sim::Failures().empty());
}

}  // namespace

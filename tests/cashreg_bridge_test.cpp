// The TCP bridge over loopback, with the test playing DOSBox's nullmodem side: line-state masks,
// 0xFF escaping both ways, reconnects, the files the bridge leaves, and clients that abuse it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cashreg/bridge.h"
#include "cashreg/nullmodem.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// The DOS side of the cable. `receiveBuffer` > 0 makes the socket's receive buffer that small,
// for a client that stops reading.
// Reads from `fd` until `count` bytes came, the other end closed, or two seconds passed.
Bytes ReadUpTo(int fd, size_t count) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

class FakeDosbox {
 public:
  explicit FakeDosbox(uint16_t port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in a = Loopback(port);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~FakeDosbox() { Close(); }
  bool Connected() const { return connected_; }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads until `count` bytes came or two seconds passed.
  Bytes Receive(size_t count) { return ReadUpTo(fd_, count); }
  // True when nothing arrives for `ms` milliseconds.
  bool QuietFor(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  // True when the bridge closes this connection within two seconds (what it sends is read).
  bool ClosedByBridge() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buffer[256];
      if (read(fd_, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
  }
  // Sends `count` block bytes ('A'..'Z') without reading anything, as fast as the bridge takes
  // them; stops early when it takes nothing for two seconds. Returns the bytes sent.
  size_t Flood(size_t count) {
    std::vector<uint8_t> piece(64 * 1024);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>('A' + i % 26);
    size_t sent = 0;
    while (sent < count) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = send(fd_, piece.data(), std::min(piece.size(), count - sent),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<size_t>(n);
    }
    return sent;
  }
  // Waits (at most two seconds) until everything sent has reached the other side's socket.
  bool AllDelivered() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int unsent = 1;
    while ((ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent > 0) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return unsent == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Ends this side's sending only; what the bridge sends can still be read.
  void HalfClose() { shutdown(fd_, SHUT_WR); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The most memory the process has held, from /proc.
size_t PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

class BridgeTest : public ::testing::Test {
 protected:
  using Configure = std::function<void(cashreg::BridgeOptions&)>;
  using Listening = std::function<void(uint16_t)>;

  void SetUp() override {
    char pattern[] = "/tmp/cashreg_bridge_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (bridge_.joinable()) {
      cashreg::RequestBridgeStop();
      bridge_.join();
    }
    for (const char* f : {"log", "wire", "listing", "port"}) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  // Starts the bridge with every file, an idle exit of 5 s and a limit of 20 s, as `configure`
  // changes them. `listening` runs on the bridge's thread before its loop starts, so that what
  // it does meets a bridge that has not accepted anything yet.
  void Start(const std::string& scenario, const Configure& configure = {},
             const Listening& listening = {}) {
    cashreg::BridgeOptions o;
    std::string error;
    ASSERT_TRUE(cashreg::ParseScenario(scenario, o.scenario, error)) << error;
    o.logFile = dir_ + "/log";
    o.wireFile = dir_ + "/wire";
    o.listingFile = dir_ + "/listing";
    o.portFile = dir_ + "/port";
    o.idleExitSeconds = 5;
    o.maxSeconds = 20;
    if (configure) configure(o);
    auto portReady = port_promise_.get_future();
    ended_ = ended_promise_.get_future();
    bridge_ = std::thread([o, listening, this] {
      std::string e;
      bool told = false;
      ok_ = cashreg::RunBridge(
          o, e,
          [&](const cashreg::BridgeAddress& a) {
            path_ = a.path;
            if (listening) listening(a.port);
            port_promise_.set_value(a.port);
            told = true;
          },
          &cutOff_);
      error_ = e;
      if (!told) port_promise_.set_value(0);
      ended_promise_.set_value();
    });
    ASSERT_EQ(portReady.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    port_ = portReady.get();
    ASSERT_TRUE(port_ != 0 || !path_.empty());
  }
  // Ends this run and makes the fixture ready for another Start().
  void Again() {
    TearDown();
    port_promise_ = {};
    ended_promise_ = {};
    ok_ = false;
    error_.clear();
    cutOff_.clear();
    path_.clear();
    SetUp();
  }
  // Waits for the bridge to end by itself (idle exit after the client closed).
  void WaitForEnd() {
    bridge_.join();
    EXPECT_TRUE(ok_);
  }
  // True when the bridge ends within `seconds`.
  bool EndsWithin(int seconds) {
    return ended_.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
  }
  std::vector<std::string> LogEvents() {
    std::istringstream log(ReadFile(dir_ + "/log"));
    std::vector<std::string> events;
    for (std::string line; std::getline(log, line);)
      events.push_back(line.substr(line.find(' ') + 1));
    return events;
  }

  std::string dir_;
  std::promise<uint16_t> port_promise_;
  std::promise<void> ended_promise_;
  std::future<void> ended_;
  std::thread bridge_;
  uint16_t port_ = 0;
  std::string path_;  // the device in a serial mode
  bool ok_ = false;
  std::string error_;   // RunBridge's reason when it failed
  std::string cutOff_;  // why it ended with the PC connected, when it was not asked to
};

TEST_F(BridgeTest, AckExchangeWithEscapedDataAndTheFilesItLeaves) {
  Start("ack,delay=5ms");
  EXPECT_EQ(ReadFile(dir_ + "/port"), std::to_string(port_) + "\n");
  FakeDosbox pc(port_);
  ASSERT_TRUE(pc.Connected());
  EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03})) << "CTS and DSR on at connect";
  pc.Send({0xFF, 0x01, 0xFF, 0x01});  // RTS on, DTR off, twice as DOSBox does
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(1), Bytes{0x06});

  // A record whose name holds 0xFF, sent escaped, then the block end.
  Bytes record{'A', 'S', 'e', 'r', 0xFF};
  record.resize(29, ' ');
  Bytes framed;
  for (uint8_t b : record) {
    framed.push_back(b);
    if (b == 0xFF) framed.push_back(0xFF);
  }
  framed.insert(framed.end(), {0xFF, 0x03, 0x1B, 0x51});  // DTR goes on in the middle
  pc.Send(framed);
  EXPECT_TRUE(pc.QuietFor(100)) << "the register sent something after the block";
  pc.Close();
  WaitForEnd();

  Bytes expectedWire{0x1B, 0x3F};
  expectedWire.insert(expectedWire.end(), record.begin(), record.end());
  expectedWire.insert(expectedWire.end(), {0x1B, 0x51});
  const std::string wire = ReadFile(dir_ + "/wire");
  EXPECT_EQ(Bytes(wire.begin(), wire.end()), expectedWire);

  const std::string listing = ReadFile(dir_ + "/listing");
  EXPECT_NE(listing.find("   1  A (41)  |Ser\u00A0                        |\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("block: complete\n"), std::string::npos) << listing;

  // The log, without times: every event once, in order.
  const std::vector<std::string> events = LogEvents();
  std::vector<std::string> expected{"dsr 1", "cts 1",      "link 1",     "rts 1",
                                    "dtr 0", "from-pc 1B", "from-pc 3F", "to-pc 06"};
  for (uint8_t b : record) {
    char text[16];
    snprintf(text, sizeof text, "from-pc %02X", b);
    expected.push_back(text);
  }
  // The client's close is its half-close first (the bridge cannot tell them apart), after the
  // 40 bytes it sent: line states, the data and its escape.
  expected.insert(expected.end(), {"dtr 1", "from-pc 1B", "from-pc 51", "half-close 40", "link 0"});
  EXPECT_EQ(events, expected);
}

// A client that half-closes before the answer is due: logged as such, and the answer that
// falls due afterwards reaches nobody, so it is logged as dropped, never as sent.
TEST_F(BridgeTest, AHalfCloseIsLoggedAndNoAnswerIsLoggedAsSentAfterIt) {
  Start("ack,delay=300ms");
  FakeDosbox pc(port_);
  ASSERT_TRUE(pc.Connected());
  EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
  pc.Send({0x1B, 0x3F});
  pc.HalfClose();
  EXPECT_TRUE(pc.ClosedByBridge());
  WaitForEnd();
  const std::vector<std::string> events = LogEvents();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 5, events.end()),
            (std::vector<std::string>{"from-pc 1B", "from-pc 3F", "half-close 2", "link 0",
                                      "to-pc-dropped 1"}));
  EXPECT_EQ(std::find(events.begin(), events.end(), "to-pc 06"), events.end());
}

// The log stops at its limit at a line's end, keeps what came first, and ends with one line
// that counts the bytes of the lines left out: a limit between lines, one a line fits exactly
// (55: the first three lines), and one before a longer line with a shorter one after it (77:
// the 23-byte "from-pc 1B" does not fit, the 21-byte "to-pc 06" would).
TEST_F(BridgeTest, TheLogIsBoundedAndSaysHowMuchWasLeftOut) {
  for (const uint64_t limit : {300u, 55u, 77u}) {
    SCOPED_TRACE(limit);
    Start("ack,delay=1ms", [&](cashreg::BridgeOptions& o) { o.logLimitBytes = limit; });
    FakeDosbox pc(port_);
    ASSERT_TRUE(pc.Connected());
    EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
    pc.Send({0x1B, 0x3F});
    EXPECT_EQ(pc.Receive(1), Bytes{0x06});
    Bytes block(29, 'x');
    block.insert(block.end(), {0x1B, 0x51});
    pc.Send(block);
    pc.Close();
    WaitForEnd();

    // Every line of this run is "S.NNNNNNNNN " (under 10 s) and its event.
    std::vector<std::string> all{"dsr 1",      "cts 1",      "link 1",
                                 "from-pc 1B", "from-pc 3F", "to-pc 06"};
    for (size_t i = 0; i < 29; ++i) all.push_back("from-pc 78");
    all.insert(all.end(), {"from-pc 1B", "from-pc 51", "half-close 33", "link 0"});
    const auto size = [](const std::string& event) { return 12 + event.size() + 1; };
    const std::string log = ReadFile(dir_ + "/log");
    const std::vector<std::string> events = LogEvents();
    ASSERT_GE(events.size(), 2u);
    const std::vector<std::string> kept(events.begin(), events.end() - 1);
    ASSERT_LT(kept.size(), all.size());
    EXPECT_EQ(kept, std::vector<std::string>(all.begin(), all.begin() + kept.size()));
    uint64_t written = 0, leftOut = 0;
    for (size_t i = 0; i < all.size(); ++i) (i < kept.size() ? written : leftOut) += size(all[i]);
    EXPECT_LE(written, limit);
    EXPECT_GT(written + size(all[kept.size()]), limit) << "a line that fitted was left out";
    EXPECT_EQ(log.size() - written, size(events.back()));
    EXPECT_EQ(events.back(), "log-left-out " + std::to_string(leftOut));
    Again();
  }
}

// The wire file stops at its limit; the log then says how many bytes were left out of it: many,
// exactly one, and none (no such line) of the run's 31 bytes.
TEST_F(BridgeTest, TheWireFileIsBoundedAndTheLogSaysHowMuchWasLeftOut) {
  const std::string all = "\x1B?" + std::string(29, 'x');
  const struct {
    uint64_t limit;
    const char* lastEvent;
  } cases[] = {{10, "wire-left-out 21"}, {30, "wire-left-out 1"}, {31, "link 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Start("ack,delay=1ms", [&](cashreg::BridgeOptions& o) { o.wireLimitBytes = c.limit; });
    FakeDosbox pc(port_);
    ASSERT_TRUE(pc.Connected());
    EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
    pc.Send({0x1B, 0x3F});
    EXPECT_EQ(pc.Receive(1), Bytes{0x06});
    pc.Send(Bytes(29, 'x'));
    pc.Close();
    WaitForEnd();
    EXPECT_EQ(ReadFile(dir_ + "/wire"), all.substr(0, c.limit));
    const std::vector<std::string> events = LogEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.lastEvent);
    Again();
  }
}

// A file that cannot be written fails the run with the write's own reason, not with whatever
// a later call left in errno.
TEST_F(BridgeTest, AWriteErrorNamesItsOwnReason) {
  Start("ack,delay=1ms", [](cashreg::BridgeOptions& o) { o.wireFile = "/dev/full"; });
  FakeDosbox pc(port_);
  ASSERT_TRUE(pc.Connected());
  EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(1), Bytes{0x06});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several flushes, polls
  pc.Close();
  bridge_.join();
  EXPECT_FALSE(ok_);
  EXPECT_EQ(error_, std::string("cannot write /dev/full: ") + strerror(ENOSPC));
}

// An end nobody asked for while the PC is connected (the idle exit here) says why; a client
// that closed first gets no such word.
TEST_F(BridgeTest, AnEndThatCutsTheClientOffSaysWhy) {
  Start("silent", [](cashreg::BridgeOptions& o) { o.idleExitSeconds = 1; });
  {
    FakeDosbox pc(port_);
    ASSERT_TRUE(pc.Connected());
    pc.Send({0x1B, 0x3F});
    EXPECT_TRUE(pc.ClosedByBridge());
    WaitForEnd();
  }
  EXPECT_EQ(cutOff_,
            "ended after 1 s without traffic (--idle-exit), with the client connected: its "
            "connection is closed");
  Again();
  Start("ack", [](cashreg::BridgeOptions& o) { o.idleExitSeconds = 1; });
  { FakeDosbox pc(port_); }
  WaitForEnd();
  EXPECT_EQ(cutOff_, "");
}

// --progress into a file or a pipe: a line per update, no carriage returns.
TEST_F(BridgeTest, ProgressOffATerminalIsALinePerUpdate) {
  testing::internal::CaptureStderr();
  Start("ack,delay=1ms", [](cashreg::BridgeOptions& o) { o.progress = true; });
  {
    FakeDosbox pc(port_);
    EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
    pc.Send({0x1B, 0x3F});
    EXPECT_EQ(pc.Receive(1), Bytes{0x06});
    for (const Bytes& piece : {Bytes{'A'}, Bytes(28, 'B'), Bytes{0x1B, 0x51}}) {
      pc.Send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  WaitForEnd();
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
  std::istringstream lines(shown);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_GE(got.size(), 2u) << shown;
  EXPECT_EQ(got.back(), "bytes taken of the block: 31 (complete)");
  for (size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_EQ(got[i].rfind("bytes taken of the block: ", 0), 0u) << got[i];
}

// --progress-block off a terminal: a line at each quarter of the block and one at the end,
// however many updates there were (ten records sent one at a time).
TEST_F(BridgeTest, ProgressOffATerminalWithTheBlockSizeShowsQuarters) {
  constexpr size_t kBlock = 10 * 29 + 2;
  testing::internal::CaptureStderr();
  Start("ack,delay=1ms", [](cashreg::BridgeOptions& o) {
    o.progress = true;
    o.progressBlock = kBlock;
  });
  {
    FakeDosbox pc(port_);
    EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
    pc.Send({0x1B, 0x3F});
    EXPECT_EQ(pc.Receive(1), Bytes{0x06});
    Bytes record{'A'};
    record.insert(record.end(), 28, 'B');
    for (int i = 0; i < 10; ++i) {
      pc.Send(record);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    pc.Send({0x1B, 0x51});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  WaitForEnd();
  const std::string shown = testing::internal::GetCapturedStderr();
  std::istringstream lines(shown);
  std::vector<size_t> taken;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("bytes taken of the block: ", 0), 0u) << line;
    taken.push_back(std::stoul(line.substr(26)));
  }
  ASSERT_FALSE(taken.empty()) << shown;
  EXPECT_LE(taken.size(), 5u) << shown;
  EXPECT_EQ(shown.substr(shown.rfind("bytes")), "bytes taken of the block: 292 (complete)\n");
  for (size_t i = 0; i + 1 < taken.size(); ++i) {  // each a quarter further than the last
    EXPECT_GT(taken[i] * 4 / kBlock, i == 0 ? 0 : taken[i - 1] * 4 / kBlock) << shown;
  }
}

// hangup=K: after the K-th block byte the register's lines go off and the connection closes;
// the bytes behind it are not taken, and a new connection finds nobody.
TEST_F(BridgeTest, ARegisterThatGoesAwayClosesTheConnection) {
  Start("ack,hangup=5,delay=1ms");
  FakeDosbox pc(port_);
  ASSERT_TRUE(pc.Connected());
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(3), (Bytes{0xFF, 0x03, 0x06}));
  pc.Send({'1', '2', '3', '4', '5', '6', '7', '8'});
  EXPECT_EQ(pc.Receive(4), (Bytes{0xFF, 0x02, 0xFF, 0x00})) << "CTS, then DSR off";
  EXPECT_TRUE(pc.ClosedByBridge());
  FakeDosbox later(port_);
  EXPECT_TRUE(later.ClosedByBridge());
  WaitForEnd();
  EXPECT_EQ(ReadFile(dir_ + "/wire"), "\x1B?12345");
  const std::vector<std::string> events = LogEvents();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"cts 0", "dsr 0", "link 0"}));
}

TEST_F(BridgeTest, ByteFfToThePcIsEscapedAndCtsNeverComesOn) {
  Start("other=0xFF,cts=never,delay=1ms");
  FakeDosbox pc(port_);
  ASSERT_TRUE(pc.Connected());
  EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x02})) << "DSR only";
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0xFF}));
  EXPECT_TRUE(pc.QuietFor(100));
  pc.Close();
  WaitForEnd();
}

TEST_F(BridgeTest, CtsDropIsSentAsAMaskAndAReconnectFindsTheSameRegister) {
  Start("cts-drop=3,delay=1ms");
  {
    FakeDosbox pc(port_);
    ASSERT_TRUE(pc.Connected());
    EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x03}));
    pc.Send({0x1B, 0x3F});
    EXPECT_EQ(pc.Receive(1), Bytes{0x06});
    pc.Send({'A', 'B'});
    EXPECT_TRUE(pc.QuietFor(50));
    pc.Send({'C'});
    EXPECT_EQ(pc.Receive(2), (Bytes{0xFF, 0x02})) << "CTS off after the third block byte";
  }
  FakeDosbox again(port_);
  ASSERT_TRUE(again.Connected());
  EXPECT_EQ(again.Receive(2), (Bytes{0xFF, 0x02})) << "the current line state at reconnect";
  again.Send({'D'});
  again.Close();
  WaitForEnd();
  EXPECT_NE(ReadFile(dir_ + "/listing").find("block bytes taken: 4\n"), std::string::npos);
  const std::string wire = ReadFile(dir_ + "/wire");
  EXPECT_EQ(wire, std::string("\x1B\x3F"
                              "ABCD"));
}

// A client that sends a flood with noise on and never reads: the bridge keeps taking bytes,
// drops the noise it cannot send and says so, holds its memory whatever the flood's size, and
// ends at once when asked (or at its limit) while the client's buffers are full.
TEST_F(BridgeTest, AFloodFromAClientThatDoesNotReadNeitherBlocksNorGrows) {
  Start("ack,noise,delay=1ms", [](cashreg::BridgeOptions& o) {
    o.logFile = o.wireFile = o.listingFile = "";  // a flood's files are not what is tested here
  });
  FakeDosbox pc(port_, 4096);
  ASSERT_TRUE(pc.Connected());
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(3), (Bytes{0xFF, 0x03, 0x06}));
  constexpr size_t kStart = 2 << 20, kFlood = 48 << 20;
  ASSERT_EQ(pc.Flood(kStart), kStart) << "the bridge stopped taking bytes";
  const size_t peakBefore = PeakMemoryKiB();
  ASSERT_EQ(pc.Flood(kFlood), kFlood) << "the bridge stopped taking bytes";
  // Kept, that many block bytes would take several times the flood's size.
  EXPECT_LT(PeakMemoryKiB() - peakBefore, 16u * 1024) << "memory grew with the flood";
  cashreg::RequestBridgeStop();
  EXPECT_TRUE(EndsWithin(2)) << "the stop request was not seen";
}

TEST_F(BridgeTest, TheLimitEndsARunWhoseClientDoesNotRead) {
  Start("ack,noise,delay=1ms", [](cashreg::BridgeOptions& o) { o.maxSeconds = 3; });
  FakeDosbox pc(port_, 4096);
  ASSERT_TRUE(pc.Connected());
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(3), (Bytes{0xFF, 0x03, 0x06}));
  pc.Flood(768 << 10);  // more noise than the buffers on the way hold
  EXPECT_TRUE(EndsWithin(6)) << "the limit was not kept";
  pc.Close();
  WaitForEnd();
  const std::vector<std::string> events = LogEvents();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("to-pc-dropped ", 0) == 0;
  })) << "no dropped noise logged";
}

TEST_F(BridgeTest, TheFilesAreWrittenAsTheRunGoes) {
  Start("ack,delay=1ms");
  FakeDosbox pc(port_);
  ASSERT_TRUE(pc.Connected());
  pc.Send({0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(3), (Bytes{0xFF, 0x03, 0x06}));
  Bytes record{'B'};
  record.resize(29, 'x');
  pc.Send(record);
  // Bounded waits for each file to show what happened, while the bridge still runs.
  const auto shows = [&](const char* file, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ReadFile(dir_ + "/" + file).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  EXPECT_TRUE(shows("log", " to-pc 06\n"));
  EXPECT_TRUE(shows("wire", "\x1B\x3F" + std::string(record.begin(), record.end())));
  EXPECT_TRUE(shows("listing", "   1  B (42)  |xxxx"));
  EXPECT_FALSE(EndsWithin(0));

  // A second exchange starts the listing over; the summary comes at the end.
  pc.Send({0x1B, 0x51, 0x1B, 0x3F});
  EXPECT_EQ(pc.Receive(1), Bytes{0x06});
  record[0] = 'C';
  pc.Send(record);
  pc.Close();
  WaitForEnd();
  const std::string listing = ReadFile(dir_ + "/listing");
  EXPECT_EQ(listing.find("(42)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("CONTROL LISTING"), 0u) << listing;
  EXPECT_NE(listing.find("   1  C (43)  |xxxx"), std::string::npos) << listing;
  EXPECT_NE(listing.find("records taken: 1\ncommand: ESC 3F (2 control-printout commands)\n"),
            std::string::npos)
      << listing;
}

// A connection that a newer one replaces: what it had sent is taken, and the replacement is
// logged with the bytes for it that were never sent.
TEST_F(BridgeTest, AReconnectTakesWhatTheOldConnectionSentAndIsLogged) {
  Bytes early(48 * 1024);
  for (size_t i = 0; i < early.size(); ++i) early[i] = static_cast<uint8_t>('a' + i % 26);
  std::unique_ptr<FakeDosbox> old, fresh;
  Start("ack,delay=1ms", {}, [&](uint16_t port) {
    old = std::make_unique<FakeDosbox>(port);
    old->Send(early);
    EXPECT_TRUE(old->AllDelivered());
    fresh = std::make_unique<FakeDosbox>(port);
  });
  ASSERT_TRUE(old->Connected() && fresh->Connected());
  EXPECT_TRUE(old->ClosedByBridge());
  EXPECT_EQ(fresh->Receive(2), (Bytes{0xFF, 0x03}));
  fresh->Send({0x1B, 0x3F});
  EXPECT_EQ(fresh->Receive(1), Bytes{0x06});
  fresh->Close();
  WaitForEnd();

  const std::string wire = ReadFile(dir_ + "/wire");
  EXPECT_EQ(wire.size(), early.size() + 2);
  EXPECT_TRUE(wire == std::string(early.begin(), early.end()) + "\x1B\x3F");
  const std::vector<std::string> events = LogEvents();
  const auto at = std::find(events.begin(), events.end(), "reconnect 0");
  ASSERT_NE(at, events.end());
  ASSERT_LT(at + 2, events.end());
  EXPECT_EQ(at[1], "link 0");
  EXPECT_EQ(at[2], "link 1");
}

// Sixteen connects before the bridge accepts any: all complete (none is left retrying its
// handshake while the idle time runs out), each replaces the one before, and the last is served.
TEST_F(BridgeTest, ABurstOfConnectsFitsTheBacklog) {
  constexpr int kBurst = 16;
  std::vector<int> sockets;
  const auto soonIdle = [](cashreg::BridgeOptions& o) { o.idleExitSeconds = 1; };
  Start("ack,delay=1ms", soonIdle, [&](uint16_t port) {
    for (int i = 0; i < kBurst; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      const sockaddr_in a = Loopback(port);
      connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
      sockets.push_back(fd);
    }
    // A bounded wait for every connect to complete (one the backlog has no room for waits for
    // a retry of its handshake, seconds later).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int fd : sockets) {
      pollfd p{fd, POLLOUT, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      poll(&p, 1, std::max<int>(0, static_cast<int>(left.count())));
    }
  });
  int connected = 0;
  for (int fd : sockets) {
    int state = -1;
    socklen_t length = sizeof state;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    connected += getsockopt(fd, SOL_SOCKET, SO_ERROR, &state, &length) == 0 && state == 0 &&
                 getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    fcntl(fd, F_SETFL, 0);
  }
  EXPECT_EQ(connected, kBurst);
  FakeDosbox probe(port_);  // after the burst: the connection the bridge serves in the end
  ASSERT_TRUE(probe.Connected());
  EXPECT_EQ(probe.Receive(2), (Bytes{0xFF, 0x03}));
  probe.Send({0x1B, 0x3F});
  EXPECT_EQ(probe.Receive(1), Bytes{0x06});
  probe.Close();
  for (int fd : sockets) close(fd);
  WaitForEnd();
  const std::vector<std::string> events = LogEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "reconnect 0"), kBurst);
}

// The idle time runs out while a client waits in the backlog: it is served, not cut off.
TEST_F(BridgeTest, IdleExitWaitsForAConnectInTheBacklog) {
  std::unique_ptr<FakeDosbox> pc;
  Start(
      "ack,delay=1ms", [](cashreg::BridgeOptions& o) { o.idleExitSeconds = 1; },
      [&](uint16_t port) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        pc = std::make_unique<FakeDosbox>(port);
      });
  ASSERT_TRUE(pc->Connected());
  EXPECT_EQ(pc->Receive(2), (Bytes{0xFF, 0x03}));
  pc->Send({0x1B, 0x3F});
  EXPECT_EQ(pc->Receive(1), Bytes{0x06});
  pc->Close();
  WaitForEnd();
}

// A program's side of the pseudo-terminal, opened as it would open a serial device. Its
// terminal settings are left as kasa-sim made them.
class PtyProgram {
 public:
  explicit PtyProgram(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~PtyProgram() {
    if (fd_ >= 0) close(fd_);
  }
  bool Opened() const { return fd_ >= 0; }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Reads until `count` bytes came or two seconds passed.
  Bytes Receive(size_t count) { return ReadUpTo(fd_, count); }

 private:
  int fd_;
};

// The 33-byte exchange over kasa-sim's own pseudo-terminal: bytes that a terminal would
// translate or act on (CR, LF, XON, XOFF, ^C, ^Z, 0xFF) pass as they are both ways, nothing is
// framed, and the program closing its device and opening it again finds the register there.
TEST_F(BridgeTest, APseudoTerminalCarriesTheExchangeAsItIs) {
  Start("ack,noise=0x0D,delay=1ms", [](cashreg::BridgeOptions& o) {
    o.mode = cashreg::BridgeMode::Pty;
    o.portFile = "";
    o.pathFile = o.logFile + ".path";
  });
  EXPECT_EQ(ReadFile(dir_ + "/log.path"), path_ + "\n");
  unlink((dir_ + "/log.path").c_str());
  Bytes record{'A', 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x1A, 0xFF, 0x7F};
  record.resize(29, ' ');
  Bytes sent{0x1B, 0x3F};
  {
    PtyProgram program(path_);
    ASSERT_TRUE(program.Opened());
    program.Send({0x1B, 0x3F});
    EXPECT_EQ(program.Receive(1), Bytes{0x06});
    Bytes block = record;
    block.insert(block.end(), {0x1B, 0x51});
    program.Send(block);
    EXPECT_EQ(program.Receive(block.size()), Bytes(block.size(), 0x0D)) << "noise per byte";
    sent.insert(sent.end(), block.begin(), block.end());
  }
  // The program is away for a while (longer than a pass of kasa-sim's loop), then back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  PtyProgram again(path_);
  ASSERT_TRUE(again.Opened());
  again.Send({0x1B, 0x3F});
  EXPECT_EQ(again.Receive(1), Bytes{0x06}) << "the register is gone after the program's close";
  sent.insert(sent.end(), {0x1B, 0x3F});
  cashreg::RequestBridgeStop();
  WaitForEnd();
  EXPECT_TRUE(ReadFile(dir_ + "/wire") == std::string(sent.begin(), sent.end()));
  for (const std::string& e : LogEvents()) EXPECT_EQ(e.rfind("link", 0), std::string::npos) << e;
}

// --tty on a device that exists (here the slave of a pseudo-terminal the test holds); a path
// that is missing or is no terminal is refused before anything runs.
TEST_F(BridgeTest, ATerminalDeviceThatExists) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  Start("other=0xFF,delay=1ms", [&](cashreg::BridgeOptions& o) {
    o.mode = cashreg::BridgeMode::Tty;
    o.ttyPath = slave;
    o.portFile = "";
  });
  EXPECT_EQ(path_, slave);
  ASSERT_EQ(write(master, "\x1B?", 2), 2);
  pollfd p{master, POLLIN, 0};
  uint8_t answer[4] = {};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(read(master, answer, sizeof answer), 1);
  EXPECT_EQ(answer[0], 0xFF);
  cashreg::RequestBridgeStop();
  WaitForEnd();
  close(master);
  EXPECT_EQ(ReadFile(dir_ + "/wire"), "\x1B?");

  const struct {
    const char* path;
    const char* errorPart;
  } bad[] = {{"/dev/null", "is not a terminal device"},
             {"/nonexistent/tty", "cannot open"},
             {"/dev/ptmx", "the pseudo-terminal multiplexer"}};
  for (const auto& b : bad) {
    cashreg::BridgeOptions o;
    o.maxSeconds = 1;  // a device taken runs no longer
    o.mode = cashreg::BridgeMode::Tty;
    o.ttyPath = b.path;
    std::string error;
    bool told = false;
    EXPECT_FALSE(cashreg::RunBridge(o, error, [&](const cashreg::BridgeAddress&) { told = true; }));
    EXPECT_NE(error.find(b.errorPart), std::string::npos) << error;
    EXPECT_FALSE(told);
  }
}

// The PC's stream: data bytes, escaped 0xFF, line states (the break bit among others).
TEST(NullmodemDecoderTest, SplitsDataFromLineStates) {
  const Bytes stream{'A', 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xFF, 0x07, 0xFF, 0xF8, 0xFF, 0xFF, 'Z'};
  cashreg::NullmodemDecoder decoder;
  std::string got;
  for (uint8_t b : stream) {
    const cashreg::NullmodemItem item = decoder.Take(b);
    if (item.kind == cashreg::NullmodemItem::Kind::None) continue;
    char text[12];
    snprintf(text, sizeof text, "%s%02X ",
             item.kind == cashreg::NullmodemItem::Kind::Data ? "D"
             : item.Break()                                  ? "B"
                                                             : "L",
             item.value);
    got += text;
  }
  EXPECT_EQ(got, "D41 DFF L01 D00 B07 LF8 DFF D5A ");
  EXPECT_FALSE(decoder.afterEscape);
  uint8_t piece[2];
  EXPECT_EQ(cashreg::NullmodemData(0xFF, piece), 2u);
  EXPECT_EQ(piece[1], 0xFF);
  EXPECT_EQ(cashreg::NullmodemData(0x1B, piece), 1u);
  cashreg::NullmodemLines(true, false, piece);
  EXPECT_EQ((Bytes{piece[0], piece[1]}), (Bytes{0xFF, 0x01}));
}

TEST(BridgeArgsTest, FormsOfTheCommandLine) {
  const char* good[] = {"kasa-sim",    "--port", "0",     "--scenario", "nak,delay=1s",
                        "--idle-exit", "3",      "--log", "l.txt",      "--progress"};
  cashreg::BridgeOptions o;
  std::string error;
  ASSERT_TRUE(cashreg::ParseBridgeArgs(10, good, o, error)) << error;
  EXPECT_EQ(o.scenario.answer, cashreg::Answer::Nak);
  EXPECT_EQ(o.idleExitSeconds, 3);
  EXPECT_EQ(o.maxSeconds, 900);
  EXPECT_EQ(o.logFile, "l.txt");
  EXPECT_TRUE(o.progress);
  EXPECT_EQ(o.mode, cashreg::BridgeMode::Tcp);
  const char* pty[] = {"kasa-sim", "--pty", "--path-file", "p", "--scenario", "noise"};
  ASSERT_TRUE(cashreg::ParseBridgeArgs(6, pty, o, error)) << error;
  EXPECT_EQ(o.mode, cashreg::BridgeMode::Pty);
  EXPECT_EQ(o.pathFile, "p");
  const char* tty[] = {"kasa-sim", "--tty", "/dev/ttyUSB0"};
  ASSERT_TRUE(cashreg::ParseBridgeArgs(3, tty, o, error)) << error;
  EXPECT_EQ(o.mode, cashreg::BridgeMode::Tty);
  EXPECT_EQ(o.ttyPath, "/dev/ttyUSB0");

  const char* ttyBaud[] = {"kasa-sim",   "--tty",       "/dev/ttyUSB0", "--scenario",
                           "baud=19200", "--log-limit", "1000"};
  ASSERT_TRUE(cashreg::ParseBridgeArgs(7, ttyBaud, o, error)) << error;
  EXPECT_EQ(o.scenario.baud, 19200u);
  EXPECT_EQ(o.logLimitBytes, 1000u);

  // A value left out is no option taken as the value; a speed is only checked on a device.
  const struct {
    std::vector<const char*> args;
    const char* errorPart;
  } named[] = {
      {{"kasa-sim", "--port", "--max-seconds", "3"}, "--port needs a value"},
      {{"kasa-sim", "--log", "--progress"}, "--log needs a value"},
      {{"kasa-sim", "--scenario", "--pty"}, "--scenario needs a value"},
      {{"kasa-sim", "--scenario", "ack,baud=19200"}, "baud=N needs --tty"},
      {{"kasa-sim", "--pty", "--scenario", "baud=9600"}, "baud=N needs --tty"},
      {{"kasa-sim", "--log-limit", "0"}, "--log-limit"},
      {{"kasa-sim", "--wire-limit", "0"}, "--wire-limit"},
  };
  for (const auto& n : named) {
    SCOPED_TRACE(n.args[1]);
    error.clear();
    EXPECT_FALSE(
        cashreg::ParseBridgeArgs(static_cast<int>(n.args.size()), n.args.data(), o, error));
    EXPECT_NE(error.find(n.errorPart), std::string::npos) << error;
  }

  // Each number's range, both ends taken and the numbers just outside them refused; each sets
  // its own option and no other.
  const struct {
    const char* option;
    const char* low;
    const char* high;
    const char* belowLow;
    const char* aboveHigh;
    int64_t (*value)(const cashreg::BridgeOptions&);
  } ranges[] = {
      {"--port", "0", "65535", nullptr, "65536",
       [](const cashreg::BridgeOptions& x) { return int64_t{x.port}; }},
      {"--idle-exit", "1", "86400", "0", "86401",
       [](const cashreg::BridgeOptions& x) { return x.idleExitSeconds; }},
      {"--max-seconds", "1", "86400", "0", "86401",
       [](const cashreg::BridgeOptions& x) { return x.maxSeconds; }},
      {"--log-limit", "1", "1000000000000000", "0", "1000000000000001",
       [](const cashreg::BridgeOptions& x) { return static_cast<int64_t>(x.logLimitBytes); }},
      {"--wire-limit", "1", "1000000000000000", "0", "1000000000000001",
       [](const cashreg::BridgeOptions& x) { return static_cast<int64_t>(x.wireLimitBytes); }},
  };
  const cashreg::BridgeOptions defaults;
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.option);
    for (const char* value : {r.low, r.high}) {
      const char* args[] = {"kasa-sim", r.option, value};
      cashreg::BridgeOptions x;
      ASSERT_TRUE(cashreg::ParseBridgeArgs(3, args, x, error)) << value << ": " << error;
      EXPECT_EQ(r.value(x), std::stoll(value));
      for (const auto& other : ranges) {
        if (&other == &r) continue;
        EXPECT_EQ(other.value(x), other.value(defaults)) << other.option;
      }
    }
    for (const char* value : {r.belowLow, r.aboveHigh}) {
      if (value == nullptr) continue;
      const char* args[] = {"kasa-sim", r.option, value};
      cashreg::BridgeOptions x;
      error.clear();
      EXPECT_FALSE(cashreg::ParseBridgeArgs(3, args, x, error)) << value;
      EXPECT_NE(error.find(r.option), std::string::npos) << error;
    }
  }

  const std::vector<std::vector<const char*>> bad = {
      {"kasa-sim", "--port"},
      {"kasa-sim", "--port", "65536"},
      {"kasa-sim", "--port", "-1"},
      {"kasa-sim", "--scenario", "maybe"},
      {"kasa-sim", "--idle-exit", "0"},
      {"kasa-sim", "--max-seconds", "1.5"},
      {"kasa-sim", "--log", ""},
      {"kasa-sim", "--verbose"},
      {"kasa-sim", "--pty", "--tty", "/dev/ttyS0"},
      {"kasa-sim", "--tty", "/dev/ttyS0", "--pty"},
      {"kasa-sim", "--pty", "--port", "0"},
      {"kasa-sim", "--tty", "/dev/ttyS0", "--port-file", "p"},
      {"kasa-sim", "--path-file", "p"},
      {"kasa-sim", "--tty", "/dev/ttyS0", "--path-file", "p"},
      {"kasa-sim", "--pty", "--scenario", "cts=never"},
      {"kasa-sim", "--tty", "/dev/ttyS0", "--scenario", "nak,cts-drop=3"},
      {"kasa-sim", "--tty"},
      {"kasa-sim", "--tty", ""},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    error.clear();
    EXPECT_FALSE(cashreg::ParseBridgeArgs(static_cast<int>(args.size()), args.data(), o, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

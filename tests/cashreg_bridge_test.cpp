// The TCP bridge over loopback, with the test playing DOSBox's nullmodem side: line-state masks,
// 0xFF escaping both ways, reconnects, and the files the bridge leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cashreg/bridge.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The DOS side of the cable.
class FakeDosbox {
 public:
  explicit FakeDosbox(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~FakeDosbox() { Close(); }
  bool Connected() const { return connected_; }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Reads until `count` bytes came or two seconds passed.
  Bytes Receive(size_t count) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // True when nothing arrives for `ms` milliseconds.
  bool QuietFor(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class BridgeTest : public ::testing::Test {
 protected:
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
  void Start(const std::string& scenario) {
    cashreg::BridgeOptions o;
    std::string error;
    ASSERT_TRUE(cashreg::ParseScenario(scenario, o.scenario, error)) << error;
    o.logFile = dir_ + "/log";
    o.wireFile = dir_ + "/wire";
    o.listingFile = dir_ + "/listing";
    o.portFile = dir_ + "/port";
    o.idleExitSeconds = 5;
    o.maxSeconds = 20;
    auto portReady = port_promise_.get_future();
    bridge_ = std::thread([o, this] {
      std::string e;
      bool told = false;
      ok_ = cashreg::RunBridge(o, e, [&](uint16_t p) {
        port_promise_.set_value(p);
        told = true;
      });
      if (!told) port_promise_.set_value(0);
    });
    ASSERT_EQ(portReady.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    port_ = portReady.get();
    ASSERT_NE(port_, 0);
  }
  // Waits for the bridge to end by itself (idle exit after the client closed).
  void WaitForEnd() {
    bridge_.join();
    EXPECT_TRUE(ok_);
  }

  std::string dir_;
  std::promise<uint16_t> port_promise_;
  std::thread bridge_;
  uint16_t port_ = 0;
  bool ok_ = false;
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
  std::istringstream log(ReadFile(dir_ + "/log"));
  std::vector<std::string> events;
  for (std::string line; std::getline(log, line);)
    events.push_back(line.substr(line.find(' ') + 1));
  std::vector<std::string> expected{"dsr 1", "cts 1",      "link 1",     "rts 1",
                                    "dtr 0", "from-pc 1B", "from-pc 3F", "to-pc 06"};
  for (uint8_t b : record) {
    char text[16];
    snprintf(text, sizeof text, "from-pc %02X", b);
    expected.push_back(text);
  }
  expected.insert(expected.end(), {"dtr 1", "from-pc 1B", "from-pc 51", "link 0"});
  EXPECT_EQ(events, expected);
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

  const std::vector<std::vector<const char*>> bad = {
      {"kasa-sim", "--port"},           {"kasa-sim", "--port", "65536"},
      {"kasa-sim", "--port", "-1"},     {"kasa-sim", "--scenario", "maybe"},
      {"kasa-sim", "--idle-exit", "0"}, {"kasa-sim", "--max-seconds", "1.5"},
      {"kasa-sim", "--log", ""},        {"kasa-sim", "--verbose"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    error.clear();
    EXPECT_FALSE(cashreg::ParseBridgeArgs(static_cast<int>(args.size()), args.data(), o, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

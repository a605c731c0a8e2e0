// The host console's two streams as one terminal shows them: the progress line on standard
// error is erased before an operator line on standard output, and fits the terminal's width.
// Every write of the console goes into one ordered log through a table of system calls of this
// test's own, and a terminal line model replays the log as a terminal would.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/operator_lines.h"
#include "platform/host/linux/system_calls.h"

namespace {

struct Console {
  std::vector<std::pair<int, std::string>> writes;  // (descriptor, bytes), in order
  bool errorIsTerminal = true;
  uint16_t columns = 80;  // the terminal's width
  int64_t now = 0;
};
Console* C = nullptr;

ssize_t LogWrite(int fd, const void* bytes, size_t count) {
  C->writes.emplace_back(fd, std::string(static_cast<const char*>(bytes), count));
  return static_cast<ssize_t>(count);
}
int IsTerminal(int fd) {
  return fd == 2 && C->errorIsTerminal ? 1 : 0;
}
int64_t Now() {
  return C->now;
}
int WindowSize(int fd, struct winsize* size) {
  if (fd != 2 || !C->errorIsTerminal) return -1;
  *size = {};
  size->ws_col = C->columns;
  return 0;
}

// One terminal line model: "\r" goes to column 0, "\n" ends the line; characters overwrite; a
// character beyond the last column wraps onto a line of its own (what was before stays).
std::vector<std::string> Screen(const std::vector<std::pair<int, std::string>>& writes) {
  std::vector<std::string> lines;
  std::u32string line;
  size_t column = 0;
  auto end = [&] {
    std::string out;
    for (char32_t c : line) out += c < 0x80 ? static_cast<char>(c) : '#';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    lines.push_back(out);
    line.clear();
    column = 0;
  };
  auto take = [&](char32_t c) {
    if (column == C->columns) end();
    if (column < line.size())
      line[column] = c;
    else
      line.push_back(c);
    ++column;
  };
  for (const auto& [fd, bytes] : writes) {
    (void)fd;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == '\r') {
        column = 0;
      } else if (b == '\n') {
        end();
      } else if ((b & 0xC0) != 0x80) {
        take(b < 0x80 ? b : U'#');  // one cell per character
      }
    }
  }
  return lines;
}

class ConsoleOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    C = &console_;
    host::ResetProgress();
  }
  void TearDown() override {
    host::ResetProgress();
    C = nullptr;
  }
  // `bytes` bytes of a 60-byte block go out, 10 ms apart.
  void Send(uint32_t bytes) {
    host::ProgressBegin(60);
    for (uint32_t i = 0; i < bytes; ++i) {
      console_.now += 10000;
      host::ProgressByteSent();
    }
  }
  Console console_;
};

TEST_F(ConsoleOrder, TheProgressLineIsErasedBeforeAnOperatorLine) {
  Send(10);
  host::WriteConsoleLine("Timeout nadawania do drukarki"_cp852);
  ASSERT_GE(console_.writes.size(), 2u);
  // The progress line was drawn, and the last thing on standard error before the operator
  // line blanks it out: the operator line lands on a clean line.
  size_t k = 0;
  while (k < console_.writes.size() && console_.writes[k].first == 2) ++k;
  ASSERT_LT(k, console_.writes.size());
  EXPECT_EQ(console_.writes[k], std::make_pair(1, std::string("Timeout nadawania do drukarki\n")));
  EXPECT_NE(console_.writes[0].second.find("Wys"), std::string::npos);
  EXPECT_EQ(Screen(console_.writes), (std::vector<std::string>{"Timeout nadawania do drukarki"}));
}

TEST_F(ConsoleOrder, EveryLineAfterTheBlockIsCleanAndNoProgressWhenNotATerminal) {
  Send(60);  // the whole block: the line shows 100%
  host::WriteConsoleLine("Program zakończony bezbłędnie"_cp852);
  host::WriteConsoleLine("x"_cp852);
  EXPECT_EQ(Screen(console_.writes),
            (std::vector<std::string>{"Program zako#czony bezb##dnie", "x"}));

  console_.writes.clear();
  console_.errorIsTerminal = false;
  host::ResetProgress();
  Send(10);
  host::WriteConsoleLine("x"_cp852);
  EXPECT_EQ(console_.writes, (std::vector<std::pair<int, std::string>>{{1, "x\n"}}));
}

// On a narrow terminal the line is shortened, never wrapped: nothing is left behind by its
// updates, and the erase leaves a clean line.
TEST_F(ConsoleOrder, TheProgressLineFitsTheTerminalsWidth) {
  for (const uint16_t columns : {uint16_t{24}, uint16_t{12}, uint16_t{3}, uint16_t{1}}) {
    SCOPED_TRACE(columns);
    console_.writes.clear();
    console_.columns = columns;
    host::ResetProgress();
    host::ProgressBegin(176);
    for (uint32_t i = 0; i < 176; ++i) {
      console_.now += 100000;
      host::ProgressByteSent();
    }
    host::WriteConsoleLine("x"_cp852);
    EXPECT_EQ(Screen(console_.writes), (std::vector<std::string>{"x"}));
    if (columns == 24) {
      std::string all;
      for (const auto& write : console_.writes) all += write.second;
      EXPECT_NE(all.find("\r176 z 176 (100%)"), std::string::npos) << all;
    }
  }
}

// The time left from the block's first byte, as minutes and two-digit seconds: one byte a
// second of a 60-byte block, the clock far from its zero.
TEST_F(ConsoleOrder, TheTimeLeftCountsFromTheBlocksFirstByte) {
  console_.now = 1000 * 1000000LL;
  host::ProgressBegin(60);
  std::string all;
  for (uint32_t i = 0; i < 60; ++i) {
    host::ProgressByteSent();
    console_.now += 1000000;
  }
  for (const auto& write : console_.writes) all += write.second;
  // Byte 16 after 15 s: 44 bytes left, 41 s; byte 50 after 49 s: 9 s.
  EXPECT_NE(all.find("(26%), zostało ok. 0:41"), std::string::npos) << all;
  EXPECT_NE(all.find("(83%), zostało ok. 0:09"), std::string::npos) << all;
}

}  // namespace

namespace host::linux_os {
// Only what the console uses; a call to anything else would crash the test.
const SystemCalls Os = [] {
  SystemCalls os{};
  os.write = LogWrite;
  os.monotonicMicroseconds = Now;
  os.isatty = IsTerminal;
  os.windowSize = WindowSize;
  return os;
}();
}  // namespace host::linux_os

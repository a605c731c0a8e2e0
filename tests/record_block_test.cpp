// The data file's line rules and the record block they give, from files of a few bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "run/run.h"
#include "testbed/pc/sim.h"

namespace {

// Holds copies of what one run leaves behind, so a test can boot the machine again without losing
// an earlier result. The block stays empty unless the outcome is Built.
struct Built {
  BlockOutcome outcome;
  std::string block;  // SendBuffer[0 .. SendCount-1] when built
  std::string screen;
};

// Boots a fresh simulated machine whose disk holds one file, runs BuildRecordBlock on it as the
// program would, then collects the results. The name passed to the program and the name on the
// disk are separate parameters, so a test can make them differ.
Built BuildFrom(const std::string& data, const std::string& argument = "BAZA.TXT",
                const std::string& fileName = "BAZA.TXT") {
  sim::MachineConfig config;
  config.files[fileName] = std::vector<uint8_t>(data.begin(), data.end());
  sim::Boot(config);
  Built built{};
  uint16_t ioError = 0;
  // The view borrows the bytes of argument and keeps its length in one byte, so an argument must
  // stay within 255 bytes.
  const TextView name{reinterpret_cast<const uint8_t*>(argument.data()),
                      static_cast<uint8_t>(argument.size())};
  sim::CallProgram([&] { built.outcome = BuildRecordBlock(name, ioError); });
  // SendBuffer and SendCount are read as a finished block only after success; any other outcome
  // leaves the copy empty.
  if (built.outcome == BlockOutcome::Built)
    built.block.assign(reinterpret_cast<const char*>(SendBuffer), SendCount);
  built.screen = sim::Finish().screen;
  return built;
}

// The record block for records given as rate byte followed by the name.
std::string Block(std::initializer_list<std::string> records) {
  std::string block;
  // A record is 29 bytes: the rate byte and 28 bytes of name, padded with blanks. "AChleb" is 6
  // bytes and gets 23 blanks. A record longer than 29 would make the unsigned subtraction wrap.
  for (const std::string& r : records) block += r + std::string(29 - r.size(), ' ');
  return block + "\x1BQ";
}

TEST(RecordBlock, LineRules) {
  const std::string longLine(300, 'x');
  // 254 letters put the TAB at byte 255 and the R at byte 256. The expected rate is a blank, so
  // the R must not reach the record.
  const std::string tabAt255 = std::string(254, 'y') + "\tR";
  const struct {
    const char* what;
    std::string data;
    std::string block;
  } cases[] = {
      {"CR LF lines", "Chleb\tA\r\nMleko\tB\r\n", Block({"AChleb", "BMleko"})},
      {"a lone CR ends a line", "Chleb\tA\rMleko\tB", Block({"AChleb", "BMleko"})},
      {"last line without CR", "Chleb\tA\r\nMleko\tB", Block({"AChleb", "BMleko"})},
      {"a lone LF is a byte of the line", "Chleb\tA\nMleko\tB\n", Block({"AChleb"})},
      {"data after Ctrl-Z is ignored", "Chleb\tA\r\nMleko\tB\x1AJajka\tC\r\n",
       Block({"AChleb", "BMleko"})},
      {"Ctrl-Z right after a line end", "Chleb\tA\r\n\x1AMleko\tB\r\n", Block({"AChleb"})},
      {"an empty last line is one more record", "Chleb\tA\r\n\r\n", Block({"AChleb", " "})},
      {"CR LF LF puts LF into the next name", "Chleb\tA\r\n\nMleko\tB\r\n",
       Block({"AChleb", "B\nMleko"})},
      {"a later line starting with TAB has a blank name", "Chleb\tA\r\n\tB\r\n",
       Block({"AChleb", "B"})},
      {"further fields are ignored", "Chleb\tA\tX\tY\r\n", Block({"AChleb"})},
      {"the first byte of the rate field", "Chleb\tABC\r\n", Block({"AChleb"})},
      {"an empty rate field is a blank", "Chleb\r\nMleko\t\r\n", Block({" Chleb", " Mleko"})},
      {"dollar names", "$Mleko\tB\r\n$$X\tC\r\n", Block({"BMleko", "C$X"})},
      {"names are cut to 28 bytes", "1234567890123456789012345678901234567890\tA",
       Block({"A1234567890123456789012345678"})},
      {"a line of 300 bytes without TAB", longLine + "\r\n", Block({" " + longLine.substr(0, 28)})},
      {"a TAB as byte 255 leaves the rate field empty", tabAt255 + "\r\nMleko\tB\r\n",
       Block({" " + tabAt255.substr(0, 28), "BMleko"})},
      {"polish letters pass as they are", "\xA9\x88ko\t\xA5", Block({"\xA5\xA9\x88ko"})},
      // Only the 28 bytes a record sends are held to the ESC rule.
      {"an ESC past byte 28 of a name is cut off", "$1234567890123456789012345678\x1B\tA\r\n",
       Block({"A1234567890123456789012345678"})},
  };
  for (const auto& c : cases) {
    const Built built = BuildFrom(c.data);
    // An assertion, because the checks below need a block: with an empty one, size() - 2 would
    // wrap around.
    ASSERT_EQ(built.outcome, BlockOutcome::Built) << c.what;
    EXPECT_EQ(built.block, c.block) << c.what;
    EXPECT_EQ(built.block.find('\x1B'), built.block.size() - 2) << c.what << ": ESC before ESC Q";
    EXPECT_EQ(built.screen, "") << c.what;
  }
}

TEST(RecordBlock, LinesAcrossPieceBoundaries) {
  // The file is read in 128-byte pieces: a CR as the last byte of a piece and its LF as the
  // first of the next, and a line longer than a piece.
  const std::string first = std::string(125, 'a') + "\tA";  // 127 bytes, CR at offset 127
  // These 202 bytes start at offset 129, after the LF, and end at offset 330, so the line runs
  // across the piece boundary at 256.
  const std::string second = std::string(200, 'b') + "\tB";
  std::string data = first;  // appended piece by piece: GCC 12 misreads the sum's bounds
  data += "\r\n";
  data += second;
  data += "\r\nC\tC";
  const Built built = BuildFrom(data);
  ASSERT_EQ(built.outcome, BlockOutcome::Built);
  // Both long names are cut to 28 bytes while their rates, found after the cut part, are kept. The
  // last line has no CR and still gives a record.
  EXPECT_EQ(built.block, Block({"A" + std::string(28, 'a'), "B" + std::string(28, 'b'), "CC"}));
}

TEST(RecordBlock, FormatErrors) {
  // The byte before a hex digit is written as a separate literal, since "\x1BeK" would read the e
  // as part of the escape. In the last case the dollar is dropped before counting, so 27 digits
  // put the ESC at byte 28, which is still sent.
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty file", ""},
      {"Ctrl-Z first",
       "\x1A"
       "Chleb\tA\r\n"},
      {"first line starts with TAB", "\tA\r\nMleko\tB\r\n"},
      {"first name a lone dollar", "$\tA\r\n"},
      {"first line empty", "\r\nMleko\tB\r\n"},
      {"ESC in a name",
       "Chleb\tA\r\nMl\x1B"
       "eko\tB\r\n"},
      {"ESC as the rate byte", "Chleb\t\x1B\r\n"},
      {"ESC as byte 28 of a name", "Chleb\tA\r\n$123456789012345678901234567\x1B\tB\r\n"},
  };
  for (const auto& c : cases) {
    const Built built = BuildFrom(c.data);
    EXPECT_EQ(built.outcome, BlockOutcome::FormatError) << c.what;
    EXPECT_EQ(built.screen, "Błędny format pliku BAZA.TXT\n") << c.what;
  }
}

// The full block is 344 * 29 + 2 = 9978 bytes. The last record starts at 29 * 343 = 9947, and
// reading it there shows that no record was lost or shifted.
TEST(RecordBlock, CapacityIs344Records) {
  std::string data;
  for (int i = 0; i < 344; ++i) data += "N" + std::to_string(i) + "\tA\r\n";
  Built built = BuildFrom(data);
  ASSERT_EQ(built.outcome, BlockOutcome::Built);
  EXPECT_EQ(built.block.size(), 9978u);
  EXPECT_EQ(built.block.substr(29 * 343, 5), "AN343");

  // One record more refuses the whole file instead of sending the first 344.
  built = BuildFrom(data + "Over\tA\r\n");
  EXPECT_EQ(built.outcome, BlockOutcome::TooManyRecords);
  EXPECT_EQ(built.screen, "Za dużo rekordów w pliku BAZA.TXT\n");

  // A small file after the overflow gives 29 + 2 bytes, so nothing of the earlier runs is left in
  // the count.
  EXPECT_EQ(BuildFrom("Chleb\tA\r\n").block.size(), 31u);
}

TEST(RecordBlock, OpensUnderTheFirst79BytesOfTheName) {
  const std::string name79(79, 'F');
  // The argument is 83 bytes long and the disk holds only the 79-byte name, so the open succeeds
  // only if the last four bytes are dropped.
  const std::string argument = name79 + "REST";
  const Built built = BuildFrom("Chleb\tA\r\n", argument, name79);
  EXPECT_EQ(built.outcome, BlockOutcome::Built);

  const Built missing = BuildFrom("Chleb\tA\r\n", "OTHER.TXT");
  EXPECT_EQ(missing.outcome, BlockOutcome::OpenFailed);
  EXPECT_EQ(missing.screen, "Błąd otwarcia pliku   OTHER.TXT\n");
}

}  // namespace

// The data file of the host builds: the guesses from its bytes (fed as they are read, judged at
// the end of the data), and whole runs over the stand-in kernel for what only the reading shows:
// where the data ends, the pieces the converter reads, a file another program rewrites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/file_guess.h"
#include "tests/host/run_support.h"
#include "tests/linux/fake_os.h"

namespace {

using Lines = std::vector<std::string>;
using host::Guess;
using namespace hostfake;

// The code page 852 bytes of the Polish letters: Ą ą Ć ć Ę ę Ł ł Ń ń Ó ó Ś ś Ź ź Ż ż.
constexpr uint8_t kPolishCp852[18] = {0xA4, 0xA5, 0x8F, 0x86, 0xA8, 0xA9, 0x9D, 0x88, 0xE3,
                                      0xE4, 0xE0, 0xA2, 0x97, 0x98, 0x8D, 0xAB, 0xBD, 0xBE};

struct Verdict {
  Guess guess;
  uint32_t strayLine;
};

// `data` fed in pieces of `piece` bytes, as the reads give it.
Verdict Judge(const std::string& data, bool encodingKnown = false, size_t piece = 7) {
  host::GuessRecord record;
  host::ResetGuess(record);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = 0; at < data.size(); at += piece)
    host::FeedGuess(record, bytes + at, std::min(piece, data.size() - at));
  const Guess guess = host::Verdict(record, encodingKnown);
  return {guess, record.strayLine};
}

// No three Polish letters of a code page 852 file, anywhere in a line, make it look like
// UTF-8: Ó Ń ń (0xE0 0xE3 0xE4) can start a valid three-byte sequence with two more letters.
TEST(FileGuess, NoThreePolishLettersOfCodePage852LookLikeUtf8) {
  for (uint8_t a : kPolishCp852)
    for (uint8_t b : kPolishCp852)
      for (uint8_t c : kPolishCp852) {
        const std::string letters = {static_cast<char>(a), static_cast<char>(b),
                                     static_cast<char>(c)};
        for (const std::string& file : {letters + "\tA\r\n", "Ser " + letters + "x\tA\r\n"}) {
          const Verdict v = Judge(file, false, 64);
          ASSERT_EQ(v.guess, Guess::None) << std::hex << int{a} << " " << int{b} << " " << int{c};
        }
      }
}

TEST(FileGuess, WhatAFileLooksLike) {
  struct Case {
    const char* what;
    std::string data;
    Guess guess;
    uint32_t strayLine = 0;
  };
  const std::vector<Case> cases = {
      // UTF-8 whose only characters beyond ASCII are what an editor's autocorrect puts in.
      {"dash", "Kawa – czarna\tA\r\n", Guess::Utf8},
      {"quotes", "Herbata „Lipton”\tB\r\n", Guess::Utf8},
      {"ellipsis", "Cukier 1kg…\tC\r\n", Guess::Utf8},
      {"four-byte character", "Piwo 🍺\tA\r\n", Guess::Utf8},
      // UTF-8 but for one stray byte (a code page 1250 ł): the line of the first one.
      {"one stray byte", "Masło\tA\r\nKawa\tB\r\nSer \xB3y\tC\r\n", Guess::Utf8Mixed, 3},
      {"lines end in LF, CR LF and CR", "Kawa – czarna\nA\r\nB\rMle\xB3ko\r\n", Guess::Utf8Mixed,
       4},
      {"data ends inside a character", "Masło\tA\r\n\xC5", Guess::Utf8Mixed, 2},
      {"a byte order mark alone", "\xEF\xBB\xBF", Guess::Utf8Bom},
      {"code page 1250", "Chleb \xBFytni\tA\r\nMas\xB3o\tB\r\n", Guess::Cp1250},
      {"code page 1250, the capital Ż", "\xAFubr\xF3wka\tA\r\n", Guess::Cp1250},
      // Code page 852 files of Polish names: with » «, line drawings, a frame whose bytes
      // happen to be valid UTF-8 ("═╗" is U+037B) beside Polish letters.
      {"cp852 letters", "\xBD\xA2\x88\x86\tA\r\n\x97liwka, w\xA9gierka\tB\r\n", Guess::None},
      {"cp852 quotes", "Sok \xAFTymbark\xAE\tA\r\n\xAFSer\xAE\tB\r\n", Guess::None},
      {"cp852 lines", "\xB3 Chleb \xB3\tA\r\nKawa \xB9\tB\r\n\xDA\xC4\xC4\xBF\tC\r\n", Guess::None},
      {"cp852 capitals on a line", "\xCD\xCA\xCD NAPOJE\tA\r\n", Guess::None},
      {"cp852 tree", "NAPOJE\tA\r\n\xC3\xC4kawa\tB\r\n\xC0\xC4herbata\tC\r\n", Guess::None},
      {"cp852 frame beside letters", "\xCD\xBB \xBD\xA2\x88\x86\tA\r\n", Guess::None},
      // CSV: ";" or "," in more than half of the lines that hold anything.
      {"CSV", "Chleb;A\r\nMleko;B\r\nSer C\r\n", Guess::Csv},
      {"half the lines", "Chleb;A\r\nMleko B\r\n", Guess::None},
      // A NUL byte: no text file has one, whatever else the bytes look like.
      {"a NUL byte", std::string("Chleb\tA\r\n\0\x01ELF\tB\r\n", 17), Guess::Binary},
      {"a NUL byte in UTF-8", std::string("Mas\xC5\x82o\tA\r\n\0", 11), Guess::Binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {size_t{1}, size_t{7}, c.data.size()}) {
      const Verdict v = Judge(c.data, false, piece);
      EXPECT_EQ(v.guess, c.guess) << "pieces of " << piece;
      if (c.guess == Guess::Utf8Mixed) {
        EXPECT_EQ(v.strayLine, c.strayLine);
      }
    }
  }
}

// ---- Whole runs -----------------------------------------------------------------------------

class DataFileRun : public DataFolderTest {
 protected:
  static fake::Config Usb() {
    fake::Config config;
    config.devices.push_back(fake::Device{});
    return config;
  }

  fake::Result Send(const std::string& data, std::vector<std::string> options = {},
                    const fake::Config& config = Usb()) {
    std::vector<std::string> args = {"--com1", "/dev/ttyUSB0"};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* a : {"1", "19200"}) args.push_back(a);
    path_ = File("baza.txt", data);
    args.push_back(path_);
    return fake::Run(config, args);
  }

  std::string path_;
};

// A disk fault while the file is read ends the run with the DOS report, which says where in the
// file the failing read was made (SSSS:OOOO, the position's high and low 16 bits: the run reads
// 128 bytes at a time), and the error code as the status; nothing is sent.
TEST_F(DataFileRun, ADiskFaultSaysWhereInTheFileItCame) {
  std::string data;
  for (int i = 0; i < 300; ++i)
    data += "Towar " + std::to_string(i) + std::string(240, '.') + "\tA\r\n";
  for (const auto& [read, report] : {std::pair{1, "Runtime error 030 at 0000:0000."},
                                     {2, "Runtime error 030 at 0000:0080."},
                                     {513, "Runtime error 030 at 0001:0000."}}) {
    SCOPED_TRACE(read);
    fake::Config config = Usb();
    config.fileReadFault = read;
    const fake::Result r = Send(data, {}, config);
    EXPECT_EQ(r.status, 30);
    EXPECT_TRUE(r.wire.empty());
    const Lines lines = fake::Lines(r.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), report);
  }
}

// The guesses are made where the data ends: at a Ctrl-Z as at the end of the file; with
// --encoding cp852 none is made, CSV neither.
TEST_F(DataFileRun, TheDataIsJudgedWhereItEnds) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> options;
    std::string line;  // the refusal; "" when the block goes
  };
  const std::vector<Case> cases = {
      {"UTF-8 before a Ctrl-Z", "Masło\tA\r\n\x1a", {}, " wygląda na UTF-8: użyj --encoding utf-8"},
      {"CSV before a Ctrl-Z, converted",
       "Chleb;A\r\nMleko;B\r\n\x1a",
       {"--encoding", "utf-8"},
       " wygląda na CSV (pola rozdziela ; lub , zamiast TAB): zapisz go z TAB między polami"},
      {"CSV as it is", "Chleb;A\r\nMleko;B\r\n", {"--encoding", "cp852"}, ""},
      {"UTF-8 but for a stray byte",
       "Masło\tA\r\nSer \xB3y\tB\r\n",
       {},
       " wygląda na UTF-8, ale wiersz 2 ma bajty, które nie są tekstem UTF-8: popraw go i użyj "
       "--encoding utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fake::Result r = Send(c.data, c.options);
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.wire.size(), 2u + 2 * 29 + 2);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.terminal).back(), "Plik " + path_ + c.line);
    EXPECT_TRUE(r.wire.empty());
  }
}

// The converter reads 512-byte pieces: a character that starts in the last bytes of one and
// ends in the next is one character, wherever it falls.
TEST_F(DataFileRun, ACharacterSplitBetweenPiecesIsOneCharacter) {
  const std::string lines = std::string("Chleb\tA\r\n") + std::string(490, 'x') + "\r\n";
  for (size_t at = 505; at <= 512; ++at) {
    SCOPED_TRACE(at);
    const std::string before = lines + std::string(at - lines.size(), 'y');
    // "─" (three bytes) is in code page 852 (0xC4); "🍺" (four bytes) is not.
    const fake::Result line = Send(before + "─\tB\r\n", {"--encoding", "utf-8"});
    EXPECT_EQ(line.status, 0);
    EXPECT_EQ(line.wire.size(), 2u + 3 * 29 + 2);
    const fake::Result beer = Send(before + "🍺\tB\r\n", {"--encoding", "utf-8"});
    EXPECT_EQ(fake::Lines(beer.terminal).back(),
              "Plik " + path_ + ", wiersz 3: znak spoza strony kodowej 852");
  }
}

// A file another program writes while the run reads it: its size or its modification time is
// not what it was at open. Refused with one line, by a run and by --check.
TEST_F(DataFileRun, AFileRewrittenWhileItIsReadIsRefused) {
  std::string data;
  for (int i = 0; i < 40; ++i) data += "Towar " + std::to_string(i) + "\tA\r\n";
  const std::string changed =
      " zmienił się w trakcie czytania: poczekaj, aż inny program skończy go zapisywać, i "
      "spróbuj ponownie";
  struct Case {
    const char* what;
    bool sameSize;
  };
  for (const Case& c : {Case{"longer", false}, Case{"same size, written later", true}}) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check ? ", --check" : ""));
      fake::Config config = Usb();
      const std::string* path = &path_;
      config.afterFileRead = [path, c](int n) {
        if (n != 1) return;
        if (!c.sameSize) {
          std::ofstream(*path, std::ios::app) << "Nowy\tB\r\n";
          return;
        }
        struct stat info {};
        ASSERT_EQ(stat(path->c_str(), &info), 0);
        const timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec + 2, info.st_mtim.tv_nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path->c_str(), times, 0), 0);
      };
      const fake::Result r =
          check ? (path_ = File("baza.txt", data), fake::Run(config, {"--check", path_}))
                : Send(data, {}, config);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.wire.empty());
      const Lines lines = fake::Lines(r.terminal);
      ASSERT_GE(lines.size(), 2u);
      if (check)
        EXPECT_EQ(lines[lines.size() - 2], "Uwaga: Plik " + path_ + changed);
      else
        EXPECT_EQ(lines.back(), "Plik " + path_ + changed);
    }
  }
  // Read while nothing writes it, the same file goes.
  const fake::Result still = Send(data);
  EXPECT_EQ(still.status, 0);
  EXPECT_EQ(still.wire.size(), 2u + 40 * 29 + 2);
}

}  // namespace

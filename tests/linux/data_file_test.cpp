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
  std::vector<uint32_t> firstLines;  // of the UTF-8, code page 852 and 1250 lines (0: none)
};

// `data` fed in pieces of `piece` bytes, as the reads give it.
Verdict Judge(const std::string& data, bool encodingKnown = false, size_t piece = 7) {
  host::GuessRecord record;
  host::ResetGuess(record);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = 0; at < data.size(); at += piece)
    host::FeedGuess(record, bytes + at, std::min(piece, data.size() - at));
  const Guess guess = host::Verdict(record, encodingKnown);
  return {guess, record.strayLine, {std::begin(record.firstLine), std::end(record.firstLine)}};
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
    std::vector<uint32_t> firstLines = {0, 0, 0};  // Mixed: UTF-8, code page 852, 1250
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
      // All capitals ("WĘDLINA"), and Polish in both code pages (Ź) no code page 852 evidence:
      // "ŹRÓDŁO Żywiec".
      {"code page 1250 capitals",
       "W\xCA"
       "DLINA\tA\r\n",
       Guess::Cp1250},
      {"code page 1250, Ź beside Ż",
       "\x8FR\xD3"
       "D\xA3O \xAFywiec\tA\r\n",
       Guess::Cp1250},
      // A Polish letter ending a word after a letter (ż ┐, ń ˝, ł │ in code page 852): "Ryż",
      // "Koń", "zł.".
      {"code page 1250, letters at words' ends", "Ry\xBF\tA\r\nKo\xF1\tB\r\n", Guess::Cp1250},
      {"code page 1250, a letter before a full stop", "Cena 5 z\xB3.\tA\r\n", Guess::Cp1250},
      // Code page 852 files of Polish names: with » «, line drawings, a frame whose bytes
      // happen to be valid UTF-8 ("═╗" is U+037B) beside Polish letters.
      {"cp852 letters", "\xBD\xA2\x88\x86\tA\r\n\x97liwka, w\xA9gierka\tB\r\n", Guess::None},
      {"cp852 quotes", "Sok \xAFTymbark\xAE\tA\r\n\xAFSer\xAE\tB\r\n", Guess::None},
      {"cp852 lines", "\xB3 Chleb \xB3\tA\r\nKawa \xB9\tB\r\n\xDA\xC4\xC4\xBF\tC\r\n", Guess::None},
      {"cp852 capitals on a line", "\xCD\xCA\xCD NAPOJE\tA\r\n", Guess::None},
      {"cp852 tree", "NAPOJE\tA\r\n\xC3\xC4kawa\tB\r\n\xC0\xC4herbata\tC\r\n", Guess::None},
      {"cp852 frame beside letters", "\xCD\xBB \xBD\xA2\x88\x86\tA\r\n", Guess::None},
      // »Ćma«: Ż and Ź in code page 1250, the capital after » no lowercase letter.
      {"cp852 quotes before a capital", "Sok \xAF\x8Fma\xAE\tA\r\n", Guess::None},
      // "Masło ˇkg": the ˇ (ó in code page 1250) before a word weighed against the ł.
      {"cp852 sign before a word", "Mas\x88o \xF3kg\tA\r\n", Guess::None},
      // A line of frames (┌┐ reads as a UTF-8 character, no letter) beside lines with ó: one
      // file in code page 852, not lines that disagree.
      {"cp852 frames on a line of their own", "\xA2\tD\r\n \xDA\xBF U\tD\r\nU\xA2\tD\r\n",
       Guess::None},
      {"cp852 frames that read as ô and ó in UTF-8",
       "f\xE0\xA5\tC\r\nx\tD\r\n \xC3\xB4 ga\tA\r\n \xC3\xB3 gb\tB\r\nk\xA2\tC\r\n", Guess::None},
      {"cp852 corners and a line on lines of their own",
       "\xA2\tD\r\n\xC8\xBC pm\tA\r\n\xC4\xBF\tA\r\nja\xA2\tB\r\nk\xA2\tC\r\n", Guess::None},
      // Lines that disagree: "Żółw" in UTF-8, code page 852 and 1250, in any order.
      {"UTF-8, cp852 and cp1250 lines",
       "Żółw\tA\r\n\xBD\xA2\x88w\tB\r\n\xAF\xF3\xB3w\tC\r\n",
       Guess::Mixed,
       0,
       {1, 2, 3}},
      {"cp852 and cp1250 lines",
       "Chleb\tA\r\n\xAF\xF3\xB3w\tB\r\n\xBD\xA2\x88w\tC\r\n",
       Guess::Mixed,
       0,
       {0, 3, 2}},
      {"cp852 and cp1250 lines ending in LF",
       "\xBD\xA2\x88w\tB\n\xAF\xF3\xB3w\tC",
       Guess::Mixed,
       0,
       {0, 1, 2}},
      // CSV: ";" or "," in more than half of the lines that hold anything.
      {"CSV", "Chleb;A\r\nMleko;B\r\nSer C\r\n", Guess::Csv},
      {"half the lines", "Chleb;A\r\nMleko B\r\n", Guess::None},
      {"commas in names before a TAB", "Ser, zolty\tA\r\nMleko, 2%\tB\r\n", Guess::None},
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
      if (c.guess == Guess::Mixed) {
        EXPECT_EQ(v.firstLines, c.firstLines);
      }
    }
  }
}

// ---- Whole runs -----------------------------------------------------------------------------

const std::string kMixed =
    " ma wiersze w różnych kodowaniach (UTF-8: wiersz 1, strona kodowa 852: wiersz 2, strona "
    "kodowa 1250: wiersz 3): zapisz cały plik w jednym kodowaniu, np. UTF-8, i użyj --encoding "
    "utf-8";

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
// --encoding cp852 none is made, CSV neither; with --encoding utf-8 or cp1250 only the CSV one,
// never on the converted bytes.
TEST_F(DataFileRun, TheDataIsJudgedWhereItEnds) {
  const std::string kUtf8 = " wygląda na UTF-8: użyj --encoding utf-8";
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
       " wygląda na CSV (pola rozdziela ; lub , zamiast TAB): użyj --csv albo zapisz go z TAB "
       "między polami"},
      {"CSV as it is", "Chleb;A\r\nMleko;B\r\n", {"--encoding", "cp852"}, ""},
      // "─┐" becomes C4 BF, a UTF-8 character, once converted.
      {"frames in UTF-8, converted", "Kawa ─┐\tA\r\nMleko\tB\r\n", {"--encoding", "utf-8"}, ""},
      {"lines in three encodings",
       "Żółw\tA\r\n\xBD\xA2\x88w\tB\r\n\xAF\xF3\xB3w\tC\r\n",
       {},
       kMixed},
      {"UTF-8 but for a stray byte",
       "Masło\tA\r\nSer \xB3y\tB\r\n",
       {},
       " wygląda na UTF-8, ale wiersz 2 ma bajty, które nie są tekstem UTF-8: popraw go i użyj "
       "--encoding utf-8"},
      // A UTF-8 file given as code page 1250: "Ĺ»ubrĂłwka" unless refused; "ł" (C5 82) is a
      // character code page 852 lacks when read so, and the file is still said to be UTF-8.
      {"UTF-8 as code page 1250", "Żubrówka\tA\r\nRóża\tB\r\n", {"--encoding", "cp1250"}, kUtf8},
      {"UTF-8 with a BOM as code page 1250, a CSV",
       "\xEF\xBB\xBF"
       "Chleb;A\r\nMleko;B\r\n",
       {"--encoding", "cp1250", "--csv"},
       " zaczyna się znacznikiem BOM UTF-8: użyj --encoding utf-8"},
      {"UTF-8 as code page 1250, stopped at a character",
       "Róża\tA\r\nMasło\tB\r\nSer\tC\r\n",
       {"--encoding", "cp1250"},
       kUtf8},
      {"code page 1250",
       "Mas\xB3o\tA\r\nR\xF3\xBF"
       "a\tB\r\n",
       {"--encoding", "cp1250"},
       ""},
      // "DÓŁ" in code page 1250 is D3 A3, U+04E3 in UTF-8, which code page 852 lacks.
      {"code page 1250 that is UTF-8 too",
       "D\xD3\xA3\tA\r\nMleko\tB\r\n",
       {"--encoding", "cp1250"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fake::Result r = Send(c.data, c.options);
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.wire.size(), 2u + 2 * 29 + 2);
      continue;
    }
    if (c.line == kMixed) {
      // --check lists what it read and warns with the same line.
      const fake::Result check = fake::Run(Usb(), {"--check", path_});
      EXPECT_EQ(check.status, 1);
      const Lines lines = fake::Lines(check.output);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "Uwaga: Plik " + path_ + c.line);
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

// A file another program writes while the run reads it: its size, its modification time or
// its change time is not what it was at open (a copy tool that keeps times puts the first two
// back). Refused with one line, by a run and by --check.
TEST_F(DataFileRun, AFileRewrittenWhileItIsReadIsRefused) {
  std::string data;
  for (int i = 0; i < 40; ++i) data += "Towar " + std::to_string(i) + "\tA\r\n";
  const std::string changed =
      " zmienił się w trakcie czytania: poczekaj, aż inny program skończy go zapisywać, i "
      "spróbuj ponownie";
  enum class Write : uint8_t { Longer, SameSizeLater, InPlaceTimeKept };
  struct Case {
    const char* what;
    Write write;
  };
  for (const Case& c :
       {Case{"longer", Write::Longer}, Case{"same size, written later", Write::SameSizeLater},
        Case{"rewritten in place, its time put back", Write::InPlaceTimeKept}}) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check ? ", --check" : ""));
      fake::Config config = Usb();
      const std::string* path = &path_;
      config.afterFileRead = [path, c](int n) {
        if (n != 1) return;
        if (c.write == Write::Longer) {
          std::ofstream(*path, std::ios::app) << "Nowy\tB\r\n";
          return;
        }
        RewriteInPlace(*path, c.write == Write::SameSizeLater);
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

namespace {

using namespace hostfake;

class DataFileEdges : public DataFolderTest {
 protected:
  static fake::Config Usb() {
    fake::Config config;
    config.devices.push_back(fake::Device{});
    return config;
  }
  fake::Result Send(const std::string& path) {
    return fake::Run(Usb(), {"--com1", "/dev/ttyUSB0", "1", "19200", path});
  }
  static bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

// 344 records and an empty line after them: one record too many, and the run's second line and
// --check point at the empty line; 345 filled lines get no such line.
TEST_F(DataFileEdges, AnEmptyLineBeyondTheBlockIsPointedAt) {
  std::string records;
  for (int i = 0; i < 344; ++i) records += "Towar " + std::to_string(i) + "\tA\r\n";
  const std::string advice =
      "Wiersz 345 jest pusty, a pusty wiersz też jest rekordem: usuń go (kasa przyjmuje "
      "najwyżej 344 rekordy)";
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "an empty line" : "a filled line");
    const std::string path = File("baza.txt", records + (empty ? "\r\n" : "Nowy\tB\r\n"));
    const fake::Result run = Send(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.wire.empty());
    Lines error = {"Za dużo rekordów w pliku " + path,
                   "Powód: plik ma 345 rekordów, a kasa przyjmuje najwyżej 344"};
    if (empty) error.push_back(advice);
    EXPECT_EQ(fake::Lines(run.error), error);
    const fake::Result check = fake::Run(Usb(), {"--check", path});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(Holds(check.output, "Uwaga: " + advice + "\n"), empty) << check.output;
  }
}

// The data file opens under the bytes typed: a name in another code page (bytes that are no
// UTF-8) too, shown with "?"; a name with a character code page 852 lacks is refused.
TEST_F(DataFileEdges, AFileNameOpensUnderItsOwnBytes) {
  const std::string latin = File("cennik\xB3.txt", kTwoLines);
  const fake::Result sent = Send(latin);
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.wire, Bytes(kTwoLinesWire));
  const std::string shown = folder_ + "/cennik?.txt";
  EXPECT_EQ(fake::Lines(sent.output).front(), kBanner + shown);
  const std::string euro = File("cennik€.txt", kTwoLines);
  const fake::Result refused = Send(euro);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.wire.empty());
  EXPECT_EQ(fake::Lines(refused.error),
            (Lines{"Błąd otwarcia pliku   " + shown,
                   "Powód: nazwa pliku ma znak spoza strony kodowej 852: zmień nazwę pliku"}));
}

// The bound on the data is 16 MiB: a database of long lines beyond 16 KiB goes; --check of data
// beyond the bound says so in its listing and stops nothing on standard error.
TEST_F(DataFileEdges, TheDataBoundIsSixteenMebibytes) {
  std::string lines;
  for (int i = 0; i < 100; ++i)
    lines += "Towar " + std::to_string(i) + std::string(290, 'x') + "\tA\r\n";
  ASSERT_GT(lines.size(), 16u << 10);
  const fake::Result sent = Send(File("baza.txt", lines));
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.wire.size(), 2u + 100 * 29 + 2);
  const std::string endless = File("bez-konca.txt", std::string((16u << 20) + 4096, 'x'));
  const fake::Result check = fake::Run(Usb(), {"--check", endless});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.error, "");
  EXPECT_TRUE(Holds(check.output, "Uwaga: danych jest więcej, niż zmieści baza 344 rekordów"))
      << check.output.substr(0, 2000);
}

// --check warns of the control bytes the register receives, those among a name's first 28
// bytes, and of none beyond them.
TEST_F(DataFileEdges, CheckWarnsOfControlBytesTheRegisterReceives) {
  const std::string within = "Na\x01me\tA\r\n";
  const std::string beyond = "Nazwa" + std::string(24, 'x') + "\x01\tA\r\n";
  const std::string warning = "nazwa zawiera bajty sterujące (0x01)";
  const fake::Result warned = fake::Run(Usb(), {"--check", File("w.txt", within)});
  EXPECT_TRUE(Holds(warned.output, "Uwaga: wiersz 1: " + warning)) << warned.output;
  const fake::Result quiet = fake::Run(Usb(), {"--check", File("b.txt", beyond)});
  EXPECT_FALSE(Holds(quiet.output, warning)) << quiet.output;
  EXPECT_EQ(quiet.status, 0);
}

}  // namespace

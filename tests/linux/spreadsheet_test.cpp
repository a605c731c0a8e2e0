// Data files from spreadsheets (app/spreadsheet.h), in whole runs over the stand-in kernel:
// each export read with --unquote or --csv gives the register the bytes the TAB file of the
// same names gives it; what the quoting rules cannot take is refused with its line; a TAB file
// with quoted fields is refused without --unquote and shown by --check without its quotes.
#include "app/spreadsheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "tests/host/run_support.h"
#include "tests/linux/fake_os.h"

namespace {

using namespace hostfake;
using Options = std::vector<std::string>;

// Runs tolvek on a file written into the test's own data folder. Both helpers leave the file's
// path in path_, which the tests quote in expected messages, so an expectation that names the path
// has to be built after the call to Send or Check.
class Spreadsheets : public DataFolderTest {
 protected:
  // One adapter with default settings. A fresh Config per call keeps the runs of one test apart:
  // nothing a run does to its device reaches the next run, so two wires can be compared byte for
  // byte.
  static fake::Config Usb() {
    fake::Config config;
    config.devices.push_back(fake::Device{});
    return config;
  }

  // A real sending run: the result's wire holds what went to the port, its terminal what the user
  // saw. SendArguments writes the data file and sets path_ on the way.
  fake::Result Send(const std::string& data, const Options& options) {
    return fake::Run(Usb(), SendArguments("/dev/ttyUSB0", data, options));
  }

  // Builds its arguments by hand, because --check takes the file and no port. The options go
  // before --check, and path_ is set here since SendArguments is not involved. The file name stays
  // the same, so a second Check in one test overwrites the first file and reports the same path.
  fake::Result Check(const std::string& data, const Options& options) {
    path_ = File("baza.txt", data);
    Options args = options;
    args.insert(args.end(), {"--check", path_});
    return fake::Run(Usb(), args);
  }
};

// n dots of the padding as --check shows it.
std::string Dots(int n) {
  // The dot takes two bytes in UTF-8, so the fill constructor of std::string cannot repeat it.
  // Callers pass 28 minus the length of the name: Sok "Tymbark" has 13 characters, hence Dots(15),
  // and Mleko has 5, hence Dots(23).
  std::string dots;
  for (int i = 0; i < n; ++i) dots += "·";
  return dots;
}

// The records of a block on the wire: ESC ? and ESC Q around 29 bytes each.
size_t Records(const std::vector<uint8_t>& wire) {
  // Two records make 2 + 2 * 29 + 2 = 62 bytes, and (62 - 4) / 29 gives 2. The test for fewer than
  // 4 bytes keeps the unsigned subtraction from wrapping to a huge count when nothing was sent. A
  // partial record is rounded away, so this checks the count and not the framing.
  return wire.size() < 4 ? 0 : (wire.size() - 4) / 29;
}

// Each export is sent beside a plain TAB file with the same names and rates, and the two wires
// must be equal. The TAB reading is thus the yardstick, and a row needs no record bytes written
// out.
TEST_F(Spreadsheets, AnExportGoesAsTheTabFileOfTheSameNames) {
  // One row is two runs: file with options, and tab with tabOptions. The encoding has to be named
  // on both sides when the bytes need it, or the wires would differ for a reason that has nothing
  // to do with separators or quotes.
  struct Export {
    const char* what;
    std::string file;
    Options options;
    std::string tab;  // the TAB file that holds the same names and rates
    Options tabOptions;
    // Expected from the TAB run. It keeps a row from passing because both sides sent equally
    // little, and it fixes what counts as a record: an empty line and a line with an empty name
    // are one each, which gives 4 in the row that has both.
    size_t records;
  };
  // Far beyond the 28 bytes a record has for the name, so both readings must cut it alike and
  // still make one record of the line.
  const std::string longName(300, 'X');
  std::string manyLines, manyTab;
  // Fourteen lines with ";" alone. The row that uses them adds a fifteenth holding both
  // separators, where the comma belongs to the name: the guess from the earlier lines must also
  // hold there, giving 15 records.
  for (int i = 0; i < 14; ++i) {
    manyLines += "Towar " + std::to_string(i) + ";A\r\n";
    manyTab += "Towar " + std::to_string(i) + "\tA\r\n";
  }
  // Columns after the rate are dropped, so the prices appear in no TAB twin. In the price rows ","
  // stands in as many lines as ";", yet splitting at it would give the name "Chleb;A;3" and the
  // rate "50"; the guess must settle on ";", which leaves one-byte rates.
  const std::vector<Export> exports = {
      {"CSV with prices in decimal commas, \";\" given",
       "Chleb;A;3,50\r\nMleko;B;2,10\r\n",
       {"--csv=;"},
       "Chleb\tA\r\nMleko\tB\r\n",
       {},
       2},
      {"a \";\" export with prices in decimal commas on every line, guessed",
       "Chleb;A;3,50\r\nMleko;B;2,10\r\n",
       {"--csv"},
       "Chleb\tA\r\nMleko\tB\r\n",
       {},
       2},
      {"TAB, a quote doubled",
       "Chleb\tA\r\n\"Sok \"\"Tymbark\"\"\"\tB\r\n",
       {"--unquote"},
       "Chleb\tA\r\nSok \"Tymbark\"\tB\r\n",
       {},
       2},
      {"TAB, every field quoted, UTF-8, a name with \"$\"",
       "\"Chleb\"\t\"A\"\r\n\"Masło\"\t\"B\"\r\n\"$Ser\"\t\"C\"\t\"2,50\"\r\n",
       {"--unquote", "--encoding", "utf-8"},
       "Chleb\tA\r\nMasło\tB\r\n$Ser\tC\r\n",
       {"--encoding", "utf-8"},
       3},
      {"; guessed", "Chleb;A\r\nMleko;B\r\n", {"--csv"}, kTwoLines, {}, 2},
      {"; given", "Chleb;A\r\nMleko;B\r\n", {"--csv=;"}, kTwoLines, {}, 2},
      // The ";" inside quotes is not counted: outside them "," alone.
      {", guessed",
       "\"Ser; zolty\",B\r\n\"Sok; 1l\",C\r\n",
       {"--csv"},
       "Ser; zolty\tB\r\nSok; 1l\tC\r\n",
       {},
       2},
      {", given, names with ;",
       "Sok; 1l,A\r\nSer,B\r\n",
       {"--csv=,"},
       "Sok; 1l\tA\r\nSer\tB\r\n",
       {},
       2},
      {"code page 1250",
       "Chleb \xBFytni;A\r\nMas\xB3o;B\r\n",
       {"--csv", "--encoding", "cp1250"},
       "Chleb \xBFytni\tA\r\nMas\xB3o\tB\r\n",
       {"--encoding", "cp1250"},
       2},
      {"UTF-8 with a BOM, lines ending in LF, a header line",
       "\xEF\xBB\xBFNazwa;Stawka\nMasło;A\nŻółty ser;B\n",
       {"--encoding", "utf-8", "--csv"},
       "Nazwa\tStawka\nMasło\tA\nŻółty ser\tB\n",
       {"--encoding", "utf-8"},
       3},
      {"a separator inside quotes, a doubled quote",
       "\"Sok \"\"Tymbark\"\"; 1l\";A\r\n\"Ser;żółty\";\"B\"\r\n",
       {"--csv", "--encoding", "utf-8"},
       "Sok \"Tymbark\"; 1l\tA\r\nSer;żółty\tB\r\n",
       {"--encoding", "utf-8"},
       2},
      {"more fields, an empty name, an empty line, a last line without its end",
       "Chleb;A;2,50\r\n;B\r\n\r\nMleko;C",
       {"--csv"},
       "Chleb\tA\r\n\tB\r\n\r\nMleko\tC",
       {},
       4},
      {"data after a Ctrl-Z",
       "Chleb;A\r\nMleko;B\r\n\x1a\"x\r\n",
       {"--csv"},
       kTwoLines + "\x1a\"x\r\n",
       {},
       2},
      {"a quote inside a plain field", "Sok 5\" x;A\r\n", {"--csv"}, "Sok 5\" x\tA\r\n", {}, 1},
      {"a name longer than a line",
       "\"" + longName + "\";A\r\n",
       {"--csv"},
       longName + "\tA\r\n",
       {},
       1},
      {"the separator guessed from the first lines",
       manyLines + "Ser, zolty;B\r\n",
       {"--csv"},
       manyTab + "Ser, zolty\tB\r\n",
       {},
       15},
  };
  for (const Export& e : exports) {
    SCOPED_TRACE(e.what);
    // The reference run comes first and is asserted, not just expected: if the TAB file itself
    // fails or gives another number of records, comparing the export with it would say nothing.
    const fake::Result tab = Send(e.tab, e.tabOptions);
    ASSERT_EQ(tab.status, 0) << tab.terminal;
    ASSERT_EQ(Records(tab.wire), e.records);
    const fake::Result got = Send(e.file, e.options);
    EXPECT_EQ(got.status, 0) << got.terminal;
    EXPECT_EQ(got.wire, tab.wire);
  }
  // Spelled out once: the quotes are off, the rate is the byte inside them.
  EXPECT_EQ(Send("\"Sok \"\"Tymbark\"\"\";\"B\"\r\n", {"--csv"}).wire,
            Bytes("\x1b?" + Record("Sok \"Tymbark\"", 'B') + "\x1bQ"));
}

// Random fields written as a spreadsheet writes them (quoted when they hold a quote or the
// separator, or begin with a quote, and at random otherwise) read back as the TAB file of the
// same fields; the bytes as they are on both sides (--encoding cp852), so only the reading
// differs.
TEST_F(Spreadsheets, RandomFieldsWrittenByTheRulesComeBackWhole) {
  // Nine characters, the number next(9) below picks from; the two must change together. There is
  // no TAB, CR or LF among them, because the TAB twin has no way to hold those inside a field. The
  // last one is a byte above ASCII.
  const std::string alphabet = "aZ ;,\"$'\xA5";
  // A fixed start, so that a failing file turns up again when the test is rerun.
  uint32_t seed = 12345;
  // A linear congruential generator whose unsigned arithmetic wraps at 32 bits. The low bits of
  // such a generator repeat after short periods, so the upper 16 are used; n must not be 0. From
  // 12345 the first state is 3554416254, its upper half 54236, and 54236 % 3 = 2 makes the first
  // file comma-separated.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // The length runs from 0 to most inclusive, hence the + 1. Names can therefore be empty or
  // longer than the 28 bytes of a record, and rates can have none, one or two bytes, all of which
  // both readings must treat alike.
  auto field = [&](size_t most) {
    std::string f;
    for (size_t n = next(static_cast<uint32_t>(most) + 1); n > 0; --n) f += alphabet[next(9)];
    return f;
  };
  for (int file = 0; file < 150; ++file) {
    const char separator = "\t;,"[next(3)];
    auto written = [&](const std::string& f) {
      // Without quotes such a field would be split or misread, so it has no choice. Other fields
      // are quoted about one time in three, as quotes that are not needed must come off too. With
      // TAB as the separator only a quote can force this, since no field contains a TAB.
      const bool must = f.find('"') != std::string::npos || f.find(separator) != std::string::npos;
      if (!must && next(3) != 0) return f;
      std::string quoted = "\"";
      // Doubles the quotes inside the field: a"b is written as "a""b".
      for (char c : f) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    };
    std::string exported, tab;
    for (int line = 0, lines = 1 + static_cast<int>(next(6)); line < lines; ++line) {
      std::string name = field(40), rate = field(2);
      if (line == 0) name = "N" + name;  // the first line holds a name
      exported += written(name) + separator + written(rate) + "\r\n";
      tab += name + "\t" + rate + "\r\n";
    }
    // The separator is named and not left to the guess, because random fields full of ";" and ","
    // would often leave the first lines undecided or pointing to the wrong one.
    const Options reading = separator == '\t'  ? Options{"--unquote"}
                            : separator == ';' ? Options{"--csv=;"}
                                               : Options{"--csv=,"};
    SCOPED_TRACE(exported);
    Options options = reading;
    options.insert(options.end(), {"--encoding", "cp852"});
    // With cp852 quotes in a TAB file go out as they are. Without it, a random name that happens
    // to look like a quoted field would get this reference run refused.
    const fake::Result want = Send(tab, {"--encoding", "cp852"});
    ASSERT_EQ(want.status, 0) << want.terminal;
    const fake::Result got = Send(exported, options);
    ASSERT_EQ(got.status, 0) << got.terminal;
    ASSERT_EQ(got.wire, want.wire);
  }
}

// A quote, a doubled quote or a line end split between two of the pieces the file is read in.
TEST_F(Spreadsheets, AFieldSplitBetweenPiecesIsOneField) {
  // The first line takes at + 4 bytes, so the opening quote of the second moves from offset 504 to
  // 519, one byte per round, and the rest of the field moves with it. At 502 the doubled quote
  // before T lies at offsets 511 and 512, on both sides of a multiple of 512.
  for (size_t at = 500; at <= 515; ++at) {
    SCOPED_TRACE(at);
    const std::string before = std::string(at, 'x') + ";A\r\n";
    const fake::Result r = Send(before + "\"Sok \"\"T\"\"\";B\r\nSer;C\r\n", {"--csv"});
    EXPECT_EQ(r.status, 0) << r.terminal;
    // The first name is cut to 28 bytes and its rate goes as a space, not as the A that stands
    // more than 500 bytes into the line. The records after it must be whole, which shows that the
    // overlong line was read to its end.
    EXPECT_EQ(r.wire, Bytes("\x1b?" + Record(std::string(28, 'x'), ' ') + Record("Sok \"T\"", 'B') +
                            Record("Ser", 'C') + "\x1bQ"));
  }
}

// A refusal has three parts here: status 1, an empty wire, so not even the opening ESC ? went out,
// and a last terminal line that names the file and what to do about it.
TEST_F(Spreadsheets, WhatTheQuotingRulesCannotTakeIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string file;
    Options options;
    std::string line;  // after "Plik PATH"
  };
  const std::string quoted = "Chleb\tA\r\n\"Sok \"\"Tymbark\"\"\"\tB\r\n";
  const std::string quotes =
      " ma pola w cudzysłowach arkusza (pierwsze w wierszu 2): użyj "
      "--unquote, aby je zdjąć";
  // Also expected with --unquote: that option takes quotes off but still splits at TAB, so a file
  // separated by ";" remains unreadable to it.
  const std::string csv =
      " wygląda na CSV (pola rozdziela ; lub , zamiast TAB): użyj --csv albo zapisz go z TAB "
      "między polami";
  const std::string broken =
      ": pole w cudzysłowie nie kończy się w tym wierszu (komórka arkusza "
      "z podziałem wiersza?): usuń podział z komórki";
  const std::vector<Case> cases = {
      {"quoted fields", quoted, {}, quotes},
      {"quoted fields, UTF-8", quoted, {"--encoding", "utf-8"}, quotes},
      {"only a rate quoted",
       "Chleb\tA\r\nMleko\tB\r\nSer\t\"C\"\r\n",
       {},
       " ma pola w cudzysłowach arkusza (pierwsze w wierszu 3): użyj --unquote, aby je zdjąć"},
      {"CSV", "Chleb;A\r\nMleko;B\r\n", {}, csv},
      {"CSV with --unquote", "Chleb;A\r\nMleko;B\r\n", {"--unquote"}, csv},
      {"CSV in UTF-8 without --encoding",
       "Masło;A\r\nSer;B\r\n",
       {"--csv"},
       " wygląda na UTF-8: użyj --encoding utf-8"},
      {"a line end in quotes",
       "Chleb;A\r\n\"Sok\r\njablkowy\";B\r\n",
       {"--csv"},
       ", wiersz 2" + broken},
      {"an LF in quotes", "Chleb;A\r\n\"Sok\njablkowy\";B\r\n", {"--csv"}, ", wiersz 2" + broken},
      {"an LF in quotes, UTF-8",
       "Chleb;A\nMleko;B\n\"Sok\njabłkowy\";C\n",
       {"--csv", "--encoding", "utf-8"},
       ", wiersz 3" + broken},
      {"a line end in quotes, --unquote",
       "Chleb\tA\r\n\"Sok\r\nx\"\tB\r\n",
       {"--unquote"},
       ", wiersz 2" + broken},
      {"the data ends in quotes", "Chleb;A\r\n\"Mleko;B", {"--csv"}, ", wiersz 2" + broken},
      {"after a closing quote",
       "Chleb;A\r\n\"Sok\" 1l;B\r\n",
       {"--csv"},
       ", wiersz 2: po cudzysłowie zamykającym pole stoi coś innego niż separator: popraw ten "
       "wiersz"},
      {"a TAB file with commas read as CSV",
       "Sok, 1l\tA\r\nSer, zolty\tB\r\n",
       {"--csv"},
       ", wiersz 1: nazwa lub stawka zawiera TAB: usuń go (plik z TAB między polami czyta się "
       "bez --csv)"},
      {"a TAB in quotes",
       "Chleb\tA\r\n\"Sok\tx\"\tB\r\n",
       {"--unquote"},
       ", wiersz 2: nazwa lub stawka w cudzysłowie zawiera TAB: usuń go"},
      {"no separator",
       "Chleb\tA\r\nMleko\tB\r\n",
       {"--csv"},
       ": z pierwszych wierszy nie wynika, czy pola rozdziela ; czy ,: użyj --csv=\";\" albo "
       "--csv=\",\""},
      {"both separators in as many lines",
       "Chleb;A\r\nSer, zolty\r\n",
       {"--csv"},
       ": z pierwszych wierszy nie wynika, czy pola rozdziela ; czy ,: użyj --csv=\";\" albo "
       "--csv=\",\""},
      // The other separator given: each line would go as one name without a rate.
      {"a CSV of \";\" given --csv=,",
       "Chleb;A\r\nSer, zolty;B\r\n\"Sok, 1l\";C\r\n",
       {"--csv=,"},
       ": pola w pierwszych wierszach rozdziela ; a nie ,: użyj --csv=\";\""},
      {"a CSV of \",\" given --csv=;, UTF-8",
       "Chleb,A\nMasło,B\n",
       {"--csv=;", "--encoding", "utf-8"},
       ": pola w pierwszych wierszach rozdziela , a nie ;: użyj --csv=\",\""},
      // A price with a decimal comma: "," is in as many lines as ";", but only ";" gives rates.
      {"a CSV of \";\" with prices given --csv=,",
       "Chleb;A;3,50\r\n\"Sok \"\"X\"\"\";B;2,10\r\n",
       {"--csv=,"},
       ": pola w pierwszych wierszach rozdziela ; a nie ,: użyj --csv=\";\""},
      {"a TAB file with commas given --csv=;",
       "Sok, 1l\tA\r\nSer, zolty\tB\r\n",
       {"--csv=;"},
       ", wiersz 1: nazwa lub stawka zawiera TAB: usuń go (plik z TAB między polami czyta się "
       "bez --csv)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fake::Result r = Send(c.file, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty());
    // Only the last line is compared, so anything the run prints before the refusal does not
    // matter here. The check for an empty list guards back(), which is undefined on an empty
    // vector.
    const std::vector<std::string> lines = fake::Lines(r.terminal);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Plik " + path_ + c.line);
  }
}

// Never taken off silently: --encoding cp852 sends the quotes as they are, and a name that
// begins with a quote but is no quoted field goes as it is.
TEST_F(Spreadsheets, QuotesThatAreNoSpreadsheetsGoAsTheyAre) {
  const fake::Result cp852 = Send("\"Mleko\"\t\"B\"\r\n", {"--encoding", "cp852"});
  EXPECT_EQ(cp852.status, 0);
  // Nothing is unwrapped, so the rate field "B" is three bytes long and its first one, the quote,
  // goes as the rate.
  EXPECT_EQ(cp852.wire, Bytes("\x1b?" + Record("\"Mleko\"", '"') + "\x1bQ"));
  // None of these is a complete quoted field: text follows the closing quote, the quote comes in
  // the middle, it is never closed, or an inner one is not doubled. They must neither be changed
  // nor set off the refusal that real quoted fields get.
  for (const char* name : {"\"Best\" sok", "Sok \"Tymbark\"", "\"", "\"Sok \"x\"\""}) {
    SCOPED_TRACE(name);
    const fake::Result r = Send(std::string(name) + "\tA\r\n", {});
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.wire, Bytes("\x1b?" + Record(name, 'A') + "\x1bQ"));
  }
}

// The same file twice. Without --unquote the check reports a refusal and shows what the option
// would make of each quoted field; with it, the listing must show those same names and rates.
TEST_F(Spreadsheets, CheckShowsEachQuotedFieldWithoutItsQuotes) {
  const std::string file = "Chleb\tA\r\n\"Sok \"\"Tymbark\"\"\"\t\"B\"\r\n\"$Mleko\"\tC\r\n";
  const fake::Result r = Check(file, {});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = fake::Lines(r.terminal);
  // The last six lines, leaving out the listing above them. The min keeps the iterator from moving
  // before begin() when the output is shorter; the comparison then fails and prints the terminal.
  const std::vector<std::string> notes(lines.end() - std::min<size_t>(lines.size(), 6),
                                       lines.end());
  const std::vector<std::string> want = {
      "Uwaga: wiersz 2: pole stawki ma więcej niż jeden bajt (\"\"B\"\"): idzie tylko pierwszy, "
      "\" 0x22",
      "Uwaga: wiersz 2: nazwa w cudzysłowach arkusza, z --unquote: [Sok \"Tymbark\"" + Dots(15) +
          "]",
      "Uwaga: wiersz 2: stawka w cudzysłowach arkusza, z --unquote: B 0x42",
      // The record rules take the "$" off a name as in a TAB file.
      "Uwaga: wiersz 3: nazwa w cudzysłowach arkusza, z --unquote: [Mleko" + Dots(23) + "]",
      "Uwaga: Plik " + path_ +
          " ma pola w cudzysłowach arkusza (pierwsze w wierszu 2): użyj --unquote, aby je zdjąć",
      "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane"};
  EXPECT_EQ(notes, want) << r.terminal;
  // With --unquote the listing is the records a run sends.
  const fake::Result unquoted = Check(file, {"--unquote"});
  EXPECT_EQ(unquoted.status, 0);
  const std::vector<std::string> listed = fake::Lines(unquoted.terminal);
  // Two heading lines, three records and the verdict. It has to be an ASSERT, as the indexes below
  // would otherwise run past a shorter list.
  ASSERT_EQ(listed.size(), 6u) << unquoted.terminal;
  EXPECT_EQ(listed[3], "   2  B 0x42       [Sok \"Tymbark\"" + Dots(15) + "]");
  EXPECT_EQ(listed[4], "   3  C 0x43       [Mleko" + Dots(23) + "]");
  // 89 is 3 * 29 + 2, so this total leaves out two of the four framing bytes that Records
  // subtracts.
  EXPECT_EQ(listed[5], "Wynik: kasa otrzymałaby cały blok: rekordów 3, bajtów 89");
}

TEST_F(Spreadsheets, CheckOfACsvSaysItsHeaderLineAndSeparator) {
  // A header line is not skipped: it counts as record 1, with the first byte of "Stawka" as its
  // rate. The check warns about it but still ends with status 0, since a run would send it.
  const fake::Result r = Check("Nazwa;Stawka\r\nChleb;A\r\n", {"--csv"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> want = {
      "Sprawdzenie pliku " + path_ + " (nic nie jest wysyłane do kasy):",
      "  nr  stawka       nazwa (28 bajtów, · to spacja dopełnienia)",
      "   1  S 0x53       [Nazwa" + Dots(23) + "]",
      "   2  A 0x41       [Chleb" + Dots(23) + "]",
      "Uwaga: wiersz 1: wygląda na nagłówek kolumn (stawka \"Stawka\"): kasa dostałaby go jako "
      "rekord 1 ze stawką S 0x53; usuń go z pliku",
      "Uwaga: separator pól \";\" zgadnięty z pierwszych wierszy (inny podaje się jako "
      "--csv=\",\")",
      "Wynik: kasa otrzymałaby cały blok: rekordów 2, bajtów 60"};
  EXPECT_EQ(fake::Lines(r.terminal), want);
  // Given, the separator is not said to be guessed.
  std::vector<std::string> given = want;
  // Index 5 is the note on the guessed separator. The rest must stay identical, the warning about
  // the header line included.
  given.erase(given.begin() + 5);
  EXPECT_EQ(fake::Lines(Check("Nazwa;Stawka\r\nChleb;A\r\n", {"--csv=;"}).terminal), given);
}

// What a front end offers in one click comes as values: the guess, the findings, the option.
TEST_F(Spreadsheets, TheReportSaysWhatAFrontEndCanOffer) {
  using host::Guess;
  using host::Spreadsheet;
  using host::SpreadsheetFault;
  // The values of the report that are compared. A separator of 0 means that none is in use, as in
  // a TAB reading or after a failed guess; a faultLine of 0 means no fault, or one that concerns
  // the file as a whole and not a line.
  struct Found {
    Guess guess;
    bool refused;
    size_t records;  // listed: laid down before a stop
    size_t quoted;
    char separator;
    SpreadsheetFault fault;
    uint32_t faultLine;
  };
  struct Case {
    const char* what;
    std::string file;
    host::SpreadsheetReading reading;
    Found found;
  };
  const std::string quoted = "Chleb\tA\r\n\"Mleko\"\t\"B\"\r\n";
  const std::string csv = "Chleb;A\r\nMleko;B\r\n";
  const std::string broken = "Chleb;A\r\nMleko;B\r\n\"Sok\r\nx\";C\r\n";
  const SpreadsheetFault none = SpreadsheetFault::None;
  const std::vector<Case> cases = {
      {"quoted", quoted, {}, {Guess::Quoted, true, 2, 2, 0, none, 0}},
      {"quoted, taken off",
       quoted,
       {Spreadsheet::Unquote, 0},
       {Guess::None, false, 2, 0, 0, none, 0}},
      {"CSV", csv, {}, {Guess::Csv, true, 2, 0, 0, none, 0}},
      {"CSV read", csv, {Spreadsheet::Csv, 0}, {Guess::None, false, 2, 0, ';', none, 0}},
      {"CSV, separator given",
       "Chleb,A\r\n",
       {Spreadsheet::Csv, ','},
       {Guess::None, false, 1, 0, ',', none, 0}},
      {"CSV, the other separator given",
       csv,
       {Spreadsheet::Csv, ','},
       {Guess::None, true, 0, 0, ',', SpreadsheetFault::SeparatorOther, 0}},
      {"CSV, a line end in quotes",
       broken,
       {Spreadsheet::Csv, 0},
       {Guess::None, true, 2, 0, ';', SpreadsheetFault::BreakInQuotes, 3}},
      {"CSV, no separator",
       "Chleb\tA\r\n",
       {Spreadsheet::Csv, 0},
       {Guess::None, true, 0, 0, 0, SpreadsheetFault::SeparatorUnknown, 0}},
  };
  // The callbacks drop the text: this test reads its findings from the returned report, not from
  // printed lines.
  auto noLine = [](TextView, bool, host::Topic) {};
  auto noText = [](const char*, size_t, bool) { return true; };
  const host::FrontEnd front = {noLine,          noText,
                                [](uint32_t) {}, [](uint32_t, uint32_t) {},
                                [] {},           [](const host::RunOutcome&) {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The request keeps only a pointer into this string, so it must outlive the call inside
    // Direct.
    const std::string path = File("baza.txt", c.file);
    host::CheckReport report;
    fake::Direct(Usb(), [&] {
      host::RunRequest request{};
      request.file = path.c_str();
      request.reading = c.reading;
      report = host::ReadForCheck(front, request);
    });
    EXPECT_EQ(report.guess, c.found.guess);
    EXPECT_EQ(report.refused, c.found.refused);
    EXPECT_EQ(report.records.size(), c.found.records);
    EXPECT_EQ(report.spreadsheet.quoted.size(), c.found.quoted);
    EXPECT_EQ(report.spreadsheet.separator, c.found.separator);
    EXPECT_EQ(report.spreadsheet.fault, c.found.fault);
    EXPECT_EQ(report.spreadsheet.faultLine, c.found.faultLine);
  }
  // The way back from a reading to the option a user would type. A separator of 0 stands for
  // guessing, so it gives the bare --csv, while a given one is spelled out.
  EXPECT_STREQ(host::SpreadsheetOption({Spreadsheet::Off, 0}), "");
  EXPECT_STREQ(host::SpreadsheetOption({Spreadsheet::Unquote, 0}), "--unquote");
  EXPECT_STREQ(host::SpreadsheetOption({Spreadsheet::Csv, 0}), "--csv");
  EXPECT_STREQ(host::SpreadsheetOption({Spreadsheet::Csv, ';'}), "--csv=;");
  EXPECT_STREQ(host::SpreadsheetOption({Spreadsheet::Csv, ','}), "--csv=,");
}

// The data file is a proper CSV, so the refusal can come only from the options. A valid separator
// followed by a second character is refused as well, the clash of --csv with --unquote is found in
// either order, and --csv beside --csv=; counts as given twice.
TEST_F(Spreadsheets, TheOptionsAreRefusedWhereTheyCannotMeanAnything) {
  struct Case {
    Options options;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--csv=x"}, "Nieznany separator w opcji --csv=x (dozwolone: --csv=\";\" albo --csv=\",\")"},
      {{"--csv="}, "Nieznany separator w opcji --csv= (dozwolone: --csv=\";\" albo --csv=\",\")"},
      {{"--csv=;;"},
       "Nieznany separator w opcji --csv=;; (dozwolone: --csv=\";\" albo --csv=\",\")"},
      {{"--csv", "--unquote"},
       "Opcji --csv i --unquote nie podaje się razem: --csv sam zdejmuje cudzysłowy arkusza"},
      {{"--unquote", "--csv=,"},
       "Opcji --csv i --unquote nie podaje się razem: --csv sam zdejmuje cudzysłowy arkusza"},
      {{"--csv", "--csv=;"}, "Opcja --csv podana dwa razy"},
      {{"--unquote", "--unquote"}, "Opcja --unquote podana dwa razy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const fake::Result r = Send("Chleb;A\r\n", c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.wire.empty());
    // The whole terminal output, not just its last line: one message and nothing before it.
    EXPECT_EQ(fake::Lines(r.terminal), std::vector<std::string>{c.line});
  }
}

}  // namespace

// The window's state (window/window_model.h) on the Linux host: its preview read from real files
// by the check mode's reading, the port list as ports come and go, Cancel's policy, the result
// line and the advice, what may be used when.
#include "window/window_model.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/code_pages.h"

namespace {

using window::CancelAction;
using window::FileReading;
using window::WindowModel;

// With no description given, the list text is the device name alone, which the port tests rely on.
host::SerialPortInfo Port(const std::string& device, const std::string& name = "") {
  host::SerialPortInfo port;
  port.device = device;
  port.description = name;
  return port;
}

// What the preview's front end is told besides the report: the lines of a stop, and whether
// any block of text came (--check's listing must not).
std::vector<std::string> StopLines;
// Set by KeepText and cleared before each reading, so it tells about the latest reading only.
bool TextWritten = false;

// The line arrives in code page 852 and is kept as UTF-8, so tests can compare it with the
// literals in this source. The text is converted at once because the view does not own its bytes.
void KeepLine(TextView text, bool, host::Topic) {
  StopLines.push_back(host::Cp852ToUtf8(text.bytes, text.length));
}
// Records that a block of text came and lets the reading go on; ReadPreview then fails the test.
// Failing there instead of here reports it once for a reading, however many blocks came.
bool KeepText(const char*, size_t, bool) {
  TextWritten = true;
  return true;
}
void NoBlock(uint32_t) {}
void NoByte(uint32_t, uint32_t) {}
void NoEnd() {}
void NoResult(const host::RunOutcome&) {}
// Filled by position, so the order here must follow the order of the members in host::FrontEnd.
// The empty functions give the entries the preview has no use for something valid to call.
const host::FrontEnd kPreviewFront = {KeepLine, KeepText, NoBlock, NoByte, NoEnd, NoResult};

// The file read as the window reads it for its preview: the check mode's reading as data, with
// the reading the model holds; the lines of a stop in StopLines.
host::CheckReport ReadPreview(const std::string& path, const FileReading& reading = {}) {
  // Both globals are reset first, so lines of an earlier file cannot pass for lines of this one. A
  // test that needs StopLines must use them before it reads another file.
  StopLines.clear();
  TextWritten = false;
  host::RunRequest request{};
  // The request points into the caller's string, which lives until the reading has returned.
  request.file = path.c_str();
  request.encoding = reading.encoding;
  request.reading = reading.spreadsheet;
  host::CheckReport report = host::ReadForCheck(kPreviewFront, request);
  EXPECT_FALSE(TextWritten);
  return report;
}

// Writes into the working directory and returns the name for use as a path. Binary mode keeps CR,
// LF and Ctrl-Z bytes exactly as given. The stream is a temporary, so the file is flushed and
// closed before the name is returned and read.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
  return name;
}

// The identity SendNow compares with the one taken at the preview. The cases of
// SendSendsOnlyWhatThePreviewShows change one value at a time: 31 is the size, the first 1000 the
// modification time, the second 1000 gives away a rewrite whose time was put back, and 7 tells one
// file from another.
constexpr window::FileIdentity kIdentity = {true, 31, 1000, 1000, 7, 1};

// A model with a file whose preview let it be sent, and COM3 selected.
WindowModel ReadyToSend() {
  // The calls follow the window's own order: ports, file, start of the preview, its result. The
  // report is made by hand, so tests of sending, cancelling and results depend on no file on the
  // disk.
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile("baza.txt");
  host::CheckReport report{};
  report.records.push_back({"1", "A 0x41", "[CHLEB]", 0x41});
  report.verdict = "Wynik: kasa otrzymałaby cały blok: rekordów 1, bajtów 31";
  // One record of 29 bytes and the two closing bytes.
  report.bytes = 31;
  model.PreviewStarted();
  // No lines of a stop are passed, as for a reading that ran through; the identity is the one a
  // later SendNow has to match.
  model.PreviewRead(report, {}, kIdentity);
  return model;
}

// Everything but the ending and the status starts at zero, so a test sets only the byte counts or
// details its case is about.
host::RunOutcome Outcome(host::Ending ending, uint8_t status) {
  host::RunOutcome outcome{};
  outcome.ending = ending;
  outcome.status = status;
  return outcome;
}

TEST(WindowPreview, RowsWarningsAndVerdictComeFromTheCheckModesReading) {
  // Code page 852: "Żółw" is 0xBD 0xA2 0x88 0x77; a name of 30 bytes is cut at 28.
  const std::string path =
      WriteFile("preview_cp852.txt", "\xBD\xA2\x88w\tA\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ1234\tB\r\n");
  WindowModel model;
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path, model.Reading()), StopLines, kIdentity);
  // An assertion, since the checks below index both records.
  ASSERT_EQ(model.Preview().records.size(), 2u);
  EXPECT_EQ(model.Preview().records[0].rate, "A 0x41");
  EXPECT_EQ(model.RateText(0), "A") << "the window shows no hex";
  EXPECT_EQ(model.Preview().records[0].name,
            "[Żółw························]");  // 4 letters and 24 blanks of padding
  // The name has 26 letters and 4 digits, 30 bytes in all. The first 28 remain, which drops the
  // "34" that the note quotes.
  EXPECT_EQ(model.Preview().records[1].name, "[ABCDEFGHIJKLMNOPQRSTUVWXYZ12]");
  ASSERT_EQ(model.PreviewNotes().size(), 1u);
  EXPECT_EQ(model.PreviewNotes()[0], "wiersz 2: nazwa dłuższa niż 28 bajtów, obcięto \"34\"");
  EXPECT_EQ(model.PreviewVerdict(), "Wynik: kasa otrzymałaby cały blok: rekordów 2, bajtów 60");
  // Two records of 29 bytes and the two closing bytes make 60, the same number the verdict names.
  EXPECT_EQ(model.Preview().bytes, 60u);
  EXPECT_FALSE(model.ConversionOffered());
  // With nothing to offer, the label is the bare word; an offer adds what the file would be
  // converted from.
  EXPECT_EQ(model.ConvertLabel(), "&Konwertuj");
}

// The rate as the window shows it: its letter, "spacja", a control byte said so; never hex.
TEST(WindowPreview, TheRateIsShownWithoutItsHexValue) {
  // One rate of each kind: 0xA5 is a letter of code page 852, then a blank, then a control byte.
  // The last two would show as nothing in a list, so they are given in words.
  const std::string path =
      WriteFile("preview_rates.txt", "Chleb\t\xA5\r\nMleko\t \r\nSer\t\x01\r\n");
  WindowModel model;
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path, model.Reading()), StopLines, kIdentity);
  ASSERT_EQ(model.Preview().records.size(), 3u);
  EXPECT_EQ(model.RateText(0), "ą");
  EXPECT_EQ(model.RateText(1), "spacja");
  EXPECT_EQ(model.RateText(2), "znak sterujący");
  // An index past the last record gives an empty text instead of reading outside the list.
  EXPECT_EQ(model.RateText(3), "");
}

TEST(WindowPreview, AFileThatLooksLikeUtf8IsOfferedTheConversionAndThenSent) {
  const std::string path = WriteFile("preview_utf8.txt", "Żółw\tA\r\nChleb\tB\r\n");
  WindowModel model;
  // A port is present and selected, so the refusal to send below can come only from the file.
  model.PortsFound({Port("COM3")});
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path, model.Reading()), StopLines, kIdentity);
  EXPECT_EQ(model.ConvertLabel(), "&Konwertuj z UTF-8");
  EXPECT_TRUE(model.WhatIsEnabled().convert);
  EXPECT_FALSE(model.CanSend());
  ASSERT_FALSE(model.PreviewNotes().empty());
  // In the window's words: the button to press, no option.
  EXPECT_NE(model.PreviewNotes().back().find("UTF-8: naciśnij Konwertuj"), std::string::npos)
      << model.PreviewNotes().back();
  // Two dashes would begin a command-line option, which a user of the window cannot type.
  EXPECT_EQ(model.PreviewNotes().back().find("--"), std::string::npos);

  // Taking the offer only changes how the file is to be read and asks for a new preview. The rows
  // shown so far came from the old reading, so nothing may be sent until PreviewRead brings the
  // new ones.
  model.TakeConversion();
  EXPECT_EQ(model.Reading().encoding, host::Encoding::Utf8);
  EXPECT_FALSE(model.WhatIsEnabled().convert) << "nothing to offer before the new preview";
  EXPECT_TRUE(model.PreviewWanted());  // read again, with the conversion
  model.PreviewRead(ReadPreview(path, model.Reading()), StopLines, kIdentity);
  EXPECT_TRUE(model.CanSend());
  EXPECT_EQ(model.Preview().records[0].name, "[Żółw························]");
  EXPECT_FALSE(model.ConversionOffered());  // taken already

  // Choosing a file resets the reading even when the path is the same one, unlike a file found
  // changed by SendNow.
  model.ChooseFile(path);  // another choice starts without it
  EXPECT_TRUE(model.Reading() == FileReading{});
}

TEST(WindowPreview, RefusedFilesOfferWhatTheyLookLikeAndCannotBeSent) {
  // 345 records are one more than the 344 allowed. No conversion would help such a file, so its
  // case expects the bare label.
  std::string many;
  for (int i = 0; i < 345; ++i) many += "Towar\tA\r\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* offered;  // the button's label
    const char* note;     // a note holds this
  } kCases[] = {
      {"csv", "Chleb;A\r\nMleko;B\r\n", "&Konwertuj z CSV", "wygląda na CSV"},
      {"cp1250", "\xAF\xF3\xB3w\tA\r\n", "&Konwertuj z cp1250",
       "1250 (Windows): naciśnij Konwertuj"},
      {"lf_only", "Chleb\tA\nMleko\tB\n", "&Konwertuj z UTF-8", "naciśnij Konwertuj"},
      {"too_many", many, "&Konwertuj", "więcej niż 344 rekordy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(std::string("preview_") + c.name + ".txt", c.bytes);
    WindowModel model;
    // With a port selected, CanSend can be false only because of the file.
    model.PortsFound({Port("COM3")});
    model.ChooseFile(path);
    // The model has taken no conversion yet, so the default reading here equals the one it holds.
    model.PreviewRead(ReadPreview(path), StopLines, kIdentity);
    EXPECT_FALSE(model.CanSend());
    EXPECT_FALSE(model.WhatIsEnabled().send);
    EXPECT_EQ(model.ConvertLabel(), c.offered);
    bool noted = false;
    // The wanted text may be in any of the notes, while the ban on option names is checked on each
    // of them.
    for (const std::string& note : model.PreviewNotes()) {
      noted = noted || note.find(c.note) != std::string::npos;
      EXPECT_EQ(note.find("--encoding"), std::string::npos) << note;
    }
    EXPECT_TRUE(noted) << ::testing::PrintToString(model.PreviewNotes());
    EXPECT_EQ(model.PreviewVerdict(),
              "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane");
  }
}

// Spreadsheet exports taken by Konwertuj, one offer a press, each combined with those before:
// the labels in order, then the block the preview shows (and the run is held to) byte for byte
// as the TAB file of the same names in code page 852 gives it. The window's words name no
// option at any step.
TEST(WindowPreview, KonwertujTakesSpreadsheetExportsStepByStepToTheTabFilesBlock) {
  // When the first lines do not settle the separator, the first CSV press leaves the choice to the
  // reading, and later presses name one outright. From then on the label offers the other
  // separator, so the user can switch back and forth: after (;) comes (,), and after (,) comes
  // (;).
  const struct {
    const char* name;
    std::string bytes;
    // The number of labels is also the number of presses. The preview is read once more than that,
    // to see the result of the last press.
    std::vector<std::string> offers;  // the labels pressed, in order
    const char* offeredAfter;         // the label once they were taken
    // The bytes are already in code page 852, so this file needs no conversion and gives the block
    // the converted one has to equal.
    std::string tab;                  // the TAB file of the same names, "" when refused
    const char* note;                 // a note of a preview on the way holds this ("" none)
  } kCases[] = {
      {"; CSV",
       "Chleb;A\r\nMleko;B\r\n",
       {"&Konwertuj z CSV"},
       "&Konwertuj",
       "Chleb\tA\r\nMleko\tB\r\n",
       "Pola rozdziela średnik (;): tak wynika"},
      {"code page 1250 CSV",
       "\xAF\xF3\xB3w;A\r\nChleb;B\r\n",
       {"&Konwertuj z cp1250", "&Konwertuj z CSV"},
       "&Konwertuj",
       "\xBD\xA2\x88w\tA\r\nChleb\tB\r\n",
       ""},
      {"UTF-8 CSV with a BOM, a separator and a doubled quote inside quotes",
       "\xEF\xBB\xBF\xC5\xBB\xC3\xB3\xC5\x82w,A\r\n\"Sok, \"\"Tymbark\"\"\",B\r\n",
       {"&Konwertuj z UTF-8", "&Konwertuj z CSV"},
       "&Konwertuj",
       "\xBD\xA2\x88w\tA\r\nSok, \"Tymbark\"\tB\r\n",
       "Pola rozdziela przecinek (,)"},
      {"a header line",
       "Nazwa;Stawka\r\nChleb;A\r\n",
       {"&Konwertuj z CSV"},
       "&Konwertuj",
       "Nazwa\tStawka\r\nChleb\tA\r\n",
       "wygląda na nagłówek kolumn"},
      // Neither the separators nor the rates tell (a rate of two letters on line 2).
      {"UTF-8, the first lines tell neither separator: ; was meant",
       "Chleb, \xC5\xBCytni;A\r\nMleko, 2%;Bx\r\n",
       {"&Konwertuj z UTF-8", "&Konwertuj z CSV", "&Konwertuj z CSV (;)"},
       "&Konwertuj z CSV (,)",
       "Chleb, \xBEytni\tA\r\nMleko, 2%\tBx\r\n",
       "Pola rozdzielono średnikiem (;): gdy podgląd jest zły, naciśnij Konwertuj"},
      {"neither told: , was meant, the second press",
       "Sok; 1l,A\r\nMleko; 2l,Bx\r\n",
       {"&Konwertuj z CSV", "&Konwertuj z CSV (;)", "&Konwertuj z CSV (,)"},
       "&Konwertuj z CSV (;)",
       "Sok; 1l\tA\r\nMleko; 2l\tBx\r\n",
       "rozdzielono przecinkiem (,)"},
      {"UTF-8 TAB file with quoted fields",
       "\"\xC5\xBB\xC3\xB3\xC5\x82w\"\tA\r\n\"Sok \"\"Tymbark\"\"\"\t\"B\"\r\n",
       {"&Konwertuj z UTF-8", "&Konwertuj bez cudzysłowów"},
       "&Konwertuj",
       "\xBD\xA2\x88w\tA\r\nSok \"Tymbark\"\tB\r\n",
       "wiersz 2: nazwa w cudzysłowach arkusza, bez nich: [Sok \"Tymbark\"···"},
      {"a line break inside quotes",
       "\"Chleb\r\n\xC5\xBCytni\";A\r\nMleko;B\r\n",
       {"&Konwertuj z UTF-8", "&Konwertuj z CSV"},
       "&Konwertuj",
       "",
       "wiersz 1: pole w cudzysłowie nie kończy się"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("preview_sheet" + std::to_string(n) + ".csv", c.bytes);
    // The counter moves on only here, so both files of a case share a number and differ in their
    // extension, and no case overwrites the files of another.
    const std::string tab = WriteFile("preview_sheet" + std::to_string(n++) + ".txt", c.tab);
    WindowModel model;
    model.PortsFound({Port("COM3")});
    model.ChooseFile(path);
    std::vector<std::string> notes;
    // Each pass previews the file with all that was taken so far, then presses the button. For two
    // offers the passes are step 0, 1 and 2, and the last one leaves the loop before a press.
    for (size_t step = 0;; ++step) {
      model.PreviewStarted();
      model.PreviewRead(ReadPreview(path, model.Reading()), StopLines, kIdentity);
      // Notes are gathered over all the passes, because a remark made about an early preview may
      // be gone once its conversion is taken.
      notes.insert(notes.end(), model.PreviewNotes().begin(), model.PreviewNotes().end());
      for (const std::string& note : model.PreviewNotes())
        EXPECT_EQ(note.find("--"), std::string::npos) << note;
      if (step == c.offers.size()) break;
      // Assertions stop the test at a wrong offer; pressing on would take another conversion and
      // make the later failures misleading.
      ASSERT_EQ(model.ConvertLabel(), c.offers[step])
          << ::testing::PrintToString(model.PreviewNotes());
      ASSERT_TRUE(model.WhatIsEnabled().convert);
      model.TakeConversion();
      ASSERT_TRUE(model.PreviewWanted());
    }
    EXPECT_EQ(model.ConvertLabel(), c.offeredAfter);
    // An empty expected note counts as found from the start.
    bool noted = *c.note == 0;
    for (const std::string& note : notes) noted = noted || note.find(c.note) != std::string::npos;
    EXPECT_TRUE(noted) << ::testing::PrintToString(notes);
    // The line break inside quotes stays refused after both conversions, so there is no block to
    // compare.
    if (c.tab.empty()) {
      EXPECT_FALSE(model.CanSend());
      continue;
    }
    const host::CheckReport tabReport = ReadPreview(tab);
    // Guards the comparison: if the plain file were refused as well, two empty blocks could match
    // and prove nothing.
    ASSERT_FALSE(tabReport.refused);
    EXPECT_TRUE(model.CanSend()) << model.PreviewVerdict();
    // The block is compared, not the rows, since the rows are text for display and the block is
    // what a run is held to.
    EXPECT_EQ(model.Preview().block, tabReport.block);
    // The file found changed keeps what was taken; a new file starts with nothing taken.
    const FileReading taken = model.Reading();
    // The size of 99 differs from the 31 previewed, so SendNow refuses. The path is the same,
    // therefore the conversions taken must survive.
    EXPECT_FALSE(model.SendNow(path, {true, 99, 1, 1, 7, 1}));
    EXPECT_TRUE(model.Reading() == taken);
    model.ChooseFile(path);
    EXPECT_TRUE(model.Reading() == FileReading{});
  }
}

TEST(WindowPreview, AReadingThatStoppedOnTheFileSaysWhyFirstAndCannotBeSent) {
  // Converted from UTF-8, line 2 holds a snowman, which code page 852 lacks.
  const std::string path = WriteFile("preview_stop.txt", "Chleb\tA\r\n\u2603\tB\r\n");
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile(path);
  // The conversion is given to the reading directly, without a press in the model. The snowman is
  // valid UTF-8, so the reading stops only when it looks for the character in code page 852.
  model.PreviewRead(ReadPreview(path, {host::Encoding::Utf8, {}}), StopLines, kIdentity);
  ASSERT_EQ(StopLines.size(), 1u);
  EXPECT_EQ(StopLines[0], "Plik " + path + ", wiersz 2: znak spoza strony kodowej 852");
  ASSERT_FALSE(model.PreviewNotes().empty());
  // The reason for the stop has to come before any remark about the file, or the user would read
  // details first.
  EXPECT_EQ(model.PreviewNotes()[0], StopLines[0]);
  ASSERT_EQ(model.Preview().records.size(), 1u);  // the line before it, as --check lists it
  EXPECT_FALSE(model.CanSend());
  EXPECT_EQ(model.PreviewVerdict(),
            "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane");

  // A file that cannot be opened: the run's line, and no record.
  model.ChooseFile("preview_absent.txt");
  // The same model is used again, so this also shows that the record of the previous file does not
  // stay in the preview.
  model.PreviewRead(ReadPreview("preview_absent.txt"), StopLines, kIdentity);
  ASSERT_FALSE(model.PreviewNotes().empty());
  // Searching backwards from position 0 can match only at the start, so this checks how the note
  // begins and leaves its ending open.
  EXPECT_EQ(model.PreviewNotes()[0].rfind("Błąd otwarcia pliku", 0), 0u);
  EXPECT_TRUE(model.Preview().records.empty());
  EXPECT_FALSE(model.CanSend());
}

// A separator the first lines plainly do not use (the operator's "," where the lines give rates
// only with ";"): the window's words name both and point to Konwertuj, which offers the other.
TEST(WindowPreview, TheOtherSeparatorIsNamedAndOffered) {
  // Only the first line has a field after ";", with a one-letter rate. The comma in the second
  // line belongs to a name, but reading by commas would split it there.
  const std::string path = WriteFile("preview_separator.csv", "Chleb;A\r\nSer, zolty\r\n");
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile(path);
  // Stands for a user who has already settled on the comma; with the separator left open, the
  // reading would have no choice to contradict.
  const FileReading comma{host::Encoding::Guess, {host::Spreadsheet::Csv, ','}};
  const host::CheckReport report = ReadPreview(path, comma);
  // The fault is checked before the words, so a failure tells whether the reading or the wording
  // changed.
  ASSERT_EQ(report.spreadsheet.fault, host::SpreadsheetFault::SeparatorOther);
  model.PreviewRead(report, StopLines, kIdentity);
  bool said = false;
  for (const std::string& note : model.PreviewNotes()) {
    EXPECT_EQ(note.find("--"), std::string::npos) << note;
    said = said || note.find(
                       ": pola w pierwszych wierszach rozdziela średnik (;), a nie "
                       "przecinek (,): naciśnij Konwertuj") != std::string::npos;
  }
  EXPECT_TRUE(said) << ::testing::PrintToString(model.PreviewNotes());
  EXPECT_FALSE(model.CanSend());
}

TEST(WindowPreview, AFileThatCannotBeSentSaysWhyInTheWindowsWords) {
  // Built before the table, because the table writes its files while it is being filled.
  std::string many;
  for (int i = 0; i < 345; ++i) many += "Towar\tA\r\n";
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } kCases[] = {
      {"empty", WriteFile("preview_empty.txt", "\x1a"), "Powód: plik jest pusty."},
      {"345 records", WriteFile("preview_345.txt", many),
       "Powód: plik ma 345 rekordów, a kasa przyjmuje najwyżej 344."},
      {"missing", "preview_none.txt", "Powód: nie ma takiego pliku."},
      {"a folder", ".", "Powód: to folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowModel model;
    model.PortsFound({Port("COM3")});
    // The path is a real file, a missing one or the working directory itself, so each reason comes
    // from an actual attempt to read.
    model.ChooseFile(c.path);
    model.PreviewRead(ReadPreview(c.path), StopLines, kIdentity);
    bool said = false;
    // The reason must start a note, though that note need not be the first one.
    for (const std::string& note : model.PreviewNotes())
      said = said || note.rfind(c.reason, 0) == 0;
    EXPECT_TRUE(said) << ::testing::PrintToString(model.PreviewNotes());
    EXPECT_FALSE(model.CanSend());
  }
}

TEST(WindowPorts, TheRememberedPortIsChosenAndAPortPluggedInIsSelectedAndMarked) {
  WindowModel model;
  // The port is remembered before the first list arrives, as the choice is made when that list
  // comes.
  model.RememberPort("COM7");
  model.PortsFound({Port("COM1"), Port("COM7", "USB Serial Port (COM7)")});
  // COM7 is second in the list, so it was selected for being remembered and not for its place.
  EXPECT_EQ(model.SelectedDevice(), "COM7");
  EXPECT_EQ(model.PortText(1), "COM7: USB Serial Port (COM7)");  // no port is new at the start

  // The selection is moved to COM1 first, so its change to COM9 can come only from the newly
  // plugged port.
  model.SelectPort(0);
  model.PortsFound({Port("COM1"), Port("COM7"), Port("COM9", "USB Serial Port (COM9)")});
  EXPECT_EQ(model.SelectedDevice(), "COM9");
  EXPECT_EQ(model.PortText(2), "COM9 (nowy): USB Serial Port (COM9)");  // where it is seen
  EXPECT_EQ(model.PortText(0), "COM1");

  // A refresh that finds nothing new keeps the choice and the mark.
  model.SelectPort(0);
  model.PortsFound({Port("COM1"), Port("COM7"), Port("COM9")});
  // COM9 still carries its mark but was already in the previous list, so it does not take the
  // selection a second time.
  EXPECT_EQ(model.SelectedDevice(), "COM1");
  EXPECT_EQ(model.PortText(2), "COM9 (nowy)");

  // The selected port gone: another is chosen, never the one that is gone.
  model.PortsFound({Port("COM7"), Port("COM9")});
  // COM7 is both the first port left and the remembered one. COM9, although marked as new, is not
  // preferred.
  EXPECT_EQ(model.SelectedDevice(), "COM7");
}

TEST(WindowPorts, TheSystemsDevicePathIsNotShown) {
  WindowModel model;
  host::SerialPortInfo port{};
  port.device = "COM3";
  port.description = "Prolific USB-to-Serial Comm Port (COM3)";
  // The driver path is filled in here, unlike in the other port tests, because the point is that
  // PortText leaves it out.
  port.driver = "\\Device\\ProlificSerial0";
  model.PortsFound({port});
  EXPECT_EQ(model.PortText(0), "COM3: Prolific USB-to-Serial Comm Port (COM3)");
}

TEST(WindowPorts, ARememberedPortThatIsGoneIsNotSelectedAndNoPortSaysWhatToDo) {
  WindowModel model;
  model.RememberPort("COM7");
  model.PortsFound({Port("COM2")});
  // The only port present is taken instead, so the list never stands without a selection here.
  EXPECT_EQ(model.SelectedDevice(), "COM2");
  EXPECT_EQ(model.NoPortLine(), "");

  WindowModel none;
  none.RememberPort("COM7");
  none.PortsFound({});
  EXPECT_EQ(none.SelectedDevice(), "");
  EXPECT_EQ(none.NoPortLine(),
            "Nie znaleziono żadnego portu szeregowego: podłącz przejściówkę i naciśnij Odśwież "
            "listę");
  EXPECT_FALSE(none.WhatIsEnabled().port);
  // Refreshing has to stay usable with an empty list: it is what the line above tells the user to
  // do after plugging in an adapter.
  EXPECT_TRUE(none.WhatIsEnabled().refresh);
}

TEST(WindowSend, SendIsEnabledOnlyWhenARunWouldSendTheFileWhole) {
  EXPECT_TRUE(ReadyToSend().CanSend());
  {
    WindowModel noPreview = ReadyToSend();
    // The port is still selected and only the file changes, so the preview of the old file must
    // not count for the new one.
    noPreview.ChooseFile("other.txt");
    EXPECT_FALSE(noPreview.CanSend());
  }
  {
    WindowModel noPort = ReadyToSend();
    // The preview stays good and only the port goes away, which alone is enough to forbid sending.
    noPort.PortsFound({});
    EXPECT_FALSE(noPort.CanSend());
  }
  {
    WindowModel running = ReadyToSend();
    running.RunStarted("12:00:00");
    EXPECT_FALSE(running.CanSend());
    const window::Enabled enabled = running.WhatIsEnabled();
    // The values are joined with "or", so a single control left usable during the run fails the
    // check.
    EXPECT_FALSE(enabled.file || enabled.browse || enabled.port || enabled.refresh ||
                 enabled.speed || enabled.paced || enabled.send || enabled.saveLog);
    EXPECT_TRUE(enabled.cancel);
    running.RunEnded(Outcome(host::Ending::Sent, 0));
    // After a run that sent the file, its preview still holds, and the same file can be sent again
    // without a new reading.
    EXPECT_TRUE(running.CanSend());
  }
}

TEST(WindowSend, TheFieldBeingTypedInStaysUsableWhileThePreviewIsRead) {
  WindowModel model = ReadyToSend();
  // The new name makes the old preview void, and PreviewStarted without PreviewRead leaves the
  // model in the middle of a reading.
  model.ChooseFile("baza2.txt");
  model.PreviewStarted();
  const window::Enabled enabled = model.WhatIsEnabled();
  EXPECT_TRUE(enabled.file && enabled.browse) << "never disabled under the caret";
  EXPECT_FALSE(enabled.send);
}

TEST(WindowSend, SendSendsOnlyWhatThePreviewShows) {
  const struct {
    const char* name;
    // What the file field holds when Send is pressed, which can differ from the file last
    // previewed.
    std::string field;
    window::FileIdentity identity;
    bool sends;
  } kCases[] = {
      {"as previewed", "baza.txt", kIdentity, true},
      {"another name typed", "inna.txt", kIdentity, false},
      {"rewritten, same size and time put back", "baza.txt", {true, 31, 1000, 2000, 7, 1}, false},
      {"another size", "baza.txt", {true, 32, 1000, 1000, 7, 1}, false},
      {"modified", "baza.txt", {true, 31, 1001, 1000, 7, 1}, false},
      {"replaced by another file", "baza.txt", {true, 31, 1000, 1000, 8, 1}, false},
      {"gone", "baza.txt", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, since a refused SendNow leaves the model waiting for a new
    // preview.
    WindowModel model = ReadyToSend();
    EXPECT_EQ(model.SendNow(c.field, c.identity), c.sends);
    if (c.sends) continue;
    EXPECT_FALSE(model.CanSend()) << "nothing sent until the preview was read again";
    EXPECT_TRUE(model.PreviewWanted());
    // The model takes over the name from the field, so the next preview is of the file the user
    // now means.
    EXPECT_EQ(model.File(), c.field);
    EXPECT_NE(model.StatusText().find("zmienił się"), std::string::npos) << model.StatusText();
    EXPECT_NE(model.Advice().find("Wyślij ponownie"), std::string::npos);
    // Read again: the next Send sends it.
    model.PreviewStarted();
    host::CheckReport report{};
    report.verdict = "Wynik: kasa otrzymałaby cały blok: rekordów 1, bajtów 31";
    // The preview is stored with the identity just seen, so an unchanged file now passes the
    // comparison that refused it before.
    model.PreviewRead(report, {}, c.identity);
    // A file that is gone has no known identity. It is refused even though both identities are
    // equal, because two unknown ones prove nothing about the content.
    EXPECT_EQ(model.SendNow(c.field, c.identity), c.identity.known);
  }
  // The file changed keeps its conversion; another name starts without one.
  const std::string path = WriteFile("preview_send_utf8.txt", "Żółw\tA\r\n");
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path), StopLines, kIdentity);
  model.TakeConversion();
  model.PreviewRead(ReadPreview(path, model.Reading()), StopLines, kIdentity);
  // The size differs from the previewed identity while the path is the same, so this counts as a
  // changed file and not as a new choice.
  EXPECT_FALSE(model.SendNow(path, {true, 99, 1, 1, 7, 1}));
  EXPECT_EQ(model.Reading().encoding, host::Encoding::Utf8);
}

TEST(WindowSend, ARunThatFoundAnotherBlockSendsNothingAndShowsThePreviewAgain) {
  WindowModel model = ReadyToSend();
  model.PortsFound({Port("COM3")});
  // SendNow agrees here, so the change is found later, by the run itself, when its block is not
  // the one previewed.
  ASSERT_TRUE(model.SendNow("baza.txt", kIdentity));
  model.RunStarted("12:00:00");
  model.RunEnded(Outcome(host::Ending::NotPreviewed, 1));
  // The end of the run has the same effect as a refusal by SendNow: the old preview is void and a
  // new one is asked for.
  EXPECT_TRUE(model.PreviewWanted());
  EXPECT_FALSE(model.CanSend());
  EXPECT_NE(model.StatusText().find("zmienił się"), std::string::npos) << model.StatusText();
  EXPECT_EQ(model.Progress().state, window::ProgressState::Failed);
}

TEST(WindowSend, AFileDroppedDuringARunIsNotTaken) {
  WindowModel model = ReadyToSend();
  model.RunStarted("12:00:00");
  // The return value tells the caller that the name was not taken; the model keeps the file the
  // run is sending.
  EXPECT_FALSE(model.ChooseFile("inna.txt"));
  EXPECT_EQ(model.File(), "baza.txt");
}

TEST(WindowSend, SpeedIsNineThousandSixHundredOrNineteenThousandTwoHundred) {
  WindowModel model;
  model.SetSpeed(9600);
  EXPECT_EQ(model.Speed(), 9600u);
  model.SetSpeed(4800);
  // An unsupported speed is ignored. The check is made at 9600, so a fall back to 19200 would be
  // noticed.
  EXPECT_EQ(model.Speed(), 9600u);
  model.SetSpeed(19200);
  EXPECT_EQ(model.Speed(), 19200u);
}

TEST(WindowCancel, FollowsTheCommandLinesCtrlCPolicy) {
  // CancelNow only tells what a press would do, and CancelPressed counts the press. The repeated
  // CancelNow calls below therefore do not use up the first press.
  WindowModel model = ReadyToSend();
  EXPECT_EQ(model.CancelNow(), CancelAction::Close);
  EXPECT_EQ(model.CancelLabel(), "&Zamknij");

  // Before the block: the run stops, nothing sent.
  model.RunStarted("12:00:00");
  EXPECT_EQ(model.CancelNow(), CancelAction::StopBeforeBlock);
  // Progress with a total of zero does not count as the start of the block.
  model.RunProgress(0, 0);
  EXPECT_EQ(model.CancelNow(), CancelAction::StopBeforeBlock);

  // The block has begun once its length is known, before its first byte was taken.
  model.RunProgress(0, 176);
  EXPECT_EQ(model.CancelNow(), CancelAction::LetBlockEnd);
  // During the block: the first press lets it end, the second ends at once.
  model.RunProgress(10, 176);
  // 10 of 176 is 5.68 percent, and the fraction is dropped.
  EXPECT_EQ(model.StatusText(), "Wysłano 10 z 176 bajtów bloku (5%)");
  EXPECT_EQ(model.CancelPressed(), CancelAction::LetBlockEnd);
  EXPECT_NE(model.StatusText().find("blok zostanie dokończony"), std::string::npos);
  EXPECT_NE(model.Advice().find("Przerwij natychmiast"), std::string::npos);
  EXPECT_EQ(model.CancelLabel(), "Przerwij &natychmiast");
  // The first press was counted by the earlier CancelPressed call, so this one is the second and
  // no longer waits for the block.
  EXPECT_EQ(model.CancelPressed(), CancelAction::EndAtOnce);

  model.RunEnded(Outcome(host::Ending::CancelledAtOnce, 255));
  EXPECT_EQ(model.CancelNow(), CancelAction::Close);

  // The next run starts with no press counted.
  model.RunStarted("12:00:00");
  model.RunProgress(1, 176);
  EXPECT_EQ(model.CancelPressed(), CancelAction::LetBlockEnd);

  // A press before the block never says the block will be finished.
  WindowModel before = ReadyToSend();
  before.RunStarted("12:00:00");
  // The block has no length yet, so the press stops the run at once and there is nothing left to
  // finish.
  EXPECT_EQ(before.CancelPressed(), CancelAction::StopBeforeBlock);
  EXPECT_EQ(before.StatusText().find("dokończony"), std::string::npos) << before.StatusText();
}

TEST(WindowStatus, TheTimeLeftShowsWhileTheBlockGoesOut) {
  WindowModel model = ReadyToSend();
  model.RunStarted("12:00:00");
  // The third argument is a time in microseconds. The first two calls set the start of the block
  // at 0, from which the rate is worked out.
  model.RunProgress(0, 1000, 0);
  model.RunProgress(1, 1000, 0);
  model.RunProgress(10, 1000, 1000000);
  EXPECT_EQ(model.StatusText(), "Wysłano 10 z 1000 bajtów bloku (1%)") << "not before 16 bytes";
  model.RunProgress(100, 1000, 10000000);  // 100 bytes in 10 s: 900 more take 90 s
  EXPECT_EQ(model.StatusText(), "Wysłano 100 z 1000 bajtów bloku (10%), zostało ok. 1:30");
  // 995 bytes in 99.5 seconds is a tenth of a second each, so the 5 left take half a second, shown
  // as 0:00. The percentage of 99.5 is cut to 99, so the line does not claim 100 before the last
  // byte.
  model.RunProgress(995, 1000, 99500000);
  EXPECT_EQ(model.StatusText(), "Wysłano 995 z 1000 bajtów bloku (99%), zostało ok. 0:00");
}

TEST(WindowProgress, TheBarAndTheTaskbarShowTheBlockItsHoldAndAFailure) {
  using window::ProgressState;
  // The shown numbers differ from the progress told only when a run fails before the block: a bar
  // of 0 of 0 could not be seen, so it becomes 1 of 1 and fills with the colour of failure.
  const struct {
    const char* name;
    // Both are zero for a run that has not reached its block.
    uint32_t sent, total;  // the block's progress told before the end
    int cancels;           // Cancel presses after it
    host::Ending ending;
    int status;  // the run's end, -1 none yet
    ProgressState state;
    uint32_t shownSent, shownTotal;
  } kCases[] = {
      {"connecting", 0, 0, 0, host::Ending::Other, -1, ProgressState::None, 0, 0},
      {"in the block", 58, 176, 0, host::Ending::Other, -1, ProgressState::Normal, 58, 176},
      {"held by a Cancel", 58, 176, 1, host::Ending::Other, -1, ProgressState::Held, 58, 176},
      {"sent", 176, 176, 0, host::Ending::Sent, 0, ProgressState::None, 176, 176},
      {"NAK before the block: a whole red bar", 0, 0, 0, host::Ending::Nak, 2,
       ProgressState::Failed, 1, 1},
      {"cut by two Cancels", 58, 176, 2, host::Ending::CancelledAtOnce, 255, ProgressState::Failed,
       58, 176},
      {"refused at the open", 0, 0, 0, host::Ending::Busy, 1, ProgressState::Failed, 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowModel model = ReadyToSend();
    EXPECT_EQ(model.Progress().state, ProgressState::None);
    model.RunStarted("12:00:00");
    model.RunProgress(c.sent, c.total);
    // The presses come after the progress, so the first one finds the block begun and holds it,
    // and the second ends it.
    for (int i = 0; i < c.cancels; ++i) model.CancelPressed();
    // With -1 the run is left going and the look is taken in the middle of it; the ending in such
    // a row is not used.
    if (c.status >= 0) {
      host::RunOutcome outcome = Outcome(c.ending, static_cast<uint8_t>(c.status));
      // The outcome repeats the counts told as progress, as a run that got this far would report
      // them.
      outcome.blockBytes = c.total;
      outcome.sentBytes = c.sent;
      model.RunEnded(outcome);
    }
    const window::ProgressLook look = model.Progress();
    EXPECT_EQ(look.state, c.state);
    EXPECT_EQ(look.sent, c.shownSent);  // where the block got to stays shown after the run
    EXPECT_EQ(look.total, c.shownTotal);
  }
  // The next run starts from nothing, and so does a new file, port or speed after a run.
  WindowModel model = ReadyToSend();
  model.RunStarted("12:00:00");
  model.RunEnded(Outcome(host::Ending::NoAnswer, 2));
  // Starting again without a change of file or port is enough to clear the red bar.
  model.RunStarted("12:00:00");
  EXPECT_EQ(model.Progress().state, ProgressState::None);
  // Each change makes the last result out of date, so the bar, the advice and the status line must
  // all drop it.
  const std::vector<std::function<void(WindowModel&)>> kChanges = {
      [](WindowModel& m) { m.ChooseFile("inna.txt"); },
      [](WindowModel& m) { m.SelectPort(0); },
      [](WindowModel& m) { m.SetSpeed(9600); },
  };
  for (const auto& change : kChanges) {
    WindowModel changed = ReadyToSend();
    // COM4 arrives as a new port and takes the selection, so SelectPort(0) below is a real change
    // back to COM3.
    changed.PortsFound({Port("COM3"), Port("COM4")});
    changed.RunStarted("12:00:00");
    changed.RunEnded(Outcome(host::Ending::NoAnswer, 2));
    // Makes sure there is a failure to clear; without it the checks after the change could pass
    // for nothing.
    ASSERT_EQ(changed.Progress().state, ProgressState::Failed);
    change(changed);
    EXPECT_EQ(changed.Progress().state, ProgressState::None);
    EXPECT_EQ(changed.Advice(), "");
    EXPECT_EQ(changed.StatusText().find("Kasa nie odpowiedziała"), std::string::npos);
  }
}

// The window's words for each way a run ends, from the outcome alone: the run's own lines (one
// of them reworded here) never change them.
TEST(WindowResult, TheOutcomeChoosesTheResultAndTheAdviceNeverTheWordingOfALine) {
  using host::Ending;
  using host::FileRefusal;
  // The expected texts are fragments, so a case pins the words that matter and not the whole
  // sentence.
  struct Case {
    const char* name;
    host::RunOutcome outcome;
    const char* result;  // the result line holds this
    const char* advice;  // and the advice this
  };
  // Builds an outcome in one expression: the ending and status come first, then fill sets the
  // extra fields the case needs.
  const auto make = [](Ending ending, uint8_t status, auto&& fill) {
    host::RunOutcome o = Outcome(ending, status);
    fill(o);
    return o;
  };
  const auto none = [](host::RunOutcome&) {};
  const std::vector<Case> kCases = {
      {"ok", make(Ending::Sent, 0, [](host::RunOutcome& o) { o.blockBytes = 176; }),
       "kasa przyjęła cały blok (176 bajtów)", "Sprawdź wydruk kontrolny kasy."},
      {"ok, last bytes not seen to leave",
       make(Ending::Sent, 0, [](host::RunOutcome& o) { o.undrained = true; }),
       "kasa przyjęła cały blok", "mogły nie dojść"},
      {"ok after one Cancel", make(Ending::SentAfterCancel, 0, none), "mimo Przerwij",
       "wydruk kontrolny"},
      {"NAK", make(Ending::Nak, 2, none), "odmówiła", "Przygotuj kasę"},
      {"another answer", make(Ending::OtherAnswer, 2, [](host::RunOutcome& o) { o.answer = 0x3F; }),
       "niepoprawnie (0x3F)", "szybkość 19200"},
      {"no answer", make(Ending::NoAnswer, 2, none), "Kasa nie odpowiedziała na COM3",
       "podłączona do COM3"},
      {"block not taken",
       make(Ending::NotTaken, 2,
            [](host::RunOutcome& o) {
              // The block length and the bytes taken go together: with both at zero, the same
              // ending means that the command before the block was not taken, as in the next case.
              o.blockBytes = 176;
              o.sentBytes = 40;
            }),
       "wysłano 40 z 176 bajtów bloku", "część bloku"},
      {"command not taken", make(Ending::NotTaken, 2, none), "nie przyjmowała bajtów na COM3",
       "gotowa"},
      {"device gone mid-block",
       make(Ending::DeviceGone, 2,
            [](host::RunOutcome& o) {
              o.blockBytes = 176;
              // An upper limit and not a count of delivered bytes, which is why the expected words
              // say "at most 58 of 176".
              o.mayHold = 58;
            }),
       "Utracono połączenie z COM3: kasa mogła otrzymać najwyżej 58 z 176", "podłącz przejściówkę"},
      {"busy", make(Ending::Busy, 1, [](host::RunOutcome& o) { strcpy(o.holder, "putty.exe"); }),
       "Port COM3 jest zajęty przez inny program (putty.exe)", "Zamknij program"},
      {"no port", make(Ending::NoPort, 1, none), "Nie ma portu COM3", "Odśwież listę"},
      {"no permission", make(Ending::NoPermission, 1, none), "uprawnień do portu COM3",
       "administratora"},
      {"missing file",
       make(Ending::FileRefused, 1, [](host::RunOutcome& o) { o.file = FileRefusal::Missing; }),
       "nie ma takiego pliku", "Przeglądaj"},
      {"a folder",
       make(Ending::FileRefused, 1, [](host::RunOutcome& o) { o.file = FileRefusal::NotAFile; }),
       "folder", "Przeglądaj"},
      {"empty file",
       make(Ending::FileRefused, 1, [](host::RunOutcome& o) { o.file = FileRefusal::Empty; }),
       "plik jest pusty", "po jednej w wierszu"},
      {"345 records",
       make(Ending::FileRefused, 1,
            [](host::RunOutcome& o) {
              o.file = FileRefusal::TooManyRecords;
              // The count is quoted in the result, so it has to come with the refusal.
              o.records = 345;
            }),
       "plik ma 345 rekordów, a kasa przyjmuje najwyżej 344", "najwyżej 344 wierszy"},
      {"an encoding",
       make(Ending::FileRefused, 1, [](host::RunOutcome& o) { o.file = FileRefusal::Encoding; }),
       "kodowaniu", "Naciśnij Konwertuj"},
      {"CSV", make(Ending::FileRefused, 1, [](host::RunOutcome& o) { o.file = FileRefusal::Csv; }),
       "tabulatora", "Naciśnij Konwertuj"},
      {"binary",
       make(Ending::FileRefused, 1, [](host::RunOutcome& o) { o.file = FileRefusal::Binary; }),
       "to nie jest plik tekstowy", "jako tekst"},
      {"cancel before the block", make(Ending::CancelledBeforeBlock, 255, none),
       "nic nie wysłano do kasy", "Wyślij"},
      {"cancel twice",
       make(Ending::CancelledAtOnce, 255,
            [](host::RunOutcome& o) {
              o.blockBytes = 176;
              o.mayHold = 58;
            }),
       "najwyżej 58 z 176 bajtów bloku", "całą bazę ponownie"},
  };
  // The run's lines as the command line writes them; the second is reworded, as a later
  // change of the program's texts would.
  const std::vector<std::string> kLines = {
      "Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać natychmiast",
      "Kasa odpowiedziała NAK na sekwencję sterującą",
  };
  // Only the second line differs, so any difference in the results would come from its wording.
  const std::vector<std::string> kReworded = {kLines[0], "Kasa nie przyjęła polecenia (NAK)"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first index is the wording of the run's lines, the second picks the status text or the
    // advice.
    std::string shown[2][2];
    for (int reworded = 0; reworded < 2; ++reworded) {
      WindowModel model = ReadyToSend();
      model.RunStarted("12:00:00");
      // The first line mentions Ctrl-C, which the check on foreign words below forbids, so copying
      // a run's line into the window's text would be caught too.
      for (const std::string& line : reworded ? kReworded : kLines) model.RunLine(line, "12:00:01");
      model.RunEnded(c.outcome);
      shown[reworded][0] = model.StatusText();
      shown[reworded][1] = model.Advice();
      // Failure follows the status alone: a block sent in spite of one Cancel has status 0 and is
      // no failure, while a cancelled run with 255 is.
      EXPECT_EQ(model.Failed(), c.outcome.status != 0);
    }
    EXPECT_NE(shown[0][0].find(c.result), std::string::npos) << shown[0][0];
    EXPECT_NE(shown[0][1].find(c.advice), std::string::npos) << shown[0][1];
    EXPECT_EQ(shown[1][0], shown[0][0]) << "a reworded line changes nothing";
    EXPECT_EQ(shown[1][1], shown[0][1]);
    // The window's own words: no option names, no Ctrl-C, no "port 1".
    for (const std::string& words : {shown[0][0], shown[0][1]})
      for (const char* foreign : {"--", "Ctrl-C", "port 1", "drukark"})
        EXPECT_EQ(words.find(foreign), std::string::npos) << words;
  }
}

TEST(WindowLog, EachLineHasItsTimeAndTheFirstNamesThePort) {
  WindowModel model = ReadyToSend();
  // The slow mode is set before the run starts, because the opening line of the log states it.
  model.SetPaced(true);
  model.RunStarted("12:00:00");
  model.RunLine("Port szeregowy: 1, szybkość transmisji: 19200", "12:00:01");
  model.RunEnded(Outcome(host::Ending::Sent, 0));
  // One line from RunStarted, one from RunLine and one from RunEnded.
  ASSERT_EQ(model.Log().size(), 3u);
  EXPECT_EQ(model.Log()[0], "12:00:00 Wysyłanie pliku baza.txt do kasy na COM3, 19200 b/s, wolno");
  // The run's own line is kept word for word, with its port number, since the log shows what the
  // run said and not the window's wording.
  EXPECT_EQ(model.Log()[1], "12:00:01 Port szeregowy: 1, szybkość transmisji: 19200");
  // RunEnded is given no time, and the closing line is the advice exactly as the window shows it.
  EXPECT_EQ(model.Log()[2], model.Advice());
}

}  // namespace

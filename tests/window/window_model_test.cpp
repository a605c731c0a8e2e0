// The window's state (window/window_model.h) on the Linux host: its preview read from real files
// by the check mode's reading, the port list as ports come and go, Cancel's policy, the result
// line and the advice, what may be used when.
#include "window/window_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/code_pages.h"

namespace {

using window::CancelAction;
using window::Conversion;
using window::WindowModel;

host::SerialPortInfo Port(const std::string& device, const std::string& name = "") {
  host::SerialPortInfo port;
  port.device = device;
  port.description = name;
  return port;
}

// What the preview's front end is told besides the report: the lines of a stop, and whether
// any block of text came (--check's listing must not).
std::vector<std::string> StopLines;
bool TextWritten = false;

void KeepLine(TextView text, bool, host::Topic) {
  StopLines.push_back(host::Cp852ToUtf8(text.bytes, text.length));
}
bool KeepText(const char*, size_t, bool) {
  TextWritten = true;
  return true;
}
void NoBlock(uint32_t) {}
void NoByte(uint32_t, uint32_t) {}
void NoEnd() {}
void NoResult(uint8_t) {}
const host::FrontEnd kPreviewFront = {KeepLine, KeepText, NoBlock, NoByte, NoEnd, NoResult};

// The file read as the window reads it for its preview: the check mode's reading as data, with
// the conversion the model holds; the lines of a stop in StopLines.
host::CheckReport ReadPreview(const std::string& path, Conversion conversion) {
  StopLines.clear();
  TextWritten = false;
  host::CheckReport report =
      host::ReadForCheck(kPreviewFront, path.c_str(), window::EncodingOption(conversion));
  EXPECT_FALSE(TextWritten);
  return report;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
  return name;
}

// A model with a file whose preview let it be sent, and COM3 selected.
WindowModel ReadyToSend() {
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile("baza.txt");
  host::CheckReport report{};
  report.records.push_back({"1", "A 0x41", "[CHLEB]"});
  report.verdict = "Wynik: kasa otrzymałaby cały blok: rekordów 1, bajtów 31";
  report.bytes = 31;
  model.PreviewRead(report, {});
  return model;
}

TEST(WindowPreview, RowsWarningsAndVerdictComeFromTheCheckModesReading) {
  // Code page 852: "Żółw" is 0xBD 0xA2 0x88 0x77; a name of 30 bytes is cut at 28.
  const std::string path =
      WriteFile("preview_cp852.txt", "\xBD\xA2\x88w\tA\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ1234\tB\r\n");
  WindowModel model;
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path, model.FileConversion()), StopLines);
  ASSERT_EQ(model.Preview().records.size(), 2u);
  EXPECT_EQ(model.Preview().records[0].rate, "A 0x41");
  EXPECT_EQ(model.Preview().records[0].name,
            "[Żółw························]");  // 4 letters and 24 blanks of padding
  EXPECT_EQ(model.Preview().records[1].name, "[ABCDEFGHIJKLMNOPQRSTUVWXYZ12]");
  ASSERT_EQ(model.PreviewNotes().size(), 1u);
  EXPECT_EQ(model.PreviewNotes()[0], "wiersz 2: nazwa dłuższa niż 28 bajtów, obcięto \"34\"");
  EXPECT_EQ(model.PreviewVerdict(), "Wynik: kasa otrzymałaby cały blok: rekordów 2, bajtów 60");
  EXPECT_EQ(model.Preview().bytes, 60u);
  EXPECT_EQ(model.OfferedConversion(), Conversion::None);
}

TEST(WindowPreview, AFileThatLooksLikeUtf8IsOfferedTheConversionAndThenSent) {
  const std::string path = WriteFile("preview_utf8.txt", "Żółw\tA\r\nChleb\tB\r\n");
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path, model.FileConversion()), StopLines);
  EXPECT_EQ(model.OfferedConversion(), Conversion::Utf8);
  EXPECT_TRUE(model.WhatIsEnabled().convert);
  EXPECT_FALSE(model.CanSend());
  ASSERT_FALSE(model.PreviewNotes().empty());
  EXPECT_NE(model.PreviewNotes().back().find("wygląda na UTF-8"), std::string::npos);

  model.TakeConversion();
  EXPECT_EQ(model.FileConversion(), Conversion::Utf8);
  EXPECT_FALSE(model.PreviewReady());  // read again, with the conversion
  EXPECT_STREQ(window::EncodingOption(model.FileConversion()), "utf-8");
  model.PreviewRead(ReadPreview(path, model.FileConversion()), StopLines);
  EXPECT_TRUE(model.CanSend());
  EXPECT_EQ(model.Preview().records[0].name, "[Żółw························]");
  EXPECT_EQ(model.OfferedConversion(), Conversion::None);  // taken already

  model.ChooseFile(path);  // another choice starts without it
  EXPECT_EQ(model.FileConversion(), Conversion::None);
}

TEST(WindowPreview, RefusedFilesOfferNoConversionAndCannotBeSent) {
  std::string many;
  for (int i = 0; i < 345; ++i) many += "Towar\tA\r\n";
  const struct {
    const char* name;
    std::string bytes;
    Conversion offered;
    const char* note;  // a note holds this
  } kCases[] = {
      {"csv", "Chleb;A\r\nMleko;B\r\n", Conversion::None, "wygląda na CSV"},
      {"cp1250", "\xAF\xF3\xB3w\tA\r\n", Conversion::Cp1250, "stronę kodową 1250"},
      {"lf_only", "Chleb\tA\nMleko\tB\n", Conversion::Utf8, "samym LF"},
      {"too_many", many, Conversion::None, "więcej niż 344 rekordy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(std::string("preview_") + c.name + ".txt", c.bytes);
    WindowModel model;
    model.PortsFound({Port("COM3")});
    model.ChooseFile(path);
    model.PreviewRead(ReadPreview(path, Conversion::None), StopLines);
    EXPECT_FALSE(model.CanSend());
    EXPECT_FALSE(model.WhatIsEnabled().send);
    EXPECT_EQ(model.OfferedConversion(), c.offered);
    bool noted = false;
    for (const std::string& note : model.PreviewNotes())
      noted = noted || note.find(c.note) != std::string::npos;
    EXPECT_TRUE(noted);
    EXPECT_EQ(model.PreviewVerdict(),
              "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane");
  }
}

TEST(WindowPreview, AReadingThatStoppedOnTheFileSaysWhyFirstAndCannotBeSent) {
  // Converted from UTF-8, line 2 holds a snowman, which code page 852 lacks.
  const std::string path = WriteFile("preview_stop.txt", "Chleb\tA\r\n\u2603\tB\r\n");
  WindowModel model;
  model.PortsFound({Port("COM3")});
  model.ChooseFile(path);
  model.PreviewRead(ReadPreview(path, Conversion::Utf8), StopLines);
  ASSERT_EQ(StopLines.size(), 1u);
  EXPECT_EQ(StopLines[0], "Plik " + path + ", wiersz 2: znak spoza strony kodowej 852");
  ASSERT_FALSE(model.PreviewNotes().empty());
  EXPECT_EQ(model.PreviewNotes()[0], StopLines[0]);
  ASSERT_EQ(model.Preview().records.size(), 1u);  // the line before it, as --check lists it
  EXPECT_FALSE(model.CanSend());
  EXPECT_EQ(model.PreviewVerdict(),
            "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane");

  // A file that cannot be opened: the run's line, and no record.
  model.ChooseFile("preview_absent.txt");
  model.PreviewRead(ReadPreview("preview_absent.txt", Conversion::None), StopLines);
  ASSERT_FALSE(model.PreviewNotes().empty());
  EXPECT_EQ(model.PreviewNotes()[0].rfind("Błąd otwarcia pliku", 0), 0u);
  EXPECT_TRUE(model.Preview().records.empty());
  EXPECT_FALSE(model.CanSend());
}

TEST(WindowPorts, TheRememberedPortIsChosenAndAPortPluggedInIsSelectedAndMarked) {
  WindowModel model;
  model.RememberPort("COM7");
  model.PortsFound({Port("COM1"), Port("COM7", "USB Serial Port (COM7)")});
  EXPECT_EQ(model.SelectedDevice(), "COM7");
  EXPECT_EQ(model.PortText(1), "COM7: USB Serial Port (COM7)");  // no port is new at the start

  model.SelectPort(0);
  model.PortsFound({Port("COM1"), Port("COM7"), Port("COM9", "USB Serial Port (COM9)")});
  EXPECT_EQ(model.SelectedDevice(), "COM9");
  EXPECT_EQ(model.PortText(2), "COM9: USB Serial Port (COM9) (nowy)");
  EXPECT_EQ(model.PortText(0), "COM1");

  // A refresh that finds nothing new keeps the choice and the mark.
  model.SelectPort(0);
  model.PortsFound({Port("COM1"), Port("COM7"), Port("COM9")});
  EXPECT_EQ(model.SelectedDevice(), "COM1");
  EXPECT_EQ(model.PortText(2), "COM9 (nowy)");

  // The selected port gone: another is chosen, never the one that is gone.
  model.PortsFound({Port("COM7"), Port("COM9")});
  EXPECT_EQ(model.SelectedDevice(), "COM7");
}

TEST(WindowPorts, ARememberedPortThatIsGoneIsNotSelectedAndNoPortSaysWhatToDo) {
  WindowModel model;
  model.RememberPort("COM7");
  model.PortsFound({Port("COM2")});
  EXPECT_EQ(model.SelectedDevice(), "COM2");
  EXPECT_EQ(model.NoPortLine(), "");

  WindowModel none;
  none.RememberPort("COM7");
  none.PortsFound({});
  EXPECT_EQ(none.SelectedDevice(), "");
  EXPECT_EQ(none.NoPortLine(),
            "Nie znaleziono żadnego portu szeregowego: podłącz przejściówkę i naciśnij Odśwież");
  EXPECT_FALSE(none.WhatIsEnabled().port);
  EXPECT_TRUE(none.WhatIsEnabled().refresh);
}

TEST(WindowSend, SendIsEnabledOnlyWhenARunWouldSendTheFileWhole) {
  EXPECT_TRUE(ReadyToSend().CanSend());
  {
    WindowModel noPreview = ReadyToSend();
    noPreview.ChooseFile("other.txt");
    EXPECT_FALSE(noPreview.CanSend());
  }
  {
    WindowModel noPort = ReadyToSend();
    noPort.PortsFound({});
    EXPECT_FALSE(noPort.CanSend());
  }
  {
    WindowModel running = ReadyToSend();
    running.RunStarted();
    EXPECT_FALSE(running.CanSend());
    const window::Enabled enabled = running.WhatIsEnabled();
    EXPECT_FALSE(enabled.file || enabled.browse || enabled.port || enabled.refresh ||
                 enabled.speed || enabled.paced || enabled.send || enabled.saveLog);
    EXPECT_TRUE(enabled.cancel);
    running.RunEnded(0);
    EXPECT_TRUE(running.CanSend());
  }
}

TEST(WindowSend, SpeedIsNineThousandSixHundredOrNineteenThousandTwoHundred) {
  WindowModel model;
  model.SetSpeed(9600);
  EXPECT_EQ(model.Speed(), 9600u);
  model.SetSpeed(4800);
  EXPECT_EQ(model.Speed(), 9600u);
  model.SetSpeed(19200);
  EXPECT_EQ(model.Speed(), 19200u);
}

TEST(WindowCancel, FollowsTheCommandLinesCtrlCPolicy) {
  WindowModel model = ReadyToSend();
  EXPECT_EQ(model.CancelNow(), CancelAction::Close);
  EXPECT_EQ(model.CancelLabel(), "&Zamknij");

  // Before the block: the run stops, nothing sent.
  model.RunStarted();
  EXPECT_EQ(model.CancelNow(), CancelAction::StopBeforeBlock);
  model.RunProgress(0, 0);
  EXPECT_EQ(model.CancelNow(), CancelAction::StopBeforeBlock);

  // During the block: the first press lets it end, the second ends at once.
  model.RunProgress(10, 176);
  EXPECT_EQ(model.StatusText(), "Wysłano 10 z 176 bajtów bloku (5%)");
  EXPECT_EQ(model.CancelPressed(), CancelAction::LetBlockEnd);
  EXPECT_NE(model.StatusText().find("blok zostanie dokończony"), std::string::npos);
  EXPECT_EQ(model.CancelLabel(), "Przerwij &natychmiast");
  EXPECT_EQ(model.CancelPressed(), CancelAction::EndAtOnce);

  model.RunEnded(255);
  EXPECT_EQ(model.CancelNow(), CancelAction::Close);

  // The next run starts with no press counted.
  model.RunStarted();
  model.RunProgress(1, 176);
  EXPECT_EQ(model.CancelPressed(), CancelAction::LetBlockEnd);
}

TEST(WindowProgress, TheBarAndTheTaskbarShowTheBlockItsHoldAndAFailure) {
  using window::ProgressState;
  const struct {
    const char* name;
    uint32_t sent, total;  // the block's progress told before the end
    int cancels;           // Cancel presses after it
    int status;            // the run's end, -1 none yet
    ProgressState state;
  } kCases[] = {
      {"connecting", 0, 0, 0, -1, ProgressState::None},
      {"in the block", 58, 176, 0, -1, ProgressState::Normal},
      {"held by a Cancel", 58, 176, 1, -1, ProgressState::Held},
      {"sent", 176, 176, 0, 0, ProgressState::None},
      {"NAK before the block", 0, 0, 0, 2, ProgressState::Failed},
      {"cut by two Cancels", 58, 176, 2, 255, ProgressState::Failed},
      {"refused at the open", 0, 0, 0, 1, ProgressState::Failed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowModel model = ReadyToSend();
    EXPECT_EQ(model.Progress().state, ProgressState::None);
    model.RunStarted();
    model.RunProgress(c.sent, c.total);
    for (int i = 0; i < c.cancels; ++i) model.CancelPressed();
    if (c.status >= 0) model.RunEnded(c.status);
    const window::ProgressLook look = model.Progress();
    EXPECT_EQ(look.state, c.state);
    EXPECT_EQ(look.sent, c.sent);  // where the block got to stays shown after the run
    EXPECT_EQ(look.total, c.total);
  }
  // The next run starts from nothing.
  WindowModel model = ReadyToSend();
  model.RunStarted();
  model.RunEnded(2);
  model.RunStarted();
  EXPECT_EQ(model.Progress().state, ProgressState::None);
}

TEST(WindowResult, TheRunsOwnLineSaysHowItEndedWithWhatToDoNext) {
  struct Line {
    const char* text;
    bool failure;
    host::Topic topic = host::Topic::Run;
  };
  const struct {
    const char* name;
    std::vector<Line> lines;
    int status;
    const char* result;
    const char* advice;  // the advice holds this ("" for none)
  } kCases[] = {
      {"ack",
       {{"Port szeregowy: 1, szybkość transmisji: 19200", false},
        {"Program zakończony bezbłędnie", false}},
       0,
       "Program zakończony bezbłędnie",
       "wydruk kontrolny"},
      {"nak",
       {{"Kasa odpowiedziała NAK na sekwencję sterującą", true}},
       2,
       "Kasa odpowiedziała NAK na sekwencję sterującą",
       "nie jest gotowa"},
      {"no answer",
       {{"Timeout odbierania z drukarki", true}},
       2,
       "Timeout odbierania z drukarki",
       "sprawdź port, szybkość i kabel"},
      {"busy",
       {{"Urządzenie COM7 jest zajęte przez inny program", true}},
       1,
       "Urządzenie COM7 jest zajęte przez inny program",
       "Zamknij program"},
      {"no port",
       {{"Brak portu szeregowego 1", true},
        {"Nie znaleziono urządzenia COM7; porty obecne w systemie pokazuje tolvek --list", true}},
       1,
       "Brak portu szeregowego 1",
       "Odśwież"},
      {"vanished",
       {{"Utracono połączenie z urządzeniem COM7", true}},
       2,
       "Utracono połączenie z urządzeniem COM7",
       "podłącz ją"},
      {"cancel once in the block",
       {{"Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
         "natychmiast",
         true, host::Topic::Break},
        {"Program zakończony bezbłędnie", false}},
       0,
       "Program zakończony bezbłędnie",
       "wydruk kontrolny"},
      {"cancel twice",
       {{"Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
         "natychmiast",
         true, host::Topic::Break},
        {"Przerwano natychmiast: kasa otrzymała najwyżej 58 z 176 bajtów bloku", true,
         host::Topic::Break},
        {"^C", false, host::Topic::Break}},
       255,
       "Przerwano natychmiast: kasa otrzymała najwyżej 58 z 176 bajtów bloku",
       "część bloku"},
      {"cancel before the block",
       {{"Port szeregowy: 1, szybkość transmisji: 19200", false},
        {"^C", false, host::Topic::Break}},
       255,
       "Przerwano, zanim cokolwiek wysłano do kasy",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowModel model = ReadyToSend();
    model.RunStarted();
    for (const Line& line : c.lines) model.RunLine(line.text, line.failure, line.topic);
    model.RunEnded(c.status);
    EXPECT_EQ(model.ResultLine(), c.result);
    EXPECT_EQ(model.StatusText(), c.result);
    if (*c.advice == 0)
      EXPECT_EQ(model.Advice(), "");
    else
      EXPECT_NE(model.Advice().find(c.advice), std::string::npos) << model.Advice();
    EXPECT_EQ(model.LastStatus(), c.status);
    // The log keeps every line of the run, and the advice after them.
    ASSERT_GE(model.Log().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(model.Log()[i], c.lines[i].text);
  }
}

}  // namespace

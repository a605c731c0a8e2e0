// Whole runs of the program on the simulated PC, read back from its screen, its exit status
// and what the register took.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cashreg/cash_register.h"
#include "testbed/pc/sim.h"
#include "text/cp852_utf8.h"

namespace {

// Copies byte for byte, so code page 852 text and control bytes reach the simulated disk
// unchanged.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Gives two records, hence 62 bytes on the wire: 2 for the command, 58 of records, 2 for the block
// end.
const std::string kTwoLines = "Chleb\tA\r\nMleko\tB\r\n";

// A machine with the register on COM1 and BAZA.TXT holding `data`.
struct RunFixture {
  sim::MachineConfig config;
  cashreg::CashRegister reg;

  // The configuration keeps a pointer to the fixture's own register, so a fixture must stay where
  // it was built until its run is over. Tests may still change `config` before calling Run.
  explicit RunFixture(const std::string& tail, const std::string& data = kTwoLines,
                      const std::string& scenario = "ack")
      : reg(ParsedScenario(scenario)) {
    config.commandTail = tail;
    config.files["BAZA.TXT"] = Bytes(data);
    config.com[0].peer = &reg;
  }
  // Static because the constructor calls it while the members are still being initialised. A
  // scenario that does not parse fails the test but does not stop it.
  static cashreg::Scenario ParsedScenario(const std::string& text) {
    cashreg::Scenario s;
    std::string error;
    EXPECT_TRUE(cashreg::ParseScenario(text, s, error)) << error;
    return s;
  }
  // Each run also asserts that the simulator recorded no failure. What the register took stays
  // readable in `reg` afterwards.
  sim::RunResult Run() {
    sim::RunResult r = sim::Run(config);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    return r;
  }
};

const char* const kUsage =
    "Wywołanie programu:\n"
    "\n"
    "tolvek.exe <NrPortu> <SzybkoscTransmisji> <NazwaPliku>\n"
    "\n"
    "<NrPortu> - numer portu szeregowego (zakres od 1 do 255)\n"
    "<SzybkoscTransmisji> - 9600 lub 19200)\n"
    "<NazwaPliku> - nazwa pliku z danymi do raportu\n";

// The usage lines as written, byte for byte (the screen shows no trailing blank).
const std::vector<std::string> kUsageLines = {
    "Wywołanie programu: ",
    "",
    "tolvek.exe <NrPortu> <SzybkoscTransmisji> <NazwaPliku>",
    "",
    "<NrPortu> - numer portu szeregowego (zakres od 1 do 255)",
    "<SzybkoscTransmisji> - 9600 lub 19200)",
    "<NazwaPliku> - nazwa pliku z danymi do raportu",
};

// Unlike `screen`, `lines` keeps trailing blanks, so this comparison catches the blank after
// "Wywołanie programu:".
std::vector<std::string> Utf8Lines(const sim::RunResult& r) {
  std::vector<std::string> lines;
  for (const std::string& line : r.lines)
    lines.push_back(cp852::ToUtf8(line, cp852::Controls::Glyphs));
  return lines;
}

TEST(Run, FewerThanThreeArgumentsShowTheUsageOnACleanScreen) {
  // Blanks and TABs alone count as no argument, and two arguments are still too few.
  for (const char* tail : {"", " 1 9600", "\t \t", "1\t9600"}) {
    RunFixture f(tail);
    // Old text with the cursor below it: the exact comparison with kUsage fails if any of it is
    // left on the screen.
    f.config.startScreen = {"C:\\>dir", "garbage left by an earlier program"};
    f.config.startCursorRow = 2;
    const sim::RunResult r = f.Run();
    EXPECT_EQ(r.screen, kUsage) << "tail '" << tail << "'";
    EXPECT_EQ(Utf8Lines(r), kUsageLines) << "tail '" << tail << "'";
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(f.reg.BytesFromPc().empty());
  }
}

TEST(Run, AckTakesTheBlockAndEndsWithTheClosingLine) {
  RunFixture f("1 19200 BAZA.TXT");
  const sim::RunResult r = f.Run();
  EXPECT_EQ(r.screen,
            "Wydruk kontrolny bazy nazw i stawek z pliku BAZA.TXT\n"
            "Port szeregowy: 1, szybkość transmisji: 19200\n"
            "Program zakończony bezbłędnie\n");
  EXPECT_EQ(r.exitStatus, 0);
  std::vector<uint8_t> expected = {0x1B, 0x3F};
  // Rate byte and name padded to 29 bytes, written out here independently of the program's own
  // block builder.
  for (const std::string name : {"AChleb", "BMleko"}) {
    std::string record = name + std::string(29 - name.size(), ' ');
    expected.insert(expected.end(), record.begin(), record.end());
  }
  expected.push_back(0x1B);
  expected.push_back(0x51);
  EXPECT_EQ(f.reg.BytesFromPc(), expected);
  EXPECT_TRUE(f.reg.BlockComplete());
  // The PC's UART divides 115200 by this value: 115200 / 6 = 19200.
  EXPECT_EQ(r.uarts[0].divisor, 6);
}

// The byte counts show where each exchange stopped. A bad or absent answer leaves only ESC and the
// command; without CTS not even ESC goes out; a drop after 5 data bytes gives 2 + 5 = 7. Comparing
// the whole screen also proves that the message appears once and that no closing line follows.
TEST(Run, FailedExchangesWriteTheirMessageOnceAndEndWithStatus2) {
  const struct {
    const char* scenario;
    const char* message;
    size_t bytesTaken;
  } cases[] = {
      {"nak", "Kasa odpowiedziała NAK na sekwencję sterującą", 2},
      {"other=0x00", "Niepoprawna odpowiedź z kasy", 2},
      {"other=0x3F", "Niepoprawna odpowiedź z kasy", 2},
      {"silent", "Timeout odbierania z drukarki", 2},
      {"cts=never", "Timeout nadawania do drukarki", 0},
      {"cts-drop=5", "Timeout nadawania do drukarki", 7},
  };
  for (const auto& c : cases) {
    RunFixture f("1 9600 BAZA.TXT", kTwoLines, c.scenario);
    const sim::RunResult r = f.Run();
    const std::string expected = std::string(
                                     "Wydruk kontrolny bazy nazw i stawek z pliku BAZA.TXT\n"
                                     "Port szeregowy: 1, szybkość transmisji: 9600\n") +
                                 c.message + "\n";
    EXPECT_EQ(r.screen, expected) << c.scenario;
    EXPECT_EQ(r.exitStatus, 2) << c.scenario;
    EXPECT_EQ(f.reg.BytesFromPc().size(), c.bytesTaken) << c.scenario;
  }
}

TEST(Run, SlowAndNoisyRegistersStillTakeTheBlock) {
  // The noise values are chosen to mislead: 0x06 is the ASCII ACK and 0x1B is ESC. The transfer
  // must neither take noise for the answer nor lose bytes because of it. A delay of 900 ms is
  // still inside the receive timeout.
  for (const char* scenario : {"delay=900ms", "noise", "noise=0x06", "noise=0x1B,delay=300ms"}) {
    RunFixture f("1 19200 BAZA.TXT", kTwoLines, scenario);
    const sim::RunResult r = f.Run();
    EXPECT_EQ(r.exitStatus, 0) << scenario;
    EXPECT_EQ(f.reg.BytesFromPc().size(), 62u) << scenario;
    EXPECT_TRUE(f.reg.BlockComplete()) << scenario;
  }
  // An answer later than the receive timeout of 19 ticks is none.
  RunFixture late("1 19200 BAZA.TXT", kTwoLines, "delay=1100ms");
  const sim::RunResult r = late.Run();
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.screen.find("Timeout odbierania z drukarki\n"), std::string::npos);
}

TEST(Run, NoAnswerTimesOutAboutOneSecondAfterTheCommand) {
  RunFixture f("1 9600 BAZA.TXT", kTwoLines, "silent");
  sim::RunResult r = f.Run();
  // Stays -1 if the command never reached the register, which the assertion below catches before
  // the time is used.
  sim::Nanoseconds commandAt = -1;
  for (const auto& e : f.reg.Log())
    if (e.kind == cashreg::CashRegister::EventKind::FromPc && e.value == 0x3F) commandAt = e.at;
  ASSERT_GE(commandAt, 0);
  const sim::Nanoseconds waited = r.endTime - commandAt;
  // The first tick can come at any point of its period, so 19 ticks last between 18 and 19
  // periods. The bounds, 972 and 1100 ms, leave room for that and for ending the program.
  EXPECT_GT(waited, 18 * 54 * sim::kMillisecond);
  EXPECT_LT(waited, 20 * 55 * sim::kMillisecond);
}

// One bad value discards both: "3 4800" falls back to port 1 as well as to 9600. Ports 0 and 256
// lie just outside 1 to 255, and quotes are part of the argument, so "1" in quotes is no number.
TEST(Run, InvalidParametersTakeTheDefaults) {
  for (const char* tail : {"abc 9600 BAZA.TXT", "3 4800 BAZA.TXT", "0 9600 BAZA.TXT",
                           "256 9600 BAZA.TXT", "\"1\" 9600 BAZA.TXT", "1 $FFFFFFFF BAZA.TXT"}) {
    RunFixture f(tail);
    const sim::RunResult r = f.Run();
    EXPECT_EQ(r.screen,
              "Wydruk kontrolny bazy nazw i stawek z pliku BAZA.TXT\n"
              "Nieznany numer portu/szybkość transmisji.Przyjęto parametry domyślne.\n"
              "Port szeregowy: 1, szybkość transmisji: 9600\n"
              "Program zakończony bezbłędnie\n")
        << tail;
    // 115200 / 12 = 9600, so the default speed reached the hardware and not only the banner.
    EXPECT_EQ(r.uarts[0].divisor, 12) << tail;
  }
}

TEST(Run, HexAndSignedParametersAndExtraArguments) {
  // $FFFFDA80 read as a signed 32-bit number is -9600, and the minus sign makes it 9600. The two
  // words after the file name are ignored.
  RunFixture f("+1 -$FFFFDA80 BAZA.TXT extra arguments");
  const sim::RunResult r = f.Run();
  EXPECT_NE(r.screen.find("Port szeregowy: 1, szybkość transmisji: 9600\n"), std::string::npos);
  // Port 1 and 9600 are also the defaults, so the banner alone proves nothing; the absence of the
  // warning shows that the values were parsed.
  EXPECT_EQ(r.screen.find("Nieznany"), std::string::npos);
  EXPECT_EQ(r.exitStatus, 0);
}

// A UART takes 8 consecutive ports, which decides the last three cases: 0xFFF9 + 7 runs past
// 0xFFFF, 0x00F8 lies below 0x100, and 0x001E to 0x0025 covers the interrupt controller at 0x20
// and 0x21.
TEST(Run, PortsWithoutAUartAreRefusedBeforeAnyPortIsTouched) {
  const struct {
    const char* tail;
    uint16_t com3Base;
    const char* line;
  } cases[] = {
      {"5 9600 BAZA.TXT", 0, "Brak portu szeregowego 5"},
      {"255 9600 BAZA.TXT", 0, "Brak portu szeregowego 255"},
      {"3 9600 BAZA.TXT", 0, "Brak portu szeregowego 3"},  // table entry 0
      {"3 9600 BAZA.TXT", 0xFFF9, "Brak portu szeregowego 3"},
      {"3 9600 BAZA.TXT", 0x00F8, "Brak portu szeregowego 3"},  // among the system board's
      {"3 9600 BAZA.TXT", 0x001E, "Brak portu szeregowego 3"},  // over the 8259
  };
  for (const auto& c : cases) {
    RunFixture f(c.tail);
    if (c.com3Base != 0) {
      // The table entry for COM3 is filled in but no device stands behind it, so the refusal must
      // come from the address alone.
      f.config.com[2].kind = sim::UartKind::Absent;
      f.config.com[2].base = c.com3Base;
    }
    const sim::RunResult r = f.Run();
    EXPECT_NE(r.screen.find(std::string(c.line) + "\n"), std::string::npos) << c.tail;
    EXPECT_EQ(r.screen.find("Błąd"), std::string::npos) << "data file looked at: " << c.tail;
    EXPECT_EQ(r.exitStatus, 1) << c.tail;
    // Not one port write may happen, since a write to a wrong address could reprogram the
    // interrupt controller or another device.
    EXPECT_TRUE(r.portWrites.empty()) << c.tail;
  }
}

TEST(Run, AWrongLoopbackEchoGoesOnAsAfterAPass) {
  // An earlier program left the FIFO on with a byte in it: the self-test takes that byte as
  // the echo, a wrong one. The run must be the same as with a right echo.
  const auto run = [](uint8_t waiting) {
    RunFixture f("1 19200 BAZA.TXT");
    f.config.com[0].fifoControl = 0x01;
    f.config.com[0].waitingByte = waiting;
    const sim::RunResult r = f.Run();
    // Only port and value are kept: the order of the writes must match, their times need not.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const sim::PortWrite& w : r.portWrites) writes.push_back({w.port, w.value});
    return std::tuple(r.screen, r.exitStatus, f.reg.BytesFromPc(), writes);
  };
  const auto passed = run(0x55);
  // Checked first, so that the equality below cannot hold merely because both runs failed alike.
  EXPECT_EQ(std::get<1>(passed), 0);
  EXPECT_EQ(run(0x41), passed);
}

TEST(Run, AUartThatDoesNotAnswerCannotHangTheRun) {
  // A table entry with nothing behind it reads 0xFF: data always ready, always empty.
  RunFixture f("2 9600 BAZA.TXT");
  // With 0xFF the line status shows data ready for good, so a flush that waited for an empty
  // receiver would never end. CTS reads as set too, so sending goes on, and the answer 0xFF is
  // neither ACK nor NAK, hence the wrong-answer message and not a timeout.
  f.config.com[1].kind = sim::UartKind::Absent;
  const sim::RunResult r = f.Run();
  EXPECT_NE(r.screen.find("Niepoprawna odpowiedź z kasy\n"), std::string::npos);
  EXPECT_EQ(r.exitStatus, 2);
  // Simulated time, so the bound does not depend on the speed of the host.
  EXPECT_LT(r.endTime, 10 * sim::kSecond);
}

TEST(Run, DataFileErrorsStopBeforeAnyTransfer) {
  const struct {
    const char* tail;
    std::string data;
    const char* line;
  } cases[] = {
      {"1 9600 NOFILE.TXT", kTwoLines, "Błąd otwarcia pliku   NOFILE.TXT"},
      {"1 9600 BAZA.TXT", "\tA\r\nMleko\tB\r\n", "Błędny format pliku BAZA.TXT"},
      {"1 9600 BAZA.TXT", "", "Błędny format pliku BAZA.TXT"},
      {"1 9600 BAZA.TXT",
       "Chl\x1B"
       "eb\tA\r\n",
       "Błędny format pliku BAZA.TXT"},
      {"1 9600 BAZA.TXT", "Chleb\t\x1B\r\n", "Błędny format pliku BAZA.TXT"},
  };
  for (const auto& c : cases) {
    RunFixture f(c.tail, c.data);
    const sim::RunResult r = f.Run();
    const std::string screen = r.screen;
    // Cuts out the last line: the search starts before the final newline. In "a\nb\n" it starts at
    // index 2, finds the newline at 1 and leaves "b\n". With a single line rfind gives npos, and
    // npos + 1 is 0, the whole screen.
    EXPECT_EQ(screen.substr(screen.rfind('\n', screen.size() - 2) + 1), std::string(c.line) + "\n")
        << c.line;
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(f.reg.BytesFromPc().empty());
    // The port was opened before the file was looked at.
    EXPECT_EQ(r.uarts[0].divisor, 12);
    // Bit 0 of modem control is DTR and bit 1 is RTS: the open port has RTS on and DTR off.
    EXPECT_EQ(r.uarts[0].modemControl & 0x03, 0x02);
  }
}

TEST(Run, TooManyRecordsSendsNothing) {
  std::string data;
  // 345 lines, one above the capacity of 344.
  for (int i = 0; i < 345; ++i) data += "Name" + std::to_string(i) + "\tA\r\n";
  RunFixture f("1 19200 BAZA.TXT", data);
  const sim::RunResult r = f.Run();
  EXPECT_NE(r.screen.find("Za dużo rekordów w pliku BAZA.TXT\n"), std::string::npos);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(f.reg.BytesFromPc().empty());
}

TEST(Run, LargestBlockGoesOutWhole) {
  std::string data;
  for (int i = 0; i < 344; ++i) data += "Name" + std::to_string(i) + "\tA\r\n";
  RunFixture f("1 19200 BAZA.TXT", data);
  // DOS 6.22 selects the unpaced transfer. Paced at one byte a tick, these 9980 bytes would take
  // about nine minutes of simulated time.
  f.config.dosMajor = 6;
  f.config.dosMinor = 22;
  const sim::RunResult r = f.Run();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(f.reg.BytesFromPc().size(), 2u + 9978u);
  EXPECT_TRUE(f.reg.BlockComplete());
}

// A fault in opening, reading or closing ends the run with the DOS error code as exit status, and
// nothing is sent. The close error counts even though all the data had been read by then.
TEST(Run, IoErrorsReportTheCodeOnStandardOutput) {
  const struct {
    sim::FileFaults faults;
    uint8_t status;
    const char* code;
  } cases[] = {
      {{.openError = 0, .readFailsAt = 0, .readError = 5, .closeError = 0}, 5, "005"},
      {{.openError = 0, .readFailsAt = 200, .readError = 30, .closeError = 0}, 30, "030"},
      {{.openError = 0, .readFailsAt = {}, .readError = 0, .closeError = 6}, 6, "006"},
  };
  std::string data;
  // Each line has 8 bytes, so 320 in all. A fault at byte 200 therefore strikes after the first
  // 128-byte piece was read, and the one at 0 before anything was.
  for (int i = 0; i < 40; ++i) data += "Name\tA\r\n";  // 320 bytes
  for (const auto& c : cases) {
    RunFixture f("1 9600 BAZA.TXT", data);
    f.config.fileFaults = c.faults;
    const sim::RunResult r = f.Run();
    const std::string out(r.standardOutput.begin(), r.standardOutput.end());
    // "Runtime error " has 14 characters, the code 3 and the blank 1, which makes 18. That blank
    // also begins " at ", hence position 17 below. The address after it is not compared.
    EXPECT_EQ(out.substr(0, 18), std::string("Runtime error ") + c.code + " ") << out;
    EXPECT_EQ(out.find(" at "), 17u);
    EXPECT_EQ(out.substr(out.size() - 3), ".\r\n");
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_TRUE(f.reg.BytesFromPc().empty());
    // The closing line is the one that begins with "Program", so a run that broke off must not
    // show it.
    EXPECT_EQ(r.screen.find("Program"), std::string::npos);
  }
}

TEST(Run, CtrlBreakEndsAtTheNextConsoleLine) {
  // Pressed during the paced transfer: acted on once the closing line is written.
  RunFixture f("1 9600 BAZA.TXT");
  // At one byte per tick of about 55 ms the 62 bytes take over 3 seconds, so half a second falls
  // well inside the transfer.
  f.config.breakAt = 500 * sim::kMillisecond;
  const sim::RunResult r = f.Run();
  EXPECT_EQ(r.exitStatus, 255);
  // The register still gets the whole block: a break must not leave it with half a record.
  EXPECT_TRUE(f.reg.BlockComplete());
  EXPECT_NE(r.screen.find("Program zakończony bezbłędnie\n^C\n"), std::string::npos) << r.screen;
}

// Whole runs on the simulated PC's own copy of a DOS rule (see tests/sim_machine.cpp): they
// test the simulator's console, not platform/dos, whose rules only the DOSBox cases guard.
TEST(SimPcCopyOfDosRules, WholeRunWritesInTheStartColoursWithoutBlink) {
  RunFixture f("1 9600 BAZA.TXT");
  // 0x9E is 0x1E with bit 7, the blink bit, set. The colours stay and only the blinking goes.
  f.config.startAttribute = 0x9E;
  const sim::RunResult r = f.Run();
  // Looks at every cell of the screen, including those without text.
  for (const sim::Cell& cell : r.cells) ASSERT_EQ(cell.attribute, 0x1E);
}

TEST(SimPcCopyOfDosRules, WholeRunSwitchesAGraphicsModeToText) {
  RunFixture f("1 9600 BAZA.TXT");
  f.config.graphicsModeAtStart = true;
  const sim::RunResult r = f.Run();
  EXPECT_FALSE(r.graphicsMode);
  EXPECT_NE(r.screen.find("Program zakończony bezbłędnie\n"), std::string::npos);
}

TEST(Run, BannerEchoesTheFileNameByteForByte) {
  // The file is not on the disk, so the name appears twice, in the banner and in the open error.
  // The literal is split because the "a" would otherwise be read as part of the hex escape.
  RunFixture f(
      "1 9600 \xA9\x88"
      "a.txt");  // "ęła.txt" in code page 852
  const sim::RunResult r = f.Run();
  EXPECT_NE(r.screen.find("z pliku ęła.txt\n"), std::string::npos);
  EXPECT_NE(r.screen.find("Błąd otwarcia pliku   ęła.txt\n"), std::string::npos);
}

}  // namespace

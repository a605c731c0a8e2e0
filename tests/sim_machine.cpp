// The simulated PC around the UARTs: timer delivery through the 8259, clock skipping, the
// BIOS tick count, the checks a real PC cannot make, the screen, DOS services, Ctrl-Break.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cashreg/cash_register.h"
#include "platform/platform.h"
#include "run/run.h"
#include "serial/serial.h"
#include "testbed/pc/sim.h"
#include "text/cp852_utf8.h"

namespace {

// The 8259 mask with every IRQ but the timer's masked.
constexpr uint8_t kOnlyTimerServed = static_cast<uint8_t>(~sim::kTimerIrq);

// The reads themselves move the simulated clock, so a caller may poll this with no other work in
// the loop. C++ does not fix which word is read first, which does not matter here because these
// tests stay below 65536 ticks and the high word stays 0.
uint32_t TickCount() {
  return platform::ReadBiosWord(sim::kBiosTickCount) |
         (static_cast<uint32_t>(platform::ReadBiosWord(sim::kBiosTickCount + 2)) << 16);
}

// Searches all failures recorded so far for a fragment and clears nothing, so one run can be asked
// about several messages.
bool FailedWith(const std::string& text) {
  for (const std::string& f : sim::Failures())
    if (f.find(text) != std::string::npos) return true;
  return false;
}

// Turbo-style views carry a length and no terminating zero, so the length must be passed on; the
// result is a copy that outlives the view.
std::string Bytes(TextView view) {
  return std::string(reinterpret_cast<const char*>(view.bytes), view.length);
}

// The view borrows the string's bytes. A temporary, as in View("x"), lives only to the end of the
// full expression, so pass the view straight into a call and do not keep it. The length is one
// byte: a string of 300 bytes would give a view of 44.
TextView View(const std::string& s) {
  return TextView{reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint8_t>(s.size())};
}

// ---- Timer ---------------------------------------------------------------------------------

TEST(SimTimer, PollingSkipsTheClockToEachTickExactly) {
  sim::MachineConfig config;
  config.firstTickAt = 3 * sim::kMillisecond;
  sim::Boot(config);
  uint32_t seen = TickCount();
  for (int64_t n = 0; n < 2000; ++n) {
    // The empty body is deliberate: unless the BIOS reads in the condition advance virtual time,
    // this loop would never end.
    while (TickCount() == seen) {
    }
    seen = TickCount();
    // TickTime counts from zero, so n = 0 is the first tick, at 3 ms. A negative result would mean
    // that the count changed before its tick was due.
    const sim::Nanoseconds late = sim::Now() - sim::TickTime(config.firstTickAt, n);
    ASSERT_GE(late, 0) << "tick " << n;
    ASSERT_LE(late, sim::kMicrosecond) << "tick " << n;
  }
  EXPECT_EQ(seen, 2000u);
  EXPECT_TRUE(sim::Failures().empty());
}

TEST(SimTimer, ProgramHandlerCountsDownOncePerTickWhileIdling) {
  sim::MachineConfig config;
  sim::Boot(config);
  HookTimer();
  EXPECT_EQ(sim::Pic().mask, kOnlyTimerServed);
  // Set after the handler is installed, since it is the handler that takes one off at each tick.
  LinkState.TickCountdown = 5;
  sim::CallProgram([] {  // inside the program, so that the time limit ends a wait for ever
    while (LinkState.TickCountdown != 0) platform::IdlePass();
  });
  // Index 4 is the fifth tick, the one that brings the countdown from 5 to 0.
  const sim::Nanoseconds fifth = sim::TickTime(config.firstTickAt, 4);
  EXPECT_GE(sim::Now(), fifth);
  EXPECT_LE(sim::Now(), fifth + sim::kMicrosecond);
  EXPECT_EQ(TickCount(), 5u);  // the program's handler keeps the BIOS count running
  // The vector and mask must be given back before Finish, which reports either one left changed as
  // a failure.
  UnhookTimer();
  EXPECT_TRUE(sim::Finish().failures.empty());
}

TEST(SimTimer, SimulatedSecondsPerTickAreBiosRate) {
  // A tick lasts 65536 / 1193182 s, or about 54,925,401.15 ns. Adding up the whole-nanosecond
  // period 1,193,182 times would fall 184,018 ns short of 65536 s, so the last check holds only if
  // TickTime keeps the fraction and does not multiply kTickPeriod.
  EXPECT_EQ(sim::TickTime(0, 1), 54'925'401);
  EXPECT_EQ(sim::kTickPeriod, sim::TickTime(0, 1));
  EXPECT_EQ(sim::TickTime(0, 1'193'182), 65536 * sim::kSecond);
}

// Globals, because the timer body is a plain function pointer and cannot capture; each test resets
// what it checks before time moves.
int handlerRuns = 0;
bool handlerSawInterruptsOn = false;
void CountingHandler() {
  ++handlerRuns;
  // The processor clears the interrupt flag on entering a hardware interrupt, so a handler that
  // does not set it again must find it off.
  if (sim::Pic().interruptsEnabled) handlerSawInterruptsOn = true;
  // Until this write the 8259 holds the timer's request as in service and delivers no further
  // tick.
  platform::WritePort(sim::kPicCommandPort, sim::kPicNonSpecificEoi);
}
// Leaves the timer's request in service, which is what the missing acknowledgement test needs.
void HandlerWithoutEoi() {
  ++handlerRuns;
}

// One way to hold ticks back and the matching way to release them. A runsWhileStopped of 0 also
// tells the test to expect exactly one late run after the release; the control case, which stops
// nothing, skips that check.
struct DeliveryCase {
  const char* name;
  void (*before)();  // what stops delivery for a second
  void (*after)();   // what lets it through again
  int runsWhileStopped;
};

TEST(SimTimer, DeliveryNeedsUnmaskedIrqAndInterruptFlag) {
  const DeliveryCase cases[] = {
      {"masked", [] { platform::WritePort(sim::kPicMaskPort, 0xFF); },
       [] { platform::WritePort(sim::kPicMaskPort, kOnlyTimerServed); }, 0},
      {"interrupts off", [] { platform::DisableInterrupts(); },
       [] { platform::EnableInterrupts(); }, 0},
      {"nothing stops it", [] {}, [] {}, 19},  // ticks at 10 ms, 65 ms, ... 998 ms
  };
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MachineConfig config;
    sim::Boot(config);
    // The body is only what runs behind TimerEntry; it takes effect once the vector points there,
    // a few lines below.
    sim::SetTimerBody(CountingHandler);
    handlerRuns = 0;
    handlerSawInterruptsOn = false;
    // Gives each case the same starting mask; the masked case then overwrites it with 0xFF, and
    // its release writes this value back.
    platform::WritePort(sim::kPicMaskPort, kOnlyTimerServed);
    platform::SetInterruptVector(sim::kTimerVector, platform::TimerEntry());
    c.before();
    sim::AdvanceTime(sim::kSecond);
    EXPECT_EQ(handlerRuns, c.runsWhileStopped);
    c.after();
    // A request held back is served once as soon as it may be; the rest were lost.
    if (c.runsWhileStopped == 0) {
      // Nineteen ticks came due in that second, but the 8259 keeps a single pending request per
      // line, so the release delivers one run. It happens inside after() itself, since no time is
      // advanced in between.
      EXPECT_EQ(handlerRuns, 1);
    }
    EXPECT_FALSE(handlerSawInterruptsOn);
    EXPECT_TRUE(sim::Failures().empty());
  }
}

TEST(SimTimer, HandlerWithoutEndOfInterruptIsCaughtAndBlocksLaterTicks) {
  sim::MachineConfig config;
  sim::Boot(config);
  sim::SetTimerBody(HandlerWithoutEoi);
  handlerRuns = 0;
  platform::SetInterruptVector(sim::kTimerVector, platform::TimerEntry());
  sim::AdvanceTime(sim::kSecond);
  // The first tick at 10 ms runs the handler. The others in that second stay blocked because the
  // timer is still in service.
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_TRUE(FailedWith("without end of interrupt"));
  EXPECT_TRUE(FailedWith("not acknowledged"));
}

TEST(SimTimer, TimerToAnUnknownVectorIsCaught) {
  sim::MachineConfig config;
  sim::Boot(config);
  // An address that belongs to neither the BIOS handler nor the program's entry. The 100 ms that
  // follow hold ticks at about 10 and 65 ms, enough to reach it.
  platform::SetInterruptVector(sim::kTimerVector, FarAddress{0x1234, 0x5678});
  sim::AdvanceTime(100 * sim::kMillisecond);
  EXPECT_TRUE(FailedWith("unknown handler"));
}

// ---- Building the machine ----------------------------------------------------------------

TEST(SimMachine, ConfigurationsItCannotBuildAreRefused) {
  // A UART takes eight ports from its base, so COM1 covers 0x3F8 to 0x3FF. A base of 0x3F1 ends at
  // 0x3F8 and collides by one port, while 0x3F0 ends at 0x3F7 and fits. A base of 0x1E reaches
  // 0x25 and so covers the 8259 at 0x20 and 0x21.
  const struct {
    const char* name;
    int com;  // 1..4, placed at `base`
    sim::UartKind kind;
    uint16_t base;
    int cursorRow;
    const char* refusal;  // nullptr: built
  } cases[] = {
      {"inside COM1's registers", 2, sim::UartKind::Uart16550A, 0x03FC, 0, "COM2"},
      {"on COM1's base", 3, sim::UartKind::Uart16450, 0x03F8, 0, "COM1"},
      {"over COM1's last register", 4, sim::UartKind::Uart8250, 0x03F1, 0, "share"},
      {"right below COM1", 3, sim::UartKind::Uart16450, 0x03F0, 0, nullptr},
      {"over the 8259", 3, sim::UartKind::Uart8250, 0x001E, 0, "8259"},
      // Table entries with nothing behind them: the devices that are there still answer.
      {"an empty entry over the 8259", 3, sim::UartKind::Absent, 0x001E, 0, nullptr},
      {"an empty entry inside COM1's registers", 3, sim::UartKind::Absent, 0x03FC, 0, nullptr},
      {"the cursor below the screen", 1, sim::UartKind::Uart16550A, 0, 25, "cursor"},
      {"the cursor above the screen", 1, sim::UartKind::Uart16550A, 0, -1, "cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the configuration, which keeps only a pointer to it, and made anew for each
    // case so that no transfer state carries over.
    cashreg::CashRegister reg{cashreg::Scenario{}};
    sim::MachineConfig config;
    config.commandTail = " 1 19200 BAZA.TXT";
    config.files["BAZA.TXT"] = {'C', 'h', 'l', 'e', 'b', '\t', 'A', '\r', '\n'};
    config.com[0].peer = &reg;
    config.com[c.com - 1].kind = c.kind;
    config.com[c.com - 1].base = c.base;
    config.startCursorRow = c.cursorRow;
    const std::string error = sim::ConfigError(config);
    // An accepted machine must also work: the program runs a whole transfer on it and has to print
    // its success message, which shows that COM1 and the 8259 still answer.
    if (c.refusal == nullptr) {
      EXPECT_EQ(error, "");
      const sim::RunResult r = sim::Run(config);
      EXPECT_NE(r.screen.find("Program zakończony bezbłędnie"), std::string::npos) << r.screen;
      EXPECT_TRUE(r.failures.empty()) << r.failures.front();
      continue;
    }
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    // Run must refuse with the same text that ConfigError gave. An exception of another type is
    // not caught here and fails the test.
    try {
      sim::Run(config);
      ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& refused) {
      EXPECT_NE(std::string(refused.what()).find(error), std::string::npos) << refused.what();
    }
  }
}

// ---- Checks at the end of a run --------------------------------------------------------------

TEST(SimChecks, ServicesWhileTheTimerHandlerIsInstalledAreFailures) {
  const struct {
    const char* name;
    void (*call)();
  } cases[] = {
      {"console write", [] { platform::WriteLine(View("x")); }},
      {"screen clear", [] { platform::ClearScreen(); }},
      {"DOS version", [] { platform::DosVersion(); }},
      {"file open", [] { platform::OpenFileForReading(View("A.TXT")); }},
      {"standard output", [] { platform::WriteStandardOutput(View("x")); }},
      {"BIOS serial", [] { platform::BiosSerialInitialise(0xFB, 0); }},
  };
  for (const auto& c : cases) {
    sim::MachineConfig config;
    sim::Boot(config);
    HookTimer();
    // The call's own result does not matter, so A.TXT need not exist; making the call while the
    // handler is installed is what gets recorded.
    c.call();
    // Unhooking first keeps the vector and mask checks quiet, so the single failure counted below
    // can only come from the call.
    UnhookTimer();
    EXPECT_EQ(sim::Finish().failures.size(), 1u) << c.name;
  }
  // The counterpart: a vector call with the handler installed, and the same console write once it
  // is removed, must leave no failure.
  sim::MachineConfig config;
  sim::Boot(config);
  HookTimer();
  platform::GetInterruptVector(0x1C);  // vector calls are allowed
  UnhookTimer();
  platform::WriteLine(View("x"));
  EXPECT_TRUE(sim::Finish().failures.empty());
}

TEST(SimChecks, VectorAndMaskNotGivenBackAreFailures) {
  sim::MachineConfig config;
  sim::Boot(config);
  HookTimer();
  const sim::RunResult hooked = sim::Finish();
  // An assertion that ends the test, because the lines below index both entries. Their order
  // counts too: the vector is reported before the mask.
  ASSERT_EQ(hooked.failures.size(), 2u);
  EXPECT_NE(hooked.failures[0].find("vector 08h"), std::string::npos);
  EXPECT_NE(hooked.failures[1].find("mask"), std::string::npos);
  EXPECT_EQ(hooked.vectors[sim::kTimerVector].segment, sim::kProgramTimerEntry.segment);
}

TEST(SimChecks, AWaitThatNeverEndsStopsAtTheTimeLimit) {
  sim::MachineConfig config;
  config.timeLimit = 60 * sim::kSecond;
  sim::Boot(config);
  // With interrupts off no tick can be served, so only the time limit can end the loop.
  const auto status = sim::CallProgram([] {
    platform::DisableInterrupts();
    for (;;) platform::IdlePass();
  });
  // No status alone does not prove a cut-off, since a body that simply returns also gives none;
  // the failure text below tells the two apart.
  EXPECT_FALSE(status.has_value());
  EXPECT_TRUE(FailedWith("time limit"));
  EXPECT_GE(sim::Now(), config.timeLimit);
  EXPECT_LT(sim::Now(), config.timeLimit + sim::kSecond);
}

// ---- Screen ------------------------------------------------------------------------------

// The simulated PC's own copy of a DOS rule (testbed/pc: its console, screen and command
// tail), which the runs on it rely on. These cases test the simulator, not platform/dos: a
// fault in platform/dos/dos_platform.cpp passes them. The DOS platform's code is guarded by
// the DOSBox cases of tests/e2e/e2e.py alone (the command tail, the colours at start, the
// video modes, a line of 80 columns, Ctrl-Break, and in every case that sends the timer
// vector and the 8259 mask during the transfer).
TEST(SimPcCopyOfDosRules, ScreenLinesWrapAtColumn80AndScrollAtTheBottom) {
  sim::Screen screen;
  screen.Reset(false, 0x07, 0, 0);
  // Of the 85 characters, 80 fill row 0 and 5 go to row 1, where columns 5 onwards keep the old
  // attribute 0x07. The line end then moves the cursor to row 2.
  screen.WriteLine(std::string(85, 'a'), 0x1E);
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.At(1, 4), (sim::Cell{'a', 0x1E}));
  EXPECT_EQ(screen.At(1, 5), (sim::Cell{' ', 0x07}));
  screen.WriteLine(std::string(80, 'b'), 0x1E);  // exactly one row: no empty row after it
  EXPECT_EQ(screen.CursorRow(), 3);
  for (int i = 0; i < 22; ++i) screen.WriteLine("line " + std::to_string(i), 0x1E);
  EXPECT_EQ(screen.CursorRow(), 24);
  // 25 rows were written and the cursor passed the bottom: the first row has scrolled away.
  EXPECT_EQ(screen.At(0, 4), (sim::Cell{'a', 0x1E}));
  // The new row 0 is the old row 1, with its five characters and untouched remainder. The row
  // scrolled in at the bottom takes the colour of the line being written, 0x1E, and not 0x07.
  EXPECT_EQ(screen.At(0, 5), (sim::Cell{' ', 0x07}));
  EXPECT_EQ(screen.At(23, 0).character, 'l');
  EXPECT_EQ(screen.At(1, 0).character, 'b');
  EXPECT_EQ(screen.At(24, 0), (sim::Cell{' ', 0x1E}));
}

TEST(SimScreen, RendersCodePage852AsUtf8Trimmed) {
  sim::Screen screen;
  screen.Reset(false, 0x07, 0, 0);
  // The d is written as \x64 because a plain d is a hex digit and would be read as part of the
  // escape before it.
  screen.WriteLine("B\x88\xA5\x64 ", 0x07);  // "Błąd " in code page 852
  screen.WriteLine("", 0x07);
  screen.WriteLine("\xBD\x01", 0x07);
  screen.WriteLine("", 0x07);
  // Blanks at the end of a row and empty rows at the end of the screen are dropped, but the empty
  // row between two texts stays. Byte 0x01 appears as its glyph, not as a control character.
  EXPECT_EQ(screen.Render(), "Błąd\n\nŻ☺\n");
  EXPECT_EQ(cp852::ToUtf8(std::string_view("\x9D\xE0\xFF"), cp852::Controls::Glyphs), "ŁÓ\u00A0");
}

// The simulated PC's copy of a DOS rule (see above): not a test of platform/dos.
TEST(SimPcCopyOfDosRules, ConsoleColoursFromUnderTheCursorWithoutBlink) {
  sim::MachineConfig config;
  // Bit 7 of the attribute is blink; 0x9E without it is 0x1E, the colour expected for both the
  // written line and the cleared screen.
  config.startAttribute = 0x9E;
  // The row just below the three given in startScreen, so the first line written does not
  // overwrite them.
  config.startCursorRow = 3;
  config.startScreen = {"C:\\>dir", "", "C:\\>"};
  sim::Boot(config);
  EXPECT_EQ(sim::ScreenView().Render(), "C:\\>dir\n\nC:\\>\n");
  platform::WriteLine(View("x"));
  EXPECT_EQ(sim::ScreenView().At(3, 0), (sim::Cell{'x', 0x1E}));
  platform::ClearScreen();
  EXPECT_EQ(sim::ScreenView().At(0, 0), (sim::Cell{' ', 0x1E}));
  EXPECT_EQ(sim::ScreenView().Render(), "");
}

TEST(SimScreen, GraphicsModeAtStartIsLeftByTheClear) {
  sim::MachineConfig config;
  config.graphicsModeAtStart = true;
  sim::Boot(config);
  EXPECT_TRUE(sim::ScreenView().GraphicsMode());
  platform::ClearScreen();
  EXPECT_FALSE(sim::ScreenView().GraphicsMode());
  // A cell in the middle is checked so that a clear of the first row alone would not pass.
  EXPECT_EQ(sim::ScreenView().At(12, 40), (sim::Cell{' ', 0x07}));
}

// ---- DOS -------------------------------------------------------------------------------------

// The simulated PC's copy of a DOS rule (see the screen cases): not a test of platform/dos.
TEST(SimPcCopyOfDosRules, CommandTailSplitsAtEveryByteUpToBlank) {
  struct Case {
    std::string tail;
    std::vector<std::string> arguments;
  };
  // Bytes 0x00 to 0x20 all separate arguments and a run of them counts as one; quotes have no
  // special meaning. 0xFF must stay an argument, which a comparison on signed characters would get
  // wrong, since it would see -1. A tail holds at most 127 bytes, so 130 letters are cut to 127.
  const std::vector<Case> cases = {
      {"", {}},
      {" 1 9600 baza.txt", {"1", "9600", "baza.txt"}},
      {"\t2\x01\x02"
       "19200  \"a b\"",
       {"2", "19200", "\"a", "b\""}},
      {std::string("x\0y", 3) + "\x20\xFF", {"x", "y", "\xFF"}},
      {std::string(130, 'z'), {std::string(127, 'z')}},
  };
  for (const Case& c : cases) {
    sim::MachineConfig config;
    config.commandTail = c.tail;
    sim::Boot(config);
    ASSERT_EQ(platform::ArgumentCount(), c.arguments.size()) << c.tail;
    for (size_t i = 0; i < c.arguments.size(); ++i)
      EXPECT_EQ(Bytes(platform::Argument(static_cast<uint8_t>(i + 1))), c.arguments[i]);
    // Arguments count from 1. Number 0 and the number after the last both give an empty view, not
    // an error.
    EXPECT_EQ(platform::Argument(0).length, 0);
    EXPECT_EQ(platform::Argument(static_cast<uint8_t>(c.arguments.size() + 1)).length, 0);
  }
}

TEST(SimDos, VersionIsFiveUnlessSet) {
  sim::MachineConfig config;
  sim::Boot(config);
  EXPECT_EQ(platform::DosVersion(), 0x0005);
  config.dosMajor = 6;
  config.dosMinor = 22;
  sim::Boot(config);
  // The major version is in the low byte and the minor in the high byte: 22 is 0x16, so 6.22 gives
  // 0x1606.
  EXPECT_EQ(platform::DosVersion(), 0x1606);
}

// Reads the whole open file in pieces of `piece` bytes; the error code that stopped it.
uint16_t ReadAll(std::string& out, uint16_t piece) {
  // Bounds `piece`: a caller must not ask for more than 256 bytes at a time.
  uint8_t buffer[256];
  for (;;) {
    // Preset to a value larger than any piece, so a read that reports success without setting the
    // count is caught below.
    uint16_t count = 0xFFFF;
    const uint16_t error = platform::ReadFile(buffer, piece, count);
    // Returns before appending, so after an error `out` holds just the pieces that were read
    // whole.
    if (error != 0) return error;
    EXPECT_LE(count, piece);
    if (count == 0) return 0;
    out.append(reinterpret_cast<char*>(buffer), count);
  }
}

TEST(SimDos, FilesByNameWithoutCaseAndInjectedFaults) {
  const std::string text(300, 'q');
  sim::MachineConfig config;
  config.files["Baza.txt"] = std::vector<uint8_t>(text.begin(), text.end());
  sim::Boot(config);
  EXPECT_EQ(platform::OpenFileForReading(View("nie.txt")), 2);
  ASSERT_EQ(platform::OpenFileForReading(View("BAZA.TXT")), 0);
  std::string got;
  // The 300 bytes arrive as 128, 128 and 44, and a fourth read of 0 bytes marks the end.
  EXPECT_EQ(ReadAll(got, 128), 0);
  EXPECT_EQ(got, text);
  EXPECT_EQ(platform::CloseFile(), 0);

  // With pieces of 128, byte 200 lies in the second one, bytes 128 to 255, so one piece arrives
  // before the error.
  config.fileFaults.readFailsAt = 200;
  config.fileFaults.readError = 30;
  config.fileFaults.closeError = 31;
  sim::Boot(config);
  ASSERT_EQ(platform::OpenFileForReading(View("baza.txt")), 0);
  got.clear();
  EXPECT_EQ(ReadAll(got, 128), 30);
  EXPECT_EQ(got.size(), 128u);  // the piece holding byte 200 failed as a whole
  // Taken before CloseFile, whose own error replaces the stored site; the two failures must be
  // told apart by address.
  const FarAddress readSite = platform::FileErrorSite();
  EXPECT_EQ(platform::CloseFile(), 31);
  EXPECT_FALSE(platform::FileErrorSite().offset == readSite.offset &&
               platform::FileErrorSite().segment == readSite.segment);

  // Clears the read and close faults, leaving the open fault as the only one in force.
  config.fileFaults = sim::FileFaults{};
  config.fileFaults.openError = 5;
  sim::Boot(config);
  EXPECT_EQ(platform::OpenFileForReading(View("baza.txt")), 5);
}

TEST(SimDos, HostFilesFoundWithoutCase) {
  // The process id keeps test processes running at the same time out of each other's directories.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sim_dos_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Dane");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is opened below.
  std::ofstream(dir / "Dane" / "Baza.Txt") << "abc";
  sim::MachineConfig config;
  config.hostDirectory = dir.string();
  sim::Boot(config);
  ASSERT_EQ(platform::OpenFileForReading(View("DANE\\BAZA.TXT")), 0);
  std::string got;
  EXPECT_EQ(ReadAll(got, 2), 0);
  EXPECT_EQ(got, "abc");
  // A missing directory gives 3, path not found, unlike a missing file, which gives 2. A directory
  // named as if it were a file, as in the last case, also gives 2.
  EXPECT_EQ(platform::OpenFileForReading(View("INNE\\BAZA.TXT")), 3);
  EXPECT_EQ(platform::OpenFileForReading(View("c:\\dane\\baza.txt")), 0);
  EXPECT_EQ(platform::OpenFileForReading(View("\\DANE\\BAZA.TXT")), 0);
  EXPECT_EQ(platform::OpenFileForReading(View("DANE")), 2);
  std::filesystem::remove_all(dir);
}

TEST(SimDos, DotDotAtTheRootStaysAtTheRoot) {
  // The drive is `dir/c`; a file beside it must stay out of reach.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sim_dos_root_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "c" / "dane");
  // The two files differ in content, so an escape from the root would show up as "host" even if
  // the open succeeded.
  std::ofstream(dir / "host.txt") << "host";
  std::ofstream(dir / "c" / "baza.txt") << "root";
  sim::MachineConfig config;
  config.hostDirectory = (dir / "c").string();
  sim::Boot(config);
  // Each .. at the root is ignored: DANE\..\..\HOST.TXT becomes HOST.TXT in the root, where there
  // is none, giving 2. DANE\.. names the root directory itself, which is not a file.
  const struct {
    const char* name;
    uint16_t error;
  } cases[] = {
      {"C:\\..\\HOST.TXT", 2},       {"..\\..\\..\\..\\HOST.TXT", 2},
      {"DANE\\..\\..\\HOST.TXT", 2}, {"C:\\..\\..\\BAZA.TXT", 0},  // the root's own file
      {"DANE\\.\\..\\BAZA.TXT", 0},  {"DANE\\..", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::OpenFileForReading(View(c.name)), c.error) << c.name;
    if (c.error != 0) continue;
    std::string got;
    EXPECT_EQ(ReadAll(got, 128), 0);
    EXPECT_EQ(got, "root") << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST(SimDos, AnEmptyFileReadsAsEndOfFile) {
  // The first file of a fresh process: its bytes have no storage at all.
  sim::MachineConfig config;
  // An empty vector may have a null data pointer, so the read must cope with having nothing to
  // copy from.
  config.files["PUSTY.TXT"] = {};
  sim::Boot(config);
  ASSERT_EQ(platform::OpenFileForReading(View("PUSTY.TXT")), 0);
  uint8_t buffer[128];
  uint16_t count = 0xFFFF;
  EXPECT_EQ(platform::ReadFile(buffer, sizeof buffer, count), 0);
  EXPECT_EQ(count, 0);
}

// ---- Ctrl-Break
// ----------------------------------------------------------------------------------

TEST(SimBreak, ActedOnAtTheNextLineAfterItWasPressed) {
  sim::MachineConfig config;
  config.breakAt = 50 * sim::kMillisecond;
  sim::Boot(config);
  const auto status = sim::CallProgram([] {
    platform::WriteLine(View("before"));
    // Ctrl-Break is pressed at 50 ms, within this wait, yet nothing happens until the next console
    // line. That line is still written in full before ^C.
    sim::AdvanceTime(100 * sim::kMillisecond);
    platform::WriteLine(View("after"));
    platform::WriteLine(View("never"));
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(sim::ScreenView().Render(), "before\nafter\n^C\n");
}

TEST(SimBreak, NotSeenWhileTheKeyboardIsMaskedAndEndsTheProcess) {
  sim::MachineConfig config;
  config.breakAt = 50 * sim::kMillisecond;
  sim::Boot(config);
  const auto status = sim::CallProgram([] {
    HookTimer();  // masks the keyboard
    sim::AdvanceTime(100 * sim::kMillisecond);
    // Gives the old mask back, which lets the held keyboard request through. No line follows, so
    // the break is acted on in EndProgram, and its status 255 replaces the 0 asked for.
    UnhookTimer();
    platform::EndProgram(0);
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(sim::ScreenView().Render(), "^C\n");
  // With only the keyboard masked, lines go on until it is served again.
  sim::Boot(config);
  const auto masked = sim::CallProgram([] {
    // 0xBA is 0xB8 with bit 1 set, which masks IRQ 1, the keyboard, and leaves the other lines as
    // they were.
    platform::WritePort(sim::kPicMaskPort, 0xBA);
    sim::AdvanceTime(100 * sim::kMillisecond);
    platform::WriteLine(View("masked"));
    // The pending key is served from here on, but the body ends without another console call, so
    // it returns no status. The break waits for the line written by the next CallProgram.
    platform::WritePort(sim::kPicMaskPort, 0xB8);
  });
  EXPECT_FALSE(masked.has_value());
  EXPECT_EQ(sim::CallProgram([] { platform::WriteLine(View("served")); }), 255);
  EXPECT_EQ(sim::ScreenView().Render(), "masked\nserved\n^C\n");
}

// ---- A whole run -----------------------------------------------------------------------------

TEST(SimRun, PacedTransferOfTheLargestBlockKeepsTickTime) {
  std::string data;
  for (int i = 0; i < kMaxRecords; ++i) data += "Towar " + std::to_string(i) + "\t1\r\n";
  cashreg::CashRegister reg{cashreg::Scenario{}};
  sim::MachineConfig config;
  config.commandTail = " 1 9600 BAZA.TXT";
  config.files["BAZA.TXT"] = std::vector<uint8_t>(data.begin(), data.end());
  config.com[0].peer = &reg;
  const sim::RunResult result = sim::Run(config);
  for (const std::string& f : result.failures) ADD_FAILURE() << f;
  EXPECT_EQ(result.exitStatus, 0);
  // Each record takes 29 bytes on the line however long its name is, with four more bytes around
  // the whole block. Ticks count from zero, so the last byte belongs to the tick with index total
  // - 1.
  EXPECT_EQ(reg.BytesFromPc().size(), 2u + 29u * kMaxRecords + 2u);
  // Under DOS 5.0 every byte waits for its own tick.
  EXPECT_GE(result.endTime, sim::TickTime(config.firstTickAt, 2 + 29 * kMaxRecords + 2 - 1));
  // The divisor is 115200 / 9600 = 12.
  EXPECT_EQ(result.uarts[0].divisor, 12);
  EXPECT_EQ(result.uarts[0].lineControl, 0x1B);
}

}  // namespace

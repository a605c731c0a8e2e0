// The Windows build's platform, whole runs over a stand-in for Windows: the bytes, lines and
// statuses of the DOS program over a COM port with modem lines; the line settings and the modem
// outputs; the refusals at open; Ctrl-C and the console control events; the console's UTF-16
// and the redirected output's UTF-8; the command line. What the Linux build does alike is the
// shared table's (tests/host/host_run_table.cpp: CTS gating, a port without modem lines, a port
// that vanishes, waiting, a suspend).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/front.h"
#include "platform/host/host_system.h"
#include "platform/host/windows/win32.h"
#include "tests/host/run_support.h"
#include "tests/windows/fake_windows.h"

namespace {

using namespace hostfake;

// The line after the port line: the port's device.
const std::string kDevice = "Urządzenie: COM7";

// Lines as a file or a pipe gets them.
std::string Redirected(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Runs with their data files in a folder of their own; port 1 is COM7 with a register.
class WindowsRun : public DataFolderTest {
 protected:
  static winfake::Config Com7(const cashreg::Scenario& scenario = {}) {
    winfake::Config config;
    winfake::Port port;
    port.scenario = scenario;
    config.ports.push_back(port);
    return config;
  }

  winfake::Result Send(const winfake::Config& config, const std::string& data,
                       const std::vector<std::string>& options = {}) {
    const std::vector<std::string> args = SendArguments("COM7", data, options);
    banner_ = kBanner + path_;
    return winfake::Run(config, args);
  }

  std::string banner_;
};

// ---- Whole runs over a port with modem lines ----------------------------------------------

// What Windows adds to the block sent and the port given back (tests/host/host_run_table.cpp):
// the DCB of the DOS program's line, timers of a millisecond, the port by its device name.
TEST_F(WindowsRun, ThePortIsSetAsTheDosProgramSetsItsLine) {
  const winfake::Result r = Send(Com7(ScenarioOf("ack,baud=19200")), kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.baud, 19200u);
  EXPECT_TRUE(r.line8E1);
  EXPECT_EQ(r.rtsControl, RTS_CONTROL_ENABLE) << "RTS held on, not the driver's handshake";
  EXPECT_FALSE(r.otherFlowControl);
  EXPECT_EQ(r.timerPeriod, 1u) << "sleeps of a millisecond";
  EXPECT_EQ(r.opened.front(), "\\\\.\\COM7");
}

// The window runs again and again in one process: every end gives the port, the device's lock
// and the timer's resolution back, so that the next run starts as the first (a lock kept at the
// end left the second Send waiting for good).
host::RunOutcome LastOutcome{};
int BreaksAtByte = -1;  // two presses once the block's byte so numbered was taken
void NoLine(TextView, bool, host::Topic) {}
bool NoText(const char*, size_t, bool) {
  return true;
}
void NoBegin(uint32_t) {}
void ByteTaken(uint32_t sent, uint32_t) {
  if (static_cast<int>(sent) == BreaksAtByte) {
    host::PressBreak();
    host::PressBreak();
  }
}
void NoEnd() {}
void KeepOutcome(const host::RunOutcome& outcome) {
  LastOutcome = outcome;
}
const host::FrontEnd kQuietFront = {NoLine, NoText, NoBegin, ByteTaken, NoEnd, KeepOutcome};

TEST_F(WindowsRun, EveryEndGivesThePortItsLockAndTheTimerBackForTheNextRun) {
  const std::string path = File("baza.txt", kTwoLines);
  struct Case {
    const char* name;
    const char* scenario;
    uint32_t openError;
    int breaksAt;
    host::Ending ending;
  };
  const Case cases[] = {
      {"ok", "ack", 0, -1, host::Ending::Sent},
      {"NAK", "nak", 0, -1, host::Ending::Nak},
      {"no answer", "silent", 0, -1, host::Ending::NoAnswer},
      {"busy", "ack", ERROR_ACCESS_DENIED, -1, host::Ending::Busy},
      {"cut at once", "ack", 0, 10, host::Ending::CancelledAtOnce},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winfake::Config config = Com7(ScenarioOf(c.scenario));
    config.ports[0].openError = c.openError;
    std::vector<host::Ending> endings;
    const winfake::Result r = winfake::Direct(config, [&] {
      for (int run = 0; run < 3; ++run) {
        host::RunRequest request{};
        request.file = path.c_str();
        request.device = "COM7";
        request.baud = 19200;
        BreaksAtByte = c.breaksAt;
        (void)host::RunRequested(kQuietFront, request);
        endings.push_back(LastOutcome.ending);
      }
    });
    BreaksAtByte = -1;
    EXPECT_EQ(endings, std::vector<host::Ending>(3, c.ending));
    EXPECT_EQ(r.lockHeld, 0) << "the device's lock left at every end";
    EXPECT_EQ(r.timerPeriodsHeld, 0) << "every timeBeginPeriod ended";
    if (c.ending == host::Ending::Sent) {
      EXPECT_EQ(r.wire, Bytes(kTwoLinesWire)) << "the last run's block whole";
    }
  }
}

// SetCommState sets DTR and RTS from the DCB: a line change after the outputs were set keeps
// them as the program set them.
TEST_F(WindowsRun, ALineChangeKeepsTheModemOutputs) {
  winfake::Outputs after{};
  winfake::Direct(Com7(), [&] {
    host::sys::OpenDevice("COM7");
    host::sys::SetModemOutputs(false, true);
    host::sys::ConfigureLine({9600, 8, 'E', 1});
    after = winfake::OutputsNow();
    host::sys::CloseDevice(false);
    host::sys::ExitProcess(0);
  });
  EXPECT_TRUE(after.rts);
  EXPECT_FALSE(after.dtr);
}

// Windows gives a COM port to one program at a time: it is opened for exclusive access, and a
// second open is refused as busy.
TEST_F(WindowsRun, APortIsOpenedForExclusiveAccessAndASecondOpenIsBusy) {
  host::sys::DeviceOpenResult first{}, second{};
  const winfake::Result r = winfake::Direct(Com7(), [&] {
    first = host::sys::OpenDevice("COM7");
    second = host::sys::OpenDevice("COM7");
    host::sys::CloseDevice(false);
    host::sys::ExitProcess(0);
  });
  EXPECT_EQ(first.outcome, host::sys::DeviceOpen::Opened);
  EXPECT_EQ(second.outcome, host::sys::DeviceOpen::Busy);
  EXPECT_FALSE(r.sharedOpen) << "share mode 0";
}

// What the register sends after the block waits in the input queue at the end: the drain
// waits for the output queue only, so the end is neither held up nor said to have failed.
TEST_F(WindowsRun, BytesLeftInTheInputQueueDoNotHoldUpTheEnd) {
  const winfake::Result r = Send(Com7(ScenarioOf("ack,noise=0x41")), kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, Redirected({banner_, kPortLine, kDevice, kDone}));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
  EXPECT_FALSE(r.outputPurged);
  EXPECT_LT(r.endMicroseconds, 500000) << "the block takes 36 ms at 19200";
}

// DTR and RTS follow the DCB's fields from the open on: where they were off (DTR_CONTROL_DISABLE)
// the open does not raise DTR, which the run keeps off.
TEST_F(WindowsRun, APortWhoseOutputsWereOffDoesNotSeeDtrRaised) {
  winfake::Config config = Com7();
  config.ports[0].outputsOnAtOpen = false;
  const winfake::Result r = Send(config, kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
  bool rtsOn = false;
  for (const auto& e : r.log) {
    EXPECT_FALSE(e.kind == cashreg::CashRegister::EventKind::Dtr && e.value == 1)
        << "DTR raised at " << e.at << " ns";
    rtsOn = rtsOn || (e.kind == cashreg::CashRegister::EventKind::Rts && e.value == 1);
  }
  EXPECT_TRUE(rtsOn) << "RTS on for the run";
}

// The register's bytes arrive as it sent them: a NUL is not dropped (fNull), nor is anything
// while a register that does not drive DSR leaves it off (fDsrSensitivity); a read returns at
// once with what has arrived.
TEST_F(WindowsRun, TheRegistersBytesArriveAsSent) {
  struct Case {
    const char* name;
    const char* scenario;
    bool dsrWired;
    std::string last;  // the last operator line
  };
  const std::vector<Case> cases = {
      {"NUL as the answer", "other=0x00", true, "Niepoprawna odpowiedź z kasy"},
      {"ACK with DSR off", "ack", false, kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winfake::Config config = Com7(ScenarioOf(c.scenario));
    config.ports[0].dsrWired = c.dsrWired;
    const winfake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.terminal.substr(r.terminal.rfind(kDevice) + kDevice.size() + 2), c.last + "\r\n");
    EXPECT_LT(r.endMicroseconds, 1000000);
  }
}

// ---- The port table and ports that cannot be used -----------------------------------------

TEST_F(WindowsRun, PortNamesMapToTheDeviceNamespace) {
  struct Case {
    std::vector<std::string> options;
    const char* opened;  // the first name CreateFileW was given
  };
  const std::vector<Case> cases = {
      {{}, "\\\\.\\COM1"},
      {{"--com1", "COM7"}, "\\\\.\\COM7"},
      {{"--com1", "com7"}, "\\\\.\\COM7"},
      {{"--com1", "\\\\.\\COM7"}, "\\\\.\\COM7"},
      {{"--com1", "COM12"}, "\\\\.\\COM12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    winfake::Config config = Com7();
    config.ports[0].name = c.opened;
    std::vector<std::string> args = c.options;
    for (const std::string& a :
         {std::string("1"), std::string("19200"), File("baza.txt", kTwoLines)})
      args.push_back(a);
    const winfake::Result r = winfake::Run(config, args);
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.opened.empty());
    EXPECT_EQ(r.opened.front(), c.opened);
    EXPECT_EQ(Bytes(kTwoLinesWire), r.wire);
  }
}

TEST_F(WindowsRun, APortThatCannotBeUsedIsRefusedWithItsLineAndNothingSent) {
  struct Case {
    const char* name;
    std::string com1;  // the --com1 value
    void (*set)(winfake::Port&);
    std::string line;
    std::string next = "";  // a second line
  };
  const auto none = [](winfake::Port&) {};
  const std::vector<Case> cases = {
      {"missing", "COM7", [](winfake::Port& p) { p.openError = ERROR_FILE_NOT_FOUND; },
       "Brak portu szeregowego 1", "Nie znaleziono urządzenia COM7" + kToList},
      {"held by another program", "COM7",
       [](winfake::Port& p) { p.openError = ERROR_ACCESS_DENIED; },
       "Urządzenie COM7 jest zajęte przez inny program"},
      {"no serial port behind the name", "COM7", [](winfake::Port& p) { p.comm = false; },
       "COM7 nie jest portem szeregowym"},
      // Wine opens a port another program holds; setting it then fails with 87.
      {"held by another program, under wine", "COM7",
       [](winfake::Port& p) { p.setStateError = ERROR_INVALID_PARAMETER; },
       "Urządzenie COM7 jest zajęte przez inny program"},
      // Any other number comes with the system's own words for it.
      {"another error", "COM7", [](winfake::Port& p) { p.openError = ERROR_GEN_FAILURE; },
       "Nie można otworzyć urządzenia COM7 (błąd systemu 31: A device attached to the system is "
       "not functioning)"},
      {"another error when the port is set", "COM7",
       [](winfake::Port& p) { p.setStateError = ERROR_DEVICE_NOT_CONNECTED; },
       "Nie można otworzyć urządzenia COM7 (błąd systemu 1167: The device is not connected)"},
      {"an error without a text", "COM7", [](winfake::Port& p) { p.openError = 1234; },
       "Nie można otworzyć urządzenia COM7 (błąd systemu 1234)"},
      // Names that are no port are not opened at all.
      {"a file's name", "C:\\baza.txt", none, "C:\\baza.txt nie jest portem szeregowym"},
      {"a pipe's name", "\\\\.\\pipe\\kasa", none, "\\\\.\\pipe\\kasa nie jest portem szeregowym"},
      {"COM0", "COM0", none, "COM0 nie jest portem szeregowym"},
      // The device namespace: only COM ports' names are opened (\\.\CON is the console).
      {"the console", "\\\\.\\CON", none, "\\\\.\\CON nie jest portem szeregowym"},
      {"the null device", "\\\\.\\nul", none, "\\\\.\\nul nie jest portem szeregowym"},
      {"a disk", "\\\\.\\PhysicalDrive0", none, "\\\\.\\PhysicalDrive0 nie jest portem szeregowym"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winfake::Config config = Com7();
    c.set(config.ports[0]);
    const std::string data = File("baza.txt", kTwoLines);
    const winfake::Result r = winfake::Run(config, {"--com1", c.com1, "1", "19200", data});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> failure = {c.line};
    if (!c.next.empty()) failure.push_back(c.next);
    std::vector<std::string> shown = {kBanner + data, kPortLine, "Urządzenie: " + c.com1};
    shown.insert(shown.end(), failure.begin(), failure.end());
    EXPECT_EQ(r.terminal, Redirected(shown));
    // The failure on standard error, the run's other lines on standard output.
    EXPECT_EQ(r.error, Redirected(failure));
    EXPECT_EQ(r.output, Redirected({kBanner + data, kPortLine, "Urządzenie: " + c.com1}));
    EXPECT_TRUE(r.wire.empty());
    EXPECT_EQ(r.portOpened, r.portClosed) << "a port opened is closed again";
    const std::vector<std::string> opened =
        c.com1 == "COM7" ? std::vector<std::string>{"\\\\.\\COM7"} : std::vector<std::string>{};
    EXPECT_EQ(r.opened, opened);
  }
}

// A port argument that names a port is that port at the given speed, not port 1 at 9600; a
// number is a port of the table as before.
TEST_F(WindowsRun, APortArgumentThatNamesAPortIsThatPort) {
  const std::string data = File("baza.txt", kTwoLines);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // after the banner
  };
  const std::vector<Case> cases = {
      {{"COM7", "19200", data}, 0, {kPortLine, kDevice, kDone}},
      {{"com7", "19200", data}, 0, {kPortLine, "Urządzenie: com7", kDone}},
      {{"\\\\.\\COM7", "19200", data}, 0, {kPortLine, "Urządzenie: \\\\.\\COM7", kDone}},
      // A driver that names its port otherwise: the name the port map lists.
      {{"\\\\.\\CNCA0", "19200", data}, 0, {kPortLine, "Urządzenie: \\\\.\\CNCA0", kDone}},
      {{"\\\\.\\CON", "19200", data},
       1,
       {kPortLine, "Urządzenie: \\\\.\\CON", "\\\\.\\CON nie jest portem szeregowym"}},
      // A wrong speed: the defaults, as on DOS, but still on the port named.
      {{"COM7", "4800", data},
       0,
       {kDefaults, "Port szeregowy: 1, szybkość transmisji: 9600", kDevice, kDone}},
      {{"COM0", "19200", data},
       1,
       {kPortLine, "Urządzenie: COM0", "COM0 nie jest portem szeregowym"}},
      {{"COM8", "19200", data},
       1,
       {kPortLine, "Urządzenie: COM8", "Brak portu szeregowego 1",
        "Nie znaleziono urządzenia COM8" + kToList}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    winfake::Config config = Com7();
    config.ports.push_back(config.ports[0]);
    config.ports.back().name = "\\\\.\\CNCA0";
    const winfake::Result r = winfake::Run(config, c.args);
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> lines = {kBanner + data};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(r.terminal, Redirected(lines));
    EXPECT_EQ(r.wire.empty(), c.status != 0);
  }
}

// A port argument that plainly means a device Windows names otherwise (a path, a Linux
// device's name), or holds a letter at all, is refused before anything is opened, where the DOS
// rule would send to port 1 (COM1, with a register here) at 9600; an invalid argument of no
// letter still takes the defaults.
TEST_F(WindowsRun, APortArgumentThatMeansADeviceNamedOtherwiseIsRefusedBeforeAnythingIsOpened) {
  const std::string data = File("baza.txt", kTwoLines);
  const std::string notWindows =
      " nie jest nazwą portu w Windows; podaj port COMn, np. COM3" + kToList;
  const std::string lettered =
      " nie jest numerem portu; urządzenie podaj opcją --com1 URZĄDZENIE z numerem portu 1, np. "
      "--com1 COM7 1" +
      kToList;
  enum Refusal { kDosRule, kNotWindows, kLettered };
  struct Case {
    std::string port;
    Refusal refusal;
    std::string shown = "";  // the port as the refusal shows it, when not as it is
  };
  for (const Case& c : {Case{"/dev/ttyUSB0", kNotWindows},
                        Case{"dev/ttyS0", kNotWindows},
                        Case{"ttyUSB0", kNotWindows},
                        Case{"ttyS0", kNotWindows},
                        Case{"rfcomm0", kNotWindows},
                        Case{"cu.usbserial", kNotWindows},
                        Case{"\\\\?\\COM7", kNotWindows},
                        Case{"\\\\.COM7", kNotWindows},
                        Case{"C:\\COM7", kNotWindows},
                        Case{"CON", kNotWindows},
                        Case{"nul", kNotWindows},
                        Case{"LPT1", kNotWindows},
                        Case{"aux:", kNotWindows},
                        Case{"PRN", kNotWindows},
                        Case{"CONOUT$", kNotWindows},
                        Case{"COM", kNotWindows},
                        Case{"COM-1", kNotWindows},
                        Case{"COM\uFF12\uFF10\uFF11", kNotWindows, "COM???"},
                        Case{"ACM0", kNotWindows},
                        Case{"serial0", kNotWindows},
                        Case{"abc", kLettered},
                        Case{"TTYUSB0", kLettered},
                        Case{"LPT", kLettered},
                        Case{"LPT\u00B9", kLettered, "LPT?"},
                        Case{" COM1", kLettered},
                        Case{"CONSOLE", kLettered},
                        Case{"NULL", kLettered},
                        Case{"0", kDosRule},
                        Case{"256", kDosRule},
                        Case{"$100", kDosRule},
                        Case{"\"1\"", kDosRule}}) {
    for (const char* speed : {"19200", "4800"}) {
      SCOPED_TRACE(c.port + " " + speed);
      winfake::Config config = Com7(ScenarioOf("ack"));
      config.ports.push_back(config.ports[0]);
      config.ports.back().name = "\\\\.\\COM1";
      const winfake::Result r = winfake::Run(config, {c.port, speed, data});
      std::vector<std::string> lines = {kBanner + data};
      if (c.refusal == kDosRule || speed[0] == '4') lines.push_back(kDefaults);
      if (c.refusal == kDosRule) {
        lines.insert(lines.end(),
                     {"Port szeregowy: 1, szybkość transmisji: 9600", "Urządzenie: COM1", kDone});
        EXPECT_EQ(r.terminal, Redirected(lines));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
        continue;
      }
      lines.push_back(std::string("Port szeregowy: 1, szybkość transmisji: ") +
                      (speed[0] == '4' ? "9600" : speed));
      const std::string shown = c.shown.empty() ? c.port : c.shown;
      lines.push_back("Urządzenie: " + shown);
      EXPECT_EQ(r.output, Redirected(lines));
      EXPECT_EQ(r.error, Redirected({shown + (c.refusal == kLettered ? lettered : notWindows)}));
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.opened.empty()) << "nothing is opened";
      EXPECT_TRUE(r.wire.empty());
    }
  }
}

// ---- Ctrl-C, Ctrl-Break and the console closing -------------------------------------------

// A first Ctrl-C or Ctrl-Break during the transaction lets the block end and says so at once;
// a second one, or the console window closing, ends the run at once and says how much of the
// block can have reached the register.
TEST_F(WindowsRun, CtrlCDuringTheBlockLetsItEndAndASecondOneOrAClosingConsoleEndsAtOnce) {
  const std::string deferred =
      "Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
      "natychmiast\r\n";
  const std::string atOnce = "Przerwano natychmiast: kasa otrzymała najwyżej ";
  struct Case {
    const char* name;
    std::vector<winfake::ControlEvent> events;
    bool deferredLine, atOnceLine;
  };
  const std::vector<Case> cases = {
      {"one Ctrl-C", {{10, CTRL_C_EVENT}}, true, false},
      {"one Ctrl-Break", {{10, CTRL_BREAK_EVENT}}, true, false},
      {"two Ctrl-C", {{10, CTRL_C_EVENT}, {20, CTRL_C_EVENT}}, true, true},
      {"the console window closed", {{20, CTRL_CLOSE_EVENT}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winfake::Config config = Com7();
    config.events = c.events;
    const winfake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.error.rfind(deferred, 0) == 0, c.deferredLine) << r.error;
    if (c.atOnceLine) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.output, Redirected({banner_, kPortLine, kDevice, "^C"}));
      EXPECT_NE(r.error.find(atOnce), std::string::npos) << r.error;
      EXPECT_LT(r.wire.size(), kTwoLinesWire.size());
      EXPECT_TRUE(r.outputPurged);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, Redirected({banner_, kPortLine, kDevice, kDone}));
      EXPECT_EQ(r.error, deferred);
      EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
    }
    EXPECT_TRUE(r.stateRestored && r.portClosed);
  }
}

// ---- The console, the command line, the data file -----------------------------------------

TEST_F(WindowsRun, AConsoleGetsUtf16AndTheProgressLine) {
  winfake::Config config = Com7();
  config.outputIsConsole = true;
  config.errorIsConsole = true;
  const winfake::Result r = Send(config, kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  const std::u16string expected = u"Wydruk kontrolny bazy nazw i stawek z pliku " +
                                  std::u16string(path_.begin(), path_.end()) +
                                  u"\nPort szeregowy: 1, szybkość transmisji: 19200\n"
                                  u"Urządzenie: COM7\n"
                                  u"Program zakończony bezbłędnie\n";
  EXPECT_EQ(r.console, expected);
  EXPECT_NE(r.errorConsole.find(u"\rWysłano 1 z 60 bajtów bloku (1%)"), std::u16string::npos);
  EXPECT_EQ(r.errorConsole.back(), u'\r') << "erased before the last line";
  // A console window 24 columns wide: every state of the line fits in 23 (none wraps).
  config.consoleColumns = 24;
  const winfake::Result narrow = Send(config, kTwoLines);
  EXPECT_EQ(narrow.status, 0);
  EXPECT_NE(narrow.errorConsole.find(u"\rWysłano 60 z 60 (100%)"), std::u16string::npos);
  for (size_t at = 0; at < narrow.errorConsole.size();) {
    const size_t next = narrow.errorConsole.find(u'\r', at + 1);
    const size_t end = next == std::u16string::npos ? narrow.errorConsole.size() : next;
    EXPECT_LE(end - at - 1, 23u) << "at " << at;
    at = end;
  }
}

// A data file another program writes while the run reads it: its size, its last write time or
// its change time is not what it was at open.
TEST_F(WindowsRun, AFileRewrittenWhileItIsReadIsRefused) {
  std::string data;
  for (int i = 0; i < 40; ++i) data += "Towar " + std::to_string(i) + "\tA\r\n";
  for (const int write : {0, 1, 2}) {
    SCOPED_TRACE(write == 0   ? "longer"
                 : write == 1 ? "same size, written later"
                              : "rewritten in place, its time put back");
    winfake::Config config = Com7();
    const std::string* path = &path_;
    config.afterFileRead = [path, write](int n) {
      if (n != 1) return;
      if (write == 0) {
        std::ofstream(*path, std::ios::app) << "Nowy\tB\r\n";
        return;
      }
      RewriteInPlace(*path, write == 1);
    };
    const winfake::Result r = Send(config, data);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, Redirected({"Plik " + path_ +
                                   " zmienił się w trakcie czytania: poczekaj, aż inny program "
                                   "skończy go zapisywać, i spróbuj ponownie"}));
    EXPECT_TRUE(r.wire.empty());
  }
  const winfake::Result still = Send(Com7(), data);
  EXPECT_EQ(still.status, 0);
  EXPECT_EQ(still.wire.size(), 2u + 40 * 29 + 2);
}

TEST_F(WindowsRun, ADevicesNameIsNoDataFile) {
  for (const char* name : {"NUL", "COM2", "com3.txt", "C:\\dane\\CON"}) {
    SCOPED_TRACE(name);
    winfake::Config config = Com7();
    winfake::Port com2;
    com2.name = "\\\\.\\COM2";
    config.ports.push_back(com2);
    const winfake::Result r = winfake::Run(config, {"--com1", "COM7", "1", "19200", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.terminal.substr(r.terminal.rfind("Błąd")),
              std::string("Błąd otwarcia pliku   ") + name +
                  "\r\nPowód: to folder, urządzenie albo plik bez prawa odczytu, a nie plik z "
                  "danymi\r\n");
    EXPECT_EQ(r.opened, std::vector<std::string>{"\\\\.\\COM7"}) << "nothing else was opened";
  }
}

// Started by a double click (the console's only process) the window stays until Enter, at
// every end; from a command prompt, with the input redirected, or when the window is being
// closed, the program ends at once. The status is the run's either way, also when Ctrl-C,
// Ctrl-Break or the window's close ends the prompt instead of Enter.
TEST_F(WindowsRun, ADoubleClickedProgramKeepsItsWindowUntilEnter) {
  const std::u16string prompt = u"Naciśnij Enter, aby zamknąć okno.";
  struct Case {
    const char* name;
    uint32_t processes;
    bool inputIsConsole;
    std::vector<std::string> args;  // empty: a transfer
    std::vector<winfake::ControlEvent> events;
    int status;
    bool waits;
    int64_t atPrompt = -1;  // a control event instead of Enter
  };
  const std::vector<Case> cases = {
      {"double click, no arguments", 1, true, {"-"}, {}, 1, true},
      {"double click, a transfer", 1, true, {}, {}, 0, true},
      {"double click, --version", 1, true, {"--version"}, {}, 0, true},
      {"from a command prompt", 2, true, {}, {}, 0, false},
      {"input redirected", 1, false, {}, {}, 0, false},
      {"the window closed", 1, true, {}, {{20, CTRL_CLOSE_EVENT}}, 255, false},
      {"Ctrl-C at the prompt, no arguments", 1, true, {"-"}, {}, 1, true, CTRL_C_EVENT},
      {"Ctrl-C at the prompt, a transfer", 1, true, {}, {}, 0, true, CTRL_C_EVENT},
      {"Ctrl-Break at the prompt", 1, true, {"-"}, {}, 1, true, CTRL_BREAK_EVENT},
      {"the window closed at the prompt", 1, true, {"-"}, {}, 1, true, CTRL_CLOSE_EVENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winfake::Config config = Com7();
    config.outputIsConsole = true;
    config.consoleProcesses = c.processes;
    config.inputIsConsole = c.inputIsConsole;
    config.events = c.events;
    config.eventWhileReading = c.atPrompt;
    config.typed = c.atPrompt >= 0 ? u"" : u"ok\r\nmore";
    const bool noArguments = c.args == std::vector<std::string>{"-"};
    const winfake::Result r = c.args.empty() ? Send(config, kTwoLines)
                              : noArguments  ? winfake::Run(config, {})
                                             : winfake::Run(config, c.args);
    EXPECT_EQ(r.status, c.status);
    const size_t at = r.console.find(prompt);
    if (c.waits) {
      ASSERT_NE(at, std::u16string::npos);
      EXPECT_EQ(at + prompt.size(), r.console.size()) << "the prompt comes last";
      if (c.atPrompt < 0) {
        EXPECT_GE(r.typedRead, 4u) << "the line with Enter was read";
      }
    } else {
      EXPECT_EQ(at, std::u16string::npos);
      EXPECT_EQ(r.typedRead, 0u);
    }
  }
}

TEST_F(WindowsRun, SlashQuestionMarkShowsTheHelp) {
  const winfake::Result help = winfake::Run({}, {"--help"});
  const winfake::Result asked = winfake::Run({}, {"/?"});
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.output, help.output);
  EXPECT_NE(asked.output.find("--com1"), std::string::npos);
}

TEST_F(WindowsRun, HelpShowsThePortTableOfComPorts) {
  const winfake::Result r = winfake::Run({}, {"--com2", "COM12", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("np. --com1 COM7 dla przejściówki USB\r\n"), std::string::npos);
  EXPECT_NE(r.output.find("  1  COM1\r\n  2  COM12\r\n  3  COM3\r\n  4  COM4\r\n"),
            std::string::npos);
  EXPECT_EQ(r.output.find("\n\n"), std::string::npos) << "every line ends in CR LF";
}

// COMn is read one way, for the port that is opened and for the argument that means a port.
TEST(ComNames, ComAndANumberIsAPortOnlyFromOneTo999WithoutALeadingZero) {
  struct Case {
    const char* name;
    host::sys::ComName read;
  };
  using host::sys::ComName;
  const std::vector<Case> cases = {
      {"COM1", ComName::Port},      {"cOm7", ComName::Port},    {"COM999", ComName::Port},
      {"COM1000", ComName::NoPort}, {"COM0", ComName::NoPort},  {"COM07", ComName::NoPort},
      {"COM1x", ComName::NoPort},   {"COM1 ", ComName::NoPort}, {"COMx", ComName::NotCom},
      {"COM", ComName::NotCom},     {"CON1", ComName::NotCom},  {"\\\\.\\COM1", ComName::NotCom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::sys::ReadComName(c.name), c.read);
    EXPECT_EQ(host::sys::WindowsPortName(c.name), c.read != ComName::NotCom || c.name[0] == '\\');
  }
}

}  // namespace

// The Linux build's platform, whole runs over a stand-in for the kernel: the bytes, lines and
// statuses of the DOS program over a serial device with modem lines; CTS gating and the modem
// outputs; a device that vanishes; the refusals at open; Ctrl-C; encodings and the command line.
// What the Windows build does alike is the shared table's (tests/host/host_run_table.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/host/host_system.h"
#include "serial/serial.h"
#include "tests/host/run_support.h"
#include "tests/linux/fake_os.h"

namespace {

using Lines = std::vector<std::string>;

using namespace hostfake;

// The line after the port line: the port's device.
const std::string kDevice = "Urządzenie: /dev/ttyUSB0";

// Runs with their data files in a folder of their own.
// The count in "Kasa mogła otrzymać najwyżej N z TOTAL bajtów bloku: ..." (the second line
// after a device lost in the block), -1 when the line is not that.
long BlockMayHoldSaid(const std::string& line, size_t total) {
  const std::string head = "Kasa mogła otrzymać najwyżej ";
  const std::string tail = " z " + std::to_string(total) +
                           " bajtów bloku: sprawdź połączenie i "
                           "wydruk kasy, potem wyślij bazę ponownie";
  if (line.rfind(head, 0) != 0 || line.size() <= head.size() + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return -1;
  return std::stol(line.substr(head.size(), line.size() - head.size() - tail.size()));
}

class LinuxRun : public DataFolderTest {
 protected:
  // A register with modem lines on /dev/ttyUSB0, port 1 mapped to it.
  static fake::Config Usb(const cashreg::Scenario& scenario = {}) {
    fake::Config config;
    fake::Device device;
    device.scenario = scenario;
    config.devices.push_back(device);
    return config;
  }

  fake::Result Send(const fake::Config& config, const std::string& data,
                    const std::vector<std::string>& options = {}) {
    return fake::Run(config, SendArguments("/dev/ttyUSB0", data, options));
  }
};

// ---- Whole runs over a device with modem lines --------------------------------------------

// What Linux adds to the block sent and the device given back (tests/host/host_run_table.cpp):
// the settings found at open and the terminal's exclusive mode, which keeps other users out.
TEST_F(LinuxRun, TheRunHoldsTheDeviceExclusiveAndGivesBackItsSettings) {
  const fake::Result r = Send(Usb(), kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.baud, 38400u) << "the settings found at open are restored at the end";
  EXPECT_TRUE(r.exclusiveCleared);
  EXPECT_TRUE(r.exclusiveWhileSending) << "TIOCEXCL keeps other users out during the run";
}

// While the register holds CTS off the chip stops and the kernel's queue fills: the program
// lets it hold at most 16 bytes, so that a second of CTS off is a second, and little is left
// to drop after a timeout.
TEST_F(LinuxRun, TheKernelHoldsAtMost16BytesWhileCtsIsOff) {
  const fake::Result r = Send(Usb(ScenarioOf("ack,cts-pause=20/300ms")), kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
  EXPECT_GT(r.mostQueued, 0u) << "the queue was used";
  EXPECT_LE(r.mostQueued, 16u);
}

// A device that vanishes in the middle of the block: a line, status 2, no hang.
TEST_F(LinuxRun, ADeviceThatVanishesMidBlockEndsTheRunWithStatus2) {
  struct Case {
    fake::Vanish vanish;
    const char* name;
    int64_t afterBytes;
  };
  // Only the modem-line ioctls failing is seen where the link looks at CTS: the first byte of
  // the block, after the answer (the device keeps CTS for the rest).
  for (const Case& c :
       {Case{fake::Vanish::UsbUnplugged, "usb", 20}, Case{fake::Vanish::PtyPeerClosed, "pty", 20},
        Case{fake::Vanish::ModemLinesFail, "modem ioctls", 2}}) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.devices[0].vanishAfterBytes = c.afterBytes;
    config.devices[0].vanish = c.vanish;
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, 2);
    Lines lines = fake::Lines(r.terminal);
    ASSERT_FALSE(lines.empty());
    // How much of the block the register may hold, and what to do: at least what it took.
    const long mayHold = BlockMayHoldSaid(lines.back(), kTwoLinesWire.size() - 2);
    EXPECT_GE(mayHold, static_cast<long>(r.wire.size()) - 2) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, (Lines{kBanner + path_, kPortLine, kDevice, "Timeout nadawania do drukarki",
                            "Utracono połączenie z urządzeniem /dev/ttyUSB0"}));
    EXPECT_LE(r.wire.size(), static_cast<size_t>(c.afterBytes) + 1);
    EXPECT_LT(r.elapsedMicroseconds, 3000000) << "the send timeout is one second";
    EXPECT_TRUE(r.closed);
  }
}

// The register switched off (CTS and DSR, so DCD too, go off) is a send timeout, as on DOS:
// carrier is ignored (CLOCAL), so the kernel does not hang the device up, which would be taken
// for the adapter lost.
TEST_F(LinuxRun, ARegisterThatGoesAwayIsATimeoutNotALostDevice) {
  const fake::Result r = Send(Usb(ScenarioOf("ack,hangup=20")), kTwoLines);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(fake::Lines(r.terminal),
            (Lines{kBanner + path_, kPortLine, kDevice, "Timeout nadawania do drukarki"}));
  EXPECT_FALSE(r.hungUp);
  EXPECT_TRUE(r.settingsRestored && r.closed);
}

// Started without a controlling terminal as a session's leader (setsid, a service), the run
// does not make the device its controlling terminal: the device's hang-up at an unplug would
// send it SIGHUP, and the run would end as if it were killed.
TEST_F(LinuxRun, TheDeviceNeverBecomesTheControllingTerminal) {
  fake::Config config = Usb();
  config.sessionLeader = true;
  config.devices[0].vanishAfterBytes = 20;
  const fake::Result r = Send(config, kTwoLines);
  EXPECT_FALSE(r.controllingTerminal);
  EXPECT_EQ(r.status, 2);
  Lines lines = fake::Lines(r.terminal);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_GE(BlockMayHoldSaid(lines.back(), kTwoLinesWire.size() - 2), 0) << lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, (Lines{kBanner + path_, kPortLine, kDevice, "Timeout nadawania do drukarki",
                          "Utracono połączenie z urządzeniem /dev/ttyUSB0"}));
}

// The port lookup looks only at the port table: no device is opened or even looked at.
TEST_F(LinuxRun, PortExistsTouchesNoDevice) {
  std::vector<bool> exists;
  const fake::Result r = fake::Direct(Usb(), [&] {
    host::ResetOptions();
    host::Options.ports[0] = "/dev/ttyUSB0";
    for (const uint8_t port : {0, 1, 2, 4, 5, 255}) {
      LinkSettings.PortNumber = port;
      exists.push_back(PortExists());
    }
    host::sys::ExitProcess(0);
  });
  EXPECT_EQ(exists, (std::vector<bool>{false, true, true, true, false, false}));
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.systemCalls, 0u);
}

// ---- Devices that cannot be used ----------------------------------------------------------

TEST_F(LinuxRun, ADeviceThatCannotBeUsedIsRefusedWithItsLineAndNothingSent) {
  struct Case {
    const char* name;
    void (*set)(fake::Device&);
    std::string line;
    std::string next = "";  // a second line
  };
  const std::string ownerOnly =
      "Brak uprawnień do urządzenia /dev/ttyUSB0: uprawnienia urządzenia nie pozwalają na dostęp "
      "nikomu poza właścicielem";
  const std::vector<Case> cases = {
      {"missing", [](fake::Device& d) { d.statError = ENOENT; }, "Brak portu szeregowego 1",
       "Nie znaleziono urządzenia /dev/ttyUSB0" + kToList},
      {"no UART behind the name", [](fake::Device& d) { d.openError = EIO; },
       "Brak portu szeregowego 1", "Nie znaleziono urządzenia /dev/ttyUSB0" + kToList},
      {"permission, crw-rw---- root dialout", [](fake::Device& d) { d.openError = EACCES; },
       "Brak uprawnień do urządzenia /dev/ttyUSB0: użytkownik musi należeć do grupy dialout",
       "Dołączenie do grupy: sudo usermod -aG dialout $USER, potem wyloguj się i zaloguj "
       "ponownie"},
      {"permission, a group without a name",
       [](fake::Device& d) {
         d.openError = EACCES;
         d.group = 4321;
       },
       "Brak uprawnień do urządzenia /dev/ttyUSB0: użytkownik musi należeć do grupy 4321",
       "Dołączenie do grupy: sudo usermod -aG 4321 $USER, potem wyloguj się i zaloguj ponownie"},
      {"permission, crw------- root root",
       [](fake::Device& d) {
         d.openError = EACCES;
         d.group = 0;
         d.permissions = 0600;
       },
       ownerOnly},
      {"permission, crw-rw---- root root",
       [](fake::Device& d) {
         d.openError = EACCES;
         d.group = 0;
       },
       ownerOnly},
      {"permission, crw-r----- root dialout",
       [](fake::Device& d) {
         d.openError = EACCES;
         d.permissions = 0640;
       },
       ownerOnly},
      // Joining the terminals' group would open every terminal.
      {"permission, crw--w---- another user tty",
       [](fake::Device& d) {
         d.openError = EACCES;
         d.group = 5;
         d.permissions = 0620;
       },
       "Brak uprawnień do urządzenia /dev/ttyUSB0: to urządzenie terminala (grupa tty)",
       "Poproś administratora o dostęp do tego jednego urządzenia (np. regułą udev); dołączenie "
       "do grupy tty dałoby dostęp do wszystkich terminali"},
      {"a folder on the path closed to the user", [](fake::Device& d) { d.statError = EACCES; },
       "Brak uprawnień do urządzenia /dev/ttyUSB0"},
      {"held exclusively by another program", [](fake::Device& d) { d.openError = EBUSY; },
       "Urządzenie /dev/ttyUSB0 jest zajęte przez inny program"},
      {"locked by another run", [](fake::Device& d) { d.lockedByOther = true; },
       "Urządzenie /dev/ttyUSB0 jest zajęte przez inny program"},
      {"not a terminal", [](fake::Device& d) { d.terminal = false; },
       "/dev/ttyUSB0 nie jest portem szeregowym"},
      {"not a device", [](fake::Device& d) { d.characterDevice = false; },
       "/dev/ttyUSB0 nie jest portem szeregowym"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    c.set(config.devices[0]);
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, 1);
    Lines failure{c.line};
    if (!c.next.empty()) failure.push_back(c.next);
    Lines shown{kBanner + path_, kPortLine, kDevice};
    shown.insert(shown.end(), failure.begin(), failure.end());
    EXPECT_EQ(fake::Lines(r.terminal), shown);
    // The failure on standard error, the run's other lines on standard output.
    EXPECT_EQ(fake::Lines(r.error), failure);
    EXPECT_EQ(fake::Lines(r.output), (Lines{kBanner + path_, kPortLine, kDevice}));
    EXPECT_TRUE(r.wire.empty());
    EXPECT_EQ(r.opened, r.closed) << "a device opened is closed again";
  }
}

// Only terminals that are lines are taken: the console, the virtual terminals, /dev/tty and
// /dev/ptmx are refused before they are opened; pseudo-terminal slaves and serial lines work.
TEST_F(LinuxRun, OnlyTerminalsThatAreSerialLinesAreTakenAsPorts) {
  struct Case {
    const char* name;
    unsigned major, minor;
    bool port;
  };
  for (const Case& c : {Case{"/dev/tty0", 4, 0, false}, Case{"/dev/tty1", 4, 1, false},
                        Case{"/dev/tty63", 4, 63, false}, Case{"/dev/tty", 5, 0, false},
                        Case{"/dev/console", 5, 1, false}, Case{"/dev/ptmx", 5, 2, false},
                        Case{"/dev/null", 1, 3, false}, Case{"/dev/ttyS0", 4, 64, true},
                        Case{"/dev/ttyS31, the range's last", 4, 95, true},
                        Case{"/dev/ttyS32, beyond it", 4, 96, false},
                        Case{"/dev/ttyAMA0, a driver of one line", 204, 64, true},
                        Case{"/dev/ttyAMA1, beyond it", 204, 65, false},
                        Case{"/dev/pts/3", 136, 3, true}, Case{"/dev/ttyACM0", 166, 0, true}}) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.devices[0].major = c.major;
    config.devices[0].minor = c.minor;
    config.devices[0].terminal = c.port;
    if (!c.port) {
      // What no line is, is settled before any lock is looked at: locks of other runs are
      // never seen (and no lock file made) for it.
      config.devices[0].lockedByOther = true;
      config.lockFiles["LCK..ttyUSB0"] = "      1234\n";
      config.alive = {1234};
    }
    const fake::Result r = Send(config, kTwoLines);
    if (c.port) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.terminal), (Lines{kBanner + path_, kPortLine, kDevice,
                                              "/dev/ttyUSB0 nie jest portem szeregowym"}));
    EXPECT_FALSE(r.opened) << "refused before it is opened";
    EXPECT_EQ(r.lockFiles.size(), 1u);
  }
}

// The operator's own terminal is no register: the controlling terminal, or the terminal of a
// standard stream, is refused before it is opened, as by its device number.
TEST_F(LinuxRun, TheProgramsOwnTerminalIsRefusedAsNoSerialLine) {
  struct Case {
    const char* name;
    void (*set)(fake::Config&);
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the controlling terminal", [](fake::Config& c) { c.controllingTerminal = "/dev/ttyUSB0"; },
       true},
      {"standard input", [](fake::Config& c) { c.streamTerminals[0] = "/dev/ttyUSB0"; }, true},
      {"standard error", [](fake::Config& c) { c.streamTerminals[2] = "/dev/ttyUSB0"; }, true},
      {"the standard streams through another name of the device",
       [](fake::Config& c) {
         c.links["/dev/serial0"] = "/dev/ttyUSB0";
         c.streamTerminals[1] = "/dev/serial0";
       },
       true},
      {"another terminal of the same driver",
       [](fake::Config& c) { c.controllingTerminal = c.streamTerminals[0] = "/dev/ttyUSB1"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.devices[0].minor = 300;  // beyond 255: the kernel's number spreads the minor's bits
    fake::Device other;
    other.path = "/dev/ttyUSB1";
    other.minor = 44;  // 300's low byte
    config.devices.push_back(other);
    c.set(config);
    const fake::Result r = Send(config, kTwoLines);
    if (!c.refused) {
      EXPECT_EQ(r.status, 0) << r.error;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.error), Lines{"/dev/ttyUSB0 nie jest portem szeregowym"});
    EXPECT_FALSE(r.opened);
  }
}

// The kernel's console (console=ttyS0: /proc/consoles lists 4:64) is refused before it is
// opened, port 1's default too: the system writes its messages there. Another line of the
// same driver is a port.
TEST_F(LinuxRun, TheKernelsConsoleIsNeverAPort) {
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "the console" : "another line");
    fake::Config config;
    fake::Device device;
    device.path = "/dev/ttyS0";
    device.major = 4;
    device.minor = 64;
    config.devices.push_back(device);
    config.consoles = console ? "tty0                 -WU (EC p  )    4:7\n"
                                "ttyS0                -W- (EC p a)    4:64\n"
                              : "ttyS1                -W- (EC p a)    4:65\n";
    const std::string data = File("baza.txt", kTwoLines);
    const fake::Result r = fake::Run(config, {"1", "19200", data});
    if (!console) {
      EXPECT_EQ(r.status, 0) << r.error;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.terminal),
              (Lines{kBanner + data, kPortLine, "Urządzenie: /dev/ttyS0",
                     "Urządzenie /dev/ttyS0 to konsola systemu, nie port kasy; podaj port kasy "
                     "opcją --com1, porty obecne w systemie pokazuje tolvek --list"}));
    EXPECT_FALSE(r.opened) << "its open would set the console's line";
    EXPECT_TRUE(r.lockFiles.empty());
  }
}

// A port argument that names a device is that device at the given speed, not port 1 at 9600
// (whose /dev/ttyS0 is missing here); a number is a port of the table as before.
TEST_F(LinuxRun, APortArgumentThatNamesADeviceIsThatDevice) {
  const std::string data = File("baza.txt", kTwoLines);
  struct Case {
    std::vector<std::string> args;
    int status;
    Lines lines;  // after the banner
  };
  const std::vector<Case> cases = {
      {{"/dev/ttyUSB0", "19200", data}, 0, {kPortLine, kDevice, kDone}},
      // A wrong speed: the defaults, as on DOS, but still on the device named.
      {{"/dev/ttyUSB0", "4800", data},
       0,
       {kDefaults, "Port szeregowy: 1, szybkość transmisji: 9600", kDevice, kDone}},
      {{"--com1", "/dev/ttyS1", "/dev/ttyUSB0", "19200", data}, 0, {kPortLine, kDevice, kDone}},
      {{"/dev/ttyUSB7", "19200", data},
       1,
       {kPortLine, "Urządzenie: /dev/ttyUSB7", "Brak portu szeregowego 1",
        "Nie znaleziono urządzenia /dev/ttyUSB7" + kToList}},
      {{"--com1", "/dev/ttyUSB0", "1", "19200", data}, 0, {kPortLine, kDevice, kDone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    fake::Config config = Usb();
    fake::Device absent;
    for (const char* path : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB7"}) {
      absent.path = path;
      absent.statError = ENOENT;
      config.devices.push_back(absent);
    }
    const fake::Result r = fake::Run(config, c.args);
    EXPECT_EQ(r.status, c.status);
    Lines lines = {kBanner + data};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(fake::Lines(r.terminal), lines);
    EXPECT_EQ(r.wire.empty(), c.status != 0);
  }
}

// A port argument that plainly means a device Linux names otherwise, or holds a letter at all,
// is refused before anything is opened, where the DOS rule would send to port 1 (/dev/ttyS0,
// with a register here) at 9600; an invalid argument of no letter still takes the defaults and
// goes there.
TEST_F(LinuxRun, APortArgumentThatMeansADeviceNamedOtherwiseIsRefusedBeforeAnythingIsOpened) {
  const std::string data = File("baza.txt", kTwoLines);
  const std::string windows =
      " to nazwa portu w Windows; podaj urządzenie, np. /dev/ttyS0 lub /dev/ttyUSB0" + kToList;
  const std::string outside = " nie leży w /dev/; urządzenie spoza /dev/ podaj opcją --com1 ";
  const std::string kById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const std::string lettered =
      " nie jest numerem portu; urządzenie podaj opcją --com1 URZĄDZENIE z numerem portu 1, np. "
      "--com1 /dev/ttyUSB0 1" +
      kToList;
  const std::string kByPath = "pci-0000:00:14.0-usb-0:2:1.0-port0";
  struct Case {
    std::string port;
    std::string line;  // the refusal; "" when the DOS rule reads it
  };
  const std::vector<Case> cases = {
      {"ttyUSB0", "ttyUSB0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyUSB0"},
      {"ttyS1", "ttyS1 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyS1"},
      {"ttyACM0", "ttyACM0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyACM0"},
      {"ttyAMA0", "ttyAMA0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyAMA0"},
      {"rfcomm0", "rfcomm0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/rfcomm0"},
      {"cu.usbserial", "cu.usbserial wygląda na nazwę urządzenia; podaj ścieżkę /dev/cu.usbserial"},
      {"dev/ttyUSB0", "dev/ttyUSB0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyUSB0"},
      {"serial0", "serial0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/serial0"},
      {"lp0", "lp0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/lp0"},
      {"ACM0", "ACM0 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyACM0"},
      {"USB1", "USB1 wygląda na nazwę urządzenia; podaj ścieżkę /dev/ttyUSB1"},
      // Entries that exist here: /dev/modem and an adapter in /dev/serial/by-id and by-path.
      {"modem", "modem wygląda na nazwę urządzenia; podaj ścieżkę /dev/modem"},
      {kById, kById + " wygląda na nazwę urządzenia; podaj ścieżkę /dev/serial/by-id/" + kById},
      {kByPath,
       kByPath + " wygląda na nazwę urządzenia; podaj ścieżkę /dev/serial/by-path/" + kByPath},
      {"COM7", "COM7" + windows},
      {"com1", "com1" + windows},
      {"Com12:", "Com12:" + windows},
      {"\\\\.\\COM3", "\\\\.\\COM3" + windows},
      {"/tmp/ttyV0", "/tmp/ttyV0" + outside + "/tmp/ttyV0 z numerem portu 1"},
      {"./ttyUSB0", "./ttyUSB0" + outside + "./ttyUSB0 z numerem portu 1"},
      {"/devices/ttyV0", "/devices/ttyV0" + outside + "/devices/ttyV0 z numerem portu 1"},
      // A letter, after blanks or in any case: no port number, and no device named so here.
      {" ttyUSB0", " ttyUSB0" + lettered},
      {" COM7", " COM7" + lettered},
      {"TTYUSB0", "TTYUSB0" + lettered},
      {"usb0", "usb0" + lettered},
      {"S0", "S0" + lettered},
      {"abc", "abc" + lettered},
      {"COM", "COM" + lettered},
      {"cu", "cu" + lettered},
      {"lp", "lp" + lettered},
      {"ACM", "ACM" + lettered},
      {"modem2", "modem2" + lettered},
      {"1x", "1x" + lettered},
      {"ł1", "ł1" + lettered},
      // The DOS rule: the defaults, port 1 at 9600.
      {"0", ""},
      {"256", ""},
      {"$100", ""},
      {"9600.0", ""},
      {"\"1\"", ""},
      {"1¹", ""},
      {".", ""},
      {"..", ""},  // /dev/.. exists, and names no device
  };
  for (const Case& c : cases) {
    for (const char* speed : {"19200", "4800"}) {
      SCOPED_TRACE(c.port + " " + speed);
      fake::Config config = Usb(ScenarioOf("ack"));
      for (const std::string& path :
           {std::string("/dev/modem"), "/dev/serial/by-id/" + kById,
            "/dev/serial/by-path/" + kByPath, std::string("/dev/ttyS0")}) {
        config.devices.push_back(config.devices[0]);
        config.devices.back().path = path;
      }
      const fake::Result r = fake::Run(config, {c.port, speed, data});
      Lines lines = {kBanner + data};
      if (c.line.empty() || speed[0] == '4') lines.push_back(kDefaults);
      if (c.line.empty()) {
        lines.insert(lines.end(), {"Port szeregowy: 1, szybkość transmisji: 9600",
                                   "Urządzenie: /dev/ttyS0", kDone});
        EXPECT_EQ(fake::Lines(r.terminal), lines);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
        continue;
      }
      lines.push_back(std::string("Port szeregowy: 1, szybkość transmisji: ") +
                      (speed[0] == '4' ? "9600" : speed));
      lines.push_back("Urządzenie: " + c.port);
      EXPECT_EQ(fake::Lines(r.output), lines);
      EXPECT_EQ(fake::Lines(r.error), Lines{c.line});
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(r.opened) << "nothing is opened";
      EXPECT_TRUE(r.wire.empty());
    }
  }
}

// ---- Locks: checked before the open, which would raise DTR and RTS under their holder -----

// Who holds it is named where it is known: the process its lock file names, or one that has
// it open without any lock.
TEST_F(LinuxRun, ADeviceHeldByAnotherIsRefusedWithoutBeingOpened) {
  const std::string busy = "Urządzenie /dev/ttyUSB0 jest zajęte przez inny program";
  const std::string lockFile = ": plik blokady /var/lock/LCK..ttyUSB0 należy do programu ";
  const fake::Process minicom{1234, "minicom", {}};
  const fake::Process modemManager{612, "ModemManager", {"/dev/null", "/dev/ttyUSB0"}};
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0";
  const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  struct Case {
    const char* name;
    std::function<void(fake::Config&)> set;
    std::string line;
    std::string port = "/dev/ttyUSB0";
  };
  std::vector<Case> cases = {
      {"an advisory lock of another process",
       [](fake::Config& c) { c.devices[0].lockedByOther = true; }, busy},
      {"an advisory lock, and a lock file naming a dead process",
       [](fake::Config& c) {
         c.devices[0].lockedByOther = true;
         c.lockFiles["LCK..ttyUSB0"] = "      9999\n";
       },
       busy},
      {"the lock file of a living process",
       [&](fake::Config& c) {
         c.lockFiles["LCK..ttyUSB0"] = "      1234\n";
         c.processes = {minicom};
       },
       busy + lockFile + "minicom (PID 1234)"},
      {"the lock file of another user's process (kill says EPERM)",
       [&](fake::Config& c) {
         c.lockFiles["LCK..ttyUSB0"] = "      1234\n";
         c.processes = {minicom};
         c.processes[0].otherUser = true;
       },
       busy + lockFile + "minicom (PID 1234)"},
      {"a lock file being written (no number yet)",
       [&](fake::Config& c) {
         c.lockFileWriters["LCK..ttyUSB0"] = {"", "      1234\n", 30000};
         c.processes = {minicom};
       },
       busy + lockFile + "minicom (PID 1234)"},
      {"a lock file being written (blanks only yet)",
       [&](fake::Config& c) {
         c.lockFileWriters["LCK..ttyUSB0"] = {"      ", "      1234\n", 30000};
         c.processes = {minicom};
       },
       busy + lockFile + "minicom (PID 1234)"},
      {"another run of tolvek: its advisory lock, and its lock file naming it",
       [&](fake::Config& c) {
         c.devices[0].lockedByOther = true;
         c.lockFiles["LCK..ttyUSB0"] = "      1234\n";
         c.processes = {{1234, "tolvek", {"/dev/ttyUSB0"}}};
       },
       busy + lockFile + "tolvek (PID 1234)"},
      {"the lock file of the device a by-id link names",
       [&](fake::Config& c) {
         c.links[byId] = "/dev/ttyUSB0";
         c.lockFiles["LCK..ttyUSB0"] = "      1234\n";
         c.processes = {minicom};
       },
       "Urządzenie " + byId + " jest zajęte przez inny program" + lockFile + "minicom (PID 1234)",
       byId},
      {"the lock file of the device a by-path link names",
       [&](fake::Config& c) {
         c.links[byPath] = "/dev/ttyUSB0";
         c.lockFiles["LCK..ttyUSB0"] = "      1234\n";
         c.processes = {minicom};
       },
       "Urządzenie " + byPath + " jest zajęte przez inny program" + lockFile + "minicom (PID 1234)",
       byPath},
      {"held open without a lock",
       [&](fake::Config& c) {
         // Another user's process before it, whose descriptors are closed: looked past.
         c.processes = {{500, "cron", {"/dev/ttyUSB0"}, true}, minicom, modemManager};
       },
       busy + ": jest otwarte przez program ModemManager (PID 612)"},
      {"held open through a by-id link",
       [&](fake::Config& c) {
         c.links[byId] = "/dev/ttyUSB0";
         c.processes = {{77, "picocom", {byId}}};
       },
       busy + ": jest otwarte przez program picocom (PID 77)"},
      {"held open by another user's process, seen by root",
       [&](fake::Config& c) {
         c.processes = {modemManager};
         c.processes[0].otherUser = true;
         c.root = true;
       },
       busy + ": jest otwarte przez program ModemManager (PID 612)"},
      {"held open by a process with control bytes in its name",
       [](fake::Config& c) {
         c.processes = {{90,
                         "a\x1b]0;X\x07"
                         "b\xc5\x82",
                         {"/dev/ttyUSB0"}}};
       },
       busy + ": jest otwarte przez program a?]0;X?b?? (PID 90)"},
  };
  // The forms other serial programs write a living process's number in (1234 is 0x04D2).
  for (const auto& [form, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"%10d name user", "      1234 minicom root\n"},
           {"%10d CR LF", "      1234\r\n"},
           {"TAB %d", "\t1234\n"},
           {"%10d without a newline", "      1234"},
           {"%d in 4 bytes of text", "1234"},
           {"a 4-byte binary number", std::string("\xd2\x04\x00\x00", 4)}})
    cases.push_back({form,
                     [&minicom, bytes = bytes](fake::Config& c) {
                       c.lockFiles["LCK..ttyUSB0"] = bytes;
                       c.processes = {minicom};
                     },
                     busy + lockFile + "minicom (PID 1234)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    c.set(config);
    const auto before = config.lockFiles;
    std::vector<std::string> args = {"--com1", c.port, "1", "19200", File("baza.txt", kTwoLines)};
    const fake::Result r = fake::Run(config, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.terminal),
              (Lines{kBanner + args.back(), kPortLine, "Urządzenie: " + c.port, c.line}));
    EXPECT_FALSE(r.opened) << "the open would have raised DTR and RTS under the holder";
    if (config.lockFileWriters.empty())
      EXPECT_EQ(r.lockFiles, before) << "another's lock file is left as it was";
    else
      EXPECT_EQ(r.lockFiles.at("LCK..ttyUSB0"), "      1234\n") << "the writer's file is left";
  }
}

// What the look for holders cannot or need not see lets the run go on: another user's
// process (its descriptors are closed to an ordinary user), a pseudo-terminal, which its
// other end holds by design, and processes that hold other devices.
TEST_F(LinuxRun, WhatTheLookForHoldersDoesNotSeeLetsTheRunGoOn) {
  struct Case {
    const char* name;
    void (*set)(fake::Config&);
  };
  const std::vector<Case> cases = {
      {"another user's process, not root",
       [](fake::Config& c) {
         c.processes = {{612, "ModemManager", {"/dev/ttyUSB0"}, true}};
       }},
      {"a pseudo-terminal held by its other end",
       [](fake::Config& c) {
         c.devices[0].major = 136;
         c.devices[0].minor = 5;
         c.processes = {{300, "kasa-sim", {"/dev/ptmx", "/dev/ttyUSB0"}}};
       }},
      {"processes that hold other devices",
       [](fake::Config& c) {
         fake::Device other;
         other.path = "/dev/ttyUSB1";
         other.minor = 1;
         c.devices.push_back(other);
         c.processes = {{300, "picocom", {"/dev/null", "/dev/ttyUSB1"}}, {301, "bash", {}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    c.set(config);
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
  }
}

// Without /proc nothing is seen before the open: the run's own flock, exclusive, refuses a
// device another process holds any lock on, as busy.
TEST_F(LinuxRun, WithoutProcTheRunsExclusiveFlockRefusesADeviceLockedByAnother) {
  struct Case {
    const char* name;
    bool shared;
  };
  for (const Case& c : {Case{"an exclusive lock (another run)", false},
                        Case{"a shared lock of another program", true}}) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.procMounted = false;
    (c.shared ? config.devices[0].sharedLockByOther : config.devices[0].lockedByOther) = true;
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.error),
              (Lines{"Urządzenie /dev/ttyUSB0 jest zajęte przez inny program"}));
    EXPECT_TRUE(r.wire.empty());
    EXPECT_TRUE(r.opened && r.closed);
    EXPECT_FALSE(r.exclusiveAtEnd);
    EXPECT_TRUE(r.lockFiles.empty()) << "this run's lock file removed";
  }
}

TEST_F(LinuxRun, ADeviceInAnotherProgramsExclusiveModeIsRefusedAndItsModeKept) {
  // Only root gets past the exclusive mode at open.
  fake::Config config = Usb();
  config.devices[0].exclusiveByOther = true;
  config.root = true;
  const fake::Result r = Send(config, kTwoLines);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake::Lines(r.terminal).back(),
            "Urządzenie /dev/ttyUSB0 jest zajęte przez inny program");
  EXPECT_TRUE(r.wire.empty());
  EXPECT_TRUE(r.closed);
  EXPECT_FALSE(r.exclusiveCleared) << "the other program's exclusive mode is its own";
  EXPECT_TRUE(r.exclusiveAtEnd);
  EXPECT_TRUE(r.lockFiles.empty());
}

TEST_F(LinuxRun, TheLockFileIsHeldForTheRunAndRemovedOnlyWhenThisRunMadeIt) {
  const std::string own = "      4242\n";
  struct Case {
    const char* name;
    void (*set)(fake::Config&);
    int status;
    bool heldAtOpen;  // the device was opened under this run's lock file
  };
  const std::vector<Case> cases = {
      {"a free device", [](fake::Config&) {}, 0, true},
      {"a stale lock file of a dead process",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "      9999\n"; }, 0, true},
      {"a lock file naming this run's own number, left by an earlier process",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "      4242\n"; }, 0, true},
      {"a lock file that names no process: words",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "hello world\n"; }, 0, true},
      {"a stale lock file of a dead process: %10d name user",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "      9999 minicom root\n"; }, 0, true},
      {"... a 4-byte binary number (9999 is 0x270F)",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = std::string("\x0f\x27\x00\x00", 4); }, 0,
       true},
      {"... a 4-byte binary 0",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = std::string(4, '\0'); }, 0, true},
      {"... 5 bytes holding a NUL",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = std::string("\xd2\x04\x00\x00\n", 5); },
       0, true},
      {"a living process's lock file removed between the create and the read",
       [](fake::Config& c) {
         c.lockFiles["LCK..ttyUSB0"] = "      1234\n";
         c.lockFilesRemovedAtRead = {"LCK..ttyUSB0"};
       },
       0, true},
      {"... empty", [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = ""; }, 0, true},
      {"... 0", [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "0\n"; }, 0, true},
      {"... -1", [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "-1\n"; }, 0, true},
      {"... 20 digits",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "12345678901234567890\n"; }, 0, true},
      {"... a number beyond the largest process number",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "   4194305\n"; }, 0, true},
      {"... 2^32 + 1234, as a 32-bit number the living 1234",
       [](fake::Config& c) { c.lockFiles["LCK..ttyUSB0"] = "4294968530\n"; }, 0, true},
      {"a refusal after the lock file was made",
       [](fake::Config& c) { c.devices[0].terminal = false; }, 1, true},
      {"a device that cannot be opened", [](fake::Config& c) { c.devices[0].openError = EIO; }, 1,
       true},
      {"the lock folder not writable", [](fake::Config& c) { c.lockFolderWritable = false; }, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.lockFiles["LCK..ttyS0"] = "      1234\n";  // another device's, alive
    config.alive = {1234};
    c.set(config);
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, c.status);
    if (c.heldAtOpen) {
      ASSERT_TRUE(r.lockFilesAtOpen.count("LCK..ttyUSB0"));
      EXPECT_EQ(r.lockFilesAtOpen.at("LCK..ttyUSB0"), own);
    } else {
      EXPECT_FALSE(r.lockFilesAtOpen.count("LCK..ttyUSB0"));
    }
    EXPECT_EQ(r.lockFiles, (std::map<std::string, std::string>{{"LCK..ttyS0", "      1234\n"}}))
        << "this run's lock file is gone, another device's stays";
  }
}

// A stale lock file this user may not remove (another user's in the sticky folder, or a
// folder closed to the user) refuses the device with the file, its number and how to remove it.
TEST_F(LinuxRun, AStaleLockFileThatCannotBeTakenOverIsNamedWithHowToRemoveIt) {
  const std::string lock = "/var/lock/LCK..ttyUSB0";
  const std::string remove = "; usuń go: sudo rm " + lock;
  struct Case {
    const char* name;
    std::string bytes;
    bool folderWritable;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"another user's file naming a dead process", "      9999\n", true,
       "Plik blokady " + lock +
           " urządzenia /dev/ttyUSB0 pozostał po programie, który już nie działa (PID 9999)" +
           remove},
      {"a file naming no process in a closed folder", "hello world\n", false,
       "Plik blokady " + lock + " urządzenia /dev/ttyUSB0 nie podaje numeru działającego programu" +
           remove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.lockFiles["LCK..ttyUSB0"] = c.bytes;
    config.lockFilesKept = {"LCK..ttyUSB0"};
    config.lockFolderWritable = c.folderWritable;
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.error), Lines{c.line});
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.lockFiles.at("LCK..ttyUSB0"), c.bytes);
  }
}

// A folder where the lock file goes is named as a folder, with the command that removes one
// (sudo rm does not).
TEST_F(LinuxRun, AFolderInTheLockFilesPlaceIsNamedAsAFolder) {
  fake::Config config = Usb();
  config.lockFolders = {"LCK..ttyUSB0"};
  const fake::Result r = Send(config, kTwoLines);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake::Lines(r.error),
            Lines{"W miejscu pliku blokady /var/lock/LCK..ttyUSB0 urządzenia /dev/ttyUSB0 jest "
                  "folder; usuń go: sudo rm -r /var/lock/LCK..ttyUSB0"});
  EXPECT_FALSE(r.opened);
}

// A killed run (SIGKILL: no handler runs) leaves its lock file naming it, and the terminal's
// exclusive mode set while anything holds the device (a pseudo-terminal's other end always
// does). With no holder seen, the next run says so and what ends it; as root it clears the
// mode after saying so, and sends. A mode found without a lock file of an ended process is
// another program's: "zajęte", and kept.
TEST_F(LinuxRun, AnExclusiveModeAKilledRunLeftIsSaidAndClearedByRoot) {
  const std::string left =
      "Urządzenie /dev/ttyUSB0 pozostało w trybie wyłączności po programie, który przerwano "
      "(PID 9999): ";
  const std::string busy = "Urządzenie /dev/ttyUSB0 jest zajęte przez inny program";
  struct Case {
    const char* name;
    bool root;
    bool staleLockFile;
    Lines end;  // the lines after the device line
  };
  const Case cases[] = {
      {"an ordinary user",
       false,
       true,
       {left + "zamknij program po drugiej stronie łącza albo odłącz adapter i podłącz go "
               "ponownie"}},
      {"root", true, true, {left + "tolvek zdejmuje ten tryb", kDone}},
      {"no lock file of an ended process, an ordinary user", false, false, {busy}},
      {"... root", true, false, {busy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    config.devices[0].exclusiveByOther = true;
    config.root = c.root;
    if (c.staleLockFile) config.lockFiles["LCK..ttyUSB0"] = "      9999\n";
    const fake::Result r = Send(config, kTwoLines);
    const bool sent = c.end.back() == kDone;
    EXPECT_EQ(r.status, sent ? 0 : 1);
    Lines want{kBanner + path_, kPortLine, kDevice};
    want.insert(want.end(), c.end.begin(), c.end.end());
    EXPECT_EQ(fake::Lines(r.terminal), want);
    EXPECT_EQ(r.wire, sent ? Bytes(kTwoLinesWire) : std::vector<uint8_t>{});
    EXPECT_EQ(r.exclusiveAtEnd, !sent) << "cleared only by root, after a killed run";
    if (sent || !c.staleLockFile) {
      EXPECT_TRUE(r.lockFiles.empty()) << "the stale lock file taken over, then removed";
      continue;
    }
    // Refused, the run leaves the lock file naming the killed run again: the next run says the
    // same, not "zajęte" naming nobody.
    EXPECT_EQ(r.lockFiles, config.lockFiles);
    config.lockFiles = r.lockFiles;
    EXPECT_EQ(fake::Lines(Send(config, kTwoLines).terminal), want);
  }
}

// The lock file is named after the device's whole path, not its last part: /dev/pts/1 and a
// device node ./d/1 are two devices, and another program's lock of a device "1" is neither's.
TEST_F(LinuxRun, DevicesWithTheSameLastNameHaveLockFilesOfTheirOwn) {
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/pts/1", "LCK..pts_1"}, {"/srv/d/1", "LCK..srv_d_1"}}) {
    SCOPED_TRACE(path);
    fake::Config config = Usb();
    config.devices[0].path = path;
    config.lockFiles["LCK..1"] = "      1234\n";
    config.alive = {1234};
    const fake::Result r =
        fake::Run(config, {"--com1", path, "1", "19200", File("baza.txt", kTwoLines)});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.lockFilesAtOpen.count(name), 1u);
    EXPECT_EQ(r.lockFiles, (std::map<std::string, std::string>{{"LCK..1", "      1234\n"}}));
  }
}

// ---- Ctrl-C and termination ---------------------------------------------------------------

// What an immediate end says of the block: "najwyżej N z M"; N, or -1 when the line is not
// there.
long BlockReceivedSaid(const std::string& error, size_t total) {
  const std::string head = "Przerwano natychmiast: kasa otrzymała najwyżej ";
  const std::string tail = " z " + std::to_string(total) + " bajtów bloku\n";
  const size_t at = error.find(head);
  if (at == std::string::npos || error.size() < tail.size() ||
      error.compare(error.size() - tail.size(), tail.size(), tail) != 0)
    return -1;
  return std::stol(error.substr(at + head.size()));
}

// A first Ctrl-C during the transaction lets the block end, says so at once, and the run ends
// as the transaction did; a second one, or SIGTERM, ends it at once and says how much of the
// block can have reached the register; a Ctrl-C before the transaction ends the run before
// the first byte.
TEST_F(LinuxRun, CtrlCDuringTheBlockLetsItEndAndASecondOneOrSigtermEndsAtOnce) {
  const std::string deferred =
      "Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać natychmiast\n";
  const size_t block = kTwoLinesWire.size() - 2;  // without ESC "?"
  struct Case {
    const char* name;
    std::vector<fake::Signal> signals;
    const char* scenario;
    int status;
    std::string last;  // the last line shown
    bool deferredLine, receivedLine;
    bool beforeBlockLine = false;  // "Przerwano natychmiast, zanim kasa otrzymała blok"
  };
  std::vector<Case> cases = {
      {"one Ctrl-C", {{10, SIGINT}}, "ack", 0, kDone, true, false},
      // A device call it interrupts is made again: the device is not taken for gone.
      {"one Ctrl-C in a write to the device",
       {{10, SIGINT, fake::Interrupts::DeviceWrite}},
       "ack",
       0,
       kDone,
       true,
       false},
      {"one Ctrl-C in a read of the device",
       {{10, SIGINT, fake::Interrupts::DeviceRead}},
       "ack",
       0,
       kDone,
       true,
       false},
      {"one Ctrl-C, then CTS off",
       {{10, SIGINT}},
       "cts-drop=20",
       2,
       "Timeout nadawania do drukarki",
       true,
       false},
      {"two Ctrl-C", {{10, SIGINT}, {20, SIGINT}}, "ack", 255, "^C", true, true},
      {"SIGTERM", {{20, SIGTERM}}, "ack", 255, "^C", false, true},
      {"SIGHUP: the terminal closed", {{20, SIGHUP}}, "ack", 255, "^C", false, true},
      // In the transaction, after ESC "?" and before the block's first byte.
      {"SIGTERM before the block", {{1, SIGTERM}}, "ack", 255, "^C", false, false, true},
      {"two Ctrl-C before the block",
       {{1, SIGINT}, {2, SIGINT}},
       "ack",
       255,
       "^C",
       true,
       false,
       true},
      {"Ctrl-C before the transaction",
       {{0, SIGINT, fake::Interrupts::DeviceOpen}},
       "ack",
       255,
       "^C",
       false,
       false},
      // Before the exchange (its first read of the device, before ESC) nothing of the block
      // can have gone: no line says how much did.
      {"SIGTERM before the transaction",
       {{0, SIGTERM, fake::Interrupts::DeviceRead}},
       "ack",
       255,
       "^C",
       false,
       false},
      // The kernel's SIGPIPE for the program's own write into a closed stream is that
      // write's error only.
      {"SIGPIPE of its own write",
       {{20, SIGPIPE, fake::Interrupts::AnyCall, fake::kOwnPid}},
       "ack",
       0,
       kDone,
       false,
       false},
  };
  // Every other signal that ends a process by default and comes from outside ends the run as
  // SIGTERM does.
  for (const auto& [name, number] :
       std::vector<std::pair<const char*, int>>{{"SIGQUIT (Ctrl-\\)", SIGQUIT},
                                                {"SIGUSR1", SIGUSR1},
                                                {"SIGUSR2", SIGUSR2},
                                                {"SIGPIPE sent by another process", SIGPIPE},
                                                {"SIGALRM", SIGALRM},
                                                {"SIGVTALRM", SIGVTALRM},
                                                {"SIGPROF", SIGPROF},
                                                {"SIGXCPU", SIGXCPU},
                                                {"SIGXFSZ", SIGXFSZ},
                                                {"SIGIO", SIGIO},
                                                {"SIGPWR", SIGPWR},
                                                {"SIGSTKFLT", SIGSTKFLT},
                                                {"SIGRTMIN", SIGRTMIN},
                                                {"SIGRTMAX", SIGRTMAX}})
    cases.push_back({name, {{20, number}}, "ack", 255, "^C", false, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb(ScenarioOf(c.scenario));
    config.signals = c.signals;
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, c.status);
    // The lines shown, the one with the count (below) left out.
    Lines shown{kBanner + path_, kPortLine, kDevice};
    if (c.deferredLine) shown.push_back(deferred.substr(0, deferred.size() - 1));
    shown.push_back(c.last);
    Lines lines;
    for (const std::string& line : fake::Lines(r.terminal))
      if (line.rfind("Przerwano natychmiast", 0) != 0) lines.push_back(line);
    EXPECT_EQ(lines, shown);
    EXPECT_EQ(r.error.rfind(deferred, 0) == 0, c.deferredLine) << r.error;
    const long said = BlockReceivedSaid(r.error, block);
    if (c.receivedLine) {
      // Everything the register took, and at most the chip's last byte more.
      const long taken = static_cast<long>(r.wire.size()) - 2;
      EXPECT_GE(said, taken) << r.error;
      EXPECT_LE(said, taken + 1) << r.error;
      EXPECT_LT(r.wire.size(), kTwoLinesWire.size());
      EXPECT_TRUE(r.outputDiscarded);
    } else if (c.beforeBlockLine) {
      const std::string before = "Przerwano natychmiast, zanim kasa otrzymała blok\n";
      EXPECT_EQ(r.error, (c.deferredLine ? deferred : "") + before);
      EXPECT_LE(r.wire.size(), 2u) << "no byte of the block";
      EXPECT_TRUE(r.outputDiscarded);
    } else {
      EXPECT_EQ(said, -1) << r.error;
      EXPECT_EQ(r.error.find("Przerwano natychmiast"), std::string::npos) << r.error;
    }
    if (c.status == 0) {
      EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
    }
    if (c.signals[0].call == fake::Interrupts::DeviceOpen) {
      EXPECT_TRUE(r.wire.empty());
    }
    EXPECT_TRUE(r.settingsRestored && r.exclusiveCleared && r.closed);
    EXPECT_TRUE(r.lockFiles.empty()) << "the lock file removed";
  }
}

// A Ctrl-C before the exchange ends the run at the next line the run would write: the line
// about the data file does not come, "^C" does, and nothing is sent.
TEST_F(LinuxRun, CtrlCBeforeTheExchangeEndsTheRunAtItsNextLine) {
  fake::Config config = Usb();
  config.signals = {{0, SIGINT, fake::Interrupts::DeviceOpen}};
  const fake::Result r = Send(config, "");  // an empty file: "Błędny format pliku" would follow
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(fake::Lines(r.terminal), (Lines{kBanner + path_, kPortLine, kDevice, "^C"}));
  EXPECT_TRUE(r.wire.empty());
  EXPECT_TRUE(r.settingsRestored && r.closed);
}

// ---- The device's input flags -------------------------------------------------------------

// The device opens with a terminal's input flags (ICRNL, IXON, ISTRIP): the program clears
// them, so the register's bytes arrive whole and an XOFF among them does not stop the block.
TEST_F(LinuxRun, TheRegistersBytesArriveAsSentWithATerminalsInputFlagsAtOpen) {
  const fake::Result r = Send(Usb(), kTwoLines);
  EXPECT_EQ(r.inputFlags, 0u) << "no input translation, no XON/XOFF";

  // 0x86 stripped to 7 bits would be read as ACK.
  const fake::Result high = Send(Usb(ScenarioOf("other=0x86")), kTwoLines);
  EXPECT_EQ(high.status, 2);
  EXPECT_EQ(fake::Lines(high.terminal).back(), "Niepoprawna odpowiedź z kasy");

  // An XOFF after every byte of the block would stop output for good under IXON.
  const fake::Result xoff = Send(Usb(ScenarioOf("noise=0x13")), kTwoLines);
  EXPECT_EQ(xoff.status, 0);
  EXPECT_EQ(xoff.wire, Bytes(kTwoLinesWire));
}

// The device opens with a terminal's output flags (OPOST, ONLCR): the program clears them, so
// a 0x0A in a name (only CR ends a line) reaches the register as one byte, not CR LF.
TEST_F(LinuxRun, TheBlocksBytesLeaveAsTheyAreWithATerminalsOutputFlagsAtOpen) {
  const fake::Result r = Send(Usb(), "Ch\nleb\tA\r\nMleko\tB\r\n", {"--encoding", "cp852"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.wire,
            Bytes(std::string("\x1b?") + Record("Ch\nleb", 'A') + Record("Mleko", 'B') + "\x1bQ"));
}

// ---- The end of the run -------------------------------------------------------------------

// The register hangs up (the adapter pulled out, the far end of a pseudo-terminal closed) at
// each point of the block's end: before the block's last byte has left the device the run has
// failed (the send timeout, the lost device, status 2, never the closing line); at the restore
// of the settings, once it has left, the run stands, and no line says it did not leave.
TEST_F(LinuxRun, AHangUpAtTheBlocksEndFailsTheRunUntilItsLastByteHasLeft) {
  const int64_t total = static_cast<int64_t>(kTwoLinesWire.size());
  const std::string noModemLines =
      "Urządzenie /dev/ttyUSB0 nie podaje stanu linii modemowych: CTS uznano za włączone";
  struct Case {
    const char* name;
    std::function<void(fake::Device&)> set;
    bool pty;
    bool fails;
  };
  const Case cases[] = {
      {"bytes still to write", [total](fake::Device& d) { d.vanishAfterBytes = total - 6; }, false,
       true},
      {"bytes in the driver's queue", [total](fake::Device& d) { d.vanishAfterBytes = total; },
       false, true},
      {"bytes taken by a pseudo-terminal",
       [total](fake::Device& d) {
         d.vanish = fake::Vanish::PtyPeerClosed;
         d.vanishAfterBytes = total;
       },
       true, true},
      {"a pseudo-terminal's far end closed as it reads the block's end",
       [total](fake::Device& d) {
         d.vanish = fake::Vanish::PtyPeerClosed;
         d.vanishAfterBytes = total;
         d.vanishDelay = 20000;  // within the block's 34 ms at 19200
       },
       true, true},
      {"in the wait for a USB adapter's chip",
       [](fake::Device& d) {
         d.chipBuffer = 128;
         d.unpluggedInDrain = true;
       },
       false, true},
      {"at the restore", [](fake::Device& d) { d.unpluggedAtRestore = true; }, false, false},
      {"at the restore, a pseudo-terminal",
       [](fake::Device& d) {
         d.vanish = fake::Vanish::PtyPeerClosed;
         d.unpluggedAtRestore = true;
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb();
    c.set(config.devices[0]);
    if (c.pty) config.devices[0].modemLines = false;
    const fake::Result r = Send(config, kTwoLines);
    Lines want{kBanner + path_, kPortLine, kDevice};
    if (c.pty) want.push_back(noModemLines);
    Lines shown = fake::Lines(r.terminal);
    if (c.fails) {
      want.push_back("Timeout nadawania do drukarki");
      want.push_back("Utracono połączenie z urządzeniem /dev/ttyUSB0");
      // Then how much of the block the register may hold: never the whole of it.
      const std::string mayHold = "Kasa mogła otrzymać najwyżej ";
      const std::string ofBlock = " z " + std::to_string(total - 2) +
                                  " bajtów bloku: sprawdź połączenie i wydruk kasy, potem wyślij "
                                  "bazę ponownie";
      ASSERT_FALSE(shown.empty());
      const std::string last = shown.back();
      EXPECT_EQ(last.rfind(mayHold, 0), 0u) << last;
      EXPECT_TRUE(last.size() > ofBlock.size() &&
                  last.compare(last.size() - ofBlock.size(), ofBlock.size(), ofBlock) == 0)
          << last;
      shown.pop_back();
    } else {
      want.push_back(kDone);
    }
    EXPECT_EQ(shown, want);
    EXPECT_EQ(r.status, c.fails ? 2 : 0);
    if (c.fails) {
      // In the wait for the chip, or as the far end read the block's end, the last bytes may
      // be on the wire already: not seen to leave.
      if (config.devices[0].unpluggedInDrain) {
        EXPECT_EQ(r.drains, 1) << "the end's wait for the chip met the unplug";
      } else if (config.devices[0].vanishDelay == 0) {
        EXPECT_LT(r.wire.size(), kTwoLinesWire.size()) << "the register lacks the end";
      }
    } else {
      EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
    }
    EXPECT_LT(r.elapsedMicroseconds, 3000000) << "the send timeout is one second";
    EXPECT_TRUE(r.closed);
  }
}

// The drain and the restore at the end are retried when a signal interrupts them.
TEST_F(LinuxRun, TheEndIsRetriedWhenASignalInterruptsIt) {
  fake::Config config = Usb();
  config.signalInTheEnd = true;
  const fake::Result r = Send(config, kTwoLines);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.drains, 2);
  EXPECT_TRUE(r.settingsRestored);
  int garbled = 0;
  for (const auto& e : r.log) garbled += e.kind == cashreg::CashRegister::EventKind::FromPcGarbled;
  EXPECT_EQ(garbled, 0);
}

// The adapter pulled out as the run gives it back, after a failed exchange: the settings found
// at open cannot be set back, and the run says so on standard error; after an immediate end
// only that end's line is shown (it has said already that the register may lack the block's
// end).
TEST_F(LinuxRun, ARestoreOfTheSettingsThatFailsIsSaidUnlessTheEndWasImmediate) {
  const std::string notSent =
      "Urządzenie /dev/ttyUSB0 nie wysłało ostatnich bajtów przed przywróceniem ustawień\n";
  struct Case {
    const char* name;
    const char* scenario;
    std::vector<fake::Signal> signals;
    int status;
    std::string errorHead;  // standard error begins so
    bool notSentLine;
  };
  for (const Case& c : {Case{"no answer", "silent", {}, 2, "Timeout odbierania z drukarki", true},
                        Case{"SIGTERM in the block",
                             "ack",
                             {{20, SIGTERM}},
                             255,
                             "Przerwano natychmiast: kasa otrzymała najwyżej ",
                             false}}) {
    SCOPED_TRACE(c.name);
    fake::Config config = Usb(ScenarioOf(c.scenario));
    config.devices[0].unpluggedAtRestore = true;
    config.signals = c.signals;
    const fake::Result r = Send(config, kTwoLines);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error.rfind(c.errorHead, 0), 0u) << r.error;
    EXPECT_EQ(r.error.find(notSent) != std::string::npos, c.notSentLine) << r.error;
    EXPECT_FALSE(r.settingsRestored);
    EXPECT_TRUE(r.closed);
  }
}

// ---- Progress on a terminal ---------------------------------------------------------------

// The line a terminal shows after `written` (UTF-8): a return goes back to its first column,
// every other character overwrites the one under the cursor. Trailing blanks are left out.
std::string Shown(const std::string& written) {
  std::vector<std::string> cells;
  size_t column = 0;
  for (size_t i = 0; i < written.size();) {
    size_t length = 1;
    while (i + length < written.size() &&
           (static_cast<uint8_t>(written[i + length]) & 0xC0) == 0x80)
      ++length;
    const std::string character = written.substr(i, length);
    i += length;
    if (character == "\r") {
      column = 0;
      continue;
    }
    if (column == cells.size()) cells.emplace_back();
    cells[column++] = character;
  }
  while (!cells.empty() && cells.back() == " ") cells.pop_back();
  std::string line;
  for (const std::string& c : cells) line += c;
  return line;
}

TEST_F(LinuxRun, TheProgressLineIsShownOnATerminalAndErasedBeforeTheNextLine) {
  fake::Config config = Usb();
  config.errorIsTerminal = true;
  std::string data;
  for (int i = 0; i < 100; ++i) data += "Towar " + std::to_string(i) + "\tA\r\n";
  const fake::Result r = Send(config, data, {"--paced"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fake::Lines(r.output).back(), kDone);
  EXPECT_NE(r.error.find("\rWysłano 1 z 2902 bajtów bloku (0%)"), std::string::npos);
  EXPECT_NE(r.error.find("z 2902 bajtów bloku (100%)"), std::string::npos);
  EXPECT_NE(r.error.find(", zostało ok. 2:"), std::string::npos) << "paced: 2902 ticks left";
  // Erased: the last thing on standard error is blanks over the line, and a return.
  const size_t last = r.error.rfind('\r', r.error.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(r.error.find_first_not_of(' ', last + 1), r.error.size() - 1);
  EXPECT_EQ(r.error.back(), '\r');
  // On the terminal: the last state of the line shows nothing of the longer one before it, and
  // the erase leaves nothing of it.
  const size_t full = r.error.find("(100%)");
  ASSERT_NE(full, std::string::npos);
  EXPECT_EQ(Shown(r.error.substr(0, r.error.find('\r', full))),
            "Wysłano 2902 z 2902 bajtów bloku (100%)");
  EXPECT_EQ(Shown(r.error), "");
}

// ---- Encodings ------------------------------------------------------------------------------

TEST_F(LinuxRun, EncodingsAreConvertedToCodePage852BeforeTheRecordRules) {
  // "Żółć" in CP852 is BD A2 88 86; 28 Polish letters still make a 28-byte name.
  const std::string cp852Name = "\xBD\xA2\x88\x86";
  const std::string longCp852(28, '\xA5');  // ą
  std::string longUtf8;
  for (int i = 0; i < 28; ++i) longUtf8 += "ą";
  struct Case {
    const char* encoding;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"utf-8",
       "\xEF\xBB\xBF"
       "Żółć\tA\r\n" +
           longUtf8 + "\tB\r\n"},
      {"cp1250", "\xAF\xF3\xB3\xE6\tA\r\n" + std::string(28, '\xB9') + "\tB\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const fake::Result r = Send(Usb(), c.file, {"--encoding", c.encoding});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.wire, Bytes(std::string("\x1b?") + Record(cp852Name, 'A') + Record(longCp852, 'B') +
                            "\x1bQ"));
  }
}

TEST_F(LinuxRun, ACharacterOutsideCodePage852StopsTheRunWithTheLineNumber) {
  struct Case {
    const char* encoding;
    std::string file;
    std::string line;  // "" when the run goes through
  };
  const std::vector<Case> cases = {
      {"utf-8", "Chleb\tA\r\nMleko\tB\r\nKawa €\tC\r\n",
       ", wiersz 3: znak spoza strony kodowej 852"},
      {"utf-8", "Chleb\tA\r\nMle\xC0\xAF\tB\r\n", ", wiersz 2: bajty, które nie są tekstem UTF-8"},
      {"utf-8", "Chleb\tA\r\n\xE2\x82", ", wiersz 2: bajty, które nie są tekstem UTF-8"},
      {"cp1250",
       "Chleb \x84"
       "A\x94\tA\r\n",
       ", wiersz 1: znak spoza strony kodowej 852"},
      // Lines end at CR, CR LF or LF alone; nothing after Ctrl-Z counts.
      {"utf-8", "Chleb\tA\nMleko €\tB\r\n", ", wiersz 2: znak spoza strony kodowej 852"},
      // LF LF is two line ends (an empty line between), as CR LF CR LF is.
      {"utf-8", "Chleb\tA\n\nMleko €\tB\n", ", wiersz 3: znak spoza strony kodowej 852"},
      {"cp1250", "Chleb\tA\r\n\n\nMleko \x80\tB\n", ", wiersz 4: znak spoza strony kodowej 852"},
      {"utf-8", "Chleb\tA\r\nMleko\tB\r\n\x1a€", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fake::Result r = Send(Usb(), c.file, {"--encoding", c.encoding});
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.wire, Bytes(kTwoLinesWire));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake::Lines(r.terminal),
              (Lines{kBanner + path_, kPortLine, kDevice, "Plik " + path_ + c.line}));
    EXPECT_TRUE(r.wire.empty());
  }
}

TEST_F(LinuxRun, AnEmptyLineEndedByLfIsARecordAsOneEndedByCrLf) {
  // An empty line is a record of blanks by the record rules, whatever ends it.
  const std::string wire = std::string("\x1b?") + Record("Chleb", 'A') + Record("", ' ') +
                           Record("", ' ') + Record("Mleko", 'B') + "\x1bQ";
  for (const char* encoding : {"utf-8", "cp1250"}) {
    for (const std::string file : {"Chleb\tA\n\n\nMleko\tB\n", "Chleb\tA\r\n\n\nMleko\tB\n"}) {
      SCOPED_TRACE(std::string(encoding) + " " + file);
      const fake::Result r = Send(Usb(), file, {"--encoding", encoding});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.wire, Bytes(wire));
    }
  }
}

TEST_F(LinuxRun, AFormatErrorBeforeTheCharacterIsReportedFirst) {
  // The record rules see line 1 (an empty name) before the converter reaches line 2.
  const fake::Result r = Send(Usb(), "\tA\r\nKawa €\tB\r\n", {"--encoding", "utf-8"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake::Lines(r.terminal).back(), "Błędny format pliku " + path_);
}

// ---- Command line ---------------------------------------------------------------------------

// A name with Polish letters opens under its own name: the shared table's
// (TheFileOpensUnderItsOwnName).
TEST_F(LinuxRun, ArgumentsAreCodePage852AndTheFileOpensUnderItsOwnName) {
  // A name with a character code page 852 lacks does not open "?" in its place.
  File("?.txt", kTwoLines);
  const fake::Result euro =
      fake::Run(Usb(), {"--com1", "/dev/ttyUSB0", "1", "19200", folder_ + "/€.txt"});
  EXPECT_EQ(euro.status, 1);
  EXPECT_EQ(fake::Lines(euro.terminal),
            (Lines{kBanner + folder_ + "/?.txt", kPortLine, kDevice,
                   "Błąd otwarcia pliku   " + folder_ + "/?.txt",
                   "Powód: nazwa pliku ma znak spoza strony kodowej 852: zmień nazwę pliku"}));
  // Nor does a folder; each says why in a second line.
  const fake::Result folder = fake::Run(Usb(), {"--com1", "/dev/ttyUSB0", "1", "19200", folder_});
  const Lines folderLines = fake::Lines(folder.terminal);
  ASSERT_GE(folderLines.size(), 2u);
  EXPECT_EQ(folderLines[folderLines.size() - 2], "Błąd otwarcia pliku   " + folder_);
  EXPECT_EQ(folderLines.back(),
            "Powód: to folder, urządzenie albo plik bez prawa odczytu, a nie plik z danymi");
}

TEST_F(LinuxRun, OptionsComeFirstAndTheRestAreTheDosArguments) {
  const std::string file = File("baza.txt", kTwoLines);
  struct Case {
    std::vector<std::string> args;
    int status;
    Lines lines;  // the first lines shown
  };
  const std::string utf8 = File("utf8.txt", "Masło\tA\r\n");
  const std::string cp1250 = File("cp1250.txt", "Mas\xb3o\tA\r\n");
  const auto sent = [](const std::string& name) {
    return Lines{kBanner + name, "Port szeregowy: 1, szybkość transmisji: 19200", kDevice, kDone};
  };
  const std::string longest = "/dev/" + std::string(4090, 'x');  // 4095 bytes
  const std::vector<Case> cases = {
      // "-1" is a number, read as on DOS: not a port.
      {{"--com1", "/dev/ttyUSB0", "-1", "19200", file},
       0,
       {kBanner + file, kDefaults, "Port szeregowy: 1, szybkość transmisji: 9600"}},
      // "--" ends the options: what follows is the port argument (no number: refused).
      {{"--com1", "/dev/ttyUSB0", "--", "--paced", "19200", file},
       1,
       {kBanner + file, kPortLine, "Urządzenie: --paced",
        "--paced nie jest numerem portu; urządzenie podaj opcją --com1 URZĄDZENIE z numerem "
        "portu 1, np. --com1 /dev/ttyUSB0 1" +
            kToList}},
      {{"--com2", "/dev/ttyUSB0", "2", "19200", file},
       0,
       {kBanner + file, "Port szeregowy: 2, szybkość transmisji: 19200", kDevice, kDone}},
      {{"--com1", "/dev/ttyUSB0", "5", "19200", file},
       1,
       {kBanner + file, "Port szeregowy: 5, szybkość transmisji: 19200", "Brak portu szeregowego 5",
        "Porty to 1..4 (urządzenia opcji --com1..--com4)" + kToList}},
      {{"--com1", "/dev/ttyUSB0", "1", "19200"},
       1,
       {"Wywołanie programu: ", "", "tolvek.exe <NrPortu> <SzybkoscTransmisji> <NazwaPliku>"}},
      {{"--bogus", "1", "19200", file},
       1,
       {"Nieznana opcja --bogus (opcje pokazuje tolvek --help)"}},
      {{"--encoding", "latin2", "1", "19200", file},
       1,
       {"Nieznane kodowanie latin2 (dozwolone: utf-8, cp1250, cp852)"}},
      {{"--com3"}, 1, {"Opcja --com3 wymaga ścieżki urządzenia"}},
      {{"--version"}, 0, {"tolvek 1.0.0"}},
      // An encoding's name in any letter case, with or without its dash: each file is refused
      // unless read as its own encoding (the UTF-8 one sent as it is with cp852).
      {{"--com1", "/dev/ttyUSB0", "--encoding", "UTF-8", "1", "19200", utf8}, 0, sent(utf8)},
      {{"--com1", "/dev/ttyUSB0", "--encoding", "utf8", "1", "19200", utf8}, 0, sent(utf8)},
      {{"--com1", "/dev/ttyUSB0", "--encoding=Utf8", "1", "19200", utf8}, 0, sent(utf8)},
      {{"--com1", "/dev/ttyUSB0", "--encoding", "CP1250", "1", "19200", cp1250}, 0, sent(cp1250)},
      {{"--com1", "/dev/ttyUSB0", "--encoding", "cp-1250", "1", "19200", cp1250}, 0, sent(cp1250)},
      {{"--com1", "/dev/ttyUSB0", "--encoding", "CP852", "1", "19200", utf8}, 0, sent(utf8)},
      {{"--com1", "/dev/ttyUSB0", "--encoding", "utf--8", "1", "19200", utf8},
       1,
       {"Nieznane kodowanie utf--8 (dozwolone: utf-8, cp1250, cp852)"}},
      {{"--encoding"}, 1, {"Opcja --encoding wymaga nazwy kodowania (utf-8, cp1250 lub cp852)"}},
      // The "=" form of every option with a value.
      {{"--com1=/dev/ttyUSB0", "1", "19200", file}, 0, sent(file)},
      {{"--check=" + file}, 0, {"Sprawdzenie pliku " + file + " (nic nie jest wysyłane do kasy):"}},
      {{"--check="}, 1, {"Opcja --check wymaga nazwy pliku"}},
      // Each option once; --list alone; --check with its file alone.
      {{"--encoding", "utf-8", "--encoding", "cp1250", "1", "19200", file},
       1,
       {"Opcja --encoding podana dwa razy"}},
      {{"--com1", "/dev/ttyS1", "--com1=/dev/ttyUSB0", "1", "19200", file},
       1,
       {"Opcja --com1 podana dwa razy"}},
      {{"--paced", "--paced", "1", "19200", file}, 1, {"Opcja --paced podana dwa razy"}},
      {{"--check", file, "--check", file}, 1, {"Opcja --check podana dwa razy"}},
      {{"--list", "--list"}, 1, {"Opcja --list podana dwa razy"}},
      {{"--list", "1", "19200", file}, 1, {"Opcja --list nie przyjmuje innych argumentów"}},
      {{"--paced", "--list"}, 1, {"Opcja --list nie przyjmuje innych argumentów"}},
      {{"--check", file, "1", "19200"},
       1,
       {"Opcja --check przyjmuje tylko nazwę pliku, bez portu i szybkości: 1"}},
      // A device path fits in 4095 bytes and its end.
      {{"--com1", longest, "1", "19200", file}, 1, {kBanner + file}},
      {{"--com1", longest + "y", "1", "19200", file},
       1,
       {"Zbyt długa ścieżka urządzenia w opcji --com1"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args)
      trace += (a.size() > 40 ? a.substr(0, 40) + "..." : a) + " ";
    SCOPED_TRACE(trace);
    fake::Config config = Usb();
    const fake::Result r = fake::Run(config, c.args);
    EXPECT_EQ(r.status, c.status);
    Lines lines = fake::Lines(r.terminal);
    if (lines.size() > c.lines.size()) lines.resize(c.lines.size());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(LinuxRun, HelpShowsThePortTableAsTheOptionsSetIt) {
  const fake::Result r = fake::Run({}, {"--com2", "/dev/ttyUSB3", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("  1  /dev/ttyS0\n  2  /dev/ttyUSB3\n  3  /dev/ttyS2\n"),
            std::string::npos);
  EXPECT_NE(r.output.find("Nazwa pliku to cały trzeci argument"), std::string::npos);
  EXPECT_EQ(r.error, "");
  // Every line fits an 80-column terminal without wrapping (characters, not UTF-8 bytes).
  for (const std::string& line : fake::Lines(r.output)) {
    size_t characters = 0;
    for (const unsigned char byte : line) characters += (byte & 0xC0) != 0x80;
    EXPECT_LE(characters, 79u) << line;
  }
}

}  // namespace

// tolvek --list on Linux over a tree laid out as sysfs and /dev are: which tty devices count as
// ports, what identifies each, the order, and what an adapter's own strings may not do to the
// terminal.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/port_list.h"
#include "tests/host/run_support.h"
#include "tests/linux/fake_os.h"

namespace {

using Lines = std::vector<std::string>;

class PortList : public hostfake::DataFolderTest {
 protected:
  void Folder(const std::string& path) {
    (void)system(("mkdir -p '" + folder_ + "/" + path + "'").c_str());
  }
  // A sysfs attribute: its value and a line end.
  void Attribute(const std::string& path, const std::string& value) {
    Folder(path.substr(0, path.rfind('/')));
    std::ofstream(folder_ + "/" + path, std::ios::binary) << value << "\n";
  }
  void Link(const std::string& path, const std::string& target) {
    Folder(path.substr(0, path.rfind('/')));
    ASSERT_EQ(symlink(target.c_str(), (folder_ + "/" + path).c_str()), 0) << path;
  }
  // A tty class device below `devicePath` (under sys/devices), `hardware` the link to its device.
  void Tty(const std::string& name, const std::string& devicePath, const std::string& hardware) {
    const std::string tty = devicePath + "/tty/" + name;
    Folder("sys/devices/" + tty);
    if (!hardware.empty()) Link("sys/devices/" + tty + "/device", hardware);
    Link("sys/class/tty/" + name, "../../devices/" + tty);
  }

  fake::Result List(int outputError = 0) {
    fake::Config config;
    config.systemRoot = folder_;
    config.outputError = outputError;
    return fake::Run(config, {"--list"});
  }

  // The terminals every Linux has, none of them a serial port.
  void VirtualTerminals() {
    for (const char* name : {"tty", "tty0", "tty1", "console", "ptmx"}) Tty(name, "virtual", "");
  }
};

// Two adapters of one make are told apart by their by-path names (the USB socket).
TEST_F(PortList, ListsEachSerialPortWithItsDriverAdapterAndStableNames) {
  VirtualTerminals();
  const std::string usb = "pci0000:00/0000:00:14.0/usb1";
  Attribute("sys/devices/" + usb + "/idVendor", "1d6b");  // the root hub
  // An FTDI adapter: tty, its usb-serial port, the interface, the USB device.
  const std::string ftdi = usb + "/1-1";
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"idVendor", "0403"},
                                                        {"idProduct", "6001"},
                                                        {"manufacturer", "FTDI"},
                                                        {"product", "FT232R USB UART"},
                                                        {"serial", "A50285BI"}})
    Attribute("sys/devices/" + ftdi + "/" + name, value);
  Tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0", "../../../ttyUSB0");
  Link("sys/devices/" + ftdi + "/1-1:1.0/ttyUSB0/driver",
       "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
  Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
  Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
  // A second adapter of the same make without a serial number: no by-id link (udev makes none
  // that would tell it apart), only its socket's.
  const std::string twin = usb + "/1-4";
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"idVendor", "0403"},
                                                        {"idProduct", "6001"},
                                                        {"manufacturer", "FTDI"},
                                                        {"product", "FT232R USB UART"}})
    Attribute("sys/devices/" + twin + "/" + name, value);
  Tty("ttyUSB1", twin + "/1-4:1.0/ttyUSB1", "../../../ttyUSB1");
  Link("sys/devices/" + twin + "/1-4:1.0/ttyUSB1/driver",
       "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
  Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0", "../../ttyUSB1");
  // A CDC device without a serial number, whose strings would drive the terminal (ESC, LF,
  // the C1 CSI, DEL).
  const std::string acm = usb + "/1-2";
  Attribute("sys/devices/" + acm + "/idVendor", "2341");
  Attribute("sys/devices/" + acm + "/idProduct", "0043");
  Attribute("sys/devices/" + acm + "/manufacturer", "Kasy Sp. z o.o.");
  Attribute("sys/devices/" + acm + "/product",
            "Kasa\x1b[2J\n\xc2\x9b"
            "1m\x7f"
            "żółw\xff");
  Tty("ttyACM0", acm + "/1-2:1.0", "../../../1-2:1.0");
  Link("sys/devices/" + acm + "/1-2:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
  Link("dev/serial/by-id/usb-Kasy-if00", "../../ttyACM0");
  Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "../../ttyACM0");
  // A UART on the I2C bus of a USB bridge (under its serial-base port and controller): the USB
  // device is three levels above the UART's own device (its bus, the interface).
  const std::string bridge = usb + "/1-3";
  Attribute("sys/devices/" + bridge + "/idVendor", "1a86");
  Attribute("sys/devices/" + bridge + "/idProduct", "5512");
  Attribute("sys/devices/" + bridge + "/manufacturer", "Mostek");
  Attribute("sys/devices/" + bridge + "/product", "USB-I2C");
  const std::string uart = bridge + "/1-3:1.0/i2c-7/7-004d";
  Tty("ttySC0", uart + "/7-004d:0/7-004d:0.0", "../../../7-004d:0.0");
  Link("sys/devices/" + uart + "/7-004d:0/7-004d:0.0/subsystem",
       "../../../../../../../../../bus/serial-base");
  Link("sys/devices/" + uart + "/7-004d:0/subsystem", "../../../../../../../../bus/serial-base");
  Link("sys/devices/" + uart + "/driver", "../../../../../../../bus/i2c/drivers/sc16is7xx");
  // 8250 lines: one on the PC's board (below its serial-base port and controller, as since
  // Linux 6.5), and the driver's lines of which only some have a UART.
  const std::string board = "pnp0/00:04";
  Tty("ttyS0", board + "/00:04:0/00:04:0.0", "../../../00:04:0.0");
  Attribute("sys/devices/" + board + "/00:04:0/00:04:0.0/tty/ttyS0/type", "4");
  Link("sys/devices/" + board + "/00:04:0/00:04:0.0/driver",
       "../../../../../bus/serial-base/drivers/port");
  Link("sys/devices/" + board + "/00:04:0/00:04:0.0/subsystem", "../../../../../bus/serial-base");
  Link("sys/devices/" + board + "/00:04:0/driver", "../../../../bus/serial-base/drivers/ctrl");
  Link("sys/devices/" + board + "/00:04:0/subsystem", "../../../../bus/serial-base");
  Link("sys/devices/" + board + "/driver", "../../../bus/pnp/drivers/serial");
  Link("sys/devices/" + board + "/subsystem", "../../../bus/pnp");
  Link("sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"ttyS1", "0"}, {"ttyS2", "4"}, {"ttyS3", "0"}, {"ttyS10", "1"}}) {
    Tty(name, "platform/serial8250", "../../../serial8250");
    Attribute("sys/devices/platform/serial8250/tty/" + name + "/type", type);
  }

  const fake::Result r = List();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fake::Lines(r.output),
            (Lines{"/dev/ttyACM0: cdc_acm, USB 2341:0043, Kasy Sp. z o.o., Kasa?[2J??1m?żółw?, "
                   "/dev/serial/by-id/usb-Kasy-if00, "
                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0",
                   "/dev/ttyS0: serial", "/dev/ttyS2: serial8250", "/dev/ttyS10: serial8250",
                   "/dev/ttySC0: sc16is7xx, USB 1a86:5512, Mostek, USB-I2C",
                   "/dev/ttyUSB0: ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, nr seryjny "
                   "A50285BI, /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, "
                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                   "/dev/ttyUSB1: ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, "
                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0"}));
  EXPECT_EQ(r.error, "");
}

// A list that cannot be written (a pipe whose reader is gone, a full disk) is no success.
TEST_F(PortList, AListThatCannotBeWrittenEndsWithStatus1) {
  Tty("ttyS0", "platform/serial8250", "../../../serial8250");
  Attribute("sys/devices/platform/serial8250/tty/ttyS0/type", "4");
  Link("sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
  EXPECT_EQ(List().status, 0);
  for (const int error : {EPIPE, ENOSPC}) {
    SCOPED_TRACE(error);
    EXPECT_EQ(List(error).status, 1);
  }
}

// Details an adapter leaves empty are left out, separators and all.
TEST_F(PortList, EmptyDetailsAreLeftOut) {
  host::SerialPortInfo port{};
  port.device = "COM7";
  port.product = "USB Serial Port";  // no description, driver, maker, serial number, location
  EXPECT_EQ(host::PortLine(port), "COM7: USB Serial Port");
  port.product = "";
  EXPECT_EQ(host::PortLine(port), "COM7");
}

// The line the kernel's console writes to (/proc/consoles, by its number) is marked, and no
// other: console=ttyS0 makes port 1's default /dev/ttyS0 the system's.
TEST_F(PortList, TheKernelsConsoleIsMarked) {
  Link("sys/devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
  for (const auto& [name, number] :
       std::vector<std::pair<std::string, std::string>>{{"ttyS0", "4:64"}, {"ttyS1", "4:65"}}) {
    Tty(name, "platform/serial8250", "../../../serial8250");
    Attribute("sys/devices/platform/serial8250/tty/" + name + "/type", "4");
    Attribute("sys/devices/platform/serial8250/tty/" + name + "/dev", number);
  }
  Attribute("proc/consoles",
            "tty0                 -WU (EC p  )    4:7\n"
            "ttyS0                -W- (EC p a)    4:64");
  const fake::Result r = List();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fake::Lines(r.output), (Lines{"/dev/ttyS0: serial8250, konsola systemu, nie port kasy",
                                          "/dev/ttyS1: serial8250"}));
}

TEST_F(PortList, NoPortIsOneLineOnStandardErrorAndStatus1) {
  for (const bool terminals : {false, true}) {
    SCOPED_TRACE(terminals ? "virtual terminals only" : "no sysfs");
    if (terminals) VirtualTerminals();
    const fake::Result r = List();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "Nie znaleziono żadnego portu szeregowego\n");
  }
}

}  // namespace

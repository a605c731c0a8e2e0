// What the system knows of a serial port present (tolvek --list, the window's port list): data
// only, apart from the OS's verbs (host_system.h), so that the application's list and the
// window take it without the OS interface.
#pragma once
#include <string>
#include <vector>

namespace host::sys {

// What the system knows of a port present: data only, UTF-8, "" where it has none (the
// application words the list).
struct SerialPortInfo {
  std::string device;       // what the operator types: /dev/ttyUSB0, COM7
  std::string description;  // Windows: the name Device Manager shows, USB Serial Port (COM7)
  std::string driver;       // Linux: the kernel's driver (ftdi_sio); Windows: the driver's own
                            // name of the device (\Device\VCP0)
  std::string usbVendor, usbProduct;   // a USB adapter's IDs, 4 hex digits each
  std::string maker, product, serial;  // a USB adapter's own strings
  std::string location;  // Windows: where the adapter is plugged in, as SetupAPI says it
                         // (Port_#0002.Hub_#0001): two adapters of one make told apart
  std::vector<std::string> stableNames;  // Linux: its links in /dev/serial/by-id, by-path
  bool systemConsole = false;            // the kernel's console: never a register's port
};

}  // namespace host::sys

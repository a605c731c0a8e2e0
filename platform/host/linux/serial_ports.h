// The serial ports of a Linux system, found the way udev describes them: the tty class devices
// under /sys that have hardware behind them, with their driver, the USB adapter's identity, and
// the stable names under /dev/serial/by-id.
#pragma once
#include <string>
#include <vector>

#include "platform/host/host_system.h"

namespace host::linux_os {

// Where the system's /sys and /dev are: "" on a running system; a test sets a tree of its
// own.
extern const char* SystemRoot;

// The serial ports of the system whose /sys and /dev are under `root`.
std::vector<sys::SerialPortInfo> FindSerialPortsUnder(const std::string& root);

}  // namespace host::linux_os

// tolvek --list: the serial ports present on this system, one a line, each with what tells it
// from the others (on Linux its driver, the USB adapter's identity and its stable names, on
// Windows the name Device Manager shows). Each OS finds its ports; the host layer writes them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace host {

struct SerialPortInfo {
  std::string device;                // what the operator types: /dev/ttyUSB0, COM7
  std::vector<std::string> details;  // UTF-8, each already labelled, empty ones left out
};

// The order an operator reads device names in: runs of digits compare as numbers (ttyS2 before
// ttyS10, COM2 before COM10).
bool DeviceNameLess(const std::string& a, const std::string& b);

// One line of the list (UTF-8, no line end): the device, then its details. Control bytes and
// bytes that are not UTF-8 (an adapter names itself) come out as "?".
std::string PortLine(const SerialPortInfo& port);

// The line when there is no serial port at all (UTF-8, no line end).
extern const char kNoSerialPort[];

// Writes the list on standard output: status 0 (1 when it cannot be written); or, when there
// is no port, one line on standard error: status 1.
uint8_t ListPorts();

}  // namespace host

namespace host::sys {

// The serial ports present, in the order an operator reads them (COM2 before COM10).
std::vector<SerialPortInfo> FindSerialPorts();

}  // namespace host::sys

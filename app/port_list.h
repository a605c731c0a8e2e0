// tolvek --list: the serial ports present on this system, one a line, each with what tells it
// from the others (on Linux its driver, the USB adapter's identity and its stable names, on
// Windows the name Device Manager shows). Each OS finds its ports; the application writes them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/serial_port_info.h"

namespace host {

using sys::SerialPortInfo;

// The order an operator reads device names in: runs of digits compare as numbers (ttyS2 before
// ttyS10, COM2 before COM10).
bool DeviceNameLess(const std::string& a, const std::string& b);

// One line of the list (UTF-8, no line end): the device, then its details. Control bytes and
// bytes that are not UTF-8 (an adapter names itself) come out as "?".
std::string PortLine(const SerialPortInfo& port);

// The ports present (the system's port finder), in the order an operator reads them (COM2
// before COM10).
std::vector<SerialPortInfo> FindPortsInOrder();

// The line when there is no serial port at all (UTF-8, no line end).
extern const char kNoSerialPort[];

// Writes the list on standard output, in the order an operator reads it (COM2 before COM10): status
// 0 (1 when it cannot be written); or, when there is no port, one line on standard error: status 1.
uint8_t ListPorts();

}  // namespace host

// The lines a host build writes about a port's device: which device the port is (on standard
// output), why it cannot be used, and, when there is none, where to find the ones present (on
// standard error, with the other failure lines). Shared by Linux and Windows. The link reports
// what it met (serial/host/host_link.h); the reports' handlers here word it.
#pragma once
#include <stdint.h>

#include "platform/host/host_system.h"

namespace host {

// The link's reports about the device (LinkReports): opening (the device line, and a mistaken
// device refused), refused (a missing device: "Brak portu szeregowego N"), noPort, noModemLines,
// staleExclusiveCleared, undrained.
void DeviceOpening(uint8_t port, const char* path);
[[noreturn]] void DeviceRefused(uint8_t port, const char* path,
                                const sys::DeviceOpenResult& result);
void PortNotInTable(uint8_t port);
void DeviceWithoutModemLines(const char* path);
void DeviceStaleExclusiveCleared(const char* path, long pid);
void DeviceUndrained(const char* path);

// "Urządzenie: PATH", right after the port line.
void WriteDeviceLine(const char* path);

// The line of a device that exists but cannot be used (every outcome but Opened and Missing),
// with what to do where there is something to do; then the run ends with status 1.
[[noreturn]] void RefuseDevice(const sys::DeviceOpenResult& result, const char* path);

// The port has no device: `path` is the one looked for, null for a port beyond the table. At
// the end of the run, after "Brak portu szeregowego N", a line names it and points to --list.
void NoteMissingPort(const char* path);
void WriteMissingPortAdvice();
void ResetMissingPort();

// A port argument that plainly means a device this system does not name so (ttyUSB0 or COM7
// on Linux, /dev/ttyUSB0 on Windows) is port 1's device, noted here, and refused when the port
// is opened, after its device line: nothing is opened or sent.
void NoteMistakenDevice(sys::PortArgument kind);
void RefuseMistakenDevice(const char* path);  // returns when none was noted

}  // namespace host

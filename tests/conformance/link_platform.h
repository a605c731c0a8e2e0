// One whole run of the program against a simulated register, on one platform: the simulated PC
// (the DOS code of serial/), the Linux build over the Linux stand-in or the Windows build over
// the Windows stand-in. The serial link's conformance table (link_conformance_test.cpp) is
// built once against each (sim_platform.cpp, linux_platform.cpp, windows_platform.cpp).
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"

namespace conformance {

struct Setup {
  std::string scenario = "ack";  // the register's (cashreg's scenario syntax)
  uint32_t baud = 19200;
  bool paced = false;
  // The device vanishes once so many bytes were written (on the simulated PC the register goes
  // away, which is all a UART can tell); -1 never.
  int64_t vanishAfterBytes = -1;
  std::string data;  // the data file's bytes
};

struct Outcome {
  int status = -1;
  std::vector<std::string> lines;                 // operator lines after the port line, as UTF-8
  std::vector<cashreg::CashRegister::Event> log;  // the register's, times in ns
  int64_t endNs = 0;                              // when the program ended
};

// The platform's name, for the test's name.
const char* PlatformName();
Outcome Run(const Setup& setup);
// Port 1 at setup.baud opened (OpenLink) against the register, then `body`, which calls the
// serial link's operations (serial/serial.h) as the program does; the register's log after.
Outcome Direct(const Setup& setup, const std::function<void()>& body);

}  // namespace conformance

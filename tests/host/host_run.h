// The rules the Linux and the Windows build keep alike over their OSes, as one table of whole
// runs (host_run_table.cpp) run against each OS's stand-in: each platform test binary gives the
// table its stand-in as a Platform (tests/linux/linux_run.cpp, tests/windows/windows_run.cpp)
// and instantiates it under its own suite's name. What only one OS does stays in its own test file;
// the serial link's rules, alike on DOS too, are the conformance table's (tests/conformance/).
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "tests/host/run_support.h"
#include "tests/host/stand_in_run.h"

namespace hostrun {

// One run: port 1 on the platform's device with a register, 19200 baud, the data file `data`.
struct Setup {
  std::string scenario = "ack";      // the register's (cashreg's scenario syntax)
  bool modemLines = true;            // false: a device without them (a pseudo-terminal)
  std::vector<std::string> options;  // before the DOS arguments (--paced)
  // The process stopped (Linux: SIGSTOP) or the machine suspended (Windows) for `microseconds`
  // once so many bytes were written; -1 never.
  int64_t stopAfterBytes = -1;
  int64_t stopMicroseconds = 0;
  int64_t afterEndMicroseconds = 1000000;  // the line runs on after the end
  // The device vanishes (a USB adapter pulled out) once so many bytes were written; -1 never.
  int64_t vanishAfterBytes = -1;
  std::string data = hostfake::kTwoLines;
  std::string fileName = "baza.txt";  // its name (UTF-8) in the test's folder
};

// What the run gave back, whatever the OS: the outcome every stand-in records, and what each
// says in its own words of the device at the end.
struct Outcome : hostfake::RunOutcome {
  uint64_t calls = 0;       // calls of the OS's interface
  uint64_t polls = 0;       // waits for the device (Linux's poll; 0 where not counted)
  uint64_t modemReads = 0;  // looks at the modem lines (TIOCMGET, GetCommModemStatus)
  bool ctsFlow = false;     // the device keeps CTS itself (CRTSCTS, fOutxCtsFlow)
  bool restored = false;    // the settings found at open were set back
  bool closed = false;
  bool discarded = false;  // the output was dropped (TCOFLUSH, PURGE_TXCLEAR)
  bool drainHung = false;  // the end's wait for the output waited without end
};

// Most calls a run may make while it waits: a second of silence, the paced block.
struct WaitBounds {
  uint64_t silentCalls, silentPolls, pacedCalls, pacedPolls;
};

struct Platform {
  const char* device;   // port 1's device as the device line names it
  const char* lineEnd;  // of a line on a redirected output
  WaitBounds waits;
  // Runs the program with `arguments` (without the program's name) over the stand-in.
  Outcome (*run)(const Setup& setup, const std::vector<std::string>& arguments);
};

struct Case {
  const char* name;
  Setup setup;
  // `banner`: the run's first line, with its data file's path.
  std::function<void(const Outcome& o, const Platform& p, const std::string& banner)> check;
  const Platform* platform = nullptr;  // the stand-in it runs over (Cases sets it)
};

// The table over `platform`, which the adapter hands down (it outlives the cases).
std::vector<Case> Cases(const Platform& platform);
std::string CaseName(const ::testing::TestParamInfo<Case>& info);
void PrintTo(const Case& c, std::ostream* out);

class HostRun : public hostfake::DataFolderTest, public ::testing::WithParamInterface<Case> {};

}  // namespace hostrun

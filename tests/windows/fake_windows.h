// A stand-in for Windows under tolvek.exe's platform: COM ports with a simulated register on
// the line (DCB settings, modem lines through EscapeCommFunction and GetCommModemStatus, DTR
// and RTS at open as the port's DCB has them and set from fDtrControl and fRtsControl by every
// SetCommState, as the serial driver does; the driver's queue, which cbOutQue counts, in front
// of the chip's 16-byte FIFO, drained at the line's speed and gated on CTS by fOutxCtsFlow; a
// WriteFile that returns once the chip has taken its bytes or at the write timeout; see
// tests/host/register_line.h), ports opened for exclusive access only, ports that vanish,
// refusals at open, a console or a redirected output, the command line in UTF-16, console
// control events, and a virtual clock that moves only when the program sleeps or a call costs
// time. Data files are the real file system's. One whole run at a time.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "tests/host/stand_in_run.h"

namespace winfake {

struct Port {
  std::string name = "\\\\.\\COM7";  // as CreateFileW gets it
  bool modemLines = true;            // false: GetCommModemStatus and EscapeCommFunction fail (50)
  size_t chipBuffer = 16;            // the chip's transmit buffer (a USB adapter's is larger)
  bool comm = true;                  // false: opens, but is no serial port (GetCommState fails)
  uint32_t openError = 0;            // CreateFileW fails with this
  // SetCommState fails with this once the port is open (wine, for a port another program
  // holds: 87).
  uint32_t setStateError = 0;
  bool outputsOnAtOpen = true;  // DTR and RTS controls of the DCB found at open
  bool dsrWired = true;         // false: the register's DSR never reaches the PC (off)
  cashreg::Scenario scenario;
  int64_t vanishAfterBytes = -1;  // written bytes after which every call on it fails (31) and
                                  // what it held is lost
  std::string deviceManagerName = "USB Serial Port (COM7)";
};

struct ControlEvent {
  int64_t afterBytes;  // delivered at the first call once so many bytes were written
  uint32_t event;      // CTRL_C_EVENT, CTRL_CLOSE_EVENT, ...
};

// The machine suspended (or the process stopped) and resumed: the clock moves on meanwhile.
struct Stop {
  int64_t afterBytes;  // during the first sleep once so many bytes were written
  int64_t microseconds;
};

struct Config {
  std::vector<Port> ports;
  std::vector<Stop> stops;
  bool outputIsConsole = false;
  bool errorIsConsole = false;
  uint32_t consoleColumns = 80;  // the console window's width
  std::vector<ControlEvent> events;
  // The console: how many processes share it (1: started by a double click), whether the
  // standard input is it, and what the operator types there.
  uint32_t consoleProcesses = 2;
  bool inputIsConsole = false;
  std::u16string typed;
  // A console control event (CTRL_C_EVENT, ...) pressed during the program's first console
  // read; -1: none.
  int64_t eventWhileReading = -1;
  // The line runs on so long after the process ended (a closed port still sends what it holds).
  int64_t afterEndMicroseconds = 1000000;
  // Called after the n-th read of a file (from 1): another program writing the data file while
  // the run reads it.
  std::function<void(int n)> afterFileRead;
};

struct Result : hostfake::RunOutcome {
  std::u16string console;           // standard output written to the console (UTF-16)
  std::u16string errorConsole;      // standard error written to the console
  size_t typedRead = 0;             // units of `typed` the program read from the console
  std::vector<std::string> opened;  // every name CreateFileW was asked to open, as UTF-8
  uint64_t calls = 0;
  uint64_t modemReads = 0;   // GetCommModemStatus calls
  uint32_t timerPeriod = 0;  // what timeBeginPeriod was given
  int timerPeriodsHeld = 0;  // timeBeginPeriod calls not ended by timeEndPeriod
  int lockHeld = 0;          // the device's lock: entries not left (0: free)
  // The port at the end.
  bool portOpened = false;
  bool portClosed = false;
  bool stateRestored = false;  // the DCB and timeouts found at open were set back
  bool outputPurged = false;
  // The DCB the port was given last, before the one found at open was set back.
  uint32_t baud = 0;
  bool line8E1 = false;
  bool ctsFlow = false;          // fOutxCtsFlow
  uint32_t rtsControl = 0;       // fRtsControl
  bool otherFlowControl = true;  // DSR, DTR or XON/XOFF flow control on
  bool sharedOpen = false;       // a COM port was asked for with a share mode other than 0
  int flushes = 0;               // FlushFileBuffers calls
  bool flushHung = false;        // one waited without end on the driver's queue
};

// Runs tolvek.exe's program with `arguments` (without the program's name), given to it as a
// UTF-16 command line.
Result Run(const Config& config, const std::vector<std::string>& arguments);

// Runs `calls` (host::sys calls, made directly) in the stand-in Windows of `config`.
Result Direct(const Config& config, const std::function<void()>& calls);

// The open port's DTR and RTS as the register sees them now (within Direct's calls).
struct Outputs {
  bool dtr, rts;
};
Outputs OutputsNow();

}  // namespace winfake

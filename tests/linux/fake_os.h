// A stand-in for the Linux kernel under build/host/tolvek's platform: serial devices with a
// simulated register on the line (the 8250 driver's software queue, which TIOCOUTQ counts, in
// front of the UART's 16-byte FIFO, drained at the line's speed and gated on CTS by CRTSCTS;
// see tests/host/register_line.h), the input flags of a terminal (ICRNL, ISTRIP, IXON) until
// the program clears them, modem lines and devices that vanish (as register_line.h models them
// for both stand-ins), refusals at open, a virtual clock
// that moves only when the program waits or a call costs time, stops (SIGSTOP and SIGCONT),
// signals, and a device opened without O_NONBLOCK, whose reads wait for a byte; /proc as far as
// the checks before an open read it (the terminal drivers' table of a typical kernel, the
// program's controlling terminal, other processes with the files they hold open, visible to
// root only when another user's), /var/lock with its permissions and writers, and symbolic
// links to devices. Data files are the real file system's. One whole run at a time.
//
// What the kernel does that a run can trip over, modelled as the tty layer and the serial
// drivers do it:
// - Output processing: a terminal opens with OPOST and ONLCR set, and while they are the driver
//   sends a 0x0A byte as CR LF.
// - Carrier: DCD follows the register's DSR (a null-modem cable wires both to its DTR). With
//   CLOCAL clear, DCD going off hangs the terminal up (tty_hangup: reads give 0, the rest EIO),
//   as the serial core does on a carrier change; with CLOCAL set it is ignored.
// - flock: an exclusive lock conflicts with any lock another open file holds, a shared one only
//   with an exclusive one; /proc/locks lists both (READ, WRITE).
// - The controlling terminal: a session leader without one that opens a terminal without
//   O_NOCTTY gets it as its controlling terminal, and its hang-up then sends the process
//   SIGHUP.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "tests/host/stand_in_run.h"

namespace fake {

// How a device stops working.
enum class Vanish : uint8_t {
  UsbUnplugged,    // hung up: read gives 0, everything else EIO, poll POLLHUP
  PtyPeerClosed,   // read and write give EIO, poll POLLHUP
  ModemLinesFail,  // only the modem-line ioctls fail (EIO)
};

struct Device {
  std::string path = "/dev/ttyUSB0";
  bool modemLines = true;  // false: a pseudo-terminal (the modem ioctls fail with ENOTTY)
  // The chip's transmit buffer: a 16550A's 16-byte FIFO, whose line status the driver gives
  // (TIOCSERGETLSR); any other size is a USB adapter's, which does not.
  size_t chipBuffer = 16;
  bool terminal = true;  // false: a character device that is no terminal
  bool characterDevice = true;
  int statError = 0;                // stat fails with this
  int openError = 0;                // open fails with this
  bool lockedByOther = false;       // another process holds an advisory lock (in /proc/locks)
  bool sharedLockByOther = false;   // ... a shared one (LOCK_SH)
  bool exclusiveByOther = false;    // another program set the terminal's exclusive mode
  gid_t group = 20;                 // dialout
  mode_t permissions = 0660;        // crw-rw----
  unsigned major = 188, minor = 0;  // a USB serial adapter
  bool outputsOnAtOpen = true;      // DTR and RTS as the open leaves them
  cashreg::Scenario scenario;
  int64_t vanishAfterBytes = -1;  // written bytes after which it vanishes; -1 never
  int64_t vanishDelay = 0;        // ... so many microseconds after the bytes were written
  Vanish vanish = Vanish::UsbUnplugged;
  // Pulled out while a tcdrain waits for the chip (the software queue empty): the bytes the
  // chip holds are lost, and the wait ends with EIO.
  bool unpluggedInDrain = false;
  // Pulled out as the run gives it back: gone from the first tcsetattr after the end's
  // tcdrain or its discard (TCIOFLUSH) on, so the restore of its settings fails with EIO.
  bool unpluggedAtRestore = false;
};

// The system calls a signal may be held for (DeviceOpen: a serial device's open).
enum class Interrupts : uint8_t { AnyCall, DeviceWrite, DeviceRead, DeviceOpen };

// The program's process number in the stand-in.
constexpr pid_t kOwnPid = 4242;

struct Signal {
  int64_t afterBytes;  // delivered at the first system call once so many bytes were written
  int number;
  Interrupts call = Interrupts::AnyCall;  // ... of this kind
  pid_t sender = 1;  // the process that sent it (kOwnPid: the kernel, for the program's own call)
};

// The process stopped (SIGSTOP, Ctrl-Z) and continued: the clock moves on while it does not
// run.
struct Stop {
  int64_t afterBytes;  // at the first system call once so many bytes were written
  int64_t microseconds;
};

// Another process, as /proc shows it.
struct Process {
  pid_t pid;
  std::string program;             // its /proc/PID/comm without the newline
  std::vector<std::string> files;  // the paths it holds open (its fd/ links)
  bool otherUser = false;          // another user's: kill gives EPERM, fd/ is closed unless to root
};

// A lock file its writer is still writing: it holds `partial` until `doneAt` (virtual time),
// then `whole`.
struct LockFileWriter {
  std::string partial, whole;
  int64_t doneAt;
};

struct Config {
  std::vector<Device> devices;
  // Symbolic links to devices (/dev/serial/by-id/...: /dev/ttyUSB0).
  std::map<std::string, std::string> links;
  // /var/lock: its files by name ("LCK..ttyUSB0") with their bytes; the processes alive (this
  // user's, holding nothing open; the program's own is alive too).
  bool lockFolderWritable = true;
  bool procMounted = true;  // false: no /proc (as in some containers), /proc/locks is missing
  std::map<std::string, std::string> lockFiles;
  std::map<std::string, LockFileWriter> lockFileWriters;
  std::vector<std::string> lockFilesKept;  // another user's in the sticky folder: EPERM on unlink
  // Folders in /var/lock by name, where a lock file would be.
  std::vector<std::string> lockFolders;
  // Lock files removed by their owners as the program opens them to read (after its create
  // found them): the open finds none.
  std::vector<std::string> lockFilesRemovedAtRead;
  // What /proc/consoles reads (the kernel's consoles by device number).
  std::string consoles = "tty0                 -WU (EC p  )    4:7\n";
  std::vector<pid_t> alive;
  std::vector<Process> processes;
  bool root = false;  // the program runs as root (every process's fd/ is open to it)
  // The program's own terminals: the controlling one and those of standard input, output and
  // error ("" none: pipes).
  std::string controllingTerminal;
  std::string streamTerminals[3];
  bool errorIsTerminal = false;
  // Writes to standard output fail with this (EPIPE: a pipe whose reader is gone, ENOSPC: a
  // full disk); 0: they succeed.
  int outputError = 0;
  uint16_t terminalColumns = 80;  // the width of that terminal
  // The process leads a session and has no controlling terminal (started by setsid, or as a
  // service).
  bool sessionLeader = false;
  std::vector<Signal> signals;
  std::vector<Stop> stops;
  // A signal (a handled one, SA_RESTART off) interrupts the end's tcdrain and the restore's
  // tcsetattr once each.
  bool signalInTheEnd = false;
  // The line runs on so long after the process ended (a closed device still sends what it
  // holds).
  int64_t afterEndMicroseconds = 1000000;
  std::string systemRoot;  // the folder whose sys/ and dev/ --list reads
  // Called after the n-th read of a plain file (from 1): another program writing the data
  // file while the run reads it.
  std::function<void(int n)> afterFileRead;
  // The n-th read of a plain file (from 1) fails with EIO, a disk fault; 0: none does.
  int fileReadFault = 0;
};

// status: 128 + the signal when one killed the process.
struct Result : hostfake::RunOutcome {
  bool killed = false;
  uint64_t systemCalls = 0;
  uint64_t polls = 0;
  uint64_t modemReads = 0;  // TIOCMGET calls
  size_t mostQueued = 0;    // the most bytes the software queue (TIOCOUTQ's) ever held
  // The device at the end.
  bool opened = false;
  bool closed = false;
  bool settingsRestored = false;  // the settings found at open were set back
  bool exclusiveCleared = false;
  bool exclusiveAtEnd = false;         // the terminal's exclusive mode, whoever set it
  bool exclusiveWhileSending = false;  // ... when the first byte was written
  bool controllingTerminal = false;    // the device became the process's controlling terminal
  bool hungUp = false;                 // the kernel hung the device up (carrier lost)
  // /var/lock as the device's open found it and as the run left it.
  std::map<std::string, std::string> lockFilesAtOpen;
  std::map<std::string, std::string> lockFiles;
  bool outputDiscarded = false;
  // Line settings the device was given last.
  uint32_t baud = 0;
  bool evenParity8E1 = false;
  bool ctsFlow = false;     // CRTSCTS when the first byte was written
  uint32_t inputFlags = 0;  // c_iflag when the first byte was written
  // The end: tcdrain calls, and whether one waited without end on the software queue.
  int drains = 0;
  bool drainHung = false;
};

// Runs build/host/tolvek's program with `arguments` (without argv[0]).
Result Run(const Config& config, const std::vector<std::string>& arguments);

// Runs `calls` (program or host::sys calls, made directly) in the stand-in kernel of `config`.
Result Direct(const Config& config, const std::function<void()>& calls);

// Screen lines of standard output.
std::vector<std::string> Lines(const std::string& output);

}  // namespace fake

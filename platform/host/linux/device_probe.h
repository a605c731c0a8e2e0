// What can be known of a device before it is opened, from /proc and without touching it: the
// kernel's terminal driver behind its number, whether it is one of this process's own
// terminals, and which other process holds it open.
#pragma once
#include <stddef.h>
#include <sys/types.h>

namespace host::sys::probe {

enum class Driver : unsigned char {
  Unknown,         // the drivers' table (/proc/tty/drivers) cannot be read
  None,            // no terminal driver has this number: the device is no terminal
  PseudoTerminal,  // a pseudo-terminal's slave
  Other,           // a serial line, or another kind of terminal
};
Driver TerminalDriver(dev_t device);

// The device is this process's controlling terminal (/proc/self/stat) or the terminal of one
// of its standard streams.
bool OwnTerminal(dev_t device);

// The device is one the kernel's console writes to: /proc/consoles lists it, by its number
// ("ttyS0                -W- (EC p a)    4:64"). False when the list cannot be read.
bool SystemConsole(dev_t device);
// The same, from the text of a /proc/consoles that has been read.
bool ConsolesList(const char* table, dev_t device);

// A process other than this one that holds the character device `device` open, as far as
// /proc shows it (another user's descriptors only to root): its number in `pid` and its name
// in `program`. False when none is seen.
bool HeldOpenByAnother(dev_t device, pid_t& pid, char* program, size_t size);

// The name of process `pid` (/proc/PID/comm), bytes outside printable ASCII as "?"; "" when
// it cannot be read.
void ProgramName(pid_t pid, char* program, size_t size);

}  // namespace host::sys::probe

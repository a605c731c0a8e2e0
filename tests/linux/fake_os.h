// A stand-in for the Linux kernel under build/host/tolvek's platform: serial devices with a
// simulated register on the line, modem lines, an output queue that drains at the line's speed,
// devices that vanish, refusals at open, a clock that moves only when the program waits, and
// signals. Data files are the real file system's. One whole run at a time.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "cashreg/cash_register.h"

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
  bool terminal = true;    // false: a character device that is no terminal
  bool characterDevice = true;
  int statError = 0;  // stat fails with this
  int openError = 0;  // open fails with this
  bool lockedByOther = false;
  gid_t group = 20;                 // dialout
  mode_t permissions = 0660;        // crw-rw----
  unsigned major = 188, minor = 0;  // a USB serial adapter
  bool outputsOnAtOpen = true;      // DTR and RTS as the open leaves them
  cashreg::Scenario scenario;
  int64_t vanishAfterBytes = -1;  // written bytes after which it vanishes; -1 never
  Vanish vanish = Vanish::UsbUnplugged;
};

struct Signal {
  int64_t afterBytes;  // delivered at the first system call once so many bytes were written
  int number;
};

struct Config {
  std::vector<Device> devices;
  bool errorIsTerminal = false;
  std::vector<Signal> signals;
  std::string systemRoot;  // the folder whose sys/ and dev/ --list reads
};

struct Result {
  int status = -1;
  std::string output;         // standard output
  std::string error;          // standard error
  std::vector<uint8_t> wire;  // bytes the register took
  std::vector<cashreg::CashRegister::Event> log;
  int64_t elapsedMicroseconds = 0;
  uint64_t systemCalls = 0;
  uint64_t polls = 0;
  // The device at the end.
  bool opened = false;
  bool closed = false;
  bool settingsRestored = false;  // the settings found at open were set back
  bool exclusiveCleared = false;
  bool outputDiscarded = false;
  // Line settings the device was given last.
  uint32_t baud = 0;
  bool evenParity8E1 = false;
};

// Runs build/host/tolvek's program with `arguments` (without argv[0]).
Result Run(const Config& config, const std::vector<std::string>& arguments);

// Screen lines of standard output.
std::vector<std::string> Lines(const std::string& output);

}  // namespace fake

// The serial link of a host build beyond the operations of serial/serial.h (host_link.cpp,
// shared by Linux and Windows, over the OS's device verbs, with the tick countdown on the
// monotonic clock, running time only): what the application asks of it, and what it reports.
// The link words nothing: it reports each outcome through the table the application hands it
// (SetLinkReports), and the application tells the operator.
#pragma once
#include <stdint.h>

#include "platform/host/host_system.h"

namespace host {

// What the link reports, filled by the application; every member is set. Those marked "does
// not return" end the run (one that returns aborts the program with a message).
struct LinkReports {
  // Port `port`'s device `path` is about to be opened (the application may refuse it here:
  // then it does not return).
  void (*opening)(uint8_t port, const char* path);
  // The device cannot be used (every outcome but Opened: Missing, NoPermission, NotSerialLine,
  // Busy, Failed). Does not return.
  void (*refused)(uint8_t port, const char* path, const sys::DeviceOpenResult& result);
  // Port `port` is not in the table, or its entry is empty (PortExists said no).
  void (*noPort)(uint8_t port);
  // The device opened has no modem lines: CTS is taken as on.
  void (*noModemLines)(const char* path);
  // The device was left in the terminal's exclusive mode by a run that was killed (`pid`, its
  // lock file's); it is opened now clearing the mode.
  void (*staleExclusiveCleared)(const char* path, long pid);
  // At the device's return: what was sent could not be seen to leave the line. Safe from a
  // signal handler.
  void (*undrained)(const char* path);
  // The transaction with the register begins (the timer is hooked) or has ended.
  void (*transaction)(bool begins);
  // The record block begins to go out, `totalBytes` long; the device took another byte of it.
  void (*blockBegins)(uint32_t totalBytes);
  void (*byteTaken)();
  // On every timed wait, every pass of one and every idle pass, on the run's thread: the
  // application may end the run here (then it does not return).
  void (*poll)();
};
void SetLinkReports(const LinkReports& reports);

// The port table: the device of port N at [N-1], held by the application (null or "": none).
void SetLinkPorts(const char* const* ports);

// The device's path as given (for messages), "" when none is open.
const char* OpenDevicePath();
// True once the open device has vanished.
bool LinkGone();
// The program's idle pass: sleeps until the next timer tick and runs it.
void IdleUntilTick();
// Gives the device back: what was sent leaves the line first unless `discardOutput`; a
// failure to see it leave is reported (undrained). Safe from a signal handler.
void CloseLink(bool discardOutput);

}  // namespace host

// The serial link of a host build beyond the operations of serial/serial.h: what the
// application asks of it (platform/host/host_link.cpp, shared by Linux and Windows).
#pragma once

namespace host {

// The serial link's operations of serial/serial.h are platform/host/host_link.cpp's on a host, over
// the OS's device verbs, with the tick countdown on the monotonic clock (running time only).

// The device's path as given (for messages), "" when none is open.
const char* OpenDevicePath();
// True once the open device has vanished.
bool LinkGone();
// The program's idle pass: sleeps until the next timer tick and runs it.
void IdleUntilTick();
// Gives the device back: what was sent leaves the line first unless `discardOutput`; a
// failure to see it leave is one line on standard error. Safe from a signal handler.
void CloseLink(bool discardOutput);

}  // namespace host

// The host application as one call, and what it tells the operator as events that a front end
// renders: the console (console.cpp) or a window.
//
// The contract:
// - RunWithFront(front, argc, argv) runs the whole program for `argv` (UTF-8, argv[0] the
//   program's name: options, --help, --list, --check or a run) and returns its exit status; it
//   never ends the process. Every way a run ends (the run's own end, a refused device, a data
//   file that cannot be read, a second break) gives the device back and then comes back to
//   this call. One run at a time in a process.
// - Every event of a run comes on the thread that called RunWithFront, in the order the
//   console shows them, and `result` comes last. The console's handlers are also safe from a
//   signal handler: a termination request (SIGTERM, the console window closed) ends the process
//   from there, through the same events, without coming back.
// - PressBreak() is Ctrl-C, from any thread or a signal handler. Before the record block the
//   run ends at its next line ("^C", status 255). While the block goes out a first press lets
//   the block end (a line says so at once) and the run ends as the block did; a second press
//   ends the run at once: at its next wait or byte, on its own thread, with a line that says how
//   much of the block can have reached the register, "^C" and status 255.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "text/text.h"

namespace host {

// What a line is about.
enum class Topic : uint8_t {
  Run,     // the run and the data file
  Device,  // the port's device: which it is, why it cannot be used, where to find the others
  Break,   // Ctrl-C: the block goes on, the run ended at once, "^C"
};

// Filled by a front end; every member is set.
struct FrontEnd {
  // One operator line in code page 852, whole, without its line end (at most 255 bytes).
  // `failure`: the line says why the run failed (the console puts it on standard error).
  void (*line)(TextView text, bool failure, Topic topic);
  // A block of UTF-8 text with its line ends (--help, --version, --list, --check's listing);
  // false when it could not be shown whole.
  bool (*text)(const char* utf8, size_t length, bool failure);
  // The record block begins to go out: `totalBytes` bytes.
  void (*blockBegins)(uint32_t totalBytes);
  // The device took another byte of the block: `sentBytes` of `totalBytes` so far.
  void (*blockByte)(uint32_t sentBytes, uint32_t totalBytes);
  // The block's progress is over: nothing of it is to be shown any more.
  void (*progressEnds)();
  // The run has ended with `status` (0 the register took the block, 1 nothing was sent, 2 an
  // exchange with the register failed, 255 Ctrl-C); the device was given back.
  void (*result)(uint8_t status);
};

// The console: lines on standard output and standard error, the progress line on standard
// error when that is a terminal.
extern const FrontEnd kConsoleFront;

// The whole program for `argv` with `front`; the exit status.
uint8_t RunWithFront(const FrontEnd& front, int argc, const char* const* argv);

// Ctrl-C (see above). Safe from a signal handler and from another thread.
void PressBreak();

}  // namespace host

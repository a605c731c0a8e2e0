// The program's platform (platform/platform.h) on a host build, host_platform.cpp: each
// operation a host has is passed on to the application through the table it hands over
// (SetHostServices), the idle pass included (the application hands over the link's).
#pragma once
#include <stdint.h>

#include "text/text.h"

namespace host {

// Filled by the application; every member is set.
struct HostServices {
  // The command tail's arguments (platform::ArgumentCount, platform::Argument).
  uint8_t (*argumentCount)();
  TextView (*argument)(uint8_t n);
  bool (*pacingWanted)();
  // The data file: 0 or a DOS error code.
  uint16_t (*openFile)(TextView name);
  uint16_t (*readFile)(uint8_t* buffer, uint16_t size, uint16_t& count);
  uint16_t (*closeFile)();
  // Bytes of the data file read so far: where in the file the call that failed was made.
  uint32_t (*filePosition)();
  // An operator line; `failure`: one that says why the run failed. A Ctrl-C pressed before
  // ends the run here instead (then it does not return).
  void (*line)(TextView text, bool failure);
  // The run-time error report's line, as it is.
  void (*errorReport)(TextView text);
  // The run's end with `status`. Does not return (one that does aborts the program with a
  // message).
  void (*end)(uint8_t status);
  // The idle pass: sleeps until the next tick of the link's clock.
  void (*idle)();
};
void SetHostServices(const HostServices& services);

}  // namespace host

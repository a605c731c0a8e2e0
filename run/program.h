// The program as a platform's start-up code runs it: its one entry, and a fresh start for a
// platform that loads it without DOS's loader. (The DOS start-up code enters it by its link
// name, as a C runtime enters main.)
#pragma once
#include <stdint.h>

// The whole run; returns the exit status. The platform's start-up code calls it once and then
// ends the process with platform::EndProgram(status).
uint8_t RunProgram();
// Every long-lived record of the program back to its load-time value (what DOS's loader gives
// a fresh program). A platform that loads the program without a loader calls it before
// RunProgram: the simulated PC before each run, the host builds once at start.
void ResetProgramState();

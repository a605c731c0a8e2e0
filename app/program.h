// The program (host_main.cpp): the console program for a command line, as main() starts it,
// and the tables the link and the program's platform report to.
#pragma once
#include <stdint.h>

#include "app/front.h"

namespace host {

// The console program for `argv` (UTF-8, argv[0] the program's name): its status.
int HostMain(int argc, const char* const* argv);
// The program as main() starts it: the system's start (sys::ProgramStarts, which gives the
// arguments in UTF-8), HostMain, the system's end; its status.
int ProgramMain(int argc, const char* const* argv);

// The link and the program's platform handed the application's tables.
void ConnectApplication();

// The data file of `request` read as --check reads it, with the request's encoding, through
// `front`; the status.
uint8_t ReadRequested(const FrontEnd& front, const RunRequest& request);
// How the last run or reading ended.
const RunOutcome& LastOutcome();

}  // namespace host

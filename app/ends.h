// How a run ends (host_main.cpp). A run ends before RunProgram returns in one of two ways, each
// giving the device back and coming back to RunWithFront (ending the process when no run is
// on): the orderly end, EndHost; and the immediate end of a second Ctrl-C (PollBreak) or a
// termination request (the break handlers), which tells how much of the block the register can
// hold and drops the rest.
#pragma once
#include <stdint.h>

namespace host {

// A Ctrl-C pressed and not yet acted on ends the run here ("^C", status 255); otherwise
// nothing happens.
void EndIfBreakPending();
// On every wait and every byte of the link, on the run's thread: a second Ctrl-C ends the run
// here at once; the line that says a first one lets the block end is told here.
void PollBreak();
// The transaction with the register begins (the timer is hooked) or has ended. A Ctrl-C
// pressed before it ends the run as it begins, before the first byte; a first Ctrl-C in between
// is answered at once on standard error and lets the block end, and the run then ends as the
// transaction did.
void TransactionBegins();
void TransactionEnds();
// The orderly end with `status` (255 with "^C" when a Ctrl-C is pending): the device given back
// after what was sent has left the line, the result told, back to RunWithFront.
[[noreturn]] void EndHost(uint8_t status);

}  // namespace host

// The register on a serial device instead of a socket: a pseudo-terminal pair of its own, or a
// terminal device that exists. Both carry the bytes as they are, in raw mode; no modem line is
// driven or read.
#pragma once
#include <stdint.h>

#include <string>

namespace cashreg {

// Makes a pseudo-terminal pair and returns its master (non-blocking), with `slavePath` the
// device the PC's program opens. `heldSlave` is an open descriptor of that slave, to be kept
// until the end: while it is open, the program's own close is no hang-up of the master. Both
// ends are in raw mode. -1 with a reason on failure.
int OpenPseudoTerminal(std::string& slavePath, int& heldSlave, std::string& error);

// Opens a terminal device (non-blocking) in raw mode, 8 data bits, even parity, 1 stop bit, at
// `baud` when it is not 0 (else at the speed it has). -1 with a reason on failure (missing, not a
// terminal, a speed it does not know).
int OpenTerminal(const std::string& path, uint32_t baud, std::string& error);

}  // namespace cashreg

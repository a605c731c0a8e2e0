// The register as a TCP peer for DOSBox's nullmodem serial port (non-transparent mode).
//
// Principles of operation:
// - Listens on 127.0.0.1 only, one client at a time: a client that connects while another is
//   connected replaces it (DOSBox reconnecting before the old connection's close was seen). One
//   register model lives for the whole run: a client that closes and connects again finds the
//   register as it left it, and is sent the current CTS/DSR state.
// - Wire protocol: 0xFF then a mask sets the PC's CTS (bit 0) and DSR (bit 1), written as one
//   piece; the PC sends 0xFF and its RTS (bit 0), DTR (bit 1), break (bit 2) mask; a data byte
//   0xFF travels as 0xFF 0xFF both ways.
// - Time is monotonic real time since start; the model's wakes become poll timeouts.
// - The run ends at the hard limit (max seconds), on RequestBridgeStop(), or with idle exit: after
//   so long without traffic, or shortly (at most a second) after the client closed without
//   connecting again. The wire file is written as bytes arrive; the log and the listing at the
//   end.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>

#include "cashreg/cash_register.h"

namespace cashreg {

struct BridgeOptions {
  uint16_t port = 0;  // 0: a free port, chosen by the system
  Scenario scenario;
  std::string portFile;         // the chosen port is written here (as a whole, via rename)
  std::string logFile;          // every event, one a line (CashRegister::LogText)
  std::string wireFile;         // the raw bytes from the PC, binary
  std::string listingFile;      // the control listing
  bool progress = false;        // block bytes taken, on stderr, updated in place
  int64_t idleExitSeconds = 0;  // 0: no idle exit
  int64_t maxSeconds = 900;     // hard limit of the run
};

// Reads kasa-sim's command line (argv[0] is the program). False with a reason on a bad form.
bool ParseBridgeArgs(int argc, const char* const* argv, BridgeOptions& options, std::string& error);
extern const char kBridgeUsage[];

// Runs the bridge to its end. `listening` is called with the port once the socket listens.
// Returns true after an orderly end; false with a reason when it could not start (socket, files).
bool RunBridge(const BridgeOptions& options, std::string& error,
               const std::function<void(uint16_t)>& listening = {});

// Asks a running bridge to end as soon as it can (safe from a signal handler).
void RequestBridgeStop();

}  // namespace cashreg

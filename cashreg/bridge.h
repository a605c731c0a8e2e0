// The register as a TCP peer for DOSBox's nullmodem serial port (non-transparent mode), or on a
// serial device: a pseudo-terminal of its own or a terminal device (raw bytes, no modem lines).
//
// Principles of operation:
// - Listens on 127.0.0.1 only, with a backlog that takes a burst of connects, one client at a
//   time: a client that connects while another is connected replaces it (DOSBox reconnecting
//   before the old connection's close was seen). What the old client had already sent is taken
//   first; the replacement is logged with the bytes for the old client that were never sent.
//   One register model lives for the whole run: a client that closes and connects again finds
//   the register as it left it, and is sent the current CTS/DSR state.
// - Wire protocol: cashreg/nullmodem.h. On a serial device the bytes go as they are; CTS and DSR
//   cannot be signalled there, so scenarios that change CTS are refused for it.
// - Nothing blocks: sockets are non-blocking, bytes for the PC wait in a bounded queue, and what
//   a client that does not read leaves no room for is dropped and logged. The log, the wire file
//   and the listing's records are written as they happen (flushed on every pass of the loop), so
//   memory stays bounded whatever the client sends, and the end costs no more than a flush.
// - Time is monotonic real time since start; the model's wakes become poll timeouts, and no wait
//   is longer than a tenth of a second, so a stop request or the hard limit ends the run within
//   that, in every state.
// - The run ends at the hard limit (max seconds), on RequestBridgeStop(), or with idle exit: after
//   so long without traffic, or shortly (at most a second) after the client closed without
//   connecting again; never while a connect waits in the backlog.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>

#include "cashreg/cash_register.h"

namespace cashreg {

enum class BridgeMode : uint8_t {
  Tcp,  // a TCP peer for DOSBox's nullmodem port
  Pty,  // a pseudo-terminal pair of its own: raw bytes, no modem lines
  Tty,  // a terminal device that exists: raw bytes, no modem lines driven
};

// The log and the wire file of a run that goes on and on (a client sending without end) stop
// at so many bytes.
constexpr uint64_t kDefaultLogLimit = 64ull << 20;

struct BridgeOptions {
  BridgeMode mode = BridgeMode::Tcp;
  uint16_t port = 0;    // TCP: 0 for a free port, chosen by the system
  std::string ttyPath;  // Tty: the device
  Scenario scenario;
  std::string portFile;         // TCP: the chosen port is written here (as a whole, via rename)
  std::string pathFile;         // Pty: the device path for the program, written the same way
  std::string logFile;          // every event, one a line (EventLine), and the bridge's notes
  std::string wireFile;         // the raw bytes from the PC, binary
  std::string listingFile;      // the control listing
  bool progress = false;        // block bytes taken, on stderr, updated in place
  // The block's expected size, when the caller knows it: into a file or a pipe, progress is
  // then shown at each quarter of it and at the end, not at every update.
  int64_t progressBlock = 0;
  int64_t idleExitSeconds = 0;  // 0: no idle exit
  int64_t maxSeconds = 900;     // hard limit of the run
  // The log's lines end there; one last line then says how much was left out.
  uint64_t logLimitBytes = kDefaultLogLimit;
  // The wire file's bytes end there; the log's last lines then say how many were left out.
  uint64_t wireLimitBytes = kDefaultLogLimit;
};

// Where the PC reaches the register: the TCP port, or the device path in a serial mode.
struct BridgeAddress {
  uint16_t port = 0;
  std::string path;
};

// Reads kasa-sim's command line (argv[0] is the program). False with a reason on a bad form.
bool ParseBridgeArgs(int argc, const char* const* argv, BridgeOptions& options, std::string& error);
extern const char kBridgeUsage[];

// Runs the bridge to its end. `ready` is called with the address once the socket listens or the
// device is open. Returns true after an orderly end; false with a reason when it could not start
// (socket, device, files) or could not write its files. `ended`, when given, says why a run
// that was not asked to stop (the hard limit, the idle exit) ended while the PC was still
// connected; empty otherwise.
bool RunBridge(const BridgeOptions& options, std::string& error,
               const std::function<void(const BridgeAddress&)>& ready = {},
               std::string* ended = nullptr);

// Asks a running bridge to end as soon as it can (safe from a signal handler).
void RequestBridgeStop();

}  // namespace cashreg

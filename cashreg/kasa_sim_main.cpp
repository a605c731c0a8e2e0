// kasa-sim: the cash register on a loopback TCP port, for DOSBox's nullmodem serial port, or on
// a pseudo-terminal or terminal device.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "cashreg/bridge.h"
#include "tolvek_version.h"

namespace {

// Runs the register from the command line: options are read, SIGINT and SIGTERM become stop
// requests, and RunBridge works until the run ends. Standard output carries the address and
// standard error the failures, with exit code 2 for a bad command line and 1 for a failed run.
void OnStopSignal(int) {
  cashreg::RequestBridgeStop();
}

}  // namespace

int main(int argc, char** argv) {
  cashreg::BridgeOptions options;
  std::string error;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "--version")) {
    const bool help = std::string(argv[1]) == "--help";
    if (help)
      fputs(cashreg::kBridgeUsage, stdout);
    else
      puts("kasa-sim " TOLVEK_VERSION);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
  }
  if (!cashreg::ParseBridgeArgs(argc, argv, options, error)) {
    fprintf(stderr, "kasa-sim: %s (kasa-sim --help shows the options)\n", error.c_str());
    return 2;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::string ended;
  const bool ok = cashreg::RunBridge(
      options, error,
      [](const cashreg::BridgeAddress& address) {
        if (address.path.empty())
          printf("%u\n", static_cast<unsigned>(address.port));
        else
          printf("%s\n", address.path.c_str());
        fflush(stdout);
      },
      &ended);
  // Every end says why on stderr but the one asked for by a signal or the client's close; an
  // end that is no orderly one has status 1.
  if (!ok) {
    fprintf(stderr, "kasa-sim: %s\n", error.c_str());
    return 1;
  }
  if (!ended.empty()) fprintf(stderr, "kasa-sim: %s\n", ended.c_str());
  return 0;
}

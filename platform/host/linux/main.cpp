// build/host/tolvek: the program on Linux, sending through a serial device.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host/host_system.h"

namespace {

// Descriptors 0, 1 and 2 open before anything else is: a stream closed by the caller (2>&-)
// would otherwise hand its number to the serial device, and the operator lines and the
// progress line would go into the record block.
bool StandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);  // the lowest free number: `fd`
    if (null != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!StandardStreamsOpen()) return 1;  // nothing can be written safely
  // A closed output stream is a write that fails (status 1 for --help, --list, --check), and
  // must not end a transfer.
  signal(SIGPIPE, SIG_IGN);
  return host::HostMain(argc, argv);
}

// Another program holding a serial device in the terminal's exclusive mode, for the VM tests:
// opens DEVICE, sets TIOCEXCL, prints "held", and on SIGTERM prints whether the mode is still
// set ("exclusive 1" or "exclusive 0") and ends.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t Ended = 0;
void OnTerm(int) {
  Ended = 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold_exclusive DEVICE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) {
    perror(argv[1]);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigaction(SIGTERM, &action, nullptr);
  printf("held\n");
  fflush(stdout);
  while (!Ended) pause();
  int exclusive = 0;
  ioctl(fd, TIOCGEXCL, &exclusive);
  printf("exclusive %d\n", exclusive != 0 ? 1 : 0);
  return 0;
}

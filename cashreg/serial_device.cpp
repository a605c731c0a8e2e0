// Pseudo-terminals and terminal devices for kasa-sim's serial mode.
#include "cashreg/serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace cashreg {
namespace {

// /dev/ptmx (and /dev/pts/ptmx): character device 5, 2.
constexpr unsigned kPtmxMajor = 5;
// Major 5 alone would also match /dev/tty (5, 0) and /dev/console (5, 1), so both numbers are
// compared.
constexpr unsigned kPtmxMinor = 2;

// Raw mode: no translation, no echo, no signals, no flow control; reads return what is there.
bool MakeRaw(int fd, bool registerFormat) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  // CLOCAL ignores the modem control lines and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  if (registerFormat) {
    // This must follow cfmakeraw, which turns parity off. Clearing PARODD and CSTOPB and setting
    // PARENB gives 8E1: eight bits, even parity, one stop bit.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB;
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// termios takes B constants, not plain numbers. A speed outside the table returns false and leaves
// `speed` as it was.
bool SpeedConstant(uint32_t baud, speed_t& speed) {
  struct Rate {
    uint32_t baud;
    speed_t speed;
  };
  static const Rate kRates[] = {{300, B300},     {600, B600},      {1200, B1200},   {2400, B2400},
                                {4800, B4800},   {9600, B9600},    {19200, B19200}, {38400, B38400},
                                {57600, B57600}, {115200, B115200}};
  for (const Rate& r : kRates)
    if (r.baud == baud) {
      speed = r.speed;
      return true;
    }
  return false;
}

// Reads errno, so it has to be called before close() or another call that may change it.
std::string Reason(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

// On success the caller owns both descriptors, the returned non-blocking master and heldSlave.
// While a slave stays open, reads on the master do not fail with EIO because no program has the
// terminal open. On failure neither output is set.
int OpenPseudoTerminal(std::string& slavePath, int& heldSlave, std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
    if (master >= 0) close(master);
    return -1;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0 || !MakeRaw(slave, false) || !MakeRaw(master, false) ||
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    error = Reason("cannot set up the pseudo-terminal", name);
    if (slave >= 0) close(slave);
    close(master);
    return -1;
  }
  slavePath = name;
  heldSlave = slave;
  return master;
}

int OpenTerminal(const std::string& path, uint32_t baud, std::string& error) {
  // The multiplexer makes a new pseudo-terminal pair at every open: no program could reach
  // the end kasa-sim would hold.
  struct stat info;
  // If stat fails, the test is passed over and the open below reports the reason.
  if (stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
      major(info.st_rdev) == kPtmxMajor && minor(info.st_rdev) == kPtmxMinor) {
    error = path +
            " is the pseudo-terminal multiplexer, no device a program can open again: "
            "use --pty";
    return -1;
  }
  // O_NONBLOCK also keeps the open from waiting for a carrier, as CLOCAL is not set yet.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Reason("cannot open", path);
    return -1;
  }
  speed_t speed = 0;
  termios t{};
  if (!isatty(fd)) {
    error = path + " is not a terminal device";
  } else if (baud != 0 && !SpeedConstant(baud, speed)) {
    error = "the device cannot run at " + std::to_string(baud) + " baud";
  } else if (!MakeRaw(fd, true) ||
             (baud != 0 && (tcgetattr(fd, &t) != 0 || cfsetispeed(&t, speed) != 0 ||
                            cfsetospeed(&t, speed) != 0 || tcsetattr(fd, TCSANOW, &t) != 0))) {
    error = Reason("cannot set up", path);
  } else {
    return fd;
  }
  // Each failing branch has built its message by now, so close() cannot disturb the errno it
  // reports.
  close(fd);
  return -1;
}

}  // namespace cashreg

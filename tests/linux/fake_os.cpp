#include "tests/linux/fake_os.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>

#include "platform/host/host_system.h"
#include "platform/host/linux/serial_ports.h"
#include "platform/host/linux/system_calls.h"
#include "tests/host/register_line.h"

namespace fake {

namespace {

constexpr int kDeviceFd = 1000;
constexpr int64_t kCallCost = 1;  // microseconds every system call takes
constexpr uint32_t kOutputCapacity = 4096;

struct World {
  Config config;
  Result result;
  int64_t now = 0;
  const Device* device = nullptr;  // the open one
  hostfake::RegisterLine line{now};
  termios atOpen{}, settings{};
  bool dtr = true, rts = true;
  int64_t written = 0;
  bool gone = false;
  size_t nextSignal = 0;
  std::map<int, struct sigaction> handlers;
  jmp_buf* end = nullptr;
};
World* W = nullptr;

const Device* Find(const char* path) {
  for (const Device& d : W->config.devices)
    if (d.path == path) return &d;
  return nullptr;
}

void Fail(int error) {
  errno = error;
}

// Runs the line's events up to `to`: bytes leaving the PC reach the register, its wakes.
void Advance(int64_t to) {
  const bool even = (W->settings.c_cflag & PARENB) && !(W->settings.c_cflag & PARODD);
  const bool eight = (W->settings.c_cflag & CSIZE) == CS8;
  W->line.Advance(to, sim::LineFormat{static_cast<uint32_t>(W->result.baud),
                                      static_cast<uint8_t>(eight ? 8 : 7), even ? 'E' : 'N', 1});
}

void Vanishes() {
  if (W->device && W->device->vanishAfterBytes >= 0 && W->written >= W->device->vanishAfterBytes)
    W->gone = true;
}

// Every call: time moves a little, a signal due is delivered as if it interrupted the call.
bool Call() {
  ++W->result.systemCalls;
  Advance(W->now + kCallCost);
  if (W->nextSignal < W->config.signals.size() &&
      W->written >= W->config.signals[W->nextSignal].afterBytes) {
    // Delivered once the program handles it (the operator presses Ctrl-C a little later).
    const int number = W->config.signals[W->nextSignal].number;
    auto handler = W->handlers.find(number);
    if (handler != W->handlers.end() && handler->second.sa_handler != SIG_IGN &&
        handler->second.sa_handler != SIG_DFL) {
      ++W->nextSignal;
      handler->second.sa_handler(number);
      return false;  // interrupted
    }
  }
  return true;
}

bool IsDevice(int fd) {
  return fd == kDeviceFd && W->device != nullptr;
}

bool ModemIoctlsFail() {
  return W->gone ||
         (W->device->vanishAfterBytes >= 0 && W->device->vanish == Vanish::ModemLinesFail &&
          W->written >= W->device->vanishAfterBytes);
}

bool DeviceGone() {
  return W->gone && W->device->vanish != Vanish::ModemLinesFail;
}

int FakeStat(const char* path, struct stat* info) {
  Call();
  const Device* d = Find(path);
  if (!d) return ::stat(path, info);
  if (d->statError) {
    Fail(d->statError);
    return -1;
  }
  *info = {};
  info->st_mode = d->characterDevice ? S_IFCHR | d->permissions : S_IFREG | 0644;
  info->st_gid = d->group;
  info->st_rdev = makedev(d->major, d->minor);
  return 0;
}

int FakeFstat(int fd, struct stat* info) {
  Call();
  return ::fstat(fd, info);
}

int FakeOpen(const char* path, int flags) {
  Call();
  const Device* d = Find(path);
  if (!d) return ::open(path, flags);
  if (d->openError) {
    Fail(d->openError);
    return -1;
  }
  W->device = d;
  W->result.opened = true;
  W->dtr = W->rts = d->outputsOnAtOpen;
  W->line.Plug(d->scenario);
  W->line.reg->ModemLinesChanged(W->rts, W->dtr);  // raised by the open, as Linux does
  W->settings.c_cflag = CS7 | CREAD | HUPCL;       // what another program left
  cfsetospeed(&W->settings, B38400);
  W->atOpen = W->settings;
  return kDeviceFd;
}

int FakeClose(int fd) {
  Call();
  if (!IsDevice(fd)) return ::close(fd);
  W->result.closed = true;
  return 0;
}

int FakeFlock(int fd, int operation) {
  Call();
  if (IsDevice(fd) && W->device->lockedByOther && (operation & LOCK_EX)) {
    Fail(EWOULDBLOCK);
    return -1;
  }
  return 0;
}

int FakeIoctl(int fd, unsigned long request, int* argument) {
  if (!Call()) {
    Fail(EINTR);
    return -1;
  }
  if (!IsDevice(fd)) {
    Fail(ENOTTY);
    return -1;
  }
  const bool modem = request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC;
  if (modem && !W->device->modemLines) {
    Fail(ENOTTY);
    return -1;
  }
  if ((modem && ModemIoctlsFail()) || (!modem && DeviceGone() && request != TIOCNXCL)) {
    Fail(EIO);
    return -1;
  }
  switch (request) {
    case TIOCEXCL:
      return 0;
    case TIOCNXCL:
      W->result.exclusiveCleared = true;
      return 0;
    case TIOCMGET:
      *argument = (W->line.cts ? TIOCM_CTS : 0) | (W->line.dsr ? TIOCM_DSR : 0) |
                  (W->dtr ? TIOCM_DTR : 0) | (W->rts ? TIOCM_RTS : 0);
      return 0;
    case TIOCMBIS:
    case TIOCMBIC: {
      const bool on = request == TIOCMBIS;
      if (*argument & TIOCM_DTR) W->dtr = on;
      if (*argument & TIOCM_RTS) W->rts = on;
      W->line.reg->ModemLinesChanged(W->rts, W->dtr);
      return 0;
    }
    case TIOCOUTQ:
      *argument = static_cast<int>(W->line.fromPc.size());
      return 0;
  }
  Fail(EINVAL);
  return -1;
}

int FakeTcgetattr(int fd, termios* settings) {
  Call();
  if (!IsDevice(fd) || !W->device->terminal) {
    Fail(ENOTTY);
    return -1;
  }
  *settings = W->settings;
  return 0;
}

uint32_t Baud(const termios& settings) {
  switch (cfgetospeed(&settings)) {
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    default:
      return 0;
  }
}

int FakeTcsetattr(int fd, int, const termios* settings) {
  Call();
  if (!IsDevice(fd)) {
    Fail(ENOTTY);
    return -1;
  }
  if (DeviceGone()) {
    Fail(EIO);
    return -1;
  }
  W->settings = *settings;
  W->result.baud = Baud(*settings);
  if (W->result.baud) W->line.characterTime = 11 * 1000000 / W->result.baud;
  W->result.evenParity8E1 =
      (settings->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) == (CS8 | PARENB);
  W->result.settingsRestored = W->settings.c_cflag == W->atOpen.c_cflag &&
                               cfgetospeed(&W->settings) == cfgetospeed(&W->atOpen);
  return 0;
}

int FakeTcflush(int fd, int queue) {
  Call();
  if (IsDevice(fd) && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
    W->line.fromPc.clear();
    W->result.outputDiscarded = true;
  }
  if (IsDevice(fd) && (queue == TCIFLUSH || queue == TCIOFLUSH)) W->line.toPc.clear();
  return 0;
}

ssize_t FakeRead(int fd, void* bytes, size_t count) {
  Call();
  if (!IsDevice(fd)) return ::read(fd, bytes, count);
  if (DeviceGone()) {
    if (W->device->vanish == Vanish::UsbUnplugged) return 0;
    Fail(EIO);
    return -1;
  }
  size_t n = 0;
  auto& queue = W->line.toPc;
  while (n < count && !queue.empty() && queue.front().at <= W->now) {
    static_cast<uint8_t*>(bytes)[n++] = queue.front().byte;
    queue.erase(queue.begin());
  }
  if (n == 0) {
    Fail(EAGAIN);
    return -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t FakeWrite(int fd, const void* bytes, size_t count) {
  if (fd == 1 || fd == 2) {
    ++W->result.systemCalls;
    (fd == 1 ? W->result.output : W->result.error).append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  if (!Call()) {
    Fail(EINTR);
    return -1;
  }
  if (!IsDevice(fd)) {
    Fail(EBADF);
    return -1;
  }
  if (DeviceGone()) {
    Fail(EIO);
    return -1;
  }
  if (W->line.fromPc.size() >= kOutputCapacity) {
    Fail(EAGAIN);
    return -1;
  }
  for (size_t i = 0; i < count; ++i) W->line.Queue(static_cast<const uint8_t*>(bytes)[i]);
  W->written += static_cast<int64_t>(count);
  Vanishes();
  return static_cast<ssize_t>(count);
}

int FakePoll(pollfd* fds, nfds_t count, int timeout) {
  ++W->result.polls;
  if (!Call()) {
    Fail(EINTR);
    return -1;
  }
  const int64_t deadline = W->now + static_cast<int64_t>(timeout) * 1000;
  for (;;) {
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      if (!IsDevice(fds[i].fd)) continue;
      if (DeviceGone()) {
        fds[i].revents = POLLHUP | POLLERR;
      } else {
        const auto& queue = W->line.toPc;
        if ((fds[i].events & POLLIN) && !queue.empty() && queue.front().at <= W->now)
          fds[i].revents |= POLLIN;
        if ((fds[i].events & POLLOUT) && W->line.fromPc.size() < kOutputCapacity)
          fds[i].revents |= POLLOUT;
      }
      if (fds[i].revents) ++ready;
    }
    if (ready > 0 || W->now >= deadline) return ready;
    // To the next moment something can change, at most the deadline.
    int64_t next = deadline;
    if (!W->line.toPc.empty()) next = std::min(next, std::max(W->now + 1, W->line.toPc.front().at));
    if (!W->line.fromPc.empty()) next = std::min(next, W->line.fromPc.front().at);
    if (W->line.wake >= 0) next = std::min(next, std::max(W->now + 1, W->line.wake));
    Advance(next);
  }
}

int64_t FakeNow() {
  Call();
  return W->now;
}

int FakeIsatty(int fd) {
  return fd == 2 && W->config.errorIsTerminal ? 1 : 0;
}

const char* FakeGroupName(gid_t group) {
  return group == 20 ? "dialout" : nullptr;
}

int FakeSigaction(int number, const struct sigaction* action, struct sigaction* old) {
  if (old) *old = W->handlers[number];
  if (action) W->handlers[number] = *action;
  return 0;
}

[[noreturn]] void FakeExit(int status) {
  W->result.status = status;
  longjmp(*W->end, 1);
}

}  // namespace

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n') {
      lines.push_back(output.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < output.size()) lines.push_back(output.substr(start));
  return lines;
}

Result Run(const Config& config, const std::vector<std::string>& arguments) {
  World world;
  world.config = config;
  W = &world;
  host::linux_os::SystemRoot = world.config.systemRoot.c_str();
  std::vector<const char*> argv{"tolvek"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  jmp_buf end;
  world.end = &end;
  if (setjmp(end) == 0) {
    world.result.status = host::HostMain(static_cast<int>(argv.size() - 1), argv.data());
  }
  Advance(world.now + 1000000);  // what is still on the line arrives
  if (world.line.reg) {
    world.result.wire = world.line.reg->BytesFromPc();
    world.result.log = world.line.reg->Log();
  }
  world.result.elapsedMicroseconds = world.now;
  host::linux_os::SystemRoot = "";
  W = nullptr;
  return world.result;
}

}  // namespace fake

namespace host::linux_os {

const char* SystemRoot = "";

const SystemCalls Os = {
    .stat = fake::FakeStat,
    .fstat = fake::FakeFstat,
    .open = fake::FakeOpen,
    .close = fake::FakeClose,
    .flock = fake::FakeFlock,
    .ioctl = fake::FakeIoctl,
    .tcgetattr = fake::FakeTcgetattr,
    .tcsetattr = fake::FakeTcsetattr,
    .tcflush = fake::FakeTcflush,
    .read = fake::FakeRead,
    .write = fake::FakeWrite,
    .poll = fake::FakePoll,
    .monotonicMicroseconds = fake::FakeNow,
    .isatty = fake::FakeIsatty,
    .groupName = fake::FakeGroupName,
    .sigaction = fake::FakeSigaction,
    .exit = fake::FakeExit,
};

}  // namespace host::linux_os

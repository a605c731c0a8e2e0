// The real system calls of the Linux build.
#include "platform/host/linux/system_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace host::linux_os {

namespace {

// `::open` is variadic and cannot initialise the table's two-argument pointer. Flags needing a
// mode go through `Create` instead.
int Open(const char* path, int flags) {
  return ::open(path, flags);
}

// A null `argument` selects the two-argument call, for requests such as TIOCEXCL that take none.
int Ioctl(int fd, unsigned long request, int* argument) {
  return argument ? ::ioctl(fd, request, argument) : ::ioctl(fd, request);
}

// Seconds are widened to 64 bits before multiplying, and the nanosecond remainder is cut off: 2 s
// and 1500999 ns give 2001500.
int64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int Create(const char* path, int flags, mode_t mode) {
  return ::open(path, flags | O_CREAT, mode);
}

int WindowSize(int fd, struct winsize* size) {
  return ::ioctl(fd, TIOCGWINSZ, size);
}

// The name lies in storage owned by the C library, which a later group lookup may overwrite.
const char* GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry ? entry->gr_name : nullptr;
}

}  // namespace

// Initialisers must keep the order of the members in `SystemCalls`; a member left out would be a
// null pointer.
const SystemCalls Os = {
    .stat = ::stat,
    .fstat = ::fstat,
    .open = Open,
    .close = ::close,
    .flock = ::flock,
    .ioctl = Ioctl,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .tcflush = ::tcflush,
    .tcdrain = ::tcdrain,
    .read = ::read,
    .write = ::write,
    .poll = ::poll,
    .monotonicMicroseconds = MonotonicMicroseconds,
    .isatty = ::isatty,
    .windowSize = WindowSize,
    .groupName = GroupName,
    .sigaction = ::sigaction,
    .exit = ::_exit,
    .create = Create,
    .unlink = ::unlink,
    .realpath = ::realpath,
    .getpid = ::getpid,
    .kill = ::kill,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
};

}  // namespace host::linux_os

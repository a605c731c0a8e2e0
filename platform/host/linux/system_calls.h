// The operating system calls of the Linux build, as one table. The program links the real
// calls (system_calls.cpp); the tests link a table of their own that stands in for the kernel,
// its serial devices, its clock and its signals, so that CTS gating, the modem outputs, a device
// that vanishes and the refusals at open are checked without hardware.
#pragma once
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

namespace host::linux_os {

struct SystemCalls {
  int (*stat)(const char* path, struct stat* info);
  int (*fstat)(int fd, struct stat* info);
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*flock)(int fd, int operation);
  // TIOCEXCL, TIOCNXCL (no argument), TIOCMGET, TIOCMBIS, TIOCMBIC (int*), TIOCOUTQ (int*),
  // TIOCSERGETLSR (int*: TIOCSER_TEMT when the transmitter is empty).
  int (*ioctl)(int fd, unsigned long request, int* argument);
  int (*tcgetattr)(int fd, struct termios* settings);
  int (*tcsetattr)(int fd, int when, const struct termios* settings);
  int (*tcflush)(int fd, int queue);
  // Waits until every byte written has left the line (the chip's FIFO and shift register too).
  int (*tcdrain)(int fd);
  ssize_t (*read)(int fd, void* bytes, size_t count);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMilliseconds);
  // CLOCK_MONOTONIC in microseconds.
  int64_t (*monotonicMicroseconds)();
  int (*isatty)(int fd);
  // The size of the terminal `fd` shows (TIOCGWINSZ).
  int (*windowSize)(int fd, struct winsize* size);
  // The name of a group, or null.
  const char* (*groupName)(gid_t group);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
  void (*exit)(int status);  // does not return (the attribute cannot go on a pointer)
  // The device's lock file (see device_lock.cpp).
  int (*create)(const char* path, int flags, mode_t mode);  // open with O_CREAT
  int (*unlink)(const char* path);
  char* (*realpath)(const char* path, char* resolved);
  pid_t (*getpid)();
  int (*kill)(pid_t process, int signal);
  // Folders: /proc and its processes' fd/ folders, looked through for another holder of the
  // device before it is opened.
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
};

// The table in use, chosen at link time.
extern const SystemCalls Os;

}  // namespace host::linux_os

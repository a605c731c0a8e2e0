// The device's locks: /proc/locks read for an advisory lock before the device is opened (the
// lock itself needs an open descriptor), and the UUCP lock file in /var/lock.
#include "platform/host/linux/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysmacros.h>

#include "platform/host/linux/system_calls.h"

namespace host::sys::lock {

namespace {

using linux_os::Os;

constexpr char kLockFolder[] = "/var/lock/";
constexpr char kLockPrefix[] = "LCK..";
constexpr char kLocksTable[] = "/proc/locks";

char LockPath[PATH_MAX + 16] = "";  // the lock file this run made; "" when none

// One line of /proc/locks ("1: FLOCK  ADVISORY  WRITE 417 00:05:87 0 EOF") names `key`
// (" MAJOR:MINOR:INODE ") and is a lock held, not one waited for ("1: -> FLOCK ...").
bool LineHolds(const char* line, const char* key) {
  return strstr(line, key) != nullptr && strstr(line, "->") == nullptr;
}

// The largest process number Linux gives (PID_MAX_LIMIT).
constexpr long kLargestPid = 4 * 1024 * 1024;
// How long a lock file that names no process yet is given to be finished by its writer.
constexpr int kWriterGraceMilliseconds = 200;

// The process number in a lock file's bytes: digits after blanks, then a newline; 0 when
// the file holds no such line (yet), or a number no process can have.
pid_t OwnerOf(const char* bytes) {
  long pid = 0;
  const char* p = bytes;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return 0;
  while (*p >= '0' && *p <= '9') {
    pid = pid * 10 + (*p++ - '0');
    if (pid > kLargestPid) return 0;
  }
  return *p == '\n' ? static_cast<pid_t>(pid) : 0;
}

enum class Owner : unsigned char { Gone, Unreadable, Named, NoneNamed };

// Reads the lock file at `path`: the process it names in `pid`.
Owner ReadOwner(const char* path, pid_t& pid) {
  pid = 0;
  const int fd = Os.open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? Owner::Gone : Owner::Unreadable;
  char bytes[32] = {};
  size_t length = 0;
  for (;;) {
    const ssize_t n = Os.read(fd, bytes + length, sizeof(bytes) - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == sizeof(bytes) - 1) break;
  }
  Os.close(fd);
  pid = OwnerOf(bytes);
  return pid > 0 ? Owner::Named : Owner::NoneNamed;
}

// The lock file's name for the device at `device` (a resolved path) into `name`.
void LockName(const char* device, char* name, size_t size) {
  constexpr char kDevices[] = "/dev/";
  const char* p = strncmp(device, kDevices, sizeof(kDevices) - 1) == 0
                      ? device + sizeof(kDevices) - 1
                      : device + (device[0] == '/' ? 1 : 0);
  const int used = snprintf(name, size, "%s%s", kLockFolder, kLockPrefix);
  for (size_t i = static_cast<size_t>(used); *p != '\0' && i + 1 < size; ++p, ++i) {
    name[i] = *p == '/' ? '_' : *p;
    name[i + 1] = '\0';
  }
}

}  // namespace

bool LockedByAnother(const struct stat& device) {
  char key[64];
  snprintf(key, sizeof(key), " %02x:%02x:%lu ", major(device.st_dev), minor(device.st_dev),
           static_cast<unsigned long>(device.st_ino));
  const int fd = Os.open(kLocksTable, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no /proc: the lock taken after the open still refuses
  char line[256];
  size_t length = 0;
  bool held = false;
  char chunk[1024];
  for (;;) {
    const ssize_t n = Os.read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !held; ++i) {
      if (chunk[i] != '\n') {
        if (length < sizeof(line) - 1) line[length++] = chunk[i];
        continue;
      }
      line[length] = '\0';
      held = LineHolds(line, key);
      length = 0;
    }
    if (held) break;
  }
  Os.close(fd);
  return held;
}

LockFileState TakeLockFile(const char* path) {
  LockFileState state{};
  char resolved[PATH_MAX];
  LockName(Os.realpath(path, resolved) ? resolved : path, state.path, sizeof(state.path));

  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = Os.create(state.path, O_WRONLY | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char owner[16];
      const int length = snprintf(owner, sizeof(owner), "%10ld\n", static_cast<long>(Os.getpid()));
      const bool written = Os.write(fd, owner, static_cast<size_t>(length)) == length;
      Os.close(fd);
      if (!written) {
        Os.unlink(state.path);
        state.outcome = LockFile::NotUsed;
        return state;
      }
      snprintf(LockPath, sizeof(LockPath), "%s", state.path);
      state.outcome = LockFile::Taken;
      return state;
    }
    if (errno != EEXIST) {  // no lock folder, or not writable here
      state.outcome = LockFile::NotUsed;
      return state;
    }
    Owner read = ReadOwner(state.path, state.owner);
    if (read == Owner::NoneNamed) {
      // Made a moment ago, its number not yet written: its writer is given time to finish.
      Os.poll(nullptr, 0, kWriterGraceMilliseconds);
      read = ReadOwner(state.path, state.owner);
    }
    if (read == Owner::Gone) continue;
    // Unreadable: its owner cannot be told dead. A process of another user is alive too
    // (EPERM); this run's own number was left by an earlier process.
    if (read == Owner::Unreadable || (read == Owner::Named && state.owner != Os.getpid() &&
                                      !(Os.kill(state.owner, 0) != 0 && errno == ESRCH))) {
      state.outcome = LockFile::Busy;
      return state;
    }
    if (Os.unlink(state.path) != 0 && errno != ENOENT) {
      state.outcome = LockFile::Stale;
      return state;
    }
  }
  state.outcome = LockFile::Busy;  // new owners came between
  return state;
}

void ReleaseLockFile() {
  if (LockPath[0] == '\0') return;
  Os.unlink(LockPath);
  LockPath[0] = '\0';
}

}  // namespace host::sys::lock

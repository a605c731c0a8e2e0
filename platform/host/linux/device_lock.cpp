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

// The process number in a lock file's bytes: digits after blanks, then a newline; 0 when
// the file holds no such line (yet).
long OwnerOf(const char* bytes) {
  long pid = 0;
  const char* p = bytes;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return 0;
  while (*p >= '0' && *p <= '9' && pid < 0x7fffffff) pid = pid * 10 + (*p++ - '0');
  return *p == '\n' ? pid : 0;
}

// The owner of the lock file at `path` is alive (or cannot be told dead).
bool OwnerAlive(const char* path) {
  const int fd = Os.open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno != ENOENT;  // gone meanwhile: free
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
  if (length == 0) return true;  // being written, or unreadable: not ours to remove
  const long pid = OwnerOf(bytes);
  if (pid <= 0) return true;
  if (pid == Os.getpid()) return false;  // left by an earlier process of this number
  return !(Os.kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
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

LockFile TakeLockFile(const char* path) {
  char resolved[PATH_MAX];
  const char* device = Os.realpath(path, resolved) ? resolved : path;
  const char* slash = strrchr(device, '/');
  const char* name = slash ? slash + 1 : device;
  char lockPath[sizeof(LockPath)];
  snprintf(lockPath, sizeof(lockPath), "%s%s%s", kLockFolder, kLockPrefix, name);

  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = Os.create(lockPath, O_WRONLY | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char owner[16];
      const int length = snprintf(owner, sizeof(owner), "%10ld\n", static_cast<long>(Os.getpid()));
      const bool written = Os.write(fd, owner, static_cast<size_t>(length)) == length;
      Os.close(fd);
      if (!written) {
        Os.unlink(lockPath);
        return LockFile::NotUsed;
      }
      snprintf(LockPath, sizeof(LockPath), "%s", lockPath);
      return LockFile::Taken;
    }
    if (errno != EEXIST) return LockFile::NotUsed;  // no lock folder, or not writable here
    if (OwnerAlive(lockPath)) return LockFile::Busy;
    Os.unlink(lockPath);  // its owner is dead: taken over
  }
  return LockFile::Busy;  // a new owner came between
}

void ReleaseLockFile() {
  if (LockPath[0] == '\0') return;
  Os.unlink(LockPath);
  LockPath[0] = '\0';
}

}  // namespace host::sys::lock

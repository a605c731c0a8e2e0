// The device's locks: /proc/locks read for an advisory lock before the device is opened (the
// lock itself needs an open descriptor), and the UUCP lock file in /var/lock.
#include "platform/host/linux/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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

// The process number in a lock file's `length` bytes: an ASCII number after blanks and tabs,
// followed by anything or nothing; in a file of exactly 4 bytes with a NUL among them (a
// process number is below 2^22, so one of its bytes is 0; text has none), the number as a
// binary int. 0 when it names none, or a number no process can have.
pid_t OwnerOf(const char* bytes, size_t length) {
  constexpr size_t kBinarySize = 4;
  if (length == kBinarySize && memchr(bytes, 0, kBinarySize) != nullptr) {
    int32_t binary = 0;
    memcpy(&binary, bytes, sizeof(binary));
    return binary > 0 && binary <= kLargestPid ? static_cast<pid_t>(binary) : 0;
  }
  long pid = 0;
  const char* p = bytes;
  const char* end = bytes + length;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end || *p < '0' || *p > '9') return 0;
  while (p < end && *p >= '0' && *p <= '9') {
    pid = pid * 10 + (*p++ - '0');
    if (pid > kLargestPid) return 0;
  }
  return static_cast<pid_t>(pid);
}

// Unreadable: its owner cannot be told dead. Blank: no number, nothing but blanks or tabs yet
// (an empty file): its writer may not have written it.
enum class Owner : unsigned char { Gone, Unreadable, Folder, Named, Blank, NoneNamed };

// Reads the lock file at `path`: the process it names in `pid`.
Owner ReadOwner(const char* path, pid_t& pid) {
  pid = 0;
  const int fd = Os.open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? Owner::Gone : Owner::Unreadable;
  struct stat info {};
  if (Os.fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    Os.close(fd);
    return Owner::Folder;
  }
  char bytes[33] = {};  // the number and more, ended by a NUL
  size_t length = 0;
  for (;;) {
    const ssize_t n = Os.read(fd, bytes + length, sizeof(bytes) - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == sizeof(bytes) - 1) break;
  }
  Os.close(fd);
  pid = OwnerOf(bytes, length);
  if (pid > 0) return Owner::Named;
  return strspn(bytes, " \t") == length ? Owner::Blank : Owner::NoneNamed;
}

// A process that runs (another user's too: kill says EPERM) and is not this one.
bool Alive(pid_t pid) {
  return pid != Os.getpid() && !(Os.kill(pid, 0) != 0 && errno == ESRCH);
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

// The lock file of the device at `path`, its symbolic link resolved.
void LockPathOf(const char* path, char* name, size_t size) {
  char resolved[PATH_MAX];
  LockName(Os.realpath(path, resolved) ? resolved : path, name, size);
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
  LockPathOf(path, state.path, sizeof(state.path));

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
      state.owner = 0;
      return state;
    }
    if (errno != EEXIST) {  // no lock folder, or not writable here
      state.outcome = LockFile::NotUsed;
      return state;
    }
    Owner read = ReadOwner(state.path, state.owner);
    if (read == Owner::Blank) {
      // Made a moment ago, its number not yet written: its writer is given time to finish.
      Os.poll(nullptr, 0, kWriterGraceMilliseconds);
      read = ReadOwner(state.path, state.owner);
    }
    if (read == Owner::Gone) continue;  // its owner ended between: made anew
    if (read == Owner::Folder) {
      state.outcome = LockFile::Folder;
      return state;
    }
    // This run's own number was left by an earlier process.
    if (read == Owner::Unreadable || (read == Owner::Named && Alive(state.owner))) {
      state.outcome = LockFile::Busy;
      return state;
    }
    if (Os.unlink(state.path) != 0 && errno != ENOENT) {
      state.outcome = LockFile::Stale;
      return state;
    }
    if (read == Owner::Named) state.staleOwner = state.owner;
  }
  state.outcome = LockFile::Busy;  // new owners came between
  return state;
}

pid_t LockFileOwner(const char* path, char* lockPath, size_t size) {
  LockPathOf(path, lockPath, size);
  pid_t owner = 0;
  return ReadOwner(lockPath, owner) == Owner::Named && Alive(owner) ? owner : 0;
}

void ReleaseLockFile() {
  if (LockPath[0] == '\0') return;
  Os.unlink(LockPath);
  LockPath[0] = '\0';
}

void GiveBackStaleLockFile(pid_t owner) {
  if (LockPath[0] == '\0') return;
  Os.unlink(LockPath);
  const int fd = Os.create(LockPath, O_WRONLY | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    char text[16];
    const int length = snprintf(text, sizeof(text), "%10ld\n", static_cast<long>(owner));
    const bool written = Os.write(fd, text, static_cast<size_t>(length)) == length;
    Os.close(fd);
    if (!written) Os.unlink(LockPath);  // a file half written would name no one
  }
  LockPath[0] = '\0';
}

}  // namespace host::sys::lock

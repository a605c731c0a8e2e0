// The locks other serial programs honour, checked before the device is opened: opening a serial
// port raises DTR and RTS, also an open that a lock then refuses, and that would disturb the
// run that holds the port.
#pragma once
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace host::sys::lock {

// Another process holds an advisory lock (flock, fcntl) on the device node `device` (as
// /proc/locks lists them).
bool LockedByAnother(const struct stat& device);

enum class LockFile : unsigned char {
  Taken,    // this run made the lock file and removes it again in ReleaseLockFile
  NotUsed,  // the lock folder is not writable here: the run goes on without one
  Busy,     // a living process holds the device's lock file (`owner`)
  Stale,    // the lock file names no running process, and this user may not remove it
};
struct LockFileState {
  LockFile outcome;
  pid_t owner;               // Busy, Stale: the process the file names; 0 when it names none
  char path[PATH_MAX + 16];  // Busy, Stale: the lock file
};
// The UUCP lock file of `path`: /var/lock/LCK..NAME, NAME the device's own path (a symbolic
// link resolved) below /dev/, or its whole path, with "_" for each "/" (so /dev/ttyS0 gives
// LCK..ttyS0, /dev/pts/1 LCK..pts_1), holding the owner's process number as ten digits and a
// newline. A file that names no running process (a dead one, this run's own number, or no
// number once a writer had time to finish it) is stale and taken over where the folder
// allows.
LockFileState TakeLockFile(const char* path);

// Removes the lock file when this run made it (async-signal-safe).
void ReleaseLockFile();

}  // namespace host::sys::lock

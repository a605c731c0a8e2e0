// The locks other serial programs honour, checked before the device is opened: opening a serial
// port raises DTR and RTS, also an open that a lock then refuses, and that would disturb the
// run that holds the port.
#pragma once
#include <sys/stat.h>

namespace host::sys::lock {

// Another process holds an advisory lock (flock, fcntl) on the device node `device` (as
// /proc/locks lists them).
bool LockedByAnother(const struct stat& device);

enum class LockFile : unsigned char {
  Taken,    // this run made the lock file and removes it again in ReleaseLockFile
  NotUsed,  // the lock folder is not writable here: the run goes on without one
  Busy,     // a living process holds the device's lock file
};
// The UUCP lock file of `path`: /var/lock/LCK..NAME (NAME the device's own name, a symbolic
// link resolved) holding the owner's process number as ten digits and a newline. A file
// whose owner is dead is taken over.
LockFile TakeLockFile(const char* path);

// Removes the lock file when this run made it (async-signal-safe).
void ReleaseLockFile();

}  // namespace host::sys::lock

// The locks other serial programs honour, checked before the device is opened: opening a serial
// port raises DTR and RTS, also an open that a lock then refuses, and that would disturb the
// run that holds the port.
#pragma once
#include <limits.h>
#include <stddef.h>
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
  Folder,   // a folder stands where the lock file goes
};
struct LockFileState {
  LockFile outcome;
  pid_t owner;               // Busy, Stale: the process the file names; 0 when it names none
  pid_t staleOwner;          // Taken: the ended process a stale file taken over named, or 0
  char path[PATH_MAX + 16];  // Busy, Stale, Folder: the lock file
};
// The UUCP lock file of `path`: /var/lock/LCK..NAME, NAME the device's own path (a symbolic
// link resolved) below /dev/, or its whole path, with "_" for each "/" (so /dev/ttyS0 gives
// LCK..ttyS0, /dev/pts/1 LCK..pts_1), written with the owner's process number as ten digits
// and a newline. Another program's is read in every form such programs write: the number in
// ASCII after blanks or tabs, followed by anything or nothing ("%10d\n", "%10d prog user\n",
// "%d\r\n"), or as a 4-byte binary number in a file of exactly 4 bytes (the older form). Only
// a file that names no running process (a dead one, this run's own number, none at all, and
// an empty file once its writer had time to write it) is stale, and taken over where the
// folder allows.
LockFileState TakeLockFile(const char* path);

// The running process other than this one that the lock file of `path` names, 0 when none
// (the file is only read).
pid_t LockFileOwner(const char* path, char* lockPath, size_t size);

// Removes the lock file when this run made it (async-signal-safe).
void ReleaseLockFile();

// A run refused by the exclusive mode a killed run left: the lock file this run took over is
// made to name that run (`owner`) again, so that the next run can still tell why.
void GiveBackStaleLockFile(pid_t owner);

}  // namespace host::sys::lock

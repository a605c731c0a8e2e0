// A Linux kernel in memory for the fuzz targets of the host application: the system call table
// of platform/host/linux/system_calls.h over a table of files (the data file, /proc, the lock
// folder) and of living processes. Nothing reaches the real system; serial devices do not exist
// (an ioctl fails), so a run that gets as far as a port is refused.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace memos {

struct Node {
  enum Kind { File, Folder, Device } kind = File;
  std::string bytes;  // a file's contents
  dev_t rdev = 0;     // a device's number
};

struct World {
  std::map<std::string, Node> nodes;  // by whole path; a folder's entries are the paths below it
  std::set<pid_t> living;             // processes kill(pid, 0) finds (this one too)
  pid_t own = 4242;
  size_t readPiece = 0;  // the most one read gives (0: as much as asked)
  bool lockFolderWritable = true;
  // Called once, the first time a create in the lock folder finds the file there (another
  // program may end and remove it just then), and at the writer's grace (a poll with no files).
  std::function<void()> onBusyCreate, onGrace;
};

// The world every call sees; Reset gives an empty one (no files, only this process living).
World& TheWorld();
void Reset();

}  // namespace memos

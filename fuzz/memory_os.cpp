// The in-memory kernel of memory_os.h: files, folders and device nodes by path, descriptors
// that read them in pieces, the lock folder's create and unlink, and processes that live.
#include "fuzz/memory_os.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/host/linux/system_calls.h"

namespace memos {

namespace {

// Answers the host application's system calls from one in-memory world, so a fuzz run is
// repeatable and reaches no real file or process. Calls come in through the table Os at the end;
// each looks its path up in Current, and descriptors keep a path and a position rather than a
// node. Reset must come before a run fills the world, because nodes, hooks and descriptors
// otherwise carry over from the last one.
World Current;

// Holds the path, not a node pointer, since an unlink or a hook may erase the node while the
// descriptor is open. Only Read uses and moves the position.
struct Descriptor {
  std::string path;
  size_t at = 0;
  bool writes = false;
};
std::map<int, Descriptor> Descriptors;
// Starts above 1 and 2, which Write takes as the console; numbers are not reused until Reset.
int NextFd = 10;

// The names are a snapshot from Opendir, so later changes to the world do not disturb a listing
// under way.
struct Folder {
  std::vector<std::string> names;
  size_t next = 0;
  struct dirent entry {};
};

int Fail(int error) {
  errno = error;
  return -1;
}

// The pointer holds until that node is erased or the world is reset; adding other nodes leaves it
// valid, as std::map does not move its elements.
Node* Find(const std::string& path) {
  auto found = Current.nodes.find(path);
  return found == Current.nodes.end() ? nullptr : &found->second;
}

// The closing slash keeps the folder itself and names such as /var/lockers out.
bool InLockFolder(const std::string& path) {
  return path.rfind("/var/lock/", 0) == 0;
}

// Fields not set here stay zero, st_dev and st_ino among them, so these cannot tell two nodes
// apart.
void Describe(const Node& node, struct stat* info) {
  *info = {};
  info->st_mode = node.kind == Node::File     ? S_IFREG | 0644
                  : node.kind == Node::Folder ? S_IFDIR | 0755
                                              : S_IFCHR | 0660;
  info->st_rdev = node.rdev;
  info->st_size = static_cast<off_t>(node.bytes.size());
}

int Stat(const char* path, struct stat* info) {
  const Node* node = Find(path);
  if (!node) return Fail(ENOENT);
  Describe(*node, info);
  return 0;
}

int Fstat(int fd, struct stat* info) {
  auto d = Descriptors.find(fd);
  if (d == Descriptors.end()) return Fail(EBADF);
  const Node* node = Find(d->second.path);
  if (!node) return Fail(EBADF);
  Describe(*node, info);
  return 0;
}

// O_CREAT has no effect here: a missing path is ENOENT, and new files come only from Create.
int Open(const char* path, int flags) {
  Node* node = Find(path);
  if (!node) return Fail(ENOENT);
  if (node->kind == Node::Folder && (flags & O_ACCMODE) != O_RDONLY) return Fail(EISDIR);
  if (node->kind == Node::Device) return Fail(EACCES);  // no serial line here
  Descriptors[NextFd] = Descriptor{path, 0, (flags & O_ACCMODE) != O_RDONLY};
  return NextFd++;
}

int Close(int fd) {
  return Descriptors.erase(fd) ? 0 : Fail(EBADF);
}

ssize_t Read(int fd, void* bytes, size_t count) {
  auto d = Descriptors.find(fd);
  if (d == Descriptors.end()) return Fail(EBADF);
  const Node* node = Find(d->second.path);
  if (!node) return 0;  // removed while open: its bytes are gone here
  if (node->kind == Node::Folder) return Fail(EISDIR);
  // The position can lie past the end if a hook shortened the file; the test keeps the unsigned
  // subtraction from wrapping.
  size_t n = node->bytes.size() > d->second.at ? node->bytes.size() - d->second.at : 0;
  if (n > count) n = count;
  // Forces short reads: with readPiece 4, an 11-byte file arrives as 4, 4, 3 and then 0.
  if (Current.readPiece > 0 && n > Current.readPiece) n = Current.readPiece;
  memcpy(bytes, node->bytes.data() + d->second.at, n);
  d->second.at += n;
  return static_cast<ssize_t>(n);
}

ssize_t Write(int fd, const void* bytes, size_t count) {
  if (fd == 1 || fd == 2) return static_cast<ssize_t>(count);  // the console takes it all
  auto d = Descriptors.find(fd);
  if (d == Descriptors.end() || !d->second.writes) return Fail(EBADF);
  Node* node = Find(d->second.path);
  if (!node) return Fail(EBADF);
  // Appends at the end, whatever has been read through the descriptor.
  node->bytes.append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

int Create(const char* path, int flags, mode_t) {
  // An existing file before the folder's permission, as the kernel does.
  if (Find(path) && (flags & O_EXCL)) {
    if (InLockFolder(path) && Current.onBusyCreate) {
      const std::function<void()> once = Current.onBusyCreate;
      // Cleared before the call, so the hook runs once and may install another.
      Current.onBusyCreate = nullptr;
      once();
    }
    // Still EEXIST even if the hook has just removed the file; the caller finds it gone on its
    // next call.
    return Fail(EEXIST);
  }
  if (InLockFolder(path) && !Current.lockFolderWritable) return Fail(EACCES);
  Current.nodes[path] = Node{};
  Descriptors[NextFd] = Descriptor{path, 0, true};
  return NextFd++;
}

int Unlink(const char* path) {
  if (InLockFolder(path) && !Current.lockFolderWritable) return Fail(EACCES);
  return Current.nodes.erase(path) ? 0 : Fail(ENOENT);
}

int Poll(struct pollfd*, nfds_t count, int) {
  // Only a poll with no descriptors counts as the writer's grace; it returns at once, as a
  // timeout.
  if (count == 0 && Current.onGrace) {
    const std::function<void()> once = Current.onGrace;
    Current.onGrace = nullptr;
    once();
  }
  return 0;
}

char* Realpath(const char* path, char* resolved) {
  if (!Find(path)) {
    errno = ENOENT;
    return nullptr;
  }
  snprintf(resolved, PATH_MAX, "%s", path);
  return resolved;
}

int Kill(pid_t pid, int) {
  return Current.living.count(pid) ? 0 : Fail(ESRCH);
}

DIR* Opendir(const char* path) {
  const Node* node = Find(path);
  if (!node || node->kind != Node::Folder) {
    errno = node ? ENOTDIR : ENOENT;
    return nullptr;
  }
  auto* folder = new Folder;
  const std::string prefix = std::string(path) + "/";
  // Takes direct children only: for /proc, /proc/355 gives "355" and /proc/355/fd is skipped. The
  // map's order is by text, so "1000" comes before "101".
  for (const auto& [name, entry] : Current.nodes)
    if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
        name.find('/', prefix.size()) == std::string::npos)
      folder->names.push_back(name.substr(prefix.size()));
  return reinterpret_cast<DIR*>(folder);
}

struct dirent* Readdir(DIR* handle) {
  auto* folder = reinterpret_cast<Folder*>(handle);
  if (folder->next >= folder->names.size()) return nullptr;
  // The entry is reused, so a returned pointer is good only until the next Readdir or Closedir on
  // this handle.
  snprintf(folder->entry.d_name, sizeof(folder->entry.d_name), "%s",
           folder->names[folder->next++].c_str());
  return &folder->entry;
}

int Closedir(DIR* handle) {
  delete reinterpret_cast<Folder*>(handle);
  return 0;
}

}  // namespace

World& TheWorld() {
  return Current;
}

void Reset() {
  Current = World{};
  // A new World has nobody living, so this process is added by hand; a target that changes own
  // afterwards must add that number too.
  Current.living.insert(Current.own);
  Descriptors.clear();
  NextFd = 10;
}

}  // namespace memos

namespace host::linux_os {

const SystemCalls Os = {
    .stat = memos::Stat,
    .fstat = memos::Fstat,
    .open = memos::Open,
    .close = memos::Close,
    .flock = [](int, int) { return memos::Fail(EWOULDBLOCK); },
    .ioctl = [](int, unsigned long, int*) { return memos::Fail(ENOTTY); },
    .tcgetattr = [](int, struct termios*) { return memos::Fail(ENOTTY); },
    .tcsetattr = [](int, int, const struct termios*) { return memos::Fail(ENOTTY); },
    .tcflush = [](int, int) { return memos::Fail(ENOTTY); },
    .tcdrain = [](int) { return memos::Fail(ENOTTY); },
    .read = memos::Read,
    .write = memos::Write,
    .poll = memos::Poll,
    .monotonicMicroseconds = []() -> int64_t { return 0; },
    .isatty = [](int) { return 0; },
    .groupName = [](gid_t) -> const char* { return nullptr; },
    .sigaction = [](int, const struct sigaction*, struct sigaction*) { return 0; },
    .exit = [](int) { abort(); },  // the application returns to RunWithFront instead
    .create = memos::Create,
    .unlink = memos::Unlink,
    .realpath = memos::Realpath,
    .getpid = []() { return memos::Current.own; },
    .kill = memos::Kill,
    .opendir = memos::Opendir,
    .readdir = memos::Readdir,
    .closedir = memos::Closedir,
};

}  // namespace host::linux_os

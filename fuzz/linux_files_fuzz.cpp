// Fuzz target: what the Linux build reads of other programs before it opens a device, over the
// in-memory kernel (memory_os.h), each against the kernel's own formats:
// - the UUCP lock file (device_lock.cpp, TakeLockFile): any bytes in it; a process named in the
//   format this program writes ("%10d\n") is read back: alive and another, the device is busy
//   (with its number), dead or this process, the file is taken over where the folder lets it be
//   removed; a file removed by its owner at that moment, or finished by its writer within the
//   grace, is taken or busy as it then is; busy always names a living process of another; a
//   file taken holds this process's number and is removed again;
// - /proc/locks (LockedByAnother): held exactly when a lock, not a waiter, names the device's
//   device numbers and inode;
// - /proc/tty/drivers (TerminalDriver): the first line whose major and minor range hold the
//   device, a pseudo-terminal's slave by its type, ranges of one minor and the range's last;
// - /proc/self/stat (OwnTerminal): the terminal number after a name that may hold blanks and
//   ")", in the kernel's encoding;
// - /proc/PID/fd and comm (HeldOpenByAnother): the first other process that holds the device,
//   its name with bytes outside printable ASCII as "?".
//
// Input: the bytes of the file or the lines' fields, then 16 settings bytes (params.h): which
// reader, the device's numbers, the processes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/memory_os.h"
#include "fuzz/params.h"
#include "platform/host/linux/device_lock.h"
#include "platform/host/linux/device_probe.h"

namespace {

using fuzzcheck::Finding;
using fuzzcheck::Printable;
using host::sys::lock::LockFile;
namespace probe = host::sys::probe;

constexpr size_t kSettings = 16;
constexpr char kDevice[] = "/dev/ttyS0";
constexpr char kLockFile[] = "/var/lock/LCK..ttyS0";

std::string Written(pid_t pid) {
  char text[32];
  snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
  return text;
}

// ---- The lock file ----

void CheckLockFile(const std::vector<uint8_t>& data, FuzzedDataProvider& s) {
  memos::Reset();
  memos::World& w = memos::TheWorld();
  w.nodes[kDevice] = memos::Node{memos::Node::Device, "", makedev(4, 64)};
  w.nodes["/var/lock"] = memos::Node{memos::Node::Folder, "", 0};
  const pid_t other = s.ConsumeIntegralInRange<pid_t>(1, 4 * 1024 * 1024);
  const bool otherLives = s.ConsumeBool();
  if (otherLives && other != w.own) w.living.insert(other);
  enum Content : uint8_t { None, Bytes, OtherWritten, OwnWritten, EmptyThenOther, Count };
  const auto content = static_cast<Content>(s.ConsumeIntegralInRange<uint8_t>(0, Count - 1));
  const bool ownerEnds = s.ConsumeIntegralInRange<uint8_t>(0, 3) == 3;  // removed at our create
  w.lockFolderWritable = s.ConsumeIntegralInRange<uint8_t>(0, 7) != 7;
  std::string before;
  switch (content) {
    case None:
      break;
    case Bytes:
      before.assign(data.begin(), data.end());
      break;
    case OtherWritten:
      before = Written(other);
      break;
    case OwnWritten:
      before = Written(w.own);
      break;
    case EmptyThenOther:
      w.onGrace = [other] { memos::TheWorld().nodes[kLockFile].bytes = Written(other); };
      break;
    case Count:
      break;
  }
  if (content != None) w.nodes[kLockFile].bytes = before;
  if (ownerEnds) w.onBusyCreate = [] { memos::TheWorld().nodes.erase(kLockFile); };
  const std::string what = " (lock file \"" + Printable(before) + "\", content kind " +
                           std::to_string(content) + ", process " + std::to_string(other) +
                           (otherLives ? " living" : " dead") + (ownerEnds ? ", removed" : "") +
                           (w.lockFolderWritable ? "" : ", folder not writable") + ")";

  const host::sys::lock::LockFileState state = host::sys::lock::TakeLockFile(kDevice);
  const bool otherAlive = otherLives && other != w.own;
  // What the file named when this run looked at it.
  const bool present = content != None && !ownerEnds;
  std::optional<LockFile> expected;
  if (!present) {
    expected = w.lockFolderWritable ? LockFile::Taken : LockFile::NotUsed;
  } else if (content == OtherWritten || content == EmptyThenOther) {
    expected = otherAlive             ? LockFile::Busy
               : w.lockFolderWritable ? LockFile::Taken
                                      : LockFile::Stale;
  } else if (content == OwnWritten) {
    expected = w.lockFolderWritable ? LockFile::Taken : LockFile::Stale;
  }
  if (expected && state.outcome != *expected)
    Finding("lock file outcome " + std::to_string(static_cast<int>(state.outcome)) + ", expected " +
            std::to_string(static_cast<int>(*expected)) + what);
  if (state.outcome == LockFile::Busy && (state.owner == w.own || w.living.count(state.owner) == 0))
    Finding("busy for process " + std::to_string(state.owner) + ", which is no other living one" +
            what);
  if (state.outcome == LockFile::Busy && expected == LockFile::Busy && state.owner != other)
    Finding("busy for process " + std::to_string(state.owner) + ", expected " +
            std::to_string(other) + what);
  if (state.outcome == LockFile::Busy && std::string(state.path) != kLockFile)
    Finding("busy names the lock file \"" + Printable(std::string(state.path)) + "\"" + what);
  if (state.outcome == LockFile::Taken) {
    const auto file = w.nodes.find(kLockFile);
    if (file == w.nodes.end() || file->second.bytes != Written(w.own))
      Finding("the lock file taken holds \"" +
              Printable(file == w.nodes.end() ? std::string("(none)") : file->second.bytes) + "\"" +
              what);
    host::sys::lock::ReleaseLockFile();
    if (w.nodes.count(kLockFile)) Finding("the lock file taken is left after the run" + what);
  } else {
    host::sys::lock::ReleaseLockFile();
    if (present && !w.nodes.count(kLockFile) && state.outcome == LockFile::Busy)
      Finding("another run's lock file removed" + what);
  }
}

// ---- /proc/locks ----

void CheckLocksTable(const std::vector<uint8_t>& data, FuzzedDataProvider& s) {
  memos::Reset();
  const unsigned major = s.ConsumeIntegralInRange<unsigned>(0, 300);
  const unsigned minor = s.ConsumeIntegralInRange<unsigned>(0, 300);
  const unsigned long inode = s.ConsumeIntegralInRange<unsigned long>(1, 99999);
  struct stat device {};
  device.st_dev = makedev(major, minor);
  device.st_ino = inode;
  // Each input byte a line: a lock or a waiter, on the device or on a near one.
  std::string table;
  bool held = false;
  for (size_t i = 0; i < data.size() && i < 200; ++i) {
    const uint8_t b = data[i];
    unsigned ma = major, mi = minor;
    unsigned long in = inode;
    switch (b % 8) {
      case 1:
        in = inode * 10 + b % 10;
        break;  // the inode's digits and one more
      case 2:
        in = inode / 10;
        break;
      case 3:
        ma = minor, mi = major;
        break;
      case 4:
        mi = minor + 1;
        break;
      case 5:
        ma = major + 16;
        break;
      default:
        break;
    }
    const bool waiter = b & 0x40;
    const char* const kinds[] = {"FLOCK  ADVISORY  WRITE", "POSIX  ADVISORY  READ ",
                                 "OFDLCK ADVISORY  WRITE", "LEASE  ACTIVE    READ "};
    char line[160];
    snprintf(line, sizeof line, "%zu: %s%s %d %02x:%02x:%lu 0 EOF\n", i + 1, waiter ? "-> " : "",
             kinds[(b >> 3) & 3], 1000 + static_cast<int>(i), ma, mi, in);
    table += line;
    if (!waiter && ma == major && mi == minor && in == inode) held = true;
  }
  memos::TheWorld().nodes["/proc/locks"].bytes = table;
  if (host::sys::lock::LockedByAnother(device) != held)
    Finding(std::string("/proc/locks ") + (held ? "holds" : "does not hold") + " " +
            std::to_string(major) + ":" + std::to_string(minor) + ":" + std::to_string(inode) +
            ", read the other way:\n" + table);
}

// ---- /proc/tty/drivers ----

void CheckDrivers(const std::vector<uint8_t>& data, FuzzedDataProvider& s) {
  memos::Reset();
  const unsigned major = s.ConsumeIntegralInRange<unsigned>(1, 260);
  const unsigned minor = s.ConsumeIntegralInRange<unsigned>(0, 600);
  const bool missing = s.ConsumeIntegralInRange<uint8_t>(0, 7) == 7;
  const char* const types[] = {"system:/dev/tty", "system:console", "console",         "serial",
                               "pty:master",      "pty:slave",      "system:vtmaster", "unknown"};
  std::string table;
  std::optional<probe::Driver> expected;
  for (size_t i = 0; i + 2 < data.size() && i < 300; i += 3) {
    const uint8_t a = data[i], b = data[i + 1], c = data[i + 2];
    const unsigned ma = a & 1 ? major : (major + a) % 300;
    // A range around the minor, one of its ends on it, or a single minor.
    unsigned first = minor > b % 4 ? minor - b % 4 : 0;
    unsigned last = first + c % 5;
    if (b & 0x10) first = minor, last = minor + c % 5;
    if (b & 0x20) first = minor > c % 5 ? minor - c % 5 : 0, last = minor;
    if (b & 0x40) first = last = (b & 0x80) ? minor : minor + 1;
    const char* type = types[a >> 5];
    char line[160];
    if (first == last)
      snprintf(line, sizeof line, "%-20s /dev/%-8s %3u %7u %s\n", "drv", "tty", ma, first, type);
    else
      snprintf(line, sizeof line, "%-20s /dev/%-8s %3u %u-%u %s\n", "drv", "tty", ma, first, last,
               type);
    table += line;
    if (!expected && ma == major && first <= minor && minor <= last)
      expected = std::string(type).rfind("pty:slave", 0) == 0 ? probe::Driver::PseudoTerminal
                                                              : probe::Driver::Other;
  }
  if (missing)
    expected =
        major >= 136 && major <= 143 ? probe::Driver::PseudoTerminal : probe::Driver::Unknown;
  else
    memos::TheWorld().nodes["/proc/tty/drivers"].bytes = table;
  const probe::Driver got = probe::TerminalDriver(makedev(major, minor));
  const probe::Driver want = expected ? *expected : probe::Driver::None;
  if (got != want)
    Finding("driver " + std::to_string(static_cast<int>(got)) + " for " + std::to_string(major) +
            ":" + std::to_string(minor) + ", expected " + std::to_string(static_cast<int>(want)) +
            (missing ? " (no table)" : " in:\n" + table));
}

// ---- /proc/self/stat ----

void CheckOwnTerminal(const std::vector<uint8_t>& data, FuzzedDataProvider& s) {
  memos::Reset();
  const unsigned major = s.ConsumeIntegralInRange<unsigned>(1, 4095);
  // Minors below 2^19: the kernel writes the number as an int, and the larger ones are negative.
  const unsigned minor = s.ConsumeIntegralInRange<unsigned>(0, (1u << 19) - 1);
  const uint8_t near = s.ConsumeIntegralInRange<uint8_t>(0, 3);
  const unsigned tmajor = near == 1 ? major ^ 1 : major;
  const unsigned tminor = near == 2 ? minor ^ 0x100 : minor;
  // The kernel's new_encode_dev.
  const unsigned long tty = near == 3 ? 0
                                      : (tminor & 0xff) | (tmajor << 8) |
                                            (static_cast<unsigned long>(tminor & ~0xffu) << 12);
  std::string name;
  for (uint8_t b : data)
    if (b != 0 && b != '\n' && name.size() < 64) name += static_cast<char>(b);
  const std::string stat = "4242 (" + name + ") S 1 4242 4242 " + std::to_string(tty) +
                           " 4242 4194560 0 0 0 0 0 0 0 0 20 0 1 0 0 0 0\n";
  memos::TheWorld().nodes["/proc/self/stat"].bytes = stat;
  const bool expected = near == 0;
  if (probe::OwnTerminal(makedev(major, minor)) != expected)
    Finding(std::string("own terminal ") + (expected ? "not " : "") + "seen for " +
            std::to_string(major) + ":" + std::to_string(minor) + " in \"" + Printable(stat) +
            "\"");
}

// ---- /proc/PID/fd and comm ----

void CheckHolders(const std::vector<uint8_t>& data, FuzzedDataProvider& s) {
  memos::Reset();
  memos::World& w = memos::TheWorld();
  const dev_t device = makedev(188, s.ConsumeIntegralInRange<unsigned>(0, 3));
  const size_t size = s.ConsumeIntegralInRange<size_t>(1, 40);
  w.nodes["/proc"] = memos::Node{memos::Node::Folder, "", 0};
  w.nodes["/proc/self"] = memos::Node{memos::Node::Folder, "", 0};
  // Each three input bytes a process: its number, what its descriptor is, its name's byte.
  std::optional<pid_t> holder;
  std::string holderName;
  std::vector<uint8_t> comm;
  for (size_t i = 0; i + 2 < data.size() && i < 90; i += 3) {
    const pid_t pid = static_cast<pid_t>(data[i] % 8 == 7 ? w.own : 100 + data[i]);
    const std::string folder = "/proc/" + std::to_string(pid);
    if (data[i + 1] % 5 == 4) {  // something in /proc that is no process
      w.nodes["/proc/" + std::to_string(pid) + "x"] = memos::Node{memos::Node::Folder, "", 0};
      continue;
    }
    w.nodes[folder] = memos::Node{memos::Node::Folder, "", 0};
    w.nodes[folder + "/fd"] = memos::Node{memos::Node::Folder, "", 0};
    const dev_t rdev = data[i + 1] % 5 == 0 ? device : makedev(188, 9);
    w.nodes[folder + "/fd/" + std::to_string(data[i + 1] % 4)] =
        memos::Node{data[i + 1] % 5 == 3 ? memos::Node::File : memos::Node::Device, "", rdev};
    // A name never holds a NUL (the kernel's comm is a C string).
    const char c = data[i + 2] == 0 ? '\x01' : static_cast<char>(data[i + 2]);
    std::string name = "p" + std::to_string(pid) + c + "\n";
    w.nodes[folder + "/comm"].bytes = name;
  }
  // The reference: the first process in the folder's order, this one left out, that holds it.
  for (const auto& [path, node] : w.nodes) {
    if (path.size() <= 6 || path.rfind("/proc/", 0) != 0 || node.kind != memos::Node::Folder)
      continue;
    const std::string entry = path.substr(6);
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(entry));
    if (pid == w.own) continue;
    bool holds = false;
    for (const auto& [fd, target] : w.nodes)
      if (fd.rfind(path + "/fd/", 0) == 0 && target.kind == memos::Node::Device &&
          target.rdev == device)
        holds = true;
    if (!holds) continue;
    holder = pid;
    const std::string& raw = w.nodes[path + "/comm"].bytes;
    for (char c : raw.substr(0, raw.find('\n'))) holderName += c >= 0x20 && c < 0x7f ? c : '?';
    if (holderName.size() > size - 1) holderName.resize(size - 1);
    break;
  }
  pid_t pid = 0;
  char program[64] = "unchanged";
  const bool held = probe::HeldOpenByAnother(device, pid, program, size);
  if (held != holder.has_value() || (held && (pid != *holder || program != holderName)))
    Finding("held by " +
            (held ? std::to_string(pid) + " \"" + Printable(std::string(program)) + "\""
                  : std::string("nobody")) +
            ", expected " +
            (holder ? std::to_string(*holder) + " \"" + Printable(holderName) + "\"" : "nobody"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzzcheck::SplitInput in = fuzzcheck::Split<kSettings>(input, size);
  FuzzedDataProvider settings(in.settings, in.settingsSize);
  switch (settings.ConsumeIntegralInRange<uint8_t>(0, 4)) {
    case 0:
      CheckLockFile(in.data, settings);
      break;
    case 1:
      CheckLocksTable(in.data, settings);
      break;
    case 2:
      CheckDrivers(in.data, settings);
      break;
    case 3:
      CheckOwnTerminal(in.data, settings);
      break;
    default:
      CheckHolders(in.data, settings);
      break;
  }
  return 0;
}

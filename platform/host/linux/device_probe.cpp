// What /proc tells of a device before it is opened (see device_probe.h).
#include "platform/host/linux/device_probe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/host/linux/system_calls.h"

namespace host::sys::probe {

namespace {

using linux_os::Os;

constexpr char kDriversTable[] = "/proc/tty/drivers";
constexpr char kConsoles[] = "/proc/consoles";
constexpr char kOwnStat[] = "/proc/self/stat";
constexpr char kProcesses[] = "/proc";
constexpr char kPseudoTerminalSlave[] = "pty:slave";
// The majors of the pseudo-terminals' slaves (UNIX98_PTY_SLAVE_MAJOR and the 7 after it),
// where the drivers' table cannot be read.
constexpr unsigned kFirstPtySlaveMajor = 136, kLastPtySlaveMajor = 143;
constexpr int kStandardStreams = 3;

// Reads the whole small file at `path` into `bytes` (NUL-terminated); false when it cannot be
// opened.
bool ReadSmallFile(const char* path, char* bytes, size_t size) {
  // The caller's size must be at least 1: the NUL is written even when nothing is read.
  const int fd = Os.open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t length = 0;
  // One read may return less than the whole file, so reading goes on until 0 bytes come or only
  // the NUL's place is left; a longer file is cut there and still counts as read.
  while (length + 1 < size) {
    const ssize_t n = Os.read(fd, bytes + length, size - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  bytes[length] = '\0';
  Os.close(fd);
  return true;
}

// A decimal number at `p`, moving `p` past it; -1 when none is there.
long Number(const char*& p) {
  if (*p < '0' || *p > '9') return -1;
  // Digits are taken until the value reaches 0x7fffffff; `p` then stays on those left over, so a
  // caller that checks what follows the number rejects it.
  long value = 0;
  while (*p >= '0' && *p <= '9' && value < 0x7fffffff) value = value * 10 + (*p++ - '0');
  return value;
}

// One line of the drivers' table ("usbserial /dev/ttyUSB 188 0-511 serial"): whether it
// holds `device`, and then whether as a pseudo-terminal's slave.
bool LineHolds(const char* line, dev_t device, bool& pseudoTerminal) {
  // Holds where each field begins; the fields are not cut apart, so each runs on to the end of the
  // line.
  const char* field[5] = {};
  int count = 0;
  for (const char* p = line; *p != '\0' && count < 5;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    field[count++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  if (count < 5) return false;
  const char* p = field[2];
  const long number = Number(p);
  p = field[3];
  const long first = Number(p);
  long last = first;
  // "0-511" gives first 0 and last 511, and a lone "64" gives 64 for both. A "-" without a number
  // after it makes last -1, which the next check rejects.
  if (*p == '-') last = Number(++p);
  if (number < 0 || first < 0 || last < first) return false;
  const long minorNumber = static_cast<long>(minor(device));
  if (static_cast<long>(major(device)) != number || minorNumber < first || minorNumber > last)
    return false;
  // Only the beginning is compared, since blanks may follow the driver's type up to the line's
  // end.
  pseudoTerminal = strncmp(field[4], kPseudoTerminalSlave, sizeof(kPseudoTerminalSlave) - 1) == 0;
  return true;
}

}  // namespace

// RefusedBeforeOpen refuses a device on None and skips the search for other holders on
// PseudoTerminal; Unknown goes on to the remaining checks as Other does.
Driver TerminalDriver(dev_t device) {
  char table[8192];
  if (!ReadSmallFile(kDriversTable, table, sizeof(table))) {
    const unsigned number = major(device);
    return number >= kFirstPtySlaveMajor && number <= kLastPtySlaveMajor ? Driver::PseudoTerminal
                                                                         : Driver::Unknown;
  }
  for (char* line = table; *line != '\0';) {
    char* end = strchr(line, '\n');
    // Ends the line for LineHolds, whose scan stops only at a NUL and would otherwise take fields
    // from the next line.
    if (end) *end = '\0';
    bool pseudoTerminal = false;
    if (LineHolds(line, device, pseudoTerminal))
      return pseudoTerminal ? Driver::PseudoTerminal : Driver::Other;
    if (!end) break;
    line = end + 1;
  }
  return Driver::None;
}

bool ConsolesList(const char* table, dev_t device) {
  // Each line ends in the console's "MAJOR:MINOR".
  for (const char* line = table; *line != '\0';) {
    const char* end = strchr(line, '\n');
    if (!end) end = line + strlen(line);
    // Searched from the line's end, because the flags between the brackets may hold blanks and the
    // number of fields before the last one varies.
    const char* p = end;
    while (p > line && (p[-1] == ' ' || p[-1] == '\t')) --p;
    const char* field = p;
    while (field > line && field[-1] != ' ' && field[-1] != '\t') --field;
    const long number = Number(field);
    if (number >= 0 && *field == ':') {
      ++field;
      const long minorNumber = Number(field);
      // Both numbers must fill the whole last field: "4:64" leaves `field` at `p` and matches
      // makedev(4, 64), while "4:64x" does not.
      if (minorNumber >= 0 && field == p &&
          makedev(static_cast<unsigned>(number), static_cast<unsigned>(minorNumber)) == device)
        return true;
    }
    if (*end == '\0') break;
    line = end + 1;
  }
  return false;
}

bool SystemConsole(dev_t device) {
  char table[4096];
  return ReadSmallFile(kConsoles, table, sizeof(table)) && ConsolesList(table, device);
}

bool OwnTerminal(dev_t device) {
  // The streams are looked at first, since one may be redirected to a terminal that is not the
  // controlling one.
  for (int fd = 0; fd < kStandardStreams; ++fd) {
    struct stat stream {};
    if (Os.fstat(fd, &stream) == 0 && S_ISCHR(stream.st_mode) && stream.st_rdev == device)
      return true;
  }
  // "PID (NAME) STATE PPID PGRP SESSION TTY_NR ...": the name may hold blanks and ")".
  char stat[1024];
  if (!ReadSmallFile(kOwnStat, stat, sizeof(stat))) return false;
  // The last ")" ends the name whatever the name holds, as no later field contains one.
  const char* p = strrchr(stat, ')');
  if (!p) return false;
  ++p;
  for (int field = 0; field < 4; ++field) {  // STATE, PPID, PGRP, SESSION
    while (*p == ' ') ++p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  const long encoded = Number(p);
  // 0 means that the process has no controlling terminal.
  if (encoded <= 0) return false;
  // The kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
  const unsigned long tty = static_cast<unsigned long>(encoded);
  const unsigned terminalMajor = (tty >> 8) & 0xfff;
  // Shifting by 12 brings bits 20-31 down to 8-19. For 1083392 (0x108800) the major is 0x88 = 136
  // and the minor 0 | 0x100 = 256, which is /dev/pts/256.
  const unsigned terminalMinor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
  return makedev(terminalMajor, terminalMinor) == device;
}

void ProgramName(pid_t pid, char* program, size_t size) {
  if (size == 0) return;
  program[0] = '\0';
  char path[64];
  snprintf(path, sizeof(path), "%s/%ld/comm", kProcesses, static_cast<long>(pid));
  char name[64];
  if (!ReadSmallFile(path, name, sizeof(name))) return;
  size_t length = strcspn(name, "\n");
  if (length >= size) length = size - 1;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that a byte from 0x80 up is not compared as a negative number.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    program[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  program[length] = '\0';
}

bool HeldOpenByAnother(dev_t device, pid_t& pid, char* program, size_t size) {
  DIR* processes = Os.opendir(kProcesses);
  if (!processes) return false;
  const pid_t own = Os.getpid();
  bool held = false;
  while (!held) {
    const struct dirent* process = Os.readdir(processes);
    if (!process) break;
    const char* p = process->d_name;
    const long number = Number(p);
    // Only entries that are a number throughout are processes; "self" gives -1 and is passed over.
    if (number <= 0 || *p != '\0' || number == own) continue;
    char folder[64];
    snprintf(folder, sizeof(folder), "%s/%ld/fd", kProcesses, number);
    DIR* descriptors = Os.opendir(folder);  // another user's: EACCES unless root
    // The process may also have ended since it was listed; the search goes on with the next one.
    if (!descriptors) continue;
    while (const struct dirent* descriptor = Os.readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      char link[384];
      snprintf(link, sizeof(link), "%s/%s", folder, descriptor->d_name);
      struct stat target {};
      // stat follows the link to the open file without opening the device. Comparing device
      // numbers finds a holder that opened it under another name, such as a symbolic link.
      if (Os.stat(link, &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == device) {
        held = true;
        pid = static_cast<pid_t>(number);
        break;
      }
    }
    Os.closedir(descriptors);
  }
  Os.closedir(processes);
  // The process may have ended by now: the name is then "", and the result is still true with
  // `pid` set.
  if (held) ProgramName(pid, program, size);
  return held;
}

}  // namespace host::sys::probe

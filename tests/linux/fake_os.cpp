// The stand-in for the Linux kernel (fake_os.h): the world of one run, the system calls of
// platform/host/linux/system_calls.h over it, and the runs the tests start.
#include "tests/linux/fake_os.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/program.h"
#include "platform/host/host_system.h"
#include "platform/host/linux/serial_ports.h"
#include "platform/host/linux/system_calls.h"
#include "tests/host/register_line.h"

namespace fake {

namespace {

using hostfake::kCallCost;
using hostfake::kForever;
constexpr int kDeviceFd = 1000;
constexpr int kLocksTableFd = 1001;  // /proc/locks
constexpr int kLockFileFd = 1002;    // a file in /var/lock
constexpr int kProcFileFd = 1003;    // a small file of /proc
constexpr char kLockFolder[] = "/var/lock/";
constexpr dev_t kDeviceFolder = 5;  // st_dev of the device nodes (00:05, as devtmpfs)
constexpr ino_t kFirstInode = 100;

struct World {
  Config config;
  Result result;
  int64_t now = 0;
  const Device* device = nullptr;  // the open one
  hostfake::RegisterLine line{now};
  termios atOpen{}, settings{};
  bool gone = false;
  size_t nextSignal = 0;
  size_t nextStop = 0;
  bool restoreInterrupted = false;
  bool blocking = false;  // the device opened without O_NONBLOCK
  std::map<int, struct sigaction> handlers;
  jmp_buf* end = nullptr;
  bool exclusive = false;
  std::string locksTable;  // what /proc/locks reads
  size_t locksRead = 0;
  std::string lockFileOpen;  // the /var/lock file open on kLockFileFd
  size_t lockFileRead = 0;
  int fileReads = 0;     // reads of plain files
  std::string procFile;  // what the /proc file open on kProcFileFd reads
  size_t procFileRead = 0;
  // Folders open (opendir): their names, the next one to read.
  struct Folder {
    bool open = false;
    std::vector<std::string> names;
    size_t next = 0;
    dirent entry{};
  };
  Folder folders[2];
  bool carrier = false;       // DCD as last seen
  bool hungUp = false;        // hung up by the kernel on a carrier loss
  bool controlling = false;   // the device is the process's controlling terminal
  bool hangupSignal = false;  // SIGHUP due to the process at its next call
  bool endBegan = false;      // the end's tcdrain or discard was called
};
// Set by RunInWorld and null outside it, so code that makes system calls has to run within Run or
// Direct.
World* W = nullptr;

// A path with its symbolic link followed.
std::string Resolved(const char* path) {
  const auto link = W->config.links.find(path);
  return link != W->config.links.end() ? link->second : std::string(path);
}

const Device* Find(const char* path) {
  const std::string resolved = Resolved(path);
  for (const Device& d : W->config.devices)
    if (d.path == resolved) return &d;
  return nullptr;
}

// /proc/tty/drivers of a typical kernel: the system terminals, the virtual consoles, the 8250
// lines, the pseudo-terminals, USB adapters and modems.
constexpr char kTerminalDrivers[] =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "serial               /dev/ttyS       4 64-95 serial\n"
    "ttyAMA               /dev/ttyAMA   204 64 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
    "unknown              /dev/tty        4 1-63 console\n";

const Process* FindProcess(pid_t pid) {
  for (const Process& p : W->config.processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

// "/proc/PID/REST": PID (0 when the path is no process's), and REST.
pid_t ProcPath(const std::string& path, std::string& rest) {
  constexpr char kProc[] = "/proc/";
  if (path.rfind(kProc, 0) != 0) return 0;
  const size_t slash = path.find('/', sizeof(kProc) - 1);
  const std::string number = path.substr(sizeof(kProc) - 1, slash - (sizeof(kProc) - 1));
  rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (number == "self") return kOwnPid;
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(number));
}

// The files process `pid` holds open, by descriptor.
std::vector<std::string> OpenFiles(pid_t pid) {
  if (pid == kOwnPid)
    return {W->config.streamTerminals[0], W->config.streamTerminals[1],
            W->config.streamTerminals[2]};
  const Process* p = FindProcess(pid);
  return p ? p->files : std::vector<std::string>{};
}

// What a small /proc file reads; false when there is none.
bool ProcFile(const std::string& path, std::string& text) {
  if (path == "/proc/tty/drivers") {
    text = kTerminalDrivers;
    return true;
  }
  if (path == "/proc/consoles") {
    text = W->config.consoles;
    return true;
  }
  std::string rest;
  const pid_t pid = ProcPath(path, rest);
  if (pid == kOwnPid && rest == "stat") {
    unsigned long tty = 0;  // the kernel's encoding of the controlling terminal's number
    if (const Device* d = Find(W->config.controllingTerminal.c_str()))
      tty = (d->minor & 0xff) | (d->major << 8) | ((d->minor & ~0xffUL) << 12);
    text = std::to_string(kOwnPid) + " (tolvek) R 1 " + std::to_string(kOwnPid) + " " +
           std::to_string(kOwnPid) + " " + std::to_string(tty) + " 4242 4194560 0 0\n";
    return true;
  }
  if (rest != "comm") return false;
  const Process* p = FindProcess(pid);
  if (pid != kOwnPid && !p) return false;
  text = (p ? p->program : std::string("tolvek")) + "\n";
  return true;
}

void Fail(int error) {
  errno = error;
}

// A path in /var/lock: its file name; "" for any other path.
std::string LockFileName(const char* path) {
  // "/var/lock/LCK..ttyUSB0" gives "LCK..ttyUSB0". The 1 taken off sizeof is the string's closing
  // NUL.
  const std::string p = path;
  return p.rfind(kLockFolder, 0) == 0 ? p.substr(sizeof(kLockFolder) - 1) : "";
}

// /proc/locks: another process's lock on each locked device, a lock waited for on every
// device, and locks on files whose inode numbers begin with a device's.
std::string LocksTable() {
  std::string table;
  int id = 1;
  for (size_t i = 0; i < W->config.devices.size(); ++i) {
    const unsigned long inode = kFirstInode + i;
    char line[128];
    snprintf(line, sizeof(line), "%d: POSIX  ADVISORY  WRITE 31 00:05:%lu0 0 EOF\n", id++, inode);
    table += line;
    snprintf(line, sizeof(line), "%d: -> FLOCK  ADVISORY  WRITE 32 00:05:%lu 0 EOF\n", id, inode);
    table += line;
    if (W->config.devices[i].lockedByOther) {
      snprintf(line, sizeof(line), "%d: FLOCK  ADVISORY  WRITE 33 00:05:%lu 0 EOF\n", id, inode);
      table += line;
    }
    if (W->config.devices[i].sharedLockByOther) {
      snprintf(line, sizeof(line), "%d: FLOCK  ADVISORY  READ 34 00:05:%lu 0 EOF\n", id, inode);
      table += line;
    }
    ++id;
  }
  return table;
}

// A hang-up of the device: of the controlling terminal, it sends the process SIGHUP.
void HangUp() {
  if (W->controlling) W->hangupSignal = true;
}

// Runs the line's events up to `to`: bytes leaving the PC reach the register, its wakes. A
// carrier lost while CLOCAL is clear hangs the device up.
void Advance(int64_t to) {
  W->line.Advance(to);
  if (!W->device || W->hungUp) return;
  const bool carrier = W->line.dsr;
  if (W->carrier && !carrier && (W->settings.c_cflag & CLOCAL) == 0) {
    W->hungUp = W->result.hungUp = true;
    HangUp();
  }
  W->carrier = carrier;
}

// Any other speed gives 0, and the line then has a character time of 0 and starts no character.
uint32_t Baud(const termios& settings) {
  switch (cfgetospeed(&settings)) {
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    default:
      return 0;
  }
}

sim::LineFormat FormatOf(const termios& settings) {
  const tcflag_t c = settings.c_cflag;
  static constexpr uint8_t kBits[] = {5, 6, 7, 8};
  const uint8_t bits = kBits[(c & CSIZE) == CS8   ? 3
                             : (c & CSIZE) == CS7 ? 2
                             : (c & CSIZE) == CS6 ? 1
                                                  : 0];
  // PARODD counts only together with PARENB; alone it still means no parity.
  const char parity = !(c & PARENB) ? 'N' : (c & PARODD) ? 'O' : 'E';
  return sim::LineFormat{Baud(settings), bits, parity, static_cast<uint8_t>((c & CSTOPB) ? 2 : 1)};
}

// The line as the settings make it: the chip's CTS flow control, XON/XOFF on output.
void ApplySettings() {
  W->line.SetFormat(FormatOf(W->settings));
  W->line.SetFlowControl((W->settings.c_cflag & CRTSCTS) != 0, (W->settings.c_iflag & IXON) != 0);
}

// The device vanishes once its bytes were written (RegisterLine::Vanished, which drops what it
// held): hung up, or only its modem-line ioctls failing.
void Vanishes() {
  if (!W->device || W->gone) return;
  const bool modemLinesOnly = W->device->vanish == Vanish::ModemLinesFail;
  if (!W->line.Vanished(modemLinesOnly)) return;
  W->gone = true;
  if (!modemLinesOnly) HangUp();
}

// The kernel's default action for `number` ends the process (signal(7)): all but the ones
// ignored (SIGCHLD, SIGURG, SIGWINCH) and the stops and continue.
bool KillsByDefault(int number) {
  for (const int spared : {SIGCHLD, SIGURG, SIGWINCH, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU})
    if (number == spared) return false;
  return true;
}

// A signal to the process at one of its calls, sent by process `sender` (0: the kernel): false
// when a handler took it (the call is interrupted); a default action that ends the process
// kills it.
bool Deliver(int number, pid_t sender) {
  auto handler = W->handlers.find(number);
  const bool withInfo = handler != W->handlers.end() && (handler->second.sa_flags & SA_SIGINFO);
  const bool caught =
      handler != W->handlers.end() && (withInfo || (handler->second.sa_handler != SIG_IGN &&
                                                    handler->second.sa_handler != SIG_DFL));
  if (caught) {
    if (withInfo) {
      siginfo_t info{};
      info.si_signo = number;
      info.si_code = sender == 0 ? SI_KERNEL : SI_USER;
      info.si_pid = sender;
      handler->second.sa_sigaction(number, &info, nullptr);
    } else {
      handler->second.sa_handler(number);
    }
    return false;
  }
  const bool ignored = handler != W->handlers.end() && handler->second.sa_handler == SIG_IGN;
  if (!ignored && KillsByDefault(number)) {
    // The default action: the process is killed, nothing given back.
    W->result.status = 128 + number;
    W->result.killed = true;
    longjmp(*W->end, 1);
  }
  return true;
}

// Every call: time moves a little, a signal due is delivered as if it interrupted the call. A
// stop due (SIGSTOP, then SIGCONT) lets the line run on while the program does not.
bool Call(Interrupts kind = Interrupts::AnyCall) {
  ++W->result.systemCalls;
  Advance(W->now + kCallCost);
  Vanishes();
  for (auto& [name, writer] : W->config.lockFileWriters)
    if (W->now >= writer.doneAt && W->config.lockFiles.count(name))
      W->config.lockFiles[name] = writer.whole;
  if (W->nextStop < W->config.stops.size() &&
      W->line.Written() >= W->config.stops[W->nextStop].afterBytes)
    Advance(W->now + W->config.stops[W->nextStop++].microseconds);
  if (W->hangupSignal) {
    W->hangupSignal = false;
    if (!Deliver(SIGHUP, 0)) return false;
  }
  if (W->nextSignal < W->config.signals.size() &&
      W->line.Written() >= W->config.signals[W->nextSignal].afterBytes &&
      (W->config.signals[W->nextSignal].call == Interrupts::AnyCall ||
       W->config.signals[W->nextSignal].call == kind)) {
    const Signal& signal = W->config.signals[W->nextSignal++];
    return Deliver(signal.number, signal.sender);
  }
  return true;
}

bool IsDevice(int fd) {
  return fd == kDeviceFd && W->device != nullptr;
}

bool ModemIoctlsFail() {
  return W->gone || W->hungUp ||
         (W->device->vanishAfterBytes >= 0 && W->device->vanish == Vanish::ModemLinesFail &&
          W->line.Written() >= W->device->vanishAfterBytes);
}

bool DeviceGone() {
  return W->hungUp || (W->gone && W->device->vanish != Vanish::ModemLinesFail);
}

int FakeStat(const char* path, struct stat* info) {
  Call();
  std::string rest;
  const pid_t pid = ProcPath(path, rest);
  if (pid != 0 && !W->config.procMounted) {
    Fail(ENOENT);
    return -1;
  }
  if (pid != 0) {
    // /proc/PID/fd/N: what the descriptor refers to.
    const std::vector<std::string> files = OpenFiles(pid);
    const std::string number = rest.rfind("fd/", 0) == 0 ? rest.substr(3) : "";
    const size_t fd = number.empty() ? files.size() : std::stoul(number);
    if (fd >= files.size()) {
      Fail(ENOENT);
      return -1;
    }
    if (Find(files[fd].c_str())) return FakeStat(files[fd].c_str(), info);
    *info = {};
    info->st_mode = S_IFIFO | 0600;  // a pipe, or a file that is no device here
    return 0;
  }
  const Device* d = Find(path);
  if (!d) return ::stat(path, info);
  if (d->statError) {
    Fail(d->statError);
    return -1;
  }
  *info = {};
  info->st_dev = kDeviceFolder;
  info->st_ino = kFirstInode + static_cast<ino_t>(d - W->config.devices.data());
  info->st_mode = d->characterDevice ? S_IFCHR | d->permissions : S_IFREG | 0644;
  info->st_gid = d->group;
  info->st_rdev = makedev(d->major, d->minor);
  return 0;
}

bool IsLockFolder(const std::string& name) {
  const auto& folders = W->config.lockFolders;
  return !name.empty() && std::find(folders.begin(), folders.end(), name) != folders.end();
}

int FakeFstat(int fd, struct stat* info) {
  Call();
  if (fd == kLockFileFd) {
    *info = {};
    info->st_mode = IsLockFolder(W->lockFileOpen) ? S_IFDIR | 0755 : S_IFREG | 0644;
    return 0;
  }
  if (fd >= 0 && fd <= 2) {
    const std::string& terminal = W->config.streamTerminals[fd];
    if (Find(terminal.c_str())) return FakeStat(terminal.c_str(), info);
    *info = {};
    info->st_mode = S_IFIFO | 0600;
    return 0;
  }
  return ::fstat(fd, info);
}

int FakeOpen(const char* path, int flags) {
  Call(Find(path) != nullptr ? Interrupts::DeviceOpen : Interrupts::AnyCall);
  if (std::string(path) == "/proc/locks") {
    if (!W->config.procMounted) {
      Fail(ENOENT);
      return -1;
    }
    W->locksTable = LocksTable();
    W->locksRead = 0;
    return kLocksTableFd;
  }
  if (std::string(path).rfind("/proc/", 0) == 0) {
    if (!W->config.procMounted || !ProcFile(path, W->procFile)) {
      Fail(ENOENT);
      return -1;
    }
    W->procFileRead = 0;
    return kProcFileFd;
  }
  const std::string lockName = LockFileName(path);
  if (IsLockFolder(lockName)) {
    W->lockFileOpen = lockName;
    return kLockFileFd;
  }
  const auto& removed = W->config.lockFilesRemovedAtRead;
  if (std::find(removed.begin(), removed.end(), lockName) != removed.end())
    W->config.lockFiles.erase(lockName);
  if (!lockName.empty()) {
    if (!W->config.lockFiles.count(lockName)) {
      Fail(ENOENT);
      return -1;
    }
    W->lockFileOpen = lockName;
    W->lockFileRead = 0;
    return kLockFileFd;
  }
  const Device* d = Find(path);
  if (!d) return ::open(path, flags);
  W->result.lockFilesAtOpen = W->config.lockFiles;
  if (d->openError) {
    Fail(d->openError);
    return -1;
  }
  // The terminal's exclusive mode refuses every open but root's (tty_open).
  if (d->exclusiveByOther && !W->config.root) {
    W->exclusive = true;
    Fail(EBUSY);
    return -1;
  }
  W->device = d;
  W->blocking = (flags & O_NONBLOCK) == 0;
  if (W->config.sessionLeader && (flags & O_NOCTTY) == 0 && d->terminal)
    W->controlling = W->result.controllingTerminal = true;
  W->result.opened = true;
  W->exclusive = d->exclusiveByOther;
  W->line.chipBuffer = d->chipBuffer;
  W->line.modemLines = d->modemLines;
  W->line.vanishAfterBytes = d->vanishAfterBytes;
  W->line.vanishDelay = d->vanishDelay;
  W->line.Plug(d->scenario);
  W->line.OutputsAtOpen(d->outputsOnAtOpen);  // raised by the open, as Linux does
  // What another program left, or a terminal's defaults: 7 bits at 38400, input translated.
  W->settings = termios{};
  W->settings.c_cflag = CS7 | CREAD | HUPCL;
  W->settings.c_iflag = ICRNL | IXON | ISTRIP;
  W->settings.c_oflag = OPOST | ONLCR;
  cfsetospeed(&W->settings, B38400);
  W->atOpen = W->settings;
  ApplySettings();
  W->carrier = W->line.dsr;
  return kDeviceFd;
}

int FakeClose(int fd) {
  Call();
  if (fd == kLocksTableFd || fd == kLockFileFd || fd == kProcFileFd) return 0;
  if (!IsDevice(fd)) return ::close(fd);
  W->result.closed = true;
  return 0;
}

int FakeFlock(int fd, int operation) {
  Call();
  const bool conflict =
      IsDevice(fd) &&
      (W->device->lockedByOther || (W->device->sharedLockByOther && (operation & LOCK_EX) != 0));
  if (conflict && (operation & (LOCK_EX | LOCK_SH)) != 0) {
    Fail(EWOULDBLOCK);
    return -1;
  }
  return 0;
}

int FakeIoctl(int fd, unsigned long request, int* argument) {
  if (!Call()) {
    Fail(EINTR);
    return -1;
  }
  if (!IsDevice(fd)) {
    Fail(ENOTTY);
    return -1;
  }
  const bool modem = request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC;
  if (modem && !W->device->modemLines) {
    Fail(ENOTTY);
    return -1;
  }
  if ((modem && ModemIoctlsFail()) || (!modem && DeviceGone() && request != TIOCNXCL)) {
    Fail(EIO);
    return -1;
  }
  switch (request) {
    case TIOCEXCL:
      W->exclusive = true;
      return 0;
    case TIOCNXCL:
      W->exclusive = false;
      W->result.exclusiveCleared = true;
      return 0;
    case TIOCGEXCL:
      *argument = W->exclusive ? 1 : 0;
      return 0;
    case TIOCMGET:
      ++W->result.modemReads;
      *argument = (W->line.cts ? TIOCM_CTS : 0) | (W->line.dsr ? TIOCM_DSR | TIOCM_CD : 0) |
                  (W->line.dtr ? TIOCM_DTR : 0) | (W->line.rts ? TIOCM_RTS : 0);
      return 0;
    case TIOCMBIS:
    case TIOCMBIC: {
      const bool on = request == TIOCMBIS;
      W->line.SetOutputs(*argument & TIOCM_DTR ? on : W->line.dtr,
                         *argument & TIOCM_RTS ? on : W->line.rts);
      return 0;
    }
    case TIOCSERGETLSR:  // a UART's driver only
      if (!W->device->modemLines || W->line.chipBuffer != hostfake::RegisterLine::kUartFifo) break;
      *argument = W->line.Idle() ? TIOCSER_TEMT : 0;
      return 0;
    case TIOCOUTQ:  // the software queue: the chip's FIFO is not counted
      *argument = static_cast<int>(W->line.queue.size());
      return 0;
  }
  Fail(EINVAL);
  return -1;
}

int FakeTcgetattr(int fd, termios* settings) {
  Call();
  if (!IsDevice(fd) || !W->device->terminal) {
    Fail(ENOTTY);
    return -1;
  }
  *settings = W->settings;
  return 0;
}

int FakeTcsetattr(int fd, int, const termios* settings) {
  Call();
  if (!IsDevice(fd)) {
    Fail(ENOTTY);
    return -1;
  }
  if (DeviceGone()) {
    Fail(EIO);
    return -1;
  }
  if (W->device->unpluggedAtRestore && W->endBegan) {
    W->gone = true;
    Fail(EIO);
    return -1;
  }
  // A signal in the restore at the end, once.
  if (W->config.signalInTheEnd && W->result.drains > 0 && !W->restoreInterrupted) {
    W->restoreInterrupted = true;
    Fail(EINTR);
    return -1;
  }
  W->settings = *settings;
  ApplySettings();
  W->result.baud = Baud(*settings);
  W->result.evenParity8E1 =
      (settings->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) == (CS8 | PARENB);
  W->result.settingsRestored = W->settings.c_cflag == W->atOpen.c_cflag &&
                               cfgetospeed(&W->settings) == cfgetospeed(&W->atOpen);
  return 0;
}

int FakeTcflush(int fd, int queue) {
  Call();
  if (IsDevice(fd) && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
    W->line.DiscardOutput();
    W->result.outputDiscarded = true;
  }
  if (IsDevice(fd) && (queue == TCIFLUSH || queue == TCIOFLUSH)) W->line.toPc.clear();
  if (IsDevice(fd) && queue == TCIOFLUSH) W->endBegan = true;
  return 0;
}

// Waits until the software queue is empty (without end), then for the chip's FIFO and shift
// register within the kernel's bound.
int FakeTcdrain(int fd) {
  if (!Call()) {
    Fail(EINTR);
    return -1;
  }
  if (!IsDevice(fd)) {
    Fail(ENOTTY);
    return -1;
  }
  if (DeviceGone()) {
    Fail(EIO);
    return -1;
  }
  ++W->result.drains;
  W->endBegan = true;
  if (W->config.signalInTheEnd && W->result.drains == 1) {  // a signal in the drain, once
    Fail(EINTR);
    return -1;
  }
  W->line.RunUntil([] { return W->line.queue.empty(); }, kForever);
  if (!W->line.queue.empty()) W->result.drainHung = true;
  if (W->device->unpluggedInDrain) {
    W->line.DiscardOutput();
    W->gone = true;
    HangUp();
    Fail(EIO);
    return -1;
  }
  const int64_t chip = static_cast<int64_t>(W->line.chipBuffer + 1) * W->line.CharacterTime() * 2 +
                       hostfake::kChipDrainGrace;
  W->line.RunUntil([] { return W->line.Idle(); }, chip);
  return 0;
}

ssize_t FakeRead(int fd, void* bytes, size_t count) {
  // A signal interrupts a read of the device (the other files here are plain files).
  if (!Call(IsDevice(fd) ? Interrupts::DeviceRead : Interrupts::AnyCall) && IsDevice(fd)) {
    Fail(EINTR);
    return -1;
  }
  if (fd == kLockFileFd && IsLockFolder(W->lockFileOpen)) {
    Fail(EISDIR);
    return -1;
  }
  if (fd == kLocksTableFd || fd == kLockFileFd || fd == kProcFileFd) {
    const std::string& from = fd == kLocksTableFd ? W->locksTable
                              : fd == kProcFileFd ? W->procFile
                                                  : W->config.lockFiles[W->lockFileOpen];
    size_t& at = fd == kLocksTableFd ? W->locksRead
                 : fd == kProcFileFd ? W->procFileRead
                                     : W->lockFileRead;
    // A few bytes at a time: lines are split between reads.
    const size_t n = std::min({count, from.size() - at, size_t{7}});
    memcpy(bytes, from.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  }
  if (!IsDevice(fd)) {
    if (W->config.fileReadFault == W->fileReads + 1) {
      ++W->fileReads;
      Fail(EIO);
      return -1;
    }
    const ssize_t n = ::read(fd, bytes, count);
    ++W->fileReads;
    if (W->config.afterFileRead) W->config.afterFileRead(W->fileReads);
    return n;
  }
  if (DeviceGone()) {
    if (W->hungUp || W->device->vanish == Vanish::UsbUnplugged) return 0;
    Fail(EIO);
    return -1;
  }
  size_t n = 0;
  auto& queue = W->line.toPc;
  // Opened blocking, a read (VMIN 1) waits for a byte.
  if (W->blocking)
    W->line.RunUntil([&queue] { return !queue.empty() && queue.front().at <= W->now; }, kForever);
  const tcflag_t input = W->settings.c_iflag;
  while (n < count && !queue.empty() && queue.front().at <= W->now) {
    uint8_t byte = queue.front().byte;
    queue.erase(queue.begin());
    if (input & ISTRIP) byte &= 0x7F;
    if ((input & ICRNL) && byte == '\r') byte = '\n';
    static_cast<uint8_t*>(bytes)[n++] = byte;
  }
  if (n == 0) {
    Fail(EAGAIN);
    return -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t FakeWrite(int fd, const void* bytes, size_t count) {
  if (fd == 1 && W->config.outputError != 0) {
    ++W->result.systemCalls;
    Fail(W->config.outputError);
    return -1;
  }
  if (fd == 1 || fd == 2) {
    ++W->result.systemCalls;
    (fd == 1 ? W->result.output : W->result.error).append(static_cast<const char*>(bytes), count);
    W->result.terminal.append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  if (!Call(IsDevice(fd) ? Interrupts::DeviceWrite : Interrupts::AnyCall)) {
    Fail(EINTR);
    return -1;
  }
  if (fd == kLockFileFd) {
    W->config.lockFiles[W->lockFileOpen].append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  if (!IsDevice(fd)) {
    Fail(EBADF);
    return -1;
  }
  if (DeviceGone()) {
    Fail(EIO);
    return -1;
  }
  // With OPOST and ONLCR the driver sends a 0x0A as CR LF (both fit, or neither is taken).
  const bool crlf = (W->settings.c_oflag & (OPOST | ONLCR)) == (OPOST | ONLCR);
  size_t taken = 0;
  for (; taken < count; ++taken) {
    const uint8_t byte = static_cast<const uint8_t*>(bytes)[taken];
    const bool expand = crlf && byte == '\n';
    if (W->line.queue.size() + (expand ? 2 : 1) > W->line.queueCapacity) break;
    if (expand) W->line.Offer('\r');
    W->line.Offer(byte);
  }
  W->result.mostQueued = std::max(W->result.mostQueued, W->line.queue.size());
  if (taken == 0) {
    Fail(EAGAIN);
    return -1;
  }
  if (W->line.Written() == 0) {
    W->result.inputFlags = W->settings.c_iflag;
    W->result.ctsFlow = (W->settings.c_cflag & CRTSCTS) != 0;
    W->result.exclusiveWhileSending = W->exclusive;
  }
  W->line.WriteTaken(static_cast<int64_t>(taken));
  count = taken;
  Vanishes();
  return static_cast<ssize_t>(count);
}

int FakePoll(pollfd* fds, nfds_t count, int timeout) {
  ++W->result.polls;
  if (!Call()) {
    Fail(EINTR);
    return -1;
  }
  const int64_t deadline = W->now + static_cast<int64_t>(timeout) * 1000;
  for (;;) {
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      if (!IsDevice(fds[i].fd)) continue;
      if (DeviceGone()) {
        // Reported whatever events were asked for, as poll does with these two flags.
        fds[i].revents = POLLHUP | POLLERR;
      } else {
        const auto& queue = W->line.toPc;
        if ((fds[i].events & POLLIN) && !queue.empty() && queue.front().at <= W->now)
          fds[i].revents |= POLLIN;
        if ((fds[i].events & POLLOUT) && W->line.queue.size() < W->line.queueCapacity)
          fds[i].revents |= POLLOUT;
      }
      if (fds[i].revents) ++ready;
    }
    if (ready > 0 || W->now >= deadline) return ready;
    // To the next moment something can change, at most the deadline.
    int64_t next = deadline;
    // Arrivals are looked up here because NextEvent reports only XON and XOFF among the register's
    // bytes. A byte that is already there but was not asked for would give a time in the past,
    // hence the minimum of 1 microsecond.
    if (!W->line.toPc.empty()) next = std::min(next, std::max(W->now + 1, W->line.toPc.front().at));
    const int64_t line = W->line.NextEvent();
    if (line >= 0) next = std::min(next, std::max(W->now + 1, line));
    Advance(next);
  }
}

int64_t FakeNow() {
  // Reading the clock moves it by 1 microsecond, so a loop that only watches the time still
  // reaches its deadline.
  Call();
  return W->now;
}

int FakeWindowSize(int fd, struct winsize* size) {
  if (fd != 2 || !W->config.errorIsTerminal) {
    Fail(ENOTTY);
    return -1;
  }
  *size = {};
  size->ws_row = 24;
  size->ws_col = W->config.terminalColumns;
  return 0;
}

int FakeIsatty(int fd) {
  return fd == 2 && W->config.errorIsTerminal ? 1 : 0;
}

const char* FakeGroupName(gid_t group) {
  return group == 20 ? "dialout" : group == 5 ? "tty" : nullptr;
}

int FakeSigaction(int number, const struct sigaction* action, struct sigaction* old) {
  // A signal not set before reads back as all zeros, which is SIG_DFL on Linux.
  if (old) *old = W->handlers[number];
  if (action) W->handlers[number] = *action;
  return 0;
}

int FakeCreate(const char* path, int flags, mode_t) {
  Call();
  const std::string name = LockFileName(path);
  if (!name.empty() && (W->config.lockFiles.count(name) || IsLockFolder(name)) &&
      (flags & O_EXCL)) {
    Fail(EEXIST);  // before the folder's permission, as the kernel does
    return -1;
  }
  if (name.empty() || !W->config.lockFolderWritable) {
    Fail(EACCES);
    return -1;
  }
  W->config.lockFiles[name] = "";
  W->lockFileOpen = name;
  return kLockFileFd;
}

int FakeUnlink(const char* path) {
  Call();
  const std::string name = LockFileName(path);
  if (IsLockFolder(name)) {
    Fail(EISDIR);
    return -1;
  }
  if (W->config.lockFiles.count(name) && !W->config.lockFolderWritable) {
    Fail(EACCES);
    return -1;
  }
  const auto& kept = W->config.lockFilesKept;
  if (W->config.lockFiles.count(name) && std::find(kept.begin(), kept.end(), name) != kept.end()) {
    Fail(EPERM);  // another user's file in the sticky folder
    return -1;
  }
  if (W->config.lockFiles.erase(name) == 0) {
    Fail(ENOENT);
    return -1;
  }
  return 0;
}

char* FakeRealpath(const char* path, char* resolved) {
  Call();
  if (!Find(path)) return ::realpath(path, resolved);
  snprintf(resolved, PATH_MAX, "%s", Resolved(path).c_str());
  return resolved;
}

pid_t FakeGetpid() {
  return kOwnPid;
}

int FakeKill(pid_t process, int) {
  Call();
  if (process <= 0) {  // a process group, or every process: never meant here
    ADD_FAILURE() << "kill(" << process << ")";
    Fail(EINVAL);
    return -1;
  }
  if (process == kOwnPid) return 0;
  if (const Process* p = FindProcess(process)) {
    if (!p->otherUser) return 0;
    Fail(EPERM);
    return -1;
  }
  for (pid_t p : W->config.alive)
    if (p == process) return 0;
  Fail(ESRCH);
  return -1;
}

// /proc and a process's fd/ folder; another user's fd/ only to root.
DIR* FakeOpendir(const char* path) {
  Call();
  std::vector<std::string> names;
  std::string rest;
  const pid_t pid = ProcPath(path, rest);
  if (!W->config.procMounted) {
    Fail(ENOENT);
    return nullptr;
  }
  if (std::string(path) == "/proc") {
    names = {".", "..", "self", "tty", "locks", std::to_string(kOwnPid)};
    for (const Process& p : W->config.processes) names.push_back(std::to_string(p.pid));
  } else if (pid != 0 && rest == "fd" && (pid == kOwnPid || FindProcess(pid))) {
    const Process* p = FindProcess(pid);
    if (p && p->otherUser && !W->config.root) {
      Fail(EACCES);
      return nullptr;
    }
    names = {".", ".."};
    for (size_t i = 0; i < OpenFiles(pid).size(); ++i) names.push_back(std::to_string(i));
  } else {
    Fail(ENOENT);
    return nullptr;
  }
  for (World::Folder& folder : W->folders) {
    if (folder.open) continue;
    folder = World::Folder{};
    folder.open = true;
    folder.names = names;
    return reinterpret_cast<DIR*>(&folder);
  }
  Fail(EMFILE);
  return nullptr;
}

struct dirent* FakeReaddir(DIR* handle) {
  Call();
  auto* folder = reinterpret_cast<World::Folder*>(handle);
  if (folder->next >= folder->names.size()) return nullptr;
  snprintf(folder->entry.d_name, sizeof(folder->entry.d_name), "%s",
           folder->names[folder->next++].c_str());
  return &folder->entry;
}

int FakeClosedir(DIR* handle) {
  Call();
  reinterpret_cast<World::Folder*>(handle)->open = false;
  return 0;
}

[[noreturn]] void FakeExit(int status) {
  W->result.status = status;
  // Lands at the setjmp in RunInWorld, so nothing after the program's exit call is run.
  longjmp(*W->end, 1);
}

}  // namespace

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n') {
      lines.push_back(output.substr(start, i - start));
      start = i + 1;
    }
  }
  // A last line without a newline is kept: "a\nb" gives two lines, "a\n" one, and empty output
  // none.
  if (start < output.size()) lines.push_back(output.substr(start));
  return lines;
}

namespace {

Result RunInWorld(const Config& config, const std::vector<std::string>& arguments,
                  const std::function<void()>& calls) {
  World world;
  world.config = config;
  W = &world;
  for (const auto& [name, writer] : world.config.lockFileWriters)
    world.config.lockFiles[name] = writer.partial;
  host::linux_os::SystemRoot = world.config.systemRoot.c_str();
  std::vector<const char*> argv{"tolvek"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  hostfake::RunThenDrain(
      world, calls,
      [&argv] { return host::HostMain(static_cast<int>(argv.size() - 1), argv.data()); },
      config.afterEndMicroseconds);
  world.result.exclusiveAtEnd = world.exclusive;
  world.result.lockFiles = world.config.lockFiles;
  host::linux_os::SystemRoot = "";
  W = nullptr;
  return world.result;
}

}  // namespace

Result Run(const Config& config, const std::vector<std::string>& arguments) {
  return RunInWorld(config, arguments, nullptr);
}

// The calls may simply return or end through the exit call; the results are gathered in the same
// way for both.
Result Direct(const Config& config, const std::function<void()>& calls) {
  return RunInWorld(config, {}, calls);
}

}  // namespace fake

namespace host::linux_os {

const SystemCalls Os = {
    .stat = fake::FakeStat,
    .fstat = fake::FakeFstat,
    .open = fake::FakeOpen,
    .close = fake::FakeClose,
    .flock = fake::FakeFlock,
    .ioctl = fake::FakeIoctl,
    .tcgetattr = fake::FakeTcgetattr,
    .tcsetattr = fake::FakeTcsetattr,
    .tcflush = fake::FakeTcflush,
    .tcdrain = fake::FakeTcdrain,
    .read = fake::FakeRead,
    .write = fake::FakeWrite,
    .poll = fake::FakePoll,
    .monotonicMicroseconds = fake::FakeNow,
    .isatty = fake::FakeIsatty,
    .windowSize = fake::FakeWindowSize,
    .groupName = fake::FakeGroupName,
    .sigaction = fake::FakeSigaction,
    .exit = fake::FakeExit,
    .create = fake::FakeCreate,
    .unlink = fake::FakeUnlink,
    .realpath = fake::FakeRealpath,
    .getpid = fake::FakeGetpid,
    .kill = fake::FakeKill,
    .opendir = fake::FakeOpendir,
    .readdir = fake::FakeReaddir,
    .closedir = fake::FakeClosedir,
};

}  // namespace host::linux_os

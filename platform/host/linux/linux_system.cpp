// The host system calls on Linux (see platform/host/host_system.h), over the table of
// operating system calls in system_calls.h: the device and the data file (the console, the
// signals and the program's start are linux_console.cpp's).
//
// The device: its locks checked before it is opened (an open raises DTR and RTS, and would
// disturb the run that holds it): an advisory lock on it, its UUCP lock file (made for this
// run); then opened with O_NOCTTY (never the controlling terminal) and O_NONBLOCK (open does
// not wait for carrier, no read or write blocks); refused when another program holds it in the
// terminal's exclusive mode (root may open it then); held exclusively with TIOCEXCL, which
// keeps other users out, and an advisory flock, which keeps a second run out even as root; raw
// 8E1 (no input translation, no XON/XOFF), with the kernel's CTS flow control (CRTSCTS) where
// the link asks for it. Its settings at open are kept and restored when it is given back, once
// every byte has left the line (TIOCOUTQ to 0 within a bound, then tcdrain for the chip, and
// the transmitter seen empty with TIOCSERGETLSR where the driver has it).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include "platform/host/host_system.h"
#include "platform/host/linux/device_lock.h"
#include "platform/host/linux/device_probe.h"
#include "platform/host/linux/system_calls.h"
#include "platform/platform.h"

namespace host::sys {

namespace {

using linux_os::Os;

struct DeviceRecord {
  volatile sig_atomic_t fd;  // -1 when none is open; read by the signal handlers too
  bool exclusive;
  // TIOCSERGETLSR has shown the transmitter empty: the driver tells its state (QEMU's FTDI
  // adapter never sets the bit, and ftdi_sio then says "not empty" for good).
  bool transmitterTold;
  termios saved;
  termios current;
  uint32_t baud;
};
DeviceRecord Device = {-1, false, false, {}, {}, 9600};

int DataFd = -1;

bool Vanished(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

DeviceStatus StatusOf(int result) {
  if (result >= 0) return DeviceStatus::Ok;
  return Vanished(errno) ? DeviceStatus::Gone : DeviceStatus::Unsupported;
}

speed_t SpeedConstant(uint32_t baud) {
  struct Rate {
    uint32_t baud;
    speed_t constant;
  };
  static constexpr Rate kRates[] = {
      {50, B50},       {75, B75},       {110, B110},     {150, B150},      {300, B300},
      {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},    {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const Rate& rate : kRates)
    if (rate.baud == baud) return rate.constant;
  return B0;
}

// Device numbers of the terminals that are no line (Documentation/admin-guide/devices.txt):
// major 4 holds the virtual consoles below minor 64 and the 8250 lines from there; major 5
// holds /dev/tty, /dev/console and /dev/ptmx. Pseudo-terminal slaves and every serial driver
// have majors of their own.
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kFirstSerialMinorOfMajor4 = 64;
constexpr unsigned kTerminalAliasMajor = 5;
constexpr gid_t kRootGroup = 0;
constexpr char kTerminalsGroup[] = "tty";  // the group of the terminals and consoles

bool MaySerialLine(dev_t device) {
  const unsigned number = major(device);
  if (number == kTerminalAliasMajor) return false;
  return number != kVirtualConsoleMajor || minor(device) >= kFirstSerialMinorOfMajor4;
}

DeviceOpenResult RefuseOpen(int fd, DeviceOpenResult result) {
  if (fd >= 0) Os.close(fd);
  lock::ReleaseLockFile();
  return result;
}

// ---- Opening the device: what refuses it, and errno as the operator is told it --------------

// The device's path cannot be looked at.
DeviceOpenResult StatRefusal(int error) {
  if (error == ENOENT || error == ENOTDIR) return OpenResult(DeviceOpen::Missing);
  if (error == EACCES) return OpenResult(DeviceOpen::NoPermission, error);
  return OpenResult(DeviceOpen::Failed, error);
}

// What refuses the device before it is opened (an open raises DTR and RTS): true with
// `refusal` set. Takes the run's lock file when nothing refuses it; `staleOwner` is then the
// ended process a stale lock file taken over named, or 0.
bool RefusedBeforeOpen(const char* path, const struct stat& info, DeviceOpenResult& refusal,
                       pid_t& staleOwner) {
  staleOwner = 0;
  // Only a character device that may be a line is opened: opening anything else could have
  // effects of its own (opening /dev/ptmx makes a pseudo-terminal, /dev/tty0 is the console).
  // That is settled before any lock is looked at. The operator's own terminal is no register,
  // nor is the kernel's console (console=ttyS0), where the system writes its messages.
  refusal = OpenResult(DeviceOpen::NotSerialLine);
  if (!S_ISCHR(info.st_mode) || !MaySerialLine(info.st_rdev)) return true;
  const probe::Driver driver = probe::TerminalDriver(info.st_rdev);
  if (driver == probe::Driver::None || probe::OwnTerminal(info.st_rdev)) return true;
  if (probe::SystemConsole(info.st_rdev)) {
    refusal = OpenResult(DeviceOpen::SystemConsole);
    return true;
  }
  refusal = OpenResult(DeviceOpen::Busy);
  if (lock::LockedByAnother(info)) {
    // Another run of tolvek, or a program that locks as it does: named by its lock file.
    refusal.pid = lock::LockFileOwner(path, refusal.lockFile, sizeof(refusal.lockFile));
    if (refusal.pid > 0)
      probe::ProgramName(static_cast<pid_t>(refusal.pid), refusal.program, sizeof(refusal.program));
    else
      refusal.lockFile[0] = '\0';
    return true;
  }
  // A program that holds the port open without any lock (a terminal program, a modem manager
  // probing a new adapter). A pseudo-terminal's other end holds it by design.
  if (driver != probe::Driver::PseudoTerminal) {
    pid_t holder = 0;
    if (probe::HeldOpenByAnother(info.st_rdev, holder, refusal.program, sizeof(refusal.program))) {
      refusal.pid = holder;
      return true;
    }
  }
  const lock::LockFileState lockFile = lock::TakeLockFile(path);
  if (lockFile.outcome == lock::LockFile::Folder) {
    refusal = OpenResult(DeviceOpen::LockIsFolder);
    snprintf(refusal.lockFile, sizeof(refusal.lockFile), "%s", lockFile.path);
    return true;
  }
  staleOwner = lockFile.staleOwner;
  if (lockFile.outcome == lock::LockFile::Busy || lockFile.outcome == lock::LockFile::Stale) {
    refusal = OpenResult(lockFile.outcome == lock::LockFile::Busy ? DeviceOpen::Busy
                                                                  : DeviceOpen::StaleLock);
    refusal.pid = lockFile.owner;
    snprintf(refusal.lockFile, sizeof(refusal.lockFile), "%s", lockFile.path);
    if (lockFile.outcome == lock::LockFile::Busy && lockFile.owner > 0)
      probe::ProgramName(lockFile.owner, refusal.program, sizeof(refusal.program));
    return true;
  }
  return false;
}

// The device's open failed with `error`; `info` is its node.
DeviceOpenResult OpenRefusal(int error, const struct stat& info) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:  // a serial port name with no UART behind it
      return OpenResult(DeviceOpen::Missing);
    case EACCES:
    case EPERM: {
      // Joining the group helps only when the group may read and write, and root's group
      // is no one's to join; nor is the terminals' group, which would open every terminal.
      DeviceOpenResult result = OpenResult(DeviceOpen::NoPermission, error);
      const char* name = Os.groupName(info.st_gid);
      if (name && strcmp(name, kTerminalsGroup) == 0) {
        result.terminals = true;
        snprintf(result.group, sizeof(result.group), "%s", name);
        return result;
      }
      constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
      if ((info.st_mode & kGroupReadWrite) != kGroupReadWrite || info.st_gid == kRootGroup) {
        result.ownerOnly = true;
        return result;
      }
      if (name)
        snprintf(result.group, sizeof(result.group), "%s", name);
      else
        snprintf(result.group, sizeof(result.group), "%u", static_cast<unsigned>(info.st_gid));
      return result;
    }
    case EBUSY:  // held exclusively by another program
      return OpenResult(DeviceOpen::Busy);
    default:
      return OpenResult(DeviceOpen::Failed, error);
  }
}

// Raw, 8E1 at 9600, the receiver on, carrier ignored.
void SetRaw(termios& settings) {
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  settings.c_cflag = CS8 | PARENB | CREAD | CLOCAL;
  // VMIN 1: with O_NONBLOCK a read then fails with EAGAIN when nothing waits, so that 0 can
  // only mean a hang-up.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
}

}  // namespace

const PortDevices kPortDevices = {{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"},
                                  "/dev/ttyUSB0"};

PortArgument ClassifyPortArgument(const char* argument) {
  if (strncmp(argument, "/dev/", 5) == 0) return PortArgument::Device;
  if (WindowsPortName(argument)) return PortArgument::WindowsName;
  if (strncmp(argument, "dev/", 4) == 0 || LinuxDeviceName(argument))
    return PortArgument::ShortName;
  if (TtySuffixName(argument)) return PortArgument::TtyName;
  if (strchr(argument, '/') != nullptr) return PortArgument::OutsideDev;
  // The name of an entry in /dev or in /dev/serial/by-id or by-path; never a number (the DOS
  // rules read it) or "." and "..".
  const size_t length = strlen(argument);
  if (strspn(argument, "0123456789") == length || strcmp(argument, ".") == 0 ||
      strcmp(argument, "..") == 0)
    return PortArgument::Other;
  const struct {
    const char* folder;
    PortArgument kind;
  } kFolders[] = {{"/dev/", PortArgument::ShortName},
                  {"/dev/serial/by-id/", PortArgument::ById},
                  {"/dev/serial/by-path/", PortArgument::ByPath}};
  for (const auto& f : kFolders) {
    char path[256];
    struct stat info;
    if (snprintf(path, sizeof path, "%s%s", f.folder, argument) < static_cast<int>(sizeof path) &&
        Os.stat(path, &info) == 0)
      return f.kind;
  }
  return HasLetter(argument) ? PortArgument::Lettered : PortArgument::Other;
}

int64_t NowMicroseconds() {
  return Os.monotonicMicroseconds();
}

DeviceOpenResult OpenDevice(const char* path, bool clearStaleExclusive) {
  struct stat info {};
  if (Os.stat(path, &info) != 0) return StatRefusal(errno);
  DeviceOpenResult refusal{};
  pid_t staleOwner = 0;
  if (RefusedBeforeOpen(path, info, refusal, staleOwner)) return refusal;
  // The terminal's exclusive mode, found with a lock file of an ended process and no holder
  // seen: what a killed run leaves while anything holds the device (a pseudo-terminal's other
  // end always does).
  DeviceOpenResult leftByKilledRun = OpenResult(DeviceOpen::StaleExclusive);
  leftByKilledRun.pid = staleOwner;
  const int fd = Os.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EBUSY && staleOwner > 0) {
      lock::GiveBackStaleLockFile(staleOwner);
      return leftByKilledRun;
    }
    lock::ReleaseLockFile();
    return OpenRefusal(error, info);
  }
  termios settings{};
  if (Os.tcgetattr(fd, &settings) != 0)
    return RefuseOpen(fd, OpenResult(DeviceOpen::NotSerialLine));
  // Set before this run's TIOCEXCL: another program's, which only root gets past.
  int heldExclusively = 0;
  if (Os.ioctl(fd, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
    if (!clearStaleExclusive) {
      if (staleOwner == 0) return RefuseOpen(fd, OpenResult(DeviceOpen::Busy));
      leftByKilledRun.clearable = true;
      return RefuseOpen(fd, leftByKilledRun);
    }
    Os.ioctl(fd, TIOCNXCL, nullptr);
  }
  if (Os.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return RefuseOpen(
        fd, OpenResult(error == EWOULDBLOCK ? DeviceOpen::Busy : DeviceOpen::Failed, error));
  }
  Device.exclusive = Os.ioctl(fd, TIOCEXCL, nullptr) == 0;
  Device.saved = settings;
  SetRaw(settings);
  if (Os.tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int error = errno;
    if (Device.exclusive) Os.ioctl(fd, TIOCNXCL, nullptr);
    return RefuseOpen(fd, OpenResult(DeviceOpen::Failed, error));
  }
  Device.current = settings;
  Device.baud = 9600;
  Device.fd = fd;
  // The line is idle: a driver that gives the transmitter's state shows it empty now.
  int lineStatus = 0;
  Device.transmitterTold =
      Os.ioctl(fd, TIOCSERGETLSR, &lineStatus) == 0 && (lineStatus & TIOCSER_TEMT) != 0;
  return OpenResult(DeviceOpen::Opened);
}

DeviceStatus ConfigureLine(const LineSettings& line) {
  if (Device.fd < 0) return DeviceStatus::Gone;
  const speed_t speed = SpeedConstant(line.baud);
  if (speed == B0) return DeviceStatus::Unsupported;
  termios settings = Device.current;
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR | CRTSCTS);
  if (line.ctsFlow) settings.c_cflag |= CRTSCTS;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  settings.c_cflag |= kSizes[(line.dataBits < 5 ? 5 : line.dataBits > 8 ? 8 : line.dataBits) - 5];
  if (line.stopBits == 2) settings.c_cflag |= CSTOPB;
  switch (line.parity) {
    case 'E':
      settings.c_cflag |= PARENB;
      break;
    case 'O':
      settings.c_cflag |= PARENB | PARODD;
      break;
    case 'M':  // stick parity: always 1
      settings.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':  // always 0
      settings.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  const DeviceStatus status = StatusOf(Os.tcsetattr(Device.fd, TCSANOW, &settings));
  if (status == DeviceStatus::Ok) {
    Device.current = settings;
    Device.baud = line.baud;
  }
  return status;
}

DeviceStatus ReadModemLines(ModemLines& lines) {
  if (Device.fd < 0) return DeviceStatus::Gone;
  int bits = 0;
  const DeviceStatus status = StatusOf(Os.ioctl(Device.fd, TIOCMGET, &bits));
  lines.cts = (bits & TIOCM_CTS) != 0;
  lines.dsr = (bits & TIOCM_DSR) != 0;
  lines.ri = (bits & TIOCM_RI) != 0;
  lines.dcd = (bits & TIOCM_CD) != 0;
  lines.dtr = (bits & TIOCM_DTR) != 0;
  lines.rts = (bits & TIOCM_RTS) != 0;
  return status;
}

DeviceStatus SetModemOutputs(bool dtr, bool rts) {
  if (Device.fd < 0) return DeviceStatus::Gone;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on != 0) {
    const DeviceStatus status = StatusOf(Os.ioctl(Device.fd, TIOCMBIS, &on));
    if (status != DeviceStatus::Ok) return status;
  }
  return off != 0 ? StatusOf(Os.ioctl(Device.fd, TIOCMBIC, &off)) : DeviceStatus::Ok;
}

DeviceStatus WriteDevice(uint8_t byte, bool& taken) {
  taken = false;
  if (Device.fd < 0) return DeviceStatus::Gone;
  for (;;) {
    const ssize_t n = Os.write(Device.fd, &byte, 1);
    if (n == 1) {
      taken = true;
      return DeviceStatus::Ok;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceStatus::Ok;
    return DeviceStatus::Gone;
  }
}

DeviceStatus ReadDevice(uint8_t* bytes, size_t capacity, size_t& count) {
  count = 0;
  if (Device.fd < 0) return DeviceStatus::Gone;
  for (;;) {
    const ssize_t n = Os.read(Device.fd, bytes, capacity);
    if (n > 0) {
      count = static_cast<size_t>(n);
      return DeviceStatus::Ok;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return DeviceStatus::Ok;
    return DeviceStatus::Gone;  // 0: hung up; EIO: the other end or the adapter is gone
  }
}

DeviceStatus OutputQueued(uint32_t& count) {
  count = 0;
  if (Device.fd < 0) return DeviceStatus::Gone;
  int queued = 0;
  const DeviceStatus status = StatusOf(Os.ioctl(Device.fd, TIOCOUTQ, &queued));
  if (status == DeviceStatus::Ok && queued > 0) count = static_cast<uint32_t>(queued);
  return status == DeviceStatus::Gone ? status : DeviceStatus::Ok;
}

DeviceStatus TransmitterState(Transmitter& state) {
  state = Transmitter::Sending;
  if (Device.fd < 0) return DeviceStatus::Gone;
  int lineStatus = 0;
  if (Os.ioctl(Device.fd, TIOCSERGETLSR, &lineStatus) == 0) {
    const bool empty = (lineStatus & TIOCSER_TEMT) != 0;
    Device.transmitterTold = Device.transmitterTold || empty;
    if (empty) state = Transmitter::Empty;
    if (Device.transmitterTold) return DeviceStatus::Ok;
  } else {
    if (Vanished(errno)) return DeviceStatus::Gone;
    // A request to the chip that failed (a USB adapter being pulled out): looked at again.
    if (errno != ENOTTY && errno != EINVAL) return DeviceStatus::Ok;
  }
  // No transmitter state (a pseudo-terminal, a driver that has never shown it empty): the
  // kernel's wait for the chip, once the software queue is empty. A signal: looked at again.
  if (Os.tcdrain(Device.fd) == 0) {
    state = Transmitter::Untold;
    return DeviceStatus::Ok;
  }
  return Vanished(errno) ? DeviceStatus::Gone : DeviceStatus::Ok;
}

void DiscardDeviceOutput() {
  if (Device.fd >= 0) Os.tcflush(Device.fd, TCOFLUSH);
}

DeviceStatus WaitForDevice(int64_t deadline, bool readable) {
  const int64_t left = deadline - NowMicroseconds();
  if (left <= 0) return DeviceStatus::Ok;
  // Rounded up: a wake before the deadline would only come back at once.
  const int timeout = static_cast<int>((left + 999) / 1000);
  pollfd watch{};
  watch.fd = Device.fd;
  watch.events = readable ? POLLIN : 0;
  const bool device = Device.fd >= 0 && watch.events != 0;
  const int n = Os.poll(device ? &watch : nullptr, device ? 1 : 0, timeout);
  if (n > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL))) return DeviceStatus::Gone;
  return DeviceStatus::Ok;
}

bool CloseDevice(bool discardOutput) {
  const int fd = Device.fd;
  if (fd < 0) return true;
  Device.fd = -1;
  bool drained = true;
  if (discardOutput) {
    Os.tcflush(fd, TCIOFLUSH);
  } else {
    // The OS's queue first, within the bytes' own time and a second: tcdrain would wait for it
    // without end while the register holds CTS off.
    int queued = 0;
    bool known = Os.ioctl(fd, TIOCOUTQ, &queued) == 0;
    const int64_t limit =
        NowMicroseconds() + kDrainGrace + LineMicroseconds(known ? queued : 0, Device.baud);
    while (known && queued > 0 && NowMicroseconds() < limit) {
      Os.poll(nullptr, 0, 2);
      known = Os.ioctl(fd, TIOCOUTQ, &queued) == 0;
    }
    if (!known || queued > 0) {
      drained = false;
      Os.tcflush(fd, TCOFLUSH);
    } else {
      // Then the chip's FIFO and shift register, which the kernel waits for with a bound; the
      // driver says whether the transmitter is empty now (a pseudo-terminal has no such thing).
      int result;
      do result = Os.tcdrain(fd);
      while (result != 0 && errno == EINTR);
      int lineStatus = 0;
      const bool transmitterKnown = Os.ioctl(fd, TIOCSERGETLSR, &lineStatus) == 0;
      drained = result == 0 &&
                (!transmitterKnown || !Device.transmitterTold || (lineStatus & TIOCSER_TEMT) != 0);
      if (!drained) Os.tcflush(fd, TCOFLUSH);
    }
  }
  int result;
  do result = Os.tcsetattr(fd, TCSANOW, &Device.saved);
  while (result != 0 && errno == EINTR);
  if (result != 0) drained = false;
  if (Device.exclusive) Os.ioctl(fd, TIOCNXCL, nullptr);
  Os.close(fd);  // the advisory lock goes with it
  lock::ReleaseLockFile();
  return drained;
}

uint16_t OpenDataFile(const char* utf8Name) {
  const int fd = Os.open(utf8Name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
        return platform::kDosFileNotFound;
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
        return platform::kDosPathNotFound;
      case EMFILE:
      case ENFILE:
        return platform::kDosTooManyOpenFiles;
      default:
        return platform::kDosAccessDenied;
    }
  }
  struct stat info {};
  if (Os.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Os.close(fd);
    return platform::kDosAccessDenied;
  }
  DataFd = fd;
  return 0;
}

uint16_t ReadDataFile(uint8_t* bytes, uint16_t size, uint16_t& count) {
  count = 0;
  if (DataFd < 0) return platform::kDosInvalidHandle;
  for (;;) {
    const ssize_t n = Os.read(DataFd, bytes, size);
    if (n >= 0) {
      count = static_cast<uint16_t>(n);
      return 0;
    }
    if (errno != EINTR)
      return errno == EBADF ? platform::kDosInvalidHandle : platform::kDosReadFault;
  }
}

bool DataFileStamp(FileStamp& stamp) {
  struct stat info {};
  if (DataFd < 0 || Os.fstat(DataFd, &info) != 0) return false;
  stamp.size = static_cast<uint64_t>(info.st_size);
  const auto nanoseconds = [](const timespec& at) {
    return static_cast<uint64_t>(at.tv_sec) * 1000000000u + static_cast<uint64_t>(at.tv_nsec);
  };
  stamp.modified = nanoseconds(info.st_mtim);
  stamp.changed = nanoseconds(info.st_ctim);
  stamp.device = static_cast<uint64_t>(info.st_dev);
  stamp.identity = static_cast<uint64_t>(info.st_ino);
  return true;
}

uint16_t CloseDataFile() {
  if (DataFd < 0) return platform::kDosInvalidHandle;
  const int fd = DataFd;
  DataFd = -1;
  return Os.close(fd) == 0 || errno == EINTR ? 0 : platform::kDosInvalidHandle;
}

}  // namespace host::sys

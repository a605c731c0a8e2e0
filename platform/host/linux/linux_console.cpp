// The console of the Linux program and its start and end: UTF-8 to standard output and
// standard error as they are, Ctrl-C and the termination requests through signal handlers that
// call the application's BreakHandlers, and the program's start (descriptors 0..2 open, a
// write into a closed stream that write's failure).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/host_system.h"
#include "platform/host/linux/system_calls.h"

namespace host::sys {

namespace {

using linux_os::Os;

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

const BreakHandlers* Handlers = nullptr;  // InstallBreakHandling

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = Os.write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a closed stream: the run goes on
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void OnBreakSignal(int) {
  Handlers->pressed();
}

void OnEndSignal(int) {
  ExitProcess(Handlers->ending());
}

// SIGPIPE raised by the kernel for this process's own write into a closed output stream is
// that write's EPIPE, and must not end a transfer; one sent by another process ends the run.
void OnPipeSignal(int, siginfo_t* info, void*) {
  if (info != nullptr && info->si_pid == Os.getpid()) return;
  ExitProcess(Handlers->ending());
}

// The signals whose default action ends the process and that come from outside it (besides
// SIGINT and SIGPIPE): each ends the run as SIGTERM does. The faults of the program itself
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT) keep their default: a program in
// that state cannot be trusted to give the device back.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
                               SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

// Descriptors 0, 1 and 2 open before anything else is: a stream closed by the caller (2>&-)
// would otherwise hand its number to the serial device, and the operator lines and the
// progress line would go into the record block.
bool StandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);  // the lowest free number: `fd`
    if (null != fd) return false;
  }
  return true;
}

}  // namespace

bool ProgramStarts(int argc, const char* const* argv, std::vector<std::string>& arguments) {
  if (!StandardStreamsOpen()) return false;  // nothing can be written safely
  // A closed output stream is a write that fails (status 1 for --help, --list, --check), and
  // must not end a transfer.
  signal(SIGPIPE, SIG_IGN);
  arguments.assign(argv, argv + argc);
  return true;
}

int ProgramEnds(int status) {
  return status;
}

bool WriteOutput(const char* utf8, size_t length) {
  return WriteAll(kStandardOutput, utf8, length);
}

bool ErrorStreamIsTerminal() {
  return Os.isatty(kStandardError) == 1;
}

uint16_t ErrorStreamColumns() {
  struct winsize size {};
  return Os.windowSize(kStandardError, &size) == 0 ? size.ws_col : 0;
}

void WriteError(const char* utf8, size_t length) {
  (void)WriteAll(kStandardError, utf8, length);
}

void SetClosingPrompt(const char*) {}

void InstallBreakHandling(const BreakHandlers& handlers) {
  Handlers = &handlers;
  // No SA_RESTART: a signal ends a wait or a blocked console write at once.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnBreakSignal;
  Os.sigaction(SIGINT, &action, nullptr);
  // While one ends the run, no other signal may start the end again.
  sigfillset(&action.sa_mask);
  action.sa_handler = OnEndSignal;
  for (const int number : kEndSignals) Os.sigaction(number, &action, nullptr);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) Os.sigaction(number, &action, nullptr);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = OnPipeSignal;
  Os.sigaction(SIGPIPE, &action, nullptr);
}

void ExitProcess(uint8_t status) {
  Os.exit(status);
  ReturnedThatMustNot("the system's exit");
}

}  // namespace host::sys

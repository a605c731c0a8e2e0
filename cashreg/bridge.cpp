// The TCP bridge: a socket link for the register model and the poll loop that drives it.
#include "cashreg/bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace cashreg {
namespace {

constexpr uint8_t kEscapeByte = 0xFF;  // nullmodem: starts a line-state mask or an escaped 0xFF
constexpr uint8_t kMaskCts = 0x01;     // to the PC
constexpr uint8_t kMaskDsr = 0x02;
constexpr uint8_t kMaskRts = 0x01;  // from the PC
constexpr uint8_t kMaskDtr = 0x02;
constexpr uint8_t kMaskBreak = 0x04;
constexpr sim::Nanoseconds kSecond = 1'000'000'000;
constexpr sim::Nanoseconds kReconnectGrace = kSecond;  // idle exit: wait so long after a close
constexpr sim::Nanoseconds kPollSlice = 100'000'000;   // stop requests and progress are seen
constexpr sim::LineFormat kUnknownFormat{0, 8, 'E', 1};

std::atomic<bool> stopRequested{false};

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The register's side of the socket. Writes to a closed or missing client are dropped (the
// model still records them: the register sent them into an unplugged cable).
class SocketLink final : public sim::PeerLink {
 public:
  SocketLink() : start_(std::chrono::steady_clock::now()) {}

  sim::Nanoseconds Now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
  }
  void SendByte(uint8_t byte) override {
    const uint8_t escaped[2] = {kEscapeByte, kEscapeByte};
    Write(byte == kEscapeByte ? escaped : &byte, byte == kEscapeByte ? 2 : 1);
    lastTraffic = Now();
  }
  void SetCts(bool on) override {
    cts_ = on;
    SendLineState();
  }
  void SetDsr(bool on) override {
    dsr_ = on;
    SendLineState();
  }
  void WakeAt(sim::Nanoseconds at) override { wake = at; }

  // The mask and its 0xFF in one write: DOSBox reads a lone 0xFF as a break.
  void SendLineState() {
    const uint8_t state[2] = {kEscapeByte,
                              static_cast<uint8_t>((cts_ ? kMaskCts : 0) | (dsr_ ? kMaskDsr : 0))};
    Write(state, 2);
  }

  int client = -1;
  sim::Nanoseconds wake = -1;
  sim::Nanoseconds lastTraffic = 0;

 private:
  // A failed write is left to the read side, which sees the close.
  void Write(const uint8_t* bytes, size_t count) {
    if (client >= 0) WriteAll(client, bytes, count);
  }

  std::chrono::steady_clock::time_point start_;
  bool cts_ = false;
  bool dsr_ = false;
};

// Undoes the nullmodem framing of the bytes from the PC.
struct Unframer {
  bool afterEscape = false;
  bool breakOn = false;

  void Feed(const uint8_t* bytes, size_t count, CashRegister& reg, FILE* wire) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = bytes[i];
      if (!afterEscape && b == kEscapeByte) {
        afterEscape = true;
        continue;
      }
      if (afterEscape && b != kEscapeByte) {
        afterEscape = false;
        reg.ModemLinesChanged((b & kMaskRts) != 0, (b & kMaskDtr) != 0);
        const bool brk = (b & kMaskBreak) != 0;
        if (brk != breakOn) reg.BreakChanged(brk);
        breakOn = brk;
        continue;
      }
      afterEscape = false;
      if (wire) fputc(b, wire);
      reg.ReceiveByte(b, kUnknownFormat);
    }
    if (wire) fflush(wire);
  }
};

bool ReadNumber(const char* text, int64_t low, int64_t high, int64_t& value) {
  if (!*text) return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > high) return false;
  }
  if (v < low) return false;
  value = v;
  return true;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool OpenOutput(const std::string& path, const char* what, File& file, std::string& error) {
  if (path.empty()) return true;
  file.reset(fopen(path.c_str(), "wb"));
  if (!file) {
    error = std::string("cannot write the ") + what + " file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool WritePortFile(const std::string& path, uint16_t port, std::string& error) {
  const std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f || fprintf(f, "%u\n", static_cast<unsigned>(port)) < 0 || fclose(f) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write the port file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

const char kBridgeUsage[] =
    "usage: kasa-sim [--port N] [--port-file F] [--scenario S] [--log F] [--wire F]\n"
    "                [--listing F] [--progress] [--idle-exit SECONDS] [--max-seconds SECONDS]\n"
    "The cash register as a TCP peer for DOSBox: serial1=nullmodem server:127.0.0.1 port:N.\n"
    "  --port N            listen port on 127.0.0.1; 0 (default) picks a free one\n"
    "  --port-file F       write the port to F\n"
    "  --scenario S        e.g. ack | nak | other=0x00 | silent, cts=never | cts-drop=5,\n"
    "                      noise[=B], delay=800ms, baud=19200 (joined by commas; default ack)\n"
    "  --log F             every byte and line change with its time, one a line\n"
    "  --wire F            the raw bytes taken from the PC\n"
    "  --listing F         the control listing the register would print\n"
    "  --progress          block bytes taken, on stderr\n"
    "  --idle-exit S       end after S seconds without traffic, or soon after the client closed\n"
    "  --max-seconds S     hard limit of the run (default 900)\n"
    "The port is printed on stdout once the socket listens.\n";

void RequestBridgeStop() {
  stopRequested.store(true);
}

bool ParseBridgeArgs(int argc, const char* const* argv, BridgeOptions& options,
                     std::string& error) {
  BridgeOptions result;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char*& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    int64_t n = 0;
    if (arg == "--progress") {
      result.progress = true;
    } else if (arg == "--port") {
      if (!value(v)) return false;
      if (!ReadNumber(v, 0, 65535, n)) {
        error = std::string("--port: expected 0..65535, got \"") + v + "\"";
        return false;
      }
      result.port = static_cast<uint16_t>(n);
    } else if (arg == "--idle-exit" || arg == "--max-seconds") {
      if (!value(v)) return false;
      if (!ReadNumber(v, 1, 86400, n)) {
        error = arg + ": expected whole seconds 1..86400, got \"" + v + "\"";
        return false;
      }
      (arg == "--idle-exit" ? result.idleExitSeconds : result.maxSeconds) = n;
    } else if (arg == "--scenario") {
      if (!value(v)) return false;
      if (!ParseScenario(v, result.scenario, error)) return false;
    } else if (arg == "--port-file" || arg == "--log" || arg == "--wire" || arg == "--listing") {
      if (!value(v)) return false;
      if (!*v) {
        error = arg + ": empty file name";
        return false;
      }
      (arg == "--port-file" ? result.portFile
       : arg == "--log"     ? result.logFile
       : arg == "--wire"    ? result.wireFile
                            : result.listingFile) = v;
    } else {
      error = "unknown argument \"" + arg + "\"";
      return false;
    }
  }
  options = result;
  return true;
}

bool RunBridge(const BridgeOptions& options, std::string& error,
               const std::function<void(uint16_t)>& listening) {
  stopRequested.store(false);
  File logFile, wireFile, listingFile;
  if (!OpenOutput(options.logFile, "log", logFile, error) ||
      !OpenOutput(options.wireFile, "wire", wireFile, error) ||
      !OpenOutput(options.listingFile, "listing", listingFile, error))
    return false;

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = std::string("socket: ") + strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options.port);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + strerror(errno);
    close(listener);
    return false;
  }
  const uint16_t port = ntohs(address.sin_port);
  if (!options.portFile.empty() && !WritePortFile(options.portFile, port, error)) {
    close(listener);
    return false;
  }
  if (listening) listening(port);

  SocketLink link;
  CashRegister reg(options.scenario);
  reg.Connect(link);
  Unframer unframer;
  sim::Nanoseconds closedAt = -1;  // when the last client closed, while none is connected
  size_t shownProgress = SIZE_MAX;
  bool progressShown = false;
  const sim::Nanoseconds hardEnd = options.maxSeconds * kSecond;
  const sim::Nanoseconds idle = options.idleExitSeconds * kSecond;

  while (!stopRequested.load()) {
    const sim::Nanoseconds now = link.Now();
    if (now >= hardEnd) break;
    if (idle > 0) {
      if (now - link.lastTraffic >= idle) break;
      if (closedAt >= 0 && now - closedAt >= std::min(idle, kReconnectGrace)) break;
    }
    if (link.wake >= 0 && now >= link.wake) {
      link.wake = -1;
      reg.Wake();
      continue;
    }
    if (options.progress && reg.BlockBytesTaken() != shownProgress) {
      shownProgress = reg.BlockBytesTaken();
      fprintf(stderr, "\rbytes taken of the block: %zu%s", shownProgress,
              reg.BlockComplete() ? " (complete)" : "");
      fflush(stderr);
      progressShown = true;
    }

    sim::Nanoseconds until = std::min(hardEnd, now + kPollSlice);
    if (link.wake >= 0) until = std::min(until, link.wake);
    const int timeoutMs =
        static_cast<int>((std::max<sim::Nanoseconds>(until - now, 0) + 999'999) / 1'000'000);
    pollfd fds[2] = {{listener, POLLIN, 0}, {link.client, POLLIN, 0}};
    const int ready = poll(fds, link.client >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = std::string("poll: ") + strerror(errno);
      break;
    }
    if (link.client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buffer[4096];
      const ssize_t n = recv(link.client, buffer, sizeof buffer, 0);
      if (n > 0) {
        link.lastTraffic = link.Now();
        unframer.Feed(buffer, static_cast<size_t>(n), reg, wireFile.get());
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(link.client);
        link.client = -1;
        link.lastTraffic = link.Now();
        closedAt = link.lastTraffic;
        reg.LinkChanged(false);
      }
    }
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        if (link.client >= 0) {  // the newer connection is taken as the PC's
          close(link.client);
          reg.LinkChanged(false);
        }
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        link.client = client;
        link.lastTraffic = link.Now();
        closedAt = -1;
        unframer = Unframer{};
        reg.LinkChanged(true);
        link.SendLineState();
      }
    }
  }

  if (link.client >= 0) close(link.client);
  close(listener);
  if (progressShown) {
    fprintf(stderr, "\rbytes taken of the block: %zu%s\n", reg.BlockBytesTaken(),
            reg.BlockComplete() ? " (complete)" : "");
  }
  if (logFile) fputs(reg.LogText().c_str(), logFile.get());
  if (listingFile) fputs(reg.ControlListing().c_str(), listingFile.get());
  return error.empty();
}

}  // namespace cashreg

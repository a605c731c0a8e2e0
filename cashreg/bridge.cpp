// The TCP bridge: the register's side of the socket or device and the poll loop that drives it
// (the files it writes as it goes: bridge_outputs.cpp).
#include "cashreg/bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "cashreg/bridge_outputs.h"
#include "cashreg/nullmodem.h"
#include "cashreg/serial_device.h"

namespace cashreg {
namespace {

constexpr sim::Nanoseconds kReconnectGrace = kSecond;  // idle exit: wait so long after a close
constexpr sim::Nanoseconds kPollSlice = 100'000'000;   // stop requests and progress are seen
constexpr sim::LineFormat kUnknownFormat{0, 8, 'E', 1};
constexpr size_t kQueueLimit = 64 * 1024;     // bytes for the PC waiting for the socket
constexpr int kSocketSendBuffer = 64 * 1024;  // and in it: a PC gets no seconds-old backlog
constexpr size_t kReadPiece = 16 * 1024;      // bytes taken from the PC per read
constexpr int kBacklog = SOMAXCONN;

std::atomic<bool> stopRequested{false};

// Bytes for the PC that the socket has not taken yet. A send that the socket takes only in part
// (a client whose buffers are full) may leave the second byte of a pair for the next send.
class SendQueue {
 public:
  size_t Size() const { return bytes_.size(); }
  bool Fits(size_t count) const { return Size() + count <= kQueueLimit; }
  void Push(const uint8_t* bytes, size_t count) {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  }
  void Clear() { bytes_.clear(); }
  // Sends what the socket (or device) takes now; false when the connection failed.
  bool SendTo(int fd, bool socket) {
    size_t sent = 0;
    bool ok = true;
    while (sent < bytes_.size()) {
      const uint8_t* from = bytes_.data() + sent;
      const size_t count = bytes_.size() - sent;
      const ssize_t n =
          socket ? send(fd, from, count, MSG_NOSIGNAL | MSG_DONTWAIT) : write(fd, from, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = errno == EAGAIN || errno == EWOULDBLOCK;
        break;
      }
      sent += static_cast<size_t>(n);
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(sent));
    return ok;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The register's side of the socket or device. Writes while no client is connected are dropped
// (the model still records them: the register sent them into an unplugged cable); so are bytes
// for a client that leaves the queue full, counted and logged as "to-pc-dropped N". A line-state
// change that finds the queue full is owed: the state is sent as soon as there is room, before
// any further data. Unframed (a serial device), bytes go as they are and line states nowhere.
class PcLink final : public sim::PeerLink {
 public:
  PcLink(Outputs& outputs, bool framed)
      : outputs_(outputs), framed_(framed), start_(std::chrono::steady_clock::now()) {}

  sim::Nanoseconds Now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
  }
  void SendByte(uint8_t byte) override {
    lastTraffic = Now();
    if (client < 0) return;
    uint8_t piece[2] = {byte, byte};
    const size_t length = framed_ ? NullmodemData(byte, piece) : 1;
    PayOwedState();
    if (stateOwed_ || !queue_.Fits(length)) {
      ++dropped_;
      return;
    }
    NoteDropped();
    queue_.Push(piece, length);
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

  void SendLineState() {
    if (client < 0 || !framed_) return;
    stateOwed_ = true;
    PayOwedState();
  }
  bool HasQueued() const { return queue_.Size() > 0 || stateOwed_; }
  // Sends what the socket takes; a failure is left to the read side, which sees the close.
  void SendQueued() {
    if (!queue_.SendTo(client, framed_)) queue_.Clear();
    PayOwedState();
  }
  // Forgets the client's queue; returns the bytes for it that were never sent.
  size_t Forget() {
    const size_t lost = queue_.Size() + dropped_;
    queue_.Clear();
    dropped_ = 0;
    stateOwed_ = false;
    return lost;
  }

  int client = -1;
  sim::Nanoseconds wake = -1;
  sim::Nanoseconds lastTraffic = 0;

 private:
  void PayOwedState() {
    if (!stateOwed_ || !queue_.Fits(2)) return;
    uint8_t state[2];
    NullmodemLines(cts_, dsr_, state);
    queue_.Push(state, 2);
    stateOwed_ = false;
  }
  void NoteDropped() {
    if (dropped_ == 0) return;
    outputs_.Note(Now(), "to-pc-dropped", dropped_);
    dropped_ = 0;
  }

  Outputs& outputs_;
  const bool framed_;  // nullmodem framing over a socket
  std::chrono::steady_clock::time_point start_;
  SendQueue queue_;
  size_t dropped_ = 0;  // bytes dropped since the queue last took one
  bool stateOwed_ = false;
  bool cts_ = false;
  bool dsr_ = false;
};

int Listen(uint16_t port, uint16_t& chosen, std::string& error) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, kBacklog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    close(listener);
    return -1;
  }
  chosen = ntohs(address.sin_port);
  return listener;
}

// What the PC reaches the register through: a listening socket, or a device (and, for a
// pseudo-terminal, its slave end, held open for the whole run).
struct Endpoint {
  int listener = -1;
  int device = -1;
  int heldSlave = -1;
  BridgeAddress address;

  Endpoint() = default;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  ~Endpoint() {
    for (int fd : {listener, device, heldSlave})
      if (fd >= 0) close(fd);
  }
};

bool OpenEndpoint(const BridgeOptions& options, Endpoint& endpoint, std::string& error) {
  switch (options.mode) {
    case BridgeMode::Tcp:
      endpoint.listener = Listen(options.port, endpoint.address.port, error);
      return endpoint.listener >= 0 &&
             (options.portFile.empty() ||
              WriteWhole(options.portFile, std::to_string(endpoint.address.port), "port", error));
    case BridgeMode::Pty:
      endpoint.device = OpenPseudoTerminal(endpoint.address.path, endpoint.heldSlave, error);
      return endpoint.device >= 0 &&
             (options.pathFile.empty() ||
              WriteWhole(options.pathFile, endpoint.address.path, "path", error));
    case BridgeMode::Tty:
      endpoint.device = OpenTerminal(options.ttyPath, options.scenario.baud, error);
      endpoint.address.path = options.ttyPath;
      return endpoint.device >= 0;
  }
  return false;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// One run of the bridge: the register, its link and the loop over the socket or device.
class Bridge {
 public:
  // Takes the endpoint's device over (it is closed with the link).
  Bridge(const BridgeOptions& options, Endpoint& endpoint, Outputs& outputs)
      : options_(options),
        endpoint_(endpoint),
        listener_(endpoint.listener),
        framed_(options.mode == BridgeMode::Tcp),
        outputs_(outputs),
        link_(outputs, framed_),
        reg_(options.scenario),
        hardEnd_(options.maxSeconds * kSecond),
        idle_(options.idleExitSeconds * kSecond) {
    reg_.StreamTo(outputs_);
    reg_.Connect(link_);
    link_.client = endpoint.device;
    endpoint.device = -1;
    outputs_.LinkOpen(link_.client >= 0);
  }

  bool Run(std::string& error, std::string& ended) {
    while (!Over()) {
      if (link_.wake >= 0 && link_.Now() >= link_.wake) {
        link_.wake = -1;
        reg_.Wake();
        continue;
      }
      ShowProgress();
      outputs_.Flush();
      if (!Wait(error)) break;
    }
    if (error.empty() && !stopRequested.load() && link_.client >= 0) ended = CutOff();
    End();
    return outputs_.Close(reg_, options_, error, link_.Now()) && error.empty();
  }

 private:
  bool Over() const {
    const sim::Nanoseconds now = link_.Now();
    if (stopRequested.load() || now >= hardEnd_) return true;
    if (idle_ <= 0) return false;
    const bool idle = now - link_.lastTraffic >= idle_ ||
                      (closedAt_ >= 0 && now - closedAt_ >= std::min(idle_, kReconnectGrace));
    return idle && !Readable(listener_);  // a connect waiting in the backlog is served first
  }

  // Why a run that was not asked to stop ended with the PC still connected: its client (or
  // the program on the device) finds the link gone without warning.
  std::string CutOff() const {
    const std::string why =
        link_.Now() >= hardEnd_
            ? "ended at the limit of " + std::to_string(options_.maxSeconds) + " s (--max-seconds)"
            : "ended after " + std::to_string(options_.idleExitSeconds) +
                  " s without traffic (--idle-exit)";
    return why + (framed_ ? ", with the client connected: its connection is closed"
                          : ", with the device open: a program's reads on it now fail");
  }

  // One poll of the sockets, at most a slice long, and what it found.
  bool Wait(std::string& error) {
    const sim::Nanoseconds now = link_.Now();
    sim::Nanoseconds until = std::min(hardEnd_, now + kPollSlice);
    if (link_.wake >= 0) until = std::min(until, link_.wake);
    const int timeoutMs =
        static_cast<int>((std::max<sim::Nanoseconds>(until - now, 0) + 999'999) / 1'000'000);
    const short clientEvents = static_cast<short>(POLLIN | (link_.HasQueued() ? POLLOUT : 0));
    pollfd fds[2] = {{listener_, POLLIN, 0}, {link_.client, clientEvents, 0}};  // -1: left out
    if (poll(fds, 2, timeoutMs) < 0) {
      if (errno == EINTR) return true;
      error = std::string("poll: ") + strerror(errno);
      return false;
    }
    if (link_.client >= 0 && (fds[1].revents & POLLOUT)) link_.SendQueued();
    if (link_.client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) TakeFromClient();
    if (fds[0].revents & POLLIN) Accept();
    return true;
  }

  // Takes one read's worth (at most `most` bytes) from the client. Returns the bytes read, 0
  // when there were none, -1 when the client has gone (the link is then closed).
  ssize_t TakeFromClient(size_t most = kReadPiece) {
    uint8_t buffer[kReadPiece];
    const ssize_t n = read(link_.client, buffer, std::min(most, sizeof buffer));
    if (n > 0) {
      link_.lastTraffic = link_.Now();
      connectionBytes_ += static_cast<size_t>(n);
      Take(buffer, static_cast<size_t>(n));
      if (reg_.Gone()) {
        HangUp();
        return -1;
      }
      return n;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n == 0 && framed_) {
      // The client's half-close: it sends nothing more. What waits for it goes out if it can
      // still take it; the connection then ends, and the register's later bytes reach nobody.
      outputs_.Note(link_.Now(), "half-close", connectionBytes_);
      link_.SendQueued();
    }
    const size_t lost = link_.Forget();
    if (lost > 0) outputs_.Note(link_.Now(), "to-pc-dropped", lost);
    Disconnect();
    closedAt_ = link_.lastTraffic;
    return -1;
  }

  // Feeds the register the PC's bytes, until it has gone away.
  void Take(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count && !reg_.Gone(); ++i) {
      const NullmodemItem item =
          framed_ ? decoder_.Take(bytes[i]) : NullmodemItem{NullmodemItem::Kind::Data, bytes[i]};
      if (item.kind == NullmodemItem::Kind::Data) {
        outputs_.Wire(item.value);
        reg_.ReceiveByte(item.value, kUnknownFormat);
      } else if (item.kind == NullmodemItem::Kind::Lines) {
        reg_.ModemLinesChanged(item.Rts(), item.Dtr());
        if (item.Break() != breakOn_) reg_.BreakChanged(item.Break());
        breakOn_ = item.Break();
      }
    }
  }

  void Disconnect() {
    close(link_.client);
    link_.client = -1;
    outputs_.LinkOpen(false);
    link_.lastTraffic = link_.Now();
    reg_.LinkChanged(false);
  }

  // The register went away: its lines have gone off (sent if the client can take them now),
  // then the connection is closed, or the device with the end held open for the program.
  void HangUp() {
    link_.SendQueued();
    const size_t lost = link_.Forget();
    if (lost > 0) outputs_.Note(link_.Now(), "to-pc-dropped", lost);
    Disconnect();
    closedAt_ = link_.lastTraffic;
    if (endpoint_.heldSlave >= 0) close(endpoint_.heldSlave);
    endpoint_.heldSlave = -1;
  }

  void Accept() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    if (link_.client >= 0 && !reg_.Gone()) Replace();
    if (reg_.Gone()) {  // nobody there to answer
      close(client);
      return;
    }
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
    link_.client = client;
    link_.lastTraffic = link_.Now();
    connectionBytes_ = 0;
    outputs_.LinkOpen(true);
    closedAt_ = -1;
    decoder_ = NullmodemDecoder{};
    breakOn_ = false;
    reg_.LinkChanged(true);
    link_.SendLineState();
  }

  // The newer connection is taken as the PC's: what the old one had sent by now is taken first
  // (only that much: a client that goes on sending cannot hold the loop), and the bytes for it
  // that were never sent are logged with the replacement.
  void Replace() {
    int pending = 0;
    if (ioctl(link_.client, FIONREAD, &pending) != 0) pending = 0;
    for (size_t left = pending > 0 ? static_cast<size_t>(pending) : 0; left > 0;) {
      const ssize_t n = TakeFromClient(left);
      if (n < 0) return;  // it closed meanwhile: an ordinary close
      if (n == 0) break;
      left -= std::min(left, static_cast<size_t>(n));
    }
    outputs_.Note(link_.Now(), "reconnect", link_.Forget());
    Disconnect();
  }

  // On a terminal one line updated in place; elsewhere (a file, a pipe) a line per update, or
  // with the block's expected size a line at each quarter of it and at the end.
  void ShowProgress() {
    if (!options_.progress || reg_.BlockBytesTaken() == shownProgress_) return;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal && options_.progressBlock > 0 && !reg_.BlockComplete()) {
      const size_t quarter =
          std::min<size_t>(4, reg_.BlockBytesTaken() * 4 / options_.progressBlock);
      if (quarter == shownQuarter_) return;
      shownQuarter_ = quarter;
    }
    shownProgress_ = reg_.BlockBytesTaken();
    fprintf(stderr, "%sbytes taken of the block: %zu%s%s", terminal ? "\r" : "", shownProgress_,
            reg_.BlockComplete() ? " (complete)" : "", terminal ? "" : "\n");
    fflush(stderr);
    progressShown_ = terminal;
  }

  void End() {
    if (link_.client >= 0) {
      const size_t lost = link_.Forget();
      if (lost > 0) outputs_.Note(link_.Now(), "to-pc-dropped", lost);
      close(link_.client);
      link_.client = -1;
    }
    ShowProgress();
    if (progressShown_) fputc('\n', stderr);  // ends the line updated in place
  }

  const BridgeOptions& options_;
  Endpoint& endpoint_;
  const int listener_;  // -1 on a device
  const bool framed_;   // the nullmodem stream over TCP; a device carries bytes as they are
  Outputs& outputs_;
  PcLink link_;
  CashRegister reg_;
  NullmodemDecoder decoder_;
  bool breakOn_ = false;
  sim::Nanoseconds closedAt_ = -1;  // when the last client closed, while none is connected
  size_t connectionBytes_ = 0;      // bytes the connected client has sent
  size_t shownProgress_ = SIZE_MAX;
  size_t shownQuarter_ = 0;  // with --progress-block off a terminal: the last quarter shown
  bool progressShown_ = false;
  const sim::Nanoseconds hardEnd_;
  const sim::Nanoseconds idle_;
};

}  // namespace

void RequestBridgeStop() {
  stopRequested.store(true);
}

bool RunBridge(const BridgeOptions& options, std::string& error,
               const std::function<void(const BridgeAddress&)>& ready, std::string* ended) {
  stopRequested.store(false);
  Outputs outputs;
  Endpoint endpoint;
  if (!outputs.Open(options, error) || !OpenEndpoint(options, endpoint, error)) return false;
  Bridge bridge(options, endpoint, outputs);  // its clock starts as the PC can reach it
  if (ready) ready(endpoint.address);
  std::string cutOff;
  const bool ok = bridge.Run(error, cutOff);
  if (ended) *ended = cutOff;
  return ok;
}

}  // namespace cashreg

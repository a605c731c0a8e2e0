// The TCP bridge: the register's side of the socket, the files it writes as it goes, and the
// poll loop that drives them.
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

#include "cashreg/nullmodem.h"
#include "cashreg/serial_device.h"

namespace cashreg {
namespace {

constexpr sim::Nanoseconds kSecond = 1'000'000'000;
constexpr sim::Nanoseconds kReconnectGrace = kSecond;  // idle exit: wait so long after a close
constexpr sim::Nanoseconds kPollSlice = 100'000'000;   // stop requests and progress are seen
constexpr sim::LineFormat kUnknownFormat{0, 8, 'E', 1};
constexpr size_t kQueueLimit = 64 * 1024;     // bytes for the PC waiting for the socket
constexpr int kSocketSendBuffer = 64 * 1024;  // and in it: a PC gets no seconds-old backlog
constexpr size_t kReadPiece = 16 * 1024;      // bytes taken from the PC per read
constexpr int kBacklog = SOMAXCONN;

std::atomic<bool> stopRequested{false};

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

// Writes `text` and a newline to `path` as a whole (via a rename), so a reader never sees half.
bool WriteWhole(const std::string& path, const std::string& text, const char* what,
                std::string& error) {
  const std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f || fprintf(f, "%s\n", text.c_str()) < 0 || fclose(f) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    error = std::string("cannot write the ") + what + " file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The log, the wire file and the listing, written as the register's events happen.
class Outputs final : public CashRegister::Sink {
 public:
  bool Open(const BridgeOptions& options, std::string& error) {
    logLimit_ = options.logLimitBytes;
    wireLimit_ = options.wireLimitBytes;
    if (!OpenOutput(options.logFile, "log", log_, error) ||
        !OpenOutput(options.wireFile, "wire", wire_, error) ||
        !OpenOutput(options.listingFile, "listing", listing_, error))
      return false;
    if (listing_) fputs(ListingHead().c_str(), listing_.get());
    return true;
  }

  // A byte the register sends while no client is connected reaches nobody: it is counted and
  // logged as dropped, never as sent.
  void Logged(const CashRegister::Event& event) override {
    if (!log_) return;
    if (event.kind == CashRegister::EventKind::ToPc && !linkOpen_) {
      ++unsent_;
      unsentAt_ = event.at;
      return;
    }
    NoteUnsent();
    WriteLogLine(EventLine(event));
  }
  // A line of the bridge's own, with a count: "0.250000000 to-pc-dropped 4096".
  void Note(sim::Nanoseconds at, const char* word, size_t count) {
    if (!log_) return;
    NoteUnsent();
    WriteLogLine(NoteLine(at, word, count));
  }
  // Whether a client (or the device) is there to take the register's bytes.
  void LinkOpen(bool open) {
    NoteUnsent();
    linkOpen_ = open;
  }
  // A new exchange: the listing starts over (where the file can be cut).
  void ExchangeStarted() override {
    if (!listing_) return;
    fflush(listing_.get());
    if (ftruncate(fileno(listing_.get()), 0) == 0) rewind(listing_.get());
    fputs(ListingHead().c_str(), listing_.get());
  }
  void RecordTaken(size_t number, const uint8_t* record) override {
    if (listing_) fputs(ListingLine(number, record).c_str(), listing_.get());
  }
  // The PC's bytes up to the wire file's limit; the rest only counted.
  void Wire(uint8_t byte) {
    if (!wire_) return;
    if (wireWritten_ < wireLimit_) {
      fputc(byte, wire_.get());
      ++wireWritten_;
    } else {
      ++wireLeftOut_;
    }
  }

  // Writes what the files hold; the first failure of each is kept with its own errno (later
  // calls, a poll's EINTR, would overwrite it).
  void Flush() {
    for (size_t i = 0; i < 3; ++i)
      if (FILE* f = Files()[i]->get(); f && fflush(f) != 0 && errors_[i] == 0)
        errors_[i] = errno ? errno : EIO;
  }
  // Ends the listing with its summary and closes the files; false when a write failed. A log
  // cut at its limit ends with one line that says how much was left out.
  bool Close(const CashRegister& reg, const BridgeOptions& options, std::string& error,
             sim::Nanoseconds now) {
    NoteUnsent();
    // The notes of what the limits left out come last, whatever the log's own limit.
    if (log_ && wireLeftOut_ > 0)
      fputs(NoteLine(now, "wire-left-out", wireLeftOut_).c_str(), log_.get());
    if (log_ && logLeftOut_ > 0)
      fputs(NoteLine(now, "log-left-out", logLeftOut_).c_str(), log_.get());
    if (listing_) fputs(reg.ListingSummary().c_str(), listing_.get());
    Flush();
    const std::string* paths[] = {&options.logFile, &options.wireFile, &options.listingFile};
    for (size_t i = 0; i < 3; ++i) {
      File& file = *Files()[i];
      if (!file) continue;
      errno = 0;
      if (ferror(file.get()) != 0 && errors_[i] == 0) errors_[i] = EIO;
      if (fclose(file.release()) != 0 && errors_[i] == 0) errors_[i] = errno ? errno : EIO;
      if (errors_[i] != 0 && error.empty())
        error = "cannot write " + *paths[i] + ": " + strerror(errors_[i]);
    }
    return error.empty();
  }

 private:
  static std::string NoteLine(sim::Nanoseconds at, const char* word, size_t count) {
    char line[96];
    snprintf(line, sizeof line, "%lld.%09lld %s %zu\n", static_cast<long long>(at / kSecond),
             static_cast<long long>(at % kSecond), word, count);
    return line;
  }
  // Whole lines up to the limit; from the first line that does not fit, none (the log stays a
  // prefix of the run), only counted.
  void WriteLogLine(const std::string& line) {
    if (!log_) return;
    if (logLeftOut_ == 0 && logWritten_ + line.size() <= logLimit_) {
      fputs(line.c_str(), log_.get());
      logWritten_ += line.size();
    } else {
      logLeftOut_ += line.size();
    }
  }
  void NoteUnsent() {
    if (unsent_ == 0) return;
    const size_t count = unsent_;
    unsent_ = 0;
    WriteLogLine(NoteLine(unsentAt_, "to-pc-dropped", count));
  }

  std::array<File*, 3> Files() { return {&log_, &wire_, &listing_}; }

  File log_, wire_, listing_;
  int errors_[3] = {};  // the first write error of each file, in the order of Files()
  uint64_t wireLimit_ = 0;
  uint64_t wireWritten_ = 0;
  uint64_t wireLeftOut_ = 0;
  uint64_t logLimit_ = 0;
  uint64_t logWritten_ = 0;
  uint64_t logLeftOut_ = 0;
  bool linkOpen_ = false;
  size_t unsent_ = 0;  // bytes the register sent since the link closed, not yet noted
  sim::Nanoseconds unsentAt_ = 0;
};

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

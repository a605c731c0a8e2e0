// The serial link of a host build: the operations of serial/serial.h that run/ and protocol/
// call, over the OS's device verbs (platform/host/host_system.h), shared by Linux and Windows.
// It implements serial/serial.h as serial/*.cpp do on DOS and the simulated PC over the
// platform's port operations (one of the two is linked into each program).
//
// Principles of operation:
// - Port N (1..4) is the device of the N-th entry of the port table (SetLinkPorts). PortExists
//   looks only at the table; OpenLink opens the device, and one that cannot be used is
//   reported (refused) before anything is sent: the application ends the run there.
// - It words nothing: every outcome the operator hears of goes to the application's reports
//   (LinkReports).
// - Where the device has modem lines it does CTS flow control itself (the chip stops within a
//   byte when CTS drops), RTS is on and DTR off for the whole run. The OS may hold at most
//   kQueueLimit bytes not yet taken by the chip, so that the send budget stays what it is on
//   DOS; the queue is looked at only when that many may be there, and CTS only for the first
//   byte after the line was idle (the start, a receive, a failed send). A send that runs out of
//   time drops what is still queued.
// - The block's last byte is sent only once the device has seen every byte leave the line
//   (the OS's queue empty, then the chip's transmitter), with the send budget for each byte
//   that leaves, as each had on DOS: a device that vanishes first, or bytes that cannot leave
//   in time, is a send timeout, and the register may lack the block's end. A device that
//   cannot show its transmitter (a pseudo-terminal) is given the block's own time at the
//   line's speed, at most a byte's budget, to vanish; after that the bytes count as sent.
// - A device without modem lines (a pseudo-terminal) is said so and sent to without gating.
// - Time: the DOS budgets in ticks of 65536 / 1193182 s, on the monotonic clock counting only
//   time the program ran or waited: a jump of the clock beyond what a wait asked for (the
//   process stopped, the machine suspended) is not counted. The tick countdown moves only while
//   the timer is "hooked", as on DOS; every wait names its deadline (the next tick, or sooner
//   when the device's next change is due) and sleeps in the OS.
#include "serial/host/host_link.h"

#include "serial/serial.h"

static_assert(host::sys::kPortCount == kLinkPortCount, "the OS's port table is the link's");

LinkSettingsRecord LinkSettings = kLinkSettingsStart;
LinkStateRecord LinkState = {};

namespace host {

namespace {

// Tick n is due n * 65536 / 1193182 s after the start.
constexpr int64_t kTimerInputHz = 1193182;
constexpr int64_t kTicksDivisor = 65536;
// Bytes the OS may hold that the chip has not taken: 16 character times, 18 ms at 9600.
constexpr uint32_t kQueueLimit = 16;
// While CTS is off on an idle line it is looked at this often.
constexpr int64_t kRecheckMicroseconds = 1000;
// A clock jump beyond a wait's own length by more than this was time the program did not run.
constexpr int64_t kStopSlack = 50000;
constexpr uint16_t kReceiveChunk = 64;

const LinkReports* Reports = nullptr;
const char* const* Ports = nullptr;

struct LinkRecord {
  bool open;
  bool gone;
  bool modemLines;
  uint8_t port;      // 1..4 once open
  const char* path;  // the device's path as given, once open
  int64_t characterMicroseconds;
  uint32_t queued;  // the OS's output queue as last looked at, plus the bytes written since
  bool idleLine;    // nothing sent since the start, a receive or a failed send: CTS looked at
  uint8_t received[kReceiveChunk];
  uint16_t receivedAt, receivedCount;
  bool blockShown;
  uint16_t blockTaken;  // bytes of the block the device took
  bool blockLeft;       // ... and every one was seen to leave the line
  // The running clock: `running` counts only time the program ran or waited.
  int64_t lastRaw;
  int64_t running;
  int64_t allowance;  // what the last wait asked for
  int64_t nextTick;   // index of the next tick due
  int64_t recheck;    // the next wait ends this soon (microseconds), -1: at the next tick
  bool waitReadable;
};
LinkRecord Link;

int64_t TickDue(int64_t n) {
  return n * kTicksDivisor * sys::kMicrosecondsPerSecond / kTimerInputHz;
}

// Every device call's status passes here: Gone marks the device gone for the rest of the run.
void MarkIfGone(sys::DeviceStatus status) {
  if (status == sys::DeviceStatus::Gone) Link.gone = true;
}

// The running clock now.
int64_t Running() {
  const int64_t raw = sys::NowMicroseconds();
  int64_t delta = raw - Link.lastRaw;
  if (delta > Link.allowance + kStopSlack) delta = Link.allowance + kStopSlack;
  if (delta < 0) delta = 0;
  Link.lastRaw = raw;
  Link.allowance = 0;
  Link.running += delta;
  return Link.running;
}

// The ticks due by now: each counts the countdown down while the timer is hooked. The time.
int64_t RunDueTicks() {
  const int64_t now = Running();
  while (TickDue(Link.nextTick) <= now) {
    ++Link.nextTick;
    if (LinkState.TimerHooked && LinkState.TickCountdown > 0)
      LinkState.TickCountdown = static_cast<uint16_t>(LinkState.TickCountdown - 1);
  }
  return now;
}

// Sleeps from `now` until the next tick, or `recheck` microseconds, or a byte to read with
// `readable`.
void WaitForChange(int64_t now, int64_t recheck, bool readable) {
  int64_t deadline = TickDue(Link.nextTick);
  if (recheck >= 0 && now + recheck < deadline) deadline = now + recheck;
  const int64_t left = deadline - now;
  if (left <= 0) return;
  Link.allowance = left;
  const bool live = Link.open && !Link.gone;
  MarkIfGone(sys::WaitForDevice(Link.lastRaw + left, live && readable));
  Reports->poll();
}

// The DOS pattern of a timed wait: true at once without the countdown; else the countdown
// loaded with `budget` and, pass after pass, taken and then the condition tested, until either
// ends the wait. `ready` sets Link.recheck and Link.waitReadable for the wait that follows it.
template <typename Ready>
void TimedWait(Ready ready, uint16_t budget) {
  Reports->poll();
  Link.recheck = -1;
  Link.waitReadable = false;
  if (ready()) {
    LinkState.TimeoutFlag = 0;
    return;
  }
  LinkState.TickCountdown = budget;
  for (;;) {
    const int64_t now = RunDueTicks();
    if (LinkState.TickCountdown == 0) break;
    Link.recheck = -1;
    Link.waitReadable = false;
    if (ready()) break;
    WaitForChange(now, Link.recheck, Link.waitReadable);
  }
  if (LinkState.TickCountdown == 0) {
    LinkState.TimeoutFlag = 1;
  } else {
    LinkState.TickCountdown = 0;
    LinkState.TimeoutFlag = 0;
  }
}

// Bytes the device received, into the link's buffer; false when none came.
bool FillReceived() {
  if (Link.receivedCount > 0) return true;
  if (!Link.open || Link.gone) return false;
  size_t count = 0;
  MarkIfGone(sys::ReadDevice(Link.received, kReceiveChunk, count));
  if (Link.gone) return false;
  Link.receivedAt = 0;
  Link.receivedCount = static_cast<uint16_t>(count);
  return count > 0;
}

uint8_t TakeReceived() {
  const uint8_t byte = Link.received[Link.receivedAt++];
  --Link.receivedCount;
  return byte;
}

// Writes `byte` when the device can take it now: the OS's queue below the limit and, on an
// idle line with modem lines, CTS on. Otherwise says when to look again.
bool TryWrite(uint8_t byte) {
  if (!Link.open || Link.gone) return false;  // the budget runs out tick by tick
  if (Link.queued >= kQueueLimit) {
    uint32_t queued = 0;
    MarkIfGone(sys::OutputQueued(queued));
    if (Link.gone) return false;
    Link.queued = queued;
    if (queued >= kQueueLimit) {
      // Until it can have left at the line's speed: the chip's FIFO, which the driver fills
      // from the queue, keeps the line busy meanwhile.
      Link.recheck = static_cast<int64_t>(queued) * Link.characterMicroseconds;
      return false;
    }
  }
  if (Link.modemLines && Link.idleLine) {
    // The first byte on an idle line goes only while CTS is on; after it the device keeps CTS.
    sys::ModemLines lines{};
    MarkIfGone(sys::ReadModemLines(lines));
    if (Link.gone) return false;
    if (!lines.cts) {
      Link.recheck = kRecheckMicroseconds;
      return false;
    }
  }
  bool taken = false;
  MarkIfGone(sys::WriteDevice(byte, taken));
  if (Link.gone) return false;
  if (!taken) {
    Link.queued = kQueueLimit;  // look at the queue before the next try
    Link.recheck = Link.characterMicroseconds;
    return false;
  }
  ++Link.queued;
  Link.idleLine = false;
  return true;
}

// Whether the device has let every byte leave the line (`state` not Sending); sets
// Link.recheck while it has not. A queue that shrank since `queued` was last seen counts as
// ready too, with the new count.
bool BytesLeft(uint32_t& queued, sys::Transmitter& state) {
  state = sys::Transmitter::Sending;
  if (!Link.open || Link.gone) return false;  // the budget runs out tick by tick
  uint32_t now = 0;
  MarkIfGone(sys::OutputQueued(now));
  if (Link.gone) return false;
  const bool shrank = now < queued;
  queued = now;
  if (now > 0) {
    Link.recheck = static_cast<int64_t>(now) * Link.characterMicroseconds;
    return shrank;
  }
  MarkIfGone(sys::TransmitterState(state));
  if (Link.gone) return false;
  Link.recheck = Link.characterMicroseconds;
  return state != sys::Transmitter::Sending || shrank;
}

// A device that cannot show its transmitter: the block's time at the line's speed, at most a
// byte's budget, for it to vanish in (a far end hanging up as it reads the block's end).
void AwaitUntoldEnd() {
  int64_t left = static_cast<int64_t>(LinkState.BlockLength) * Link.characterMicroseconds;
  if (left > TickDue(LinkState.SendTimeoutTicks)) left = TickDue(LinkState.SendTimeoutTicks);
  const int64_t end = RunDueTicks() + left;
  for (int64_t now = RunDueTicks(); now < end && !Link.gone; now = RunDueTicks()) {
    WaitForChange(now, end - now < kRecheckMicroseconds ? end - now : kRecheckMicroseconds, false);
    uint32_t queued = 0;
    MarkIfGone(sys::OutputQueued(queued));
  }
}

// After the block's last byte was taken: waits until it has left the line, the send budget
// renewed for every byte that leaves. TimeoutFlag set when it could not be seen to leave.
void AwaitBlockLeft() {
  uint32_t queued = UINT32_MAX;
  sys::Transmitter state = sys::Transmitter::Sending;
  do TimedWait([&queued, &state] { return BytesLeft(queued, state); }, LinkState.SendTimeoutTicks);
  while (!LinkState.TimeoutFlag && state == sys::Transmitter::Sending);
  if (!LinkState.TimeoutFlag && state == sys::Transmitter::Untold) AwaitUntoldEnd();
  if (Link.gone) LinkState.TimeoutFlag = 1;
  Link.blockLeft = !LinkState.TimeoutFlag;
}

// Opens the device of PortNumber; one that cannot be used is refused, which ends the run.
void OpenDevice() {
  const uint8_t number = LinkSettings.PortNumber;
  const char* path = Ports[number - 1];
  Reports->opening(number, path);
  sys::DeviceOpenResult result = sys::OpenDevice(path);
  if (result.outcome == sys::DeviceOpen::StaleExclusive && result.clearable) {
    Reports->staleExclusiveCleared(path, result.pid);  // said before it is cleared
    result = sys::OpenDevice(path, true);
  }
  if (result.outcome != sys::DeviceOpen::Opened) {
    Reports->refused(number, path, result);
    sys::ReturnedThatMustNot("LinkReports.refused");
  }
  Link.open = true;
  Link.port = number;
  Link.path = path;
  Link.idleLine = true;
}

}  // namespace

void SetLinkReports(const LinkReports& reports) {
  Reports = &reports;
}

void SetLinkPorts(const char* const* ports) {
  Ports = ports;
}

const char* OpenDevicePath() {
  return Link.open ? Link.path : "";
}

bool LinkGone() {
  return Link.open && Link.gone;
}

void IdleUntilTick() {
  const int64_t now = RunDueTicks();
  if (LinkState.TickCountdown == 0) return;
  WaitForChange(now, -1, false);
  RunDueTicks();
}

void CloseLink(bool discardOutput) {
  if (!Link.open) return;
  const char* path = OpenDevicePath();
  Link.open = false;
  const bool gone = Link.gone;
  if (sys::CloseDevice(discardOutput) || discardOutput || gone || Link.blockLeft) return;
  // The register may not have taken the block's end (a device that vanished has been
  // reported already; after a block seen to leave only the restore can have failed).
  Reports->undrained(path);
}

}  // namespace host

using host::Link;

void ResetLink() {
  LinkSettings = kLinkSettingsStart;
  LinkState = LinkStateRecord{};
  Link = host::LinkRecord{};
  Link.lastRaw = host::sys::NowMicroseconds();
  Link.nextTick = 1;
  Link.characterMicroseconds = host::sys::LineMicroseconds(1, 9600);
}

bool PortExists() {
  // The port table only: no device is looked at here.
  const uint8_t number = LinkSettings.PortNumber;
  const bool exists = number >= 1 && number <= host::sys::kPortCount &&
                      host::Ports[number - 1] != nullptr && host::Ports[number - 1][0] != 0;
  if (!exists) host::Reports->noPort(number);
  return exists;
}

void OpenLink() {
  using namespace host;
  LoadTimeouts();
  OpenDevice();
  sys::ModemLines lines{};
  const sys::DeviceStatus modem = sys::ReadModemLines(lines);
  MarkIfGone(modem);
  Link.modemLines = modem != sys::DeviceStatus::Unsupported;
  if (!Link.modemLines) Reports->noModemLines(OpenDevicePath());
  // The line: 8E1 at the chosen speed, CTS kept by the device where it has modem lines.
  const uint32_t baud =
      LinkSettings.BaudRate > 0 ? static_cast<uint32_t>(LinkSettings.BaudRate) : 9600;
  Link.characterMicroseconds = sys::LineMicroseconds(1, baud);
  if (!Link.gone) MarkIfGone(sys::ConfigureLine({baud, 8, 'E', 1, Link.modemLines}));
  if (Link.gone || !Link.modemLines) return;
  struct Outputs {
    bool dtr, rts;
  };
  static constexpr Outputs kModes[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  const uint8_t mode = LinkSettings.HandshakeMode;
  if (mode >= 1 && mode <= 4)
    MarkIfGone(sys::SetModemOutputs(kModes[mode - 1].dtr, kModes[mode - 1].rts));
}

void HookTimer() {
  if (LinkState.TimerHooked) return;
  host::RunDueTicks();  // ticks before the hook count nothing down
  host::Reports->transaction(true);
  LinkState.TimerHooked = 1;
}

void UnhookTimer() {
  if (!LinkState.TimerHooked) return;
  LinkState.TimerHooked = 0;
  LinkState.BlockLength = 0;
  Link.blockShown = false;
  Link.blockTaken = 0;
  host::Reports->transaction(false);
}

void SendByteRaw(uint8_t byte) {
  using namespace host;
  // A byte waiting in the receiver is dropped, as the UART's data register read drops it.
  if (FillReceived()) (void)TakeReceived();
  // The block has begun once the register accepted the command: from its first byte's wait
  // on, not only once that byte was taken (a break meanwhile lets the block go whole).
  if (LinkState.BlockLength != 0 && LinkState.InTransaction && !Link.blockShown) {
    Link.blockShown = true;
    Reports->blockBegins(LinkState.BlockLength);
  }
  TimedWait([byte] { return TryWrite(byte); }, LinkState.SendTimeoutTicks);
  const bool inBlock = LinkState.BlockLength != 0 && LinkState.InTransaction;
  if (!LinkState.TimeoutFlag && inBlock && ++Link.blockTaken == LinkState.BlockLength)
    AwaitBlockLeft();
  if (LinkState.TimeoutFlag) {
    // Nothing reaches the register after the failure is reported.
    if (Link.open && !Link.gone) sys::DiscardDeviceOutput();
    Link.queued = 0;
    Link.idleLine = true;
    return;
  }
  if (Link.blockShown) Reports->byteTaken();
}

uint8_t ReceiveByteRaw() {
  using namespace host;
  TimedWait(
      [] {
        if (FillReceived()) return true;
        Link.waitReadable = !Link.gone;
        return false;
      },
      LinkState.ReceiveTimeoutTicks);
  Link.idleLine = true;
  if (LinkState.TimeoutFlag) return 0;
  return TakeReceived();
}

void FlushReceiver() {
  using namespace host;
  Link.receivedCount = 0;
  for (uint16_t dropped = 0; dropped < kFlushLimit && FillReceived();) {
    dropped = static_cast<uint16_t>(dropped + Link.receivedCount);
    Link.receivedCount = 0;
  }
}

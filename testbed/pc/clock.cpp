// The simulated PC's clock and interrupts: the virtual time and its events (the UARTs, the
// register's wake-ups, the timer ticks, the Ctrl-Break key), the 8259 and the delivery of IRQ0
// and IRQ1, and the cost every platform operation adds to the clock.
#include "serial/serial.h"
#include "testbed/pc/machine.h"

namespace sim {

namespace {
// This many operations in a row that neither write nor change anything mean the program waits
// (the count starts again at every event): four passes of a wait that reads two registers,
// more than the program reads between seeing a change and acting on it. The skip to the next
// event leaves out only polls that would read the same.
constexpr int kIdleStreakToSkip = 8;
}  // namespace

Nanoseconds TickTime(Nanoseconds firstTickAt, int64_t n) {
  const __int128 scaled = static_cast<__int128>(n) * 65536 * kSecond / 1193182;
  return firstTickAt + static_cast<Nanoseconds>(scaled);
}

void EndOfInterrupt() {
  Machine& m = M();
  // Non-specific: the highest-priority request in service.
  for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
    if (m.picInService & bit) {
      m.picInService = static_cast<uint8_t>(m.picInService & ~bit);
      return;
    }
  }
}

namespace {

void DeliverTimer() {
  Machine& m = M();
  const FarAddress handler = Vector(kTimerVector);
  if (SameAddress(handler, kBiosTimerHandler)) {
    BiosTimerTick();
    EndOfInterrupt();
  } else if (SameAddress(handler, kProgramTimerEntry)) {
    m.inHandler = true;
    m.interruptsEnabled = false;
    if (m.timerBody != nullptr) {
      m.timerBody();
    } else {
      TimerTick();
    }
    m.interruptsEnabled = true;
    m.inHandler = false;
    if (m.picInService & kTimerIrq) Fail("timer handler returned without end of interrupt");
  } else {
    Fail("timer interrupt to an unknown handler", AddressText(handler));
    EndOfInterrupt();
  }
}

void DeliverKeyboard() {
  Machine& m = M();
  if (!SameAddress(Vector(kKeyboardVector), kBiosKeyboardHandler))
    Fail("keyboard interrupt vector changed", AddressText(Vector(kKeyboardVector)));
  // The BIOS sees Ctrl-Break and calls interrupt 1Bh; DOS's handler there sets its flag.
  if (m.breakPressed && SameAddress(Vector(kBreakVector), kDosBreakHandler)) m.breakFlag = true;
  m.breakPressed = false;
  EndOfInterrupt();
}

// The time of the next event and which source it is: 0..3 a UART, 4..7 a peer wake,
// 8 the timer, 9 the Ctrl-Break key.
Nanoseconds NextEvent(int& source) {
  Machine& m = M();
  if (m.eventsSeen == EventsMoved) {
    source = m.nextEventSource;
    return m.nextEventAt;
  }
  source = 8;
  Nanoseconds next = m.nextTickAt;
  for (int i = 0; i < 4; ++i) {
    const Nanoseconds t = m.uarts[i].NextEvent();
    if (t < next) next = t, source = i;
  }
  for (int i = 0; i < 4; ++i) {
    if (m.links[i].wakeAt < next) next = m.links[i].wakeAt, source = 4 + i;
  }
  if (m.config.breakAt && *m.config.breakAt < next) next = *m.config.breakAt, source = 9;
  m.eventsSeen = EventsMoved;
  m.nextEventAt = next;
  m.nextEventSource = source;
  return next;
}

void RunEvent(int source) {
  Machine& m = M();
  ++EventsMoved;
  if (source < 4) {
    m.uarts[source].RunEvents(m.now);
  } else if (source < 8) {
    PortLink& link = m.links[source - 4];
    link.wakeAt = kNever;
    if (m.config.com[source - 4].peer != nullptr) m.config.com[source - 4].peer->Wake();
  } else if (source == 8) {
    ++m.nextTick;
    m.nextTickAt = TickTime(m.config.firstTickAt, m.nextTick);
    if (m.picInService & kTimerIrq) Fail("timer interrupt not acknowledged before the next one");
    m.picRequested |= kTimerIrq;
  } else {
    m.config.breakAt.reset();
    m.breakPressed = true;
    m.picRequested |= kKeyboardIrq;
  }
}

}  // namespace

void TryDeliver() {
  Machine& m = M();
  while (!m.inHandler && m.interruptsEnabled) {
    const uint8_t ready = static_cast<uint8_t>(m.picRequested & ~m.picMask);
    if (ready == 0) return;
    const uint8_t bit = static_cast<uint8_t>(ready & -ready);
    // A request waits while one of equal or higher priority is in service.
    if ((m.picInService & static_cast<uint8_t>((bit << 1) - 1)) != 0) return;
    m.picRequested = static_cast<uint8_t>(m.picRequested & ~bit);
    m.picInService = static_cast<uint8_t>(m.picInService | bit);
    if (bit == kTimerIrq) {
      DeliverTimer();
    } else if (bit == kKeyboardIrq) {
      DeliverKeyboard();
    } else {
      EndOfInterrupt();
    }
  }
}

void RunUntil(Nanoseconds target) {
  Machine& m = M();
  for (;;) {
    int source = 0;
    const Nanoseconds t = NextEvent(source);
    if (t > target) break;
    if (t > m.now) m.now = t;
    RunEvent(source);
    TryDeliver();
    m.idleStreak = 0;
  }
  if (target > m.now) m.now = target;
  if (m.now > m.config.timeLimit && m.endJump != nullptr) {
    Fail("run still going at the time limit", TimeText(m.config.timeLimit));
    EndRun();
  }
}

void Operation(Nanoseconds cost, Activity activity) {
  Machine& m = M();
  if (m.inHandler) return;  // the handler's own accesses are part of the interrupt
  Nanoseconds target = m.now + cost;
  if (activity == Activity::Idle) {
    if (++m.idleStreak >= kIdleStreakToSkip) {
      int source = 0;
      const Nanoseconds next = NextEvent(source);
      if (next != kNever && next > target) target = next;
      m.idleStreak = 0;
    }
  } else {
    m.idleStreak = 0;
  }
  // No event due by then (the next one as last found, nothing moved since): only time passes.
  if (m.eventsSeen == EventsMoved && m.nextEventAt > target && target <= m.config.timeLimit) {
    m.now = target;
    return;
  }
  RunUntil(target);
}

}  // namespace sim

// The timer-interrupt handler that counts the timeouts down, and its hook on interrupt 08h.
#include "serial/uart.h"

void HookTimer() {
  if (LinkState.TimerHooked) return;
  platform::DisableInterrupts();
  LinkState.SavedPicMask = platform::ReadPort(kPicMaskPort);
  platform::WritePort(kPicMaskPort, kPicMaskAllButTimer);
  LinkState.SavedTimerVector = platform::GetInterruptVector(kTimerVector);
  platform::SetInterruptVector(kTimerVector, platform::TimerEntry());
  platform::EnableInterrupts();
  LinkState.TimerHooked = 1;
}

void UnhookTimer() {
  if (!LinkState.TimerHooked) return;
  platform::DisableInterrupts();
  platform::WritePort(kPicMaskPort, LinkState.SavedPicMask);
  platform::SetInterruptVector(kTimerVector, LinkState.SavedTimerVector);
  platform::EnableInterrupts();
  LinkState.TimerHooked = 0;
}

void TimerTick() {
  const uint16_t left = LinkState.TickCountdown;
  if (left > 0) LinkState.TickCountdown = static_cast<uint16_t>(left - 1);

  // Keep the BIOS time of day as the BIOS does, since its handler is not called meanwhile:
  // one tick more, and at the end of the day back to 0 with the midnight flag set, so that
  // DOS moves its date on.
  uint32_t count = platform::ReadBiosWord(kBiosTickCountLow) |
                   static_cast<uint32_t>(platform::ReadBiosWord(kBiosTickCountHigh)) << 16;
  if (++count == kBiosTicksPerDay) {
    count = 0;
    // The flag is the low byte of its word; the high byte (the BIOS break flag) stays, and
    // nothing else runs in between while the handler runs with interrupts off.
    const uint16_t flags = platform::ReadBiosWord(kBiosMidnightFlag);
    platform::WriteBiosWord(kBiosMidnightFlag,
                            static_cast<uint16_t>((flags & 0xFF00) | kBiosMidnightPassed));
  }
  platform::WriteBiosWord(kBiosTickCountLow, static_cast<uint16_t>(count));
  platform::WriteBiosWord(kBiosTickCountHigh, static_cast<uint16_t>(count >> 16));

  platform::WritePort(kPicCommandPort, kPicEndOfInterrupt);
}

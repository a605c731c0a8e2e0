// The simulated PC's low memory: the interrupt vectors and the BIOS data area, with the BIOS
// timer handler's count of the time of day.
#include "testbed/pc/machine.h"

namespace sim {

uint16_t LowWord(uint32_t address) {
  const Machine& m = M();
  return static_cast<uint16_t>(m.low[address & 0xFFFF] | (m.low[(address + 1) & 0xFFFF] << 8));
}

void SetLowWord(uint32_t address, uint16_t value) {
  Machine& m = M();
  m.low[address & 0xFFFF] = static_cast<uint8_t>(value);
  m.low[(address + 1) & 0xFFFF] = static_cast<uint8_t>(value >> 8);
}

FarAddress Vector(uint8_t n) {
  return FarAddress{LowWord(4u * n), LowWord(4u * n + 2)};
}

void SetVector(uint8_t n, FarAddress a) {
  SetLowWord(4u * n, a.offset);
  SetLowWord(4u * n + 2, a.segment);
}

bool TimerHookedByProgram() {
  return SameAddress(Vector(kTimerVector), kProgramTimerEntry);
}

uint32_t TickCount() {
  return LowWord(kBiosTickCount) | (static_cast<uint32_t>(LowWord(kBiosTickCount + 2)) << 16);
}

void SetTickCount(uint32_t count) {
  SetLowWord(kBiosTickCount, static_cast<uint16_t>(count));
  SetLowWord(kBiosTickCount + 2, static_cast<uint16_t>(count >> 16));
}

// The BIOS timer handler's count: one more, and at the end of the day back to 0 with the
// midnight flag set (DOS reads and clears it to move its date on).
void BiosTimerTick() {
  uint32_t count = TickCount() + 1;
  if (count == kBiosTicksPerDay) {
    count = 0;
    M().low[kBiosMidnightFlag] = 1;
  }
  SetTickCount(count);
}

}  // namespace sim

// Single bytes through the UART by polling its status registers, bounded by the tick countdown.
#include "serial/uart.h"

namespace {

// Waits until `holds()` is true or `budget` ticks have passed; the timer handler counts the
// countdown down meanwhile. Every pass takes the countdown and then reads the registers, the
// pass that takes it as 0 too. A condition that comes true in the pass in which the countdown
// ran out still counts as a timeout.
template <typename Condition>
void TimedWait(Condition holds, uint16_t budget) {
  if (holds()) {
    LinkState.TimeoutFlag = 0;
    return;
  }
  LinkState.TickCountdown = budget;
  uint16_t left;
  bool held;
  do {
    left = LinkState.TickCountdown;
    held = holds();
  } while (left > 0 && !held);
  if (LinkState.TickCountdown == 0) {
    LinkState.TimeoutFlag = 1;
  } else {
    LinkState.TickCountdown = 0;
    LinkState.TimeoutFlag = 0;
  }
}

bool LineStatusHas(uint8_t bits) {
  return (platform::ReadPort(LinkState.LineStatusPort) & bits) == bits;
}

}  // namespace

void SendByteRaw(uint8_t byte) {
  // A byte waiting in the receiver is dropped.
  (void)platform::ReadPort(UartPort(UartRegister::Data));
  TimedWait(
      [] {
        // Both registers are read on every pass: CTS is tested before every single byte.
        const uint8_t modem = platform::ReadPort(LinkState.ModemStatusPort);
        const uint8_t line = platform::ReadPort(LinkState.LineStatusPort);
        return (modem & ModemStatus::Cts) != 0 && (line & LineStatus::HoldingEmpty) != 0;
      },
      LinkState.SendTimeoutTicks);
  if (!LinkState.TimeoutFlag) platform::WritePort(UartPort(UartRegister::Data), byte);
}

uint8_t ReceiveByteRaw() {
  TimedWait([] { return LineStatusHas(LineStatus::DataReady); }, LinkState.ReceiveTimeoutTicks);
  if (LinkState.TimeoutFlag) return 0;
  return platform::ReadPort(UartPort(UartRegister::Data));
}

void WaitTransmitterEmpty() {
  TimedWait([] { return LineStatusHas(LineStatus::TransmitterEmpty); }, LinkState.SendTimeoutTicks);
}

void FlushReceiver() {
  for (uint16_t read = 0; read < kFlushLimit && LineStatusHas(LineStatus::DataReady); ++read)
    (void)platform::ReadPort(UartPort(UartRegister::Data));
}

// Bytes to and from the register: the receive flush before ESC, the pacing wait, the timer
// handler's bookkeeping and the operator's timeout messages.
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "serial/serial.h"

uint8_t PacingEnabled = 0;

bool PacingNeeded() {
  return platform::PacingWanted();
}

namespace {

// After a byte operation: a timeout removes the handler and tells the operator; a good byte
// outside a transaction removes it too.
void FinishByte(TextView timeoutMessage) {
  if (LinkState.TimeoutFlag) {
    UnhookTimer();
    platform::WriteFailureLine(timeoutMessage);
  } else if (!LinkState.InTransaction) {
    UnhookTimer();
  }
}

}  // namespace

void SendToPrinter(uint8_t byte) {
  if (byte == kEsc) FlushReceiver();  // the answer to a command must come after it
  HookTimer();
  if (PacingEnabled) {
    LinkState.TickCountdown = 1;
    while (LinkState.TickCountdown != 0) platform::IdlePass();
  }
  SendByteRaw(byte);
  FinishByte(SendTimeoutText());
}

uint8_t ReceiveFromPrinter() {
  HookTimer();
  const uint8_t byte = ReceiveByteRaw();
  FinishByte(ReceiveTimeoutText());
  return byte;
}

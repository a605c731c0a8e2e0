// One command transaction with the register: ESC, the command, the answer, the data block.
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "serial/serial.h"

uint8_t SendBuffer[kSendBufferSize];
uint16_t SendCount = 0;
uint8_t ResponseBuffer[kResponseBufferSize];
TransactionStatus StatusText = TransactionStatus::None;

void ResetProtocol() {
  PacingEnabled = 0;
  for (uint8_t& b : SendBuffer) b = 0;
  SendCount = 0;
  for (uint8_t& b : ResponseBuffer) b = 0;
  StatusText = TransactionStatus::None;
}

// The commands whose first answer byte is not tested. The run sends only the control
// printout command, which is none of them; the rule belongs to the register's protocol and is
// kept for its other commands.
constexpr uint8_t ExemptCommands[] = {0x94, 0x95, 0x96, 0x9B};

bool IsExemptCommand(uint16_t command) {
  for (const uint8_t exempt : ExemptCommands)
    if (command == exempt) return true;
  return false;
}

namespace {

// Ends the transaction after a byte that ran out of time (its message is already written and
// the handler removed).
void EndOnTimeout(TransactionStatus& status) {
  LinkState.InTransaction = 0;
  status = TransactionStatus::Timeout;
}

// Receives `count` answer bytes into ResponseBuffer from index `first` on; bytes past the
// buffer's end are received but not kept. False after a timeout.
bool ReceiveAnswerBytes(uint16_t first, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t byte = ReceiveFromPrinter();
    if (LinkState.TimeoutFlag) return false;
    const uint16_t index = static_cast<uint16_t>(first + i);
    if (index < kResponseBufferSize) ResponseBuffer[index] = byte;
  }
  return true;
}

}  // namespace

void Transact(uint16_t command, uint16_t answerCount, uint16_t sendCount, uint16_t trailCount,
              TransactionStatus& status) {
  if (sendCount > kSendBufferSize) sendCount = kSendBufferSize;
  LinkState.InTransaction = 1;

  SendToPrinter(kEsc);
  if (LinkState.TimeoutFlag) return EndOnTimeout(status);
  SendToPrinter(static_cast<uint8_t>(command));
  if (LinkState.TimeoutFlag) return EndOnTimeout(status);

  if (answerCount > 0) {
    ResponseBuffer[0] = ReceiveFromPrinter();
    if (LinkState.TimeoutFlag) return EndOnTimeout(status);
    if (!IsExemptCommand(command) && ResponseBuffer[0] != kAck) {
      UnhookTimer();
      LinkState.InTransaction = 0;
      platform::WriteFailureLine(ResponseBuffer[0] == kNak
                                     ? "Kasa odpowiedziała NAK na sekwencję sterującą"_cp852
                                     : "Niepoprawna odpowiedź z kasy"_cp852);
      return;
    }
    if (!ReceiveAnswerBytes(1, static_cast<uint16_t>(answerCount - 1))) return EndOnTimeout(status);
  }

  LinkState.BlockLength = sendCount;
  for (uint16_t k = 0; k < sendCount; ++k) {
    SendToPrinter(SendBuffer[k]);
    if (LinkState.TimeoutFlag) return EndOnTimeout(status);
  }

  if (!ReceiveAnswerBytes(answerCount, trailCount)) return EndOnTimeout(status);

  UnhookTimer();
  LinkState.InTransaction = 0;
  status = TransactionStatus::Ok;
}

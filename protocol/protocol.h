// The exchange with the cash register: single bytes with the operator's timeout messages and
// pacing, and the command transaction (ESC, command byte, answer check, data block).
#pragma once
#include <stdint.h>

#include "text/text.h"

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kControlPrintoutCommand = 0x3F;  // "?"
constexpr uint8_t kBlockEnd = 0x51;                // "Q", after ESC at the end of the block

constexpr uint16_t kSendBufferSize = 10000;
constexpr uint16_t kResponseBufferSize = 255;

// The operator's timeout lines, each a function so that a use costs what the literal would;
// a host application tells the two apart by them.
constexpr TextView SendTimeoutText() {
  return "Timeout nadawania do drukarki"_cp852;  // CTS stayed off: a byte not taken
}
constexpr TextView ReceiveTimeoutText() {
  return "Timeout odbierania z drukarki"_cp852;  // no answer in time
}

// Set once at start: every byte sent waits for the next timer tick first.
extern uint8_t PacingEnabled;
// SendBuffer[0 .. SendCount-1]: the record block (positions 1..SendCount of the block).
extern uint8_t SendBuffer[kSendBufferSize];
extern uint16_t SendCount;
extern uint8_t ResponseBuffer[kResponseBufferSize];
// A transaction's result: the exchange went through (Ok) or a byte ran out of time (Timeout);
// None before any.
enum class TransactionStatus : uint8_t { None, Ok, Timeout };
// The last transaction's result; None at start.
extern TransactionStatus StatusText;

void ResetProtocol();

// ---- Byte exchange ---------------------------------------------------------------------------

// False under DOS 6.22 and 7.10, true under every other version; a host build's own setting.
bool PacingNeeded();
// Afterwards LinkState.TimeoutFlag tells whether the byte went out (0) or timed out (1).
void SendToPrinter(uint8_t byte);
// Afterwards LinkState.TimeoutFlag tells whether the byte is valid (0); on a timeout the
// value has no meaning.
uint8_t ReceiveFromPrinter();

// ---- Command transaction -----------------------------------------------------------------------

// True for the commands whose first answer byte is not tested.
bool IsExemptCommand(uint16_t command);
// One exchange: ESC and `command`, `answerCount` answer bytes (the first tested for ACK),
// SendBuffer[0 .. sendCount-1], then `trailCount` answer bytes. `status` becomes Ok or Timeout;
// after a bad answer it keeps its value. answerCount + trailCount <= 255.
void Transact(uint16_t command, uint16_t answerCount, uint16_t sendCount, uint16_t trailCount,
              TransactionStatus& status);

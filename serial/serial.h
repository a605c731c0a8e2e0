// The serial link: one UART of the 8250/16450/16550 family driven by polling, timeouts counted
// by the program's own timer-interrupt handler. The link writes no console text; it reports a
// byte that ran out of time through LinkState.TimeoutFlag, which callers test right after.
// serial/*.cpp implement it on DOS and the simulated PC (the registers below); the host builds
// implement the operations run/ and protocol/ call (port lookup, OpenLink, the timer hook and
// countdown, the byte operations) in platform/host/host_link.cpp over the OS's serial device.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// ---- Register map ------------------------------------------------------------------------

// Offsets of the UART registers from its base address.
enum class UartRegister : uint16_t {
  Data = 0,         // receive buffer / transmit holding; divisor low byte while DLAB
  DivisorHigh = 1,  // divisor high byte while DLAB (interrupt enable is never written)
  InterruptId = 2,  // read: interrupt identification
  FifoControl = 2,  // write: FIFO control
  LineControl = 3,
  ModemControl = 4,
  LineStatus = 5,
  ModemStatus = 6,
  Scratch = 7,
};
constexpr uint16_t kUartRegisterSpan = 8;
// Ports below this belong to the system board (8259, timer, DMA, keyboard); no serial port
// lives there.
constexpr uint16_t kLowestUartBase = 0x0100;

namespace LineControl {
constexpr uint8_t DivisorLatchAccess = 0x80;  // DLAB
}
namespace ModemControl {
constexpr uint8_t Dtr = 0x01;
constexpr uint8_t Rts = 0x02;
constexpr uint8_t Out1 = 0x04;  // never changed
constexpr uint8_t Out2 = 0x08;  // never changed
constexpr uint8_t Loopback = 0x10;
}  // namespace ModemControl
namespace LineStatus {
constexpr uint8_t DataReady = 0x01;
constexpr uint8_t HoldingEmpty = 0x20;      // transmit holding register empty
constexpr uint8_t TransmitterEmpty = 0x40;  // holding and shift register empty
}  // namespace LineStatus
namespace ModemStatus {
constexpr uint8_t Cts = 0x10;
}
namespace InterruptId {
constexpr uint8_t FifoControlBits = 0x07;  // the low three bits, written back to switch FIFO on
}
constexpr uint8_t kScratchProbe = 0xF1;
constexpr uint8_t kLoopbackProbe = 0x55;  // "U"

// 8259 interrupt controller and timer interrupt.
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint8_t kPicEndOfInterrupt = 0x20;   // non-specific EOI
constexpr uint8_t kPicMaskAllButTimer = 0xFE;  // only IRQ0 served while hooked
constexpr uint8_t kTimerVector = 0x08;

// BIOS data area.
constexpr uint16_t kBiosSerialTable = 0x0400;
constexpr uint16_t kBiosTickCountLow = 0x046C;
constexpr uint16_t kBiosTickCountHigh = 0x046E;
constexpr uint32_t kBiosTicksPerDay = 0x001800B0;  // the count that ends a day
constexpr uint16_t kBiosMidnightFlag = 0x0470;     // a byte, set when the count passes midnight
constexpr uint8_t kBiosMidnightPassed = 1;

// ---- Settings and state ------------------------------------------------------------------

struct LinkSettingsRecord {
  uint8_t PortNumber;
  int32_t BaudRate;
  uint8_t HandshakeMode;
  uint16_t SendTimeoutSeconds;  // at most 3600
  uint16_t ReceiveTimeoutSeconds;
  uint16_t PortTableAddress;
  uint8_t BiosInitParams;  // 9600 baud, even parity, one stop bit, 8 data bits
};
constexpr LinkSettingsRecord kLinkSettingsStart{0, 9600, 1, 1, 1, kBiosSerialTable, 0xFB};

struct LinkStateRecord {
  uint16_t UartBase;
  uint16_t LineControlPort;
  uint16_t ModemControlPort;
  uint16_t LineStatusPort;
  uint16_t ModemStatusPort;
  uint16_t InterruptIdPort;  // also the FIFO control register
  uint16_t ScratchPort;
  volatile uint8_t TimeoutFlag;
  volatile uint16_t TickCountdown;  // decremented only by TimerTick
  uint16_t SendTimeoutTicks;
  uint16_t ReceiveTimeoutTicks;
  uint8_t TimerHooked;
  uint8_t InTransaction;
  uint16_t BlockLength;  // bytes of the block the transaction sends next (progress on a host)
  FarAddress SavedTimerVector;
  uint8_t SavedPicMask;
};

extern LinkSettingsRecord LinkSettings;
extern LinkStateRecord LinkState;

// The address of a register of the resolved UART.
inline uint16_t UartPort(UartRegister reg) {
  return static_cast<uint16_t>(LinkState.UartBase + static_cast<uint16_t>(reg));
}

// Every long-lived record of the link back to its load-time value.
void ResetLink();

// ---- Register map and port lookup --------------------------------------------------------

// True when PortNumber names a BIOS table entry (1..4) that holds a UART address at or above
// kLowestUartBase whose eight registers fit below 0x10000. Touches no I/O port.
bool PortExists();
// UartBase and the register addresses from the BIOS table entry of PortNumber.
void ResolvePortRegisters();

// ---- Tick timer ----------------------------------------------------------------------------

// Seconds of the named timeout ("timeout nadawania" or any other name for receiving) as
// ticks: seconds x 18.2 in 64-bit-significand precision, rounded up.
uint16_t TimeoutTicks(TextView name);
// The same rule for a number of seconds (0..3600); shared by every build's link.
// Ticks for a number of seconds as an extended-precision product would give them: 18.2 held
// with a 64-bit significand m = 18.2 * 2^59 + 0.4 (the nearest, a little above 18.2), the
// product s * m rounded to 64 significant bits, then rounded up to whole ticks.
//
// s * m = N * 2^59 + r with N = 18.2 s and r = 0.4 s. When s is not a multiple of 5, 18.2 s
// is at least 0.2 from a whole number, far beyond the rounding error: the result is the exact
// ceiling. When it is, N is whole and the product keeps a fraction only if r survives the
// rounding to 64 bits, which drops k = bitlength(N) - 5 low bits: r stays when it is above half
// of 2^k (r < 2^k, so a tie goes to the even value N * 2^59, without fraction).
constexpr uint16_t SecondsToTicks(uint16_t seconds) {
  if (seconds == 0) return 0;
  const uint32_t fifths = 91u * seconds;  // 18.2 s = fifths / 5
  if (fifths % 5 != 0) return static_cast<uint16_t>((fifths + 4) / 5);
  const uint32_t whole = fifths / 5;          // at least 91 from here on
  const uint32_t residue = 2u * seconds / 5;  // 0.4 s
  unsigned bits = 0;
  while ((whole >> bits) != 0) ++bits;
  const uint32_t half = 1u << (bits - 5 - 1);
  return static_cast<uint16_t>(whole + (residue > half ? 1 : 0));
}
void LoadTimeouts();
void HookTimer();
void UnhookTimer();

// ---- Polled byte I/O -----------------------------------------------------------------------

void SendByteRaw(uint8_t byte);
uint8_t ReceiveByteRaw();
void WaitTransmitterEmpty();
// A real flush empties at most a 16-byte FIFO plus the few bytes that arrive meanwhile; a
// receiver that still shows data after this many reads is no working UART (an absent one reads
// 0xFF, data ready included), and the flush gives up rather than hang.
constexpr uint16_t kFlushLimit = 512;
// Drops the bytes waiting in the receiver, at most kFlushLimit of them.
void FlushReceiver();

// ---- Port opening --------------------------------------------------------------------------

void OpenLink();
void InitPortViaBios();
void LoopbackSelfTest();
void EnableFifo();
void SetBaudDivisor();
void SetModemLines();

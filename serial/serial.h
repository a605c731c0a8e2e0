// The serial link as run/ and protocol/ call it: the link's settings and state, port lookup,
// opening, the timer hook and countdown, and the byte operations. The link writes no console
// text; it reports a byte that ran out of time through LinkState.TimeoutFlag, which callers
// test right after. Two implementations, one linked into each program: serial/*.cpp on DOS and
// the simulated PC, one UART of the 8250/16450/16550 family driven by polling with timeouts
// counted by the program's own timer-interrupt handler (its registers and steps: serial/uart.h);
// and serial/host/host_link.cpp on the host builds, over the OS's serial device. Both take
// their timeouts from serial/timeouts.cpp.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// ---- Settings and state ------------------------------------------------------------------
// The BIOS and UART fields (PortTableAddress, BiosInitParams, the register ports,
// SavedTimerVector, SavedPicMask) are the UART link's: the host link never touches them.

// Where the BIOS data area keeps its serial port table: one word a port, COM1 first.
constexpr uint16_t kBiosSerialTable = 0x0400;
// Ports 1..4: the entries of that table, and the host builds' port table.
constexpr uint8_t kLinkPortCount = 4;

struct LinkSettingsRecord {
  uint8_t PortNumber;
  int32_t BaudRate;
  // DTR/RTS after opening: 1 (RTS on, DTR off) is built in and nothing changes it; modes 2..4
  // belong to the link's design and are kept, on every build, though no run selects them.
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

// Every long-lived record of the link back to its load-time value.
void ResetLink();

// ---- Port lookup ---------------------------------------------------------------------------

// True when PortNumber (1..kLinkPortCount) names a port that is there: on DOS a BIOS table
// entry holding a UART address above the system board's ports whose eight registers fit below
// 0x10000, on a host an entry of the port table. Touches no I/O port and no device.
bool PortExists();

// ---- Tick timer ----------------------------------------------------------------------------

// The link's two timeouts.
enum class Timeout : uint8_t { Send, Receive };
// Seconds of that timeout as ticks: seconds x 18.2 in 64-bit-significand precision, rounded up.
uint16_t TimeoutTicks(Timeout timeout);
// The same rule for a number of seconds (0..3600), as the x87's extended-precision product
// gives it; shared by every build's link.
uint16_t SecondsToTicks(uint16_t seconds);
// SendTimeoutTicks and ReceiveTimeoutTicks from the settings' seconds.
void LoadTimeouts();
// From HookTimer to UnhookTimer the timer counts TickCountdown down once a tick; either call
// made twice in a row does nothing the second time.
void HookTimer();
void UnhookTimer();
// The UART link's timer handler: runs on every timer interrupt while the platform's
// TimerEntry() is installed on interrupt 08h (the host link counts on its own clock).
void TimerTick();

// ---- Polled byte I/O -----------------------------------------------------------------------

// Drops a byte waiting in the receiver, then sends `byte` once CTS is on and the line can take
// it, within SendTimeoutTicks; TimeoutFlag says whether it ran out (nothing sent then).
void SendByteRaw(uint8_t byte);
// The next byte received within ReceiveTimeoutTicks; 0 with TimeoutFlag set when none came.
uint8_t ReceiveByteRaw();
// A real flush empties at most a 16-byte FIFO plus the few bytes that arrive meanwhile; a
// receiver that still shows data after this many reads is no working UART (an absent one reads
// 0xFF, data ready included), and the flush gives up rather than hang.
constexpr uint16_t kFlushLimit = 512;
// Drops the bytes waiting in the receiver, at most kFlushLimit of them.
void FlushReceiver();

// ---- Port opening --------------------------------------------------------------------------

// Opens the port of PortNumber at the settings' speed, 8 data bits, even parity, one stop bit,
// with the modem lines of HandshakeMode, and loads the timeouts.
void OpenLink();

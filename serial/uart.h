// The UART side of the serial link on DOS and the simulated PC: the register map of the
// 8250/16450/16550 family, the 8259 and timer interrupt, the BIOS data area the link reads, and
// the steps serial/*.cpp take on them. The host builds never include this: their link is
// serial/host/host_link.cpp over the OS's device, behind the contract in serial/serial.h.
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "serial/serial.h"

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

// BIOS data area (its serial port table, kBiosSerialTable, is in serial/serial.h: the
// settings' start value names it).
constexpr uint16_t kBiosTickCountLow = 0x046C;
constexpr uint16_t kBiosTickCountHigh = 0x046E;
constexpr uint32_t kBiosTicksPerDay = 0x001800B0;  // the count that ends a day
constexpr uint16_t kBiosMidnightFlag = 0x0470;     // a byte, set when the count passes midnight
constexpr uint8_t kBiosMidnightPassed = 1;

// The address of a register of the resolved UART.
inline uint16_t UartPort(UartRegister reg) {
  return static_cast<uint16_t>(LinkState.UartBase + static_cast<uint16_t>(reg));
}

// UartBase and the register addresses from the BIOS table entry of PortNumber.
void ResolvePortRegisters();

// Waits, within the send budget, until the holding and shift registers are empty.
void WaitTransmitterEmpty();

// ---- Port opening steps (OpenLink runs them in this order) ---------------------------------

// The BIOS's serial initialise with BiosInitParams, then LoopbackSelfTest and EnableFifo.
void InitPortViaBios();
// One probe byte through the UART's loopback; TimeoutFlag set when it does not come back.
void LoopbackSelfTest();
// FIFO on where the UART has a scratch register (a 16550); an 8250 is left as it is.
void EnableFifo();
// The divisor for BaudRate, written with DLAB set and cleared again.
void SetBaudDivisor();
// DTR and RTS as HandshakeMode says (1..4); any other value leaves them.
void SetModemLines();

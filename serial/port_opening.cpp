// Bringing the chosen UART to the link's line format, speed and modem lines.
#include "serial/uart.h"

namespace {

constexpr int32_t kDivisorClock = 115200;  // UART clock / 16

// One read-modify-write of the modem control register.
void SetModemBits(uint8_t bits) {
  // The register is read first so that the modem control bits not named in `bits` keep their
  // state.
  platform::WritePort(LinkState.ModemControlPort,
                      platform::ReadPort(LinkState.ModemControlPort) | bits);
}
void ClearModemBits(uint8_t bits) {
  platform::WritePort(LinkState.ModemControlPort,
                      platform::ReadPort(LinkState.ModemControlPort) & static_cast<uint8_t>(~bits));
}

}  // namespace

// The order matters: the register ports come first because later steps write through them, the
// timeouts before the loopback test that waits on them, and the divisor after the BIOS call, which
// sets its own 9600 baud.
void OpenLink() {
  ResolvePortRegisters();
  LoadTimeouts();
  InitPortViaBios();
  SetBaudDivisor();
  SetModemLines();
}

void InitPortViaBios() {
  platform::DisableInterrupts();
  // The BIOS counts ports from 0, so PortNumber 1 is passed as 0.
  platform::BiosSerialInitialise(LinkSettings.BiosInitParams,
                                 static_cast<uint16_t>(LinkSettings.PortNumber - 1));
  platform::EnableInterrupts();
  LoopbackSelfTest();
  EnableFifo();
}

void LoopbackSelfTest() {
  ResolvePortRegisters();
  // The polled waits end on TickCountdown, which moves only while the timer is hooked; without the
  // hook a silent chip would hang the test.
  HookTimer();
  SetModemBits(ModemControl::Loopback);
  (void)platform::ReadPort(LinkState.ModemControlPort);
  platform::WritePort(UartPort(UartRegister::Data), kLoopbackProbe);
  WaitTransmitterEmpty();
  if (!LinkState.TimeoutFlag) {
    const uint8_t echo = ReceiveByteRaw();
    // A wrong echo is recorded in the same flag as a missing one.
    if (!LinkState.TimeoutFlag) LinkState.TimeoutFlag = echo != kLoopbackProbe ? 1 : 0;
  }
  // Reached on failure too, since a chip left in loopback would send nothing to the line.
  ClearModemBits(ModemControl::Loopback);
  (void)platform::ReadPort(LinkState.ModemControlPort);
  UnhookTimer();
}

void EnableFifo() {
  ResolvePortRegisters();
  platform::WritePort(LinkState.ScratchPort, kScratchProbe);
  if (platform::ReadPort(LinkState.ScratchPort) != kScratchProbe) return;  // 8250: no scratch
  // With no interrupt pending this writes 0x01: FIFO on, trigger at one byte, not cleared.
  const uint8_t id = platform::ReadPort(LinkState.InterruptIdPort);
  platform::WritePort(UartPort(UartRegister::FifoControl), id & InterruptId::FifoControlBits);
}

void SetBaudDivisor() {
  if (LinkSettings.BaudRate <= 0) return;  // run control only passes 9600 or 19200
  // Adding half the rate rounds to the nearest divisor: 9600 gives 120000 / 9600 = 12, and 19200
  // gives 124800 / 19200 = 6.
  const int32_t divisor = (kDivisorClock + LinkSettings.BaudRate / 2) / LinkSettings.BaudRate;
  // The divisor latch holds 16 bits; a rate of 1 would need 115200, so the speed already set
  // stays.
  if (divisor > 0xFFFF) return;
  // While the latch bit is set, the data register's address reaches the divisor's low byte, so no
  // interrupt handler may run in between.
  platform::DisableInterrupts();
  platform::WritePort(LinkState.LineControlPort, platform::ReadPort(LinkState.LineControlPort) |
                                                     LineControl::DivisorLatchAccess);
  platform::WritePort(UartPort(UartRegister::Data), static_cast<uint8_t>(divisor & 0xFF));
  platform::WritePort(UartPort(UartRegister::DivisorHigh), static_cast<uint8_t>(divisor >> 8));
  platform::WritePort(LinkState.LineControlPort,
                      platform::ReadPort(LinkState.LineControlPort) &
                          static_cast<uint8_t>(~LineControl::DivisorLatchAccess));
  platform::EnableInterrupts();
}

void SetModemLines() {
  switch (LinkSettings.HandshakeMode) {
    case 1:
      SetModemBits(ModemControl::Rts);
      ClearModemBits(ModemControl::Dtr);
      break;
    case 2:
      SetModemBits(ModemControl::Dtr | ModemControl::Rts);
      break;
    case 3:
      ClearModemBits(ModemControl::Dtr | ModemControl::Rts);
      break;
    case 4:
      SetModemBits(ModemControl::Dtr);
      ClearModemBits(ModemControl::Rts);
      break;
    default:
      break;
  }
}

// Link settings and state, and the lookup of the chosen port's UART in the BIOS table.
#include "serial/uart.h"

LinkSettingsRecord LinkSettings = kLinkSettingsStart;
LinkStateRecord LinkState = {};

void ResetLink() {
  LinkSettings = kLinkSettingsStart;
  LinkState = LinkStateRecord{};
}

namespace {

uint16_t TableEntry() {
  return platform::ReadBiosWord(
      static_cast<uint16_t>(LinkSettings.PortTableAddress + 2 * (LinkSettings.PortNumber - 1)));
}

}  // namespace

bool PortExists() {
  if (LinkSettings.PortNumber < 1 || LinkSettings.PortNumber > kLinkPortCount) return false;
  const uint16_t base = TableEntry();
  // 0: the BIOS found no port there. A base among the system board's ports would send the
  // UART writes to the interrupt controller or the timer; all eight registers must have
  // addresses below 0x10000.
  return base >= kLowestUartBase && base <= 0xFFFF - (kUartRegisterSpan - 1);
}

void ResolvePortRegisters() {
  LinkState.UartBase = TableEntry();
  LinkState.LineControlPort = UartPort(UartRegister::LineControl);
  LinkState.ModemControlPort = UartPort(UartRegister::ModemControl);
  LinkState.LineStatusPort = UartPort(UartRegister::LineStatus);
  LinkState.ModemStatusPort = UartPort(UartRegister::ModemStatus);
  LinkState.InterruptIdPort = UartPort(UartRegister::InterruptId);
  LinkState.ScratchPort = UartPort(UartRegister::Scratch);
}

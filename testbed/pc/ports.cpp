// The simulated PC's I/O ports: which device answers at a port (a UART, the 8259, or the
// floating bus behind a BIOS table entry with no UART) and what a read or a write does there.
#include "testbed/pc/machine.h"

namespace sim {

bool Covers(uint16_t base, uint16_t port) {
  return port >= base && port < base + uartreg::kSpan;
}

Device DeviceAt(uint16_t port) {
  Machine& m = M();
  for (sim::Uart& uart : m.uarts)
    if (uart.Present() && Covers(uart.Base(), port)) return {Device::Uart, &uart};
  if (port == kPicCommandPort || port == kPicMaskPort) return {Device::Pic, nullptr};
  for (sim::Uart& uart : m.uarts)
    if (uart.Kind() == UartKind::Absent && Covers(uart.Base(), port))
      return {Device::Floating, &uart};
  return {Device::None, nullptr};
}

uint8_t ReadDevice(const Device& device, uint16_t port, bool& changed) {
  changed = false;
  switch (device.kind) {
    case Device::Uart:
    case Device::Floating:
      return device.uart->Read(static_cast<uint16_t>(port - device.uart->Base()), M().now, changed);
    case Device::Pic:
      return port == kPicMaskPort ? M().picMask : M().picRequested;
    case Device::None:
      break;
  }
  Fail("read of an I/O port with no device", Hex4(port));
  return kFloatingBus;
}

void WriteDevice(const Device& device, uint16_t port, uint8_t value) {
  Machine& m = M();
  switch (device.kind) {
    case Device::Uart:
    case Device::Floating:
      device.uart->Write(static_cast<uint16_t>(port - device.uart->Base()), value, m.now);
      return;
    case Device::Pic:
      if (port == kPicMaskPort) {
        m.picMask = value;
      } else if (value == kPicNonSpecificEoi) {
        EndOfInterrupt();
      } else {
        Fail("8259 command other than end of interrupt", Hex4(value).substr(2));
      }
      TryDeliver();
      return;
    case Device::None:
      break;
  }
  Fail("write to an I/O port with no device", Hex4(port));
}

}  // namespace sim

// The port table of a host build: port N (1..4) is the device of the N-th entry, opened at the
// program's first look at its BIOS table entry and shown there at the standard address of
// COMN. A device that is missing gives the table's 0 (the program's own "Brak portu
// szeregowego N"); one that exists but cannot be used ends the run with a line naming it and
// the reason, before anything is sent.
#include "platform/host/device_lines.h"
#include "platform/host/host.h"

namespace host {

namespace {

constexpr uint16_t kStandardBases[kPortCount] = {0x03F8, 0x02F8, 0x03E8, 0x02E8};

struct PortTableRecord {
  bool looked[kPortCount];
  uint16_t entries[kPortCount];
  uint8_t openPort;  // 0 when no device is open
};
PortTableRecord Ports;

}  // namespace

void ResetPortTable() {
  Ports = PortTableRecord{};
}

const char* OpenDevicePath() {
  return Ports.openPort ? Options.ports[Ports.openPort - 1] : "";
}

uint16_t PortTableEntry(uint8_t number) {
  if (number < 1 || number > kPortCount) {
    NoteMissingPort(nullptr);
    return 0;
  }
  const uint8_t i = static_cast<uint8_t>(number - 1);
  if (Ports.looked[i]) return Ports.entries[i];
  Ports.looked[i] = true;
  if (Ports.openPort != 0) return 0;  // one device a run

  const char* path = Options.ports[i];
  WriteDeviceLine(path);
  const sys::DeviceOpenResult result = sys::OpenDevice(path);
  if (result.outcome == sys::DeviceOpen::Missing) {
    NoteMissingPort(path);
    return 0;
  }
  if (result.outcome != sys::DeviceOpen::Opened) RefuseDevice(result, path);

  Ports.openPort = number;
  sys::ModemLines lines{};
  const bool known = sys::ReadModemLines(lines) != sys::DeviceStatus::Unsupported;
  if (!known)
    WriteLineWithPath("Urządzenie "_cp852, path,
                      " nie podaje stanu linii modemowych: CTS uznano za włączone"_cp852);
  AttachFront(kStandardBases[i], known);
  Ports.entries[i] = kStandardBases[i];
  return Ports.entries[i];
}

}  // namespace host

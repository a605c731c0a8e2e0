// The port table of a host build: port N (1..4) is the device of the N-th entry, opened at the
// program's first look at its BIOS table entry and shown there at the standard address of
// COMN. A device that is missing gives the table's 0 (the program's own "Brak portu
// szeregowego N"); one that exists but cannot be used ends the run with a line naming it and
// the reason, before anything is sent.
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

[[noreturn]] void Refuse(TextView before, const char* path, TextView after) {
  WriteLineWithPath(before, path, after);
  EndHost(1);
}

// The device's permissions: the group to join and how, or that no one but its owner may use
// it; nothing more when the path itself could not be looked at (a folder on it is closed).
[[noreturn]] void RefusePermission(const sys::DeviceOpenResult& result, const char* path) {
  Text after;
  Clear(after);
  if (result.group[0] != 0) {
    Append(after, ": użytkownik musi należeć do grupy "_cp852);
    AppendConverted(after, result.group);
  } else if (result.ownerOnly) {
    Append(after,
           ": uprawnienia urządzenia nie pozwalają na dostęp nikomu poza właścicielem"_cp852);
  }
  WriteLineWithPath("Brak uprawnień do urządzenia "_cp852, path, View(after));
  if (result.group[0] != 0) {
    Text how;
    Clear(how);
    Append(how, "Dołączenie do grupy: sudo usermod -aG "_cp852);
    AppendConverted(how, result.group);
    Append(how, " $USER, potem wyloguj się i zaloguj ponownie"_cp852);
    WriteConsoleLine(View(how));
  }
  EndHost(1);
}

}  // namespace

void ResetPortTable() {
  Ports = PortTableRecord{};
}

const char* OpenDevicePath() {
  return Ports.openPort ? Options.ports[Ports.openPort - 1] : "";
}

uint16_t PortTableEntry(uint8_t number) {
  if (number < 1 || number > kPortCount) return 0;
  const uint8_t i = static_cast<uint8_t>(number - 1);
  if (Ports.looked[i]) return Ports.entries[i];
  Ports.looked[i] = true;
  if (Ports.openPort != 0) return 0;  // one device a run

  const char* path = Options.ports[i];
  const sys::DeviceOpenResult result = sys::OpenDevice(path);
  switch (result.outcome) {
    case sys::DeviceOpen::Opened:
      break;
    case sys::DeviceOpen::Missing:
      return 0;
    case sys::DeviceOpen::NoPermission:
      RefusePermission(result, path);
    case sys::DeviceOpen::NotSerialLine:
      Refuse(""_cp852, path, " nie jest portem szeregowym"_cp852);
    case sys::DeviceOpen::Busy:
      Refuse("Urządzenie "_cp852, path, " jest zajęte przez inny program"_cp852);
    case sys::DeviceOpen::Failed: {
      Text after;
      Clear(after);
      Append(after, " (błąd systemu "_cp852);
      AppendDecimal(after, result.code);
      if (result.reason[0] != 0) {
        Append(after, ": "_cp852);
        AppendConverted(after, result.reason);
      }
      AppendByte(after, ')');
      Refuse("Nie można otworzyć urządzenia "_cp852, path, View(after));
    }
  }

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

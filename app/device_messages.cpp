// The lines about a port's device (see device_messages.h).
#include "app/device_messages.h"

#include <string.h>

#include "app/app.h"

namespace host {

namespace {

struct MissingRecord {
  bool noted;
  const char* path;  // null: beyond the table
};
MissingRecord Missing;
sys::PortArgument Mistaken = sys::PortArgument::Other;

constexpr auto kPointer = "porty obecne w systemie pokazuje tolvek --list"_cp852;

[[noreturn]] void Refuse(TextView before, const char* path, TextView after) {
  WriteLineWithPath(before, path, after, true);
  EndHost(1);
}

// The group to join and how, or that no one but its owner may use the device; nothing more
// when the path itself could not be looked at (a folder on it is closed).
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
  WriteLineWithPath("Brak uprawnień do urządzenia "_cp852, path, View(after), true);
  if (result.group[0] != 0) {
    Text how;
    Clear(how);
    Append(how, "Dołączenie do grupy: sudo usermod -aG "_cp852);
    AppendConverted(how, result.group);
    Append(how, " $USER, potem wyloguj się i zaloguj ponownie"_cp852);
    WriteErrorLine(View(how));
  }
  EndHost(1);
}

}  // namespace

void WriteDeviceLine(const char* path) {
  WriteLineWithPath("Urządzenie: "_cp852, path, ""_cp852);
}

void RefuseDevice(const sys::DeviceOpenResult& result, const char* path) {
  switch (result.outcome) {
    case sys::DeviceOpen::NoPermission:
      RefusePermission(result, path);
    case sys::DeviceOpen::NotSerialLine:
      Refuse(""_cp852, path, " nie jest portem szeregowym"_cp852);
    case sys::DeviceOpen::Busy:
      Refuse("Urządzenie "_cp852, path, " jest zajęte przez inny program"_cp852);
    case sys::DeviceOpen::Opened:
    case sys::DeviceOpen::Missing:
    case sys::DeviceOpen::Failed:
      break;
  }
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

void NoteMissingPort(const char* path) {
  Missing.noted = true;
  Missing.path = path;
}

void WriteMissingPortAdvice() {
  if (!Missing.noted) return;
  Missing.noted = false;
  if (Missing.path == nullptr) {
    Text line;
    Clear(line);
    Append(line, "Porty to 1..4 (urządzenia opcji --com1..--com4); "_cp852);
    Append(line, kPointer);
    WriteErrorLine(View(line));
    return;
  }
  Text after;
  Clear(after);
  Append(after, "; "_cp852);
  Append(after, kPointer);
  WriteLineWithPath("Nie znaleziono urządzenia "_cp852, Missing.path, View(after), true);
}

void ResetMissingPort() {
  Missing = MissingRecord{};
  Mistaken = sys::PortArgument::Other;
}

void NoteMistakenDevice(sys::PortArgument kind) {
  Mistaken = kind;
}

void RefuseMistakenDevice(const char* path) {
  Text after;
  Clear(after);
  switch (Mistaken) {
    case sys::PortArgument::ShortName:
      Append(after, " wygląda na nazwę urządzenia; podaj ścieżkę "_cp852);
      if (strncmp(path, "dev/", 4) != 0) Append(after, "/dev"_cp852);  // dev/X lacks the "/" only
      AppendByte(after, '/');
      AppendConverted(after, path);
      break;
    case sys::PortArgument::OutsideDev:
      Append(after, " nie leży w /dev/; urządzenie spoza /dev/ podaj opcją --com1 "_cp852);
      AppendConverted(after, path);
      Append(after, " z numerem portu 1"_cp852);
      break;
    case sys::PortArgument::WindowsName:
      Append(
          after,
          " to nazwa portu w Windows; podaj urządzenie, np. /dev/ttyS0 lub /dev/ttyUSB0; "_cp852);
      Append(after, kPointer);
      break;
    case sys::PortArgument::NotWindowsName:
      Append(after, " nie jest nazwą portu w Windows; podaj port COMn, np. COM3; "_cp852);
      Append(after, kPointer);
      break;
    case sys::PortArgument::Other:
    case sys::PortArgument::Device:
      return;
  }
  Refuse(""_cp852, path, View(after));
}

}  // namespace host

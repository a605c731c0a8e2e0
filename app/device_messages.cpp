// The lines about a port's device (see device_messages.h).
#include "app/device_messages.h"

#include <string.h>

#include "app/ends.h"
#include "app/operator_lines.h"
#include "run/texts.h"

namespace host {

namespace {

// The note is kept apart from the path because a null path carries meaning of its own. Only the
// pointer is stored, so the string behind it must stay valid until WriteMissingPortAdvice has used
// it.
struct MissingRecord {
  bool noted;
  const char* path;  // null: beyond the table
};
MissingRecord Missing;
// Other is the resting value: with it RefuseMistakenDevice returns and the opening goes on.
sys::PortArgument Mistaken = sys::PortArgument::Other;

// Starts without a separator, so a caller that joins it to a sentence puts "; " or ", " in front.
constexpr auto kPointer = "porty obecne w systemie pokazuje tolvek --list"_cp852;

// The path is handed over apart from the words around it, and these may be views of a caller's
// local Text: the line is written before EndHost, while that Text still exists.
[[noreturn]] void Refuse(TextView before, const char* path, TextView after) {
  WriteLineWithPath(before, path, after, true, Topic::Device);
  EndHost(1);
}

// The group to join and how, or that no one but its owner may use the device; nothing more
// when the path itself could not be looked at (a folder on it is closed).
[[noreturn]] void RefusePermission(const sys::DeviceOpenResult& result, const char* path) {
  Text after;
  Clear(after);
  // Tested before the plain group case, because the usual advice to join the group would open all
  // the terminals to this user. This branch writes its own two lines and ends the run, so the
  // usermod command below is not reached.
  if (result.terminals) {
    Append(after, ": to urządzenie terminala (grupa "_cp852);
    AppendConverted(after, result.group);
    AppendByte(after, ')');
    WriteLineWithPath("Brak uprawnień do urządzenia "_cp852, path, View(after), true,
                      Topic::Device);
    Text how;
    Clear(how);
    Append(how,
           "Poproś administratora o dostęp do tego jednego urządzenia (np. regułą udev); "
           "dołączenie do grupy "_cp852);
    AppendConverted(how, result.group);
    Append(how, " dałoby dostęp do wszystkich terminali"_cp852);
    Tell(View(how), true, Topic::Device);
    EndHost(1);
  }
  // A known group wins over ownerOnly. With neither, `after` stays empty and the line ends at the
  // path.
  if (result.group[0] != 0) {
    Append(after, ": użytkownik musi należeć do grupy "_cp852);
    AppendConverted(after, result.group);
  } else if (result.ownerOnly) {
    Append(after,
           ": uprawnienia urządzenia nie pozwalają na dostęp nikomu poza właścicielem"_cp852);
  }
  WriteLineWithPath("Brak uprawnień do urządzenia "_cp852, path, View(after), true, Topic::Device);
  // The command goes on a line of its own. The -a keeps the user's other groups, which -G alone
  // would replace, and $USER is left as it is for the operator's shell to fill in. A new login is
  // needed because a running session keeps the groups it started with.
  if (result.group[0] != 0) {
    Text how;
    Clear(how);
    Append(how, "Dołączenie do grupy: sudo usermod -aG "_cp852);
    AppendConverted(how, result.group);
    Append(how, " $USER, potem wyloguj się i zaloguj ponownie"_cp852);
    Tell(View(how), true, Topic::Device);
  }
  EndHost(1);
}

// ", PID N)" or " PID N" after the program's name or the word for a process.
void AppendProcess(Text& text, const sys::DeviceOpenResult& result) {
  // For PID 412 the text is "NAME (PID 412)" with a program name and "PID 412" without one.
  // RefuseBusy picks the words in front by the same test on the name, so the two must change
  // together.
  if (result.program[0] != 0) {
    AppendConverted(text, result.program);
    Append(text, " (PID "_cp852);
    AppendDecimal(text, static_cast<int32_t>(result.pid));
    AppendByte(text, ')');
  } else {
    Append(text, "PID "_cp852);
    AppendDecimal(text, static_cast<int32_t>(result.pid));
  }
}

// Who holds the device, where it is known: the process that has it open, or the one its lock
// file names.
[[noreturn]] void RefuseBusy(const sys::DeviceOpenResult& result, const char* path) {
  Text after;
  Clear(after);
  Append(after, " jest zajęte przez inny program"_cp852);
  // The lock file is named first when there is one, and its owner is added only for a PID above 0.
  // Without a lock file the PID is that of the process holding the device open. With neither, the
  // line says only that the device is in use.
  if (result.lockFile[0] != 0) {
    Append(after, ": plik blokady "_cp852);
    AppendConverted(after, result.lockFile);
    if (result.pid > 0) {
      Append(after, result.program[0] != 0 ? " należy do programu "_cp852 : " należy do "_cp852);
      AppendProcess(after, result);
    }
  } else if (result.pid > 0) {
    Append(after, result.program[0] != 0 ? ": jest otwarte przez program "_cp852
                                         : ": jest otwarte przez proces "_cp852);
    AppendProcess(after, result);
  }
  Refuse("Urządzenie "_cp852, path, View(after));
}

// A lock file no running process holds that this user may not remove: which, and how.
[[noreturn]] void RefuseStaleLock(const sys::DeviceOpenResult& result, const char* path) {
  Text before;
  Clear(before);
  Append(before, "Plik blokady "_cp852);
  AppendConverted(before, result.lockFile);
  Append(before, " urządzenia "_cp852);
  Text after;
  Clear(after);
  // A PID above 0 is shown as that of a program no longer running; otherwise the line says that
  // the file gives no such number. Both endings lead into the same rm command.
  if (result.pid > 0) {
    Append(after, " pozostał po programie, który już nie działa (PID "_cp852);
    AppendDecimal(after, static_cast<int32_t>(result.pid));
    AppendByte(after, ')');
  } else {
    Append(after, " nie podaje numeru działającego programu"_cp852);
  }
  Append(after, "; usuń go: sudo rm "_cp852);
  AppendConverted(after, result.lockFile);
  Refuse(View(before), path, View(after));
}

// A folder where the lock file goes: no run can make its lock file until it is removed.
[[noreturn]] void RefuseLockFolder(const sys::DeviceOpenResult& result, const char* path) {
  Text before;
  Clear(before);
  Append(before, "W miejscu pliku blokady "_cp852);
  AppendConverted(before, result.lockFile);
  Append(before, " urządzenia "_cp852);
  Text after;
  Clear(after);
  // The command needs -r because rm alone does not remove a folder.
  Append(after, " jest folder; usuń go: sudo rm -r "_cp852);
  AppendConverted(after, result.lockFile);
  Refuse(View(before), path, View(after));
}

// "Urządzenie PATH pozostało w trybie wyłączności po programie, który przerwano (PID N)", then
// `what`.
void TellStaleExclusive(const char* path, long pid, TextView what, bool failure) {
  Text after;
  Clear(after);
  Append(after, " pozostało w trybie wyłączności po programie, który przerwano (PID "_cp852);
  AppendDecimal(after, static_cast<int32_t>(pid));
  Append(after, "): "_cp852);
  Append(after, what);
  WriteLineWithPath("Urządzenie "_cp852, path, View(after), failure, Topic::Device);
}

}  // namespace

void DeviceOpening(uint8_t, const char* path) {
  // Written before the check below, which may not return: the operator sees which device was meant
  // and then why it is refused.
  WriteDeviceLine(path);
  RefuseMistakenDevice(path);
}

void DeviceRefused(uint8_t port, const char* path, const sys::DeviceOpenResult& result) {
  // RefuseDevice does not return, so the lines below deal with Missing alone.
  if (result.outcome != sys::DeviceOpen::Missing) RefuseDevice(result, path);
  Text line;
  Clear(line);
  Append(line, NoSerialPortText());
  AppendDecimal(line, port);
  Tell(View(line), true, Topic::Device);
  // Only stores the path for WriteMissingPortAdvice. It has to come before EndHost, which does not
  // come back.
  NoteMissingPort(path);
  EndHost(1);
}

// Returns instead of ending the run as DeviceRefused does; how the run goes on is left to the
// caller.
void PortNotInTable(uint8_t) {
  NoteMissingPort(nullptr);  // beyond the table: said at the end
}

// A notice and not a failure, hence the false: the handler returns and CTS is taken as on.
void DeviceWithoutModemLines(const char* path) {
  WriteLineWithPath("Urządzenie "_cp852, path,
                    " nie podaje stanu linii modemowych: CTS uznano za włączone"_cp852, false,
                    Topic::Device);
}

// Passes false where RefuseDevice passes true for the same sentence, because here the mode is
// being removed and the device is not refused.
void DeviceStaleExclusiveCleared(const char* path, long pid) {
  TellStaleExclusive(path, pid, "tolvek zdejmuje ten tryb"_cp852, false);
}

// Marked as a failure line, yet it returns and does not end the run here.
void DeviceUndrained(const char* path) {
  // The register may not have taken the block's end.
  WriteLineWithPath("Urządzenie "_cp852, path,
                    " nie wysłało ostatnich bajtów przed przywróceniem ustawień"_cp852, true,
                    Topic::Device);
}

void WriteDeviceLine(const char* path) {
  WriteLineWithPath("Urządzenie: "_cp852, path, ""_cp852, false, Topic::Device);
}

void RefuseDevice(const sys::DeviceOpenResult& result, const char* path) {
  // The cases that call a Refuse function have no break because those functions never return. One
  // that could return would fall through into the next case and write a second, wrong reason.
  switch (result.outcome) {
    case sys::DeviceOpen::NoPermission:
      RefusePermission(result, path);
    case sys::DeviceOpen::NotSerialLine:
      Refuse(""_cp852, path, " nie jest portem szeregowym"_cp852);
    case sys::DeviceOpen::Busy:
      RefuseBusy(result, path);
    case sys::DeviceOpen::StaleLock:
      RefuseStaleLock(result, path);
    case sys::DeviceOpen::LockIsFolder:
      RefuseLockFolder(result, path);
    case sys::DeviceOpen::StaleExclusive:
      // What ends the mode: the device's last close (the program on the line's other end
      // closed) or its removal.
      TellStaleExclusive(
          path, result.pid,
          "zamknij program po drugiej stronie łącza albo odłącz adapter i podłącz go ponownie"_cp852,
          true);
      // Needed here because TellStaleExclusive returns; without it control would run on into the
      // SystemConsole case.
      EndHost(1);
    case sys::DeviceOpen::SystemConsole: {
      Text after;
      Clear(after);
      Append(after, " to konsola systemu, nie port kasy; podaj port kasy opcją --com1, "_cp852);
      Append(after, kPointer);
      Refuse("Urządzenie "_cp852, path, View(after));
    }
    case sys::DeviceOpen::Opened:
    case sys::DeviceOpen::Missing:
    case sys::DeviceOpen::Failed:
      break;
  }
  // The general line for outcomes without words of their own. Code 5 with reason "X" gives " (błąd
  // systemu 5: X)", and an empty reason leaves " (błąd systemu 5)".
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

// A later note replaces an earlier one, so the advice speaks of the last port noted.
void NoteMissingPort(const char* path) {
  Missing.noted = true;
  Missing.path = path;
}

void WriteMissingPortAdvice() {
  if (!Missing.noted) return;
  // Cleared before anything is written, so a second call adds no second line.
  Missing.noted = false;
  if (Missing.path == nullptr) {
    Text line;
    Clear(line);
    Append(line, "Porty to 1..4 (urządzenia opcji --com1..--com4); "_cp852);
    Append(line, kPointer);
    Tell(View(line), true, Topic::Device);
    return;
  }
  Text after;
  Clear(after);
  Append(after, "; "_cp852);
  Append(after, kPointer);
  WriteLineWithPath("Nie znaleziono urządzenia "_cp852, Missing.path, View(after), true,
                    Topic::Device);
}

// Clears both notes, the mistaken kind too, so that neither carries over to a device opened later.
void ResetMissingPort() {
  Missing = MissingRecord{};
  Mistaken = sys::PortArgument::Other;
}

// Writes nothing itself. It has to be called before DeviceOpening, which acts on the kind through
// RefuseMistakenDevice.
void NoteMistakenDevice(sys::PortArgument kind) {
  Mistaken = kind;
}

// Builds the end of the line from the noted kind and the path as given. Returning is the normal
// outcome; a kind with words of its own ends the run in Refuse.
void RefuseMistakenDevice(const char* path) {
  Text after;
  Clear(after);
  switch (Mistaken) {
    case sys::PortArgument::ShortName:
    case sys::PortArgument::TtyName:
    case sys::PortArgument::ById:
    case sys::PortArgument::ByPath:
      Append(after, " wygląda na nazwę urządzenia; podaj ścieżkę "_cp852);
      // The suggested path is put together from a folder, a slash, "tty" for TtyName, and the
      // given text. ShortName with "ttyUSB0" gives /dev/ttyUSB0, TtyName with "USB0" gives the
      // same, and ShortName with "dev/ttyS0" gets only the slash and becomes /dev/ttyS0.
      if (Mistaken == sys::PortArgument::ById)
        Append(after, "/dev/serial/by-id"_cp852);
      else if (Mistaken == sys::PortArgument::ByPath)
        Append(after, "/dev/serial/by-path"_cp852);
      else if (strncmp(path, "dev/", 4) != 0)  // dev/X lacks the "/" only
        Append(after, "/dev"_cp852);
      AppendByte(after, '/');
      if (Mistaken == sys::PortArgument::TtyName) Append(after, "tty"_cp852);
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
    case sys::PortArgument::Lettered:
      Append(after,
             " nie jest numerem portu; urządzenie podaj opcją --com1 URZĄDZENIE z numerem portu 1,"
             " np. --com1 "_cp852);
      AppendConverted(after, sys::kPortDevices.adapterExample);
      Append(after, " 1; "_cp852);
      Append(after, kPointer);
      break;
    case sys::PortArgument::Other:
    case sys::PortArgument::Device:
      return;
  }
  // Nothing is put before the path, so the sentence starts with what the operator typed.
  Refuse(""_cp852, path, View(after));
}

}  // namespace host

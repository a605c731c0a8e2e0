// The command line: usage text, banner, port number and speed, and the port line.
#include "platform/platform.h"
#include "run/run.h"
#include "serial/serial.h"

namespace {

// Turns the command-line arguments into link settings and writes the console texts around them.
// ParseParameters reads port and speed through ReadNumber and stores them in LinkSettings. Its
// result goes to ReportParameters, which falls back to the defaults on failure and prints the
// settings in force. Both must run before the port lookup, which uses LinkSettings.PortNumber.
constexpr int32_t kDefaultPort = 1;
constexpr int32_t kDefaultBaud = 9600;

bool HexDigit(uint8_t c, uint8_t& value) {
  if (c >= '0' && c <= '9')
    value = static_cast<uint8_t>(c - '0');
  else if (c >= 'A' && c <= 'F')
    value = static_cast<uint8_t>(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f')
    value = static_cast<uint8_t>(c - 'a' + 10);
  else
    return false;
  return true;
}

}  // namespace

// Writes value only on success. An empty argument, a lone sign or "$", and a trailing character
// that is no digit are refused.
bool ReadNumber(TextView argument, int32_t& value) {
  uint8_t i = 0;
  bool negative = false;
  if (i < argument.length && (argument.bytes[i] == '+' || argument.bytes[i] == '-')) {
    negative = argument.bytes[i] == '-';
    ++i;
  }
  uint32_t magnitude = 0;
  if (i < argument.length && argument.bytes[i] == '$') {
    // Hexadecimal: a 32-bit two's-complement pattern, at most 32 significant bits.
    if (++i == argument.length) return false;
    for (; i < argument.length; ++i) {
      uint8_t digit;
      // A ninth significant digit would shift the top one out, so it is refused; leading zeros
      // don't count.
      if (!HexDigit(argument.bytes[i], digit) || (magnitude >> 28) != 0) return false;
      magnitude = (magnitude << 4) | digit;
    }
  } else {
    // Decimal: -2147483648 .. 2147483647.
    if (i == argument.length) return false;
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    for (; i < argument.length; ++i) {
      const uint8_t c = argument.bytes[i];
      if (c < '0' || c > '9') return false;
      const uint32_t digit = c - '0';
      // Tested before multiplying, so magnitude cannot wrap: at 214748364 with the positive limit,
      // digit 7 passes, while 8 gives (limit - 8) / 10 = 214748363 and is refused.
      if (magnitude > (limit - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
  }
  // Unsigned negation also holds for 2147483648; "$FFFFFFFF" becomes -1.
  value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

void ShowUsage() {
  platform::WriteLine("Wywołanie programu: "_cp852);
  platform::WriteLine(""_cp852);
  platform::WriteLine("tolvek.exe <NrPortu> <SzybkoscTransmisji> <NazwaPliku>"_cp852);
  platform::WriteLine(""_cp852);
  platform::WriteLine("<NrPortu> - numer portu szeregowego (zakres od 1 do 255)"_cp852);
  platform::WriteLine("<SzybkoscTransmisji> - 9600 lub 19200)"_cp852);
  platform::WriteLine("<NazwaPliku> - nazwa pliku z danymi do raportu"_cp852);
}

void ShowBanner(TextView fileName) {
  Text line;
  Clear(line);
  Append(line, "Wydruk kontrolny bazy nazw i stawek z pliku "_cp852);
  Append(line, fileName);
  platform::WriteLine(View(line));
}

bool ParseParameters() {
  int32_t port = 0;
  if (!ReadNumber(platform::Argument(1), port) || port < 1 || port > 255) return false;
  int32_t baud = 0;
  if (!ReadNumber(platform::Argument(2), baud) || (baud != 9600 && baud != 19200)) return false;
  // Stored only once both arguments have passed, so a bad speed leaves no new port number behind.
  LinkSettings.PortNumber = static_cast<uint8_t>(port);
  LinkSettings.BaudRate = baud;
  return true;
}

void ReportParameters(bool valid) {
  if (!valid) {
    platform::WriteLine(
        "Nieznany numer portu/szybkość transmisji.Przyjęto parametry domyślne."_cp852);
    // One bad argument resets both settings: port 3 with speed 4800 ends as port 1 at 9600.
    LinkSettings.PortNumber = kDefaultPort;
    LinkSettings.BaudRate = kDefaultBaud;
  }
  Text line;
  Clear(line);
  Append(line, "Port szeregowy: "_cp852);
  AppendDecimal(line, LinkSettings.PortNumber);
  Append(line, ", szybkość transmisji: "_cp852);
  AppendDecimal(line, LinkSettings.BaudRate);
  platform::WriteLine(View(line));
}

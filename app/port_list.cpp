// tolvek --list, the part shared by Linux and Windows (see port_list.h).
#include "app/port_list.h"

#include <ctype.h>

#include <algorithm>

#include "app/code_pages.h"
#include "app/operator_lines.h"
#include "platform/host/host_system.h"
#include "text/cp852_utf8.h"

namespace host {

namespace {

// `text` as it may go to a terminal: characters kept, anything else one "?" a byte.
void AppendShown(std::string& out, const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    uint32_t cp = 0;
    size_t used = 0;
    const bool character = DecodeUtf8(bytes, left, cp, used) == Utf8Step::Character;
    // Tests U+0080 to U+009F as well, control characters that a terminal may act on.
    if (!character || cp852::IsControl(cp) || (cp >= 0x80 && cp < 0xA0)) {
      out += '?';
      // A decoded control character goes as a whole, so the two bytes C2 85 give one "?". After a
      // byte that does not decode, reading resumes at the next one: FF 41 gives "?A".
      used = character ? used : 1;
    } else {
      out.append(reinterpret_cast<const char*>(bytes), used);
    }
    bytes += used;
    left -= used;
  }
}

// The labels of the list's fields that need one.
constexpr char kUsbLabel[] = "USB ";
constexpr char kSerialLabel[] = "nr seryjny ";
constexpr char kLocationLabel[] = "położenie ";

std::string Labelled(const char* label, const std::string& value) {
  // An empty value stays empty without its label, so that PortLine leaves the field out.
  return value.empty() ? value : label + value;
}

}  // namespace

// Compares runs of digits by their value and the rest byte by byte, so "ttyS2" comes before
// "ttyS10".
bool DeviceNameLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = isdigit(static_cast<unsigned char>(a[i]));
    const bool db = isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      const size_t za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
      // Leading zeros are dropped; a run of zeros alone becomes empty and so sorts as the smallest
      // number.
      const std::string va = za == std::string::npos ? "" : na.substr(za);
      const std::string vb = zb == std::string::npos ? "" : nb.substr(zb);
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare as text. Nothing is converted to an integer, so a run of any length cannot
      // overflow.
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      // Equal numbers may differ in length, as in "COM01" and "COM1", so each name has its own
      // index.
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // The name that ends first is the lesser; if both end together, neither is.
  return a.size() - i < b.size() - j;
}

std::string PortLine(const SerialPortInfo& port) {
  std::vector<std::string> details = {port.description, port.driver};
  // One of the two is enough; the other side of the colon is then empty.
  if (!port.usbVendor.empty() || !port.usbProduct.empty())
    details.push_back(kUsbLabel + port.usbVendor + ":" + port.usbProduct);
  details.insert(details.end(), {port.maker, port.product, Labelled(kSerialLabel, port.serial),
                                 Labelled(kLocationLabel, port.location)});
  details.insert(details.end(), port.stableNames.begin(), port.stableNames.end());
  std::string line;
  AppendShown(line, port.device);
  // Becomes a comma after the first detail shown, so a port without details is the device name
  // alone, with no colon.
  const char* separator = ": ";
  for (const std::string& detail : details) {
    if (detail.empty()) continue;
    line += separator;
    AppendShown(line, detail);
    separator = ", ";
  }
  // Never a register's: the system writes its messages there.
  if (port.systemConsole) line += std::string(separator) + "konsola systemu, nie port kasy";
  return line;
}

const char kNoSerialPort[] = "Nie znaleziono żadnego portu szeregowego";

std::vector<SerialPortInfo> FindPortsInOrder() {
  std::vector<SerialPortInfo> ports = sys::FindSerialPorts();
  // Stable, so names that compare equal keep the order in which the system gave them.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const SerialPortInfo& a, const SerialPortInfo& b) {
                     return DeviceNameLess(a.device, b.device);
                   });
  return ports;
}

// The result is 0 only when at least one port was found and the whole list was written.
uint8_t ListPorts() {
  const std::vector<SerialPortInfo> ports = FindPortsInOrder();
  if (ports.empty()) {
    // Written as a failure; whether it could be shown does not matter, since the result is 1
    // either way.
    const std::string line = std::string(kNoSerialPort) + "\n";
    (void)WriteText(line.data(), line.size(), true);
    return 1;
  }
  std::string text;
  for (const SerialPortInfo& port : ports) text += PortLine(port) + "\n";
  return WriteText(text.data(), text.size()) ? 0 : 1;
}

}  // namespace host

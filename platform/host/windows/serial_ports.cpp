// tolvek --list on Windows (FindSerialPorts of host_system.h): the COM ports of the registry's
// port map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver fills while its port
// is present), each with the name Device Manager shows under "Ports (COM & LPT)" (SetupAPI) and
// the driver's own name of the device, and where the adapter is plugged in when SetupAPI knows
// it (its location information). No port is opened. Built for Windows only: the tests
// run it under wine.
#include <windows.h>
// windows.h first: SetupAPI builds on its types.
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "platform/host/host_system.h"

namespace host::sys {

namespace {

constexpr DWORD kNameCapacity = 256;  // UTF-16 units of a value's name or text
// The setup class of "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string Utf8(const WCHAR* text, int units) {
  if (units <= 0) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
  return out;
}

// A REG_SZ's text: `bytes` long, its end not always stored.
std::string TextOf(const WCHAR* data, DWORD bytes) {
  int units = static_cast<int>(bytes / sizeof(WCHAR));
  while (units > 0 && data[units - 1] == 0) --units;
  return Utf8(data, units);
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// What SetupAPI knows of a device of the Ports class.
struct Described {
  std::string name;      // Device Manager's
  std::string location;  // the location information, where the system knows it
};

// A device's registry property as text; "" when it has none.
std::string PropertyText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  WCHAR text[kNameCapacity];
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(text), sizeof(text), &size))
    return "";
  return TextOf(text, size);
}

// The ports present as SetupAPI describes them, by their port name (COM7).
std::map<std::string, Described> DeviceManagerNames() {
  std::map<std::string, Described> names;
  const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    WCHAR port[kNameCapacity];
    DWORD type = 0, size = sizeof(port);
    const LONG found =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size);
    RegCloseKey(key);
    if (found != ERROR_SUCCESS || type != REG_SZ) continue;
    std::string name = PropertyText(set, device, SPDRP_FRIENDLYNAME);
    if (name.empty()) name = PropertyText(set, device, SPDRP_DEVICEDESC);
    if (name.empty()) continue;
    names[Upper(TextOf(port, size))] = {name,
                                        PropertyText(set, device, SPDRP_LOCATION_INFORMATION)};
  }
  SetupDiDestroyDeviceInfoList(set);
  return names;
}

}  // namespace

std::vector<SerialPortInfo> FindSerialPorts() {
  std::vector<SerialPortInfo> ports;
  HKEY map = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) !=
      ERROR_SUCCESS)
    return ports;
  const std::map<std::string, Described> described = DeviceManagerNames();
  for (DWORD i = 0;; ++i) {
    WCHAR device[kNameCapacity];
    WCHAR port[kNameCapacity];
    DWORD deviceUnits = kNameCapacity, portBytes = sizeof(port), type = 0;
    const LONG result = RegEnumValueW(map, i, device, &deviceUnits, nullptr, &type,
                                      reinterpret_cast<BYTE*>(port), &portBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo info;
    info.device = TextOf(port, portBytes);
    if (info.device.empty()) continue;
    const auto found = described.find(Upper(info.device));
    if (found != described.end()) {
      info.description = found->second.name;
      info.location = found->second.location;
    }
    info.driver = Utf8(device, static_cast<int>(deviceUnits));
    ports.push_back(info);
  }
  RegCloseKey(map);
  return ports;
}

}  // namespace host::sys

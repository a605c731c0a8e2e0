// tolvek --list on Linux (see serial_ports.h). Only files are read: no port is opened, so
// listing raises no modem line and disturbs no program that holds a port.
//
// What counts as a port: a tty class device with a `device` link (virtual terminals, the
// console, /dev/tty and pseudo-terminals have none) that is not a serial_core line without a
// UART behind it (its `type` reads 0, as ttyS1..ttyS31 do on most PCs). A line the kernel's
// console writes to (/proc/consoles) is marked so.
#include "platform/host/linux/serial_ports.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/host/linux/device_probe.h"

namespace host::linux_os {

const char* SystemRoot = "";

namespace {

constexpr size_t kAttributeCapacity = 256;  // a USB string descriptor is shorter
constexpr int kUsbLevels = 3;
constexpr char kSerialBaseBus[] =
    "serial-base";  // tty device, its port, its interface, the USB device

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A sysfs attribute without its line end; "" when there is none.
std::string Attribute(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char bytes[kAttributeCapacity];
  file.read(bytes, sizeof(bytes));
  std::string value(bytes, static_cast<size_t>(file.gcount()));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The USB device above a tty's hardware (the folder with idVendor), "" when it is no USB one.
std::string UsbDeviceOf(std::string folder, const std::string& devices) {
  for (int level = 0; level <= kUsbLevels; ++level) {
    if (folder.size() <= devices.size() || folder.compare(0, devices.size(), devices) != 0) break;
    if (access((folder + "/idVendor").c_str(), R_OK) == 0) return folder;
    folder = folder.substr(0, folder.rfind('/'));
  }
  return "";
}

// A tty's number as sysfs gives it ("4:64") is among the kernel's consoles.
bool IsConsole(const std::string& number, const std::string& consoles) {
  unsigned major = 0, minor = 0;
  char end = 0;
  return sscanf(number.c_str(), "%u:%u%c", &major, &minor, &end) == 2 &&
         sys::probe::ConsolesList(consoles.c_str(), makedev(major, minor));
}

}  // namespace

std::vector<sys::SerialPortInfo> FindSerialPortsUnder(const std::string& root) {
  const std::string classes = root + "/sys/class/tty/";
  const std::string devices = RealPath(root + "/sys/devices");
  std::vector<std::string> names = Entries(classes);
  std::sort(names.begin(), names.end());
  // The udev links that stay when the numbering changes: by the adapter's own strings, and by
  // the socket it is plugged into (which tells apart two adapters of one make).
  std::vector<std::pair<std::string, std::string>> stable;  // folder, link
  for (const char* folder : {"/dev/serial/by-id/", "/dev/serial/by-path/"}) {
    std::vector<std::string> links = Entries(root + folder);
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) stable.emplace_back(folder, link);
  }
  std::ifstream consolesFile(root + "/proc/consoles", std::ios::binary);
  const std::string consoles((std::istreambuf_iterator<char>(consolesFile)),
                             std::istreambuf_iterator<char>());

  std::vector<sys::SerialPortInfo> ports;
  for (const std::string& name : names) {
    const std::string tty = classes + name;
    std::string hardware = RealPath(tty + "/device");
    if (hardware.empty()) continue;
    // Since Linux 6.5 a serial_core line hangs on a port and a controller of the serial-base
    // bus ("port", "ctrl"), below the device its driver serves.
    while (hardware.size() > devices.size() &&
           BaseName(LinkTarget(hardware + "/subsystem")) == kSerialBaseBus)
      hardware = hardware.substr(0, hardware.rfind('/'));
    if (Attribute(tty + "/type") == "0") continue;
    sys::SerialPortInfo port;
    port.device = "/dev/" + name;
    port.systemConsole = IsConsole(Attribute(tty + "/dev"), consoles);
    port.driver = BaseName(LinkTarget(hardware + "/driver"));
    const std::string usb = devices.empty() ? "" : UsbDeviceOf(hardware, devices);
    if (!usb.empty()) {
      port.usbVendor = Attribute(usb + "/idVendor");
      port.usbProduct = Attribute(usb + "/idProduct");
      port.maker = Attribute(usb + "/manufacturer");
      port.product = Attribute(usb + "/product");
      port.serial = Attribute(usb + "/serial");
    }
    for (const auto& [folder, link] : stable)
      if (BaseName(LinkTarget(root + folder + link)) == name)
        port.stableNames.push_back(folder + link);
    ports.push_back(port);
  }
  return ports;
}

}  // namespace host::linux_os

namespace host::sys {

std::vector<sys::SerialPortInfo> FindSerialPorts() {
  return linux_os::FindSerialPortsUnder(linux_os::SystemRoot);
}

}  // namespace host::sys

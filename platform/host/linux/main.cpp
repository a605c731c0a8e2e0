// build/host/tolvek: the program on Linux, sending through a serial device.
#include "platform/host/host_system.h"

int main(int argc, char** argv) {
  return host::HostMain(argc, argv);
}

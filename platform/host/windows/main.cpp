// build/windows/tolvek.exe: the program on Windows, sending through a COM port.
#include "platform/host/windows/system_calls.h"

int main() {
  return host::win::Main();
}

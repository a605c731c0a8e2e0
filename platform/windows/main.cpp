// build/windows/tolvek.exe: the program on Windows, sending through a COM port.
#include "platform/windows/system_calls.h"

int main() {
  return host::win::Main();
}

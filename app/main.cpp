// build/host/tolvek and build/windows/tolvek.exe: the console program, started through the OS
// layer (host::sys::ProgramStarts).
#include "app/program.h"

int main(int argc, char** argv) {
  return host::ProgramMain(argc, argv);
}

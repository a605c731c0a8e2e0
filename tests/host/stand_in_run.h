// What the Linux and the Windows stand-in (tests/linux/fake_os, tests/windows/fake_windows)
// share about a run: what every run gives back, whatever the OS, and the run's own shape, the
// program (or a test's direct calls) until it ends the process, then the line running on.
#pragma once
#include <setjmp.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"

namespace hostfake {

struct RunOutcome {
  int status = -1;
  std::string output;         // standard output: the bytes written to a file, a pipe, a tty
  std::string error;          // standard error, likewise
  std::string terminal;       // both, in the order written: what one terminal shows
  std::vector<uint8_t> wire;  // bytes the register took
  std::vector<cashreg::CashRegister::Event> log;
  int64_t elapsedMicroseconds = 0;  // with the time after the end for the line to drain
  int64_t endMicroseconds = 0;      // when the program ended
};

// Runs `calls`, or else `program` (whose return is the status), in `world` until it returns or
// the stand-in's exit jumps to world.end; then the line runs on for `afterEnd` microseconds
// (a closed device still sends what it holds) and the register's bytes and log are taken.
// World: a stand-in's record with `end`, `now`, `line` (a RegisterLine) and `result` (a
// RunOutcome).
template <typename World>
void RunThenDrain(World& world, const std::function<void()>& calls,
                  const std::function<int()>& program, int64_t afterEnd) {
  jmp_buf end;
  world.end = &end;
  if (setjmp(end) == 0) {
    if (calls)
      calls();
    else
      world.result.status = program();
  }
  world.result.endMicroseconds = world.now;
  world.line.Advance(world.now + afterEnd);
  if (world.line.reg) {
    world.result.wire = world.line.reg->BytesFromPc();
    world.result.log = world.line.reg->Log();
  }
  world.result.elapsedMicroseconds = world.now;
}

}  // namespace hostfake

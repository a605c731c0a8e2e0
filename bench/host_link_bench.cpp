// The host link on the stand-ins that model the real drivers (tests/linux/fake_os,
// tests/windows/fake_windows): built once for each host build (bench_host_linux,
// bench_host_windows). For 344 records at 9600 and 19200 it prints the block's time against the
// line-rate bound, system calls per byte, the bytes the register took after it dropped CTS, the
// time to the next byte after CTS came back, and whether the block's last byte left at the
// run's own settings. Times are the stand-in's virtual clock. Asserts nothing.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cashreg/cash_register.h"
#include "tests/host/register_line.h"
#ifdef TOLVEK_BENCH_WINDOWS
#include "tests/windows/fake_windows.h"
#else
#include "tests/linux/fake_os.h"
#endif

namespace {

using Kind = cashreg::CashRegister::EventKind;
using Events = std::vector<cashreg::CashRegister::Event>;

constexpr int kRecords = 344;

struct Outcome {
  int status;
  size_t wireBytes;
  uint64_t calls;
  Events log;
};

cashreg::Scenario ScenarioOf(const std::string& text) {
  cashreg::Scenario scenario;
  std::string error;
  if (!cashreg::ParseScenario(text, scenario, error)) {
    fprintf(stderr, "bad scenario %s: %s\n", text.c_str(), error.c_str());
    exit(2);
  }
  return scenario;
}

Outcome Send(const std::string& file, uint32_t baud, const std::string& scenario, size_t chip) {
#ifdef TOLVEK_BENCH_WINDOWS
  winfake::Config config;
  winfake::Port port;
  port.scenario = ScenarioOf(scenario);
  port.chipBuffer = chip;
  config.ports.push_back(port);
  const winfake::Result r =
      winfake::Run(config, {"--com1", "COM7", "1", std::to_string(baud), file});
  return Outcome{r.status, r.wire.size(), r.calls, r.log};
#else
  fake::Config config;
  fake::Device device;
  device.scenario = ScenarioOf(scenario);
  device.chipBuffer = chip;
  config.devices.push_back(device);
  const fake::Result r =
      fake::Run(config, {"--com1", "/dev/ttyUSB0", "1", std::to_string(baud), file});
  return Outcome{r.status, r.wire.size(), r.systemCalls, r.log};
#endif
}

// Arrival times (ns) of the bytes the register took after its answer: the block.
std::vector<int64_t> BlockArrivals(const Events& log) {
  std::vector<int64_t> times;
  bool answered = false;
  for (const auto& e : log) {
    if (e.kind == Kind::ToPc) answered = true;
    if (answered && (e.kind == Kind::FromPc || e.kind == Kind::FromPcGarbled))
      times.push_back(e.at);
  }
  return times;
}

// Bytes taken while CTS was off (arrived after it dropped, before it came back), the most in
// one pause; and the longest time from CTS on to the start of the next byte.
void CtsFigures(const Events& log, int64_t characterNs, int& most, double& resumeMs) {
  most = 0;
  resumeMs = 0;
  bool off = false;
  int during = 0;
  int64_t onAt = -1;
  for (const auto& e : log) {
    if (e.kind == Kind::Cts) {
      off = e.value == 0;
      if (off) during = 0;
      if (!off) onAt = e.at;
    }
    if (e.kind == Kind::FromPc || e.kind == Kind::FromPcGarbled) {
      if (off) most = std::max(most, ++during);
      if (onAt >= 0) {
        resumeMs = std::max(resumeMs, (e.at - characterNs - onAt) / 1e6);
        onAt = -1;
      }
    }
  }
}

}  // namespace

int main() {
  char folder[] = "/tmp/tolvek-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string file = std::string(folder) + "/baza.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kRecords; ++i) out << "Towar numer " << i << "\tA\r\n";
  }
#ifdef TOLVEK_BENCH_WINDOWS
  const char* build = "Windows build on the Windows stand-in";
#else
  const char* build = "Linux build on the Linux stand-in";
#endif
  printf("%s, %d records (virtual clock)\n", build, kRecords);
  printf("%-16s %6s %9s %9s %6s %10s %12s %10s %9s\n", "chip", "baud", "block s", "bound s",
         "ratio", "calls/byte", "after CTS off", "resume ms", "last byte");
  struct Chip {
    const char* name;
    size_t buffer;
  };
  for (const Chip chip : {Chip{"16550A FIFO 16", 16}, Chip{"USB buffer 128", 128}})
    for (const uint32_t baud : {9600u, 19200u}) {
      const int64_t characterNs = 11 * 1000000000LL / baud;
      const Outcome plain = Send(file, baud, "ack,baud=" + std::to_string(baud), chip.buffer);
      const std::vector<int64_t> block = BlockArrivals(plain.log);
      const double blockSeconds =
          block.empty() ? 0 : (block.back() - block.front() + characterNs) / 1e9;
      const double boundSeconds = block.size() * 11.0 / baud;
      // The block's last byte: "Q" taken at 8E1 and the chosen speed.
      bool lastRight = false;
      for (auto e = plain.log.rbegin(); e != plain.log.rend(); ++e)
        if (e->kind == Kind::FromPc || e->kind == Kind::FromPcGarbled) {
          lastRight = e->kind == Kind::FromPc && e->value == 'Q';
          break;
        }
      const Outcome paused =
          Send(file, baud, "ack,cts-pause=100/300ms,baud=" + std::to_string(baud), chip.buffer);
      int most = 0;
      double resumeMs = 0;
      CtsFigures(paused.log, characterNs, most, resumeMs);
      printf("%-16s %6u %9.3f %9.3f %6.3f %10.2f %12d %10.3f %9s\n", chip.name, baud, blockSeconds,
             boundSeconds, boundSeconds > 0 ? boundSeconds / blockSeconds : 0,
             plain.wireBytes ? static_cast<double>(plain.calls) / plain.wireBytes : 0, most,
             resumeMs, lastRight && plain.status == 0 ? "8E1 ok" : "WRONG");
      if (paused.status != 0) printf("  (the paused run ended with status %d)\n", paused.status);
    }
  (void)system(("rm -rf '" + std::string(folder) + "'").c_str());
  return 0;
}

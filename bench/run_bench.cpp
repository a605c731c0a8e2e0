// The whole run on the simulated PC: transfer time of the block against the line-rate bound
// without pacing, bytes per timer tick with pacing, the wall time the simulation took, and the
// size of the DOS program.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cashreg/cash_register.h"
#include "testbed/pc/sim.h"

namespace {

constexpr double kTickSeconds = 65536.0 / 1193182.0;

struct Figures {
  double blockSeconds;  // first data byte taken to last byte taken
  size_t blockBytes;
  double wallSeconds;
  int status;
};

Figures RunOnce(int records, int32_t baud, bool paced) {
  std::string data;
  for (int i = 0; i < records; ++i) data += "Pozycja " + std::to_string(i) + "\tA\r\n";
  cashreg::CashRegister reg{cashreg::Scenario{}};
  sim::MachineConfig config;
  config.commandTail = "1 " + std::to_string(baud) + " BAZA.TXT";
  config.files["BAZA.TXT"] = std::vector<uint8_t>(data.begin(), data.end());
  config.com[0].peer = &reg;
  config.dosMajor = paced ? 5 : 6;
  config.dosMinor = paced ? 0 : 22;
  const auto wallStart = std::chrono::steady_clock::now();
  const sim::RunResult r = sim::Run(config);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  // Data bytes are those after ESC and the command.
  sim::Nanoseconds first = -1, last = -1;
  size_t fromPc = 0;
  for (const auto& e : reg.Log()) {
    if (e.kind != cashreg::CashRegister::EventKind::FromPc) continue;
    if (++fromPc == 3) first = e.at;
    last = e.at;
  }
  const size_t block = fromPc >= 2 ? fromPc - 2 : 0;
  return Figures{static_cast<double>(last - first) / 1e9, block, wall,
                 r.exitStatus ? *r.exitStatus : -1};
}

}  // namespace

int main() {
  std::printf("Without pacing (DOS 6.22): block transfer against 11 bits a byte\n");
  std::printf("%-8s %-6s %7s %12s %12s %8s %9s\n", "records", "baud", "bytes", "took s", "bound s",
              "ratio", "wall s");
  for (const int records : {1, 344}) {
    for (const int32_t baud : {9600, 19200}) {
      const Figures f = RunOnce(records, baud, false);
      // From the end of the first data byte to the end of the last: n - 1 character times.
      const double bound = (f.blockBytes - 1) * 11.0 / baud;
      std::printf("%-8d %-6d %7zu %12.6f %12.6f %8.4f %9.3f%s\n", records, baud, f.blockBytes,
                  f.blockSeconds, bound, bound > 0 ? f.blockSeconds / bound : 1.0, f.wallSeconds,
                  f.status == 0 ? "" : "  (run failed)");
    }
  }
  std::printf("\nWith pacing (DOS 5.0): data bytes per timer tick (goal: exactly one)\n");
  std::printf("%-8s %-6s %7s %12s %12s %9s\n", "records", "baud", "bytes", "took s", "bytes/tick",
              "wall s");
  for (const int records : {1, 344}) {
    for (const int32_t baud : {9600, 19200}) {
      const Figures f = RunOnce(records, baud, true);
      const double ticks = f.blockSeconds / kTickSeconds;
      std::printf("%-8d %-6d %7zu %12.3f %12.4f %9.3f%s\n", records, baud, f.blockBytes,
                  f.blockSeconds, ticks > 0 ? (f.blockBytes - 1) / ticks : 0.0, f.wallSeconds,
                  f.status == 0 ? "" : "  (run failed)");
    }
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(TOLVEK_EXE_PATH, error);
  if (error)
    std::printf("\ntolvek.exe: not built (%s)\n", TOLVEK_EXE_PATH);
  else
    std::printf("\ntolvek.exe: %ju bytes (goal: at most 8192)\n", static_cast<uintmax_t>(size));
  return 0;
}

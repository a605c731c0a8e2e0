// How long N bytes take to leave through SendByteRaw on the simulated PC, against the
// line-rate bound of 11 bits a byte (start, 8 data, parity, stop).
#include <cstdio>

#include "serial/serial.h"
#include "testbed/pc/sim.h"

namespace {

// Takes every byte with CTS on.
class Sink final : public sim::Peer {
 public:
  size_t taken = 0;
  sim::Nanoseconds lastAt = 0;
  sim::PeerLink* link = nullptr;
  void Connect(sim::PeerLink& l) override {
    link = &l;
    l.SetCts(true);
  }
  void ReceiveByte(uint8_t, sim::LineFormat) override {
    ++taken;
    lastAt = link->Now();
  }
  void ModemLinesChanged(bool, bool) override {}
  void Wake() override {}
};

}  // namespace

int main() {
  std::printf("%-7s %7s %12s %12s %8s\n", "baud", "bytes", "took ms", "bound ms", "ratio");
  for (const int32_t baud : {9600, 19200}) {
    for (const int bytes : {100, 1000, 10000}) {
      Sink sink;
      sim::MachineConfig config;
      config.com[0].peer = &sink;
      sim::Boot(config);
      sim::Nanoseconds start = 0;
      sim::CallProgram([&] {
        LinkSettings.PortNumber = 1;
        LinkSettings.BaudRate = baud;
        OpenLink();
        HookTimer();
        start = sim::Now();
        for (int i = 0; i < bytes; ++i) SendByteRaw(static_cast<uint8_t>(i));
        UnhookTimer();
      });
      sim::AdvanceTime(10 * sim::kMillisecond);
      const double took = static_cast<double>(sink.lastAt - start) / 1e6;
      const double bound = bytes * 11.0 * 1000.0 / baud;
      std::printf("%-7d %7d %12.3f %12.3f %8.4f%s\n", baud, bytes, took, bound, took / bound,
                  sink.taken == static_cast<size_t>(bytes) ? "" : "  (bytes lost!)");
    }
  }
  return 0;
}

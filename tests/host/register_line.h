// The far end of a serial line under a host build's stand-in OS (tests/linux/, tests/windows/):
// a simulated register, the bytes in the OS's queue that leave the PC one character time apart,
// and the register's bytes that reach the PC one character time after it sends them. Times are
// microseconds on the stand-in's clock, which moves only when the stand-in moves it.
#pragma once
#include <stdint.h>

#include <memory>
#include <vector>

#include "cashreg/cash_register.h"

namespace hostfake {

struct Pending {
  int64_t at;
  uint8_t byte;
};

class RegisterLine final : public sim::PeerLink {
 public:
  explicit RegisterLine(int64_t& clock) : clock_(clock) {}

  int64_t characterTime = 573;  // 11 bits at 19200
  std::vector<Pending> toPc;    // from the register: each is there from its time on
  std::vector<Pending> fromPc;  // in the OS's queue: each leaves the line at its time
  bool cts = false, dsr = false;
  int64_t wake = -1;
  std::unique_ptr<cashreg::CashRegister> reg;

  // A register with `scenario` on the line.
  void Plug(const cashreg::Scenario& scenario);
  // A byte from the PC, to leave after those queued.
  void Queue(uint8_t byte);
  // The register's bytes that have reached the PC.
  size_t Arrived() const;
  // Runs the line up to `to`: bytes leaving the PC reach the register in `format`, the
  // register's wakes come.
  void Advance(int64_t to, const sim::LineFormat& format);

  sim::Nanoseconds Now() const override { return clock_ * 1000; }
  void SendByte(uint8_t byte) override { toPc.push_back({clock_ + characterTime, byte}); }
  void SetCts(bool on) override { cts = on; }
  void SetDsr(bool on) override { dsr = on; }
  void WakeAt(sim::Nanoseconds at) override { wake = (at + 999) / 1000; }

 private:
  int64_t& clock_;
};

}  // namespace hostfake

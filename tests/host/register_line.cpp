#include "tests/host/register_line.h"

#include <algorithm>

namespace hostfake {

void RegisterLine::Plug(const cashreg::Scenario& scenario) {
  reg = std::make_unique<cashreg::CashRegister>(scenario);
  reg->Connect(*this);
}

void RegisterLine::Queue(uint8_t byte) {
  const int64_t start = fromPc.empty() ? clock_ : fromPc.back().at;
  fromPc.push_back({start + characterTime, byte});
}

size_t RegisterLine::Arrived() const {
  size_t count = 0;
  for (const Pending& p : toPc)
    if (p.at <= clock_) ++count;
  return count;
}

void RegisterLine::Advance(int64_t to, const sim::LineFormat& format) {
  for (;;) {
    int64_t next = to + 1;
    if (!fromPc.empty()) next = std::min(next, fromPc.front().at);
    if (wake >= 0) next = std::min(next, wake);
    if (next > to) break;
    clock_ = next;
    if (!fromPc.empty() && fromPc.front().at == next) {
      const uint8_t byte = fromPc.front().byte;
      fromPc.erase(fromPc.begin());
      reg->ReceiveByte(byte, format);
    }
    if (wake == next) {
      wake = -1;
      reg->Wake();
    }
  }
  clock_ = std::max(clock_, to);
}

}  // namespace hostfake

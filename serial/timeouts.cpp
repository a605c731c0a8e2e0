// The link's timeouts in timer ticks, from the settings' seconds: the one rule of every build
// (DOS and the simulated PC count the ticks in their timer handler, a host on its clock).
#include "serial/serial.h"

// Ticks for a number of seconds as an extended-precision product would give them: 18.2 held
// with a 64-bit significand m = 18.2 * 2^59 + 0.4 (the nearest, a little above 18.2), the
// product s * m rounded to 64 significant bits, then rounded up to whole ticks.
//
// s * m = N * 2^59 + r with N = 18.2 s and r = 0.4 s. When s is not a multiple of 5, 18.2 s
// is at least 0.2 from a whole number, far beyond the rounding error: the result is the exact
// ceiling. When it is, N is whole and the product keeps a fraction only if r survives the
// rounding to 64 bits, which drops k = bitlength(N) - 5 low bits: r stays when it is above half
// of 2^k (r < 2^k, so a tie goes to the even value N * 2^59, without fraction).
uint16_t SecondsToTicks(uint16_t seconds) {
  if (seconds == 0) return 0;
  const uint32_t fifths = 91u * seconds;  // 18.2 s = fifths / 5
  if (fifths % 5 != 0) return static_cast<uint16_t>((fifths + 4) / 5);
  const uint32_t whole = fifths / 5;          // at least 91 from here on
  const uint32_t residue = 2u * seconds / 5;  // 0.4 s
  unsigned bits = 0;
  while ((whole >> bits) != 0) ++bits;
  const uint32_t half = 1u << (bits - 5 - 1);
  return static_cast<uint16_t>(whole + (residue > half ? 1 : 0));
}

uint16_t TimeoutTicks(Timeout timeout) {
  return SecondsToTicks(timeout == Timeout::Send ? LinkSettings.SendTimeoutSeconds
                                                 : LinkSettings.ReceiveTimeoutSeconds);
}

void LoadTimeouts() {
  LinkState.SendTimeoutTicks = TimeoutTicks(Timeout::Send);
  LinkState.ReceiveTimeoutTicks = TimeoutTicks(Timeout::Receive);
}

// The command-line form of a register scenario.
#include <stdint.h>

#include <string>

#include "cashreg/cash_register.h"

namespace cashreg {
namespace {

// Whole unsigned decimal number, no sign, no blanks, at most `limit`.
bool ReadDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit also keeps the multiplication from overflowing, since v never
    // goes on above the limit. With limit 255, "256" runs 2, 25, 256 and is refused at the last
    // digit.
    if (v > limit) return false;
  }
  value = v;
  return true;
}

// A byte in decimal (0..255) or as 0x followed by one or two hex digits.
bool ReadByte(const std::string& text, uint8_t& byte) {
  // A bare "0x" is too short for this branch; it goes to the decimal reading, which refuses the
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string digits = text.substr(2);
    // Two digits at most keep v within 255, so the cast below loses nothing: "0x4f" gives 4, then
    // 4 * 16 + 15 = 79.
    if (digits.size() > 2) return false;
    unsigned v = 0;
    for (char c : digits) {
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      v = v * 16 + d;
    }
    byte = static_cast<uint8_t>(v);
    return true;
  }
  uint64_t v;
  if (!ReadDecimal(text, 255, v)) return false;
  byte = static_cast<uint8_t>(v);
  return true;
}

// A duration: a whole number followed by ns, us, ms or s; at most an hour.
bool ReadDuration(const std::string& text, sim::Nanoseconds& ns) {
  struct Unit {
    const char* suffix;
    uint64_t scale;
  };
  // "s" must stay last, because the other suffixes end in it too: tried first, it would cut
  // "800ms" to "800m", which is no number.
  static const Unit kUnits[] = {{"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
  constexpr uint64_t kLimit = 3'600'000'000'000ull;
  for (const Unit& unit : kUnits) {
    const std::string suffix = unit.suffix;
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string number = text.substr(0, text.size() - suffix.size());
    uint64_t v;
    // Dividing the limit by the scale bounds the number before it is multiplied, so the product
    // never passes an hour: "3600s" is taken, "3601s" is not. Once a suffix matches, a bad number
    // fails at once and no other unit is tried.
    if (!ReadDecimal(number, kLimit / unit.scale, v)) return false;
    ns = static_cast<sim::Nanoseconds>(v * unit.scale);
    return true;
  }
  return false;
}

}  // namespace

bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error) {
  // Items are collected here and copied to the caller only after the last one is accepted, so a
  // failure sets the error and leaves the caller's scenario as it was.
  Scenario result;
  // One flag for each group of keys that exclude each other: ack, nak, silent and other share
  // answerSet, and the four cts keys share ctsSet. So "ack,nak" is refused just like "ack,ack".
  bool answerSet = false, ctsSet = false, noiseSet = false, delaySet = false, baudSet = false,
       hangupSet = false;
  if (text.empty()) {
    error = "empty scenario";
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t eq = item.find('=');
    // Without '=' eq is npos, and the whole item becomes the key.
    const std::string key = item.substr(0, eq);
    // Kept apart from the value because "noise" and "noise=" differ: the first is complete, the
    // second has an empty value that ReadByte refuses.
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? item.substr(eq + 1) : std::string();
    // Returns false every time, so that a caller can set the error and leave in one statement.
    const auto fail = [&](const std::string& why) {
      error = "scenario item \"" + item + "\": " + why;
      return false;
    };
    const auto once = [&](bool& set, const char* what) {
      if (set) return fail(std::string(what) + " given twice");
      set = true;
      return true;
    };

    // Also reached for a trailing comma: "ack," leaves start at the end of the text, and the next
    // item is empty.
    if (item.empty()) {
      error = "empty item in scenario \"" + text + "\"";
      return false;
    } else if (key == "ack" || key == "nak" || key == "silent") {
      if (hasValue) return fail("takes no value");
      if (!once(answerSet, "the answer")) return false;
      result.answer = key == "ack" ? Answer::Ack : key == "nak" ? Answer::Nak : Answer::None;
    } else if (key == "other") {
      if (!once(answerSet, "the answer")) return false;
      if (!ReadByte(value, result.otherByte)) return fail("expected a byte, e.g. other=0x00");
      result.answer = Answer::Other;
    } else if (key == "cts") {
      if (!once(ctsSet, "CTS")) return false;
      if (value == "on")
        result.cts = CtsMode::On;
      else if (value == "never")
        result.cts = CtsMode::Never;
      else
        return fail("expected cts=on or cts=never");
    } else if (key == "cts-drop") {
      if (!once(ctsSet, "CTS")) return false;
      uint64_t k;
      // Zero is accepted here, unlike in cts-pause and hangup, which count from 1.
      if (!ReadDecimal(value, UINT32_MAX, k)) return fail("expected a byte count, e.g. cts-drop=5");
      result.cts = CtsMode::DropAfter;
      result.ctsDropAfter = static_cast<uint32_t>(k);
    } else if (key == "cts-pause") {
      if (!once(ctsSet, "CTS")) return false;
      const size_t slash = value.find('/');
      uint64_t k;
      // The order matters: the slash must be known before the value is cut at it, and k is set
      // only once ReadDecimal succeeds. "20/300ms" gives k = 20 and a pause of 300,000,000 ns.
      if (slash == std::string::npos || !ReadDecimal(value.substr(0, slash), UINT32_MAX, k) ||
          k == 0 || !ReadDuration(value.substr(slash + 1), result.ctsPause))
        return fail("expected a byte count from 1 and a duration, e.g. cts-pause=20/300ms");
      result.cts = CtsMode::Pause;
      // The count shares its field with cts-drop, and the pause shares its field with cts-late.
      // The common ctsSet flag keeps two such items from overwriting each other.
      result.ctsDropAfter = static_cast<uint32_t>(k);
    } else if (key == "cts-late") {
      if (!once(ctsSet, "CTS")) return false;
      if (!ReadDuration(value, result.ctsPause))
        return fail("expected a duration, e.g. cts-late=300ms");
      result.cts = CtsMode::Late;
    } else if (key == "hangup") {
      if (!once(hangupSet, "the hang-up")) return false;
      uint64_t k;
      if (!ReadDecimal(value, UINT32_MAX, k) || k == 0)
        return fail("expected a byte count from 1, e.g. hangup=40");
      result.hangupAfter = static_cast<uint32_t>(k);
    } else if (key == "noise") {
      if (!once(noiseSet, "noise")) return false;
      result.noise = true;
      // Without a value, noiseByte keeps the default that Scenario gives it.
      if (hasValue && !ReadByte(value, result.noiseByte))
        return fail("expected a byte, e.g. noise=0x41");
    } else if (key == "delay") {
      if (!once(delaySet, "the delay")) return false;
      if (!ReadDuration(value, result.answerDelay))
        return fail("expected a duration with unit ns, us, ms or s, e.g. delay=800ms");
    } else if (key == "baud") {
      if (!once(baudSet, "the speed")) return false;
      uint64_t baud;
      // Any whole speed in the range passes, not just the standard rates; SpeedConstant is
      // stricter for a real device.
      if (!ReadDecimal(value, 115200, baud) || baud == 0)
        return fail("expected a speed 1..115200, e.g. baud=19200");
      result.baud = static_cast<uint32_t>(baud);
    } else {
      return fail(
          "unknown; expected ack, nak, other=B, silent, cts=on|never, cts-drop=N, cts-pause=N/T, "
          "cts-late=T, noise[=B], delay=T, baud=N, hangup=N");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  scenario = result;
  return true;
}

}  // namespace cashreg

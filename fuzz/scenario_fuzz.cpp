// Fuzz target: the register scenario parser (kasa-sim --scenario, tolvek-sim kasa=). The input
// is the scenario text. Checked against a reference reading of the scenario grammar (items
// joined by commas, each kind at most once), and a scenario read back from its canonical text
// is the same scenario; a refused text leaves the scenario as it was and gives a reason.
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <set>
#include <string>

#include "cashreg/cash_register.h"
#include "fuzz/check.h"

namespace {

using cashreg::Answer;
using cashreg::CtsMode;
using cashreg::Scenario;
using fuzzcheck::Finding;
using fuzzcheck::Printable;

constexpr uint64_t kHourNs = 3'600'000'000'000ull;

// Decimal digits only, value at most `limit`.
std::optional<uint64_t> Decimal(const std::string& text, uint64_t limit) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const size_t first = text.find_first_not_of('0');
  const std::string digits = first == std::string::npos ? "0" : text.substr(first);
  // Nineteen digits are at most 9999999999999999999, which fits 64 bits, so stoull cannot throw
  // for overflow. Leading zeros were dropped first and are not counted.
  if (digits.size() > 19) return std::nullopt;
  const uint64_t value = std::stoull(digits);
  if (value > limit) return std::nullopt;
  return value;
}

// Decimal 0..255, or 0x / 0X and one or two hexadecimal digits.
std::optional<uint8_t> Byte(const std::string& text) {
  // "0x1F" is 31. A bare "0x" or a longer "0x123" misses this branch and is refused by Decimal
  // because of the "x".
  if (text.size() >= 3 && text.size() <= 4 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    const std::string digits = text.substr(2);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    return static_cast<uint8_t>(std::stoul(digits, nullptr, 16));
  }
  const std::optional<uint64_t> value = Decimal(text, 255);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

// A whole number and a unit (ns, us, ms, s), at most an hour.
std::optional<sim::Nanoseconds> Duration(const std::string& text) {
  uint64_t scale = 0;
  size_t unitLength = 2;
  const std::string last2 = text.size() >= 2 ? text.substr(text.size() - 2) : "";
  // The two-letter units must be tried before the plain "s", because "5ms" ends in "s" as well. A
  // unit without a number leaves an empty count, which Decimal refuses.
  if (last2 == "ns")
    scale = 1;
  else if (last2 == "us")
    scale = 1'000;
  else if (last2 == "ms")
    scale = 1'000'000;
  else if (!text.empty() && text.back() == 's')
    scale = 1'000'000'000, unitLength = 1;
  else
    return std::nullopt;
  const std::optional<uint64_t> count = Decimal(text.substr(0, text.size() - unitLength), kHourNs);
  // Comparing with the quotient keeps the product below from overflowing: for seconds the quotient
  // is 3600, so "3600s" passes and "3601s" does not.
  if (!count || *count > kHourNs / scale) return std::nullopt;
  return static_cast<sim::Nanoseconds>(*count * scale);
}

// Works through the items from left to right, filling in a default Scenario. The first bad item
// refuses the whole text, so a partly filled scenario is never returned.
std::optional<Scenario> Reference(const std::string& text) {
  if (text.empty()) return std::nullopt;
  Scenario s;
  std::set<std::string> kinds;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // The last item runs to the end of the text. After a trailing comma it is empty, so "ack," is
    // refused below.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const size_t eq = item.find('=');
    // Only the first "=" splits an item; without one, the whole item is the key.
    const std::string key = item.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? item.substr(eq + 1) : "";
    // Keys that set the same property share a kind, so "ack,nak" and "cts=on,cts-drop=5" are
    // refused as repeats even though their keys differ.
    const std::string kind = key == "ack" || key == "nak" || key == "silent" || key == "other"
                                 ? "answer"
                             : key == "cts-drop" || key == "cts-pause" || key == "cts-late" ? "cts"
                                                                                            : key;
    if (item.empty() || !kinds.insert(kind).second) return std::nullopt;
    if (key == "ack" || key == "nak" || key == "silent") {
      if (hasValue) return std::nullopt;
      s.answer = key == "ack" ? Answer::Ack : key == "nak" ? Answer::Nak : Answer::None;
    } else if (key == "other") {
      // "other" and "other=" both arrive with an empty value, which Byte refuses.
      const std::optional<uint8_t> b = Byte(value);
      if (!b) return std::nullopt;
      s.answer = Answer::Other, s.otherByte = *b;
    } else if (key == "cts") {
      if (value != "on" && value != "never") return std::nullopt;
      s.cts = value == "on" ? CtsMode::On : CtsMode::Never;
    } else if (key == "cts-drop") {
      // The limit makes the narrowing to 32 bits lossless. Zero is accepted here, unlike in
      // cts-pause and hangup.
      const std::optional<uint64_t> k = Decimal(value, UINT32_MAX);
      if (!k) return std::nullopt;
      s.cts = CtsMode::DropAfter, s.ctsDropAfter = static_cast<uint32_t>(*k);
    } else if (key == "cts-pause") {
      // A byte count from 1, a slash, a duration.
      const size_t slash = value.find('/');
      if (slash == std::string::npos) return std::nullopt;
      const std::optional<uint64_t> k = Decimal(value.substr(0, slash), UINT32_MAX);
      const std::optional<sim::Nanoseconds> pause = Duration(value.substr(slash + 1));
      if (!k || *k == 0 || !pause) return std::nullopt;
      // The count shares ctsDropAfter with cts-drop, and the duration shares ctsPause with
      // cts-late. They cannot clash, since a text holds only one item of the cts kind.
      s.cts = CtsMode::Pause, s.ctsDropAfter = static_cast<uint32_t>(*k), s.ctsPause = *pause;
    } else if (key == "cts-late") {
      const std::optional<sim::Nanoseconds> late = Duration(value);
      if (!late) return std::nullopt;
      s.cts = CtsMode::Late, s.ctsPause = *late;
    } else if (key == "hangup") {
      const std::optional<uint64_t> k = Decimal(value, UINT32_MAX);
      if (!k || *k == 0) return std::nullopt;
      s.hangupAfter = static_cast<uint32_t>(*k);
    } else if (key == "noise") {
      s.noise = true;
      // A bare "noise" keeps the default noise byte, while "noise=" has an empty value and is
      // refused.
      if (hasValue) {
        const std::optional<uint8_t> b = Byte(value);
        if (!b) return std::nullopt;
        s.noiseByte = *b;
      }
    } else if (key == "delay") {
      const std::optional<sim::Nanoseconds> d = Duration(value);
      if (!d) return std::nullopt;
      s.answerDelay = *d;
    } else if (key == "baud") {
      // Zero is refused because Canonical uses it to mean that no baud item was given.
      const std::optional<uint64_t> baud = Decimal(value, 115200);
      if (!baud || *baud == 0) return std::nullopt;
      s.baud = static_cast<uint32_t>(*baud);
    } else {
      return std::nullopt;
    }
    if (comma == std::string::npos) return s;
    start = comma + 1;
  }
}

// Writes a text that must parse back to the same scenario. The answer comes first, so the later
// items can each start with a comma. Durations are written in nanoseconds, which loses nothing to
// rounding: 2ms becomes 2000000ns.
std::string Canonical(const Scenario& s) {
  std::string text;
  switch (s.answer) {
    case Answer::Ack:
      text = "ack";
      break;
    case Answer::Nak:
      text = "nak";
      break;
    case Answer::None:
      text = "silent";
      break;
    case Answer::Other:
      text = "other=" + std::to_string(s.otherByte);
      break;
  }
  // CtsMode::On is not written, so reading back relies on a text without a cts item meaning On.
  if (s.cts == CtsMode::Never) text += ",cts=never";
  if (s.cts == CtsMode::DropAfter) text += ",cts-drop=" + std::to_string(s.ctsDropAfter);
  if (s.cts == CtsMode::Pause)
    text +=
        ",cts-pause=" + std::to_string(s.ctsDropAfter) + "/" + std::to_string(s.ctsPause) + "ns";
  if (s.cts == CtsMode::Late) text += ",cts-late=" + std::to_string(s.ctsPause) + "ns";
  if (s.hangupAfter != 0) text += ",hangup=" + std::to_string(s.hangupAfter);
  if (s.noise) text += ",noise=" + std::to_string(s.noiseByte);
  text += ",delay=" + std::to_string(s.answerDelay) + "ns";
  if (s.baud != 0) text += ",baud=" + std::to_string(s.baud);
  return text;
}

std::string Describe(const Scenario& s) {
  // Canonical omits the other byte and the noise byte when they are not in use, but Same compares
  // them anyway, so they are added here to make such a difference visible.
  return "{" + Canonical(s) + ", other byte " + std::to_string(s.otherByte) + ", noise byte " +
         std::to_string(s.noiseByte) + "}";
}

// Compares fields even when the chosen mode does not use them. A field added to Scenario has to be
// added here too, or the checks will not notice a difference in it.
bool Same(const Scenario& a, const Scenario& b) {
  return a.answer == b.answer && a.otherByte == b.otherByte && a.cts == b.cts &&
         a.ctsDropAfter == b.ctsDropAfter && a.ctsPause == b.ctsPause &&
         a.hangupAfter == b.hangupAfter && a.noise == b.noise && a.noiseByte == b.noiseByte &&
         a.answerDelay == b.answerDelay && a.baud == b.baud;
}

// A scenario no text gives, to see that a refusal leaves it alone.
Scenario Sentinel() {
  Scenario s;
  s.answer = Answer::Other;
  s.otherByte = 0xA5;
  s.ctsDropAfter = 77;
  s.ctsPause = 5;
  s.hangupAfter = 9;
  // Duration yields no negative value, so this field alone sets the sentinel apart from every
  // scenario Reference can return.
  s.answerDelay = -1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const std::string text(reinterpret_cast<const char*>(input), size);
  // Starting from the sentinel also tests accepted texts: fields the text does not mention must
  // end up at their defaults, as in Reference, not keep the sentinel's values.
  Scenario got = Sentinel();
  std::string error;
  const bool accepted = cashreg::ParseScenario(text, got, error);
  const std::optional<Scenario> expected = Reference(text);
  if (accepted != expected.has_value())
    Finding("\"" + Printable(text) + "\" " + (accepted ? "accepted" : "refused (" + error + ")") +
            ", expected " + (expected ? "accepted" : "refused"));
  if (!accepted) {
    if (error.empty()) Finding("\"" + Printable(text) + "\" refused without a reason");
    if (!Same(got, Sentinel())) Finding("a refused scenario changed the result");
    return 0;
  }
  // Past the checks above both readers have accepted the text, so expected holds a value. This
  // relies on Finding not returning.
  if (!Same(got, *expected))
    Finding("\"" + Printable(text) + "\" gave " + Describe(got) + ", expected " +
            Describe(*expected));
  // A fresh sentinel, not a copy of got, so that a field lost in the canonical text or left unset
  // by the parser shows up as a difference.
  Scenario again = Sentinel();
  // The parse has to come first in this condition, since Same looks at what it stored in again.
  if (!cashreg::ParseScenario(Canonical(got), again, error) || !Same(again, got))
    Finding("\"" + Canonical(got) + "\" does not read back as " + Describe(got));
  return 0;
}

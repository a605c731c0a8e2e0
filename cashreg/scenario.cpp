// The command-line form of a register scenario: a table of its items, each with the kind it
// sets (given at most once) and what its value means.
#include <stdint.h>

#include <string>

#include "cashreg/cash_register.h"

namespace cashreg {
namespace {

// Whole unsigned decimal number, no sign, no blanks, at most `limit`.
bool ReadDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
  // `value` is written only on success. Leading zeros are accepted, so "007" reads as 7.
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit stops long input before `v` can wrap, given the limits used in
    // this file. With limit 255, "256" goes 2, 25, 256 and is refused.
    if (v > limit) return false;
  }
  value = v;
  return true;
}

// A byte in decimal (0..255) or as 0x followed by one or two hex digits.
bool ReadByte(const std::string& text, uint8_t& byte) {
  // A bare "0x" is too short for this branch and falls to the decimal reader, which refuses the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string digits = text.substr(2);
    // Two digits at most keep `v` within 255, so the cast below loses nothing: "0x41" gives 4 * 16
    // + 1 = 65.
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
  // "s" has to come last, because "300ms" ends in "s" too. Matched there first, it would leave
  // "300m", which is no number, and the duration would be refused.
  static const Unit kUnits[] = {{"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
  constexpr uint64_t kLimit = 3'600'000'000'000ull;
  for (const Unit& unit : kUnits) {
    const std::string suffix = unit.suffix;
    // The text must be longer than the suffix, so a unit without a number never matches.
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string number = text.substr(0, text.size() - suffix.size());
    uint64_t v;
    // Dividing the limit by the scale bounds the number before the multiplication, so the product
    // stays within an hour: at most 3600 for s, 3,600,000 for ms.
    if (!ReadDecimal(number, kLimit / unit.scale, v)) return false;
    ns = static_cast<sim::Nanoseconds>(v * unit.scale);
    return true;
  }
  return false;
}

// The kinds of item, each given at most once, as the refusal names them.
enum class Kind : uint8_t { Answer, Cts, Hangup, Noise, Delay, Baud };
// Indexed by Kind, so the order must follow the enum. Its length also sizes the `given` array in
// ParseScenario, so a new kind needs a name here.
constexpr const char* kKindNames[] = {"the answer", "CTS",       "the hang-up",
                                      "noise",      "the delay", "the speed"};

// One row of the item table. Rows with takesNoValue may leave `expected` null because their apply
// returns true in every case, so the refusal text is not read.
struct Item {
  const char* key;
  Kind kind;
  bool takesNoValue;
  const char* expected;  // what the refusal of a value that does not fit says
  // Sets what the item means; false when its value does not fit.
  bool (*apply)(Scenario& scenario, bool hasValue, const std::string& value);
};

// Rows that share a Kind exclude each other: "ack,nak" is refused as the answer given twice. Keys
// are compared whole, so "cts" does not catch "cts-drop" and the order of the rows is free.
const Item kItems[] = {
    {"ack", Kind::Answer, true, nullptr,
     [](Scenario& s, bool, const std::string&) {
       s.answer = Answer::Ack;
       return true;
     }},
    {"nak", Kind::Answer, true, nullptr,
     [](Scenario& s, bool, const std::string&) {
       s.answer = Answer::Nak;
       return true;
     }},
    {"silent", Kind::Answer, true, nullptr,
     [](Scenario& s, bool, const std::string&) {
       s.answer = Answer::None;
       return true;
     }},
    {"other", Kind::Answer, false, "expected a byte, e.g. other=0x00",
     [](Scenario& s, bool, const std::string& v) {
       // Setting the field before the value is checked does no harm, as apply works on a copy that
       // a refusal throws away. A missing value arrives as an empty string and fails in ReadByte.
       s.answer = Answer::Other;
       return ReadByte(v, s.otherByte);
     }},
    {"cts", Kind::Cts, false, "expected cts=on or cts=never",
     [](Scenario& s, bool, const std::string& v) {
       // Any other word sets On for the moment, and the next line then refuses it.
       s.cts = v == "never" ? CtsMode::Never : CtsMode::On;
       return v == "on" || v == "never";
     }},
    {"cts-drop", Kind::Cts, false, "expected a byte count, e.g. cts-drop=5",
     [](Scenario& s, bool, const std::string& v) {
       uint64_t k;
       // Zero is accepted here, unlike in cts-pause and hangup.
       if (!ReadDecimal(v, UINT32_MAX, k)) return false;
       s.cts = CtsMode::DropAfter;
       s.ctsDropAfter = static_cast<uint32_t>(k);
       return true;
     }},
    {"cts-pause", Kind::Cts, false,
     "expected a byte count from 1 and a duration, e.g. cts-pause=20/300ms",
     [](Scenario& s, bool, const std::string& v) {
       const size_t slash = v.find('/');
       uint64_t k;
       // The slash test must come first, since both substr calls rely on a real position.
       // "20/300ms" gives ctsDropAfter 20 and ctsPause 300,000,000.
       if (slash == std::string::npos || !ReadDecimal(v.substr(0, slash), UINT32_MAX, k) ||
           k == 0 || !ReadDuration(v.substr(slash + 1), s.ctsPause))
         return false;
       s.cts = CtsMode::Pause;
       s.ctsDropAfter = static_cast<uint32_t>(k);
       return true;
     }},
    {"cts-late", Kind::Cts, false, "expected a duration, e.g. cts-late=300ms",
     [](Scenario& s, bool, const std::string& v) {
       s.cts = CtsMode::Late;
       // The delay shares ctsPause with cts-pause. The two cannot meet, being of the same kind.
       return ReadDuration(v, s.ctsPause);
     }},
    {"hangup", Kind::Hangup, false, "expected a byte count from 1, e.g. hangup=40",
     [](Scenario& s, bool, const std::string& v) {
       uint64_t k;
       // Zero is refused because hangupAfter 0 means that the register stays.
       if (!ReadDecimal(v, UINT32_MAX, k) || k == 0) return false;
       s.hangupAfter = static_cast<uint32_t>(k);
       return true;
     }},
    {"noise", Kind::Noise, false, "expected a byte, e.g. noise=0x41",
     [](Scenario& s, bool hasValue, const std::string& v) {
       s.noise = true;
       // Plain "noise" keeps the default byte, while "noise=" has an empty value and is refused.
       // This is why hasValue is passed apart from the value.
       return !hasValue || ReadByte(v, s.noiseByte);
     }},
    {"delay", Kind::Delay, false, "expected a duration with unit ns, us, ms or s, e.g. delay=800ms",
     [](Scenario& s, bool, const std::string& v) { return ReadDuration(v, s.answerDelay); }},
    {"baud", Kind::Baud, false, "expected a speed 1..115200, e.g. baud=19200",
     [](Scenario& s, bool, const std::string& v) {
       uint64_t baud;
       // Any speed in the range passes, standard or not. Zero is refused because in Scenario it
       // stands for accepting any speed.
       if (!ReadDecimal(v, 115200, baud) || baud == 0) return false;
       s.baud = static_cast<uint32_t>(baud);
       return true;
     }},
};

const Item* Find(const std::string& key) {
  for (const Item& item : kItems)
    if (key == item.key) return &item;
  return nullptr;
}

}  // namespace

bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error) {
  // Starts from the defaults, not from the caller's `scenario`, so an item left out gets its
  // default even if the caller had set it.
  Scenario result;
  bool given[sizeof(kKindNames) / sizeof(kKindNames[0])] = {};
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
    // Without "=", eq is npos and the key is the whole item. Only the first "=" splits, so later
    // ones stay in the value.
    const std::string key = item.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? item.substr(eq + 1) : std::string();
    const auto fail = [&](const std::string& why) {
      error = "scenario item \"" + item + "\": " + why;
      return false;
    };
    // Catches a doubled comma and also a trailing one: after "ack," the start equals the text's
    // length, and substr gives an empty string there.
    if (item.empty()) {
      error = "empty item in scenario \"" + text + "\"";
      return false;
    }
    const Item* found = Find(key);
    if (found == nullptr)
      return fail(
          "unknown; expected ack, nak, other=B, silent, cts=on|never, cts-drop=N, cts-pause=N/T, "
          "cts-late=T, noise[=B], delay=T, baud=N, hangup=N");
    if (found->takesNoValue && hasValue) return fail("takes no value");
    bool& once = given[static_cast<size_t>(found->kind)];
    if (once)
      return fail(std::string(kKindNames[static_cast<size_t>(found->kind)]) + " given twice");
    once = true;
    if (!found->apply(result, hasValue, value)) return fail(found->expected);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Reached only when every item was accepted, so the caller never gets half a scenario.
  scenario = result;
  return true;
}

}  // namespace cashreg

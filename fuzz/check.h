// What the fuzz targets share: how a finding ends the run, and readable forms of byte strings
// for its report.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "text/text.h"

namespace fuzzcheck {

// A result that breaks a rule: the reason on stderr, then abort (libFuzzer keeps the input).
[[noreturn]] void Finding(const std::string& what);

// Bytes as C-like text: printable ASCII as is, the rest as \xHH.
std::string Printable(const std::string& bytes);
std::string Printable(const std::vector<uint8_t>& bytes);

// A string's bytes as the program's text view (the first 255 bytes).
inline TextView ViewOf(const std::string& s) {
  return TextView{reinterpret_cast<const uint8_t*>(s.data()),
                  static_cast<uint8_t>(s.size() < 255 ? s.size() : 255)};
}

}  // namespace fuzzcheck

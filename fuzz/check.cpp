// Findings and their printable forms.
#include "fuzz/check.h"

#include <stdio.h>
#include <stdlib.h>

namespace fuzzcheck {

void Finding(const std::string& what) {
  fprintf(stderr, "\n==== fuzz finding: %s\n\n", what.c_str());
  abort();
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be negative as a char and print as eight hex
    // digits.
    const unsigned char b = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so a backslash in the result marks an escape.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

std::string Printable(const std::vector<uint8_t>& bytes) {
  return Printable(std::string(bytes.begin(), bytes.end()));
}

}  // namespace fuzzcheck

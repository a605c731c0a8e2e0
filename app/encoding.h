// The encoding a data file is read in: one choice for the command line (--encoding), --check
// and the window's preview and run.
#pragma once
#include <stdint.h>

namespace host {

// Guess: no --encoding, the bytes as they are once the file looks like a DOS file; Cp852:
// --encoding cp852, the bytes as they are without a guess; Utf8, Cp1250: converted to code
// page 852 on the way.
enum class Encoding : uint8_t { Guess, Cp852, Utf8, Cp1250 };

// The value of --encoding that chooses `encoding` ("utf-8", "cp1250", "cp852"; "" for Guess,
// which is no option at all).
const char* EncodingOption(Encoding encoding);

}  // namespace host

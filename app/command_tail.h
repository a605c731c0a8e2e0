// The DOS program's arguments on a host (options.cpp): the command line's arguments after the
// options, as platform::ArgumentCount and platform::Argument give them to the run.
#pragma once
#include <stdint.h>

#include <string>

#include "text/text.h"

namespace host {

// The command tail's arguments as platform::ArgumentCount and platform::Argument give them.
uint8_t TailArgumentCount();
TextView TailArgument(uint8_t n);

// The DOS arguments: each argument whole, blanks and control bytes included (a host has no
// command tail to split), in code page 852; characters code page 852 lacks are shown as "?".
void SetCommandTail(int count, const char* const* arguments);
// When `name` is a view that starts an argument: true, with `utf8` the whole argument as typed
// (bytes that are no UTF-8 as they are; empty when it holds a character code page 852 lacks)
// and `name` widened to the argument (as far as 255 bytes hold it).
bool ArgumentSource(TextView& name, std::string& utf8);

}  // namespace host

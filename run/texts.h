// The operator texts that the core and the host application both write, each once: the run's
// own lines (run/) and the host's lines that say the same thing (app/). Code page 852; each
// is a function, so that a use costs the DOS build what the literal in its place would.
#pragma once
#include "text/text.h"

// Before the port's number: no port there ("Brak portu szeregowego 5").
constexpr TextView NoSerialPortText() {
  return "Brak portu szeregowego "_cp852;
}
// Before the data file's name: more lines than a block holds.
constexpr TextView TooManyRecordsText() {
  return "Za dużo rekordów w pliku "_cp852;
}

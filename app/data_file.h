// The data file on a host (data_file.cpp): opened, read in the chosen encoding and closed for
// the run, and what its reading found (what the file looks like, data beyond a database).
#pragma once
#include <stdint.h>

#include "app/file_guess.h"
#include "text/text.h"

namespace host {

uint16_t OpenDataFile(TextView name);
uint16_t ReadDataFile(uint8_t* buffer, uint16_t size, uint16_t& count);
uint16_t CloseDataFile();
// Bytes of the data file read so far (the position a failing read or close was made at), at
// most the data bound.
uint32_t DataFileBytesRead();
// What the file read last looks like (--check: a run would have stopped on it), and whether
// its data went on beyond what any database holds.
Guess DataFileGuess();
bool DataFileTooLong();
// The records of the data file the run names: its lines up to a Ctrl-Z (split at CR, CR LF,
// and with a conversion at LF too), counted anew (once the run refused it as too long); 0 when
// it cannot be read again.
uint32_t CountDataFileRecords();
// "Plik NAME wygląda na ...: użyj ..." for `guess`.
void WriteGuessLine(Text& line, Guess guess, TextView name);
// The line that says line `number`, the first beyond what a block holds, is empty (a record by
// the DOS rules, as every line is).
void WriteEmptyLineBeyondBlock(Text& line, uint32_t number);
// After "Za dużo rekordów w pliku NAME": that line when the run's line beyond the block was
// empty (a trailing empty line makes one record too many).
void WriteEmptyLineAdvice();

}  // namespace host

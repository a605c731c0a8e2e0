// What the operator is told (front.cpp: events to the run's front end, front.h): the lines,
// blocks of text, the record block's progress and the run's result.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "app/front.h"
#include "text/text.h"

namespace host {

// The front end of the run from here on (the console until a run names another).
void UseFront(const FrontEnd& front);
// One operator line (code page 852).
void Tell(TextView text, bool failure, Topic topic);
// An operator line about the run; WriteErrorLine: one that says why the run failed (on
// standard error on the console).
void WriteConsoleLine(TextView text);
void WriteErrorLine(TextView text);
// A block of UTF-8 text (--help, --version, --list, --check's listing); false when it could
// not be shown whole.
bool WriteText(const char* utf8, size_t length, bool failure = false);
// UTF-8 text (a path, a name) appended in code page 852, "?" for what it lacks.
void AppendConverted(Text& text, const char* utf8);
// An operator line made of a code page 852 text, a UTF-8 path and an optional text after it;
// `failure`: a line that says why the run failed.
void WriteLineWithPath(TextView before, const char* utf8Path, TextView after, bool failure = false,
                       Topic topic = Topic::Run);
// Progress of the record block: `blockBytes` bytes start to go; each one the device took; no
// progress shown any more.
void ProgressBegin(uint32_t blockBytes);
void ProgressByteSent();
void ProgressEnds();
// The progress in words: "Wysłano N z M bajtów bloku (P%)" (`total` above 0).
std::string ProgressWords(uint32_t sent, uint32_t total);
// The time the block still takes at the rate so far, as ", zostało ok. M:SS" after
// `elapsedMicroseconds` of it; "" until enough of it went to tell, and once it all went.
std::string TimeLeftWords(uint32_t sent, uint32_t total, int64_t elapsedMicroseconds);
// Bytes of the block the device took, and the block's length (0 before it began). Safe from a
// signal handler.
void ProgressCounts(uint32_t& sent, uint32_t& total);
void ResetProgress();
// How the run ended, its last event.
void TellResult(const RunOutcome& outcome);

}  // namespace host

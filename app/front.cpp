// The events of a run, to the front end that drives it (front.h), and the record block's counts
// that the Ctrl-C policy reads.
#include "app/front.h"

#include "app/code_pages.h"
#include "app/operator_lines.h"

namespace host {

namespace {

const FrontEnd* Front = &kConsoleFront;

struct BlockRecord {
  volatile uint32_t sent;   // bytes of the block the device took
  volatile uint32_t total;  // bytes of the block, 0 before it began
};
BlockRecord Block;

}  // namespace

void UseFront(const FrontEnd& front) {
  Front = &front;
}

void Tell(TextView text, bool failure, Topic topic) {
  Front->line(text, failure, topic);
}

void WriteConsoleLine(TextView text) {
  Tell(text, false, Topic::Run);
}

void WriteErrorLine(TextView text) {
  Tell(text, true, Topic::Run);
}

bool WriteText(const char* utf8, size_t length, bool failure) {
  return Front->text(utf8, length, failure);
}

void AppendConverted(Text& text, const char* utf8) {
  for (char c : Utf8ToCp852(utf8).bytes) AppendByte(text, static_cast<uint8_t>(c));
}

void WriteLineWithPath(TextView before, const char* utf8Path, TextView after, bool failure,
                       Topic topic) {
  Text line;
  Clear(line);
  Append(line, before);
  AppendConverted(line, utf8Path);
  Append(line, after);
  Tell(View(line), failure, topic);
}

void ProgressBegin(uint32_t blockBytes) {
  Block.sent = 0;
  Block.total = blockBytes;
  Front->blockBegins(blockBytes);
}

void ProgressByteSent() {
  const uint32_t sent = Block.sent + 1;
  Block.sent = sent;
  if (Block.total == 0 || sent > Block.total) return;
  Front->blockByte(sent, Block.total);
}

void ProgressEnds() {
  Front->progressEnds();
}

void ProgressCounts(uint32_t& sent, uint32_t& total) {
  sent = Block.sent;
  total = Block.total;
}

void ResetProgress() {
  Block.sent = 0;
  Block.total = 0;
}

void TellResult(const RunOutcome& outcome) {
  Front->result(outcome);
}

}  // namespace host

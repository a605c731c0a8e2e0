// The console of a host build (host.h): operator lines as UTF-8, one whole line at a time, on
// standard output, and the lines that say why a run failed on standard error; the progress line
// on standard error while the block goes out, when standard error is a terminal.
#include <signal.h>

#include <string>

#include "platform/host/code_pages.h"
#include "platform/host/host.h"

namespace host {

namespace {

constexpr int64_t kRedrawMicroseconds = 250000;  // the line is rewritten at most this often
constexpr uint32_t kEstimateAfter = 16;          // bytes before the time left is shown
constexpr size_t kWidestLine = 96;

struct ProgressRecord {
  bool checked, enabled;
  uint32_t sent;   // bytes of the block the device took
  uint32_t total;  // bytes of the block
  int64_t blockStart, lastDraw;
  volatile sig_atomic_t shownWidth;  // characters of the line on the terminal, 0 when none
};
ProgressRecord Progress;

constexpr char kBlanks[] = "                ";
constexpr size_t kBlanksLength = sizeof(kBlanks) - 1;

size_t Characters(const std::string& utf8) {
  size_t count = 0;
  for (char c : utf8)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  return count;
}

void DrawProgress(uint32_t block, uint32_t total, int64_t now) {
  // From the line's start, over what it showed before.
  std::string line = "\r" + ProgressWords(block, total);
  if (block >= kEstimateAfter && block < total) {
    const int64_t left = (now - Progress.blockStart) * (total - block) / block / 1000000;
    line += ", zostało ok. " + std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") +
            std::to_string(left % 60);
  }
  const size_t width = Characters(line) - 1;
  if (static_cast<size_t>(Progress.shownWidth) > width)
    line.append(static_cast<size_t>(Progress.shownWidth) - width, ' ');
  Progress.shownWidth = 0;
  sys::WriteError(line.data(), line.size());
  Progress.shownWidth = static_cast<sig_atomic_t>(width < kWidestLine ? width : kWidestLine);
  Progress.lastDraw = now;
}

}  // namespace

std::string ProgressWords(uint32_t sent, uint32_t total) {
  return "Wysłano " + std::to_string(sent) + " z " + std::to_string(total) + " bajtów bloku (" +
         std::to_string(static_cast<uint64_t>(sent) * 100 / total) + "%)";
}

void WriteConsoleLine(TextView text) {
  ProgressErase();
  std::string line = Cp852ToUtf8(text.bytes, text.length);
  line += '\n';
  (void)sys::WriteOutput(line.data(), line.size());
}

void WriteErrorLine(TextView text) {
  ProgressErase();
  std::string line = Cp852ToUtf8(text.bytes, text.length);
  line += '\n';
  sys::WriteError(line.data(), line.size());
}

void AppendConverted(Text& text, const char* utf8) {
  for (char c : Utf8ToCp852(utf8).bytes) AppendByte(text, static_cast<uint8_t>(c));
}

void WriteLineWithPath(TextView before, const char* utf8Path, TextView after, bool failure) {
  Text line;
  Clear(line);
  Append(line, before);
  AppendConverted(line, utf8Path);
  Append(line, after);
  if (failure)
    WriteErrorLine(View(line));
  else
    WriteConsoleLine(View(line));
}

void ResetProgress() {
  Progress.checked = false;
  Progress.enabled = false;
  Progress.sent = 0;
  Progress.total = 0;
  Progress.shownWidth = 0;
}

void ProgressBegin(uint32_t blockBytes) {
  if (!Progress.checked) {
    Progress.checked = true;
    Progress.enabled = sys::ErrorStreamIsTerminal();
  }
  Progress.sent = 0;
  Progress.total = blockBytes;
}

void ProgressByteSent() {
  ++Progress.sent;
  if (!Progress.enabled || Progress.total == 0) return;
  const uint32_t block = Progress.sent;
  const uint32_t total = Progress.total;
  if (block > total) return;
  const int64_t now = sys::NowMicroseconds();
  if (block == 1) Progress.blockStart = now;
  if (block != total && block != 1 && now - Progress.lastDraw < kRedrawMicroseconds) return;
  DrawProgress(block, total, now);
}

void ProgressCounts(uint32_t& sent, uint32_t& total) {
  sent = Progress.sent;
  total = Progress.total;
}

void ProgressErase() {
  const sig_atomic_t width = Progress.shownWidth;
  if (width == 0) return;
  Progress.shownWidth = 0;
  // "\r", as many blanks as the line had, "\r".
  sys::WriteError("\r", 1);
  for (size_t left = static_cast<size_t>(width); left > 0;) {
    const size_t piece = left < kBlanksLength ? left : kBlanksLength;
    sys::WriteError(kBlanks, piece);
    left -= piece;
  }
  sys::WriteError("\r", 1);
}

}  // namespace host

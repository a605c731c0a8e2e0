// The console front of a host build (front.h): operator lines as UTF-8, one whole line at a
// time, on standard output, and the lines that say why a run failed on standard error; the
// progress line on standard error while the block goes out, when standard error is a terminal.
// Every handler is safe from a signal handler (no allocation): a termination request ends the
// process from there through them.
#include <signal.h>

#include <string>

#include "app/app.h"
#include "app/front.h"
#include "text/cp852_utf8.h"

namespace host {

namespace {

constexpr int64_t kRedrawMicroseconds = 250000;  // the line is rewritten at most this often
constexpr uint32_t kEstimateAfter = 16;          // bytes before the time left is shown
constexpr size_t kWidestLine = 96;

struct ProgressRecord {
  bool enabled;  // standard error is a terminal: the line is drawn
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
    const int64_t left =
        (now - Progress.blockStart) * (total - block) / block / sys::kMicrosecondsPerSecond;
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

// Erases the progress line if it is shown.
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

// `text` as UTF-8 with a line end into `out`, control bytes as "?" (no console line holds
// one, and none reaches a terminal): at most three bytes a character.
constexpr size_t kLineBytes = 3 * kTextCapacity + 1;
size_t Render(TextView text, char (&out)[kLineBytes]) {
  size_t used = 0;
  for (uint8_t i = 0; i < text.length; ++i) {
    const uint32_t cp = cp852::CodePoint(text.bytes[i], cp852::Controls::Question);
    if (cp < 0x80) {
      out[used++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[used++] = static_cast<char>(0xC0 | (cp >> 6));
      out[used++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[used++] = static_cast<char>(0xE0 | (cp >> 12));
      out[used++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[used++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out[used++] = '\n';
  return used;
}

void Line(TextView text, bool failure, Topic) {
  ProgressErase();
  char line[kLineBytes];
  const size_t length = Render(text, line);
  if (failure)
    sys::WriteError(line, length);
  else
    (void)sys::WriteOutput(line, length);
}

bool WholeText(const char* utf8, size_t length, bool failure) {
  ProgressErase();
  if (!failure) return sys::WriteOutput(utf8, length);
  sys::WriteError(utf8, length);
  return true;
}

void BlockBegins(uint32_t) {
  Progress.enabled = sys::ErrorStreamIsTerminal();
}

void BlockByte(uint32_t block, uint32_t total) {
  if (!Progress.enabled) return;
  const int64_t now = sys::NowMicroseconds();
  if (block == 1) Progress.blockStart = now;
  if (block != total && block != 1 && now - Progress.lastDraw < kRedrawMicroseconds) return;
  DrawProgress(block, total, now);
}

void Result(const RunOutcome&) {
  ProgressErase();
}

}  // namespace

std::string ProgressWords(uint32_t sent, uint32_t total) {
  return "Wysłano " + std::to_string(sent) + " z " + std::to_string(total) + " bajtów bloku (" +
         std::to_string(static_cast<uint64_t>(sent) * 100 / total) + "%)";
}

const FrontEnd kConsoleFront = {Line, WholeText, BlockBegins, BlockByte, ProgressErase, Result};

}  // namespace host

// The console front of a host build (front.h): operator lines as UTF-8, one whole line at a
// time, on standard output, and the lines that say why a run failed on standard error; the
// progress line on standard error while the block goes out, when standard error is a terminal:
// in the longest of its forms that fits the terminal's width (never wrapped), erased whole.
// The handlers an immediate end calls (the lines, the progress's end, the result) are safe from
// a signal handler (no allocation): a termination request ends the process from there through
// them. The progress line is drawn only on the run's thread (BlockByte), and allocates.
#include <signal.h>

#include <string>

#include "app/front.h"
#include "app/operator_lines.h"
#include "platform/host/host_system.h"
#include "text/cp852_utf8.h"
#include "text/utf8.h"

namespace host {

namespace {

constexpr int64_t kRedrawMicroseconds = 250000;  // the line is rewritten at most this often
constexpr uint32_t kEstimateAfter = 16;          // bytes before the time left is shown
constexpr size_t kUnknownColumns = 80;           // a terminal that does not say its width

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

// The first `room` characters of `utf8`.
std::string Cut(const std::string& utf8, size_t room) {
  size_t characters = 0;
  for (size_t i = 0; i < utf8.size(); ++i)
    if ((static_cast<uint8_t>(utf8[i]) & 0xC0) != 0x80 && characters++ == room)
      return utf8.substr(0, i);
  return utf8;
}

// The progress in the longest form that fits `room` characters: the words and the time left,
// the words alone, shorter words, the numbers, the percentage.
std::string FittedProgress(uint32_t block, uint32_t total, const std::string& timeLeft,
                           size_t room) {
  const std::string sent = std::to_string(block), whole = std::to_string(total);
  const std::string percent = std::to_string(static_cast<uint64_t>(block) * 100 / total) + "%";
  const std::string words = ProgressWords(block, total);
  const std::string forms[] = {words + timeLeft, words,
                               "Wysłano " + sent + " z " + whole + " (" + percent + ")",
                               sent + " z " + whole + " (" + percent + ")", percent};
  for (const std::string& form : forms)
    if (Characters(form) <= room) return form;
  return Cut(percent, room);
}

void DrawProgress(uint32_t block, uint32_t total, int64_t now) {
  const std::string timeLeft = TimeLeftWords(block, total, now - Progress.blockStart);
  // One column short of the terminal's width: a line that fills the last column wraps on some.
  const size_t columns = sys::ErrorStreamColumns();
  const size_t room = (columns > 0 ? columns : kUnknownColumns) - (columns == 1 ? 0 : 1);
  // From the line's start, over what it showed before.
  std::string line = "\r" + FittedProgress(block, total, timeLeft, room);
  const size_t width = Characters(line) - 1;
  const size_t shown = static_cast<size_t>(Progress.shownWidth);
  if (shown > width) line.append((shown < room ? shown : room) - width, ' ');
  Progress.shownWidth = 0;
  sys::WriteError(line.data(), line.size());
  Progress.shownWidth = static_cast<sig_atomic_t>(width);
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
// one, and none reaches a terminal), with no allocation.
constexpr size_t kLineBytes = utf8::kMostBytes * kTextCapacity + 1;
size_t Render(TextView text, char (&out)[kLineBytes]) {
  size_t used = 0;
  for (uint8_t i = 0; i < text.length; ++i)
    used +=
        utf8::EncodeUtf8(cp852::CodePoint(text.bytes[i], cp852::Controls::Question), out + used);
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

std::string TimeLeftWords(uint32_t sent, uint32_t total, int64_t elapsedMicroseconds) {
  if (sent < kEstimateAfter || sent >= total || elapsedMicroseconds <= 0) return "";
  const int64_t left = elapsedMicroseconds * (total - sent) / sent / sys::kMicrosecondsPerSecond;
  return ", zostało ok. " + std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") +
         std::to_string(left % 60);
}

const FrontEnd kConsoleFront = {Line, WholeText, BlockBegins, BlockByte, ProgressErase, Result};

}  // namespace host

// The bridge's files (bridge_outputs.h).
#include "cashreg/bridge_outputs.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace cashreg {
namespace {

// Turns the register's events into up to three files, with a separate helper that replaces a small
// file whole. An output whose path is empty keeps a null handle, and each writer tests for that
// first, so an unused output costs nothing. Open sets the limits before any writing. After that,
// events, notes and wire bytes are written or counted against those limits, and register bytes
// sent with the link closed gather into one pending note. Close settles that note and the left-out
// counts before it releases the handles.
bool OpenOutput(const std::string& path, const char* what, File& file, std::string& error) {
  if (path.empty()) return true;
  file.reset(fopen(path.c_str(), "wb"));
  if (!file) {
    error = std::string("cannot write the ") + what + " file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// The rename comes after fclose has succeeded, because buffered text may fail to reach the disk
// only at the close. Until then an existing file at `path` keeps its old content.
bool WriteWhole(const std::string& path, const std::string& text, const char* what,
                std::string& error) {
  const std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f || fprintf(f, "%s\n", text.c_str()) < 0 || fclose(f) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    error = std::string("cannot write the ") + what + " file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The log, the wire file and the listing, written as the register's events happen.

bool Outputs::Open(const BridgeOptions& options, std::string& error) {
  logLimit_ = options.logLimitBytes;
  wireLimit_ = options.wireLimitBytes;
  if (!OpenOutput(options.logFile, "log", log_, error) ||
      !OpenOutput(options.wireFile, "wire", wire_, error) ||
      !OpenOutput(options.listingFile, "listing", listing_, error))
    return false;
  if (listing_) fputs(ListingHead().c_str(), listing_.get());
  return true;
}

void Outputs::Logged(const CashRegister::Event& event) {
  if (!log_) return;
  // Dropped bytes produce no line each. They add up until another event, a note, a link change or
  // Close writes one line with the count and the time of the last byte.
  if (event.kind == CashRegister::EventKind::ToPc && !linkOpen_) {
    ++unsent_;
    unsentAt_ = event.at;
    return;
  }
  NoteUnsent();
  WriteLogLine(EventLine(event));
}

void Outputs::Note(sim::Nanoseconds at, const char* word, size_t count) {
  if (!log_) return;
  NoteUnsent();
  WriteLogLine(NoteLine(at, word, count));
}

void Outputs::LinkOpen(bool open) {
  // The pending count is written before the flag changes, so it stands in the log ahead of
  // whatever the new link carries.
  NoteUnsent();
  linkOpen_ = open;
}

void Outputs::ExchangeStarted() {
  if (!listing_) return;
  // Buffered lines must go out before the cut, or they would land in the emptied file. If the file
  // cannot be cut, the new head follows the old text.
  fflush(listing_.get());
  if (ftruncate(fileno(listing_.get()), 0) == 0) rewind(listing_.get());
  fputs(ListingHead().c_str(), listing_.get());
}

void Outputs::RecordTaken(size_t number, const uint8_t* record) {
  if (listing_) fputs(ListingLine(number, record).c_str(), listing_.get());
}

void Outputs::Wire(uint8_t byte) {
  if (!wire_) return;
  if (wireWritten_ < wireLimit_) {
    fputc(byte, wire_.get());
    ++wireWritten_;
  } else {
    ++wireLeftOut_;
  }
}

void Outputs::Flush() {
  for (size_t i = 0; i < 3; ++i)
    if (FILE* f = Files()[i]->get(); f && fflush(f) != 0 && errors_[i] == 0)
      errors_[i] = errno ? errno : EIO;
}

bool Outputs::Close(const CashRegister& reg, const BridgeOptions& options, std::string& error,
                    sim::Nanoseconds now) {
  // This may itself add to logLeftOut_, so it runs before that count is written.
  NoteUnsent();
  // The notes of what the limits left out come last, whatever the log's own limit.
  if (log_ && wireLeftOut_ > 0)
    fputs(NoteLine(now, "wire-left-out", wireLeftOut_).c_str(), log_.get());
  if (log_ && logLeftOut_ > 0)
    fputs(NoteLine(now, "log-left-out", logLeftOut_).c_str(), log_.get());
  if (listing_) fputs(reg.ListingSummary().c_str(), listing_.get());
  Flush();
  const std::string* paths[] = {&options.logFile, &options.wireFile, &options.listingFile};
  for (size_t i = 0; i < 3; ++i) {
    File& file = *Files()[i];
    if (!file) continue;
    errno = 0;
    if (ferror(file.get()) != 0 && errors_[i] == 0) errors_[i] = EIO;
    // release() gives up ownership first, so the deleter cannot close the file a second time.
    if (fclose(file.release()) != 0 && errors_[i] == 0) errors_[i] = errno ? errno : EIO;
    if (errors_[i] != 0 && error.empty())
      error = "cannot write " + *paths[i] + ": " + strerror(errors_[i]);
  }
  return error.empty();
}

std::string Outputs::NoteLine(sim::Nanoseconds at, const char* word, size_t count) {
  char line[96];
  // The remainder is padded to nine digits: 2,000,000 ns gives "0.002000000".
  snprintf(line, sizeof line, "%lld.%09lld %s %zu\n", static_cast<long long>(at / kSecond),
           static_cast<long long>(at % kSecond), word, count);
  return line;
}

void Outputs::WriteLogLine(const std::string& line) {
  if (!log_) return;
  // One line left out shuts the log for good. With 90 of 100 bytes used, a 20-byte line is
  // counted, and so is a 5-byte line after it.
  if (logLeftOut_ == 0 && logWritten_ + line.size() <= logLimit_) {
    fputs(line.c_str(), log_.get());
    logWritten_ += line.size();
  } else {
    logLeftOut_ += line.size();
  }
}

void Outputs::NoteUnsent() {
  if (unsent_ == 0) return;
  const size_t count = unsent_;
  unsent_ = 0;
  WriteLogLine(NoteLine(unsentAt_, "to-pc-dropped", count));
}

}  // namespace cashreg

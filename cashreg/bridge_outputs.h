// The files kasa-sim's bridge writes as the register's events happen: the log (every event and
// the bridge's own notes), the wire file (the PC's bytes) and the control listing, the log and
// the wire bounded with lines that say how much was left out; and a small file written whole
// (the port, the device path).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <memory>
#include <string>

#include "cashreg/bridge.h"
#include "cashreg/cash_register.h"

namespace cashreg {

constexpr sim::Nanoseconds kSecond = 1'000'000'000;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes `text` and a newline to `path` as a whole (via a rename), so a reader never sees half.
bool WriteWhole(const std::string& path, const std::string& text, const char* what,
                std::string& error);

// The log, the wire file and the listing, written as the register's events happen.
class Outputs final : public CashRegister::Sink {
 public:
  bool Open(const BridgeOptions& options, std::string& error);

  // A byte the register sends while no client is connected reaches nobody: it is counted and
  // logged as dropped, never as sent.
  void Logged(const CashRegister::Event& event) override;
  // A line of the bridge's own, with a count: "0.250000000 to-pc-dropped 4096".
  void Note(sim::Nanoseconds at, const char* word, size_t count);
  // Whether a client (or the device) is there to take the register's bytes.
  void LinkOpen(bool open);
  // A new exchange: the listing starts over (where the file can be cut).
  void ExchangeStarted() override;
  void RecordTaken(size_t number, const uint8_t* record) override;
  // The PC's bytes up to the wire file's limit; the rest only counted.
  void Wire(uint8_t byte);

  // Writes what the files hold; the first failure of each is kept with its own errno (later
  // calls, a poll's EINTR, would overwrite it).
  void Flush();
  // Ends the listing with its summary and closes the files; false when a write failed. A log
  // cut at its limit ends with one line that says how much was left out.
  bool Close(const CashRegister& reg, const BridgeOptions& options, std::string& error,
             sim::Nanoseconds now);

 private:
  static std::string NoteLine(sim::Nanoseconds at, const char* word, size_t count);
  // Whole lines up to the limit; from the first line that does not fit, none (the log stays a
  // prefix of the run), only counted.
  void WriteLogLine(const std::string& line);
  void NoteUnsent();

  std::array<File*, 3> Files() { return {&log_, &wire_, &listing_}; }

  File log_, wire_, listing_;
  int errors_[3] = {};  // the first write error of each file, in the order of Files()
  uint64_t wireLimit_ = 0;
  uint64_t wireWritten_ = 0;
  uint64_t wireLeftOut_ = 0;
  uint64_t logLimit_ = 0;
  uint64_t logWritten_ = 0;
  uint64_t logLeftOut_ = 0;
  bool linkOpen_ = false;
  size_t unsent_ = 0;  // bytes the register sent since the link closed, not yet noted
  sim::Nanoseconds unsentAt_ = 0;
};

}  // namespace cashreg

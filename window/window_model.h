// The window's state, apart from Windows: the data file and its preview, the port list with
// the ports that arrived while the window was open, the speed, the run's phase and what Cancel
// does now, the log and the result. The Win32 part (window/win32/) shows this record and
// forwards what the operator does; the run itself is the application's, which reports its lines,
// its progress and how it ended (a typed outcome) here.
//
// Principles of operation:
// - Send sends what the preview shows: it is possible only when a run would send the file
//   whole, and at the press the name in the field and the file's identity must be the ones the
//   preview read (SendNow); else nothing is sent and the preview is read again with a note. The
//   run carries the previewed block and refuses any other.
// - Cancel follows the command line's Ctrl-C policy: before the block the run ends and nothing
//   is sent; once the block has begun the first press lets it end, a second ends at once.
// - The result line and the advice are the window's own words, chosen from the run's outcome
//   (host::RunOutcome), never from the wording of a run's line. The log keeps the run's lines as
//   the command line writes them, each with its time.
// - A new file, port or speed clears the last result and the bar.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/encoding.h"
#include "app/front.h"
#include "app/port_list.h"
#include "app/spreadsheet.h"

namespace window {

// How a run and its preview read the file: its encoding (--encoding) and its spreadsheet
// reading (--csv, --unquote), as the request carries them. Nothing taken: the bytes as they
// are, with the guesses.
struct FileReading {
  host::Encoding encoding = host::Encoding::Guess;
  host::SpreadsheetReading spreadsheet{};
};
bool operator==(const FileReading& a, const FileReading& b);

// What the system says of a file, to tell whether it is still the one the preview read: size,
// modification and change time, and the file's number on its volume.
struct FileIdentity {
  bool known;  // the file could be looked at
  uint64_t size, modified, changed, index;
  uint32_t volume;
  bool operator==(const FileIdentity&) const = default;
};

struct PortEntry {
  host::SerialPortInfo port;
  bool fresh;  // it appeared while the window was open
};

enum class Phase : uint8_t { Idle, Reading, Sending };

// What pressing Cancel (Esc) does at this moment.
enum class CancelAction : uint8_t {
  Close,            // no run: the window closes
  StopBeforeBlock,  // the run ends before the block, nothing is sent
  LetBlockEnd,      // the block goes on whole, the run ends after it
  EndAtOnce,        // the run ends now; the register may hold part of the block
};

// What the operator may use now.
struct Enabled {
  bool file, browse, port, refresh, speed, paced, convert, send, cancel, saveLog;
};

// How the progress bar and the taskbar button show the block: nothing (no block going and no
// result), its progress, held (a Cancel let the block end and waits for the second press), a
// run that failed; `sent` of `total` (the block's last count after a run; a failure before the
// block shows a whole bar, 1 of 1).
enum class ProgressState : uint8_t { None, Normal, Held, Failed };
struct ProgressLook {
  ProgressState state;
  uint32_t sent, total;
};

class WindowModel {
 public:
  // ---- The data file and its preview ----
  // A file chosen (typed, browsed, dropped, given as the argument): its preview is to be read.
  // Refused (false) while a run goes.
  bool ChooseFile(const std::string& utf8Path);
  const std::string& File() const { return file_; }
  // The reading taken for this file (Konwertuj); a new file starts with none.
  const FileReading& Reading() const { return reading_; }
  // Konwertuj offers what the preview found a reason for, one step a press, each combined
  // with those taken before: the encoding the file looks like it is in; a CSV read with the
  // separator guessed; where the first lines tell neither, ";" and then in turn ","; a TAB
  // file's fields with the spreadsheet's quotes taken off. False when there is nothing to
  // offer (or no preview to offer it from).
  bool ConversionOffered() const;
  // The button's text: what a press takes ("&Konwertuj" when nothing is offered).
  std::string ConvertLabel() const;
  // The operator took the offer: the preview is read again with it.
  void TakeConversion();
  // The preview's reading started (Reading) and what it found, with the file's identity as it
  // was read; `lines` are what the reading told when it stopped on the file.
  void PreviewStarted();
  void PreviewRead(const host::CheckReport& report, const std::vector<std::string>& lines,
                   const FileIdentity& identity);
  // A preview is to be read (a file chosen, a conversion taken, the file found changed) and
  // none is being read.
  bool PreviewWanted() const;
  const host::CheckReport& Preview() const { return preview_; }
  // Record `row`'s rate as the window shows it: the letter, "spacja", or that it is a control
  // byte (no hex in the window).
  std::string RateText(size_t row) const;
  // What the preview says in words: the notes (the lines of a stop, then --check's notes) and
  // its verdict.
  const std::vector<std::string>& PreviewNotes() const { return notes_; }
  std::string PreviewVerdict() const;

  // ---- Ports and speed ----
  // The ports present now (the port finder's list). The first list chooses the remembered port
  // when it is present; a later one marks the ports that were not there before as fresh and
  // selects the last of them.
  void PortsFound(const std::vector<host::SerialPortInfo>& ports);
  void RememberPort(const std::string& device) { remembered_ = device; }
  const std::vector<PortEntry>& Ports() const { return ports_; }
  // The entry's text in the list: the port, " (nowy)" when fresh, and its name as the system's
  // device list gives it (no \Device path).
  std::string PortText(size_t index) const;
  // -1: none selected.
  int SelectedPort() const { return selected_; }
  void SelectPort(int index);
  std::string SelectedDevice() const;
  // "" when there are ports, else one line: none found, and what to do.
  std::string NoPortLine() const;
  // 9600 or 19200; anything else leaves the speed as it was.
  void SetSpeed(uint32_t baud);
  uint32_t Speed() const { return speed_; }
  // Paced: one byte a timer tick, for a register that loses bytes at the line's full speed.
  void SetPaced(bool paced) { paced_ = paced; }
  bool Paced() const { return paced_; }

  // ---- The run ----
  bool CanSend() const;
  // Send pressed with `nameNow` in the field and the file as `identityNow`: true when that is
  // what the preview read, so the run may start; else nothing is to be sent, the preview is to
  // be read again (PreviewWanted) and the status says why.
  bool SendNow(const std::string& nameNow, const FileIdentity& identityNow);
  // The run started at `clock` ("12:34:56", for the log).
  void RunStarted(const std::string& clock);
  // Bytes of the block the device took, and the block's length (0 before it began), at
  // `microseconds` of a monotonic clock (for the time left).
  void RunProgress(uint32_t sent, uint32_t total, int64_t microseconds = 0);
  // One line of the run, as the command line writes it, at `clock`.
  void RunLine(const std::string& line, const std::string& clock = "");
  // The run ended at `clock` (the advice goes to the log with it).
  void RunEnded(const host::RunOutcome& outcome, const std::string& clock = "");
  Phase CurrentPhase() const { return phase_; }
  CancelAction CancelNow() const;
  // Cancel pressed: what it does (CancelNow before the press).
  CancelAction CancelPressed();
  // The status text beside the progress bar.
  std::string StatusText() const;
  ProgressLook Progress() const;
  // One sentence of what to do next ("" when none): after a run, or while a Cancel holds the
  // block.
  const std::string& Advice() const { return advice_; }
  // True when the last run failed (the window sounds the system's error).
  bool Failed() const { return failed_; }
  // Every line of every run since the window opened, oldest first.
  const std::vector<std::string>& Log() const { return log_; }
  // The text of the Cancel button.
  std::string CancelLabel() const;

  Enabled WhatIsEnabled() const;

 private:
  void ClearResult();
  // The reading a press of Konwertuj takes now, when there is an offer.
  bool Offer(FileReading& next) const;
  // The file chosen again, its reading kept (it changed, or a run found another block).
  void ReadAgain(const std::string& file);

  std::string file_;
  FileReading reading_;
  bool previewReady_ = false;
  bool previewWanted_ = false;
  host::CheckReport preview_{};
  FileIdentity identity_{};
  std::vector<std::string> notes_;

  std::vector<PortEntry> ports_;
  bool portsListed_ = false;
  int selected_ = -1;
  std::string remembered_;
  uint32_t speed_ = 19200;
  bool paced_ = false;

  Phase phase_ = Phase::Idle;
  std::string runDevice_;  // the port of the run going or last ended
  uint32_t sent_ = 0, total_ = 0;
  int64_t blockStart_ = 0, lastProgress_ = 0;
  int cancelPresses_ = 0;
  std::vector<std::string> log_;
  std::string result_, advice_;
  bool failed_ = false;
};

}  // namespace window

// The window's state, apart from Windows: the data file and its preview, the port list with
// the ports that arrived while the window was open, the speed, the run's phase and what Cancel
// does now, the log and the result line. The Win32 part (window/win32/) shows this record and
// forwards what the operator does; the run itself is the application's, which reports its lines,
// its progress and its end here.
//
// Principles of operation:
// - Send is possible only when a run would send the file whole: its preview read it and found
//   nothing a run refuses, a port is selected, and no run is going.
// - Cancel follows the command line's Ctrl-C policy: before the block the run ends and nothing
//   is sent; during the block the first press lets the block end, a second ends at once.
// - The result line is the run's own line that says how it ended; the advice after it is one
//   sentence of what to do next.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "app/check.h"
#include "app/port_list.h"

namespace window {

// The conversion a run and its preview read the file with: none (the bytes as they are, with
// the guesses), or what --encoding names.
enum class Conversion : uint8_t { None, Utf8, Cp1250 };
// The --encoding value of a conversion ("" for none).
const char* EncodingOption(Conversion conversion);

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
// failure), its progress, held (a Cancel let the block end and waits for the second press), a
// run that failed; `sent` of `total` bytes (the block's last count after a run).
enum class ProgressState : uint8_t { None, Normal, Held, Failed };
struct ProgressLook {
  ProgressState state;
  uint32_t sent, total;
};

class WindowModel {
 public:
  // ---- The data file and its preview ----
  // A file chosen (typed, browsed, dropped, given as the argument): its preview is to be read.
  void ChooseFile(const std::string& utf8Path);
  const std::string& File() const { return file_; }
  Conversion FileConversion() const { return conversion_; }
  // The conversion the preview found a reason for (Utf8 or Cp1250), None when there is none.
  Conversion OfferedConversion() const;
  // The operator took the offered conversion: the preview is read again with it.
  void TakeConversion();
  // The preview's reading started (Reading) and what it found; `lines` are what the reading
  // told when it stopped on the file (it cannot be opened, a wrong format, a bad character).
  void PreviewStarted();
  void PreviewRead(const host::CheckReport& report, const std::vector<std::string>& lines);
  bool PreviewReady() const { return previewReady_; }
  const host::CheckReport& Preview() const { return preview_; }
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
  // The entry's text in the list: the port as --list writes it, " (nowy)" when fresh.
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
  // --paced: one byte a timer tick, for a register that loses bytes at the line's full speed.
  void SetPaced(bool paced) { paced_ = paced; }
  bool Paced() const { return paced_; }

  // ---- The run ----
  bool CanSend() const;
  void RunStarted();
  // Bytes of the block the device took, and the block's length (0 before it began).
  void RunProgress(uint32_t sent, uint32_t total);
  // One line of the run, as the command line writes it; `failure`: one that says why the run
  // failed (the command line's standard error).
  void RunLine(const std::string& line, bool failure, host::Topic topic = host::Topic::Run);
  void RunEnded(int status);
  Phase CurrentPhase() const { return phase_; }
  CancelAction CancelNow() const;
  // Cancel pressed: what it does (CancelNow before the press).
  CancelAction CancelPressed();
  // The status text beside the progress bar.
  std::string StatusText() const;
  ProgressLook Progress() const;
  // After a run: how it ended in the run's own words, and one sentence of what to do next.
  const std::string& ResultLine() const { return result_; }
  const std::string& Advice() const { return advice_; }
  int LastStatus() const { return status_; }
  // Every line of every run since the window opened, oldest first.
  const std::vector<std::string>& Log() const { return log_; }
  // The text of the Cancel button.
  std::string CancelLabel() const;

  Enabled WhatIsEnabled() const;

 private:
  std::string file_;
  Conversion conversion_ = Conversion::None;
  bool previewReady_ = false;
  host::CheckReport preview_{};
  std::vector<std::string> notes_;

  std::vector<PortEntry> ports_;
  bool portsListed_ = false;
  int selected_ = -1;
  std::string remembered_;
  uint32_t speed_ = 19200;
  bool paced_ = false;

  Phase phase_ = Phase::Idle;
  uint32_t sent_ = 0, total_ = 0;
  int cancelPresses_ = 0;
  bool blockSeen_ = false;
  std::vector<std::string> runOutput_, runFailures_;  // this run's lines, by stream
  std::vector<std::string> log_;
  std::string result_, advice_;
  int status_ = -1;
};

}  // namespace window

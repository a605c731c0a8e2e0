// The window's state (window_model.h).
#include "window/window_model.h"

#include "app/front.h"
#include "app/operator_lines.h"

namespace window {

namespace {

// The run's notice after a first Cancel during the block: not how the run ended.
constexpr char kBlockGoesOn[] = "Przerwanie: blok zostanie dokończony";

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

// What to do next after a line that ends a run, where the manual says it.
struct Advice {
  const char* start;     // the line starts so
  const char* contains;  // and holds this ("" for any)
  const char* advice;
};
constexpr Advice kAdvice[] = {
    {"Program zakończony bezbłędnie", "", "Kasa przyjęła cały blok: sprawdź wydruk kontrolny."},
    {"Timeout nadawania do drukarki", "", "Kasa nie przyjęła bajtu: sprawdź kasę, kabel i port."},
    {"Timeout odbierania z drukarki", "",
     "Kasa nie odpowiedziała: sprawdź port, szybkość i kabel."},
    {"Kasa odpowiedziała NAK", "",
     "Kasa nie jest gotowa do odbioru bazy: przygotuj ją i wyślij ponownie."},
    {"Niepoprawna odpowiedź z kasy", "",
     "Zła szybkość albo zakłócenia na łączu: sprawdź szybkość ustawioną w kasie."},
    {"Urządzenie ", "jest zajęte", "Zamknij program, który używa tego portu, i wyślij ponownie."},
    {"Brak portu szeregowego", "", "Podłącz przejściówkę, naciśnij Odśwież i wybierz port."},
    {"Utracono połączenie z urządzeniem", "",
     "Przejściówkę odłączono w czasie pracy: podłącz ją, wyślij ponownie i sprawdź wydruk "
     "kontrolny."},
    {"Przerwano natychmiast: kasa otrzymała", "",
     "Kasa ma tylko część bloku: wyślij bazę ponownie."},
    {"Urządzenie ", "nie wysłało ostatnich bajtów", "Sprawdź wydruk kontrolny."},
};

std::string AdviceFor(const std::string& line) {
  for (const Advice& advice : kAdvice)
    if (StartsWith(line, advice.start) && line.find(advice.contains) != std::string::npos)
      return advice.advice;
  return "";
}

// When a Cancel before the block ended the run, the run writes no line that says so.
constexpr char kStoppedBeforeBlock[] = "Przerwano, zanim cokolwiek wysłano do kasy";

}  // namespace

const char* EncodingOption(Conversion conversion) {
  switch (conversion) {
    case Conversion::Utf8:
      return "utf-8";
    case Conversion::Cp1250:
      return "cp1250";
    case Conversion::None:
      break;
  }
  return "";
}

// ---- The data file and its preview ----

void WindowModel::ChooseFile(const std::string& utf8Path) {
  file_ = utf8Path;
  conversion_ = Conversion::None;
  previewReady_ = false;
  preview_ = {};
  notes_.clear();
}

Conversion WindowModel::OfferedConversion() const {
  if (!previewReady_ || conversion_ != Conversion::None) return Conversion::None;
  switch (preview_.guess) {
    case host::Guess::Utf8Bom:
    case host::Guess::Utf8:
    case host::Guess::LfOnlyUtf8:
      return Conversion::Utf8;
    case host::Guess::Cp1250:
      return Conversion::Cp1250;
    default:
      return Conversion::None;
  }
}

void WindowModel::TakeConversion() {
  const Conversion offered = OfferedConversion();
  if (offered == Conversion::None) return;
  const std::string file = file_;
  ChooseFile(file);
  conversion_ = offered;
}

void WindowModel::PreviewStarted() {
  phase_ = Phase::Reading;
  previewReady_ = false;
}

void WindowModel::PreviewRead(const host::CheckReport& report,
                              const std::vector<std::string>& lines) {
  phase_ = Phase::Idle;
  previewReady_ = true;
  preview_ = report;
  // Why the reading stopped first, as --check shows it above its listing.
  notes_ = lines;
  notes_.insert(notes_.end(), report.notes.begin(), report.notes.end());
  // Refused before the file was read: the last line says why.
  if (preview_.verdict.empty() && !lines.empty()) preview_.verdict = lines.back();
}

std::string WindowModel::PreviewVerdict() const {
  return previewReady_ ? preview_.verdict : "";
}

// ---- Ports and speed ----

void WindowModel::PortsFound(const std::vector<host::SerialPortInfo>& ports) {
  const std::string current = portsListed_ ? SelectedDevice() : remembered_;
  std::vector<PortEntry> entries;
  int fresh = -1, keep = -1;
  for (const host::SerialPortInfo& port : ports) {
    PortEntry entry{port, false};
    bool known = false;
    for (const PortEntry& before : ports_)
      if (before.port.device == port.device) {
        known = true;
        entry.fresh = before.fresh;
      }
    if (portsListed_ && !known) {
      entry.fresh = true;
      fresh = static_cast<int>(entries.size());
    }
    if (port.device == current) keep = static_cast<int>(entries.size());
    entries.push_back(entry);
  }
  ports_ = entries;
  // A port just plugged in is the one the operator wants; else the one chosen before; a port
  // that is gone is not chosen.
  if (fresh >= 0)
    selected_ = fresh;
  else if (keep >= 0)
    selected_ = keep;
  else
    selected_ = ports_.empty() ? -1 : 0;
  portsListed_ = true;
}

std::string WindowModel::PortText(size_t index) const {
  if (index >= ports_.size()) return "";
  std::string text = host::PortLine(ports_[index].port);
  if (ports_[index].fresh) text += " (nowy)";
  return text;
}

void WindowModel::SelectPort(int index) {
  if (index >= -1 && index < static_cast<int>(ports_.size())) selected_ = index;
}

std::string WindowModel::SelectedDevice() const {
  return selected_ >= 0 ? ports_[static_cast<size_t>(selected_)].port.device : "";
}

std::string WindowModel::NoPortLine() const {
  if (!portsListed_ || !ports_.empty()) return "";
  return std::string(host::kNoSerialPort) + ": podłącz przejściówkę i naciśnij Odśwież";
}

void WindowModel::SetSpeed(uint32_t baud) {
  if (baud == 9600 || baud == 19200) speed_ = baud;
}

// ---- The run ----

bool WindowModel::CanSend() const {
  return phase_ == Phase::Idle && previewReady_ && !preview_.refused && selected_ >= 0;
}

void WindowModel::RunStarted() {
  phase_ = Phase::Sending;
  sent_ = total_ = 0;
  cancelPresses_ = 0;
  blockSeen_ = false;
  runOutput_.clear();
  runFailures_.clear();
  result_.clear();
  advice_.clear();
  status_ = -1;
}

void WindowModel::RunProgress(uint32_t sent, uint32_t total) {
  if (phase_ != Phase::Sending) return;
  sent_ = sent;
  total_ = total;
  if (total > 0) blockSeen_ = true;
}

void WindowModel::RunLine(const std::string& line, bool failure, host::Topic topic) {
  log_.push_back(line);
  if (phase_ != Phase::Sending) return;
  if (!failure && topic != host::Topic::Break) runOutput_.push_back(line);
  if (failure && !StartsWith(line, kBlockGoesOn)) runFailures_.push_back(line);
}

void WindowModel::RunEnded(int status) {
  if (phase_ != Phase::Sending) return;
  phase_ = Phase::Idle;
  status_ = status;
  const std::string lastOutput = runOutput_.empty() ? "" : runOutput_.back();
  if (status == 0) {
    // The last line of the standard output; a warning after it gives its advice instead.
    result_ = lastOutput;
    advice_ = AdviceFor(result_);
    for (const std::string& line : runFailures_)
      if (!AdviceFor(line).empty()) advice_ = AdviceFor(line);
  } else if (status == 255) {
    result_ = runFailures_.empty() ? kStoppedBeforeBlock : runFailures_.back();
    advice_ = AdviceFor(result_);
  } else {
    result_ = runFailures_.empty() ? lastOutput : runFailures_.front();
    advice_ = AdviceFor(result_);
  }
  if (!advice_.empty()) log_.push_back(advice_);
}

CancelAction WindowModel::CancelNow() const {
  if (phase_ != Phase::Sending) return CancelAction::Close;
  if (cancelPresses_ > 0) return CancelAction::EndAtOnce;
  return blockSeen_ ? CancelAction::LetBlockEnd : CancelAction::StopBeforeBlock;
}

CancelAction WindowModel::CancelPressed() {
  const CancelAction action = CancelNow();
  if (phase_ == Phase::Sending) ++cancelPresses_;
  return action;
}

std::string WindowModel::StatusText() const {
  switch (phase_) {
    case Phase::Reading:
      return "Czytanie pliku...";
    case Phase::Idle:
      if (!result_.empty()) return result_;
      if (file_.empty()) return "Wybierz plik danych";
      return "";  // the preview's verdict stands above
    case Phase::Sending:
      break;
  }
  std::string text = total_ > 0 ? host::ProgressWords(sent_, total_) : "Łączenie z kasą...";
  if (cancelPresses_ > 0 && blockSeen_)
    text += "; blok zostanie dokończony: naciśnij Przerwij ponownie, aby przerwać natychmiast";
  else if (cancelPresses_ > 0)
    text += "; przerywanie...";
  return text;
}

ProgressLook WindowModel::Progress() const {
  ProgressLook look{ProgressState::None, sent_, total_};
  if (phase_ == Phase::Sending && total_ > 0)
    look.state = cancelPresses_ > 0 ? ProgressState::Held : ProgressState::Normal;
  else if (phase_ != Phase::Sending && status_ > 0)
    look.state = ProgressState::Failed;
  return look;
}

std::string WindowModel::CancelLabel() const {
  switch (CancelNow()) {
    case CancelAction::Close:
      return "&Zamknij";
    case CancelAction::EndAtOnce:
      return "Przerwij &natychmiast";
    default:
      return "&Przerwij";
  }
}

Enabled WindowModel::WhatIsEnabled() const {
  const bool idle = phase_ == Phase::Idle;
  Enabled enabled{};
  enabled.file = enabled.browse = idle;
  enabled.port = idle && !ports_.empty();
  enabled.refresh = enabled.speed = enabled.paced = idle;
  enabled.convert = idle && OfferedConversion() != Conversion::None;
  enabled.send = CanSend();
  enabled.cancel = true;
  enabled.saveLog = idle && !log_.empty();
  return enabled;
}

}  // namespace window

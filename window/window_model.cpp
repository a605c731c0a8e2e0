// The window's state (window_model.h).
#include "window/window_model.h"

#include "app/code_pages.h"
#include "app/front.h"
#include "app/operator_lines.h"
#include "run/run.h"
#include "text/cp852_utf8.h"

namespace window {

namespace {

using host::Ending;
using host::FileRefusal;

// When the file is not the one the preview read: nothing was sent.
constexpr char kFileChanged[] = "Plik zmienił się po odczytaniu podglądu: nic nie wysłano";
constexpr char kLookAgain[] = "Sprawdź podgląd i naciśnij Wyślij ponownie.";

std::string Number(uint64_t value) {
  return std::to_string(value);
}

// "N z M bajtów bloku".
std::string OfBlock(uint32_t bytes, uint32_t total) {
  return Number(bytes) + " z " + Number(total) + " bajtów bloku";
}

// The high four bits pick the first digit and the low four the second, so 0x15 gives digits 1 and
// 5 and reads "0x15". Both indexes stay within 0 to 15, the length of the table.
std::string Hex(uint8_t byte) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 15];
}

// Why a data file was refused (the result line after "Nie wysłano: ") and the advice.
void FileWords(const host::RunOutcome& outcome, std::string& reason, std::string& advice) {
  // Each named refusal sets both strings and returns. Format, None and a value without a case
  // leave the switch and get the general words below, so both strings are set on every path.
  switch (outcome.file) {
    case FileRefusal::Missing:
      reason = "nie ma takiego pliku";
      advice = "Wybierz plik przyciskiem Przeglądaj.";
      return;
    case FileRefusal::BadName:
      reason = "nazwa pliku ma znak, którego program nie obsługuje";
      advice = "Zmień nazwę pliku (bez znaków spoza polskiego alfabetu) i wybierz go ponownie.";
      return;
    case FileRefusal::NotAFile:
      reason = "to folder albo plik, którego nie można czytać";
      advice = "Wybierz plik z nazwami i stawkami przyciskiem Przeglądaj.";
      return;
    case FileRefusal::Empty:
      reason = "plik jest pusty";
      advice = "Zapisz w pliku nazwy i stawki, po jednej w wierszu, i wybierz go ponownie.";
      return;
    case FileRefusal::TooManyRecords:
      // A count of 0 means the exact number is not known, and the text then says "ponad" (more
      // than) and the limit instead of a number.
      reason = "plik ma " +
               (outcome.records > 0 ? Number(outcome.records) : "ponad " + Number(kMaxRecords)) +
               " rekordów, a kasa przyjmuje najwyżej " + Number(kMaxRecords);
      advice = "Podziel plik na części po najwyżej " + Number(kMaxRecords) +
               " wierszy i wyślij każdą osobno.";
      return;
    case FileRefusal::Encoding:
      reason = "plik jest zapisany w innym kodowaniu";
      advice = "Naciśnij Konwertuj, sprawdź podgląd i naciśnij Wyślij.";
      return;
    case FileRefusal::Csv:
      reason = "pola pliku rozdziela ; lub , zamiast tabulatora";
      advice = "Naciśnij Konwertuj, sprawdź podgląd i naciśnij Wyślij.";
      return;
    case FileRefusal::Binary:
      reason = "to nie jest plik tekstowy";
      advice = "Wybierz plik z nazwami i stawkami zapisany jako tekst.";
      return;
    case FileRefusal::LfOnly:
      reason = "wiersze pliku kończą się samym LF";
      advice = "Zapisz plik z końcami wierszy CR LF (jak w Notatniku).";
      return;
    case FileRefusal::ChangedWhileRead:
      reason = "plik zmieniał się w trakcie czytania";
      advice = "Poczekaj, aż inny program skończy go zapisywać, i naciśnij Wyślij ponownie.";
      return;
    case FileRefusal::ReadError:
      reason = "błąd odczytu pliku (kod " + Number(outcome.status) + ")";
      advice = "Sprawdź dysk albo skopiuj plik w inne miejsce i wybierz go ponownie.";
      return;
    case FileRefusal::Format:
    case FileRefusal::None:
      break;
  }
  // Reached by Format and None, and by a refusal added later without a case of its own.
  reason = "błędny format pliku";
  advice = "Każdy wiersz to nazwa, tabulator i stawka; sprawdź pierwszy wiersz pliku.";
}

// The window's words for how a run on `port` ended: the result line and what to do next.
void Words(const host::RunOutcome& o, const std::string& port, uint32_t baud, std::string& result,
           std::string& advice) {
  // Every case sets both result and advice, because the caller passes its own fields and old text
  // would otherwise stay on screen. Ending::Other and unnamed values reach the line with the
  // status code at the end.
  switch (o.ending) {
    case Ending::Sent:
    case Ending::SentAfterCancel:
      result = std::string(o.ending == Ending::Sent ? "Wysłano" : "Wysłano mimo Przerwij") +
               ": kasa przyjęła cały blok (" + Number(o.blockBytes) + " bajtów)";
      // When the last bytes were not confirmed as drained, the block counts as sent but the advice
      // warns that its tail may be missing on the printout.
      advice = o.undrained
                   ? "Ostatnie bajty mogły nie dojść do kasy: sprawdź wydruk kontrolny; gdy "
                     "jest niepełny, naciśnij Wyślij ponownie."
                   : "Sprawdź wydruk kontrolny kasy.";
      return;
    case Ending::Nak:
      result = "Kasa odmówiła przyjęcia bazy (NAK)";
      advice = "Przygotuj kasę do odbioru bazy i naciśnij Wyślij ponownie.";
      return;
    case Ending::OtherAnswer:
      result = "Kasa odpowiedziała niepoprawnie (" + Hex(o.answer) + ")";
      advice = "Sprawdź, czy kasa ma ustawioną szybkość " + Number(baud) +
               ", i kabel; potem naciśnij Wyślij ponownie.";
      return;
    case Ending::NoAnswer:
      result = "Kasa nie odpowiedziała na " + port;
      advice = "Sprawdź, czy kasa jest włączona i podłączona do " + port + ", i szybkość " +
               Number(baud) + "; potem naciśnij Wyślij ponownie.";
      return;
    case Ending::NotTaken:
      // blockBytes above 0 tells that the block had begun, so the words give how much of it went
      // out. With 0 there is no amount to name and the till is described as not taking bytes at
      // all.
      if (o.blockBytes > 0) {
        result = "Kasa przestała przyjmować bajty: wysłano " + OfBlock(o.sentBytes, o.blockBytes);
        advice =
            "Kasa ma tylko część bloku: sprawdź kasę i kabel, potem naciśnij Wyślij "
            "ponownie.";
      } else {
        result = "Kasa nie przyjmowała bajtów na " + port;
        advice =
            "Sprawdź, czy kasa jest włączona i gotowa, i kabel; potem naciśnij Wyślij "
            "ponownie.";
      }
      return;
    case Ending::DeviceGone:
      // After a lost connection the words use mayHold, the most the till could have received,
      // rather than sentBytes. With no block begun, they say the connection broke before the till
      // got it.
      result =
          "Utracono połączenie z " + port +
          (o.blockBytes > 0 ? ": kasa mogła otrzymać najwyżej " + OfBlock(o.mayHold, o.blockBytes)
                            : ", zanim kasa otrzymała blok");
      advice = o.blockBytes > 0
                   ? "Kasa może mieć część bloku: podłącz przejściówkę, sprawdź kasę, naciśnij "
                     "Odśwież listę i wyślij bazę ponownie."
                   : "Podłącz przejściówkę, naciśnij Odśwież listę i Wyślij ponownie.";
      return;
    case Ending::Busy:
      // An empty holder name leaves the brackets out, since the program using the port is not
      // known then.
      result = "Port " + port + " jest zajęty przez inny program" +
               (o.holder[0] != 0 ? std::string(" (") + o.holder + ")" : "");
      advice = "Zamknij program, który używa tego portu, i naciśnij Wyślij ponownie.";
      return;
    case Ending::NoPort:
      result = "Nie ma portu " + port;
      advice = "Podłącz przejściówkę, naciśnij Odśwież listę i wybierz port.";
      return;
    case Ending::NoPermission:
      result = "Brak uprawnień do portu " + port;
      advice = "Poproś administratora o dostęp do portu albo wybierz inny port.";
      return;
    case Ending::PortUnusable:
      result = "Nie można otworzyć portu " + port;
      advice = "Wybierz inny port albo podłącz przejściówkę ponownie i naciśnij Odśwież listę.";
      return;
    case Ending::FileRefused:
      // FileWords writes the bare reason into result, and the next line puts "Nie wysłano: " in
      // front of it. PreviewRead uses the same reason with another prefix, so the prefix is not
      // part of FileWords.
      FileWords(o, result, advice);
      result = "Nie wysłano: " + result;
      return;
    case Ending::NotPreviewed:
      result = kFileChanged;
      advice = kLookAgain;
      return;
    case Ending::CancelledBeforeBlock:
      result = "Przerwano: nic nie wysłano do kasy";
      advice = "Naciśnij Wyślij, gdy kasa będzie gotowa.";
      return;
    case Ending::CancelledAtOnce:
      result =
          "Przerwano natychmiast: kasa mogła otrzymać najwyżej " + OfBlock(o.mayHold, o.blockBytes);
      advice = "Kasa ma tylko część bloku: naciśnij Wyślij, aby wysłać całą bazę ponownie.";
      return;
    case Ending::Other:
      break;
  }
  // The empty advice matters: RunEnded adds advice to the log when there is some, so this ending
  // adds no line there.
  result = "Nie wysłano (kod " + Number(o.status) + ")";
  advice = "";
}

// What a file looks like when it is not what it is read as, and what to do in the window.
std::string GuessWords(host::Guess guess) {
  // Guesses that Offer can turn into a conversion tell the operator to press Konwertuj. The others
  // ask for a change to the file itself or for another file. Keep these words in step with the
  // cases in Offer.
  switch (guess) {
    case host::Guess::Utf8Bom:
    case host::Guess::Utf8:
    case host::Guess::LfOnlyUtf8:
      return "Plik wygląda na zapisany w UTF-8: naciśnij Konwertuj, sprawdź podgląd i naciśnij "
             "Wyślij";
    case host::Guess::Cp1250:
      return "Plik wygląda na zapisany w stronie kodowej 1250 (Windows): naciśnij Konwertuj, "
             "sprawdź podgląd i naciśnij Wyślij";
    case host::Guess::Utf8Mixed:
      return "Plik wygląda na UTF-8, ale ma też bajty, które nie są tekstem UTF-8: popraw go w "
             "edytorze i zapisz jako UTF-8";
    case host::Guess::LfOnly:
      return "Wiersze pliku kończą się samym LF: zapisz go z końcami wierszy CR LF (jak w "
             "Notatniku)";
    case host::Guess::Csv:
      return "Plik wygląda na CSV (pola rozdziela ; lub , zamiast tabulatora): naciśnij "
             "Konwertuj, sprawdź podgląd i naciśnij Wyślij";
    case host::Guess::Binary:
      return "To nie jest plik tekstowy (ma bajty NUL): wybierz plik z nazwami i stawkami "
             "zapisany jako tekst";
    case host::Guess::Mixed:
      return "Wiersze pliku są zapisane w różnych kodowaniach: zapisz cały plik w jednym "
             "kodowaniu, na przykład w Notatniku jako UTF-8, i wybierz go ponownie";
    case host::Guess::Quoted:
      return "Pola pliku są w cudzysłowach arkusza: naciśnij Konwertuj, sprawdź podgląd "
             "i naciśnij Wyślij";
    case host::Guess::Changed:
      return "Plik zmieniał się w trakcie czytania: poczekaj, aż inny program skończy go "
             "zapisywać, i wybierz go ponownie";
    case host::Guess::None:
      break;
  }
  return "";
}

// A separator by its name, "średnik (;)" or "przecinek (,)", in the case `form` asks for.
enum class Form : uint8_t { Nominative, Instrumental };
// Anything but ';' is named as a comma, 0 included, so callers must rule out an unknown separator
// (0) before asking for its name.
std::string SeparatorName(char separator, Form form) {
  if (separator == ';') return form == Form::Nominative ? "średnik (;)" : "średnikiem (;)";
  return form == Form::Nominative ? "przecinek (,)" : "przecinkiem (,)";
}

// Swaps the two separators; 0 gives ';' as well.
char OtherSeparator(char separator) {
  return separator == ';' ? ',' : ';';
}

// Why the spreadsheet reading stopped on `file`, in the window's words (the line of the
// reading names options).
std::string FaultWords(const host::SpreadsheetFindings& found, const std::string& file) {
  std::string line = "Plik " + file;
  // A faultLine of 0 means the fault belongs to no single line, and the number is left out.
  if (found.faultLine != 0) line += ", wiersz " + Number(found.faultLine);
  switch (found.fault) {
    case host::SpreadsheetFault::SeparatorUnknown:
      return line + ": z pierwszych wierszy nie wynika, czy pola rozdziela " +
             SeparatorName(';', Form::Nominative) + ", czy " +
             SeparatorName(',', Form::Nominative) + ": naciśnij Konwertuj, aby rozdzielić je " +
             SeparatorName(';', Form::Instrumental) + ", i sprawdź podgląd";
    case host::SpreadsheetFault::SeparatorOther: {
      // This fault means the first lines point to the separator that was not used for reading.
      // With ';' in the reading, the words name the comma as the one found and offer to split by
      // it.
      const char other = OtherSeparator(found.reading.separator);
      return line + ": pola w pierwszych wierszach rozdziela " +
             SeparatorName(other, Form::Nominative) + ", a nie " +
             SeparatorName(found.reading.separator, Form::Nominative) +
             ": naciśnij Konwertuj, aby rozdzielić je " + SeparatorName(other, Form::Instrumental) +
             ", i sprawdź podgląd";
    }
    case host::SpreadsheetFault::BreakInQuotes:
      return line +
             ": pole w cudzysłowie nie kończy się w tym wierszu (komórka arkusza z podziałem "
             "wiersza?): usuń podział z komórki i wybierz plik ponownie";
    case host::SpreadsheetFault::AfterQuote:
      return line +
             ": po cudzysłowie zamykającym pole stoi coś innego niż separator: popraw ten "
             "wiersz";
    case host::SpreadsheetFault::TabInField:
      // In a CSV reading any field may hold the tab, while in the other reading the words point to
      // a quoted field, because there a tab outside quotes separates the fields.
      return line + (found.reading.kind == host::Spreadsheet::Csv
                         ? ": nazwa lub stawka zawiera tabulator: usuń go z pliku"
                         : ": nazwa lub stawka w cudzysłowie zawiera tabulator: usuń go z pliku");
    case host::SpreadsheetFault::None:
      break;
  }
  return line;
}

}  // namespace

// Two readings are equal when encoding, spreadsheet kind and separator agree. A field added to
// FileReading has to be added here too, or a difference in it goes unnoticed.
bool operator==(const FileReading& a, const FileReading& b) {
  return a.encoding == b.encoding && a.spreadsheet.kind == b.spreadsheet.kind &&
         a.spreadsheet.separator == b.spreadsheet.separator;
}

// ---- The data file and its preview ----

void WindowModel::ClearResult() {
  // Resets the outcome of the last run, together with the byte counts the progress bar draws. The
  // log is kept, as it spans several runs.
  result_.clear();
  advice_.clear();
  failed_ = false;
  sent_ = total_ = 0;
}

// Starts afresh with a file: the reading goes back to its default, the old preview and identity
// are dropped, and a new preview is wanted unless the path is empty. During a run it changes
// nothing and returns false. The phase is left alone, so a preview being read at that moment still
// holds the next one back until PreviewRead.
bool WindowModel::ChooseFile(const std::string& utf8Path) {
  if (phase_ == Phase::Sending) return false;
  file_ = utf8Path;
  reading_ = FileReading{};
  previewReady_ = false;
  previewWanted_ = !file_.empty();
  preview_ = {};
  identity_ = {};
  notes_.clear();
  ClearResult();
  return true;
}

// Works out the reading that one press of Konwertuj would switch to, without changing the model.
// The label, the enabled state and the press itself all ask here, so they cannot disagree. When it
// returns false, next may hold a half-made value and must be ignored.
bool WindowModel::Offer(FileReading& next) const {
  if (!previewReady_ || phase_ != Phase::Idle) return false;
  next = reading_;
  host::SpreadsheetReading& sheet = next.spreadsheet;
  // An encoding the operator has already taken is not offered again; otherwise a file that still
  // looks like UTF-8 after conversion would keep the button on without end.
  const bool encodingTaken = reading_.encoding != host::Encoding::Guess;
  switch (preview_.guess) {
    case host::Guess::Utf8Bom:
    case host::Guess::Utf8:
    case host::Guess::LfOnlyUtf8:
      if (encodingTaken) return false;
      next.encoding = host::Encoding::Utf8;
      return true;
    case host::Guess::Cp1250:
      if (encodingTaken) return false;
      next.encoding = host::Encoding::Cp1250;
      return true;
    case host::Guess::Csv:
      if (sheet.kind == host::Spreadsheet::Csv) return false;
      // Separator 0 leaves the choice to the reading. If that ends in SeparatorUnknown, the next
      // press gives ';', the one after that ',', then ';' again.
      sheet = {host::Spreadsheet::Csv, 0};
      return true;
    case host::Guess::Quoted:
      // Unquoting is offered from a plain reading alone, so it cannot replace a CSV or unquoting
      // choice already made.
      if (sheet.kind != host::Spreadsheet::Off) return false;
      sheet = {host::Spreadsheet::Unquote, 0};
      return true;
    default:
      break;
  }
  if (sheet.kind != host::Spreadsheet::Csv) return false;
  // The first lines told neither separator: ";" first (a Polish spreadsheet's), then the
  // other in turn, for as long as the operator wants to compare them.
  if (sheet.separator != 0) {
    sheet.separator = OtherSeparator(sheet.separator);
    return true;
  }
  // With no separator taken yet, a choice is offered just when the reading could not tell one. If
  // it found the separator by itself, there is nothing left to convert.
  if (preview_.spreadsheet.fault != host::SpreadsheetFault::SeparatorUnknown) return false;
  sheet.separator = ';';
  return true;
}

bool WindowModel::ConversionOffered() const {
  FileReading next;
  return Offer(next);
}

std::string WindowModel::ConvertLabel() const {
  FileReading next;
  if (!Offer(next)) return "&Konwertuj";
  // Encoding::Guess stands here for "the encoding does not change", which sends spreadsheet
  // conversions past the switch to the labels below it.
  switch (next.encoding == reading_.encoding ? host::Encoding::Guess : next.encoding) {
    case host::Encoding::Utf8:
      return "&Konwertuj z UTF-8";
    case host::Encoding::Cp1250:
      return "&Konwertuj z cp1250";
    default:
      break;
  }
  if (next.spreadsheet.kind == host::Spreadsheet::Unquote) return "&Konwertuj bez cudzysłowów";
  if (next.spreadsheet.separator != 0)
    return next.spreadsheet.separator == ';' ? "&Konwertuj z CSV (;)" : "&Konwertuj z CSV (,)";
  // Separator still 0: the reading is to find it, so the label names none.
  return "&Konwertuj z CSV";
}

// The offer is worked out first, since ReadAgain clears the preview it rests on. The new reading
// is stored last, because ReadAgain puts the old one back.
void WindowModel::TakeConversion() {
  FileReading next;
  if (!Offer(next)) return;
  ReadAgain(file_);
  reading_ = next;
}

void WindowModel::ReadAgain(const std::string& file) {
  // Copied before the call because ChooseFile resets reading_. This is how the operator's
  // conversion survives a fresh read of the same file.
  const FileReading reading = reading_;
  ChooseFile(file);
  reading_ = reading;
}

// Marks the wanted preview as taken up, so that PreviewWanted does not ask for it twice. Until
// PreviewRead comes, sending and converting are off because previewReady_ is false.
void WindowModel::PreviewStarted() {
  if (phase_ == Phase::Idle) phase_ = Phase::Reading;
  previewReady_ = false;
  previewWanted_ = false;
}

void WindowModel::PreviewRead(const host::CheckReport& report,
                              const std::vector<std::string>& lines, const FileIdentity& identity) {
  if (phase_ == Phase::Reading) phase_ = Phase::Idle;
  previewReady_ = true;
  preview_ = report;
  identity_ = identity;
  // Why the reading stopped first, as --check shows it above its listing, then --check's
  // notes, with what the file looks like said in the window's words (a button, no option);
  // then the reason where the program's line is bare.
  notes_ = lines;
  const host::SpreadsheetFindings& sheet = report.spreadsheet;
  // The last of the given lines is the one that states the fault, and it is replaced by the
  // window's wording. With no lines there is nothing to replace.
  if (sheet.fault != host::SpreadsheetFault::None && !notes_.empty())
    notes_.back() = FaultWords(sheet, file_);
  // The report refers to its notes by position, so they are rewritten in place in a copy and new
  // ones are appended only afterwards. Each position is checked against the size, and one past the
  // end means there is no such note to replace.
  std::vector<std::string> checkNotes = report.notes;
  if (report.guess != host::Guess::None && report.guessNote < checkNotes.size())
    checkNotes[report.guessNote] = GuessWords(report.guess);
  // A note is replaced only if both its own position and that of the quoted field exist. Field 1
  // is the name and any other is called the rate.
  for (const host::CheckReport::QuotedNote& quoted : report.quotedNotes)
    if (quoted.note < checkNotes.size() && quoted.quoted < sheet.quoted.size()) {
      const host::QuotedField& field = sheet.quoted[quoted.quoted];
      checkNotes[quoted.note] = "wiersz " + Number(field.line) + ": " +
                                (field.field == 1 ? "nazwa" : "stawka") +
                                " w cudzysłowach arkusza, bez nich: " + quoted.shown;
    }
  if (report.separatorNote < checkNotes.size() && sheet.separator != 0)
    checkNotes[report.separatorNote] = "Pola rozdziela " +
                                       SeparatorName(sheet.separator, Form::Nominative) +
                                       ": tak wynika z pierwszych wierszy pliku";
  // The separator the operator took: the other is a press away.
  if (reading_.spreadsheet.kind == host::Spreadsheet::Csv && reading_.spreadsheet.separator != 0)
    checkNotes.push_back(
        "Pola rozdzielono " + SeparatorName(reading_.spreadsheet.separator, Form::Instrumental) +
        ": gdy podgląd jest zły, naciśnij Konwertuj, aby rozdzielić je " +
        SeparatorName(OtherSeparator(reading_.spreadsheet.separator), Form::Instrumental));
  // These refusals get a reason and advice from the same words a refused run uses. Other kinds are
  // left to the lines and notes already gathered.
  const FileRefusal kind = report.refusal;
  if (kind == FileRefusal::Missing || kind == FileRefusal::NotAFile || kind == FileRefusal::Empty ||
      kind == FileRefusal::TooManyRecords || kind == FileRefusal::BadName) {
    // A stand-alone outcome is filled just enough for FileWords: the kind, and the record count
    // for TooManyRecords. ReadError would also need the status, so it cannot be added to the
    // condition above without setting that.
    host::RunOutcome outcome{};
    outcome.ending = Ending::FileRefused;
    outcome.file = kind;
    outcome.records = report.fileRecords;
    std::string reason, advice;
    FileWords(outcome, reason, advice);
    notes_.push_back("Powód: " + reason + ". " + advice);
  }
  // The notes come last, after the lines and the reason, so the cause of a refusal is read before
  // the details.
  notes_.insert(notes_.end(), checkNotes.begin(), checkNotes.end());
  // Refused before the file was read: the last line says why.
  if (preview_.verdict.empty() && !lines.empty()) preview_.verdict = lines.back();
}

// A blank or a control byte would be invisible or garbled in the list, so it is named in words.
// Other bytes are decoded from CP852 as a single character, and a row past the end gives an empty
// text.
std::string WindowModel::RateText(size_t row) const {
  if (row >= preview_.records.size()) return "";
  const uint8_t rate = preview_.records[row].rateByte;
  if (rate == kBlank) return "spacja";
  if (cp852::IsControl(rate)) return "znak sterujący";
  return host::Cp852ToUtf8(&rate, 1);
}

bool WindowModel::PreviewWanted() const {
  return previewWanted_ && phase_ == Phase::Idle;
}

std::string WindowModel::PreviewVerdict() const {
  return previewReady_ ? preview_.verdict : "";
}

// ---- Ports and speed ----

void WindowModel::PortsFound(const std::vector<host::SerialPortInfo>& ports) {
  // The first listing looks for the device remembered from before; later ones look for the current
  // choice. It is taken before ports_ is replaced, and by device name, since positions shift as
  // ports come and go.
  const std::string current = portsListed_ ? SelectedDevice() : remembered_;
  std::vector<PortEntry> entries;
  int fresh = -1, keep = -1;
  for (const host::SerialPortInfo& port : ports) {
    PortEntry entry{port, false};
    bool known = false;
    for (const PortEntry& before : ports_)
      if (before.port.device == port.device) {
        known = true;
        // The mark carries over from list to list, so a port stays "nowy" while it remains plugged
        // in. One that disappears and returns is unknown to the list in between and is marked
        // anew.
        entry.fresh = before.fresh;
      }
    // On the first listing every port is unknown, so none is marked. Later, if several new ports
    // appear at once, the last of them is the one noted in fresh.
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
  const std::string before = SelectedDevice();
  if (fresh >= 0)
    selected_ = fresh;
  else if (keep >= 0)
    selected_ = keep;
  else
    selected_ = ports_.empty() ? -1 : 0;
  if (portsListed_ && SelectedDevice() != before && phase_ != Phase::Sending) ClearResult();
  portsListed_ = true;
}

std::string WindowModel::PortText(size_t index) const {
  if (index >= ports_.size()) return "";
  const PortEntry& entry = ports_[index];
  // The changes are made to a copy, because the stored device name is what PortsFound compares and
  // what a run opens.
  host::SerialPortInfo shown = entry.port;
  if (entry.fresh) shown.device += " (nowy)";
  // The system's own path of the device (\Device\...) says nothing to an operator.
  if (shown.driver.rfind("\\Device\\", 0) == 0) shown.driver.clear();
  return host::PortLine(shown);
}

void WindowModel::SelectPort(int index) {
  if (phase_ == Phase::Sending) return;
  // An index of -1 means no port. Choosing the same port again is ignored, so the last result
  // stays on screen.
  if (index >= -1 && index < static_cast<int>(ports_.size()) && index != selected_) {
    selected_ = index;
    ClearResult();
  }
}

std::string WindowModel::SelectedDevice() const {
  return selected_ >= 0 ? ports_[static_cast<size_t>(selected_)].port.device : "";
}

std::string WindowModel::NoPortLine() const {
  // Before the first listing an empty list proves nothing, so no complaint is shown yet.
  if (!portsListed_ || !ports_.empty()) return "";
  return std::string(host::kNoSerialPort) + ": podłącz przejściówkę i naciśnij Odśwież listę";
}

void WindowModel::SetSpeed(uint32_t baud) {
  // Speeds other than 9600 and 19200 are dropped silently. Refusing a change during a run also
  // keeps speed_ equal to the speed named in that run's final words.
  if (phase_ == Phase::Sending || (baud != 9600 && baud != 19200) || baud == speed_) return;
  speed_ = baud;
  ClearResult();
}

// ---- The run ----

bool WindowModel::CanSend() const {
  return phase_ == Phase::Idle && previewReady_ && !preview_.refused && selected_ >= 0;
}

// Last check before a run: true only if the name is the previewed one and the file's identity is
// known and unchanged. An unknown identity counts as changed. If CanSend fails, the model is left
// as it was.
bool WindowModel::SendNow(const std::string& nameNow, const FileIdentity& identityNow) {
  if (!CanSend()) return false;
  if (nameNow == file_ && identityNow.known && identityNow == identity_) return true;
  // Another name, or the file is not as the preview read it: read it again, send nothing.
  if (nameNow == file_)
    ReadAgain(nameNow);
  else
    ChooseFile(nameNow);
  // Set after the re-read, which clears the result and advice.
  result_ = kFileChanged;
  advice_ = kLookAgain;
  return false;
}

void WindowModel::RunStarted(const std::string& clock) {
  phase_ = Phase::Sending;
  // The device is fixed for the whole run, because PortsFound can change the selection while the
  // run goes on and later words must name the port in use.
  runDevice_ = SelectedDevice();
  sent_ = total_ = 0;
  blockStart_ = lastProgress_ = 0;
  cancelPresses_ = 0;
  result_.clear();
  advice_.clear();
  failed_ = false;
  std::string first = "Wysyłanie pliku " + file_ + " do kasy na " + runDevice_ + ", " +
                      Number(speed_) + " b/s" + (paced_ ? ", wolno" : "");
  log_.push_back((clock.empty() ? "" : clock + " ") + first);
}

void WindowModel::RunProgress(uint32_t sent, uint32_t total, int64_t microseconds) {
  if (phase_ != Phase::Sending) return;
  // The clock starts when the block's size is first known and starts again at its first byte, so
  // waiting before that byte does not spoil the time left. With (0, 1000) at 2 s and (10, 1000) at
  // 5 s, blockStart_ ends at 5 s. Both tests need the old sent_ and total_, so those are stored
  // afterwards.
  if (total > 0 && total_ == 0) blockStart_ = microseconds;
  if (sent > 0 && sent_ == 0 && total > 0) blockStart_ = microseconds;  // the first byte
  sent_ = sent;
  total_ = total;
  lastProgress_ = microseconds;
}

void WindowModel::RunLine(const std::string& line, const std::string& clock) {
  log_.push_back((clock.empty() ? "" : clock + " ") + line);
}

void WindowModel::RunEnded(const host::RunOutcome& outcome, const std::string& clock) {
  if (phase_ != Phase::Sending) return;
  // Must come before ReadAgain below, since ChooseFile refuses to act while the phase is Sending.
  phase_ = Phase::Idle;
  // An outcome without a block leaves the counts from the last progress report.
  if (outcome.blockBytes > 0) {
    sent_ = outcome.sentBytes;
    total_ = outcome.blockBytes;
  }
  Words(outcome, runDevice_, speed_, result_, advice_);
  // Failure follows the status code, not the ending, so a run may carry advice without being shown
  // as failed.
  failed_ = outcome.status != 0;
  if (outcome.ending == Ending::NotPreviewed) {
    // The file is not what the preview showed: shown again before anything is sent.
    const std::string result = result_, advice = advice_;
    ReadAgain(file_);
    result_ = result;
    advice_ = advice;
    failed_ = true;
  }
  if (!advice_.empty()) RunLine(advice_, clock);
}

// Tells what the button would do now, without doing it. Outside a run it closes; a first press
// lets a begun block finish or stops before one begins; after one press it ends at once, even if
// no block has begun.
CancelAction WindowModel::CancelNow() const {
  if (phase_ != Phase::Sending) return CancelAction::Close;
  if (cancelPresses_ > 0) return CancelAction::EndAtOnce;
  return total_ > 0 ? CancelAction::LetBlockEnd : CancelAction::StopBeforeBlock;
}

CancelAction WindowModel::CancelPressed() {
  // Read before the press is counted; the other way round, the first press would already come out
  // as EndAtOnce.
  const CancelAction action = CancelNow();
  if (phase_ == Phase::Sending) ++cancelPresses_;
  // This advice stands while the block finishes, then RunEnded writes its own over it.
  if (action == CancelAction::LetBlockEnd)
    advice_ =
        "Naciśnij Przerwij natychmiast, aby przerwać od razu; kasa będzie miała wtedy tylko "
        "część bloku.";
  return action;
}

std::string WindowModel::StatusText() const {
  switch (phase_) {
    case Phase::Reading:
      return "Czytanie pliku...";
    case Phase::Idle:
      // The result of the last run stays until a new file, port, speed or run clears it.
      if (!result_.empty()) return result_;
      if (file_.empty()) return "Wybierz plik danych";
      return "";  // the preview's verdict stands above
    case Phase::Sending:
      break;
  }
  std::string text =
      total_ > 0 ? host::ProgressWords(sent_, total_) : "Łączenie z kasą na " + runDevice_ + "...";
  // Elapsed time is measured up to the last report, not to the present moment, so the estimate
  // moves with reports and not with repaints.
  if (total_ > 0) text += host::TimeLeftWords(sent_, total_, lastProgress_ - blockStart_);
  // With a block under way the first press lets it finish, and the text says so. Before that the
  // run is just being stopped.
  if (cancelPresses_ > 0 && total_ > 0)
    text += "; blok zostanie dokończony";
  else if (cancelPresses_ > 0)
    text += "; przerywanie...";
  return text;
}

ProgressLook WindowModel::Progress() const {
  // Outside the states set below the look stays None, though the counts are still passed on.
  ProgressLook look{ProgressState::None, sent_, total_};
  if (phase_ == Phase::Sending && total_ > 0) {
    // A press of Przerwij turns the bar to Held while its counts go on growing.
    look.state = cancelPresses_ > 0 ? ProgressState::Held : ProgressState::Normal;
  } else if (phase_ != Phase::Sending && failed_) {
    look.state = ProgressState::Failed;
    if (total_ == 0) look.sent = look.total = 1;  // nothing sent: a whole bar in red
  }
  return look;
}

std::string WindowModel::CancelLabel() const {
  switch (CancelNow()) {
    case CancelAction::Close:
      return "&Zamknij";
    case CancelAction::EndAtOnce:
      return "Przerwij &natychmiast";
    // Both first-press actions, stopping before the block and letting it end, share this label.
    default:
      return "&Przerwij";
  }
}

Enabled WindowModel::WhatIsEnabled() const {
  const bool idle = phase_ == Phase::Idle;
  const bool notSending = phase_ != Phase::Sending;
  Enabled enabled{};
  // The field and Przeglądaj stay usable while a preview is read: the operator may be typing.
  enabled.file = enabled.browse = notSending;
  // An empty list leaves nothing to choose, while refresh stays on so that a port can be found.
  enabled.port = notSending && !ports_.empty();
  enabled.refresh = enabled.speed = enabled.paced = notSending;
  enabled.convert = idle && ConversionOffered();
  enabled.send = CanSend();
  // The button has a use in every phase, because CancelNow turns it into Zamknij outside a run.
  enabled.cancel = true;
  // Held back during a run, when RunLine may still be adding lines, and while there is nothing to
  // save.
  enabled.saveLog = notSending && !log_.empty();
  return enabled;
}

}  // namespace window

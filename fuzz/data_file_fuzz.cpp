// Fuzz target: the host's data file reader as `tolvek [--encoding E] --check FILE` reads it
// (app/data_file.cpp, app/file_guess.cpp, app/check.cpp over the in-memory kernel), checked
// against glibc's iconv and the reference reading of the line rules:
// - with --encoding utf-8 or cp1250, the block is the one of the file converted by iconv (to
//   IBM852, a byte order mark at the start skipped, LF alone as CR, nothing after a Ctrl-Z);
//   where iconv finds no character (not UTF-8, an undefined byte) or no IBM852 byte for it, the
//   run stops there with the line and the line number that say so, unless the line rules
//   stopped it on an earlier line; no guess but the CSV one is made;
// - without --encoding and with cp852 the block is the one of the bytes as they are; a NUL
//   before the data's end is refused without --encoding;
// - --check's listing shows each record's rate byte and its name as the register gets it
//   (iconv's reading of IBM852, a control byte as "?", DEL as "⌂", the padding as "·");
// - the guesses, on names made of Polish and ASCII letters: the DOS file (code page 852, CR LF)
//   is never refused (with frames of lines and » « beside blanks and capitals, never taken for
//   code page 1250), its UTF-8 form is (as UTF-8 when it has a character beyond ASCII, with a
//   byte order mark as such), so is its LF-only form, and its code page 1250 form is taken for
//   code page 1250 when a letter that code page 852 has as no letter stands inside a word; the
//   converted forms give the DOS file's block.
//
// Input: the data file (or, in the names mode, the bytes the names are made of), then 4
// settings bytes (params.h): mode and encoding, the most one read gives.
#include <errno.h>
#include <iconv.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/file_guess.h"
#include "fuzz/check.h"
#include "fuzz/memory_os.h"
#include "fuzz/params.h"
#include "fuzz/reference.h"
#include "protocol/protocol.h"

namespace {

using fuzzcheck::Finding;
using fuzzcheck::Printable;
using host::Guess;
using reference::Outcome;

constexpr size_t kSettings = 4;
constexpr char kFile[] = "plik.txt";

// ---- iconv, one character at a time ----

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) Finding(std::string("no iconv from ") + from);
  }
  // The first character of bytes[0 .. count) in `out` (at most `room` bytes); the input bytes it
  // took, 0 when there is no character there.
  size_t One(const uint8_t* bytes, size_t count, void* out, size_t room, size_t& made) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
    char* to = static_cast<char*>(out);
    size_t inLeft = count, outLeft = room;
    iconv(cd_, &in, &inLeft, &to, &outLeft);
    made = room - outLeft;
    return made == 0 ? 0 : count - inLeft;
  }

 private:
  iconv_t cd_;
};

Converter& FromUtf8() {
  static Converter c("UCS-4LE", "UTF-8");
  return c;
}
Converter& FromCp1250() {
  static Converter c("UCS-4LE", "CP1250");
  return c;
}
Converter& ToCp852() {
  static Converter c("IBM852", "UCS-4LE");
  return c;
}
Converter& Cp852ToUtf8() {
  static Converter c("UTF-8", "IBM852");
  return c;
}

enum class Stop { None, NotUtf8, NotInCp852 };
struct Conversion {
  std::vector<uint8_t> bytes;
  Stop stop = Stop::None;
  uint32_t line = 1;  // where it stopped
};

Conversion Convert(const std::vector<uint8_t>& data, bool utf8) {
  Conversion c;
  bool lastCr = false;
  for (size_t at = 0; at < data.size();) {
    uint32_t cp = 0;
    size_t made = 0;
    const size_t used = (utf8 ? FromUtf8() : FromCp1250())
                            .One(&data[at], utf8 ? data.size() - at : 1, &cp, sizeof cp, made);
    // glibc still reads the 4-byte forms beyond U+10FFFF (F4 90.. to F7 ..), where UTF-8 ends.
    if (used == 0 || (utf8 && cp > 0x10FFFF)) {
      c.stop = utf8 ? Stop::NotUtf8 : Stop::NotInCp852;
      return c;
    }
    const bool first = at == 0;
    at += used;
    if (utf8 && first && cp == 0xFEFF) continue;
    uint8_t byte = 0;
    if (ToCp852().One(reinterpret_cast<const uint8_t*>(&cp), sizeof cp, &byte, 1, made) == 0) {
      c.stop = Stop::NotInCp852;
      return c;
    }
    // A lone LF ends a line as CR would; only an LF right after a CR of the file's own is the
    // second half of CR LF.
    const bool cr = byte == '\r';
    if (byte == '\n' && !lastCr) byte = '\r';
    lastCr = cr;
    c.bytes.push_back(byte);
    if (byte == '\r') ++c.line;
    if (byte == 0x1A) break;
  }
  return c;
}

// UTF-8 text in code page 852 by iconv (the text is known to convert).
std::string InCp852(const std::string& utf8) {
  const Conversion c = Convert(std::vector<uint8_t>(utf8.begin(), utf8.end()), true);
  return std::string(c.bytes.begin(), c.bytes.end());
}

// A name's bytes as --check shows them: iconv's UTF-8, a control byte as "?" and DEL as the
// DOS screen's glyph for it, so that no control byte reaches a terminal.
std::string Shown(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) {
      out += bytes[i] == 0x7F ? "⌂" : "?";
      continue;
    }
    char utf8[4];
    size_t made = 0;
    Cp852ToUtf8().One(&bytes[i], 1, utf8, sizeof utf8, made);
    out.append(utf8, made);
  }
  return out;
}

std::string Hex(uint8_t byte) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 15];
}

// ---- The reading under test ----

std::vector<std::string> Lines;  // code page 852
const host::FrontEnd kFront = {
    [](TextView text, bool, host::Topic) {
      Lines.emplace_back(reinterpret_cast<const char*>(text.bytes), text.length);
    },
    [](const char*, size_t, bool) { return true; },
    [](uint32_t) {},
    [](uint32_t, uint32_t) {},
    [] {},
    [](const host::RunOutcome&) {},
};

// The reading's encoding as --encoding names it ("" none).
host::Encoding EncodingNamed(const char* name) {
  for (const host::Encoding encoding :
       {host::Encoding::Cp852, host::Encoding::Utf8, host::Encoding::Cp1250})
    if (strcmp(host::EncodingOption(encoding), name) == 0) return encoding;
  return host::Encoding::Guess;
}

struct Read {
  host::CheckReport report;
  std::vector<uint8_t> block;  // SendBuffer when the block was built
};

Read Check(const std::vector<uint8_t>& data, const char* encoding, size_t piece) {
  memos::Reset();
  memos::TheWorld().nodes[kFile].bytes.assign(data.begin(), data.end());
  memos::TheWorld().readPiece = piece;
  Lines.clear();
  SendCount = 0;
  Read read;
  host::RunRequest request{};
  request.file = kFile;
  request.encoding = EncodingNamed(encoding);
  read.report = host::ReadForCheck(kFront, request);
  read.block.assign(SendBuffer, SendBuffer + SendCount);
  return read;
}

std::string What(const std::vector<uint8_t>& data, const char* encoding) {
  return std::string(" (--encoding \"") + encoding + "\", file \"" + Printable(data) + "\")";
}

// The block, the records listed and the status as the reference calls for.
void CheckBlock(const Read& got, const reference::Block& expected, const std::string& what) {
  const host::CheckReport& r = got.report;
  switch (expected.outcome) {
    case Outcome::Built: {
      if (got.block != expected.bytes)
        Finding("block \"" + Printable(got.block) + "\", expected \"" + Printable(expected.bytes) +
                "\"" + what);
      if (r.refused != (r.guess != Guess::None) || r.status != (r.refused ? 1 : 0))
        Finding("a block that the rules let go refused " + std::to_string(r.refused) +
                " with status " + std::to_string(r.status) + what);
      const size_t records = expected.nameLengths.size();
      if (r.records.size() != records)
        Finding(std::to_string(r.records.size()) + " records listed, expected " +
                std::to_string(records) + what);
      for (size_t i = 0; i < records; ++i) {
        const uint8_t* record = expected.bytes.data() + i * 29;
        const size_t used = std::min<size_t>(expected.nameLengths[i], 28);
        std::string name = "[" + Shown(record + 1, used);
        for (size_t k = used; k < 28; ++k) name += "·";
        name += "]";
        const std::string& rate = r.records[i].rate;
        if (r.records[i].name != name || rate.size() < 4 ||
            rate.compare(rate.size() - 4, 4, Hex(record[0])) != 0)
          Finding("record " + std::to_string(i + 1) + " listed as " + r.records[i].rate + " " +
                  r.records[i].name + ", expected " + Hex(record[0]) + " " + name + what);
      }
      return;
    }
    case Outcome::FormatError:
    case Outcome::TooManyRecords:
    case Outcome::Stopped:
      if (!r.refused || r.status != 1)
        Finding(std::string("outcome ") + reference::OutcomeName(expected.outcome) +
                " not refused with status 1: status " + std::to_string(r.status) + what);
      return;
    case Outcome::OpenFailed:
    case Outcome::IoError:
      break;
  }
  Finding("the reference gave an outcome a file in memory cannot have");
}

void CheckConverted(const std::vector<uint8_t>& data, bool utf8, size_t piece) {
  const char* encoding = utf8 ? "utf-8" : "cp1250";
  const std::string what = What(data, encoding);
  const Conversion c = Convert(data, utf8);
  const reference::Block expected = reference::ConvertedRecordBlock(
      c.bytes, c.stop == Stop::None ? std::nullopt : std::optional(c.bytes.size()));
  const Read got = Check(data, encoding, piece);
  // A file given cp1250 that is certainly UTF-8 (a byte order mark, or all of its data UTF-8
  // that code page 852 holds, with a character beyond ASCII) may be refused as the UTF-8 it
  // is, whatever its cp1250 reading would have made or stopped on.
  const bool bom = data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  bool high = false;
  for (const uint8_t byte : data) {
    if (byte == 0x1A) break;
    high = high || byte >= 0x80;
  }
  const bool certainlyUtf8 = !utf8 && (bom || (high && Convert(data, true).stop == Stop::None));
  const bool utf8Guess = got.report.guess == Guess::Utf8Bom || got.report.guess == Guess::Utf8;
  if (certainlyUtf8 && utf8Guess) {
    if (!got.report.refused || got.report.status != 1)
      Finding("a file refused as UTF-8 not refused with status 1" + what);
    return;
  }
  CheckBlock(got, expected, what);
  // With the encoding given only the guesses about fields are left (CSV, a spreadsheet's
  // quotes: the others are about encodings).
  if (got.report.guess != Guess::None && got.report.guess != Guess::Csv &&
      got.report.guess != Guess::Quoted)
    Finding("guess " + std::to_string(static_cast<int>(got.report.guess)) +
            " with the encoding given" + what);
  if (expected.outcome != Outcome::Stopped) return;
  const std::string line =
      InCp852(std::string("Plik ") + kFile + ", wiersz " + std::to_string(c.line) + ": " +
              (c.stop == Stop::NotUtf8 ? "bajty, które nie są tekstem UTF-8"
                                       : "znak spoza strony kodowej 852"));
  if (std::find(Lines.begin(), Lines.end(), line) == Lines.end())
    Finding("no line \"" + Printable(line) + "\" among " + std::to_string(Lines.size()) + " lines" +
            (Lines.empty() ? "" : ", the first \"" + Printable(Lines[0]) + "\"") + what);
}

void CheckRaw(const std::vector<uint8_t>& data, bool cp852, size_t piece) {
  const char* encoding = cp852 ? "cp852" : "";
  const std::string what = What(data, encoding);
  const Read got = Check(data, encoding, piece);
  CheckBlock(got, reference::RecordBlock(data, sim::FileFaults{}), what);
  if (cp852 && got.report.guess != Guess::None) Finding("a guess with --encoding cp852" + what);
  const auto end = std::find(data.begin(), data.end(), 0x1A);
  if (!cp852 && std::find(data.begin(), end, 0) != end && !got.report.refused)
    Finding("a file with NUL bytes not refused" + what);
}

// ---- Names of Polish and ASCII letters, in each encoding ----

const char* const kPolish[] = {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż",
                               "Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ź", "Ż"};
// Polish letters that code page 852 has as no letter at their code page 1250 byte.
const char* const kCp1250Telling[] = {"ą", "ł", "ń", "ó", "ż", "Ę", "Ż"};
// The others: letters at their code page 1250 byte in code page 852 too.
const char* const kCp1250Silent[] = {"ć", "ę", "ś", "ź", "Ą", "Ć", "Ł", "Ń", "Ó", "Ś", "Ź"};
const char kLetters[] = "abcdefghijklmnoprstuwyzABCDEFGHIJKLMNOPRSTUWYZ";
const char kAscii[] = "abcdefghijklmnoprstuwyzABCDEFGHIJKLMNOPRSTUWYZ0123456789 .-%";
const char kCapitals[] = "ABCDEFGHIJKLMNOPRSTUWYZ";
const char* const kPolishCapitals[] = {"Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ź", "Ż"};
// Frames of lines and quotes, as a DOS editor's file has them: between blanks, the quotes
// around a word that begins with a capital.
const char* const kFrames[] = {"─", "│", "┌", "┐", "└", "┘", "├", "┤", "┬", "┴",
                               "┼", "═", "║", "╔", "╗", "╚", "╝", "░", "▒", "█"};

struct Names {
  std::string utf8;      // lines NAME TAB RATE CR LF
  bool polish = false;   // a Polish letter
  bool telling = false;  // one of kCp1250Telling
  bool signs = false;    // a frame or a quote
};

// Names from `bytes`. `inWords`: every Polish letter stands between two ASCII letters (so that
// the code page 1250 form holds no UTF-8 character), and there are no frames or quotes.
Names MakeNames(const std::vector<uint8_t>& bytes, bool inWords) {
  Names names;
  std::string line;
  for (size_t i = 0; i < bytes.size() && i < 600; ++i) {
    const uint8_t b = bytes[i];
    const uint8_t next = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    if (b >= 0xF0 || i + 1 == bytes.size()) {  // the line ends
      if (line.empty()) line = "x";
      names.utf8 += line + "\t" + static_cast<char>('A' + b % 7) + "\r\n";
      line.clear();
    } else if (b >= 0xC0) {
      names.polish = true;
      if (inWords) {
        const bool tells = b & 1;
        names.telling = names.telling || tells;
        line += kLetters[next % (sizeof(kLetters) - 1)];
        line += tells ? kCp1250Telling[b % 7] : kCp1250Silent[b % 11];
        line += kLetters[b % (sizeof(kLetters) - 1)];
      } else {
        line += kPolish[b % 18];
      }
    } else if (b >= 0xB0 && !inWords) {
      names.signs = true;
      if (b & 1) {
        line += " ";
        for (int k = 0; k <= b % 3; ++k) line += kFrames[(next + k) % 20];
        line += " ";
      } else {
        line += " »";
        line +=
            b & 2 ? std::string(kPolishCapitals[next % 9]) : std::string(1, kCapitals[next % 23]);
        line += kLetters[b % 23];
        line += "« ";
      }
    } else {
      line += kAscii[b % (sizeof(kAscii) - 1)];
    }
  }
  return names;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Encoded(const std::string& utf8, const char* to) {
  std::vector<uint8_t> out;
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string in = utf8;
  std::vector<char> buffer(in.size() * 4 + 4);
  char* inAt = in.data();
  char* outAt = buffer.data();
  size_t inLeft = in.size(), outLeft = buffer.size();
  if (iconv(cd, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1))
    Finding(std::string("the names do not convert to ") + to);
  iconv_close(cd);
  return std::vector<uint8_t>(buffer.data(), outAt);
}

std::vector<uint8_t> LfOnly(std::vector<uint8_t> data) {
  data.erase(std::remove(data.begin(), data.end(), '\r'), data.end());
  return data;
}

void ExpectGuess(const std::vector<uint8_t>& data, const std::vector<Guess>& allowed,
                 const char* form, size_t piece) {
  const Read got = Check(data, "", piece);
  if (std::find(allowed.begin(), allowed.end(), got.report.guess) == allowed.end())
    Finding(std::string("the names' ") + form + " form guessed as " +
            std::to_string(static_cast<int>(got.report.guess)) + What(data, ""));
}

void CheckNames(const std::vector<uint8_t>& bytes, bool inWords, size_t piece) {
  const Names names = MakeNames(bytes, inWords);
  if (names.utf8.empty()) return;
  const std::vector<uint8_t> dos = Encoded(names.utf8, "IBM852");
  const std::vector<uint8_t> utf8 = Bytes(names.utf8);
  const bool wide = names.polish || names.signs;  // characters of two or more bytes in UTF-8
  // Frames may read as UTF-8 (─│ is C4 B3): the rules promise only that they never make the
  // file look like code page 1250.
  ExpectGuess(dos,
              names.signs ? std::vector{Guess::None, Guess::Utf8, Guess::Utf8Mixed}
                          : std::vector{Guess::None},
              "code page 852", piece);
  ExpectGuess(utf8, {wide ? Guess::Utf8 : Guess::None}, "UTF-8", piece);
  ExpectGuess(Bytes("\xEF\xBB\xBF" + names.utf8), {Guess::Utf8Bom}, "UTF-8 with a BOM", piece);
  ExpectGuess(LfOnly(dos),
              names.signs
                  ? std::vector{Guess::LfOnly, Guess::LfOnlyUtf8, Guess::Utf8, Guess::Utf8Mixed}
                  : std::vector{Guess::LfOnly, Guess::LfOnlyUtf8},
              "LF-only code page 852", piece);
  ExpectGuess(LfOnly(utf8), {wide ? Guess::Utf8 : Guess::LfOnlyUtf8}, "LF-only UTF-8", piece);
  std::vector<std::pair<std::vector<uint8_t>, const char*>> converted = {{utf8, "utf-8"},
                                                                         {LfOnly(utf8), "utf-8"}};
  if (inWords) {  // the code page 1250 form has no frames or quotes to write
    const std::vector<uint8_t> windows = Encoded(names.utf8, "CP1250");
    ExpectGuess(windows, {names.telling ? Guess::Cp1250 : Guess::None}, "code page 1250", piece);
    converted.push_back({windows, "cp1250"});
  }
  // The conversions give the DOS file's block.
  const reference::Block expected = reference::RecordBlock(dos, sim::FileFaults{});
  for (const auto& [data, encoding] : converted) {
    const Read got = Check(data, encoding, piece);
    if (got.block != expected.bytes)
      Finding("the names converted give \"" + Printable(got.block) + "\", expected \"" +
              Printable(expected.bytes) + "\"" + What(data, encoding));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzzcheck::SplitInput in = fuzzcheck::Split<kSettings>(input, size);
  FuzzedDataProvider settings(in.settings, in.settingsSize);
  const uint8_t mode = settings.ConsumeIntegralInRange<uint8_t>(0, 5);
  const size_t piece = settings.ConsumeIntegralInRange<uint8_t>(0, 7) == 7
                           ? settings.ConsumeIntegralInRange<size_t>(1, 200)
                           : 0;
  switch (mode) {
    case 0:
      CheckRaw(in.data, false, piece);
      break;
    case 1:
      CheckConverted(in.data, true, piece);
      break;
    case 2:
      CheckConverted(in.data, false, piece);
      break;
    case 3:
      CheckRaw(in.data, true, piece);
      break;
    default:
      CheckNames(in.data, mode == 5, piece);
      break;
  }
  return 0;
}

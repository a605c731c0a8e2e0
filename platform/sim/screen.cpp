// The simulated text screen and its UTF-8 rendering.
#include "platform/sim/screen.h"

#include "platform/text.h"

namespace sim {

namespace {

// Code page 852, bytes 0x80..0xFF, as Unicode code points.
constexpr uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151,
    0x00EE, 0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0104, 0x0105, 0x017D, 0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557,
    0x255D, 0x017B, 0x017C, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB,
    0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161, 0x0154, 0x00DA, 0x0155, 0x0170,
    0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0};

// The program's compile-time converter is the reference: every entry must map back to its byte.
consteval bool MatchesProgramTable() {
  for (int i = 0; i < 128; ++i)
    if (cp852::FromCodePoint(kHigh[i]) != 0x80 + i) return false;
  return true;
}
static_assert(MatchesProgramTable(), "screen table differs from the program's code page 852");

// The VGA font's glyphs for the control bytes 0x01..0x1F, and 0x7F.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t kDeleteGlyph = 0x2302;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint32_t CodePoint(uint8_t byte) {
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  if (byte < 0x80) return byte;
  return kHigh[byte - 0x80];
}

}  // namespace

std::string Cp852ToUtf8(uint8_t byte) {
  std::string out;
  AppendUtf8(out, CodePoint(byte));
  return out;
}

std::string Cp852ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) AppendUtf8(out, CodePoint(static_cast<uint8_t>(c)));
  return out;
}

void Screen::Reset(bool graphicsMode, uint8_t attribute, int cursorRow, int cursorColumn) {
  cells_.fill(Cell{kBlank, attribute});
  graphicsMode_ = graphicsMode;
  cursorRow_ = cursorRow;
  cursorColumn_ = cursorColumn;
}

void Screen::PutText(int row, int column, std::string_view bytes, uint8_t attribute) {
  for (char c : bytes) {
    if (row >= kScreenRows) return;
    cells_[row * kScreenColumns + column] = Cell{static_cast<uint8_t>(c), attribute};
    if (++column == kScreenColumns) {
      column = 0;
      ++row;
    }
  }
}

void Screen::SetTextMode() {
  graphicsMode_ = false;
  cells_.fill(Cell{kBlank, 0x07});
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

void Screen::Clear(uint8_t attribute) {
  cells_.fill(Cell{kBlank, attribute});
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

void Screen::NewLine(uint8_t attribute) {
  cursorColumn_ = 0;
  if (cursorRow_ + 1 < kScreenRows) {
    ++cursorRow_;
    return;
  }
  for (int i = 0; i < (kScreenRows - 1) * kScreenColumns; ++i)
    cells_[i] = cells_[i + kScreenColumns];
  for (int c = 0; c < kScreenColumns; ++c)
    cells_[(kScreenRows - 1) * kScreenColumns + c] = Cell{kBlank, attribute};
}

void Screen::WriteLine(std::string_view bytes, uint8_t attribute) {
  for (char c : bytes) {
    cells_[cursorRow_ * kScreenColumns + cursorColumn_] = Cell{static_cast<uint8_t>(c), attribute};
    if (++cursorColumn_ == kScreenColumns) NewLine(attribute);
  }
  // A line that filled the last column has already moved to the next line.
  if (cursorColumn_ != 0 || bytes.empty()) NewLine(attribute);
}

std::string Screen::Render() const {
  std::string out;
  std::string pendingRows;
  for (int row = 0; row < kScreenRows; ++row) {
    int end = kScreenColumns;
    while (end > 0) {
      const uint8_t c = cells_[row * kScreenColumns + end - 1].character;
      if (c != kBlank && c != 0x00) break;
      --end;
    }
    std::string line;
    for (int col = 0; col < end; ++col)
      AppendUtf8(line, CodePoint(cells_[row * kScreenColumns + col].character));
    pendingRows += line;
    pendingRows += '\n';
    if (end > 0) {
      out += pendingRows;
      pendingRows.clear();
    }
  }
  return out;
}

}  // namespace sim

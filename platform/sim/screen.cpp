// The simulated text screen and its UTF-8 rendering.
#include "platform/sim/screen.h"

#include "platform/sim/utf8.h"
#include "platform/text.h"

namespace sim {

namespace {

// The VGA font's glyphs for the control bytes 0x01..0x1F, and 0x7F.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t kDeleteGlyph = 0x2302;

// Covers all 256 byte values: 0x00 gives a space, and bytes from 0x80 up index the high table from
// zero, so 0x80 reads its entry 0.
uint32_t CodePoint(uint8_t byte) {
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  if (byte < 0x80) return byte;
  return cp852::kHigh[byte - 0x80];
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

// Wraps at the right edge but never scrolls: text running past the bottom row is dropped, and the
// cursor stays where it was. Only the lower edge is tested, so row and column must start inside
// the screen.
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
  cells_.fill(Cell{kBlank, kTextModeAttribute});
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

// Unlike SetTextMode, this leaves graphicsMode_ as it is.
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
  // Copying upwards in ascending order reads each cell before it is overwritten, so no second
  // buffer is needed.
  for (int i = 0; i < (kScreenRows - 1) * kScreenColumns; ++i)
    cells_[i] = cells_[i + kScreenColumns];
  // After the copy the bottom row still holds its old text, so it is blanked separately.
  for (int c = 0; c < kScreenColumns; ++c)
    cells_[(kScreenRows - 1) * kScreenColumns + c] = Cell{kBlank, attribute};
}

void Screen::WriteLine(std::string_view bytes, uint8_t attribute) {
  for (char c : bytes) {
    cells_[cursorRow_ * kScreenColumns + cursorColumn_] = Cell{static_cast<uint8_t>(c), attribute};
    // Wrapping as soon as the column reaches the edge keeps the cursor on a valid cell for the
    // next byte.
    if (++cursorColumn_ == kScreenColumns) NewLine(attribute);
  }
  // A line that filled the last column has already moved to the next line.
  if (cursorColumn_ != 0 || bytes.empty()) NewLine(attribute);
}

// Blank rows wait in pendingRows until a later row has text. Text in rows 0 and 2 alone gives
// three lines, the middle one empty, while blank rows at the bottom are dropped and a blank screen
// gives an empty string.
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

// The simulated text screen and its UTF-8 rendering.
#include "testbed/pc/screen.h"

#include "text/cp852_utf8.h"

namespace sim {

void Screen::Reset(bool graphicsMode, uint8_t attribute, int cursorRow, int cursorColumn) {
  cells_.fill(Cell{kBlank, attribute});
  graphicsMode_ = graphicsMode;
  cursorRow_ = cursorRow;
  cursorColumn_ = cursorColumn;
}

// Leaves the cursor alone and does not scroll. Five bytes at row 24, column 78 show only the first
// two; then row becomes 25 and the rest are dropped.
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
  // Ascending order lets the copy run in place: cell 0 takes cell 80, and so on to cell 1919 from
  // cell 1999, each source read before it is overwritten.
  for (int i = 0; i < (kScreenRows - 1) * kScreenColumns; ++i)
    cells_[i] = cells_[i + kScreenColumns];
  for (int c = 0; c < kScreenColumns; ++c)
    cells_[(kScreenRows - 1) * kScreenColumns + c] = Cell{kBlank, attribute};
}

void Screen::WriteLine(std::string_view bytes, uint8_t attribute) {
  // NewLine runs as soon as the column reaches 80, so the index stays on the screen. From column
  // 0, 80 bytes move down one line, not two; empty text also moves down one.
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
    // Only characters count, so trailing blanks in a coloured attribute are trimmed too, as are
    // zero bytes.
    while (end > 0) {
      const uint8_t c = cells_[row * kScreenColumns + end - 1].character;
      if (c != kBlank && c != 0x00) break;
      --end;
    }
    std::string line;
    for (int col = 0; col < end; ++col)
      utf8::AppendUtf8(line, cp852::CodePoint(cells_[row * kScreenColumns + col].character,
                                              cp852::Controls::Glyphs));
    // Rows wait here until a row with text follows. Text in rows 0 and 3 alone gives four lines; a
    // blank screen gives "".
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

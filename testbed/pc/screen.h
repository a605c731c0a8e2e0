// The simulated text screen: 80x25 cells of character and attribute, a cursor, scrolling and
// the graphics-mode flag, rendered as UTF-8 from code page 852.
#pragma once
#include <stdint.h>

#include <array>
#include <string>
#include <string_view>

namespace sim {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kTextModeAttribute = 0x07;  // light grey on black, as a mode switch leaves it
constexpr uint8_t kBlinkAttribute = 0x80;     // the blink bit of an attribute

struct Cell {
  uint8_t character;
  uint8_t attribute;
  bool operator==(const Cell&) const = default;
};
using Cells = std::array<Cell, kScreenColumns * kScreenRows>;

class Screen {
 public:
  // Every cell blank in `attribute`, the cursor at (row, column).
  void Reset(bool graphicsMode, uint8_t attribute, int cursorRow, int cursorColumn);
  void PutText(int row, int column, std::string_view bytes, uint8_t attribute);

  // Switches to 80x25 colour text (mode 3), clearing the screen.
  void SetTextMode();
  void Clear(uint8_t attribute);
  // The bytes at the cursor, wrapping at column 80, then the cursor to the start of the next
  // line; the screen scrolls up when the cursor passes the bottom row.
  void WriteLine(std::string_view bytes, uint8_t attribute);

  // Rows as UTF-8, trailing blanks trimmed, trailing empty rows dropped, each row ending "\n".
  std::string Render() const;
  const Cells& CellsView() const { return cells_; }
  Cell At(int row, int column) const { return cells_[row * kScreenColumns + column]; }
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  bool GraphicsMode() const { return graphicsMode_; }

 private:
  void NewLine(uint8_t attribute);

  Cells cells_{};
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool graphicsMode_ = false;
};

}  // namespace sim

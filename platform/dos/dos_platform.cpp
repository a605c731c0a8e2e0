// The platform services on a real PC under DOS: DOS (int 21h), the BIOS (int 10h, 14h, 16h,
// the data area), screen memory and the I/O ports, reached with inline assembly. Tiny model:
// CS = DS = ES = SS, so a near pointer is an offset in the one segment.
#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// ---- Defined in start.S ---------------------------------------------------------------------

extern "C" {
extern volatile uint8_t BreakPending;  // set by the Ctrl-Break and Ctrl-C entries
void BreakEntry();
void CriticalErrorEntry();
void TimerInterruptEntry();
[[noreturn]] void DosMain();
}

namespace {

// ---- Machine constants ----------------------------------------------------------------------

constexpr uint8_t kBreakVector = 0x1B;          // BIOS Ctrl-Break
constexpr uint8_t kCtrlCVector = 0x23;          // DOS Ctrl-C exit
constexpr uint8_t kCriticalErrorVector = 0x24;  // DOS critical error
constexpr uint16_t kPspTailLength = 0x80;       // command tail: length byte, then the bytes
constexpr uint16_t kPspTail = 0x81;
constexpr uint8_t kTailCapacity = 127;
constexpr uint16_t kStandardOutput = 1;
constexpr uint8_t kMaxFileName = 79;

constexpr uint16_t kBiosScreenColumns = 0x044A;  // word
constexpr uint16_t kBiosPageOffset = 0x044E;     // word: start of the active page in memory
constexpr uint16_t kBiosScreenLastRow = 0x0484;  // byte: rows - 1 (EGA and later)
constexpr uint8_t kDefaultRows = 25;
constexpr uint8_t kMonoTextMode = 0x07;
constexpr uint8_t kColourTextMode = 0x03;
constexpr uint16_t kColourScreenSegment = 0xB800;
constexpr uint16_t kMonoScreenSegment = 0xB000;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kPlainAttribute = 0x07;  // light grey on black, for a graphics mode at start
constexpr uint8_t kBlank = 0x20;

// ---- Register-level calls ---------------------------------------------------------------------

struct Registers {
  uint16_t ax, bx, cx, dx;
};

// Interrupt 21h with AX, BX, CX, DX in and out. True when DOS reports an error (carry set).
[[gnu::noinline]] bool Dos(Registers& r) {
  bool failed;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed)
               :
               : "memory");
  return failed;
}

// Interrupt 10h. Some BIOSes change BP, SI, DI or DS in their video services: all are kept.
[[gnu::noinline]] Registers Video(Registers r) {
  asm volatile(
      "pushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\tpushl %%ds\n\tpushl %%es\n\t"
      "int $0x10\n\t"
      "popl %%es\n\tpopl %%ds\n\tpopl %%edi\n\tpopl %%esi\n\tpopl %%ebp"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
      :
      : "memory", "cc");
  return r;
}

// ---- State found at start -----------------------------------------------------------------------

struct ConsoleRecord {
  uint8_t Attribute;
  uint8_t GraphicsAtStart;
  uint8_t Page;
  uint16_t ScreenSegment;
};
ConsoleRecord Console;

FarAddress SavedBreakVector;
FarAddress SavedCtrlCVector;
FarAddress SavedCriticalErrorVector;
uint16_t FileHandle;
FarAddress LastFailingSite;  // where the program called the file operation that failed
uint8_t FileName[kMaxFileName + 1];

uint8_t TailLength() {
  const uint8_t length = *reinterpret_cast<const volatile uint8_t*>(kPspTailLength);
  return length < kTailCapacity ? length : kTailCapacity;
}

const uint8_t* Tail() {
  return reinterpret_cast<const uint8_t*>(kPspTail);
}

bool IsSeparator(uint8_t byte) {
  return byte <= 0x20;
}

uint8_t ReadBiosByte(uint16_t address) {
  return static_cast<uint8_t>(platform::ReadBiosWord(address));
}

uint8_t ScreenColumns() {
  const uint16_t columns = platform::ReadBiosWord(kBiosScreenColumns);
  return columns == 0 || columns > 255 ? 80 : static_cast<uint8_t>(columns);
}

uint8_t ScreenRows() {
  const uint8_t lastRow = ReadBiosByte(kBiosScreenLastRow);
  return lastRow >= 10 && lastRow < 100 ? static_cast<uint8_t>(lastRow + 1) : kDefaultRows;
}

bool IsTextMode(uint8_t mode) {
  return mode <= kColourTextMode || mode == kMonoTextMode;
}

void FindConsole() {
  const Registers mode = Video(Registers{0x0F00, 0, 0, 0});
  const uint8_t videoMode = static_cast<uint8_t>(mode.ax & 0x7F);
  Console.Page = static_cast<uint8_t>(mode.bx >> 8);
  Console.ScreenSegment = videoMode == kMonoTextMode ? kMonoScreenSegment : kColourScreenSegment;
  if (!IsTextMode(videoMode)) {
    Console.GraphicsAtStart = 1;
    Console.Attribute = kPlainAttribute;
    return;
  }
  const Registers cell = Video(Registers{0x0800, static_cast<uint16_t>(Console.Page << 8), 0, 0});
  Console.Attribute = static_cast<uint8_t>((cell.ax >> 8) & ~kBlinkBit);
}

// Scrolls rows top..bottom (whole width) up by `lines` (0: blank them all).
void ScrollUp(uint8_t lines, uint8_t top) {
  const uint16_t bottomRight =
      static_cast<uint16_t>(((ScreenRows() - 1) << 8) | (ScreenColumns() - 1));
  Video(Registers{static_cast<uint16_t>(0x0600 | lines),
                  static_cast<uint16_t>(Console.Attribute << 8), static_cast<uint16_t>(top << 8),
                  bottomRight});
}

void SetCursor(uint8_t row, uint8_t column) {
  Video(Registers{0x0200, static_cast<uint16_t>(Console.Page << 8), 0,
                  static_cast<uint16_t>((row << 8) | column)});
}

void PutCell(uint8_t row, uint8_t column, uint8_t byte) {
  const uint16_t offset = static_cast<uint16_t>(platform::ReadBiosWord(kBiosPageOffset) +
                                                (row * ScreenColumns() + column) * 2);
  const uint16_t cell = static_cast<uint16_t>((Console.Attribute << 8) | byte);
  asm volatile(
      "pushl %%es\n\t"
      "movw %[segment], %%es\n\t"
      "movw %[cell], %%es:(%[offset])\n\t"
      "popl %%es"
      :
      : [segment] "r"(Console.ScreenSegment), [cell] "r"(cell), [offset] "b"(offset)
      : "memory");
}

// Writes the bytes at the cursor and moves it to the start of the next line.
void ScreenLine(TextView text) {
  const Registers cursor = Video(Registers{0x0300, static_cast<uint16_t>(Console.Page << 8), 0, 0});
  const uint8_t columns = ScreenColumns();
  const uint8_t rows = ScreenRows();
  uint8_t row = static_cast<uint8_t>(cursor.dx >> 8);
  uint8_t column = static_cast<uint8_t>(cursor.dx);
  if (row >= rows) row = static_cast<uint8_t>(rows - 1);
  if (column >= columns) column = 0;
  const auto newLine = [&] {
    column = 0;
    if (row + 1 < rows) {
      ++row;
    } else {
      ScrollUp(1, 0);
    }
  };
  for (uint8_t i = 0; i < text.length; ++i) {
    PutCell(row, column, text.bytes[i]);
    if (++column == columns) newLine();
  }
  // A line that filled the last column has already moved to the next line.
  if (column != 0 || text.length == 0) newLine();
  SetCursor(row, column);
}

void DiscardKeyboardInput() {
  for (;;) {
    bool empty;
    asm volatile("movb $0x01, %%ah\n\tint $0x16" : "=@ccz"(empty) : : "eax", "memory");
    if (empty) return;
    asm volatile("xorb %%ah, %%ah\n\tint $0x16" : : : "eax", "memory", "cc");
  }
}

void RestoreVectors() {
  platform::SetInterruptVector(kBreakVector, SavedBreakVector);
  platform::SetInterruptVector(kCtrlCVector, SavedCtrlCVector);
  platform::SetInterruptVector(kCriticalErrorVector, SavedCriticalErrorVector);
}

// CS:offset of a place in the program.
FarAddress CodeAddress(const void* place) {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(place)), segment};
}

FarAddress Here(void (*entry)()) {
  return CodeAddress(reinterpret_cast<const void*>(entry));
}

void ActOnBreak() {
  if (BreakPending == 0) return;
  DiscardKeyboardInput();
  static constexpr uint8_t kBreakText[] = {'^', 'C'};
  ScreenLine(TextView{kBreakText, sizeof(kBreakText)});
  RestoreVectors();
  Registers r{0x4CFF, 0, 0, 0};
  Dos(r);
  __builtin_unreachable();
}

}  // namespace

// ---- Start ------------------------------------------------------------------------------------

extern "C" [[noreturn]] void DosMain() {
  SavedBreakVector = platform::GetInterruptVector(kBreakVector);
  SavedCtrlCVector = platform::GetInterruptVector(kCtrlCVector);
  SavedCriticalErrorVector = platform::GetInterruptVector(kCriticalErrorVector);
  platform::SetInterruptVector(kBreakVector, Here(BreakEntry));
  platform::SetInterruptVector(kCtrlCVector, Here(BreakEntry));
  platform::SetInterruptVector(kCriticalErrorVector, Here(CriticalErrorEntry));
  FindConsole();
  platform::EndProgram(RunProgram());
}

// gcc may call these for copies and clears of records.
extern "C" {
void* memcpy(void* to, const void* from, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  while (count-- != 0) *t++ = *f++;
  return to;
}
void* memmove(void* to, const void* from, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  if (t < f) return memcpy(to, from, count);
  while (count-- != 0) t[count] = f[count];
  return to;
}
void* memset(void* to, int value, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  while (count-- != 0) *t++ = static_cast<uint8_t>(value);
  return to;
}
int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (; count != 0; --count, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}
}

namespace platform {

// ---- DOS --------------------------------------------------------------------------------------

uint8_t ArgumentCount() {
  const uint8_t* tail = Tail();
  const uint8_t length = TailLength();
  uint8_t count = 0;
  for (uint8_t i = 0; i < length; ++i)
    if (!IsSeparator(tail[i]) && (i == 0 || IsSeparator(tail[i - 1]))) ++count;
  return count;
}

TextView Argument(uint8_t n) {
  const uint8_t* tail = Tail();
  const uint8_t length = TailLength();
  uint8_t count = 0;
  for (uint8_t i = 0; i < length; ++i) {
    if (IsSeparator(tail[i]) || (i != 0 && !IsSeparator(tail[i - 1]))) continue;
    if (++count != n) continue;
    uint8_t end = i;
    while (end < length && !IsSeparator(tail[end])) ++end;
    return TextView{tail + i, static_cast<uint8_t>(end - i)};
  }
  return TextView{tail, 0};
}

uint16_t DosVersion() {
  Registers r{0x3000, 0, 0, 0};
  Dos(r);
  return r.ax;
}

namespace {
// The result of a file call: 0, or the error code, keeping where the program called.
uint16_t FileResult(bool failed, uint16_t ax, const void* site) {
  if (!failed) return 0;
  LastFailingSite = CodeAddress(site);
  return ax;
}
}  // namespace

uint16_t OpenFileForReading(TextView name) {
  const uint8_t length = name.length < kMaxFileName ? name.length : kMaxFileName;
  for (uint8_t i = 0; i < length; ++i) FileName[i] = name.bytes[i];
  FileName[length] = 0;
  Registers r{0x3D00, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(FileName))};
  const bool failed = Dos(r);
  if (!failed) FileHandle = r.ax;
  return FileResult(failed, r.ax, __builtin_return_address(0));
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  Registers r{0x3F00, FileHandle, size, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buffer))};
  const bool failed = Dos(r);
  count = failed ? 0 : r.ax;
  return FileResult(failed, r.ax, __builtin_return_address(0));
}

uint16_t CloseFile() {
  Registers r{0x3E00, FileHandle, 0, 0};
  const bool failed = Dos(r);
  return FileResult(failed, r.ax, __builtin_return_address(0));
}

FarAddress FileErrorSite() {
  return LastFailingSite;
}

void WriteStandardOutput(TextView text) {
  Registers r{0x4000, kStandardOutput, text.length,
              static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text.bytes))};
  Dos(r);
}

void EndProgram(uint8_t status) {
  ActOnBreak();
  RestoreVectors();
  Registers r{static_cast<uint16_t>(0x4C00 | status), 0, 0, 0};
  Dos(r);
  __builtin_unreachable();
}

// ---- Text screen ------------------------------------------------------------------------------

void ClearScreen() {
  if (Console.GraphicsAtStart != 0) {
    Video(Registers{kColourTextMode, 0, 0, 0});
    Console.GraphicsAtStart = 0;
    Console.Page = 0;
    Console.ScreenSegment = kColourScreenSegment;
  }
  ScrollUp(0, 0);
  SetCursor(0, 0);
}

void WriteLine(TextView text) {
  ScreenLine(text);
  ActOnBreak();
}

// ---- PC BIOS ----------------------------------------------------------------------------------

uint16_t ReadBiosWord(uint16_t address) {
  uint16_t value;
  asm volatile(
      "pushl %%es\n\t"
      "movw %w[zero], %%es\n\t"
      "movw %%es:(%[address]), %[value]\n\t"
      "popl %%es"
      : [value] "=r"(value)
      : [zero] "r"(0), [address] "b"(address)
      : "memory");
  return value;
}

void WriteBiosWord(uint16_t address, uint16_t value) {
  asm volatile(
      "pushl %%es\n\t"
      "movw %w[zero], %%es\n\t"
      "movw %[value], %%es:(%[address])\n\t"
      "popl %%es"
      :
      : [zero] "r"(0), [address] "b"(address), [value] "r"(value)
      : "memory");
}

void BiosSerialInitialise(uint8_t parameters, uint16_t portIndex) {
  asm volatile("int $0x14" : "+a"(parameters), "+d"(portIndex) : : "memory", "cc");
}

// ---- PC hardware ------------------------------------------------------------------------------

uint8_t ReadPort(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void WritePort(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void DisableInterrupts() {
  asm volatile("cli" : : : "memory");
}

void EnableInterrupts() {
  asm volatile("sti" : : : "memory");
}

FarAddress GetInterruptVector(uint8_t number) {
  uint16_t offset;
  uint16_t segment;
  asm volatile(
      "pushl %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %w[segment]\n\t"
      "popl %%es"
      : "=b"(offset), [segment] "=r"(segment)
      : "a"(static_cast<uint16_t>(0x3500 | number))
      : "memory");
  return FarAddress{offset, segment};
}

void SetInterruptVector(uint8_t number, FarAddress handler) {
  asm volatile(
      "pushl %%ds\n\t"
      "movw %w[segment], %%ds\n\t"
      "int $0x21\n\t"
      "popl %%ds"
      :
      : "a"(static_cast<uint16_t>(0x2500 | number)),
        "d"(handler.offset), [segment] "r"(handler.segment)
      : "memory");
}

FarAddress TimerEntry() {
  return Here(TimerInterruptEntry);
}

void IdlePass() {
  asm volatile("" : : : "memory");
}

}  // namespace platform

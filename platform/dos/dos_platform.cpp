// The platform services on a real PC under DOS: DOS (int 21h), the BIOS (int 10h, 14h, 16h,
// the data area), screen memory and the I/O ports, reached with inline assembly. Tiny model:
// CS = DS = ES = SS, so a near pointer is an offset in the one segment.
#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// ---- Defined in start.S ---------------------------------------------------------------------

extern "C" {
extern volatile uint8_t BreakPending;  // kBreak..: set by the Ctrl-Break and Ctrl-C entries
void TimerInterruptEntry();
// Gives back the vectors hooked at start (Ctrl-Break 1Bh, Ctrl-C 23h, critical error 24h)
// and ends the process with `status`.
[[noreturn]] void DosExit(uint8_t status);
void DosStart();
// Interrupts 10h, 14h, 16h and 21h for the C++ code, called only from the inline assembly
// below (registers as the interrupt takes them; EAX..EDX changed, the others kept whole).
void VideoInterrupt();
void SerialInterrupt();
void KeyboardInterrupt();
void DosInterrupt();
}

namespace {

// ---- Machine constants ----------------------------------------------------------------------

constexpr uint16_t kPspTailLength = 0x80;  // command tail: length byte, then the bytes
constexpr uint16_t kPspTail = 0x81;
constexpr uint8_t kTailCapacity = 127;
constexpr uint16_t kStandardOutput = 1;
constexpr uint8_t kMaxFileName = 79;
constexpr uint8_t kBreakStatus = 255;
constexpr uint8_t kBreakSeen = 0x01;
constexpr uint8_t kBreakEchoedByDos = 0x02;  // DOS caught it and wrote "^C" itself

constexpr uint16_t kBiosScreenColumns = 0x044A;  // word
constexpr uint16_t kBiosPageOffset = 0x044E;     // word: start of the active page in memory
constexpr uint16_t kBiosScreenLastRow = 0x0484;  // byte: rows - 1 (EGA and later, else 0)
constexpr uint8_t kDefaultColumns = 80;
constexpr uint8_t kDefaultRows = 25;
constexpr uint8_t kMonoTextMode = 0x07;
constexpr uint8_t kColourTextMode = 0x03;  // 80x25 colour text
constexpr uint8_t kModeNumberBits = 0x7F;  // bit 7: the mode was set without clearing
constexpr uint16_t kColourScreenSegment = 0xB800;
constexpr uint16_t kMonoScreenSegment = 0xB000;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kPlainAttribute = 0x07;  // light grey on black, for a graphics mode at start

// DOS and BIOS video functions, as AX with AL 0.
constexpr uint16_t kDosOpenForReading = 0x3D00;
constexpr uint16_t kDosClose = 0x3E00;
constexpr uint16_t kDosRead = 0x3F00;
constexpr uint16_t kDosWrite = 0x4000;
constexpr uint16_t kDosVersion = 0x3000;
constexpr uint16_t kDosGetVector = 0x3500;
constexpr uint16_t kDosSetVector = 0x2500;
constexpr uint16_t kVideoSetMode = 0x0000;
constexpr uint16_t kVideoSetCursor = 0x0200;
constexpr uint16_t kVideoGetCursor = 0x0300;
constexpr uint16_t kVideoScrollUp = 0x0600;
constexpr uint16_t kVideoReadCell = 0x0800;
constexpr uint16_t kVideoGetMode = 0x0F00;
constexpr uint16_t kVideoDisplayCombination = 0x1A00;  // VGA BIOS: AL = 1Ah, BL = active display
constexpr uint8_t kDisplayCombinationKnown = 0x1A;
constexpr uint8_t kDisplayVgaMono = 0x07;
constexpr uint8_t kDisplayVgaColour = 0x08;
// VGA graphics controller: index and data port; the miscellaneous register's bit 0 switches
// the character generator off (a graphics mode).
constexpr uint16_t kGraphicsIndexPort = 0x3CE;
constexpr uint16_t kGraphicsDataPort = 0x3CF;
constexpr uint8_t kGraphicsMiscellaneous = 0x06;
constexpr uint8_t kGraphicsModeBit = 0x01;

// ---- Register-level calls ---------------------------------------------------------------------

struct Registers {
  uint16_t ax, bx, cx, dx;
};

// Interrupt 21h with AX, BX, CX, DX in and out. True when DOS reports an error (carry set).
[[gnu::noinline]] bool Dos(Registers& r) {
  bool failed;
  asm volatile("calll DosInterrupt"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(failed)
               :
               : "memory");
  return failed;
}

// Interrupt 10h.
[[gnu::noinline]] Registers Video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  Registers r{ax, bx, cx, dx};
  asm volatile("calll VideoInterrupt"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
               :
               : "memory", "cc");
  return r;
}

// CS:offset of a place in the program.
FarAddress CodeAddress(const void* place) {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(place)), segment};
}

uint16_t Offset(const void* data) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
}

// ---- The console: what was found at start ---------------------------------------------------

struct ConsoleRecord {
  uint8_t Attribute;  // the colours under the cursor at start, blink bit cleared
  uint8_t GraphicsAtStart;
  uint8_t Page;
  uint8_t Columns;
  uint8_t Rows;
  uint16_t PageOffset;
  uint16_t ScreenSegment;
};
ConsoleRecord Console;

uint16_t FileHandle;
FarAddress LastFailingSite;  // where the program called the file operation that failed
uint8_t FileName[kMaxFileName + 1];

// The page, its size and place in screen memory as the BIOS keeps them.
void ReadScreenLayout(uint16_t modeBx) {
  Console.Page = static_cast<uint8_t>(modeBx >> 8);
  const uint16_t columns = platform::ReadBiosWord(kBiosScreenColumns);
  Console.Columns =
      columns == 0 || columns > 0xFF ? kDefaultColumns : static_cast<uint8_t>(columns);
  const uint8_t lastRow = static_cast<uint8_t>(platform::ReadBiosWord(kBiosScreenLastRow));
  Console.Rows = lastRow >= 10 && lastRow < 100 ? static_cast<uint8_t>(lastRow + 1) : kDefaultRows;
  Console.PageOffset = platform::ReadBiosWord(kBiosPageOffset);
}

// Whether the display shows graphics. A VGA says so in its graphics controller, whatever the
// mode's number (132-column text modes have numbers of their own). The mode registers of the
// older adapters (EGA, CGA, MDA) cannot be read: there the BIOS's mode number tells, and their
// only text modes are 0-3 and 7.
bool GraphicsShown(uint8_t videoMode) {
  const Registers display = Video(kVideoDisplayCombination, 0, 0, 0);
  const uint8_t active = static_cast<uint8_t>(display.bx);
  if (static_cast<uint8_t>(display.ax) != kDisplayCombinationKnown ||
      (active != kDisplayVgaMono && active != kDisplayVgaColour))
    return videoMode > kColourTextMode && videoMode != kMonoTextMode;
  // No interrupt handler may move the controller's index between the two accesses.
  platform::DisableInterrupts();
  platform::WritePort(kGraphicsIndexPort, kGraphicsMiscellaneous);
  const uint8_t miscellaneous = platform::ReadPort(kGraphicsDataPort);
  platform::EnableInterrupts();
  return (miscellaneous & kGraphicsModeBit) != 0;
}

void FindConsole() {
  const Registers mode = Video(kVideoGetMode, 0, 0, 0);
  const uint8_t videoMode = static_cast<uint8_t>(mode.ax & kModeNumberBits);
  ReadScreenLayout(mode.bx);
  Console.ScreenSegment = videoMode == kMonoTextMode ? kMonoScreenSegment : kColourScreenSegment;
  if (GraphicsShown(videoMode)) {
    Console.GraphicsAtStart = 1;
    Console.Attribute = kPlainAttribute;
    return;
  }
  const Registers cell = Video(kVideoReadCell, static_cast<uint16_t>(Console.Page << 8), 0, 0);
  Console.Attribute = static_cast<uint8_t>((cell.ax >> 8) & ~kBlinkBit);
}

// Scrolls the whole screen up by `lines` (0: blanks it), filling with the console colours.
void ScrollUp(uint8_t lines) {
  Video(static_cast<uint16_t>(kVideoScrollUp | lines),
        static_cast<uint16_t>(Console.Attribute << 8), 0,
        static_cast<uint16_t>(((Console.Rows - 1) << 8) | (Console.Columns - 1)));
}

void SetCursor(uint8_t row, uint8_t column) {
  Video(kVideoSetCursor, static_cast<uint16_t>(Console.Page << 8), 0,
        static_cast<uint16_t>((row << 8) | column));
}

// The row below `row`, scrolling the screen when `row` is the last.
uint8_t NextRow(uint8_t row) {
  if (row + 1 < Console.Rows) return static_cast<uint8_t>(row + 1);
  ScrollUp(1);
  return row;
}

void PutCell(uint8_t row, uint8_t column, uint8_t byte) {
  const uint16_t offset =
      static_cast<uint16_t>(Console.PageOffset + (row * Console.Columns + column) * 2);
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

// Writes the bytes at the cursor, wrapping at the screen width, and puts the cursor at the
// start of the next line.
void ScreenLine(TextView text) {
  const uint16_t cursor = Video(kVideoGetCursor, static_cast<uint16_t>(Console.Page << 8), 0, 0).dx;
  uint8_t row = static_cast<uint8_t>(cursor >> 8);
  uint8_t column = static_cast<uint8_t>(cursor);
  if (row >= Console.Rows) row = static_cast<uint8_t>(Console.Rows - 1);
  if (column >= Console.Columns) column = 0;
  for (uint8_t i = 0; i < text.length; ++i) {
    PutCell(row, column, text.bytes[i]);
    if (++column == Console.Columns) {
      column = 0;
      row = NextRow(row);
    }
  }
  // A line that filled the last column has already moved to the next line.
  if (column != 0 || text.length == 0) row = NextRow(row);
  SetCursor(row, 0);
}

// The Ctrl-Break end: keyboard input discarded, "^C" and a line end unless DOS has written
// them, status 255.
void EndOnBreak() {
  const uint8_t pending = BreakPending;
  if ((pending & kBreakSeen) == 0) return;
  for (;;) {
    bool empty;
    asm volatile("movb $0x01, %%ah\n\tcalll KeyboardInterrupt"
                 : "=@ccz"(empty)
                 :
                 : "eax", "ebx", "ecx", "edx", "memory");
    if (empty) break;
    asm volatile("xorb %%ah, %%ah\n\tcalll KeyboardInterrupt"
                 :
                 :
                 : "eax", "ebx", "ecx", "edx", "memory", "cc");
  }
  if ((pending & kBreakEchoedByDos) == 0) ScreenLine("^C"_cp852);
  DosExit(kBreakStatus);
}

bool IsSeparator(uint8_t byte) {
  return byte <= kBlank;
}

// Argument n (from 1) of the command tail that DOS left in the program segment prefix, empty
// when there is none; `count` gets how many there are.
TextView ScanTail(uint8_t n, uint8_t& count) {
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(kPspTail);
  uint8_t length = *reinterpret_cast<const uint8_t*>(kPspTailLength);
  if (length > kTailCapacity) length = kTailCapacity;
  TextView found{tail, 0};
  count = 0;
  uint8_t i = 0;
  while (i < length) {
    if (IsSeparator(tail[i])) {
      ++i;
      continue;
    }
    const uint8_t start = i;
    while (i < length && !IsSeparator(tail[i])) ++i;
    if (++count == n) found = TextView{tail + start, static_cast<uint8_t>(i - start)};
  }
  return found;
}

// A file call on the data file's handle: 0, or the DOS error code, keeping `site` (where the
// program called) for the error report. AX holds the call's result afterwards.
[[gnu::noinline]] uint16_t FileCall(Registers& r, const void* site) {
  r.bx = FileHandle;
  if (!Dos(r)) return 0;
  LastFailingSite = CodeAddress(site);
  return r.ax;
}

}  // namespace

// ---- Start ------------------------------------------------------------------------------------

// Called by start.S with .bss zeroed, the stack set and the break vectors hooked, before it
// enters the program.
extern "C" void DosStart() {
  FindConsole();
}

// gcc may call these for copies and clears of records (the link drops those it does not call).
extern "C" {
void* memcpy(void* to, const void* from, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  while (count-- != 0) *t++ = *f++;
  return to;
}
void* memset(void* to, int value, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  while (count-- != 0) *t++ = static_cast<uint8_t>(value);
  return to;
}
}

namespace platform {

// ---- DOS --------------------------------------------------------------------------------------

uint8_t ArgumentCount() {
  uint8_t count;
  ScanTail(0, count);
  return count;
}

TextView Argument(uint8_t n) {
  uint8_t count;
  return ScanTail(n, count);
}

// Function 30h, in each of its two users' own code (the linker drops DosVersion unused).
[[gnu::always_inline]] inline uint16_t AskDosVersion() {
  Registers r{kDosVersion, 0, 0, 0};
  Dos(r);
  return r.ax;
}

uint16_t DosVersion() {
  return AskDosVersion();
}

bool PacingWanted() {
  return PacingUnderDosVersion(AskDosVersion());
}

uint16_t OpenFileForReading(TextView name) {
  const uint8_t length = name.length < kMaxFileName ? name.length : kMaxFileName;
  for (uint8_t i = 0; i < length; ++i) FileName[i] = name.bytes[i];
  FileName[length] = 0;
  Registers r{kDosOpenForReading, 0, 0, Offset(FileName)};
  const uint16_t error = FileCall(r, __builtin_return_address(0));
  if (error == 0) FileHandle = r.ax;
  return error;
}

uint16_t ReadFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  Registers r{kDosRead, 0, size, Offset(buffer)};
  const uint16_t error = FileCall(r, __builtin_return_address(0));
  count = error == 0 ? r.ax : 0;
  return error;
}

uint16_t CloseFile() {
  Registers r{kDosClose, 0, 0, 0};
  return FileCall(r, __builtin_return_address(0));
}

FarAddress FileErrorSite() {
  return LastFailingSite;
}

void WriteStandardOutput(TextView text) {
  Registers r{kDosWrite, kStandardOutput, text.length, Offset(text.bytes)};
  Dos(r);
}

void EndProgram(uint8_t status) {
  EndOnBreak();
  DosExit(status);
}

// ---- Text screen ------------------------------------------------------------------------------

void ClearScreen() {
  if (Console.GraphicsAtStart != 0) {
    Video(kVideoSetMode | kColourTextMode, 0, 0, 0);
    Console.GraphicsAtStart = 0;
    Console.ScreenSegment = kColourScreenSegment;
    ReadScreenLayout(Video(kVideoGetMode, 0, 0, 0).bx);
  }
  ScrollUp(0);
  SetCursor(0, 0);
}

void WriteLine(TextView text) {
  ScreenLine(text);
  EndOnBreak();
}

// The screen is the one console: a failure line is a line like any other.
void WriteFailureLine(TextView text) __attribute__((alias("_ZN8platform9WriteLineE8TextView")));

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
  // AH = 0: initialise; the status it returns in AX is not looked at.
  uint16_t ax = parameters;
  asm volatile("calll SerialInterrupt"
               : "+a"(ax), "+d"(portIndex)
               :
               : "ebx", "ecx", "memory", "cc");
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

// EAX..EDX are taken as changed by both calls: DOS keeps at most their low halves.
FarAddress GetInterruptVector(uint8_t number) {
  uint16_t ax = static_cast<uint16_t>(kDosGetVector | number);
  uint16_t offset;
  uint16_t segment;
  asm volatile(
      "pushl %%es\n\t"
      "calll DosInterrupt\n\t"
      "movw %%es, %w[segment]\n\t"
      "popl %%es"
      : "+a"(ax), "=b"(offset), [segment] "=c"(segment)
      :
      : "edx", "memory", "cc");
  return FarAddress{offset, segment};
}

void SetInterruptVector(uint8_t number, FarAddress handler) {
  uint16_t ax = static_cast<uint16_t>(kDosSetVector | number);
  uint16_t offset = handler.offset;
  uint16_t segment = handler.segment;
  asm volatile(
      "pushl %%ds\n\t"
      "movw %w[segment], %%ds\n\t"
      "calll DosInterrupt\n\t"
      "popl %%ds"
      : "+a"(ax), "+d"(offset), [segment] "+b"(segment)
      :
      : "ecx", "memory", "cc");
}

FarAddress TimerEntry() {
  return CodeAddress(reinterpret_cast<const void*>(TimerInterruptEntry));
}

void IdlePass() {
  asm volatile("" : : : "memory");
}

}  // namespace platform

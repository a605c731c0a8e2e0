// The PC the simulated machine stands for: interrupt vectors, the 8259's ports, the BIOS data
// area and what the BIOS does there, as a real PC has them. Named here once and on purpose
// apart from the program's own names, so that a wrong number in the program is not agreed with
// by the machine it runs on.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace sim {

// Interrupt vectors.
constexpr uint8_t kTimerVector = 0x08;          // IRQ0
constexpr uint8_t kKeyboardVector = 0x09;       // IRQ1
constexpr uint8_t kBreakVector = 0x1B;          // the BIOS calls it on Ctrl-Break
constexpr uint8_t kCtrlCVector = 0x23;          // DOS's Ctrl-C handler
constexpr uint8_t kCriticalErrorVector = 0x24;  // DOS's critical error handler

// The 8259 interrupt controller (the first one: IRQ0..7).
constexpr uint16_t kPicCommandPort = 0x20;  // write: commands; read: the request register
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint8_t kPicNonSpecificEoi = 0x20;
constexpr uint8_t kTimerIrq = 0x01;     // IRQ0's bit in the mask, request and service registers
constexpr uint8_t kKeyboardIrq = 0x02;  // IRQ1

// BIOS data area (segment 0).
constexpr uint16_t kBiosSerialTable = 0x0400;  // four words: COM1..COM4 base, 0 for none
constexpr int kBiosSerialEntries = 4;
constexpr uint16_t kBiosParallelTable = 0x0408;  // LPT1's base, the word after COM4
constexpr uint16_t kBiosTickCount = 0x046C;      // 32 bits, low word first
constexpr uint16_t kBiosMidnightFlag = 0x0470;   // a byte; the BIOS's break flag is at 0x0471
constexpr uint32_t kBiosTicksPerDay = 0x001800B0;
// The standard UART bases of COM1..COM4 and LPT1's base.
constexpr uint16_t kStandardSerialBase[kBiosSerialEntries] = {0x03F8, 0x02F8, 0x03E8, 0x02E8};
constexpr uint16_t kStandardParallelBase = 0x0378;

// BIOS serial initialise (int 14h, AH = 0): the baud rate in bits 7-5 of AL, the line control
// register's low five bits (word length, stop bits, parity) in bits 4-0.
constexpr uint16_t kBiosSerialDivisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
constexpr int kBiosSerialBaudShift = 5;
constexpr uint8_t kBiosSerialLineBits = 0x1F;

// DOS keeps at most this many bytes of a command tail.
constexpr size_t kDosMaxCommandTail = 127;
// DOS's error codes for the file services.
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosInvalidHandle = 6;

}  // namespace sim

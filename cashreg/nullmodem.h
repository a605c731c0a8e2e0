// DOSBox's nullmodem serial stream (its non-transparent mode), as kasa-sim speaks it over TCP.
//
// - A data byte travels as itself, except 0xFF, which travels as 0xFF 0xFF (both ways).
// - 0xFF followed by any other byte is a line-state mask. From the PC: RTS (bit 0), DTR (bit 1),
//   break (bit 2); other bits mean nothing. To the PC: CTS (bit 0), DSR (bit 1), written as one
//   piece (DOSBox reads a lone 0xFF as a break).
// - The decoder takes the PC's stream one byte at a time; an 0xFF waits for the byte after it,
//   across reads. It holds one bit of state and cannot fail.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace cashreg {

constexpr uint8_t kNullmodemEscape = 0xFF;
constexpr uint8_t kNullmodemRts = 0x01;  // PC to register
constexpr uint8_t kNullmodemDtr = 0x02;
constexpr uint8_t kNullmodemBreak = 0x04;
constexpr uint8_t kNullmodemCts = 0x01;  // register to PC
constexpr uint8_t kNullmodemDsr = 0x02;

// What one byte of the PC's stream completed.
struct NullmodemItem {
  enum class Kind : uint8_t {
    None,   // an escape byte: its meaning comes with the next byte
    Data,   // `value` is a data byte from the PC
    Lines,  // `value` is the PC's line-state mask
  };
  Kind kind;
  uint8_t value;

  bool Rts() const { return (value & kNullmodemRts) != 0; }
  bool Dtr() const { return (value & kNullmodemDtr) != 0; }
  bool Break() const { return (value & kNullmodemBreak) != 0; }
};

struct NullmodemDecoder {
  bool afterEscape = false;

  NullmodemItem Take(uint8_t byte) {
    if (!afterEscape) {
      if (byte == kNullmodemEscape) {
        afterEscape = true;
        return {NullmodemItem::Kind::None, byte};
      }
      return {NullmodemItem::Kind::Data, byte};
    }
    afterEscape = false;
    return {byte == kNullmodemEscape ? NullmodemItem::Kind::Data : NullmodemItem::Kind::Lines,
            byte};
  }
};

// The stream form of a data byte to the PC; returns its length (1, or 2 for 0xFF).
inline size_t NullmodemData(uint8_t byte, uint8_t (&out)[2]) {
  out[0] = byte;
  out[1] = byte;
  return byte == kNullmodemEscape ? 2 : 1;
}

// The stream form of the register's line state.
inline void NullmodemLines(bool cts, bool dsr, uint8_t (&out)[2]) {
  out[0] = kNullmodemEscape;
  out[1] = static_cast<uint8_t>((cts ? kNullmodemCts : 0) | (dsr ? kNullmodemDsr : 0));
}

}  // namespace cashreg

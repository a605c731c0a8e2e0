// The layout every fuzz target with settings shares: the input's last `size` bytes are the
// settings, read with FuzzedDataProvider, and all bytes in front of them are the data. Zero
// settings are the plain case, so a seed is a plain text followed by `size` zero bytes; an
// input shorter than the settings is all data with zero settings.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzzcheck {

struct SplitInput {
  std::vector<uint8_t> data;
  const uint8_t* settings;  // for a FuzzedDataProvider
  size_t settingsSize;
};

constexpr size_t kMaxSettings = 64;

template <size_t settingsSize>
SplitInput Split(const uint8_t* input, size_t size) {
  static_assert(settingsSize <= kMaxSettings);
  static const uint8_t kZeros[kMaxSettings] = {};
  if (size < settingsSize)
    return SplitInput{std::vector<uint8_t>(input, input + size), kZeros, settingsSize};
  const size_t dataSize = size - settingsSize;
  return SplitInput{std::vector<uint8_t>(input, input + dataSize), input + dataSize, settingsSize};
}

}  // namespace fuzzcheck

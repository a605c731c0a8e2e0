// UTF-8 and UTF-16 strings for the Win32 calls of the window (and of its test driver): the
// program's one converter (platform/host/windows/utf16.h), as std::wstring.
#pragma once
#include <windows.h>

#include <string>

#include "platform/host/windows/utf16.h"

namespace window::win32 {

inline std::wstring Wide(const std::string& utf8) {
  return host::sys::Utf16Of(utf8);
}

inline std::string Utf8(const std::wstring& text) {
  return host::sys::Utf8Of(text.data(), text.size());
}

}  // namespace window::win32

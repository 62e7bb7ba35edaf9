// Code-page conversion with our own tables: CP866 (the system's text) against CP1251 (where
// texts meet Windows-style consumers) and against UTF-8 and UTF-16LE (the terminal, file names
// handed to the OS, the clipboard). Also the process-wide OEM mode.
#ifndef CORE_CODE_PAGES_H_
#define CORE_CODE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// OEM mode: on when the program carries no string resource 9 (ours never does), so texts and
// file names stay CP866 and only the edges convert. Decided by SetPerformOEMToAnsiConversion
// (res_strings.h) at the end of InitRuntime.
bool IsOemMode();
namespace internal {
void SetOemMode(bool on);
}  // namespace internal

// CP866 <-> CP1251, one byte for one byte. CP866 box drawing has no CP1251 counterpart and
// becomes '-' (horizontal), '|' (vertical) or '+' (corners, crossings); shades, blocks and
// other signs without a counterpart become '?'. CP1251 quotes, dashes, the broken bar and the
// Ukrainian I/i become their ASCII look-alikes, the rest without a counterpart '?'.
std::string sOemToAnsi(std::string_view text);
std::string sAnsiToOem(std::string_view text);
// Converts to CP1251 only in OEM mode; otherwise the text is already CP1251.
std::string sIfOemToAnsi(std::string_view text);
// The other way round: our CP866 fixed texts meet CP1251 data only when OEM mode is off.
std::string IfAnsiMode(std::string_view cp866_text);

// A CP866 character written as its UTF-8 letter: OemChar(u8"Ё") is 0xF0 whatever charset the
// compiler gives narrow literals (a clang build keeps UTF-8 ones, in which 'Ё' is no single
// character). Takes ASCII and the Russian letters; anything else does not compile.
template <size_t N>
consteval char OemChar(const char8_t (&utf8)[N]) {
  if constexpr (N == 2) {
    if (utf8[0] >= 0x80) throw "not a single ASCII character";
    return char(utf8[0]);
  } else {
    static_assert(N == 3, "one character of two UTF-8 bytes");
    const char32_t cp = char32_t((utf8[0] & 0x1F) << 6 | (utf8[1] & 0x3F));
    if ((utf8[0] & 0xE0) != 0xC0 || (utf8[1] & 0xC0) != 0x80) throw "not UTF-8";
    if (cp >= 0x410 && cp <= 0x43F) return char(0x80 + (cp - 0x410));  // А..п
    if (cp >= 0x440 && cp <= 0x44F) return char(0xE0 + (cp - 0x440));  // р..я
    if (cp == 0x401) return char(0xF0);                                 // Ё
    if (cp == 0x451) return char(0xF1);                                 // ё
    throw "not a Russian letter";
  }
}

char OemCharToAnsi(char c);
char AnsiCharToOem(char c);

// CP866 byte <-> Unicode code point. Bytes below 128 are ASCII, control characters included
// (the terminal's glyph table handles those on its own).
char32_t OemCharToUnicode(char c);
// '?' (or `unmappable`) for code points outside CP866.
char OemCharFromUnicode(char32_t code_point, char unmappable = '?');

std::string OemToUtf8(std::string_view text);
// Unmappable characters and malformed UTF-8 bytes become '?'.
std::string Utf8ToOem(std::string_view text);
// Whether the bytes are text in UTF-8 that is not plain ASCII: well formed throughout (a
// character cut off by the end of the bytes aside) and holding at least one character above
// 127. Such text read as CP866 would show its letters as pairs of wrong ones.
bool IsUtf8Text(std::string_view bytes);
// How many bytes at the end begin a UTF-8 character that the bytes cut off (0 to 3).
size_t Utf8PartialTail(std::string_view bytes);
std::u16string OemToUtf16(std::string_view text);
// Unmappable characters and unpaired surrogates become '?'.
std::string Utf16ToOem(std::u16string_view text);
// UTF-16LE as bytes, as the clipboard keeps it.
std::string OemToUtf16Le(std::string_view text);
std::string Utf16LeToOem(std::string_view bytes);

}  // namespace core

#endif  // CORE_CODE_PAGES_H_

// The 866, 1251 and Unicode tables and the conversions built on them.
#include "core/code_pages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "platform/utf8.h"

namespace core {

namespace {

// Converts text between CP866, CP1251, UTF-8 and UTF-16, starting from two tables of upper halves.
// At compile time these yield a 256-byte map for each direction between the code pages and a
// sorted list for the way from Unicode back to CP866. Towards Unicode a byte indexes its table
// directly; on the way back the code point is searched for, and a replacement is used when it is
// absent. The OEM flag affects only the conditional helpers, never the explicit conversions.
std::atomic<bool> g_oem_mode{true};

// Upper halves of the code pages as Unicode; the lower halves are ASCII.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};

// 0x98 is unassigned in CP1251.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFF, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// The ASCII half is computed rather than stored: 0x41 comes back unchanged, while 0x80 reads
// high[0], which is U+0410 for CP866.
constexpr char16_t ToUnicode(const char16_t (&high)[128], int b) {
  return b < 128 ? static_cast<char16_t>(b) : high[b - 128];
}

// Stand-in for a code point that the other code page lacks; keeps one byte for one byte.
constexpr uint8_t Fallback(char16_t u) {
  switch (u) {
    case 0x2500:
    case 0x2550:
    case 0x2013:
    case 0x2014:
      return '-';
    case 0x2502:
    case 0x2551:
    case 0x00A6:
      return '|';
    case 0x0406:
      return 'I';
    case 0x0456:
      return 'i';
    case 0x201A:
    case 0x2018:
    case 0x2019:
    case 0x2039:
    case 0x203A:
      return '\'';
    case 0x201E:
    case 0x201C:
    case 0x201D:
    case 0x00AB:
    case 0x00BB:
      return '"';
    default:
      break;
  }
  // The straight lines U+2500, U+2502, U+2550 and U+2551 have returned above, so they never reach
  // this range and turn into '+'. Shades and blocks start at U+2580 and fall through to '?'.
  if (u >= 0x2500 && u <= 0x256C) return '+';  // corners and crossings
  return '?';
}

// Joins two code pages through Unicode by searching the target for each source character. CP866
// byte 0x80 is U+0410, which CP1251 holds at 0xC0, so entry 0x80 of the CP866 to CP1251 map is
// 0xC0. ASCII finds itself in the lower half. The 0xFFFF that marks the unassigned CP1251 byte
// matches nothing in CP866 and ends as '?'.
constexpr std::array<uint8_t, 256> MakeConversion(const char16_t (&from)[128],
                                                  const char16_t (&to)[128]) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    char16_t u = ToUnicode(from, b);
    int found = -1;
    for (int c = 0; c < 256 && found < 0; ++c)
      if (ToUnicode(to, c) == u) found = c;
    t[b] = found >= 0 ? static_cast<uint8_t>(found) : Fallback(u);
  }
  return t;
}

constexpr auto kOemToAnsi = MakeConversion(kCp866High, kCp1251High);
constexpr auto kAnsiToOem = MakeConversion(kCp1251High, kCp866High);

// Upper half of CP866 sorted by code point, for the way back from Unicode.
struct ReverseEntry {
  char16_t code;
  uint8_t byte;
};
// Pairs each upper-half code point with its byte, then orders the pairs by code point, as the
// binary search in OemCharFromUnicode requires.
constexpr std::array<ReverseEntry, 128> MakeReverse() {
  std::array<ReverseEntry, 128> r{};
  for (int i = 0; i < 128; ++i) r[i] = {kCp866High[i], static_cast<uint8_t>(128 + i)};
  for (int i = 1; i < 128; ++i)  // insertion sort: constexpr-friendly
    for (int j = i; j > 0 && r[j - 1].code > r[j].code; --j) std::swap(r[j - 1], r[j]);
  return r;
}
constexpr auto kOemReverse = MakeReverse();

std::string MapBytes(std::string_view text, const std::array<uint8_t, 256>& table) {
  std::string out(text.size(), '\0');
  // The cast to uint8_t matters where char is signed: byte 0x80 would otherwise be a negative
  // index.
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
  return out;
}

}  // namespace

bool IsOemMode() {
  // Relaxed order is enough because the flag is read by itself and announces no other data.
  return g_oem_mode.load(std::memory_order_relaxed);
}

namespace internal {
void SetOemMode(bool on) {
  g_oem_mode.store(on, std::memory_order_relaxed);
}
}  // namespace internal

char OemCharToAnsi(char c) {
  return static_cast<char>(kOemToAnsi[static_cast<uint8_t>(c)]);
}
char AnsiCharToOem(char c) {
  return static_cast<char>(kAnsiToOem[static_cast<uint8_t>(c)]);
}

std::string sOemToAnsi(std::string_view text) {
  return MapBytes(text, kOemToAnsi);
}
std::string sAnsiToOem(std::string_view text) {
  return MapBytes(text, kAnsiToOem);
}

std::string sIfOemToAnsi(std::string_view text) {
  return IsOemMode() ? sOemToAnsi(text) : std::string(text);
}

std::string IfAnsiMode(std::string_view cp866_text) {
  return IsOemMode() ? std::string(cp866_text) : sOemToAnsi(cp866_text);
}

char32_t OemCharToUnicode(char c) {
  return ToUnicode(kCp866High, static_cast<uint8_t>(c));
}

char OemCharFromUnicode(char32_t code_point, char unmappable) {
  // The reverse list holds only the upper half, so ASCII must be answered before the search.
  if (code_point < 0x80) return static_cast<char>(code_point);
  // lower_bound gives the first entry not below the code point, which need not be equal. U+0451
  // finds its own entry and yields 0xF1; U+20AC lands on U+2116, fails the equality test and
  // yields the replacement.
  auto it = std::lower_bound(kOemReverse.begin(), kOemReverse.end(), code_point,
                             [](const ReverseEntry& e, char32_t u) { return e.code < u; });
  if (it != kOemReverse.end() && it->code == code_point) return static_cast<char>(it->byte);
  return unmappable;
}

std::string OemToUtf8(std::string_view text) {
  std::string out;
  // An estimate, not a limit: a Russian letter takes two bytes in UTF-8, a box-drawing character
  // three.
  out.reserve(text.size() * 2);
  for (char c : text) platform::AppendUtf8(out, OemCharToUnicode(c));
  return out;
}

size_t Utf8PartialTail(std::string_view bytes) {
  // Back over continuation bytes to the lead byte they follow.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    // For a text ending in E2 94, the first step sees the continuation byte 94 and goes on; the
    // second finds the lead E2, whose character lacks a byte, so the answer is 2. Three steps
    // suffice, since a UTF-8 character has at most four bytes and a cut one at most three.
    const std::string_view tail = bytes.substr(bytes.size() - back);
    if ((static_cast<uint8_t>(tail[0]) & 0xC0) == 0x80) continue;
    return platform::DecodeUtf8(tail).incomplete ? back : 0;
  }
  return 0;
}

bool IsUtf8Text(std::string_view bytes) {
  // The cut-off character is dropped first so that a block ending inside a letter is not taken for
  // malformed. It does not count as a character above 127 either: "Ab" followed by a lone D0
  // answers false.
  bytes.remove_suffix(Utf8PartialTail(bytes));
  bool above_ascii = false;
  while (!bytes.empty()) {
    const platform::Utf8Char c = platform::DecodeUtf8(bytes);
    if (c.length == 0) return false;
    above_ascii = above_ascii || c.code >= 0x80;
    bytes.remove_prefix(c.length);
  }
  return above_ascii;
}

std::string Utf8ToOem(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A malformed byte is one '?', and what follows it is read on its own.
    const platform::Utf8Char c = platform::DecodeUtf8(text);
    out += c.length == 0 ? '?' : OemCharFromUnicode(c.code);
    // A malformed byte has length 0, so the step is forced to 1 or the loop would never end. FF 41
    // gives "?A".
    text.remove_prefix(c.length == 0 ? 1 : c.length);
  }
  return out;
}

std::u16string OemToUtf16(std::string_view text) {
  // One unit for each byte is enough, since every CP866 character lies in the BMP.
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<char16_t>(OemCharToUnicode(text[i]));
  return out;
}

std::string Utf16ToOem(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;  // a pair is outside the BMP, so outside CP866
      out += '?';
    } else {
      // A lone surrogate is replaced by U+FFFD, which CP866 lacks, so it gives '?'. The pair D83D
      // DE00 gives one '?', the same units in reverse order two.
      out += OemCharFromUnicode(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  return out;
}

std::string OemToUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    char32_t u = OemCharToUnicode(c);
    // Low byte first: CP866 0x80 is U+0410 and is written as 10 04.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string Utf16LeToOem(std::string_view bytes) {
  // The division drops an odd last byte, which is accounted for after the conversion: 10 04 41
  // makes the single unit 0x0410 and yields byte 0x80 followed by '?'.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  std::string out = Utf16ToOem(units);
  if (bytes.size() % 2 != 0) out += '?';  // a stray last byte
  return out;
}

}  // namespace core

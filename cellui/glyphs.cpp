/*
 * Turns CP866 bytes into the UTF-8 of the glyphs shown for them. The table of 256 strings is built
 * on first use and then only read, so the views GlyphUtf8 returns stay good until the program's
 * statics are destroyed.
 */
#include "cellui/glyphs.h"

#include <array>

#include "core/code_pages.h"

namespace cellui {

namespace {

constexpr char32_t kLowGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// One to three bytes, enough for code points up to U+FFFF: U+2302 becomes E2 8C 82.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Table {
  std::array<std::string, 256> utf8;
  Table() {
    for (int c = 0; c < 256; ++c) {
      char32_t cp;
      if (c < 32) {
        cp = kLowGlyphs[c];
      } else if (c == 127) {
        cp = U'\u2302';
      } else {
        cp = core::OemCharToUnicode(static_cast<char>(c));
        // A byte whose mapping is still a control code is shown as a question mark, which keeps C0
        // and C1 codes out of the table.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = U'?';
      }
      AppendUtf8(utf8[c], cp);
    }
  }
};

const Table& GetTable() {
  static const Table table;
  return table;
}

}  // namespace

std::string_view GlyphUtf8(unsigned char c) { return GetTable().utf8[c]; }

std::string GlyphText(std::string_view cp866) {
  std::string out;
  for (char c : cp866) out += GlyphUtf8(static_cast<unsigned char>(c));
  return out;
}

}  // namespace cellui

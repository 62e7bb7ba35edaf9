// The glyph table: every byte shown goes through it, so cell data can never reach the
// terminal as a control code.
#ifndef CELLUI_GLYPHS_H_
#define CELLUI_GLYPHS_H_

#include <string>
#include <string_view>

namespace cellui {

// The UTF-8 of the glyph a CP866 byte shows: 0 a blank, 1-31 and 127 their symbols.
std::string_view GlyphUtf8(unsigned char c);
// A CP866 text as shown, glyph by glyph.
std::string GlyphText(std::string_view cp866);

}  // namespace cellui

#endif  // CELLUI_GLYPHS_H_

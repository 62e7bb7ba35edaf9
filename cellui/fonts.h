// The screen font. On a terminal the font is the terminal's own: the configured face name is
// kept as it is and nothing is ever copied into the system or registered; asking to install
// the fonts tells the user where the screen font is set. Included by cellui/cellui.h; use that
// header.
#ifndef CELLUI_FONTS_H_
#define CELLUI_FONTS_H_

#include <string>

namespace cellui {

inline constexpr const char* kTerminalFontNote =
    "Шрифт экрана задается в настройках терминала.";

// Keeps the window parameters' face name; nothing is offered at start-up.
void PrepareDefaultFont();
// The colour and font dialog's command: the information message above.
void InstallFonts();
// With `font_missing` (the start-up offer) nothing happens: the terminal's font is never
// missing.
void InstallFontsEx(bool font_missing);

}  // namespace cellui

#endif  // CELLUI_FONTS_H_

// The screen font on a terminal.
#include "cellui/fonts.h"

#include "cellui/cellui.h"

namespace cellui {

void PrepareDefaultFont() {}

void InstallFonts() { InstallFontsEx(false); }

void InstallFontsEx(bool font_missing) {
  if (font_missing) return;
  MessageBoxSt(kTerminalFontNote, mfInformation | mfOKButton);
}

}  // namespace cellui

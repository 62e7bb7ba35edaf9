// The installed screen fonts, through fontconfig: the families of fixed pitch, for the choice of
// the console's face.
#ifndef PLATFORM_FONTS_H_
#define PLATFORM_FONTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The fixed-pitch families, each once, sorted (UTF-8 names). 0, or 2 when fontconfig could
// not be started.
uint32_t ListFixedPitchFonts(std::vector<std::string>* families);
// Whether a family of that name (UTF-8, any case) is installed. 0, or 2 as above.
uint32_t FontFamilyInstalled(const std::string& family, bool* installed);
// Makes the font file (a native path) known to this process's fontconfig, as a font installed
// for this program alone. Only a regular file is taken, never through a symbolic link: 5 for
// anything else, 2 when it is missing or fontconfig refuses it.
uint32_t AddProcessFontFile(const std::string& path);
// Frees fontconfig's process-wide caches; only when no font object of any library is alive
// (at the end of a program, so that the leak check sees nothing left).
void ReleaseFontCaches();

}  // namespace platform

#endif  // PLATFORM_FONTS_H_

// Renderers: the character state of a markup parser (`tFontInfo`) with the sizes it gives at a
// device's resolution, the font a renderer asks for from it, and the geometry shared by every
// renderer. Included by print/print.h.
#ifndef PRINT_RENDER_H_
#define PRINT_RENDER_H_

#include <cstdint>
#include <string>

#include "core/core.h"

namespace print {

inline constexpr const char* kMsgFontMissing = "Шрифт \"%s\" не установлен в системе.";
// The cell face of the system, and the installed face drawn for it.
inline constexpr const char* kCellFace = "Kelvo LConsole";
inline constexpr const char* kCellFaceSubstitute = "DejaVu Sans Mono";
// The narrowest advance of a character, in pixels.
inline constexpr long double kMinCharAdvance = 0.35277777777777777777L;

// Attribute bits of tFontInfo::Attrs.
enum : uint16_t {
  kAttrElite = 1,
  kAttrCondensed = 2,
  kAttrDoubleStrike = 4,
  kAttrDoubleHeight = 8,
  kAttrDoubleWidth = 16,
  kAttrUnderline = 32,
  kAttrSubscript = 64,
  kAttrSuperscript = 128,
  kAttrItalic = 256,
  kAttrEmphasized = 512,
  kAttrProportional = 1024,
};

struct tFontInfo {
  uint32_t Color = 0;  // 0x00BBGGRR
  int32_t ResX = 0;
  int32_t ResY = 0;
  uint16_t Attrs = 0;
  int32_t Size = 0;  // points, with kAttrProportional
  long double Interval = 0;
  int32_t Angle = 0;  // tenths of a degree
  std::string FontName;  // empty: the cell face
  bool Graphic = true;

  // The character pitch in pixels; 0 for a proportional font.
  long double GetFontSizeX() const;
  long double GetFontSizeY() const;
  long double GetCharSizeX() const;
  int32_t GetWeight() const;
};

// The font a renderer asks the device for: negative sizes are character sizes, not cells.
struct tFontRequest {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Weight = 0;  // -1: none given
  bool Italic = false;
  bool Underline = false;
  int32_t Angle = 0;
  uint32_t Color = 0;
  std::string Face;  // as asked (CP866); the cell face is drawn with its substitute
};

// The request for a run of text; pseudo-graphic runs (bytes 176-223) are one third taller and
// one pixel wider, so that their lines join. Raises kMsgFontMissing (a plain exception) when
// the face is not installed.
tFontRequest SelectFont(const tFontInfo& font, bool pseudo_graphic);
// The same request without asking whether the face is installed.
tFontRequest FontRequestOf(const tFontInfo& font, bool pseudo_graphic);
bool FaceIsInstalled(const std::string& face);
bool IsPseudoGraphic(unsigned char c);
// The installed face drawn for a face name.
std::string DrawnFace(const std::string& face);

// The corners a picture box is drawn between: turned over at an angle of 180 (degrees).
core::TRect PictureCorners(const core::TRect& box, int32_t angle);

}  // namespace print

#endif  // PRINT_RENDER_H_

/*
 * Works out character sizes in device pixels from a font's attributes and resolution, and turns
 * them into font requests. FontRequestOf builds on the size methods, and SelectFont adds the check
 * that the face is installed, raising an error when it is not. Installation answers are cached per
 * face for the whole process.
 */
#include "print/render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace print {

// At 600 dots per inch the pitch is 60 pixels, 50 for elite, about 35.3 for condensed and 30 for
// both. A proportional font has no fixed pitch and gives 0.
long double tFontInfo::GetFontSizeX() const {
  if (Attrs & kAttrProportional) return 0;
  long double pitch = ResX * 0.1L;
  const bool elite = Attrs & kAttrElite, condensed = Attrs & kAttrCondensed;
  if (elite && condensed) {
    pitch = ResX * 0.05L;
  } else if (condensed) {
    pitch = ResX / 17.0L;
  } else if (elite) {
    pitch = ResX / 12.0L;
  }
  if (Attrs & kAttrDoubleWidth) pitch *= 2;
  return pitch;
}

// At 600 dots per inch a proportional size 12 is 100 pixels high, and a fixed font 75 whatever its
// Size. Scripts shrink just in graphic mode: 100 becomes 62.5.
long double tFontInfo::GetFontSizeY() const {
  long double height =
      (Attrs & kAttrProportional) ? static_cast<long double>(Size) * ResY / 72.0L : ResY * 0.125L;
  if (Attrs & kAttrDoubleHeight) height *= 2;
  if (Graphic && (Attrs & (kAttrSubscript | kAttrSuperscript))) height *= 0.625L;
  return height;
}

long double tFontInfo::GetCharSizeX() const {
  const long double pitch = GetFontSizeX();
  if (Attrs & kAttrProportional) return pitch;
  // The floor keeps the text advancing when Interval is negative enough to eat up the pitch.
  return std::max(pitch + Interval, kMinCharAdvance);
}

// Double strike wins when both attributes are set.
int32_t tFontInfo::GetWeight() const {
  if (Attrs & kAttrDoubleStrike) return 700;
  if (Attrs & kAttrEmphasized) return 600;
  return 400;
}

bool IsPseudoGraphic(unsigned char c) { return c >= 176 && c <= 223; }

std::string DrawnFace(const std::string& face) {
  return face.empty() || face == kCellFace ? kCellFaceSubstitute : face;
}

namespace {

// A size in pixels as a font request takes it. A size from markup may be any integer; beyond
// the largest picture side no font is of use, and the graphic library fails on huge ones.
int32_t RequestPixels(long double size) {
  constexpr long double kMost = 32767;
  // Clamped before rounding, so that neither llround nor the cast can overflow.
  return static_cast<int32_t>(std::llround(std::clamp(size, -kMost, kMost)));
}

// Fontconfig is asked once per face: the renderer selects a font for every run.
bool FaceInstalled(const std::string& face) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = known.find(face);
  if (found != known.end()) return found->second;
  bool installed = false;
  // A failed query counts as not installed but is not cached, so the next call asks again.
  if (platform::FontFamilyInstalled(core::OemToUtf8(face), &installed) != 0) return false;
  known.emplace(face, installed);
  return installed;
}

}  // namespace

bool FaceIsInstalled(const std::string& face) { return FaceInstalled(DrawnFace(face)); }

tFontRequest FontRequestOf(const tFontInfo& font, bool pseudo_graphic) {
  tFontRequest request;
  const long double y = font.GetFontSizeY();
  const long double x = font.GetFontSizeX();
  if (pseudo_graphic) {
    request.Weight = -1;
    const bool script = font.Attrs & (kAttrSubscript | kAttrSuperscript);
    if (!script) {
      // Taller than the text by a third: 75 pixels become 100.
      request.Height = -RequestPixels(y * 4 / 3);
    } else if (font.Graphic) {
      // Undoes the 0.625 of GetFontSizeY, so these characters keep their full height beside a
      // script: 62.5 goes back to 100.
      request.Height = -RequestPixels(y / 0.625L);
    } else {
      request.Height = -RequestPixels(y);
    }
    // One pixel wider than the text's pitch: 60 gives -61.
    request.Width = -(RequestPixels(x) + 1);
  } else {
    request.Height = -RequestPixels(y);
    // Zero for a proportional font, whose pitch is 0.
    request.Width = -RequestPixels(x);
    request.Weight = font.GetWeight();
    request.Italic = font.Attrs & kAttrItalic;
    request.Underline = font.Attrs & kAttrUnderline;
  }
  request.Color = font.Color;
  request.Angle = font.Angle;
  request.Face = font.FontName.empty() ? std::string(kCellFace) : font.FontName;
  return request;
}

tFontRequest SelectFont(const tFontInfo& font, bool pseudo_graphic) {
  tFontRequest request = FontRequestOf(font, pseudo_graphic);
  // The face that will really be drawn is tested, but the message names the requested one.
  if (!FaceInstalled(DrawnFace(request.Face))) {
    core::Raise(core::Exception(core::Format(kMsgFontMissing, request.Face.c_str())));
  }
  return request;
}

// At 180 degrees opposite corners change places: (10, 20, 30, 40) becomes (30, 40, 10, 20). The
// result then has left beyond right, so it must not be treated as an ordinary box.
core::TRect PictureCorners(const core::TRect& box, int32_t angle) {
  if (angle != 180) return box;
  return core::Rect(box.right, box.bottom, box.left, box.top);
}

}  // namespace print

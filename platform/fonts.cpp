// The installed fixed-pitch fonts, asked of fontconfig.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <sys/stat.h>

#include <algorithm>

namespace platform {

uint32_t ListFixedPitchFonts(std::vector<std::string>* families) {
  families->clear();
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return 2;
  FcPattern* pattern = FcPatternBuild(nullptr, FC_SPACING, FcTypeInteger, FC_MONO, nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = pattern != nullptr && objects != nullptr ? FcFontList(config, pattern, objects)
                                                            : nullptr;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
        families->emplace_back(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(set);
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  std::sort(families->begin(), families->end());
  families->erase(std::unique(families->begin(), families->end()), families->end());
  return 0;
}

uint32_t FontFamilyInstalled(const std::string& family, bool* installed) {
  *installed = false;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return 2;
  // Listing by family matches the name whatever its case, and never falls back to another face
  // as a match would.
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString,
                                      reinterpret_cast<const FcChar8*>(family.c_str()), nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = pattern != nullptr && objects != nullptr ? FcFontList(config, pattern, objects)
                                                            : nullptr;
  if (set != nullptr) {
    *installed = set->nfont > 0;
    FcFontSetDestroy(set);
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return 0;
}

void ReleaseFontCaches() { FcFini(); }

uint32_t AddProcessFontFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 2;
  if (!S_ISREG(st.st_mode)) return 5;
  FcConfig* config = FcConfigGetCurrent();
  if (config == nullptr) return 2;
  return FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) ? 0 : 2;
}

}  // namespace platform

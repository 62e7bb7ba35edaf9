// The installed fixed-pitch fonts, asked of fontconfig.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <sys/stat.h>

#include <algorithm>

#include "platform/system_library.h"

namespace platform {

namespace {

// The fonts' library is loaded when fonts are first asked about: most runs never do.
#define VT_FC_FUNCTIONS(X)                                                                        \
  X(FcInitLoadConfigAndFonts) X(FcPatternBuild) X(FcObjectSetBuild) X(FcFontList)                 \
  X(FcPatternGetString) X(FcFontSetDestroy) X(FcObjectSetDestroy) X(FcPatternDestroy)             \
  X(FcConfigDestroy) X(FcConfigGetCurrent) X(FcConfigAppFontAddFile) X(FcFini)

struct FcApi {
#define VT_FC_MEMBER(f) decltype(&::f) f = nullptr;
  VT_FC_FUNCTIONS(VT_FC_MEMBER)
#undef VT_FC_MEMBER
};

bool Bind(void* library, FcApi* api) {
  if (library == nullptr) return false;
#define VT_FC_BIND(f) \
  if (!BindLibraryFunction(library, #f, &api->f)) return false;
  VT_FC_FUNCTIONS(VT_FC_BIND)
#undef VT_FC_BIND
  return true;
}

// Null when the library or one of its functions is missing: no fonts can be told.
const FcApi* Fc() {
  static const FcApi* const api = []() -> const FcApi* {
    static FcApi loaded;
    return Bind(SystemLibrary(VT_FONTCONFIG_LIBRARY), &loaded) ? &loaded : nullptr;
  }();
  return api;
}

}  // namespace

uint32_t ListFixedPitchFonts(std::vector<std::string>* families) {
  families->clear();
  const FcApi* fc = Fc();
  if (fc == nullptr) return 2;
  FcConfig* config = fc->FcInitLoadConfigAndFonts();
  if (config == nullptr) return 2;
  FcPattern* pattern = fc->FcPatternBuild(nullptr, FC_SPACING, FcTypeInteger, FC_MONO, nullptr);
  FcObjectSet* objects = fc->FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set =
      pattern != nullptr && objects != nullptr ? fc->FcFontList(config, pattern, objects) : nullptr;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (fc->FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
        families->emplace_back(reinterpret_cast<const char*>(family));
    }
    fc->FcFontSetDestroy(set);
  }
  if (objects != nullptr) fc->FcObjectSetDestroy(objects);
  if (pattern != nullptr) fc->FcPatternDestroy(pattern);
  fc->FcConfigDestroy(config);
  std::sort(families->begin(), families->end());
  families->erase(std::unique(families->begin(), families->end()), families->end());
  return 0;
}

uint32_t FontFamilyInstalled(const std::string& family, bool* installed) {
  *installed = false;
  const FcApi* fc = Fc();
  if (fc == nullptr) return 2;
  FcConfig* config = fc->FcInitLoadConfigAndFonts();
  if (config == nullptr) return 2;
  // Listing by family matches the name whatever its case, and never falls back to another face
  // as a match would.
  FcPattern* pattern = fc->FcPatternBuild(nullptr, FC_FAMILY, FcTypeString,
                                      reinterpret_cast<const FcChar8*>(family.c_str()), nullptr);
  FcObjectSet* objects = fc->FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set =
      pattern != nullptr && objects != nullptr ? fc->FcFontList(config, pattern, objects) : nullptr;
  if (set != nullptr) {
    *installed = set->nfont > 0;
    fc->FcFontSetDestroy(set);
  }
  if (objects != nullptr) fc->FcObjectSetDestroy(objects);
  if (pattern != nullptr) fc->FcPatternDestroy(pattern);
  fc->FcConfigDestroy(config);
  return 0;
}

void ReleaseFontCaches() {
  // Caches exist only where something loaded the library (the fonts asked about, or pages
  // drawn): it is not loaded to empty them.
  if (SystemLibraryIfLoaded(VT_FONTCONFIG_LIBRARY) == nullptr) return;
  if (const FcApi* fc = Fc()) fc->FcFini();
}

uint32_t AddProcessFontFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 2;
  if (!S_ISREG(st.st_mode)) return 5;
  const FcApi* fc = Fc();
  if (fc == nullptr) return 2;
  FcConfig* config = fc->FcConfigGetCurrent();
  if (config == nullptr) return 2;
  return fc->FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) ? 0 : 2;
}

}  // namespace platform

// Resource strings of the program and the OEM-mode decision that depends on them.
//
// The program has no Windows string table: its texts are CP866 literals in our sources. Each
// unit registers its texts here from its init function; the runtime's own texts (the abort
// message, month and day names) are a fixed table. Since they are CP866 already, OEM mode
// needs no conversion on loading; with OEM mode off they are handed out in CP1251, as a
// Windows string table would be.
#ifndef CORE_RES_STRINGS_H_
#define CORE_RES_STRINGS_H_

#include <cstdint>
#include <string>

namespace core {

// The module whose string table is meant. Everything is linked into one program.
using ModuleHandle = uint32_t;
inline constexpr ModuleHandle kMainInstance = 0;

// A resource string: an identifier up to 65535 names a string of the module; anything above
// is the address of a NUL-terminated text held in the program.
struct ResStringRec {
  ModuleHandle module = kMainInstance;
  uintptr_t identifier = 0;
};

inline constexpr uint32_t kMaxResStringId = 65535;
// The longest text a string resource hands out.
inline constexpr size_t kMaxResStringLength = 4096;

constexpr ResStringRec ResString(uint32_t id, ModuleHandle module = kMainInstance) {
  return ResStringRec{module, id};
}
// A record pointing at a text of the program; the text must outlive every use.
inline ResStringRec ResText(const char* text) {
  return ResStringRec{kMainInstance, reinterpret_cast<uintptr_t>(text)};
}

// The runtime's own strings.
enum : uint32_t {
  kSOperationAborted = 65000,
  kSShortMonthNameJan = 65010,  // .. +11
  kSLongMonthNameJan = 65030,   // .. +11
  kSShortDayNameSun = 65050,    // .. +6
  kSLongDayNameSun = 65060,     // .. +6
};

// Texts of a missing identifier are empty. Cut to kMaxResStringLength.
std::string LoadResString(const ResStringRec& res);

// Adds (or replaces) a CP866 text under an identifier 1..65535; called from unit init
// functions. The runtime's own identifiers above cannot be replaced.
void RegisterResString(uint32_t id, const char* text, ModuleHandle module = kMainInstance);
void UnregisterResString(uint32_t id, ModuleHandle module = kMainInstance);

// OEM mode is on unless the program carries string 9; called once at the end of InitRuntime.
void SetPerformOEMToAnsiConversion();

}  // namespace core

#endif  // CORE_RES_STRINGS_H_

// The engine's entries of the program's string table: error texts, I/O operation texts,
// progress texts and information texts. The table is written in our sources; a missing
// entry reads as an empty text, as a missing resource string would.
#ifndef ENGINE_ENGINE_TEXTS_H_
#define ENGINE_ENGINE_TEXTS_H_

#include <cstdint>
#include <string>

namespace engine {

// Bases of the entry groups. Entry ids are fixed: never renumber.
inline constexpr uint32_t kErrorTextBase = 0xC000;     // + N, N = 1..112
inline constexpr uint32_t kOperationTextBase = 49452;  // + I/O operation number
inline constexpr uint32_t kProgressTextBase = 49473;   // + progress kind
inline constexpr uint32_t kInfoTextBase = 49512;       // + information text number
inline constexpr int kLastErrorText = 112;             // also the text of unknown codes

// Registers the engine's texts with the core's resource strings; LoadEngineString does it
// on first use as well.
void InitEngineTexts();
// The text of a string-table entry, empty when the entry does not exist; CP1251 when the
// program does not run in OEM mode, as any resource string.
std::string LoadEngineString(uint32_t id);

inline std::string ErrorText(int n) {
  return LoadEngineString(kErrorTextBase + n);
}
inline std::string OperationText(int operation) {
  return operation <= 0 ? std::string() : LoadEngineString(kOperationTextBase + operation);
}
inline std::string ProgressText(int kind) {
  return kind < 0 ? std::string() : LoadEngineString(kProgressTextBase + kind);
}
inline std::string InfoText(int n) {
  return n < 0 ? std::string() : LoadEngineString(kInfoTextBase + n);
}

}  // namespace engine

#endif  // ENGINE_ENGINE_TEXTS_H_

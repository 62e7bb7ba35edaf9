// The 10-byte header every engine file starts with, the file kinds and their extensions, the
// names of the engine's files, and the verification log.
//
// Common header (on disk, never renumber):
//   offset size  meaning
//        0    6  "Zarnex", no terminator
//        6    1  0 (never examined)
//        7    1  minor version of the layout (by kind: 1 -> 3, 2 -> 4, every other -> 1)
//        8    1  major version: 2
//        9    1  file kind
#ifndef ENGINE_FILE_HEADER_H_
#define ENGINE_FILE_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/result_codes.h"

namespace engine {

inline constexpr size_t kZnHeaderSize = 10;
inline constexpr char kZnSignature[] = "Zarnex";
inline constexpr uint8_t kZnMajorVersion = 2;

// File kinds; stored in byte 9: never renumber.
enum : int {
  kFkHead = 0,         // ".ZNB"
  kFkAssociator = 1,   // ".ZAS"
  kFkData = 2,         // ".ZDT"
  kFkLogEntries = 3,   // ".ZDN"
  kFkLogImages = 4,    // ".ZDR"
  kFkReservedLK = 5,   // ".ZLK", never created
  kFkReservedLL = 6,   // ".ZLL", never created
  kFkTransLog = 7,     // ".TRT"
  kFkNumberTable = 8,  // ".ZNN", outside the extension table
};

// The minor version this engine writes and expects for a kind.
uint8_t ZnMinorVersion(int kind);
// The extension of a kind, with its dot; empty for an unknown kind.
std::string_view ZnKindExtension(int kind);

// Technical names.
inline constexpr char kTechTabFolder[] = "$TECHTAB";
inline constexpr char kProblemTable[] = "PROBLEM";
inline constexpr char kVerifyLogName[] = "znvrfy.log";
inline constexpr char kTransLogName[] = "ZARNEX.TRT";
// The longest name of an engine file, extension included.
inline constexpr size_t kMaxSysFileName = 139;

// Writes the 10 header bytes with minor version 1; a writer of another minor version
// overwrites byte 7 afterwards.
void amFormZarnexHeader(uint8_t* header, int kind);
// Checks a header in this order: signature (-39), kind (-52), major (-53 above, -111
// below), minor against the kind's (-53 above, -111 below). Fewer than 10 bytes available
// (an empty or short file) fail as a foreign file.
tZnResult amTestZnHeader(const uint8_t* header, size_t available, int kind);
inline tZnResult amTestZnHeader(const uint8_t* header, int kind) {
  return amTestZnHeader(header, kZnHeaderSize, kind);
}

// The full path of `name` with its extension replaced by (or, without one, given) the
// extension of `kind`.
void SysFileName(std::string_view name, int kind, std::string& path);
// The same. Never cut: a cut name would address another file. The routines that name a
// table's files refuse a name too long for them first (amTableName).
std::string amSysFileName(std::string_view name, int kind);

// Writes `text` as the whole content of "znvrfy.log" in the current directory. The file is
// replaced, so a shorter text never leaves the tail of a longer one behind, and a symbolic
// link in its place is refused rather than followed. Failures are silent.
void amVrfyError(std::string_view text);

}  // namespace engine

#endif  // ENGINE_FILE_HEADER_H_

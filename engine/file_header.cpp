// The common header of the engine's files, the names of its files and the verification log.
#include "engine/file_header.h"

#include <cstring>

#include "core/file_open.h"
#include "platform/env.h"

namespace engine {

namespace {
// Kinds 0 to 7 index this table; 8 is named directly.
constexpr std::string_view kExtensions[9] = {".ZNB", ".ZAS", ".ZDT", ".ZDN", ".ZDR",
                                             ".ZLK", ".ZLL", ".TRT", ".ZNN"};
}  // namespace

uint8_t ZnMinorVersion(int kind) {
  return kind == kFkAssociator ? 3 : kind == kFkData ? 4 : 1;
}

std::string_view ZnKindExtension(int kind) {
  // The range test comes before the indexing, so an unknown kind never reaches the table.
  return kind >= 0 && kind <= kFkNumberTable ? kExtensions[kind] : std::string_view();
}

void amFormZarnexHeader(uint8_t* header, int kind) {
  std::memcpy(header, kZnSignature, 6);
  header[6] = 0;
  // Correct as it stands for kinds whose minor version is 1. An associator header left like this
  // fails amTestZnHeader with -111, since 1 is below the expected 3.
  header[7] = 1;
  header[8] = kZnMajorVersion;
  header[9] = static_cast<uint8_t>(kind);
}

tZnResult amTestZnHeader(const uint8_t* header, size_t available, int kind) {
  // The length is tested first, so a short buffer is never compared or indexed.
  if (available < kZnHeaderSize || std::memcmp(header, kZnSignature, 6) != 0)
    return -kZnNotZarnexFile;
  // The kind must match before the minor version means anything, because each kind has its own.
  // For a data file, which expects 4, a stored 3 gives -111 and a stored 5 gives -53.
  if (header[9] != static_cast<uint8_t>(kind)) return -kZnWrongFileKind;
  if (header[8] != kZnMajorVersion)
    return header[8] > kZnMajorVersion ? -kZnWrongFileVersion : -kZnOldFileVersion;
  const uint8_t minor = ZnMinorVersion(kind);
  if (header[7] == minor) return 0;
  return header[7] > minor ? -kZnWrongFileVersion : -kZnOldFileVersion;
}

void SysFileName(std::string_view name, int kind, std::string& path) {
  std::string full;
  // If no full path can be formed, the name is used as given.
  if (platform::GetEnv().FullPath(core::OsFileName(name), &full) == 0)
    path = core::SystemFileName(full);
  else
    path = std::string(name);
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // Only a dot after the last separator starts an extension: "d.1/tab" keeps its directory and
  // becomes "d.1/tab.ZDT" for a data file.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ZnKindExtension(kind);
}

std::string amSysFileName(std::string_view name, int kind) {
  std::string path;
  SysFileName(name, kind, path);
  return path;
}

void amVrfyError(std::string_view text) {
  platform::OpenMode mode;
  mode.read = true;
  mode.write = true;
  mode.share_read = true;
  mode.share_write = true;
  mode.creation = platform::Creation::kCreateAlways;
  mode.no_follow = true;
  platform::Env& env = platform::GetEnv();
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(kVerifyLogName, mode, &h) != 0) return;
  size_t done = 0;
  env.WriteFile(h, text.data(), text.size(), &done);
  env.CloseFile(h);
}

}  // namespace engine

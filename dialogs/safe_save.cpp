// Saving a whole file through a new file and a replace.
#include "dialogs/safe_save.h"

#include <string>

#include "platform/env.h"
#include "platform/last_error.h"

namespace dialogs {

namespace {
std::string DirOf(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string(".") : std::string(name.substr(0, slash + 1));
}
}  // namespace

uint32_t CheckReplaceable(std::string_view name) {
  platform::Env& env = platform::GetEnv();
  platform::FileInfo info;
  if (uint32_t err = env.GetFileInfo(name, &info); err != 0) return err;
  if (info.read_only) return platform::kErrorAccessDenied;
  return env.CheckWriteAccess(name);
}

uint32_t SaveFileSafely(std::string_view name, std::string_view bytes) {
  platform::Env& env = platform::GetEnv();
  if (uint32_t err = CheckReplaceable(name); err != 0 && err != platform::kErrorFileNotFound &&
                                               err != platform::kErrorPathNotFound)
    return err;
  std::string tmp;
  if (uint32_t err = env.CreateUniqueFile(DirOf(name), "sv", &tmp); err != 0) return err;
  platform::OpenMode mode;
  mode.write = true;
  platform::FileHandle h = platform::kInvalidHandle;
  uint32_t err = env.OpenFile(tmp, mode, &h);
  if (err == 0) {
    size_t done = 0;
    err = env.WriteFile(h, bytes.data(), bytes.size(), &done);
    if (err == 0 && done != bytes.size()) err = 112;  // the disk is full
    if (err == 0) err = env.FlushFile(h);
    const uint32_t closed = env.CloseFile(h);
    if (err == 0) err = closed;
  }
  // The unique file is private; the saved one gets what a file written in place would have.
  if (err == 0) err = env.SetPermissionsLike(tmp, name);
  if (err == 0) {
    platform::FileInfo info;
    const bool exists = env.GetFileInfo(name, &info) == 0;
    err = exists ? env.ReplaceFile(tmp, name) : env.RenameFile(tmp, name);
  }
  if (err != 0) env.DeleteFile(tmp);
  return err;
}

}  // namespace dialogs

// Report results written whole.
#include "print/result_files.h"

#include "platform/whole_files.h"

namespace print {

uint32_t ReadInputFile(platform::Env& env, const std::string& name, int64_t max_bytes,
                       std::string* bytes) {
  bytes->clear();
  platform::OpenMode mode;
  mode.share_read = true;
  mode.share_write = true;
  mode.regular_only = true;
  platform::FileHandle handle = platform::kInvalidHandle;
  if (uint32_t rc = env.OpenFile(name, mode, &handle)) return rc;
  int64_t size = 0;
  uint32_t rc = env.GetFileSize(handle, &size);
  if (rc == 0 && size > max_bytes) rc = 8;
  if (rc == 0) {
    bytes->resize(size_t(size));
    size_t done = 0;
    rc = bytes->empty() ? 0 : env.ReadFileAt(handle, 0, bytes->data(), bytes->size(), &done);
    if (rc == 0) bytes->resize(done);
  }
  env.CloseFile(handle);
  if (rc != 0) bytes->clear();
  return rc;
}

uint32_t WriteResultFile(platform::Env& env, const std::string& target, std::string_view bytes) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temporary;
  if (uint32_t rc = env.CreateUniqueFile(folder, "res", &temporary)) return rc;
  uint32_t rc = platform::WriteWholeFile(env, temporary, bytes);
  // The unique file is private; the result is for whoever may read the folder.
  if (rc == 0) rc = env.SetPermissionsLike(temporary, target);
  if (rc == 0) {
    platform::FileInfo info;
    rc = env.GetFileInfo(target, &info) == 0 ? env.ReplaceFile(temporary, target)
                                             : env.RenameFile(temporary, target);
  }
  if (rc != 0) env.DeleteFile(temporary);
  return rc;
}

}  // namespace print

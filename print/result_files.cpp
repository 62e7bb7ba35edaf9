// Report results written whole.
#include "print/result_files.h"

#include "platform/last_error.h"
#include "platform/whole_files.h"

namespace print {

// On failure `bytes` is left empty and the handle, once opened, is closed.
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
  // Checked before the buffer is sized, so an oversized file costs no memory.
  if (rc == 0 && size > max_bytes) rc = 8;
  if (rc == 0) {
    bytes->resize(size_t(size));
    size_t done = 0;
    rc = bytes->empty() ? 0 : env.ReadFileAt(handle, 0, bytes->data(), bytes->size(), &done);
    // Cut to what was really read, in case the file became shorter after its size was taken.
    if (rc == 0) bytes->resize(done);
  }
  env.CloseFile(handle);
  if (rc != 0) bytes->clear();
  return rc;
}

// The target is not touched until the last step; an error after the temporary file is created
// deletes that file.
uint32_t WriteResultFile(platform::Env& env, const std::string& target, std::string_view bytes) {
  std::string temporary;
  if (uint32_t rc = CreateBesideResult(env, target, &temporary)) return rc;
  uint32_t rc = platform::WriteWholeFile(env, temporary, bytes);
  if (rc == 0) rc = PutResultInPlace(env, temporary, target);
  if (rc != 0) env.DeleteFile(temporary);
  return rc;
}

bool ReplaceableResult(platform::Env& env, const std::string& target) {
  platform::FileInfo info;
  const uint32_t rc = env.GetFileInfo(target, &info);
  // Only "not found" counts as a free name; another error sends the caller to writing in place.
  if (rc != 0) return rc == platform::kErrorFileNotFound;
  if (info.directory) return false;
  platform::OpenMode mode;
  mode.write = true;
  mode.no_follow = true;
  mode.regular_only = true;
  platform::FileHandle handle = platform::kInvalidHandle;
  // Opening for writing, without following a link, is the test itself; nothing is written.
  if (env.OpenFile(target, mode, &handle) != 0) return false;
  env.CloseFile(handle);
  return true;
}

uint32_t CreateBesideResult(platform::Env& env, const std::string& target, std::string* beside) {
  const size_t slash = target.find_last_of('/');
  // The folder keeps its slash: "/out/a.rtf" gives "/out/" and "a.rtf" gives ".".
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  return env.CreateUniqueFile(folder, "res", beside);
}

// Permissions are set under the temporary name, so the result does not appear under its final name
// still private.
uint32_t PutResultInPlace(platform::Env& env, const std::string& beside, const std::string& target) {
  // The unique file is private; the result is for whoever may read the folder.
  uint32_t rc = env.SetPermissionsLike(beside, target);
  if (rc == 0) {
    platform::FileInfo info;
    // An existing target is replaced; a free name is taken by a rename.
    rc = env.GetFileInfo(target, &info) == 0 ? env.ReplaceFile(beside, target)
                                             : env.RenameFile(beside, target);
  }
  return rc;
}

}  // namespace print

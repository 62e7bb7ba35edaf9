// Report results written whole.
#include "print/result_files.h"

#include "platform/whole_files.h"

namespace print {

uint32_t WriteResultFile(platform::Env& env, const std::string& target, std::string_view bytes) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temporary;
  if (uint32_t rc = env.CreateUniqueFile(folder, "res", &temporary)) return rc;
  uint32_t rc = platform::WriteWholeFile(env, temporary, bytes);
  if (rc == 0) {
    platform::FileInfo info;
    rc = env.GetFileInfo(target, &info) == 0 ? env.ReplaceFile(temporary, target)
                                             : env.RenameFile(temporary, target);
  }
  if (rc != 0) env.DeleteFile(temporary);
  return rc;
}

}  // namespace print

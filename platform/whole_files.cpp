// Whole files through an Env, in steps of the Env's reads and writes.
#include "platform/whole_files.h"

#include "platform/last_error.h"

namespace platform {

uint32_t ReadWholeFile(Env& env, std::string_view name, std::string* contents) {
  OpenMode mode;
  mode.share_read = true;
  mode.share_write = true;
  FileHandle h = kInvalidHandle;
  if (uint32_t rc = env.OpenFile(name, mode, &h)) return rc;
  contents->clear();
  char buffer[4096];
  size_t done = 0;
  uint32_t rc = 0;
  while ((rc = env.ReadFile(h, buffer, sizeof buffer, &done)) == 0 && done > 0)
    contents->append(buffer, done);
  env.CloseFile(h);
  return rc;
}

uint32_t WriteWholeFile(Env& env, std::string_view name, std::string_view contents) {
  OpenMode mode;
  mode.write = true;
  mode.creation = Creation::kCreateAlways;
  FileHandle h = kInvalidHandle;
  if (uint32_t rc = env.OpenFile(name, mode, &h)) return rc;
  uint32_t rc = 0;
  while (rc == 0 && !contents.empty()) {
    size_t done = 0;
    rc = env.WriteFile(h, contents.data(), contents.size(), &done);
    // A write that moves nothing would never end: the disk is full.
    if (rc == 0 && done == 0) rc = kErrorDiskFull;
    contents.remove_prefix(done);
  }
  const uint32_t closed = env.CloseFile(h);
  return rc != 0 ? rc : closed;
}

}  // namespace platform

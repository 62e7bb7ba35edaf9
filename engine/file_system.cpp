// The installed file system; the platform's one unless a test puts its own in place.
#include "engine/file_system.h"

#include "engine/platform_file_system.h"

namespace engine {

namespace {

tFileSystem* g_fs = nullptr;

}  // namespace

tFileSystem& FileSystem() {
  return g_fs != nullptr ? *g_fs : PlatformFileSystem();
}

tFileSystem* SetFileSystem(tFileSystem* fs) {
  tFileSystem* old = g_fs;
  g_fs = fs;
  return old;
}

}  // namespace engine

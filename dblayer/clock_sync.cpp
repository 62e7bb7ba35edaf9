// Clock synchronisation with the file server.
#include "dblayer/clock_sync.h"

#include "core/file_open.h"
#include "platform/mounts.h"

namespace dblayer {

void SetServerTime(std::string_view database_directory) {
  if (!platform::IsRemotePath(core::OsFileName(database_directory))) return;
}

}  // namespace dblayer

// The engine's public header: what a program of the system uses, an umbrella of the headers
// upper layers include. The routines (zn*) and their results, the start record INIT and the
// context, the engine's exception, the table layouts and element descriptions, the head access,
// the retry state and the seams that the database layer and the drivers build on. The types these
// headers carry come with them (table and result handles, the result codes, the trans log of a
// table manager); everything else in this folder is the engine's own.
#ifndef ENGINE_ENGINE_H_
#define ENGINE_ENGINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/batch_updates.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/group_by.h"
#include "engine/head_file.h"
#include "engine/io_state.h"
#include "engine/key_search.h"
#include "engine/log_snapshot.h"
#include "engine/packed_numbers.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_logic.h"
#include "engine/result_ops.h"
#include "engine/seams.h"
#include "engine/table_api.h"
#include "engine/table_format.h"
#include "engine/table_join.h"
#include "engine/table_layout.h"
#include "engine/table_manager.h"
#include "engine/table_pack.h"
#include "engine/table_repair.h"
#include "engine/table_replace.h"
#include "engine/table_verify.h"

namespace engine {

// The user count of every object in the shared page cache of the current context, as its
// dictionary lists them; empty when the context caches nothing.
tZnResult znCacheUsers(std::vector<int32_t>& users);
// 1 when the head of the table `path` exists, so that a creation would take the table over;
// 0 when not; or the error of a bad name.
tZnResult znTableHeadExists(const std::string& path);

}  // namespace engine

#endif  // ENGINE_ENGINE_H_

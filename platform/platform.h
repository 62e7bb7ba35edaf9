// The platform's public header: the one place that meets the operating system. It names the
// headers code above the platform may include (tools/checks/os_calls.sh reads its list from
// here); a file outside the platform includes this one or one it names. The share-mode
// emulation, the named objects and shared mappings (reached through the Env), the file-name
// lookup and the process's own queries are the platform's own.
#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/debug_info.h"
#include "platform/env.h"
#include "platform/fault_signals.h"
#include "platform/fonts.h"
#include "platform/last_error.h"
#include "platform/memory_info.h"
#include "platform/mounts.h"
#include "platform/name_cache.h"
#include "platform/path_map.h"
#include "platform/print_spool.h"
#include "platform/std_streams.h"
#include "platform/lazy_library.h"
#include "platform/system_library.h"
#include "platform/terminal.h"
#include "platform/thread_priority.h"
#include "platform/utf8.h"
#include "platform/whole_files.h"

#endif  // PLATFORM_PLATFORM_H_

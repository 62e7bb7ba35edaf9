// The platform's public header: the one place that meets the operating system. It names the
// platform's public headers; a file outside the platform includes this one or one it names.
// The share-mode emulation and the file-name lookup are the platform's own.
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
#include "platform/named_objects.h"
#include "platform/path_map.h"
#include "platform/shared_files.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "platform/thread_priority.h"
#include "platform/utf8.h"
#include "platform/whole_files.h"

#endif  // PLATFORM_PLATFORM_H_

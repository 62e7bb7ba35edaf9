// Names of the files a repair writes beside a table: the new log parts while they are built,
// and the old files kept as backups after the swap. Never rename.
#ifndef ENGINE_TABLE_REPAIR_FORMAT_H_
#define ENGINE_TABLE_REPAIR_FORMAT_H_

namespace engine {

inline constexpr char kNewLogEntriesExt[] = ".$DN";
inline constexpr char kNewLogImagesExt[] = ".$DR";
inline constexpr char kOldLogEntriesExt[] = ".~DN";
inline constexpr char kOldLogImagesExt[] = ".~DR";
// The old data file, kept by a record repair that dropped bytes of it.
inline constexpr char kOldDataExt[] = ".~DT";
// Information text of the lines describing what a log repair did with a version.
inline constexpr int kInfoLogFix = 15;

}  // namespace engine

#endif  // ENGINE_TABLE_REPAIR_FORMAT_H_

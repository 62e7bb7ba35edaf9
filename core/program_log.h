// The program log: one CP866 text file per program in its start directory, to which every run
// appends an opening block (just before its first entry), its entries and a closing block.
// Texts reach it only through the log hook (core/log_hook.h), which this unit installs;
// filters may stand in front. The log is held under a size by dropping its older half, and
// the runs in it can be found by their opening lines.
//
// Every operation takes one re-entrant lock, so entries of threads logging at once stay whole
// and a trim never interleaves with a write.
#ifndef CORE_PROGRAM_LOG_H_
#define CORE_PROGRAM_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/byte_streams.h"

namespace core {

// A run's start: day number and seconds since midnight.
struct tLogDateTime {
  uint16_t date = 0;
  int32_t time = 0;
};

// Opens the log under its standard name and installs the writer as the log hook.
void aCreateLogFile();
// Opens (creating when missing) the log stream and moves to its end.
void CreateLogFile(std::string_view name);
// The writer behind the log hook: the opening block when still pending, then the text with
// character 3 converted and line ends made CR LF.
void LogWriteLine(std::string_view text);
// Appends the text as it is and flushes.
void LogWriteLineFlush(std::string_view text);
// The opening (true) or closing (false) block.
std::string GetLogFileHeader(bool opening);
// Removes the hook, appends the closing block when the run wrote anything, closes the log,
// and deletes it when it is empty.
void DestroyLogFile();
std::string GetLogFileName();
// Keeps about the newer half of the log when it is larger than `limit` bytes.
void CheckLogSize(int64_t limit);
// Offset of the next entry start at or after `from`, or -1.
int32_t FindMsgStart(Objects2::tStream& stream, int32_t from);
bool FindLogStart(int32_t from, int32_t& offset, tLogDateTime& date_time);
// The byte range of the runs that started in the period.
bool FindLogOnDateTime(const tLogDateTime& from, const tLogDateTime& to, int32_t& start,
                       int32_t& end);
// Copies [start, end) of the log into the file; an end of 0 means the end of the log.
void CopyPartLogFile(std::string_view file_name, int32_t start, int32_t end);

}  // namespace core

#endif  // CORE_PROGRAM_LOG_H_

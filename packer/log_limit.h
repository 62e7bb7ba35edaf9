// The program log kept under the size the settings give ("РазмерЛогФ", kilobytes, 0 for no
// limit), and command 422: a period of the log, or all of it, moved into an archive.
#ifndef PACKER_LOG_LIMIT_H_
#define PACKER_LOG_LIMIT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/program_log.h"

namespace packer {

inline constexpr const char* kMsgBadPeriod =
    "Дата начала периода не может быть больше даты конца периода.";
inline constexpr const char* kMsgNoLogRecords =
    "В файле протокола отсутствуют записи за указаный период времени.";
inline constexpr const char* kMsgArchiveDone = "Архивация успешно завершена.";

// Puts LogPrintCheck in front of the current log hook and follows the settings' changes.
void InitLogSizeChecking();
// Gives the log back its previous hook.
void DoneLogSizeChecking();
// The log hook: the kept hook writes the text, then the log is cut to the limit.
void LogPrintCheck(void* data, std::string_view text);
// The limit in kilobytes now in force (0: none).
int32_t LogSizeLimit();

// Raises EError kMsgBadPeriod when the period ends before it starts; a start time of 0 means
// from the start of the day.
void CheckLogPeriod(const core::tLogDateTime& from, const core::tLogDateTime& to);

// The archiving of the log once its parameters are known: the copy of the period (the whole
// log when `whole`) goes into the temporary directory and the archiver moves it into
// `archive`; the copy never outlives the call. Raises on every failure.
void ArchiveLog(const std::string& archive, bool whole, const core::tLogDateTime& from,
                const core::tLogDateTime& to);

}  // namespace packer

#endif  // PACKER_LOG_LIMIT_H_

// The outside archiver ("arj", found on the absolute PATH entries): its version check, its
// runs with their output kept in "history.lst" of a private work folder, the verdict on its
// output, and the archive names the utility proposes.
#ifndef PACKER_ARCHIVER_H_
#define PACKER_ARCHIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class tProgress;
}

namespace packer {

inline constexpr const char* kArjProgram = "arj";
inline constexpr const char* kArjHistory = "history.lst";
inline constexpr const char* kArjMinVersion = "2.60";
inline constexpr const char* kMsgArjTooOld = "Необходим ARJ.EXE версии не ниже 2.60. [файл \"%s\"]";
inline constexpr const char* kMsgArjNotFound = "Архиватор \"%s\" не найден в каталоге \"%s\".";
inline constexpr const char* kMsgArjCannotRun = "Не могу выполнить программу архивации! [файл \"%s\"]";
inline constexpr const char* kMsgArjBreak = "Процесс прерван пользователем!";
inline constexpr const char* kMsgArjDiskFull = "Не хватает места на диске!";
inline constexpr const char* kMsgArjMemory = "Ошибка запуска ARJ: не хватает оперативной памяти!";
inline constexpr const char* kMsgArjProblem = "Проблемы при работе с архивом!";
inline constexpr const char* kMsgBadPath = "Некорректный путь \"%s\"";
inline constexpr const char* kAskStopArchiver = "Вы желаете прервать процесс ?";
// While the archiver runs: how often its end is looked for, how often the progress window
// takes its events, and how long a stopped archiver may take to end before it is killed.
inline constexpr uint32_t kArjLookMillis = 50;
inline constexpr uint32_t kArjProgressMillis = 500;
inline constexpr uint32_t kArjStopGraceMillis = 2000;

// The archiver's path; EError (not logged) when no "arj" is on the absolute PATH entries.
std::string GetArjPath();
// The version its banner names: the first line holding "ARJ" and "Copyright", its first word
// that starts with a digit, a trailing "," cut; empty when there is none.
std::string ArjBannerVersion(std::string_view output);
// Whether the version is `minimum` or later, compared as the archiver's own numbers are: the
// minimum's parts aligned to the widths of the version's parts, then as text.
bool ArjVersionAtLeast(std::string_view version, std::string_view minimum = kArjMinVersion);
// Runs the archiver without arguments in `work_dir` and checks its banner; logged EError
// kMsgArjTooOld (or the start's failure) otherwise.
void CheckArjVersion(const std::string& path, const std::string& work_dir);

// The verdict on the archiver's output: empty for success, else the message. Success is a
// last line "N file(s)" with N above 0 and, when `names` is not negative, N equal to it.
std::string ArjProblem(std::string_view output, int64_t names);
// ArjProblem made into a logged EError (`raise`) or a message box; true on success.
bool ParseArjProblem(std::string_view output, int64_t names, bool raise);

// One archiver run in `work_dir`: the arguments (no control characters: logged EError
// kMsgBadPath), its output appended to "history.lst" there after a header of ours; success
// when it exits with 0 and the output agrees (ParseArjProblem with `names`). "history.lst"
// stays only after a failure. With a progress window the wait takes its events: when the
// user cancels in it and answers Yes to kAskStopArchiver, the archiver is stopped and
// core::EUserInterrupt raised; any exception of the wait stops the archiver too.
bool ExecArjEx(const std::string& path, const std::vector<std::string>& arguments,
               const std::string& work_dir, int64_t names, bool raise, core::tProgress* progress = nullptr);

// A new folder of the run's own in the program's temporary directory (its OS name), for the
// lists, description files and the archiver's output; logged EError when it cannot be made.
std::string MakeArchiverWorkFolder();
// Removes the folder and what is in it, never following a link out of it.
void RemoveArchiverWorkFolder(const std::string& folder);
// Puts the finished archive `fresh` in the place of `target` (OS names), replacing an archive
// there in one step; logged EError when it cannot.
void PutArchiveInPlace(const std::string& fresh, const std::string& target);
// A name for a new archive in the folder of `target` (OS names); nothing has that name yet.
std::string FreshArchiveName(const std::string& target);

// One archiver run as ExecArjEx makes it, without judging it: false when it could not start;
// `output` gets what it wrote after our header, "history.lst" is left for the caller.
bool RunArj(const std::string& path, const std::vector<std::string>& arguments,
            const std::string& work_dir, uint32_t& exit_code, std::string& output,
            core::tProgress* progress = nullptr);

// Today's archive name: "ddmm", the first 4 letters of the database name in small letters,
// ".arj" (MAINBASE on 13 December: "1312main.arj").
std::string DefaultArchiveName(uint16_t date, std::string_view database);
// The next name after `name` (its folder kept) whose file does not exist: its trailing
// digits, keeping at least 4 leading characters, count up and keep the name's length.
std::string GetNextFileName(std::string_view name);

}  // namespace packer

#endif  // PACKER_ARCHIVER_H_

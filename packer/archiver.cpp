/*
 * Runs the ARJ program as a child process and judges the run by the text it printed and its exit
 * code. The version check and the runs work with a program path as GetArjPath gives it and a work
 * folder such as MakeArchiverWorkFolder makes. A run goes from ExecArjEx through RunArj to
 * WaitForArchiver, and the captured text comes back to ArjProblem for the verdict. The calls share
 * no state but the history file in the work folder, which each start creates afresh, so one folder
 * serves one run at a time. FreshArchiveName and PutArchiveInPlace let a new archive grow beside
 * its target and then take its place.
 */
#include "packer/archiver.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "platform/env.h"
#include "platform/whole_files.h"

namespace packer {
namespace {

// NUL and 0xFF count as blanks between the words of the banner; a tab does not.
bool IsWordBreak(char c) { return c == ' ' || c == '\0' || c == '\xFF'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips control characters as well as spaces, so line ends at the edges go too. The unsigned
// comparison keeps letters above 127, which a signed char would make negative.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// An empty folder gives the bare name, and a folder that already ends in '/' gets no second one.
std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

// A control character in an argument could make the archiver read it as something else.
void CheckArgument(const std::string& argument) {
  // The cast to unsigned matters here too: without it a path with Cyrillic letters could be
  // refused as holding control characters.
  for (char c : argument)
    if (static_cast<uint8_t>(c) < ' ') core::RaiseLogged(core::Format(kMsgBadPath, argument.c_str()));
}

// Only for the header in the history file: nothing is quoted, so an argument with a blank cannot
// be told from two. The process itself gets the arguments as separate entries.
std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

// Waits for the archiver's end, the progress window taking its events meanwhile; the archiver
// is stopped when the user stops the wait or the wait raises.
uint32_t WaitForArchiver(platform::Env& env, platform::ProcessId pid, core::tProgress* progress,
                         uint32_t& exit_code) {
  // Without a progress window the call blocks until the archiver ends, and the user is given no
  // way to stop it.
  if (progress == nullptr) return env.WaitProcess(pid, &exit_code);
  uint64_t next_update = 0;
  // `waited` adds up the sleeps and is not a clock: time spent in UpDate or in the question box is
  // not counted. With looks every 50 and updates every 500 the window is served at 0, 500, 1000
  // and so on, at every tenth look.
  for (uint64_t waited = 0;; waited += kArjLookMillis) {
    bool ended = false;
    if (uint32_t rc = env.PollProcess(pid, &ended, &exit_code)) return rc;
    if (ended) return 0;
    try {
      if (waited >= next_update) {
        next_update = waited + kArjProgressMillis;
        // The question is asked only when UpDate returns false. After any answer but Yes the wait
        // goes on, and the question can come again at the next update.
        if (!progress->UpDate() &&
            core::MessageBox(kAskStopArchiver, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) ==
                cellui::cmYes)
          core::Raise(core::EUserInterrupt());
      }
      env.SleepMillis(kArjLookMillis);
    } catch (...) {
      // Whatever it wrote is the caller's to throw away; it must not write on.
      uint32_t code = 0;
      // The stop has to come before the rethrow, since RunArj then closes the output file and
      // passes the exception on without touching the process.
      env.StopProcess(pid, kArjStopGraceMillis, &code);
      throw;
    }
  }
}

}  // namespace

std::string GetArjPath() {
  std::string path;
  if (platform::GetEnv().FindProgram(kArjProgram, &path) != 0 || path.empty())
    core::Raise(core::EError(core::Format(kMsgArjNotFound, kArjProgram, "PATH"), false));
  // The path is handed out in the system's naming, which suits the messages; CheckArjVersion and
  // RunArj turn it back with OsFileName for the start.
  return core::SystemFileName(path);
}

std::string ArjBannerVersion(std::string_view output) {
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    // For "\r\n" the next turn sees an empty line between the two characters, which fails the test
    // below and does no harm.
    at = end + 1;
    if (line.find("ARJ") == std::string_view::npos || line.find("Copyright") == std::string_view::npos)
      continue;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsWordBreak(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !IsWordBreak(line[i])) ++i;
      std::string_view word = line.substr(start, i - start);
      if (!word.empty() && IsDigit(word.front())) {
        while (!word.empty() && word.back() == ',') word.remove_suffix(1);
        return std::string(word);
      }
    }
    // The first banner line decides alone; later lines are not searched when it holds no number.
    return {};
  }
  return {};
}

// The minimum's major part is padded on the left and its minor part on the right, so that the text
// comparison lines up at the dot. Against "10.01" the minimum "2.60" becomes " 2.60", and a blank
// sorts before '1', so the version passes. Against "2.62c" it becomes "2.60 ", which is smaller at
// the '0' against '2'. The minor part is compared digit by digit from the left and not as a
// number: "2.7" passes because '6' sorts before '7'.
bool ArjVersionAtLeast(std::string_view version, std::string_view minimum) {
  if (version.empty()) return false;
  const size_t dot = version.find('.');
  const size_t major_width = dot == std::string_view::npos ? version.size() : dot;
  const size_t minor_width = dot == std::string_view::npos ? 0 : version.size() - dot - 1;
  const size_t min_dot = minimum.find('.');
  std::string_view min_major = minimum.substr(0, min_dot);
  std::string_view min_minor = min_dot == std::string_view::npos ? "" : minimum.substr(min_dot + 1);
  std::string rebuilt;
  if (min_major.size() < major_width) rebuilt.append(major_width - min_major.size(), ' ');
  rebuilt += min_major;
  rebuilt += '.';
  rebuilt += min_minor;
  if (min_minor.size() < minor_width) rebuilt.append(minor_width - min_minor.size(), ' ');
  return rebuilt <= version;
}

// The exit code is not looked at, only whether the program could be started and waited for; the
// banner decides the rest. The history file is read and deleted before either error is raised, so
// none is left behind on those paths.
void CheckArjVersion(const std::string& path, const std::string& work_dir) {
  platform::Env& env = platform::GetEnv();
  const std::string history = JoinPath(work_dir, kArjHistory);
  platform::OpenMode mode;
  mode.write = true;
  mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle out = platform::kInvalidHandle;
  if (env.OpenFile(history, mode, &out) != 0)
    core::RaiseLogged(core::Format("Не могу открыть файл \"%s\"", core::UpperCase(kArjHistory).c_str()));
  platform::ProcessStart start;
  start.argv = {core::OsFileName(path)};
  start.directory = work_dir;
  start.null_input = true;
  start.output = out;
  start.error = out;
  platform::ProcessId pid = 0;
  uint32_t rc = env.StartProcess(start, &pid);
  uint32_t code = 0;
  if (rc == 0) rc = env.WaitProcess(pid, &code);
  env.CloseFile(out);
  std::string text;
  platform::ReadWholeFile(env, history, &text);
  env.DeleteFile(history);
  if (rc != 0) core::RaiseLogged(core::Format(kMsgArjCannotRun, path.c_str()));
  // An output without a banner, or one that could not be read, gives an empty version, which
  // counts as too old.
  if (!ArjVersionAtLeast(ArjBannerVersion(text))) core::RaiseLogged(core::Format(kMsgArjTooOld, path.c_str()));
}

// Only the last line that is not blank counts, looked for in the final 255 bytes and compared in
// capitals. With "     3 file(s)" the count is 3: that is success for `names` of 3 or -1, and a
// problem for 4. Any other text before the count, a zero, or a count of 12 or more characters is a
// problem too.
std::string ArjProblem(std::string_view output, int64_t names) {
  if (output.size() > 255) output = output.substr(output.size() - 255);
  output = TrimBlanks(output);
  const size_t eol = output.find_last_of("\r\n");
  const std::string line =
      core::UpperCase(TrimBlanks(eol == std::string_view::npos ? output : output.substr(eol + 1)));
  const size_t files = line.find("FILE(S)");
  if (files != std::string::npos) {
    std::string_view count = TrimBlanks(std::string_view(line).substr(0, files));
    int64_t n = 0;
    bool digits = !count.empty() && count.size() < 12;
    for (char c : count) {
      if (!IsDigit(c)) digits = false;
      else n = n * 10 + (c - '0');
    }
    if (digits && n > 0 && (names < 0 || n == names)) return {};
    return kMsgArjProblem;
  }
  if (line.find("BREAK SIGNALED!") != std::string::npos) return kMsgArjBreak;
  if (line.find("DISK FULL?") != std::string::npos) return kMsgArjDiskFull;
  if (line.find("OUT OF MEMORY") != std::string::npos) return kMsgArjMemory;
  return kMsgArjProblem;
}

// Judges the text alone. ExecArjEx makes the same choice between raising and a box but also takes
// the exit code into account.
bool ParseArjProblem(std::string_view output, int64_t names, bool raise) {
  const std::string problem = ArjProblem(output, names);
  if (problem.empty()) return true;
  // The archiver's output stays in "history.lst" for the administrator to read.
  if (raise) core::RaiseLogged(problem);
  core::MessageBox(problem, (problem == kMsgArjBreak ? cellui::mfWarning : cellui::mfError) |
                                cellui::mfOKButton);
  return false;
}

// A false result covers a failed wait as well as a failed start. `exit_code` is 0 when the program
// never started, so it means something only after a true result.
bool RunArj(const std::string& path, const std::vector<std::string>& arguments,
            const std::string& work_dir, uint32_t& exit_code, std::string& output,
            core::tProgress* progress) {
  for (const std::string& a : arguments) CheckArgument(a);
  platform::Env& env = platform::GetEnv();
  const std::string history = JoinPath(work_dir, kArjHistory);
  const std::string header = "***\r\n*** Выполняется:\r\n*** \"" + path + "\" " + Joined(arguments) +
                             "\r\n***\r\n";
  platform::OpenMode mode;
  mode.write = true;
  mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle out = platform::kInvalidHandle;
  size_t done = 0;
  // A header written short counts as a failure, because the archiver's text is later found by
  // skipping exactly the header's length.
  if (env.OpenFile(history, mode, &out) != 0 ||
      env.WriteFile(out, header.data(), header.size(), &done) != 0 || done != header.size()) {
    if (out != platform::kInvalidHandle) env.CloseFile(out);
    core::RaiseLogged(core::Format("Не могу открыть файл \"%s\"", core::UpperCase(kArjHistory).c_str()));
  }
  platform::ProcessStart start;
  start.argv.push_back(core::OsFileName(path));
  start.argv.insert(start.argv.end(), arguments.begin(), arguments.end());
  start.directory = work_dir;
  start.null_input = true;
  start.output = out;
  start.error = out;
  platform::ProcessId pid = 0;
  uint32_t rc = env.StartProcess(start, &pid);
  exit_code = 0;
  if (rc == 0) {
    try {
      rc = WaitForArchiver(env, pid, progress, exit_code);
    } catch (...) {
      // The output file has to be closed on this path as well; the history file stays in the work
      // folder.
      env.CloseFile(out);
      throw;
    }
  }
  env.CloseFile(out);
  std::string text;
  platform::ReadWholeFile(env, history, &text);
  // The smaller length guards against a history file that could not be read or is shorter than the
  // header: `output` is then empty and no range error is thrown.
  output = text.substr(std::min(header.size(), text.size()));
  return rc == 0;
}

bool ExecArjEx(const std::string& path, const std::vector<std::string>& arguments,
               const std::string& work_dir, int64_t names, bool raise, core::tProgress* progress) {
  uint32_t code = 0;
  std::string output;
  if (!RunArj(path, arguments, work_dir, code, output, progress)) {
    const std::string message = core::Format(kMsgArjCannotRun, path.c_str());
    if (raise) core::RaiseLogged(message);
    core::MessageBox(message, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  std::string problem = ArjProblem(output, names);
  // The text is judged first, so that a specific message such as a full disk wins. A nonzero exit
  // code turns even an agreeing "N file(s)" line into the general problem.
  if (problem.empty() && code != 0) problem = kMsgArjProblem;
  if (!problem.empty()) {
    if (raise) core::RaiseLogged(problem);
    core::MessageBox(problem, (problem == kMsgArjBreak ? cellui::mfWarning : cellui::mfError) |
                                  cellui::mfOKButton);
    return false;
  }
  platform::GetEnv().DeleteFile(JoinPath(work_dir, kArjHistory));
  return true;
}

// The unique file only serves to find an unused name: it is deleted and a folder made under the
// same name. The caller owns the folder and has to remove it.
std::string MakeArchiverWorkFolder() {
  platform::Env& env = platform::GetEnv();
  const std::string temp = core::GetTempDir();
  std::string name;
  if (temp.empty() || env.CreateUniqueFile(core::OsFileName(temp), "ARJ", &name) != 0 ||
      env.DeleteFile(name) != 0 || env.CreateDirectory(name) != 0)
    core::RaiseLogged(core::Format("Не могу создать каталог \"%s\"", temp.c_str()));
  return name;
}

// Tries again every 20 ms until 2000 ms of sleeps have gone by, then gives up without a report and
// leaves the folder. It also ends as soon as the folder can no longer be found.
void RemoveArchiverWorkFolder(const std::string& folder) {
  if (folder.empty()) return;
  platform::Env& env = platform::GetEnv();
  // A stopped archiver's own children may hold a file of the folder open a moment longer:
  // they are given the stop's grace to let it go.
  for (uint32_t waited = 0;; waited += 20) {
    if (env.ClearDirectory(folder) == 0 && env.RemoveDirectory(folder) == 0) return;
    platform::FileInfo info;
    if (env.GetFileInfo(folder, &info) != 0 || waited >= kArjStopGraceMillis) return;
    env.SleepMillis(20);
  }
}

// After a failure the fresh archive is deleted before the error is raised, so the caller must not
// count on it any more.
void PutArchiveInPlace(const std::string& fresh, const std::string& target) {
  platform::Env& env = platform::GetEnv();
  platform::FileInfo info;
  const bool exists = env.GetFileInfo(target, &info) == 0;
  const uint32_t rc = exists ? env.ReplaceFile(fresh, target) : env.RenameFile(fresh, target);
  if (rc != 0) {
    env.DeleteFile(fresh);
    core::RaiseLogged(core::Format("Не могу переименовать файл \"%s\"", core::SystemFileName(target).c_str()));
  }
}

std::string FreshArchiveName(const std::string& target) {
  platform::Env& env = platform::GetEnv();
  const size_t slash = target.find_last_of('/');
  // The new name lies in the target's own folder, so the later rename does not cross folders:
  // "/x/a.arj" gives "/x", "/a.arj" gives "/", and a bare "a.arj" gives ".".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string name;
  if (env.CreateUniqueFile(dir, "arj", &name) != 0)
    core::RaiseLogged(core::Format("Не могу создать файл в каталоге \"%s\"", core::SystemFileName(dir).c_str()));
  // The archiver makes the file itself; the name stays reserved only by its improbability.
  env.DeleteFile(name);
  return name;
}

// A database name shorter than four characters is taken whole.
std::string DefaultArchiveName(uint16_t date, std::string_view database) {
  int32_t day = 0, month = 0, year = 0;
  core::DateToDMY(date, day, month, year);
  return core::Format("%02d%02d", day, month) + core::LowerCase(database.substr(0, 4)) + ".arj";
}

// Each turn counts on from the last candidate, so `name` itself is not proposed first even if its
// file is missing. "1312main.arj" gives "1312mai1.arj", and "1312mai9.arj" gives "1312ma10.arj",
// the number taking over letters from the right.
std::string GetNextFileName(std::string_view name) {
  std::string current(name);
  for (;;) {
    const size_t slash = current.find_last_of("\\/");
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = current.rfind('.');
    // A dot in a folder's name is not an extension; the whole last part is then the base.
    if (dot == std::string::npos || dot < base_at) dot = current.size();
    const std::string base = current.substr(base_at, dot - base_at);
    const size_t keep_min = std::min<size_t>(4, base.size());
    size_t digits_at = base.size();
    while (digits_at > keep_min && IsDigit(base[digits_at - 1])) --digits_at;
    uint64_t number = 0;
    for (size_t i = digits_at; i < base.size(); ++i) number = number * 10 + (base[i] - '0');
    const std::string next = std::to_string(number + 1);
    // The first four characters win over the length: "1312" becomes "13121", and "13129999"
    // becomes "131210000", one longer than before.
    const size_t keep = std::max(keep_min, base.size() > next.size() ? base.size() - next.size() : 0);
    current = current.substr(0, base_at) + base.substr(0, keep) + next + current.substr(dot);
    if (!core::FileExists(current)) return current;
  }
}

}  // namespace packer

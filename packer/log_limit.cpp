/*
 * Keeps the program log within the configured size and moves log periods into an archive. The log
 * hook and the settings event meet in one shared state: the event refreshes the limit, and a write
 * reads it after the text has gone to the kept hook. Archiving works apart from that state, on a
 * copy in its own work folder.
 */
#include "packer/log_limit.h"

#include <atomic>
#include <mutex>

#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "packer/archiver.h"
#include "platform/env.h"
#include "project/config_record.h"

namespace packer {
namespace {

// The limit is atomic because the settings handler stores it without taking the lock. The mutex is
// recursive, so a hook that logs again on the same thread does not block itself.
struct LimitState {
  std::atomic<int32_t> limit_kb{0};
  core::LogHook kept;
  bool installed = false;
  // A write and the cut after it stay together when several threads log.
  std::recursive_mutex lock;
};

LimitState& State() {
  static LimitState state;
  return state;
}

// A setting that cannot be read leaves the limit as it was; a negative one becomes 0, which
// switches the cutting off.
void TakeLimit() {
  int32_t kb = 0;
  if (project::TryGetDefaultInt("РазмерЛогФ", kb)) State().limit_kb = kb < 0 ? 0 : kb;
}

void hnd_ConfigChanged(core::tEventCall& call) {
  // The other handlers go first, then the limit is read.
  core::PassEvent(call);
  TakeLimit();
}

std::string BaseName(std::string_view name) {
  const size_t at = name.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

}  // namespace

void InitLogSizeChecking() {
  LimitState& s = State();
  // A second installation would keep this very hook as the previous one, and a write would then
  // call itself without end.
  if (s.installed) return;
  core::InstallAppEventHandler(project::kEvConfigChanged, core::Proc2EventHandler(hnd_ConfigChanged));
  TakeLimit();
  s.kept = core::SetLogHook(core::LogHook{LogPrintCheck, nullptr});
  s.installed = true;
}

void DoneLogSizeChecking() {
  LimitState& s = State();
  if (!s.installed) return;
  core::RemoveAppEventHandler(project::kEvConfigChanged, core::Proc2EventHandler(hnd_ConfigChanged));
  // Another filter may have put itself in front meanwhile; it keeps ours and calls it.
  if (core::GetLogHook() == core::LogHook{LogPrintCheck, nullptr}) core::SetLogHook(s.kept);
  s.kept = {};
  s.installed = false;
}

void LogPrintCheck(void* /*data*/, std::string_view text) {
  LimitState& s = State();
  std::lock_guard guard(s.lock);
  if (s.kept) s.kept(text);
  const int32_t kb = s.limit_kb;
  // Widened before the multiplication: 3000000 KB gives 3072000000 bytes, more than 32 bits with a
  // sign can hold.
  if (kb > 0) core::CheckLogSize(static_cast<int64_t>(kb) * 1024);
}

int32_t LogSizeLimit() { return State().limit_kb; }

void CheckLogPeriod(const core::tLogDateTime& from, const core::tLogDateTime& to) {
  // Times count only within one date and when both are above 0, so an end time of 0 on the start
  // date passes.
  if (from.date > to.date ||
      (from.date == to.date && from.time > 0 && to.time > 0 && to.time < from.time))
    core::Raise(core::EError(kMsgBadPeriod));
}

void ArchiveLog(const std::string& archive, bool whole, const core::tLogDateTime& from,
                const core::tLogDateTime& to) {
  // For the whole log both stay 0 and neither the period check nor the search runs.
  int32_t start = 0, end = 0;
  if (!whole) {
    CheckLogPeriod(from, to);
    if (!core::FindLogOnDateTime(from, to, start, end)) core::Raise(core::EError(kMsgNoLogRecords));
  }
  platform::Env& env = platform::GetEnv();
  const std::string arj = GetArjPath();
  const std::string work = MakeArchiverWorkFolder();
  const std::string copy = work + "/" + BaseName(core::OsFileName(core::GetLogFileName()));
  const std::string target = core::OsFileName(archive);
  try {
    // Checked before the copy, so an unsuitable archiver stops the work before the log is read.
    CheckArjVersion(arj, work);
    core::CopyPartLogFile(core::SystemFileName(copy), start, end);
    // The archive is made beside the old one and takes its place only when whole.
    const std::string fresh = FreshArchiveName(target);
    try {
      ExecArjEx(arj, {"m", "-e", "-y", "-i", fresh, copy}, work, 1, true);
    } catch (...) {
      // A half-made archive goes away here, while the one at the target is still untouched.
      env.DeleteFile(fresh);
      throw;
    }
    PutArchiveInPlace(fresh, target);
  } catch (...) {
    RemoveArchiverWorkFolder(work);
    throw;
  }
  RemoveArchiverWorkFolder(work);
}

}  // namespace packer

// The program log's writer, trimming and run search.
#include "core/program_log.h"

#include <memory>
#include <mutex>

#include "core/code_pages.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/project_info.h"
#include "core/scoped_hook.h"
#include "core/strings.h"
#include "core/system_info.h"
#include "platform/env.h"

namespace core {

namespace {

// Keeps one log file open, appends entries to it, trims it and finds earlier runs in it by their
// opening lines. Text arrives through the log hook at LogWriteLine, which puts the opening block
// before the run's first entry and hands the converted text to LogWriteLineFlush. The stream, its
// name and the state of the opening block live in one LogState under a re-entrant lock, because
// the functions call one another while holding it. aCreateLogFile comes first and DestroyLogFile
// last; without an open stream the writers and searches return at once.
constexpr const char* kStartLine =
    "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- Старт программы -- --\r\n";
constexpr const char* kFinishLine =
    "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- Финиш программы -- --\r\n";
constexpr const char* kMarkerLine =
    " ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...\r\n";
// Bytes in a start or finish line: 78 characters and CR LF, one byte per character. The run search
// steps over a found line by this amount, so changing either line's length means changing this
// too.
constexpr int32_t kLineLength = 80;

struct LogState {
  std::recursive_mutex lock;
  std::unique_ptr<Objects2::tFileStream> stream;
  std::string file_name;
  bool header_pending = false;
  int32_t header_position = 0;
};

LogState& State() {
  static LogState* state = new LogState;  // used until the very end of the run
  return *state;
}

void bLogWriteLine(void*, std::string_view text) {
  LogWriteLine(text);
}

// Detaches the log hook for a scope and puts back whatever was installed.
struct HookDetached : ScopedHook<&SetLogHook> {
  HookDetached() : ScopedHook(LogHook{}) {}
};

std::string StandardLogName() {
  std::string dir = StartDir();
  if (dir.empty()) dir = Utf8ToOem(CurrentDirectory());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + ProjectFileName() + ".log";
}

int32_t LogSize(LogState& s) {
  return s.stream ? s.stream->GetSize() : 0;
}

}  // namespace

// The opening block takes the run's start date and time, not the present ones, so the copy that
// CheckLogSize writes after a trim still shows when the run began. The closing block takes the
// present time. FindLogStart reads the launch line back by fixed offsets, so its wording and date
// and time pictures must stay in step with that function.
std::string GetLogFileHeader(bool opening) {
  const uint32_t pid = platform::GetEnv().CurrentProcessId();
  const uint32_t tid = platform::GetEnv().CurrentThreadId();
  if (!opening) {
    return Format("\r\nФиниш %s в %s\r\nСлужебная информация: процесс $%8.8x нить $%8.8x\r\n\r\n%s",
                  DateToDateString("dd/mm/yyyy", Today()).c_str(),
                  TimeToTimeString("hh:nn:ss", CurrentTime()).c_str(), pid, tid, kFinishLine);
  }
  TFileVersionInfo version;
  ProjectVersionInfo(version);
  std::string version_line;
  // The version line is left out when the project carries neither a version number nor a build
  // date.
  if (version.major != 0 || version.minor != 0 || version.release != 0 || version.build != 0 ||
      !version.build_date.empty())
    version_line = Format("Версия программы: %d.%d.%d.%d от %s\r\n", version.major, version.minor,
                          version.release, version.build, version.build_date.c_str());
  return Format(
      "%s\r\nПротокол выполнения %s\r\n%sЗапуск произведен %s в %s\r\n"
      "Служебная информация: процесс $%8.8x нить $%8.8x\r\n\r\n",
      kStartLine, Utf8ToOem(platform::GetEnv().ProgramFilePath()).c_str(), version_line.c_str(),
      DateToDateString("dd/mm/yyyy", StartDate()).c_str(),
      TimeToTimeString("hh:nn:ss", StartTime()).c_str(), pid, tid);
}

void CreateLogFile(std::string_view name) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  s.stream = std::make_unique<Objects2::tFileStream>(name, kOpenOrCreateShared);
  s.stream->Seek(0, Objects2::soFromEnd);
}

void aCreateLogFile() {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  s.file_name = StandardLogName();
  CreateLogFile(s.file_name);
  // The name as the stream holds it; CheckLogSize opens its second stream on the file by this
  // name.
  s.file_name = s.stream->FileName();
  // Nothing is written yet: a run that logs nothing adds no block to the file.
  s.header_pending = true;
  s.header_position = 0;
  // Installed last, so when opening the file raises, no hook is left that leads to a missing log.
  SetLogHook(LogHook{bLogWriteLine, nullptr});
}

std::string GetLogFileName() {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  return s.file_name;
}

bool GetLogHeaderPending() {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  return s.header_pending;
}

void SetLogHeaderPending(bool pending) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  s.header_pending = pending;
}

void LogWriteLineFlush(std::string_view text) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.stream) return;
  // The searches and copies move this same stream, so its position cannot be relied on between
  // entries.
  s.stream->Seek(0, Objects2::soFromEnd);
  s.stream->WriteString(text);
  s.stream->Flush();
}

void LogWriteLine(std::string_view text) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.stream) return;
  if (s.header_pending) {
    // Cleared before the block is written, so a write that raises does not make the next entry try
    // the block again. The offset kept below tells a later trim whether this run's block would be
    // cut off.
    s.header_pending = false;
    s.header_position = s.stream->Seek(0, Objects2::soFromEnd);
    s.stream->WriteString(GetLogFileHeader(true));
  }
  LogWriteLineFlush(CrLf(ConvertMessageString(text)));
}

void DestroyLogFile() {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  // The hook goes first, so that nothing logged while the file is being closed comes back into it.
  SetLogHook(LogHook{});
  if (!s.stream) return;
  // Still pending means that this run wrote no entry, so there is nothing to close.
  if (!s.header_pending) {
    try {
      LogWriteLineFlush(GetLogFileHeader(false));
    } catch (...) {
      // The run is ending: a closing block that cannot be written is given up.
    }
  }
  // The name is taken while the stream still exists; the file is closed before its size is read
  // and it is deleted.
  std::string name = s.stream->FileName();
  s.stream.reset();
  if (FileGetSize(name) == 0) platform::GetEnv().DeleteFile(OsFileName(name));
  s.header_pending = false;
}

int32_t FindMsgStart(Objects2::tStream& stream, int32_t from) {
  int32_t size = stream.GetSize();
  for (;;) {
    int32_t found = stream.FindPos("\r\n\r\n", from, size - from);
    if (found < 0 || found + 5 >= size) return -1;
    char next = 0;
    stream.Seek(found + 4, Objects2::soFromBeginning);
    stream.ReadBuffer(&next, 1);
    // An entry starts after a blank line with something other than a line end or a blank. The
    // marker line starts with a blank and so is passed over.
    if (next != '\n' && next != '\r' && next != ' ') return found + 4;
    // Moves on by one line end, not two, so that overlapping matches count. With three CR LF pairs
    // at 100 and text at 106, the match at 100 is followed by CR, and the one at 102 gives 106.
    from = found + 2;
  }
}

void CheckLogSize(int64_t limit) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.stream) return;
  const int32_t size = LogSize(s);
  if (size <= limit) return;
  // The lock lets the same thread in again, so a message logged during the trim would otherwise be
  // written into the half-moved file.
  HookDetached detached;
  int32_t cut = FindMsgStart(*s.stream, size / 2);
  // With no entry start in the newer half, the cut falls in the middle of the text.
  if (cut < 0) cut = size / 2;

  std::string head;
  // When this run's opening block lies in the dropped part, a new one goes to the top, followed by
  // the marker line. Otherwise the block moves down with the tail: at 900000 with a cut at 500000
  // it ends up at 400000.
  if (s.header_position < cut) {
    head = GetLogFileHeader(true) + kMarkerLine + "\r\n";
    s.header_position = 0;
  } else {
    s.header_position -= cut;
  }
  Objects2::tFileStream reader(s.file_name, kOpenReadShareAll);
  reader.Seek(cut, Objects2::soFromBeginning);
  const int32_t tail = size - cut;
  if (static_cast<int32_t>(head.size()) > cut) {
    // The new head is longer than what is dropped: writing it first would overwrite bytes
    // not yet copied, so the tail is read out before anything is written.
    Objects2::tMemoryStream saved;
    saved.CopyFrom(reader, tail);
    saved.SetPosition(0);
    s.stream->Seek(0, Objects2::soFromBeginning);
    s.stream->WriteString(head);
    s.stream->CopyFrom(saved, tail);
  } else {
    // Every block is read before the writer, which trails the reader, reaches it.
    s.stream->Seek(0, Objects2::soFromBeginning);
    s.stream->WriteString(head);
    s.stream->CopyFrom(reader, tail);
  }
  // The stream stands just behind the copied tail; what follows is left over from the longer file.
  s.stream->Truncate();
  s.stream->Flush();
}

bool FindLogStart(int32_t from, int32_t& offset, tLogDateTime& date_time) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.stream) return false;
  const int32_t size = LogSize(s);
  if (size < from) return false;
  int32_t start = s.stream->FindPos(kStartLine, from, size - from);
  if (start < 0) return false;
  offset = start;
  static constexpr std::string_view kLaunched = "Запуск произведен";
  int32_t launched = s.stream->FindPos(kLaunched, start, size - start);
  if (launched < 0) return false;
  // Holds the date, " в " and the time, as in "05/03/2024 в 12:30:45": the date at 0, the time at
  // 13. A file that ends before the time gives -1 for it.
  char text[10 + 3 + 8] = {};
  s.stream->Seek(launched + static_cast<int32_t>(kLaunched.size()) + 1, Objects2::soFromBeginning);
  int32_t got = s.stream->Read(text, sizeof text);
  date_time.date = DateStringToDate("dd/mm/yyyy", std::string_view(text, std::min(got, 10)));
  date_time.time =
      got > 13 ? TimeStringToTime("hh:nn:ss", std::string_view(text + 13, got - 13)) : -1;
  return true;
}

bool FindLogOnDateTime(const tLogDateTime& from, const tLogDateTime& to, int32_t& start,
                       int32_t& end) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  start = end = 0;
  if (!s.stream) return false;
  int32_t scan = 0;
  bool started = false;
  bool stopped = false;
  int32_t last_run = 0;
  int32_t offset = 0;
  tLogDateTime run;
  while (FindLogStart(scan, offset, run)) {
    if (!started) {
      // A from.time of 0 takes any run of that day, and a to.time of 0 likewise leaves the last
      // day open to its end.
      if (run.date > from.date ||
          (run.date == from.date && (from.time == 0 || from.time <= run.time))) {
        start = end = last_run = offset;
        started = true;
      }
    } else {
      bool past = run.date > to.date || (run.date == to.date && to.time > 0 && run.time > to.time);
      if (past) {
        stopped = true;
        break;
      }
      end = last_run = offset;
      // A run that started exactly at the end time is still included, and the search stops with
      // it.
      if (run.date == to.date && to.time > 0 && run.time == to.time) {
        stopped = true;
        break;
      }
    }
    scan = offset + kLineLength;
  }
  if (!started) return false;
  const int32_t size = LogSize(s);
  if (!stopped) {
    end = size;
    return true;
  }
  // The last run ends after its own finish line, or at the next start line when it has none before
  // that. With the run at 1000, a finish at 1500 and the next start at 1800, the end is 1580; with
  // the next start at 1400 it is 1400.
  int32_t finish = s.stream->FindPos(kFinishLine, last_run, size - last_run);
  int32_t next =
      s.stream->FindPos(kStartLine, last_run + kLineLength, size - (last_run + kLineLength));
  if (finish >= 0 && (next < 0 || next > finish))
    end = finish + kLineLength;
  else if (next >= 0)
    end = next;
  else
    end = size;
  return true;
}

void CopyPartLogFile(std::string_view file_name, int32_t start, int32_t end) {
  LogState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.stream) return;
  if (end == 0) end = LogSize(s);
  // An entry logged during the copy would move the log stream to its end and spoil the reading
  // position.
  HookDetached detached;
  Objects2::tFileStream target(file_name, kOpenOrCreateShared);
  s.stream->Seek(start, Objects2::soFromBeginning);
  target.CopyFrom(*s.stream, end - start);
}

}  // namespace core

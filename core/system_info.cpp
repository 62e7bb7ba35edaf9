// Start values of the run, taken once by InitSystemInfo.
#include "core/system_info.h"

#include <mutex>

#include "core/clock.h"
#include "core/dates.h"
#include "core/code_pages.h"
#include "core/files.h"
#include "core/project_info.h"

namespace core {

namespace {

struct StartValues {
  std::string dir;
  uint16_t date = 0;
  int day = 0;
  int month = 0;
  int year = 0;
  int32_t time = 0;
  std::string ini_file_name;
};

std::mutex g_mutex;
StartValues g_start;  // guarded by g_mutex

}  // namespace

void InitSystemInfo() {
  // Gathered in a local without the lock and published in one move, so a reader sees either the
  // old set or the new one, never a mixture.
  StartValues v;
  tDateTimeRec now;
  // Date and time come from one reading, so they cannot fall on different sides of midnight.
  CurrentDateTime(now);
  v.date = now.date;
  v.time = now.time;
  DateToDMY(v.date, v.day, v.month, v.year);
  v.dir = Utf8ToOem(CurrentDirectory());
  PrepareProjectInfo();
  // Joined with "/", not a backslash: the start directory is a POSIX path.
  v.ini_file_name = v.dir;
  // The root directory already ends in "/", and a second one must not be added.
  if (v.ini_file_name.empty() || v.ini_file_name.back() != '/') v.ini_file_name += '/';
  v.ini_file_name += ProjectName() + ".ini";
  std::lock_guard lock(g_mutex);
  g_start = std::move(v);
}

void DoneSystemInfo() {
  ClearProjectInfo();
  std::lock_guard lock(g_mutex);
  // From here on the getters return zeros and empty strings until the next InitSystemInfo.
  g_start = StartValues{};
}

std::string StartDir() {
  // The copy is made under the lock, so the caller's string does not depend on later changes.
  std::lock_guard lock(g_mutex);
  return g_start.dir;
}
uint16_t StartDate() {
  std::lock_guard lock(g_mutex);
  return g_start.date;
}
int StartDay() {
  std::lock_guard lock(g_mutex);
  return g_start.day;
}
int StartMonth() {
  std::lock_guard lock(g_mutex);
  return g_start.month;
}
int StartYear() {
  std::lock_guard lock(g_mutex);
  return g_start.year;
}
int32_t StartTime() {
  std::lock_guard lock(g_mutex);
  return g_start.time;
}
std::string ProjectIniFileName() {
  std::lock_guard lock(g_mutex);
  return g_start.ini_file_name;
}

}  // namespace core

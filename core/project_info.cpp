// The registered version record of the running program and the project names made from it.
#include "core/project_info.h"

#include <mutex>
#include <optional>

#include "core/code_pages.h"
#include "platform/env.h"

namespace core {

namespace {

// Keeps two records under one mutex: the one the program registered and the project record made
// from it. PrepareProjectInfo copies the first into the second and fills defaults;
// ProjectVersionInfo, ProjectName and ProjectFileName read only the second. A registration made
// after PrepareProjectInfo therefore shows in GetFileVerInfo at once, but in the project names
// only when PrepareProjectInfo runs again.
std::mutex g_mutex;
std::optional<TFileVersionInfo> g_registered;  // guarded by g_mutex
TFileVersionInfo g_project;                    // guarded by g_mutex

constexpr const char* kOwnProgram = "/proc/self/exe";

std::string WithoutExtension(const std::string& name) {
  // Cuts at the last dot: "a.b.c" gives "a.b", and a name that starts with its only dot becomes
  // empty.
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The program file's name without its directory, CP866.
std::string ProgramFileName() {
  std::string path = Utf8ToOem(platform::GetEnv().ProgramFilePath());
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void RegisterProgramVersionInfo(const TFileVersionInfo& info) {
  std::lock_guard lock(g_mutex);
  g_registered = info;
}

void ClearProgramVersionInfo() {
  std::lock_guard lock(g_mutex);
  g_registered.reset();
}

bool GetFileVerInfo(std::string_view file_name, TFileVersionInfo& info) {
  info = TFileVersionInfo{};
  {
    std::lock_guard lock(g_mutex);
    if (!g_registered) return false;
  }
  // Only the program's own file carries version information here.
  if (!platform::GetEnv().NamesSameFile(OemToUtf8(file_name), kOwnProgram)) return false;
  // The lock was released for the file comparison, so the record may have been cleared meanwhile
  // and is tested again.
  std::lock_guard lock(g_mutex);
  if (!g_registered) return false;
  info = *g_registered;
  return true;
}

void PrepareProjectInfo() {
  std::string file_name = ProgramFileName();
  TFileVersionInfo info;
  bool has_info = false;
  {
    std::lock_guard lock(g_mutex);
    has_info = g_registered.has_value();
    if (has_info) info = *g_registered;
  }
  if (!has_info) {
    info.internal_name = WithoutExtension(file_name);
    info.description = info.internal_name;
  }
  // Applies to a registered record too; its other empty fields stay empty.
  if (info.stored_file_name.empty()) info.stored_file_name = file_name;
  // The record is built without the lock and moved in whole, so readers never see it half filled.
  std::lock_guard lock(g_mutex);
  g_project = std::move(info);
}

void ClearProjectInfo() {
  std::lock_guard lock(g_mutex);
  g_project = TFileVersionInfo{};
}

void ProjectVersionInfo(TFileVersionInfo& info) {
  std::lock_guard lock(g_mutex);
  info = g_project;
}

std::string ProjectName() {
  std::lock_guard lock(g_mutex);
  return g_project.internal_name;
}

std::string ProjectFileName() {
  std::lock_guard lock(g_mutex);
  return WithoutExtension(g_project.stored_file_name);
}

}  // namespace core

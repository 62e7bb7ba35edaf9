/*
 * Gives the fuzz targets whole-file access, a scratch directory and a running engine. File helpers
 * report failure by returning false, while a scratch directory or an engine that cannot be set up
 * ends the process. FreshDir builds on ScratchDir, and StartEngine on both, so the directory
 * exists before the engine does. Exit handlers run in reverse order of registration, which shuts
 * the engine down before its directories are removed.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "engine/engine_entry.h"
#include "platform/env.h"

namespace fuzz {

// An empty file succeeds with an empty vector; a read that delivers fewer bytes than the reported
// size fails. If the file cannot be opened, bytes keeps its old contents.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  platform::Env& env = platform::GetEnv();
  platform::FileHandle h = platform::kInvalidHandle;
  const platform::OpenMode mode{.share_read = true, .share_write = true};
  if (env.OpenFile(path, mode, &h) != 0) return false;
  int64_t size = 0;
  bool ok = env.GetFileSize(h, &size) == 0;
  bytes.assign(ok ? static_cast<size_t>(size) : 0, 0);
  size_t done = 0;
  if (ok && size > 0) ok = env.ReadFile(h, bytes.data(), bytes.size(), &done) == 0 && done == bytes.size();
  env.CloseFile(h);
  return ok;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  platform::Env& env = platform::GetEnv();
  platform::FileHandle h = platform::kInvalidHandle;
  platform::OpenMode mode{.read = false, .write = true, .creation = platform::Creation::kCreateAlways};
  if (env.OpenFile(path, mode, &h) != 0) return false;
  size_t done = 0;
  // With size 0 nothing is written, and opening alone has already left an empty file.
  const bool ok = size == 0 || (env.WriteFile(h, data, size, &done) == 0 && done == size);
  // CloseFile stands first so that the handle is closed even when the write failed.
  return env.CloseFile(h) == 0 && ok;
}

namespace {

void RemoveScratchDir() {
  platform::Env& env = platform::GetEnv();
  env.ClearDirectory(ScratchDir());
  env.RemoveDirectory(ScratchDir());
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    platform::Env& env = platform::GetEnv();
    // A unique name taken as a file, then turned into the directory. It lies under the
    // current directory: a fuzzing child killed on a crash never runs its exit handlers, and
    // tools/fuzz.sh removes the folder it started the target in.
    std::string base;
    std::string name;
    if (env.GetCurrentDirectory(&base) != 0 || env.CreateUniqueFile(base, "vt_fuzz", &name) != 0 ||
        env.DeleteFile(name) != 0 || env.CreateDirectory(name) != 0) {
      std::fprintf(stderr, "cannot make a scratch directory under the current directory\n");
      std::abort();
    }
    return name;
  }();
  // Registered after dir is constructed, so the handler runs before dir is destroyed and can still
  // use the path.
  static const bool removed_at_exit = std::atexit(RemoveScratchDir) == 0;
  (void)removed_at_exit;
  return dir;
}

// Each call with the same name empties the directory again, so files of an earlier input are gone.
std::string FreshDir(const std::string& name) {
  platform::Env& env = platform::GetEnv();
  const std::string dir = ScratchDir() + "/" + name;
  platform::FileInfo info;
  if (env.GetFileInfo(dir, &info) == 0)
    env.ClearDirectory(dir);
  else
    env.CreateDirectory(dir);
  return dir;
}

namespace {

// Also serves as the started flag: StartEngine returns at once when it is not null.
engine::tZnContext* g_context = nullptr;

void ShutEngine() {
  engine::znShut(g_context);
}

}  // namespace

void StartEngine() {
  if (g_context != nullptr) return;
  engine::INIT init;
  init.temp_directory = FreshDir("temp");
  init.trans_directory = FreshDir("trans");
  init.station_name = "FUZZ";
  init.mode = engine::kZnModeTransactions;
  if (engine::znCreate(g_context) != 0 || engine::znInit(g_context, &init) != 0) {
    std::fprintf(stderr, "cannot start the engine\n");
    std::abort();
  }
  std::atexit(ShutEngine);
  // The table check writes its report to the current directory.
  platform::GetEnv().SetCurrentDirectory(ScratchDir());
}

}  // namespace fuzz

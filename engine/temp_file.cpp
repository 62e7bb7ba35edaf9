// Temporary files over the platform's files.
#include "engine/temp_file.h"

#include "core/file_open.h"
#include "core/files.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"

namespace engine {

namespace {
// Empty means the thread has set none, and EngineWorkDirectory then falls back to the temporary
// directory.
thread_local std::string t_work_directory;

// The separator goes in only where it is missing: "/tmp" and "/tmp/" both give "/tmp/x" for "x".
std::string InWorkDir(const std::string& name) {
  std::string dir = EngineWorkDirectory();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + name;
}

// On a thread without a context the details are dropped, and the caller's -1 is the only sign of
// failure.
void RecordIOError(const std::string& file, int16_t operation, uint32_t code) {
  if (tContext* c = CurrentContext()) c->error_info.IOError(file, operation, code);
}

platform::OpenMode ReadWriteExclusive() {
  platform::OpenMode mode;
  mode.read = true;
  mode.write = true;
  mode.no_follow = true;
  return mode;
}
}  // namespace

std::string EngineWorkDirectory() {
  if (const tDataIOManager* io = CurrentIO(); io != nullptr && io->OwnDirectory())
    return io->WorkDirectory();
  return t_work_directory.empty() ? core::GetTempDir() : t_work_directory;
}
void SetEngineWorkDirectory(const std::string& directory) {
  t_work_directory = directory;
}

// Closes the handle only; removing the file takes a call to Delete with its name.
tTempFile::~tTempFile() {
  platform::GetEnv().CloseFile(handle_);
}

void tTempFile::Fail(int16_t operation, uint32_t code) {
  RecordIOError(path_, operation, code);
}

tZnResult tTempFile::Create(std::unique_ptr<tTempFile>& out) {
  platform::Env& env = platform::GetEnv();
  const std::string dir = EngineWorkDirectory();
  std::string os_name;
  if (uint32_t rc = env.CreateUniqueFile(core::OsFileName(dir), "ZN", &os_name)) {
    RecordIOError(dir, kOpCreate, rc);
    return -1;
  }
  platform::FileHandle h = platform::kInvalidHandle;
  if (uint32_t rc = env.OpenFile(os_name, ReadWriteExclusive(), &h)) {
    // The unique file already exists on disk here, so a failed open removes it rather than leave a
    // stray behind.
    env.DeleteFile(os_name);
    RecordIOError(core::SystemFileName(os_name), kOpCreate, rc);
    return -1;
  }
  const std::string full = core::SystemFileName(os_name);
  // For "/srv/ZN1.tmp" the last separator is at 4 and the name starts at 5; with no separator the
  // whole text is the name.
  const size_t slash = full.find_last_of("/\\");
  out.reset(new tTempFile(h, full.substr(slash == std::string::npos ? 0 : slash + 1), full));
  return 0;
}

tZnResult tTempFile::Open(const std::string& name, std::unique_ptr<tTempFile>& out) {
  // The name is resolved against the work directory in force now, so it must be the one the file
  // was created in.
  const std::string full = InWorkDir(name);
  platform::FileHandle h = platform::kInvalidHandle;
  if (uint32_t rc = platform::GetEnv().OpenFile(core::OsFileName(full), ReadWriteExclusive(), &h)) {
    RecordIOError(full, kOpOpen, rc);
    return -1;
  }
  out.reset(new tTempFile(h, name, full));
  return 0;
}

void tTempFile::Delete(const std::string& name) {
  // An empty name would resolve to the work directory itself, so it is skipped.
  if (!name.empty()) platform::GetEnv().DeleteFile(core::OsFileName(InWorkDir(name)));
}

// Seek and read are two steps on one handle, so calls on one object must not overlap. A short read
// is no error: the answer is the count really read.
int64_t tTempFile::ReadAt(int64_t position, void* buffer, size_t count) {
  platform::Env& env = platform::GetEnv();
  int64_t at = 0;
  size_t done = 0;
  uint32_t rc = env.SeekFile(handle_, position, 0, &at);
  if (rc == 0) rc = env.ReadFile(handle_, buffer, count, &done);
  if (rc != 0) {
    Fail(kOpRead, rc);
    return -1;
  }
  return static_cast<int64_t>(done);
}

int64_t tTempFile::WriteAt(int64_t position, const void* buffer, size_t count) {
  platform::Env& env = platform::GetEnv();
  int64_t at = 0;
  size_t done = 0;
  uint32_t rc = env.SeekFile(handle_, position, 0, &at);
  if (rc == 0) rc = env.WriteFile(handle_, buffer, count, &done);
  // A short write becomes an error, so an answer other than -1 equals `count`.
  if (rc == 0 && done != count) rc = 112;  // disk full
  if (rc != 0) {
    Fail(kOpWrite, rc);
    return -1;
  }
  return static_cast<int64_t>(done);
}

int64_t tTempFile::Size() {
  int64_t size = 0;
  if (uint32_t rc = platform::GetEnv().GetFileSize(handle_, &size)) {
    Fail(kOpFileSize, rc);
    return -1;
  }
  return size;
}

tZnResult tTempFile::SetSize(int64_t size) {
  platform::Env& env = platform::GetEnv();
  int64_t at = 0;
  // The end of file is set at the current position, hence the seek. The position stays there,
  // which does no harm as ReadAt and WriteAt seek first.
  uint32_t rc = env.SeekFile(handle_, size, 0, &at);
  if (rc == 0) rc = env.SetEndOfFile(handle_);
  if (rc != 0) {
    Fail(kOpWrite, rc);
    return -1;
  }
  return 0;
}

}  // namespace engine

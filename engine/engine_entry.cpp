// The engine context, the bracket and the start record.
#include "engine/engine_entry.h"

#include <algorithm>
#include <mutex>

#include "engine/file_header.h"
#include "engine/file_system.h"
#include "engine/result_reader.h"
#include "engine/runtime.h"
#include "engine/search_support.h"
#include "engine/table_manager.h"

namespace engine {

namespace {

// Creates, configures, activates and shuts the engine context, and counts the nested entries into
// it. The order is znCreate, znInit, then work between amStartZarnex and amStopZarnex, and finally
// znShut. Settings travel from the INIT record through SetParam to the I/O manager and the table
// manager, and entry is refused until Activate has marked the context active. The process-wide
// hooks are shared by all contexts through a holder count.
constexpr uint64_t kAutoCacheMemory = 33554432;  // 32 MB

// The result readers and key indexes are process-wide hooks: the first started context puts
// them in and the last one freed takes them out again, so nothing of a shut engine stays
// behind for code that runs after it.
std::mutex g_hooks_mutex;
int g_hook_holders = 0;

void HoldHooks() {
  std::lock_guard lock(g_hooks_mutex);
  if (g_hook_holders++ == 0) {
    HoldEngineReaders(true);
    InstallKeyIndexes();
  }
}

void ReleaseHooks() {
  std::lock_guard lock(g_hooks_mutex);
  if (--g_hook_holders == 0) {
    HoldEngineReaders(false);
    SetKeyIndexOpener(nullptr);
  }
}

tZnContext* CurrentZn() {
  // Null both when there is no current context and when the current one is of another type.
  return dynamic_cast<tZnContext*>(CurrentContext());
}

std::string TransLogPath(const std::string& directory) {
  std::string dir = FileSystem().FullPath(directory);
  const char delim = FileSystem().PathDelimiter();
  // A delimiter is added only where the path lacks one, and either slash counts as one, so the log
  // name is never joined to the directory's last part.
  if (dir.empty() || (dir.back() != delim && dir.back() != '/' && dir.back() != '\\')) dir += delim;
  return dir + kTransLogName;
}

}  // namespace

tContextTM::tContextTM()
    : table_manager(CreateTableManager(*this)) {
  // Gives the table manager a usable log path before any INIT record arrives; SetParam later
  // replaces these settings.
  tTableManagerSettings defaults;
  defaults.trans_log_path = TransLogPath("TRANS");
  table_manager->SetParams(defaults);
}

tContextTM::~tContextTM() = default;

tZnContext::~tZnContext() {
  // Done first, while this context may still be the current one and its other members still exist;
  // the hooks are released last.
  table_manager.reset();  // closes every table still open
  active = false;
  if (CurrentContext() == this) SetCurrentContext(nullptr);
  if (holds_hooks_) ReleaseHooks();
}

void tZnContext::StartPI(uint32_t, int kind, std::string_view name, int32_t total) {
  if (start_callback != nullptr) start_callback(kind, total, std::string(name).c_str());
}
void tZnContext::DrawPI(uint32_t progress_data, int32_t done) {
  if (draw_callback != nullptr) draw_callback(done, progress_data);
}
void tZnContext::StopPI(uint32_t) {
  if (stop_callback != nullptr) stop_callback();
}

void tZnContext::SetParam(INIT* init) {
  // Without a record the earlier settings stand, and znInit goes straight on to activation.
  if (init == nullptr) return;
  start_callback = init->start;
  draw_callback = init->draw;
  draws_progress = draw_callback != nullptr;
  stop_callback = init->stop;
  if (init->auto_cache) {
    // The automatic sizes are written into the caller's own record, replacing what it held, and
    // must be settled before io.SetParams and the table settings read them below.
    init->image_limit = 256;
    init->pool_limit = 2048;
    init->cache_kb = 2048;
    if (physical_memory > kAutoCacheMemory) {
      // Counted in KB. With 256 MB left this is 262144, giving an image limit of 8192 and 65536
      // for both the pool limit and the cache; the fixed values above act as minimums.
      const uint32_t left = amMemoLeft() / 1024;
      init->image_limit = std::max(init->image_limit, left / 32);
      init->pool_limit = std::max(init->pool_limit, left / 4);
      init->cache_kb = std::max(init->cache_kb, left / 4);
    }
  }
  user_info.SetParam(init->event_handler);
  // Out-of-range values are pulled in, not refused: 400 stations become 360, a negative count 0,
  // and a time-out of 0 becomes 1.
  const int32_t stations = std::clamp<int32_t>(init->stations, 0, 360);
  const int32_t time_out = std::max<int32_t>(1, init->time_out);
  io.SetParams(std::max<int32_t>(200, init->max_open_files), time_out, stations, init->cache_kb,
               init->temp_directory, init->station_name);
  tTableManagerSettings s;
  s.mode = init->mode;
  s.trans_time_out = std::max<uint32_t>(1, init->trans_time_out);
  s.time_out = time_out;
  s.stations = stations;
  s.image_limit = init->image_limit;
  s.pool_limit = init->pool_limit;
  s.station_name = init->station_name;
  s.trans_log_path = TransLogPath(init->trans_directory);
  table_manager->SetParams(s);
}

tZnResult tZnContext::Activate() {
  if (tZnResult rc = io.Activate(); rc < 0) return rc;
  // Set before the table manager activates and taken back if that fails, so a failed start leaves
  // amStartZarnex refusing entry.
  active = true;
  const tZnResult rc = table_manager->Activate();
  if (rc < 0) active = false;
  return rc;
}

tZnResult amStartZarnex() {
  tContext* c = CurrentContext();
  if (c == nullptr || !c->active) return -kZnNotInitialised;
  // Counted only on success, so a caller that was refused must not call amStopZarnex, or it would
  // end somebody else's entry.
  ++c->nesting;
  return 0;
}

void amStopZarnex() {
  tContext* c = CurrentContext();
  if (c == nullptr || c->nesting == 0) return;
  // A fatal error is handled only on the outermost exit, not while an outer routine is still at
  // work.
  if (--c->nesting == 0) {
    if (tDataIOManager* io = CurrentIO()) io->HandleFatalError();
  }
}

tZnResult znCreate(tZnContext*& context) {
  context = new tZnContext();
  // An existing current context is kept; the new one then has to be made current by the caller.
  if (CurrentContext() == nullptr) SetCurrentContext(context);
  return 0;
}

tZnResult znInit(tZnContext* context, INIT* init) {
  if (context == nullptr) return -kZnBadOperand;
  // A repeated znInit on one context takes the hooks only once, matching the single release in the
  // destructor. They stay held even if activation fails, until the context is deleted.
  if (!context->holds_hooks_) {
    context->holds_hooks_ = true;
    HoldHooks();
  }
  context->SetParam(init);
  return context->Activate();
}

void znShut(tZnContext*& context) {
  delete context;
  context = nullptr;
  // Deleted files whose space is still being freed are not waited for: a restart (the
  // packer's exclusive phase ends with one) would wait for pages of the whole old table. A
  // free-space query waits for them itself.
}

bool IsZnInstalled() {
  tZnBracket b;
  return b.Ok();
}

bool IsZnExclusiveInstalled() {
  tZnBracket b;
  if (!b.Ok()) return false;
  tZnContext* c = CurrentZn();
  return c != nullptr && (c->table_manager->Settings().mode & kZnModeExclusive) != 0;
}

bool WasFatalZnError() {
  tZnBracket b;
  if (!b.Ok()) return false;
  tDataIOManager* io = CurrentIO();
  // The query goes through TakeFatalErrorHappened on the I/O manager; without a manager the answer
  // is false.
  return io != nullptr && io->TakeFatalErrorHappened();
}

void znTempPath(tZnContext*, std::string& text) {
  // Cleared first, so the caller gets an empty text when the engine cannot be entered or has no
  // I/O manager.
  text.clear();
  tZnBracket b;
  if (!b.Ok()) return;
  if (tDataIOManager* io = CurrentIO()) text = io->WorkDirectory();
}

}  // namespace engine

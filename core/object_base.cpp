// The object free, its hook, the per-thread deferral of exceptions, and the counting and
// tracking of live objects.
#include "core/object_base.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/exceptions.h"

namespace core {

namespace {

std::atomic<FreeHook> g_free_hook{nullptr};
std::atomic<SuspendHook> g_suspend_hook{nullptr};

thread_local ExceptionFrame t_innermost = 0;
thread_local ExceptionFrame t_deferral = 0;
thread_local std::exception_ptr t_deferred;

// Raises through the pre-raise hooks, as every raise of the system does.
[[noreturn]] void RaiseDeferred(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    internal::RunPreRaise(x, __builtin_return_address(0));
    throw;
  }
}

// Keeps the newest of several exceptions, the older chained to it.
void KeepNewest(std::exception_ptr& kept, std::exception_ptr newest) {
  if (kept && kept != newest) internal::AttachOwned(newest, kept);
  kept = newest;
}

}  // namespace

namespace internal {

namespace {

std::atomic<LiveCounter*> g_live_counters{nullptr};
// Places 1 and up; a counter past the tables' room counts in its shared total.
std::atomic<uint32_t> g_next_slot{1};
constexpr uint32_t kLiveSlots = kLiveChunks * kLiveChunkSize;

// The tables of the running threads. Readers add them up under the lock; a thread that ends
// moves its counts into the shared totals and leaves the list under it, so that no object is
// counted twice or lost to a reader.
constinit std::mutex g_tables_lock;
LiveTable* g_tables = nullptr;
thread_local bool t_live_table_ended = false;

void CloseLiveTable() noexcept {
  LiveTable* table = t_live_table;
  t_live_table = nullptr;
  t_live_table_ended = true;  // objects freed later in this thread count in the totals
  if (table == nullptr) return;
  {
    std::lock_guard guard(g_tables_lock);
    for (LiveCounter* c = g_live_counters.load(std::memory_order_acquire); c != nullptr; c = c->next) {
      const uint32_t slot = c->slot.load(std::memory_order_acquire);
      if (slot == 0) continue;
      const std::atomic<int32_t>* chunk = table->chunks[slot >> kLiveChunkBits].load(std::memory_order_relaxed);
      if (chunk == nullptr) continue;
      const int32_t n = chunk[slot & (kLiveChunkSize - 1)].load(std::memory_order_relaxed);
      if (n != 0) c->count.fetch_add(n, std::memory_order_relaxed);
    }
    (table->prev != nullptr ? table->prev->next : g_tables) = table->next;
    if (table->next != nullptr) table->next->prev = table->prev;
  }
  for (auto& chunk : table->chunks) delete[] chunk.load(std::memory_order_relaxed);
  delete table;
}

struct LiveTableEnd {
  ~LiveTableEnd() { CloseLiveTable(); }
};

LiveTable* OpenLiveTable() noexcept {
  if (t_live_table_ended) return nullptr;
  auto* table = new (std::nothrow) LiveTable;
  if (table == nullptr) return nullptr;
  {
    std::lock_guard guard(g_tables_lock);
    table->next = g_tables;
    if (g_tables != nullptr) g_tables->prev = table;
    g_tables = table;
  }
  t_live_table = table;
  static thread_local LiveTableEnd end;  // the thread's end closes the table
  (void)end;
  return table;
}

}  // namespace

void ListLiveCounter(LiveCounter* counter) {
  if (counter->listed.exchange(true, std::memory_order_acq_rel)) return;
  LiveCounter* head = g_live_counters.load(std::memory_order_relaxed);
  do {
    counter->next = head;
  } while (!g_live_counters.compare_exchange_weak(head, counter, std::memory_order_release,
                                                  std::memory_order_relaxed));
  // Placed only once on the list: a thread that counts in its table and ends finds it there.
  const uint32_t slot = g_next_slot.fetch_add(1, std::memory_order_relaxed);
  if (slot < kLiveSlots) counter->slot.store(slot, std::memory_order_release);
}

LiveCounter* FirstLiveCounter() {
  return g_live_counters.load(std::memory_order_acquire);
}

void AddLiveSlow(LiveCounter* counter, int32_t delta) noexcept {
  ListLiveCounter(counter);
  const uint32_t slot = counter->slot.load(std::memory_order_acquire);
  LiveTable* table = t_live_table != nullptr ? t_live_table : OpenLiveTable();
  if (slot != 0 && table != nullptr) {
    std::atomic<std::atomic<int32_t>*>& cell = table->chunks[slot >> kLiveChunkBits];
    std::atomic<int32_t>* chunk = cell.load(std::memory_order_relaxed);
    if (chunk == nullptr) {
      chunk = new (std::nothrow) std::atomic<int32_t>[kLiveChunkSize]();
      if (chunk != nullptr) cell.store(chunk, std::memory_order_release);
    }
    if (chunk != nullptr) {
      std::atomic<int32_t>& n = chunk[slot & (kLiveChunkSize - 1)];
      n.store(n.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
      return;
    }
  }
  counter->count.fetch_add(delta, std::memory_order_relaxed);
}

int32_t LiveCountOf(const LiveCounter* counter) {
  std::lock_guard guard(g_tables_lock);
  int32_t n = counter->count.load(std::memory_order_relaxed);
  const uint32_t slot = counter->slot.load(std::memory_order_acquire);
  if (slot == 0) return n;
  for (const LiveTable* t = g_tables; t != nullptr; t = t->next) {
    const std::atomic<int32_t>* chunk = t->chunks[slot >> kLiveChunkBits].load(std::memory_order_acquire);
    if (chunk != nullptr) n += chunk[slot & (kLiveChunkSize - 1)].load(std::memory_order_relaxed);
  }
  return n;
}

namespace {

// Sharded by address so that threads making objects seldom wait for each other.
struct TrackedShard {
  std::mutex lock;
  std::unordered_set<const TObject*> objects;
};
constexpr size_t kTrackedShards = 64;

TrackedShard* Shards() {
  static TrackedShard* shards = new TrackedShard[kTrackedShards];  // used to the very end
  return shards;
}
TrackedShard& ShardOf(const TObject* object) {
  return Shards()[(reinterpret_cast<uintptr_t>(object) >> 4) % kTrackedShards];
}

std::mutex g_tracking_switch;

void ClearTracked() {
  for (size_t i = 0; i < kTrackedShards; ++i) {
    std::lock_guard guard(Shards()[i].lock);
    Shards()[i].objects = {};
  }
}

}  // namespace

void TrackObject(const TObject* object) noexcept {
  TrackedShard& shard = ShardOf(object);
  std::lock_guard guard(shard.lock);
  try {
    shard.objects.insert(object);
  } catch (...) {
    // Out of memory: the object goes unlisted rather than failing its construction.
  }
}

void UntrackObject(const TObject* object) noexcept {
  TrackedShard& shard = ShardOf(object);
  std::lock_guard guard(shard.lock);
  shard.objects.erase(object);
}

void StartObjectTracking() {
  std::lock_guard guard(g_tracking_switch);
  if (g_object_tracking.load() == 0) ClearTracked();
  g_object_tracking.fetch_add(1);
}

void StopObjectTracking() {
  std::lock_guard guard(g_tracking_switch);
  if (g_object_tracking.load() == 0) return;
  if (g_object_tracking.fetch_sub(1) == 1) ClearTracked();
}

std::vector<const TObject*> TrackedObjects() {
  std::vector<const TObject*> objects;
  for (size_t i = 0; i < kTrackedShards; ++i) {
    std::lock_guard guard(Shards()[i].lock);
    objects.insert(objects.end(), Shards()[i].objects.begin(), Shards()[i].objects.end());
  }
  return objects;
}

}  // namespace internal

const TMetaClass* TObject::StaticClass() {
  static const TMetaClass meta{"TObject", nullptr, 0, ClassFactory<TObject>(), nullptr, 0};
  return &meta;
}

FreeHook SetFreeHook(FreeHook hook) {
  return g_free_hook.exchange(hook);
}
FreeHook GetFreeHook() {
  return g_free_hook.load();
}
SuspendHook SetSuspendHook(SuspendHook hook) {
  return g_suspend_hook.exchange(hook);
}
SuspendHook GetSuspendHook() {
  return g_suspend_hook.load();
}

ExceptionFrame GetCurrentTFEFrame() {
  return t_innermost;
}
ExceptionFrame GetSuspendedFrame() {
  return t_deferral;
}
void SetSuspendedFrame(ExceptionFrame frame) {
  t_deferral = frame;
}
std::exception_ptr GetDeferredException() {
  return t_deferred;
}
void SetDeferredException(std::exception_ptr e) {
  t_deferred = std::move(e);
}

ScopedExceptionFrame::ScopedExceptionFrame() {
  ++t_innermost;
}
ScopedExceptionFrame::~ScopedExceptionFrame() {
  --t_innermost;
}

void SuspendException(std::exception_ptr e) {
  if (!e) return;
  SuspendHook hook = g_suspend_hook.load();
  if (t_deferral != 0 && t_deferral == t_innermost && hook != nullptr) {
    hook(std::move(e));
    return;
  }
  RaiseDeferred(std::move(e));
}

void RestoreException() {
  if (t_deferral == t_innermost || !t_deferred) return;
  std::exception_ptr e = std::move(t_deferred);
  t_deferred = nullptr;
  RaiseDeferred(std::move(e));
}

namespace internal {

bool AttachOwned(const std::exception_ptr& newer, std::exception_ptr older) {
  if (!newer || !older || newer == older) return false;
  try {
    std::rethrow_exception(newer);
  } catch (Exception& x) {  // the very object the pointer holds
    if (x.OwnedObject() == older) return true;
    if (!x.OwnedObject()) {
      x.SetOwnedObject(std::move(older));
      return true;
    }
    return AttachOwned(x.OwnedObject(), std::move(older));
  } catch (...) {
  }
  return false;
}

void FinallyCall(void (*step)(void*), void* context) {
  ExceptionFrame saved = t_deferral;
  std::exception_ptr deferred_before = t_deferred;
  {
    ScopedExceptionFrame frame;
    t_deferral = t_innermost;
    try {
      step(context);
    } catch (...) {
      t_deferral = saved;
      // What this step deferred goes out with its exception instead of surfacing later in
      // unrelated code.
      if (t_deferred != deferred_before) {
        std::exception_ptr raised = std::current_exception();
        if (AttachOwned(raised, t_deferred)) t_deferred = nullptr;
      }
      throw;
    }
  }
  t_deferral = saved;
  // Only what this step deferred is raised here; an exception deferred by an enclosing step
  // waits for that step's end (it is chained into anything deferred since).
  if (t_deferred != deferred_before) RestoreException();
}

bool FreeObject(TObject* object, bool* released) {
  *released = false;
  if (object == nullptr) return false;
  if (FreeHook hook = g_free_hook.load()) {
    bool may_free = false;
    try {
      may_free = hook(object);
    } catch (...) {
      SuspendException(std::current_exception());
      return false;
    }
    if (!may_free) return false;
  }
  std::exception_ptr escaped;
  {
    ScopedExceptionFrame frame;
    try {
      object->BeforeDestruction();
    } catch (...) {
      KeepNewest(escaped, std::current_exception());
    }
    try {
      core::FinallyCall([object] { object->Done(); });
    } catch (...) {
      KeepNewest(escaped, std::current_exception());
    }
    try {
      core::FinallyCall([object, released] {
        delete object;
        *released = true;
      });
    } catch (...) {
      KeepNewest(escaped, std::current_exception());
    }
  }
  SuspendException(std::move(escaped));
  return true;
}

}  // namespace internal

}  // namespace core

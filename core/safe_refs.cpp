// Safe references, the observer tree of objects outside the tSObject family, watched
// reference fields and owner fields.
#include "core/safe_refs.h"

#include <cstdint>
#include <functional>

#include "core/avl_tree.h"
#include "core/object_stream_format.h"
#include "core/owned.h"

namespace core {

namespace {

// One observed pair; the tree copies it into its node.
struct ObserverEntry {
  TObject* object;
  tSafeRef* ref;
};

// Compares rather than subtracts, because a pointer difference may not fit an int; the result is
// -1, 0 or 1.
int ComparePointers(const void* a, const void* b) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return (x > y) - (x < y);
}

// Keyed by the observed object, ordered among equal keys by the safe reference.
class ttdaObservers : public tTreeDataAdapter {
  VT_CLASS(ttdaObservers)
 public:
  ttdaObservers() : tTreeDataAdapter(true) {}
  // A key is the address of a TObject pointer, not the object's own address, which is why KeyOf
  // returns the address of the entry's field and searches pass &object.
  int CompareKeys(const void* a, const void* b) override {
    return ComparePointers(*static_cast<TObject* const*>(a), *static_cast<TObject* const*>(b));
  }
  // Several safe references may observe one object, so this second order is what lets FindExact
  // single out one pair.
  int CompareData(const void* a, const void* b) override {
    return ComparePointers(static_cast<const ObserverEntry*>(a)->ref,
                           static_cast<const ObserverEntry*>(b)->ref);
  }
  uint32_t ItemLen(const void*) override { return sizeof(ObserverEntry); }
  const void* KeyOf(const void* item) override {
    return &static_cast<const ObserverEntry*>(item)->object;
  }
};

VT_DEFINE_CLASS(ttdaObservers, tTreeDataAdapter, 0)

tAVLTree* g_observers = nullptr;
// While above zero, a tree that runs empty stays allocated.
int g_lock_count = 0;
// Set while the tree changes, so that a release meanwhile does not walk it.
bool g_busy = false;
ReleaseNotifier g_kept_notifier = nullptr;

// Restores the earlier value instead of clearing the flag, so an inner scope, such as FreeTree's
// inside DeleteObjectObserver, does not end the outer one.
class BusyScope {
 public:
  BusyScope() : saved_(g_busy) { g_busy = true; }
  ~BusyScope() { g_busy = saved_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool saved_;
};

bool IsEventMachinery(const TObject* object) {
  return object->InheritsFrom(tEventList::StaticClass()) ||
         object->InheritsFrom(tEventInfo::StaticClass());
}

void FreeTree() {
  BusyScope busy;
  tAVLTree* tree = g_observers;
  // Cleared before the disposal, so nothing that runs meanwhile can reach the dying tree through
  // the global.
  g_observers = nullptr;
  DisposeObject(tree);
}

// Whether the exact pair is in the tree; deletes it when asked.
bool TakePair(TObject* object, tSafeRef* ref, bool remove) {
  // Needs an existing tree; callers check or create it first.
  ObserverEntry entry{object, ref};
  Owned<tTreeEnumerator> e(g_observers->FindExact(&entry));
  if (e == nullptr) return false;
  if (remove) g_observers->Delete(e.get());
  DisposeObject(e);
  return true;
}

// A non-tSObject is being released: every safe reference observing it is cleared. Their
// handlers' errors are dropped, as on a close event, so that none is left dangling.
void ObjectReleased(TObject* object) {
  if (g_observers != nullptr && !g_busy && !IsEventMachinery(object)) {
    BusyScope busy;
    // The handler usually removes its own pair through DeleteObjectObserver. For the last pair
    // that would free the tree this loop still uses; with this lock the inner unlock only brings
    // the count from 2 to 1.
    ObserversLock();
    for (;;) {
      // Searches afresh on each pass, since a handler may add or remove pairs and no enumerator
      // would survive that. Each pass takes one pair out, so the loop moves on.
      tTreeEnumerator* e = g_observers->Find(kFindFirst | kFindEqual, &object);
      if (e == nullptr) break;
      tSafeRef* ref = static_cast<ObserverEntry*>(e->GetItem())->ref;
      DisposeObject(e);
      // Lowered for the handler alone: other objects it releases must have their own references
      // cleared too.
      g_busy = false;
      try {
        tEventCall call;
        ref->hnd_CloseRef(call);
      } catch (...) {
      }
      g_busy = true;
      // Finds nothing when the handler already stopped observing. It matters when the handler
      // failed or an override kept the pair, as the same pair would otherwise come up forever.
      // Only the address of ref is used, so ref may be gone by now.
      TakePair(object, ref, true);
    }
    ObserversUnlock();
  }
  // Passed on for every object, including those skipped above.
  if (g_kept_notifier != nullptr) g_kept_notifier(object);
}

}  // namespace

// The observer tree ---------------------------------------------------------------------------

void AddObjectObserver(TObject* object, tSafeRef* ref) {
  BusyScope busy;
  if (g_observers == nullptr) g_observers = new tAVLTree(false, new ttdaObservers);
  // A pair is held once however often it is added, so a single delete removes it.
  if (TakePair(object, ref, false)) return;
  ObserverEntry entry{object, ref};
  g_observers->Insert(&entry);
}

void DeleteObjectObserver(TObject* object, tSafeRef* ref) {
  if (g_observers == nullptr) return;
  BusyScope busy;
  // Nothing here needs the lock itself; the matching unlock is what frees the tree when this was
  // its last pair.
  ObserversLock();
  try {
    TakePair(object, ref, true);
  } catch (...) {
    ObserversUnlock();
    throw;
  }
  ObserversUnlock();
}

void ObserversLock() {
  ++g_lock_count;
}

void ObserversUnlock() {
  // A surplus unlock leaves the count at 0 instead of driving it negative.
  if (g_lock_count > 0) --g_lock_count;
  if (g_lock_count == 0 && g_observers != nullptr && g_observers->GetEmpty()) FreeTree();
}

int ObserverCount() {
  if (g_observers == nullptr) return 0;
  int count = 0;
  tTreeEnumerator* e = g_observers->Find(kFindFirst, nullptr);
  if (e == nullptr) return 0;
  do ++count;
  while (e->Next(0));
  DisposeObject(e);
  return count;
}

// tSafeRef ------------------------------------------------------------------------------------

VT_DEFINE_CLASS(tSafeRef, tSObject, 0)

tSafeRef::tSafeRef(TObject* object, bool owns) : owns_(owns) {
  SetInstance(object);
}

// Does not dispose of an owned object; only Done does that.
tSafeRef::~tSafeRef() {
  StopObserving();
}

void tSafeRef::Done() {
  TObject* object = instance_;
  // Comes before the disposal, so the dying object no longer calls back into this reference. It
  // also nulls instance_, hence the copy above.
  StopObserving();
  if (owns_ && object != nullptr) DisposeObject(object);
}

void tSafeRef::StopObserving() noexcept {
  if (instance_ == nullptr) return;
  TObject* object = instance_;
  // Cleared before the handler or pair is removed, so the reference ends up unassigned even when
  // the removal raises.
  instance_ = nullptr;
  try {
    SetObserve(object, false);
  } catch (...) {
  }
}

// The previous object is only let go, not disposed of, whatever the owns flag said. When
// SetInstance raises, the flag keeps its old value.
void tSafeRef::Assign(TObject* object, bool owns) {
  SetInstance(object);
  owns_ = owns;
}

void tSafeRef::SetInstance(TObject* object) {
  if (instance_ != nullptr) SetObserve(instance_, false);
  instance_ = nullptr;
  if (object == nullptr) return;
  // Stored only after observing succeeded: a refused object, such as an event list, leaves the
  // reference unassigned rather than pointing at something unwatched.
  SetObserve(object, true);
  instance_ = object;
}

TObject* tSafeRef::GetInstance() const {
  if (instance_ == nullptr) {
    std::string message = "Попытка использования неопределённого объекта";
    message += name_.empty() ? std::string(".") : Format(" (%s).", name_.c_str());
    Raise(ESafeRefUnassigned(std::move(message)));
  }
  return instance_;
}

// Leaves instance_ alone; callers keep it in step. Event machinery is refused when stopping as
// well as when starting.
void tSafeRef::SetObserve(TObject* object, bool on) {
  if (object == nullptr) return;
  tSObject* s = nullptr;
  if (TryGetSObject(object, s)) {
    if (on)
      InstallEventHandler(s, kEvClose, CloseHandler());
    else
      RemoveEventHandler(s, kEvClose, CloseHandler());
  } else if (IsEventMachinery(object)) {
    Raise(CreateFmt("Экземпляры класса \"%s\" не могут обрабатываться SafeRef.",
                    object->ClassName()));
  } else if (on) {
    AddObjectObserver(object, this);
  } else {
    DeleteObjectObserver(object, this);
  }
}

void tSafeRef::hnd_CloseRef(tEventCall&) {
  TObject* lost = instance_;
  // Clears first, so a listener of kEvSafeRefLost sees an unassigned reference and may give it a
  // new object. A later Done also finds nothing to dispose of a second time.
  StopObserving();
  SendEvent(this, kEvSafeRefLost, lost);
}

// Watched reference fields --------------------------------------------------------------------

VT_DEFINE_CLASS(tObjRef, tSObject, 0)

void tObjRef::HandleFind(tEventCall& call) {
  auto* find = static_cast<tEvent_FindObjRef*>(call.Data);
  // Each watched field of an owner has its own record on this event, so a record of another field
  // must leave the call untouched.
  if (find->Field != field_) return;
  find->Record = this;
  call.Handled = true;
}

void tObjRef::HandleClear(tEventCall&) {
  set_(field_, nullptr);
}

// Records are kept in no list: the owner's event handlers serve as the registry, and Record stays
// null when none answers.
tObjRef* FindObjRef(tSObject* owner, const void* field) {
  tEvent_FindObjRef find{field, nullptr};
  SendEvent(owner, kEvFindObjRef, &find);
  return find.Record;
}

namespace internal {

namespace {
// A new watch record for the field, dying with its owner.
tObjRef* NewObjRef(tSObject* owner, void* field, tObjRef::Setter set) {
  auto* record = new tObjRef(field, set);
  InstallEventHandler(owner, kEvFindObjRef, record->FindHandler());
  InstallEventHandler(owner, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(record));
  return record;
}
}  // namespace

void AssignObjRef(tSObject* owner, void* field, TObject* current, TObject* object,
                  tObjRef::Setter set) {
  if (object == current) return;
  tObjRef* record = FindObjRef(owner, field);
  // Without this, moving the field from A to B and then destroying A would null a field that
  // points at B.
  if (current != nullptr && record != nullptr)
    RemoveEventHandler(current, kEvClose, record->ClearHandler());
  set(field, nullptr);
  if (object != nullptr) {
    // A record left over after HandleClear is reused here.
    if (record == nullptr) record = NewObjRef(owner, field, set);
    set(field, object);
    InstallEventHandler(object, kEvClose, record->ClearHandler());
  } else if (record != nullptr) {
    DisposeObject(record);
  }
}

void RestoreObjRef(tSObject* owner, tStream& stream, void* field, tObjRef::Setter set) {
  tLoadEnumerator* context = nullptr;
  // Returns before touching the field or the stream, so both stay as they were.
  if (!GetLoadEnumerator(stream, context)) return;
  set(field, nullptr);
  uint16_t number = stream.ReadU16();
  // The field is already null here, which is its final value for a nil reference or a number the
  // context does not accept.
  if (number == stream_format::kNilRef || !context->AddWaitingField(number, {field, set})) return;
  tObjRef* record = FindObjRef(owner, field);
  if (record == nullptr) record = NewObjRef(owner, field, set);
  // The object may not be loaded yet, so the handler is left with the context under the field's
  // address instead of being installed directly.
  context->AddHandler(field, kEvClose, record->ClearHandler());
}

// Keeps no watch record, so the field is nulled on the owner's close only if the handler does so.
// Pass the same handler each time: the one given here is what gets removed from the old owner.
void AssignObjOwner(void* field, TObject* current, TObject* new_owner, tObjRef::Setter set,
                    const tEventHandler& handler) {
  if (new_owner == current) return;
  if (current != nullptr) RemoveEventHandler(current, kEvClose, handler);
  set(field, new_owner);
  if (new_owner != nullptr) InstallEventHandler(new_owner, kEvClose, handler);
}

}  // namespace internal

// The unit ------------------------------------------------------------------------------------

void InitSafeRefs() {
  g_kept_notifier = SetReleaseNotifier(&ObjectReleased);
}

void DoneSafeRefs() {
  // Put back before the tree is freed, so that its release no longer reaches ObjectReleased.
  // References that outlive this may still stop observing, as DeleteObjectObserver returns when
  // there is no tree.
  SetReleaseNotifier(g_kept_notifier);
  g_kept_notifier = nullptr;
  g_lock_count = 0;
  if (g_observers != nullptr) FreeTree();
}

}  // namespace core

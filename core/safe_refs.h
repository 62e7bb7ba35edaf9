// References that do not dangle: the safe reference object, which clears itself when its
// object is released (tSObjects through their close event, any other object through a
// process-wide observer tree fed by the release hook), watched reference fields of a
// tSObject, and owner fields whose close handler follows the owner.
#ifndef CORE_SAFE_REFS_H_
#define CORE_SAFE_REFS_H_

#include <concepts>
#include <string>
#include <type_traits>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/object_graph.h"
#include "core/sobject.h"

namespace core {

// Sent to a safe reference whose object was released; the data is the lost object (only its
// address may be used: the object is on its way out).
inline constexpr const char* kEvSafeRefLost = "B3JZTZJJQ";
// Sent to the owner of a watched field; the data is a tEvent_FindObjRef.
inline constexpr const char* kEvFindObjRef = "380J5HE43";

VT_DECLARE_EXCEPTION(ESafeRefUnassigned, ESException);

class tSafeRef : public tSObject {
  VT_CLASS(tSafeRef)
 public:
  tSafeRef() = default;
  // Points at the object (SetInstance) and takes the owns flag.
  explicit tSafeRef(TObject* object, bool owns = false);
  // Stops observing in case Done never ran (a free without the object release).
  ~tSafeRef() override;
  // Stops observing; with the owns flag, disposes of the object.
  void Done() override;

  void Assign(TObject* object, bool owns);
  // Stops observing the current object, stores the new one (null allowed), observes it.
  void SetInstance(TObject* object);
  bool Assigned() const { return instance_ != nullptr; }
  // Raises ESafeRefUnassigned once the reference is cleared.
  TObject* GetInstance() const;
  // Starts or stops observing one object. A tSObject is watched through its close event;
  // event lists and event infos are refused (the event machinery releases them itself);
  // anything else goes into the observer tree.
  void SetObserve(TObject* object, bool on);
  // The object was released: stops observing, clears, sends kEvSafeRefLost to itself.
  virtual void hnd_CloseRef(tEventCall& call);

  // Shown in the unassigned error only.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  bool Owns() const { return owns_; }
  void SetOwns(bool owns) { owns_ = owns; }

 private:
  void StopObserving() noexcept;
  tEventHandler CloseHandler() { return tEventHandler::Of<&tSafeRef::hnd_CloseRef>(this); }

  TObject* instance_ = nullptr;
  std::string name_;
  bool owns_ = false;
};

// The observer tree of objects outside the tSObject family. It exists while it holds pairs
// or is locked; the last unlock of an empty tree frees it.
void AddObjectObserver(TObject* object, tSafeRef* ref);
void DeleteObjectObserver(TObject* object, tSafeRef* ref);
void ObserversLock();
void ObserversUnlock();
// The pairs held now; 0 without a tree.
int ObserverCount();

// The watch record of one reference field of a tSObject. It lives from the field's first
// assignment of an object until the field is assigned null or its owner goes.
class tObjRef : public tSObject {
  VT_CLASS(tObjRef)
 public:
  using Setter = void (*)(void* field, TObject* object);
  tObjRef(void* field, Setter set) : field_(field), set_(set) {}

  const void* Field() const { return field_; }
  // Answers kEvFindObjRef for its own field.
  void HandleFind(tEventCall& call);
  // On the referenced object's close event: the field becomes null.
  void HandleClear(tEventCall& call);

  tEventHandler FindHandler() { return tEventHandler::Of<&tObjRef::HandleFind>(this); }
  tEventHandler ClearHandler() { return tEventHandler::Of<&tObjRef::HandleClear>(this); }

 private:
  void* field_;
  Setter set_;
};

struct tEvent_FindObjRef {
  const void* Field = nullptr;
  tObjRef* Record = nullptr;  // out
};

// The watch record of the field, or null.
tObjRef* FindObjRef(tSObject* owner, const void* field);

namespace internal {
void AssignObjRef(tSObject* owner, void* field, TObject* current, TObject* object,
                  tObjRef::Setter set);
void RestoreObjRef(tSObject* owner, tStream& stream, void* field, tObjRef::Setter set);
void AssignObjOwner(void* field, TObject* current, TObject* new_owner, tObjRef::Setter set,
                    const tEventHandler& handler);

template <class T>
void SetField(void* field, TObject* object) {
  *static_cast<T**>(field) = object ? dynamic_cast<T*>(object) : nullptr;
}
}  // namespace internal

// Assigns `object` to `field`, a member of `owner`, and keeps it watched: when the object is
// destroyed the field becomes null. Assigning the value it holds does nothing; assigning null
// drops the watch.
template <class T>
requires std::derived_from<T, tSObject>
void AssignObjRef(tSObject* owner, T*& field, std::type_identity_t<T>* object) {
  internal::AssignObjRef(owner, &field, field, object, &internal::SetField<T>);
}

// Reads `field`, a member of `owner`, as an object reference of the stream's graph and
// watches it once the graph is read. Outside a load context reads nothing.
template <class T>
requires std::derived_from<T, tSObject>
void RestoreObjRef(tSObject* owner, tStream& stream, T*& field) {
  internal::RestoreObjRef(owner, stream, &field, &internal::SetField<T>);
}

// An owner field: when the new owner differs, the handler leaves the old owner's close event
// and goes onto the new one's (typically the holder's CloseSelf, so the holder dies with it).
template <class T>
requires std::derived_from<T, TObject>
void AssignObjOwner(T*& field, std::type_identity_t<T>* new_owner, const tEventHandler& handler) {
  internal::AssignObjOwner(&field, field, new_owner, &internal::SetField<T>, handler);
}

// The unit's start puts the observer tree's release notifier in place (after
// InitNamedEvents); its end puts back the one found and frees the tree.
void InitSafeRefs();
void DoneSafeRefs();

}  // namespace core

#endif  // CORE_SAFE_REFS_H_

// Named events: the seam between units. A unit attaches handlers to a named event of an
// object (most often the application event object) and other units send that event.
//
// Each tSObject has, on demand, a tEventList: one tEventInfo per event id, each with a chain
// of handler links that run newest first. A handler stops the chain by setting Handled, or
// runs the rest first with PassEvent; a sender's default handler runs once at the end unless
// the event was handled.
//
// Lifetime rules that keep a walk valid: an info or list is locked while anything walks it;
// removing a handler only clears its link, and cleared links are unlinked (and an info with
// no links freed) at the last unlock. Every info that has a link to an object puts its
// termination handler on that object's close event "9XPB7LCKW", so destroying an object
// removes its handlers everywhere. One thread at a time uses an object's events.
#ifndef CORE_NAMED_EVENTS_H_
#define CORE_NAMED_EVENTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/arrays.h"
#include "core/method_ptr.h"
#include "core/sobject.h"

namespace core {

// Event ids of the object core.
inline constexpr const char* kEvClose = "9XPB7LCKW";
inline constexpr const char* kEvEventListChange = "H7ST026R5";
inline constexpr const char* kEvDispatch = "G55CF0WK0";
inline constexpr const char* kEvGetAttr = "JL1XBFHER";
inline constexpr const char* kEvSetAttr = "JXTBHLZOJ";
inline constexpr const char* kEvDeleteAttr = "KAKPNSHYB";
inline constexpr const char* kEvAttrList = "KNC3TZ083";

using tEventHandler = Method<void(tEventCall&)>;

// A handler with no object.
inline tEventHandler Proc2EventHandler(void (*proc)(tEventCall&)) {
  return tEventHandler::FromProc(proc);
}

// One link of a handler chain; a cleared link (no code, no object) is skipped.
struct tEventHandlerRec {
  tEventHandler Handler;
  tEventHandlerRec* Next = nullptr;
  // The info's termination handler was put on the handler object's close event. Decided
  // while the object is alive, so a removal never has to look at an object that is gone.
  bool Watched = false;
};

// What every handler receives.
struct tEventCall {
  void* Data = nullptr;
  bool Handled = false;
  bool FirstPass = false;
  tEventInfo* Info = nullptr;  // null when only a default handler runs
  tEventHandlerRec* Current = nullptr;
  tEventHandler Default;  // cleared just before it is called
};

// A sender's request; Handled is the answer.
struct tEventSendRec {
  void* Data = nullptr;
  tEventHandler Default;
  bool Handled = false;
};

// The payload of "H7ST026R5": the id got its first handler (Info given) or lost its last or
// the list is going (Info null).
struct tEvent_EventListChange {
  std::string_view Id;
  tEventInfo* Info = nullptr;
};

// One event id of one object.
class tEventInfo : public TObject {
  VT_CLASS(tEventInfo)
 public:
  tEventInfo(uint16_t id_index, tEventList* list) : id_index_(id_index), list_(list) {}
  ~tEventInfo() override;
  // Clears the links still there, which takes the termination handler off their objects.
  void Done() override;

  // Pushes a new link at the head, unless the handler is in the chain already.
  void AddHandler(const tEventHandler& handler);
  // Clears the handler's link.
  void DeleteHandler(const tEventHandler& handler);
  void SendEvent(tEventSendRec& rec);
  // Walks the chain: from the head on the first pass, else on from the current link.
  void PassEvent(tEventCall& call);
  std::string GetEventId() const;
  PString GetEventIdRef() const;
  uint16_t GetEventIdIndex() const { return id_index_; }
  // The owner of the list; null once detached.
  tSObject* GetParent() const;
  void Lock() { ++lock_count_; }
  // At the last unlock cleared links go, and an info without links leaves its list and is
  // freed. `this` may be gone on return.
  void Unlock();
  uint16_t GetLocked() const { return lock_count_; }
  // Whether a live link has this handler.
  bool HasHandler(const tEventHandler& handler) const;

  // The termination handler: drops the links of the closing object (the call's data).
  void HandleTermination(tEventCall& call);

 private:
  friend class tEventList;
  tEventHandler TerminationHandler() {
    return tEventHandler::Of<&tEventInfo::HandleTermination>(this);
  }
  void ClearLinksOf(TObject* object);

  uint16_t id_index_;
  tEventHandlerRec* first_ = nullptr;
  tEventList* list_;
  uint16_t lock_count_ = 0;
  uint8_t status_ = 0;  // bit 0: cleared links wait; bit 1: the owner has links here
};

// The events of one object, sorted by id text.
class tEventList : public tSortedArray {
  VT_CLASS(tEventList)
 public:
  explicit tEventList(tSObject* owner);
  // Tells the owner of every entry's end and frees the entries (a locked one is detached).
  void Done() override;

  int Compare(const void* key_a, const void* key_b) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void* item) override;

  void AddEventHandler(std::string_view id, const tEventHandler& handler);
  void DeleteEventHandler(std::string_view id, const tEventHandler& handler);
  void SendEvent(std::string_view id, tEventSendRec& rec);
  tEventInfo* Find(std::string_view id);
  // Takes the info off the list and tells the owner.
  void HandleEventInfoClose(tEventInfo* info);
  void Lock() { ++lock_count_; }
  // At the last unlock the list frees itself when its owner is gone or it is empty.
  void Unlock();
  // The owner is going: an unlocked list is freed now, a locked one at its last unlock.
  void Terminate();
  tSObject* Owner() const { return owner_; }
  tEventInfo* Info(int index) const { return static_cast<tEventInfo*>(At(index)); }

 private:
  void FreeSelf();

  tSObject* owner_;
  uint16_t lock_count_ = 0;
  bool freeing_ = false;
};

// The global event API. A null target or one that is not a tSObject is ignored (a send still
// runs the default handler).
void InstallEventHandler(TObject* target, std::string_view id, const tEventHandler& handler);
void RemoveEventHandler(TObject* target, std::string_view id, const tEventHandler& handler);
tEventInfo* GetEventInfo(TObject* target, std::string_view id);
void SendEvent(TObject* target, std::string_view id, void* data);
// Whether the event was handled.
bool SendEventEx(TObject* target, std::string_view id, void* data, const tEventHandler& def);
void SendEventDef(TObject* target, std::string_view id, tEventSendRec& rec);
// Dispatch to a known info; null runs only the default handler.
void SendEventDirectly(tEventInfo* info, void* data);
bool SendEventDirectlyEx(tEventInfo* info, void* data, const tEventHandler& def);
void SendEventDirectlyDef(tEventInfo* info, tEventSendRec& rec);
// Inside a handler: runs the rest of the chain and the default now. Nothing without an info.
void PassEvent(tEventCall& call);
// The object whose event is handled; null when the call has no info.
tSObject* EventObject(const tEventCall& call);
// Sends "H7ST026R5"; the default is the object's EventListChange.
void SendEventListChange(tSObject* object, std::string_view id, tEventInfo* info);

// The application event object, created on first use.
tSObject* GetAppEventList();
void InstallAppEventHandler(std::string_view id, const tEventHandler& handler);
// Nothing while the application event object does not exist.
void RemoveAppEventHandler(std::string_view id, const tEventHandler& handler);

// Makes the source's event `source_id` continue into the destination's `dest_id`.
void InstallEventRouter(tSObject* source, tSObject* destination, std::string_view source_id,
                        std::string_view dest_id);

// The process-wide dictionaries of event ids and of attribute names.
tDictionary& EventIdDictionary();
tDictionary& AttrNameDictionary();

// Told of every object that is not a tSObject as it is released (the safe references
// install it); returns the notifier it replaced.
using ReleaseNotifier = void (*)(TObject* object);
ReleaseNotifier SetReleaseNotifier(ReleaseNotifier notifier);

// Sends the close event to the object and terminates its event list; done by the release
// hook, at most once per object.
void CloseSObject(tSObject* object);

// The unit's start: the dictionaries and the release hook in front of the free hook found.
// Its end frees the application event object and the dictionaries and puts the hook back.
void InitNamedEvents();
void DoneNamedEvents();

}  // namespace core

#endif  // CORE_NAMED_EVENTS_H_

// Handler chains, per-object event lists, dispatch, the close event and the event router.
#include "core/named_events.h"

#include <atomic>

#include "core/attributes.h"
#include "core/owned.h"

namespace core {

namespace {

// Both dictionaries are made on first use by their accessors below, so code that runs before
// InitNamedEvents can already register ids.
tDictionary* g_event_ids = nullptr;
tDictionary* g_attr_names = nullptr;
tSObject* g_app_events = nullptr;
FreeHook g_earlier_hook = nullptr;
bool g_hook_installed = false;
std::atomic<ReleaseNotifier> g_release_notifier{nullptr};
// 0 means not registered yet. It can serve as the mark because Find in the dictionary also answers
// 0 for an id it does not know.
uint16_t g_close_index = 0;

uint16_t CloseIndex() {
  if (g_close_index == 0) g_close_index = EventIdDictionary().RegisterItem(kEvClose);
  return g_close_index;
}

tEventList* ListOf(TObject* target) {
  tSObject* s = nullptr;
  return TryGetSObject(target, s) ? s->EventList() : nullptr;
}

// A zeroed call carrying only the data, for the default handler alone.
void RunDefaultOnly(tEventSendRec& rec) {
  // Info stays null here, so a default handler that calls PassEvent gets nothing more run, and
  // EventObject answers null.
  tEventCall call;
  call.Data = rec.Data;
  if (rec.Default) rec.Default(call);
  rec.Handled = call.Handled;
}

// Releases an object: the close event first (for a tSObject), then the hook found at start.
bool ReleaseHook(TObject* object) {
  tSObject* s = nullptr;
  if (TryGetSObject(object, s)) {
    CloseSObject(s);
  } else if (ReleaseNotifier notify = g_release_notifier.load()) {
    // The notifier is loaded once into a local, so the pointer tested is the pointer called even
    // when SetReleaseNotifier swaps it in between.
    notify(object);
  }
  return g_earlier_hook ? g_earlier_hook(object) : true;
}

}  // namespace

tDictionary& EventIdDictionary() {
  if (g_event_ids == nullptr) g_event_ids = new tDictionary;
  return *g_event_ids;
}

tDictionary& AttrNameDictionary() {
  if (g_attr_names == nullptr) g_attr_names = new tDictionary;
  return *g_attr_names;
}

ReleaseNotifier SetReleaseNotifier(ReleaseNotifier notifier) {
  return g_release_notifier.exchange(notifier);
}

// tEventInfo -----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tEventInfo, TObject, 0)

tEventInfo::~tEventInfo() {
  while (first_ != nullptr) {
    tEventHandlerRec* next = first_->Next;
    delete first_;
    first_ = next;
  }
}

void tEventInfo::Done() {
  // DeleteHandler takes the count from 1 to 2 and back to 1, so no sweep happens and link->Next
  // stays valid through the loop. The destructor deletes the cleared links.
  ++lock_count_;  // no unlock below may free the info again
  for (tEventHandlerRec* link = first_; link != nullptr; link = link->Next)
    if (link->Handler) DeleteHandler(link->Handler);
}

std::string tEventInfo::GetEventId() const {
  return std::string(ShortStrView(GetEventIdRef()));
}

PString tEventInfo::GetEventIdRef() const {
  return EventIdDictionary().GetItemAsPtr(id_index_);
}

tSObject* tEventInfo::GetParent() const {
  return list_ ? list_->Owner() : nullptr;
}

bool tEventInfo::HasHandler(const tEventHandler& handler) const {
  for (tEventHandlerRec* link = first_; link != nullptr; link = link->Next)
    if (link->Handler && link->Handler == handler) return true;
  return false;
}

void tEventInfo::AddHandler(const tEventHandler& handler) {
  // The lock also settles a failure: if nothing was linked, the Unlock on the way out finds an
  // empty chain and frees the info.
  Lock();
  try {
    if (!HasHandler(handler)) {
      first_ = new tEventHandlerRec{handler, first_};
      TObject* object = handler.Object();
      tSObject* watched = nullptr;
      // The owner gets no termination handler for its own events. Bit 1 marks the info instead,
      // and tEventList::SendEvent drops those links once the close event has run.
      if (object != nullptr && object == GetParent()) {
        status_ |= 2;
      } else if (TryGetSObject(object, watched)) {
        first_->Watched = true;
        // A second handler of the same object asks for the same termination handler again, and
        // HasHandler on the close event refuses it, so one is enough for all its links. The
        // recursion ends there, since that handler's object is this info, which is not a tSObject.
        InstallEventHandler(watched, kEvClose, TerminationHandler());
      }
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void tEventInfo::DeleteHandler(const tEventHandler& handler) {
  Lock();
  try {
    for (tEventHandlerRec* link = first_; link != nullptr; link = link->Next) {
      if (!link->Handler || !(link->Handler == handler)) continue;
      // Object and flag are copied before the clear because `handler` may refer to this very link,
      // as it does when Done calls; after Clear it would compare as empty.
      TObject* object = link->Handler.Object();
      bool watched = link->Watched;
      status_ |= 1;
      link->Handler.Clear();
      link->Watched = false;
      bool object_still_used = false;
      // The link is already cleared, so this search finds just the object's other links. With
      // handlers x and y of one object, removing x leaves the termination handler in place and
      // removing y then takes it off.
      for (tEventHandlerRec* l = first_; l != nullptr; l = l->Next) {
        if (l->Handler && l->Handler.Object() == object) {
          object_still_used = true;
          l->Watched = l->Watched || watched;  // the handler on its close event stays
        }
      }
      if (!object_still_used && object != nullptr) {
        if (object == GetParent())
          status_ &= static_cast<uint8_t>(~2);
        else if (watched)
          RemoveEventHandler(object, kEvClose, TerminationHandler());
      }
      // AddHandler refuses duplicates, so there is no second link to look for.
      break;
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void tEventInfo::Unlock() {
  if (--lock_count_ > 0) return;
  if (status_ & 1) {
    status_ &= static_cast<uint8_t>(~1);
    // `at` points to the pointer that leads to the current link, so unlinking the head and
    // unlinking from the middle are the same assignment.
    tEventHandlerRec** at = &first_;
    while (*at != nullptr) {
      if (!(*at)->Handler && (*at)->Handler.Object() == nullptr) {
        tEventHandlerRec* gone = *at;
        *at = gone->Next;
        delete gone;
      } else {
        at = &(*at)->Next;
      }
    }
  }
  // An info stays only while it is in a list and has links. A detached one is freed here even with
  // live links, which Done then clears.
  if (list_ != nullptr && first_ != nullptr) return;
  Owned<tEventInfo> self(this);
  if (list_ != nullptr) list_->HandleEventInfoClose(this);
  DisposeObject(self);
}

// Unlike DeleteHandler, this leaves the object's close event alone, since that object is closing
// and its list ends with it. The caller must hold a lock so that the cleared links are swept
// later.
void tEventInfo::ClearLinksOf(TObject* object) {
  for (tEventHandlerRec* link = first_; link != nullptr; link = link->Next) {
    if (link->Handler && link->Handler.Object() == object) {
      link->Handler.Clear();
      link->Watched = false;
      status_ |= 1;
    }
  }
  if (object == GetParent()) status_ &= static_cast<uint8_t>(~2);
}

void tEventInfo::HandleTermination(tEventCall& call) {
  Lock();
  // Data must hold a TObject pointer, the type the senders of the close event cast to before it
  // became void*.
  ClearLinksOf(static_cast<TObject*>(call.Data));
  // If the closing object had the last links, this frees the info.
  Unlock();
}

void tEventInfo::SendEvent(tEventSendRec& rec) {
  // The lock keeps the chain and the info alive while handlers add, remove or send again. Handlers
  // added meanwhile go in at the head, behind the walk, and wait for the next send.
  Lock();
  tEventCall call;
  call.FirstPass = true;
  call.Info = this;
  call.Default = rec.Default;
  call.Data = rec.Data;
  try {
    PassEvent(call);
  } catch (...) {
    Unlock();
    throw;
  }
  rec.Handled = call.Handled;
  Unlock();
}

// The position lives in the call, so a nested PassEvent and the outer loop share it. With chain A,
// B, C and default D, A calling PassEvent runs B, C and D; Current is then null and Default empty,
// so the outer loop stops when A returns and nothing runs twice.
void tEventInfo::PassEvent(tEventCall& call) {
  if (call.FirstPass) {
    call.FirstPass = false;
    call.Current = first_;
  } else {
    if (call.Info != this) return;
    if (call.Current != nullptr) call.Current = call.Current->Next;
  }
  // Handlers of a closing object all run, whatever one of them raises.
  bool closing = id_index_ == CloseIndex();
  while (!call.Handled && call.Current != nullptr) {
    const tEventHandler& handler = call.Current->Handler;
    // A handler that is also the sender's default is skipped in the chain and left to run at the
    // end.
    if (handler && !(handler == call.Default)) {
      tEventHandler run = handler;  // the link may be cleared while it runs
      if (closing) {
        try {
          run(call);
        } catch (...) {
        }
      } else {
        run(call);
      }
    }
    // Current is tested again because the handler may have walked the chain to its end through
    // PassEvent.
    if (!call.Handled && call.Current != nullptr) call.Current = call.Current->Next;
  }
  if (!call.Handled && call.Default) {
    tEventHandler def = call.Default;
    // With Default cleared first, a default handler that calls PassEvent does not start itself
    // again.
    call.Default.Clear();
    def(call);
  }
}

// tEventList -----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tEventList, tSortedArray, 0)

tEventList::tEventList(tSObject* owner) : tSortedArray(4, 4), owner_(owner) {
  // The list enters itself in its owner, so InstallEventHandler need not store it. From here on it
  // lives until FreeSelf.
  owner_->event_list_ = this;
}

int tEventList::Compare(const void* key_a, const void* key_b) {
  return ShortStrView(static_cast<PString>(key_a))
      .compare(ShortStrView(static_cast<PString>(key_b)));
}

// The key is the dictionary's own text, not a copy, so the dictionary must outlive the lists.
const void* tEventList::KeyOf(void* item) {
  return static_cast<tEventInfo*>(item)->GetEventIdRef();
}

void tEventList::FreeItem(void* item) {
  auto* info = static_cast<tEventInfo*>(item);
  // With list_ null a locked info no longer calls back here, and its last Unlock frees it.
  info->list_ = nullptr;
  if (info->GetLocked() == 0) DisposeObject(info);
}

tEventInfo* tEventList::Find(std::string_view id) {
  // Looking up instead of registering keeps queries from growing the dictionary; an id unknown
  // there cannot be in a list.
  uint16_t index = EventIdDictionary().Find(id);
  if (index == 0) return nullptr;
  int at = 0;
  return Search(EventIdDictionary().GetItemAsPtr(index), at) ? Info(at) : nullptr;
}

void tEventList::AddEventHandler(std::string_view id, const tEventHandler& handler) {
  Lock();
  try {
    uint16_t index = EventIdDictionary().RegisterItem(id);
    int at = 0;
    if (Search(EventIdDictionary().GetItemAsPtr(index), at)) {
      Info(at)->AddHandler(handler);
    } else {
      auto* info = new tEventInfo(index, this);
      AtInsert(at, info);
      // The info has no links yet and must not reach count 0. When the id is kEvEventListChange
      // itself, the send below goes to this empty info and moves the count from 1 to 2 and back;
      // without this lock it would be freed before AddHandler.
      info->Lock();
      try {
        // Listeners hear of the info before its first handler is linked. If one throws, the Unlock
        // below takes the empty info off the list again.
        SendEventListChange(owner_, id, info);
        info->AddHandler(handler);
      } catch (...) {
        info->Unlock();
        throw;
      }
      info->Unlock();
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void tEventList::DeleteEventHandler(std::string_view id, const tEventHandler& handler) {
  // Deleting may empty the info and so the list; the lock puts off the list's end until the Unlock
  // below.
  Lock();
  try {
    if (tEventInfo* info = Find(id)) info->DeleteHandler(handler);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void tEventList::SendEvent(std::string_view id, tEventSendRec& rec) {
  Lock();
  try {
    if (tEventInfo* info = Find(id))
      info->SendEvent(rec);
    else
      RunDefaultOnly(rec);
    // The owner is closing: its own handlers on its own events go too.
    if (owner_ != nullptr && id == kEvClose && rec.Data == static_cast<TObject*>(owner_)) {
      // Ending an info can remove it and, through listeners, others too, so the loop runs
      // backwards and checks the count again. If 3 entries shrink to 1 at i = 2, i = 1 is skipped
      // and i = 0 is still visited.
      for (int i = Count() - 1; i >= 0; --i) {
        if (i >= Count()) continue;
        tEventInfo* info = Info(i);
        if (info->status_ & 2) {
          tEventCall call;
          call.Data = static_cast<TObject*>(owner_);
          info->HandleTermination(call);
        }
      }
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void tEventList::HandleEventInfoClose(tEventInfo* info) {
  int index = IndexOf(info);
  if (index >= 0) AtDelete(index);
  info->list_ = nullptr;
  // The string from GetEventId lives until the call returns, which covers the view in the payload.
  // While the list is being freed nothing is sent, since Done announces the entries itself.
  if (owner_ != nullptr && !freeing_) SendEventListChange(owner_, info->GetEventId(), nullptr);
}

void tEventList::Unlock() {
  // Done sends events through this same list, which lock and unlock it; freeing_ keeps the count's
  // return to 0 from freeing it a second time.
  if (--lock_count_ > 0 || freeing_) return;
  if (owner_ == nullptr || Count() == 0) FreeSelf();
}

void tEventList::Terminate() {
  // Something up the stack still uses the list. Cutting the tie to the owner makes the last Unlock
  // free it, and Done then has no owner to tell.
  if (lock_count_ > 0) {
    if (owner_ != nullptr) owner_->event_list_ = nullptr;
    owner_ = nullptr;
    return;
  }
  FreeSelf();
}

void tEventList::FreeSelf() {
  tEventList* self = this;
  DisposeObject(self);
}

void tEventList::Done() {
  freeing_ = true;
  // The first error is kept and thrown at the end, so a failing listener stops neither the other
  // notices nor the freeing of the entries.
  std::exception_ptr error;
  if (owner_ != nullptr) {
    for (int i = 0; i < Count(); ++i) {
      try {
        SendEventListChange(owner_, Info(i)->GetEventId(), nullptr);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    owner_->event_list_ = nullptr;
    owner_ = nullptr;
  }
  tSortedArray::Done();
  if (error) std::rethrow_exception(error);
}

// The global API -------------------------------------------------------------------------------

bool TryGetSObject(TObject* object, tSObject*& result) {
  result = object != nullptr ? object->AsSObject() : nullptr;
  return result != nullptr;
}

void InstallEventHandler(TObject* target, std::string_view id, const tEventHandler& handler) {
  tSObject* s = nullptr;
  if (!TryGetSObject(target, s)) return;
  tEventList* list = s->EventList();
  // If adding the handler fails, the list's Unlock finds it empty and frees it again.
  if (list == nullptr) list = new tEventList(s);
  list->AddEventHandler(id, handler);
}

void RemoveEventHandler(TObject* target, std::string_view id, const tEventHandler& handler) {
  if (tEventList* list = ListOf(target)) list->DeleteEventHandler(id, handler);
}

tEventInfo* GetEventInfo(TObject* target, std::string_view id) {
  tEventList* list = ListOf(target);
  return list ? list->Find(id) : nullptr;
}

void SendEventDef(TObject* target, std::string_view id, tEventSendRec& rec) {
  if (tEventList* list = ListOf(target))
    list->SendEvent(id, rec);
  else
    RunDefaultOnly(rec);
}

void SendEvent(TObject* target, std::string_view id, void* data) {
  tEventSendRec rec;
  rec.Data = data;
  SendEventDef(target, id, rec);
}

bool SendEventEx(TObject* target, std::string_view id, void* data, const tEventHandler& def) {
  tEventSendRec rec;
  rec.Data = data;
  rec.Default = def;
  SendEventDef(target, id, rec);
  return rec.Handled;
}

// Skips the lookup by id, so the caller must know that the info still exists; the router follows
// kEvEventListChange for that.
void SendEventDirectlyDef(tEventInfo* info, tEventSendRec& rec) {
  if (info != nullptr)
    info->SendEvent(rec);
  else
    RunDefaultOnly(rec);
}

void SendEventDirectly(tEventInfo* info, void* data) {
  tEventSendRec rec;
  rec.Data = data;
  SendEventDirectlyDef(info, rec);
}

bool SendEventDirectlyEx(tEventInfo* info, void* data, const tEventHandler& def) {
  tEventSendRec rec;
  rec.Data = data;
  rec.Default = def;
  SendEventDirectlyDef(info, rec);
  return rec.Handled;
}

void PassEvent(tEventCall& call) {
  if (call.Info != nullptr) call.Info->PassEvent(call);
}

tSObject* EventObject(const tEventCall& call) {
  return call.Info ? call.Info->GetParent() : nullptr;
}

void SendEventListChange(tSObject* object, std::string_view id, tEventInfo* info) {
  // The payload is on the stack and its id is a view, so a handler that needs either later must
  // copy it.
  tEvent_EventListChange payload{id, info};
  SendEventEx(object, kEvEventListChange, &payload,
              tEventHandler::Of<&tSObject::DefaultEventListChange>(object));
}

tSObject* GetAppEventList() {
  if (g_app_events == nullptr) g_app_events = new tSObject;
  return g_app_events;
}

void InstallAppEventHandler(std::string_view id, const tEventHandler& handler) {
  InstallEventHandler(GetAppEventList(), id, handler);
}

void RemoveAppEventHandler(std::string_view id, const tEventHandler& handler) {
  if (g_app_events != nullptr) RemoveEventHandler(g_app_events, id, handler);
}

void CloseSObject(tSObject* object) {
  if (object->closed_) return;
  // Set before the send, so a release from inside a close handler returns at once.
  object->closed_ = true;
  // Without a list no one listens: no event to send, no list to end.
  if (object->EventList() == nullptr) return;
  std::exception_ptr error;
  try {
    SendEvent(object, kEvClose, static_cast<TObject*>(object));
  } catch (...) {
    error = std::current_exception();
  }
  // The list is fetched again because it may have freed itself when the send removed its last
  // handlers. It is ended even when the send threw.
  if (tEventList* list = object->EventList()) list->Terminate();
  if (error) std::rethrow_exception(error);
}

// The event router -----------------------------------------------------------------------------

namespace {

// Joins two objects' events. No one else holds the router: it disposes of itself once either end
// has closed and no forward is under way.
class tEventRouter : public tSObject {
 public:
  tEventRouter(tSObject* destination, std::string_view source_id, std::string_view dest_id)
      : destination_(destination), source_id_(source_id), dest_id_(dest_id) {}
  const char* ClassName() const override { return "tEventRouter"; }

  void Forward(tEventCall& call) {
    // Forwarding can nest when a handler sends the source event again, so the outer call is put
    // back on both ways out.
    tEventCall* saved = forwarding_;
    forwarding_ = &call;
    tEventSendRec rec;
    rec.Data = call.Data;
    // Continue is the default, so the destination's handlers run first and the rest of the
    // source's chain after them. With no destination info, Continue alone runs and the source's
    // chain goes on as usual.
    rec.Default = tEventHandler::Of<&tEventRouter::Continue>(this);
    try {
      SendEventDirectlyDef(cached_, rec);
    } catch (...) {
      forwarding_ = saved;
      CheckClose();
      throw;
    }
    call.Handled = rec.Handled;
    // Restored first, because CheckClose does nothing while a forward is noted. CheckClose may
    // delete the router, so no member may be touched after it.
    forwarding_ = saved;
    CheckClose();
  }

  // Runs only when no destination handler handled the event.
  void Continue(tEventCall& call) {
    tEventCall* source = forwarding_;
    if (source == nullptr) return;
    PassEvent(*source);
    // The answer goes back through the destination's call, from which Forward copies it to the
    // source's.
    if (call.Handled || source->Handled) call.Handled = true;
  }

  void DestinationListChange(tEventCall& call) {
    auto* change = static_cast<tEvent_EventListChange*>(call.Data);
    // Handled stays unset, so the destination's other listeners and its default still run. A null
    // Info empties the cache.
    if (change != nullptr && change->Id == dest_id_) cached_ = change->Info;
  }

  void SomeoneCloses(tEventCall& call) {
    closing_ = true;
    if (call.Data == static_cast<TObject*>(destination_)) {
      destination_ = nullptr;
      // The cached info ends with the destination. When a forward is running, the router stays
      // until that forward finishes.
      cached_ = nullptr;
    }
    CheckClose();
  }

  tSObject* destination_;
  std::string source_id_;
  std::string dest_id_;
  tEventCall* forwarding_ = nullptr;
  tEventInfo* cached_ = nullptr;
  bool closing_ = false;

 private:
  void CheckClose() {
    if (!closing_ || forwarding_ != nullptr) return;
    tEventRouter* self = this;
    DisposeObject(self);
  }
};

}  // namespace

void InstallEventRouter(tSObject* source, tSObject* destination, std::string_view source_id,
                        std::string_view dest_id) {
  if (source == nullptr || destination == nullptr) return;
  auto* router = new tEventRouter(destination, source_id, dest_id);
  // Later changes arrive through DestinationListChange, so Forward never looks the id up.
  router->cached_ = GetEventInfo(destination, dest_id);
  tEventHandler close = tEventHandler::Of<&tEventRouter::SomeoneCloses>(router);
  InstallEventHandler(source, kEvClose, close);
  // If both ends are the same object, this second install is refused as a duplicate.
  InstallEventHandler(destination, kEvClose, close);
  InstallEventHandler(source, source_id, tEventHandler::Of<&tEventRouter::Forward>(router));
  InstallEventHandler(destination, kEvEventListChange,
                      tEventHandler::Of<&tEventRouter::DestinationListChange>(router));
}

// Start and end --------------------------------------------------------------------------------

void InitNamedEvents() {
  EventIdDictionary();
  AttrNameDictionary();
  CloseIndex();
  // Installing twice would make g_earlier_hook point to ReleaseHook itself, which would then call
  // itself without end.
  if (!g_hook_installed) {
    g_earlier_hook = SetFreeHook(&ReleaseHook);
    g_hook_installed = true;
  }
}

void DoneNamedEvents() {
  // Goes first, while the hook is in place to send its close event and the dictionary still holds
  // the ids its list is sorted by.
  DisposeObject(g_app_events);
  if (g_hook_installed) {
    SetFreeHook(g_earlier_hook);
    g_earlier_hook = nullptr;
    g_hook_installed = false;
  }
  DisposeObject(g_event_ids);
  DisposeObject(g_attr_names);
  // The number belonged to the freed dictionary; after a new start CloseIndex must register the id
  // again.
  g_close_index = 0;
}

}  // namespace core

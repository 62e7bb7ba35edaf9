// Store and load contexts of object graphs, the reference table, attached objects, and the
// root object's StoreSelf handler.
#include "core/object_graph.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/object_stream_format.h"
#include "core/owned.h"

namespace core {

namespace fmt = stream_format;

// tStoreEnumerator -----------------------------------------------------------------------------

VT_DEFINE_CLASS(tStoreEnumerator, tSObject, 0)

tStoreEnumerator::tStoreEnumerator(tStream& stream) : stream_(stream) {
  InstallEventHandler(&stream, kEvGetStoreEnumerator,
                      tEventHandler::Of<&tStoreEnumerator::HandleGetEnumerator>(this));
  InstallEventHandler(&stream, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
  stream.WriteU32(fmt::kGraphMagic);
  base_ = stream.GetPos();
  stream.WriteU32(0);
}

void tStoreEnumerator::HandleGetEnumerator(tEventCall& call) {
  *static_cast<tStoreEnumerator**>(call.Data) = this;
  call.Handled = true;
}

tStoreEnumerator::Record& tStoreEnumerator::RecordOf(const TObject* object) {
  auto it = records_.find(object);
  if (it != records_.end()) return it->second;
  if (next_number_ >= 0xFFFF)
    Raise(ELog(EError(Format("Превышен предел количества сохраняемых объектов - %d.",
                             int{fmt::kMaxGraphObjects})),
               1));
  Record& rec = records_[object];
  rec.number = next_number_++;
  return rec;
}

uint16_t tStoreEnumerator::NumberOf(const TObject* object) {
  return RecordOf(object).number;
}

void tStoreEnumerator::SetTagPosition(const TObject* object, int32_t position) {
  RecordOf(object).tag_position = position;
}

void tStoreEnumerator::MarkReferenced(const TObject* object) {
  RecordOf(object).referenced = true;
}

bool tStoreEnumerator::WasPut(const TObject* object) const {
  auto it = records_.find(object);
  return it != records_.end() && it->second.tag_position != 0;
}

void tStoreEnumerator::Commit() {
  // Entries go in number order, so that the same graph always gives the same bytes.
  std::vector<const Record*> referenced;
  for (const auto& [object, rec] : records_)
    if (rec.referenced) referenced.push_back(&rec);
  if (referenced.empty()) return;
  std::sort(referenced.begin(), referenced.end(),
            [](const Record* a, const Record* b) { return a->number < b->number; });
  int32_t table = stream_.GetPos();
  stream_.WriteU32(fmt::kGraphMagic);
  stream_.WriteU16(static_cast<uint16_t>(referenced.size()));
  for (const Record* rec : referenced) {
    stream_.WriteU16(rec->number);
    stream_.WriteI32(rec->tag_position - base_);
  }
  stream_.Seek(base_);
  stream_.WriteI32(table - base_);
  stream_.Seek(stream_.GetSize());
}

// tLoadEnumerator ------------------------------------------------------------------------------

VT_DEFINE_CLASS(tLoadEnumerator, tSObject, 0)

tLoadEnumerator::tLoadEnumerator(tStream& stream) : stream_(stream) {
  InstallEventHandler(&stream, kEvGetLoadEnumerator,
                      tEventHandler::Of<&tLoadEnumerator::HandleGetEnumerator>(this));
  InstallEventHandler(&stream, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
  int32_t start = stream.GetPos();
  if (int64_t{stream.GetSize()} - start < 4) return;
  uint32_t magic = stream.ReadU32();
  if (magic != fmt::kGraphMagic && magic != fmt::kOldGraphMagic) {
    stream.Seek(start);  // written without graph mode
    return;
  }
  // New graphs count positions from P, the byte after the magic; old ones from 0.
  ReadTable(start, magic == fmt::kGraphMagic ? stream.GetPos() : 0);
}

void tLoadEnumerator::ReadTable(int32_t start, int64_t base) {
  tStream& s = stream_;
  int32_t offset = s.ReadI32();
  if (offset == 0) return;
  int32_t after_header = s.GetPos();
  int64_t table = base + offset;
  if (table < 0 || table + fmt::kGraphEntrySize > s.GetSize()) {
    s.Seek(start);
    return;
  }
  s.Seek(static_cast<int32_t>(table));
  uint32_t magic = s.ReadU32();
  if (magic != fmt::kGraphMagic && magic != fmt::kOldGraphMagic) {
    s.Seek(start);  // the offset points at something else: read from S, and fail there
    return;
  }
  uint16_t count = s.ReadU16();
  s.CheckRemaining(int64_t{count} * fmt::kGraphEntrySize);
  records_.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto rec = std::make_unique<Record>();
    rec->number = s.ReadU16();
    rec->position = static_cast<int32_t>(s.ReadI32() + base);
    by_position_.emplace(rec->position, rec.get());
    by_number_.emplace(rec->number, rec.get());
    records_.push_back(std::move(rec));
  }
  table_read_ = true;
  s.Seek(after_header);
}

void tLoadEnumerator::HandleGetEnumerator(tEventCall& call) {
  *static_cast<tLoadEnumerator**>(call.Data) = this;
  call.Handled = true;
}

bool tLoadEnumerator::AddWaitingField(uint16_t number, const Field& field) {
  auto it = by_number_.find(number);
  if (it == by_number_.end()) return false;
  it->second->fields.push_back(field);
  return true;
}

bool tLoadEnumerator::AddHandler(const void* field_address, std::string_view id,
                                 const tEventHandler& handler) {
  for (auto& rec : records_) {
    for (const Field& f : rec->fields) {
      if (f.address == field_address) {
        rec->handlers.push_back({std::string(id), handler});
        return true;
      }
    }
  }
  return false;
}

void tLoadEnumerator::ObjectRead(tSObject* object, int32_t tag_position) {
  auto it = by_position_.find(tag_position);
  if (it != by_position_.end()) it->second->object = object;
}

void tLoadEnumerator::AddAttached(tSObject* object) {
  attached_.push_back(object);
  ever_attached_.insert(object);
  InstallEventHandler(object, kEvClose,
                      tEventHandler::Of<&tLoadEnumerator::HandleAttachedClose>(this));
}

void tLoadEnumerator::HandleAttachedClose(tEventCall& call) {
  auto* closing = static_cast<tSObject*>(call.Data);
  std::erase(attached_, closing);
}

void tLoadEnumerator::Commit() {
  // An attached object lives by the handlers it restored on its host. In a damaged graph it
  // may name no host, itself, or another attached object that is in the same case; nothing
  // would free it then. References do not own, so they keep nothing; they are cleared.
  struct Installed {
    TObject* host;
    const Handler* handler;
  };
  std::vector<Installed> installed;
  const std::set<const TObject*> attached(attached_.begin(), attached_.end());
  std::set<const TObject*> stray = attached;
  // Closing with a host is owning through it, which only an attached object may do: any other
  // object read already has its owner (a field, a collection) and would be freed twice.
  const void* const close_self = tEventHandler::Of<&tSObject::CloseSelf>(nullptr).Code();
  auto owns_wrongly = [&](const Handler& h) {
    return h.id == kEvClose && h.handler.Code() == close_self &&
           attached.count(h.handler.Object()) == 0;
  };
  for (auto& rec : records_) {
    if (rec->object == nullptr) continue;  // never read: its fields stay nil
    for (const Field& f : rec->fields) f.assign(f.address, rec->object);
    for (const Handler& h : rec->handlers) {
      if (owns_wrongly(h)) continue;
      InstallEventHandler(rec->object, h.id, h.handler);
      installed.push_back({rec->object, &h});
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const Installed& i : installed)
      if (stray.count(i.host) == 0 && stray.erase(i.handler->handler.Object()) != 0) changed = true;
  }
  for (const Installed& i : installed)
    if (stray.count(i.host) != 0) RemoveEventHandler(i.host, i.handler->id, i.handler->handler);
  for (auto& rec : records_)
    if (stray.count(rec->object) != 0)
      for (const Field& f : rec->fields) f.assign(f.address, nullptr);
  std::vector<tSObject*> kept;
  for (tSObject* object : attached_)
    if (stray.count(object) == 0) kept.push_back(object);
  for (tSObject* object : kept) {
    RemoveEventHandler(object, kEvClose,
                       tEventHandler::Of<&tLoadEnumerator::HandleAttachedClose>(this));
    std::erase(attached_, object);
  }
  // What is left is stray; freeing one takes it off the list through its close handler.
  while (!attached_.empty()) {
    tSObject* const first = attached_.front();
    tSObject* object = first;
    try {
      DisposeObject(object);
    } catch (...) {
      // the graph itself loaded; a failing close of a stray object does not undo that
    }
    std::erase(attached_, first);  // when its close handler did not run
  }
  SendEvent(&stream_, kEvGraphLoaded, &stream_);
}

void tLoadEnumerator::Abandon() {
  std::vector<tSObject*> attached;
  attached.swap(attached_);
  for (tSObject* object : attached) {
    try {
      DisposeObject(object);
    } catch (...) {
      // the load's own error is the one reported
    }
  }
}

// Brackets -------------------------------------------------------------------------------------

bool GetStoreEnumerator(tStream& stream, tStoreEnumerator*& context) {
  context = nullptr;
  SendEvent(&stream, kEvGetStoreEnumerator, &context);
  return context != nullptr;
}

bool GetLoadEnumerator(tStream& stream, tLoadEnumerator*& context) {
  context = nullptr;
  SendEvent(&stream, kEvGetLoadEnumerator, &context);
  return context != nullptr;
}

namespace {
// Commits the context the outermost Prepare made and frees it, also when the commit raises.
template <class Context>
void CommitAndFree(tStream& stream, int created, bool (*get)(tStream&, Context*&)) {
  if (created <= 0) return;
  Context* got = nullptr;
  if (!get(stream, got)) return;
  Owned<Context> context(got);
  context->Commit();
  DisposeObject(context);
}
}  // namespace

void PrepareStore(tStream& stream, int& created) {
  tStoreEnumerator* context = nullptr;
  created = 0;
  if (GetStoreEnumerator(stream, context)) return;
  context = new tStoreEnumerator(stream);
  created = 1;
}

void CommitStore(tStream& stream, int created) {
  CommitAndFree<tStoreEnumerator>(stream, created, &GetStoreEnumerator);
}

void PrepareLoad(tStream& stream, int& created) {
  tLoadEnumerator* context = nullptr;
  created = 0;
  if (GetLoadEnumerator(stream, context)) return;
  context = new tLoadEnumerator(stream);
  created = 1;
}

void CommitLoad(tStream& stream, int created) {
  CommitAndFree<tLoadEnumerator>(stream, created, &GetLoadEnumerator);
}

void StoreObjectRef(tStream& stream, const TObject* object) {
  tStoreEnumerator* context = nullptr;
  if (!GetStoreEnumerator(stream, context)) return;
  if (object == nullptr) {
    stream.WriteU16(fmt::kNilRef);
    return;
  }
  context->MarkReferenced(object);
  stream.WriteU16(context->NumberOf(object));
}

bool ReadAttached(tStream& stream, const TObject* object) {
  tLoadEnumerator* context = nullptr;
  return GetLoadEnumerator(stream, context) && context->ReadAttached(object);
}

namespace internal {

void RestoreObjectRef(tStream& stream, const tLoadEnumerator::Field& field) {
  tLoadEnumerator* context = nullptr;
  if (!GetLoadEnumerator(stream, context)) return;
  uint16_t number = stream.ReadU16();
  if (number != fmt::kNilRef) context->AddWaitingField(number, field);
}

void RestoreEventHandler(tStream& stream, const void* field_address, std::string_view id,
                         const tEventHandler& handler) {
  tLoadEnumerator* context = nullptr;
  if (GetLoadEnumerator(stream, context)) context->AddHandler(field_address, id, handler);
}

void AfterPut(tStream& stream, tSObject* object, int32_t tag_position) {
  tStoreEnumerator* context = nullptr;
  if (!GetStoreEnumerator(stream, context)) return;
  context->SetTagPosition(object, tag_position);
  int32_t after_data = stream.GetPos();
  int32_t block = PrepareDataWrite(stream);
  int32_t after_block = stream.GetPos();
  SendEvent(object, kEvStoreAttached, &stream);
  if (stream.GetPos() != after_block) {
    CommitDataWrite(stream, block, fmt::kAttachedVersion);
  } else {
    // No attached objects: the empty block goes again.
    stream.Seek(after_data);
    stream.Truncate();
  }
}

void AfterGet(tStream& stream, tSObject* object, int32_t tag_position) {
  tLoadEnumerator* context = nullptr;
  if (!GetLoadEnumerator(stream, context)) return;
  tVersionRec block;
  ReadVersion(stream, block);
  while (stream.GetPos() < block.End) {
    tSObject* attached = stream.Get();
    if (attached != nullptr) context->AddAttached(attached);
  }
  context->ObjectRead(object, tag_position);
}

void AbandonStore(tStream& stream, int created) {
  if (created <= 0) return;
  tStoreEnumerator* context = nullptr;
  if (GetStoreEnumerator(stream, context)) DisposeObject(context);
}

void AbandonLoad(tStream& stream, int created) {
  if (created <= 0) return;
  tLoadEnumerator* context = nullptr;
  if (!GetLoadEnumerator(stream, context)) return;
  context->Abandon();
  DisposeObject(context);
}

}  // namespace internal

// The root object's handler for another object's "55AWML976": rides along with it.
void tSObject::StoreSelf(tEventCall& call) {
  PassEvent(call);
  if (call.Handled) return;
  auto* stream = static_cast<tStream*>(call.Data);
  // Objects riding on each other in a ring, or on two hosts, are written once: the second
  // host finds the rider by reference when the graph is read.
  tStoreEnumerator* context = nullptr;
  if (GetStoreEnumerator(*stream, context) && context->WasPut(this)) return;
  stream->Put(this);
}

}  // namespace core

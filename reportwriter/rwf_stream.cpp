// The stored form of the report-form model as it is written today (reportwriter/rwf_format.h),
// and the checks made once a stored graph has been read: the node tree and the part fields'
// sources are sound before any close handler is put on them.
#include <algorithm>
#include <cstdlib>

#include "core/object_graph.h"
#include "reportwriter/old_forms.h"
#include "reportwriter/rwf_format.h"
#include "reportwriter/rwf_model.h"
#include "requests/requests.h"

namespace reportwriter {

using namespace rwf_format;

namespace {

// A field number a lookup found (lookups answer -1 or a value with bit 15 set when not).
bool Found(int n) { return n > 0 && n < 0x8000; }

// Raises the stream's read error unless `end` lies inside the stream and not before `pos`.
void CheckBlockEnd(core::tStream& s, int32_t end) {
  if (end < s.GetPos() || end > s.GetSize()) s.RaiseException(core::stReadError, 0);
}

// Every item of the collection just read is of the class, else the stream's Get error.
template <class T>
void CheckItems(core::tStream& s, core::tCollection& c, bool (*also)(core::TObject*) = nullptr) {
  for (int i = 0; i < c.Count(); ++i) {
    auto* item = static_cast<core::TObject*>(c.At(i));
    if (dynamic_cast<T*>(item) == nullptr && (also == nullptr || !also(item))) s.RaiseException(core::stGetError, 0);
  }
}

// Before a stored collection is read: its count, limit and delta, and two bytes at least for
// each item's tag, must lie in the stream, so that no room is made for items it cannot hold.
void CheckCollection(core::tStream& s) {
  const int32_t at = s.GetPos();
  const uint16_t count = s.ReadU16();
  s.CheckRemaining(4 + int64_t{count} * 2);
  s.Seek(at);
}

// Reads the reference's number without taking it.
uint16_t PeekRef(core::tStream& s) {
  const int32_t at = s.GetPos();
  const uint16_t number = s.ReadU16();
  s.Seek(at);
  return number;
}

}  // namespace

// tFDItem -------------------------------------------------------------------------------------

void tFDItem::Store(core::tStream& s) {
  s.WriteU16(kFDItemVersion);
  core::StoreObjectRef(s, owner_);
  s.WriteAnsiStr(Name);
  s.WriteU8(LinkKind);
  s.WriteU16(Flags);
  dblayer::WriteTransInfo(s, trans_info_.get());
  s.Put(request_);
  const size_t count = sort_fields_ != nullptr ? sort_fields_->fields.size() : 0;
  s.WriteU16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const int n = sort_fields_->fields[i];
    s.WriteAnsiStr(table_ != nullptr ? dblayer::FieldName(table_, std::abs(n)) : "");
    s.WriteU8(n < 0 ? 1 : 0);
  }
}

void tFDItem::Load(core::tStream& s) {
  const uint16_t version = s.ReadU16();
  if (version > kFDItemVersion) s.RaiseException(core::stReadError, 0);
  if (version < kFDItemVersion)
    CompatibleLoad(s, version);
  else
    LoadCurrent(s, version);
}

void tFDItem::LoadCurrent(core::tStream& s, uint16_t) {
  bool marked = false;
  watching_ = false;
  core::RestoreObjectRef(s, owner_);
  s.ReadAnsiStr(Name);
  LinkKind = s.ReadU8();
  Flags = s.ReadU16();
  dblayer::PTransInfo path;
  if (!dblayer::ReadTransInfo(s, path)) marked = true;
  SetTransInfo(std::move(path));
  SetRequest(core::GetAs<requests::tRootReq>(s));
  const uint16_t count = s.ReadU16();
  // Each sort field takes at least its length and its byte.
  s.CheckRemaining(int64_t{count} * 5);
  dblayer::PFieldList list;
  if (count > 0) list = dblayer::NewFieldList(table_, 0);
  const std::string table_name = table_ != nullptr ? std::string(table_->GetSubSchemaName()) : "";
  for (uint16_t i = 0; i < count; ++i) {
    std::string name;
    s.ReadAnsiStr(name);
    const bool descending = s.ReadU8() != 0;
    const int n = table_ != nullptr ? dblayer::FieldNum(table_, name) : -1;
    if (!Found(n)) {
      dblayer::NotifyInvalid(&s, core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", name.c_str(),
                                              table_name.c_str()));
      marked = true;
      continue;
    }
    list->fields.push_back(static_cast<int16_t>(descending ? -n : n));
  }
  sort_fields_ = std::move(list);
  Flags = marked ? (Flags | kNodeMismatch) : (Flags & ~kNodeMismatch);
}

// tFDCollection -------------------------------------------------------------------------------

void tFDCollection::Store(core::tStream& s) {
  s.WriteU16(kFDCollectionVersion);
  core::tCollection::Store(s);
}

const core::TMetaClass* tFDCollection::ItemClass() const { return tFDItem::StaticClass(); }

void tFDCollection::Load(core::tStream& s) {
  const uint16_t version = s.ReadU16();
  if (version > kFDCollectionVersion) s.RaiseException(core::stReadError, 0);
  CheckCollection(s);
  core::tCollection::Load(s);
  CheckItems<tFDItem>(s, *this);
  for (int i = 0; i < Count(); ++i) Node(i)->SetCollection(this);
  if (version < kFDCollectionVersion) LoadOldParents(s, *this, version);
  // Owners are watched once the graph is read, whichever way they were given.
  core::InstallEventHandler(&s, core::kEvGraphLoaded, core::tEventHandler::Of<&tFDCollection::hnd_GraphLoaded>(this));
}

void tFDCollection::hnd_GraphLoaded(core::tEventCall& call) {
  core::PassEvent(call);
  core::RemoveEventHandler(static_cast<core::TObject*>(call.Data), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tFDCollection::hnd_GraphLoaded>(this));
  // A parent comes before its children: any other owner would let the tree run in a circle.
  for (int i = 0; i < Count(); ++i) {
    tFDItem* n = Node(i);
    if (n->owner_ != nullptr) {
      const int at = IndexOfNode(n->owner_);
      if (at < 0 || at >= i) {
        n->owner_ = nullptr;
        Damaged = true;
      }
    }
    n->WatchLinks();
  }
}

// tARField ------------------------------------------------------------------------------------

void tARField::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteAnsiStr(Name);
  s.WriteU8(Width);
  s.WriteU8(Decimals);
  s.WriteU32(PrintFlags);
  s.WriteU8(WordWrap);
  s.WriteU16(Font.Flags);
  if ((Font.Flags & kFontNamed) != 0) s.WriteAnsiStr(Font.Name);
  s.WriteExtended(Font.Interval);
  s.WriteAnsiStr(Font.Color);
  s.WriteU8(StoredManKind());
  if (StoredManKind() != 0) core::StoreObjectRef(s, man_node_);
  core::StoreObjectRef(s, ce_node_);
  if (ce_node_ != nullptr) s.WriteAnsiStr(CEField);
  s.WriteAnsiStr(Condition);
  if (!Condition.empty()) s.WriteU8(CondMode);
  s.WriteU8(PosKind);
  s.WriteI32(OffsetX);
  s.WriteI32(OffsetY);
  s.WriteU8(KeepPos);
  s.WriteI32(PicWidth);
  s.WriteI32(PicHeight);
  StoreAdd(s);
  core::CommitDataWrite(s, start, kFieldVersion);
}

void tARField::Load(core::tStream& s) {
  watching_ = false;
  core::tVersionRec v;
  core::ReadVersion(s, v);
  const bool block = v.Version != core::stream_format::kNoVersion;
  if (block && (v.Version < 1 || v.Version > kFieldVersion)) {
    CheckBlockEnd(s, v.End);
    s.Seek(v.End);
    return;
  }
  s.ReadAnsiStr(Name);
  Width = s.ReadU8();
  Decimals = s.ReadU8();
  PrintFlags = s.ReadU32();
  if (block && v.Version >= 3) WordWrap = s.ReadU8();
  Font.Flags = s.ReadU16();
  if ((Font.Flags & kFontNamed) != 0) s.ReadAnsiStr(Font.Name);
  if (block && v.Version >= 2) Font.Interval = s.ReadExtended();
  if (block && v.Version == 4) s.ReadAnsiStr(Font.Color);
  ManKind = s.ReadU8();
  if (ManKind != 0) core::RestoreObjectRef(s, man_node_);
  const bool has_ce = PeekRef(s) != core::stream_format::kNilRef;
  core::RestoreObjectRef(s, ce_node_);
  if (has_ce) s.ReadAnsiStr(CEField);
  s.ReadAnsiStr(Condition);
  if (!Condition.empty()) CondMode = s.ReadU8();
  if (block) {
    PosKind = s.ReadU8();
    OffsetX = s.ReadI32();
    OffsetY = s.ReadI32();
    KeepPos = s.ReadU8();
    PicWidth = s.ReadI32();
    PicHeight = s.ReadI32();
  }
  LoadAdd(s);
  if (block) {
    CheckBlockEnd(s, v.End);
    s.Seek(v.End);
  }
}

void tARFStr::StoreAdd(core::tStream& s) { s.WriteAnsiStr(Text); }
void tARFStr::LoadAdd(core::tStream& s) { s.ReadAnsiStr(Text); }

void tARFNode::StoreAdd(core::tStream& s) { core::StoreObjectRef(s, src_node_); }
void tARFNode::LoadAdd(core::tStream& s) { core::RestoreObjectRef(s, src_node_); }

void tARFDBField::StoreAdd(core::tStream& s) {
  tARFNode::StoreAdd(s);
  s.WriteAnsiStr(DBField);
}
void tARFDBField::LoadAdd(core::tStream& s) {
  tARFNode::LoadAdd(s);
  s.ReadAnsiStr(DBField);
}

void tRFGroupTotal::StoreAdd(core::tStream& s) {
  tARFDBField::StoreAdd(s);
  s.WriteU8(TotalKind);
  core::StoreObjectRef(s, grp_node_);
}
void tRFGroupTotal::LoadAdd(core::tStream& s) {
  tARFDBField::LoadAdd(s);
  TotalKind = s.ReadU8();
  core::RestoreObjectRef(s, grp_node_);
}

void tRFReport::StoreAdd(core::tStream& s) {
  tARFNode::StoreAdd(s);
  s.WriteAnsiStr(ReportName);
  s.WriteU8(PerList);
}
void tRFReport::LoadAdd(core::tStream& s) {
  tARFNode::LoadAdd(s);
  s.ReadAnsiStr(ReportName);
  PerList = s.ReadU8();
}

void tRFPartValue::StoreAdd(core::tStream& s) { core::StoreObjectRef(s, src_field_); }
void tRFPartValue::LoadAdd(core::tStream& s) { core::RestoreObjectRef(s, src_field_); }

// tFFStr --------------------------------------------------------------------------------------

void tFFStr::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU16(0);
  core::tCollection::Store(s);
  s.WriteU8(StrKind);
  s.WriteU8(StrFlags);
  core::CommitDataWrite(s, start, kFFStrVersion);
}

void* tFFStr::GetItem(core::tStream& s) { return s.Get({tARField::StaticClass(), tFFEl::StaticClass()}); }

void tFFStr::Load(core::tStream& s) {
  core::tVersionRec v;
  core::ReadVersion(s, v);
  const bool block = v.Version != core::stream_format::kNoVersion;
  if (block && v.Version != kFFStrVersion) {
    CheckBlockEnd(s, v.End);
    s.Seek(v.End);
    return;
  }
  s.ReadU16();
  CheckCollection(s);
  core::tCollection::Load(s);
  CheckItems<tARField>(s, *this, &IsOldElement);
  for (int i = 0; i < Count(); ++i)
    if (tARField* f = Field(i)) f->SetOwnStr(this);
  StrKind = s.ReadU8();
  if (block) {
    StrFlags = s.ReadU8();
    CheckBlockEnd(s, v.End);
    s.Seek(v.End);
  }
}

// tFSCol --------------------------------------------------------------------------------------

void tFSCol::Store(core::tStream& s) {
  s.WriteU16(kFSColVersion);
  s.WriteU16(Options);
  core::tCollection::Store(s);
  s.Put(nodes_);
  s.WriteAnsiStr(CommonFuncs);
  s.WriteU8(PageSize);
}

const core::TMetaClass* tFSCol::ItemClass() const { return tFFStr::StaticClass(); }

void tFSCol::Load(core::tStream& s) {
  const uint16_t version = s.ReadU16();
  if (version > kFSColVersion) s.RaiseException(core::stReadError, 0);
  if (version != 0) Options = s.ReadU16();
  CheckCollection(s);
  core::tCollection::Load(s);
  CheckItems<tFFStr>(s, *this);
  // Old elements belong to old bodies only, which convert them.
  if (version >= 2)
    for (int i = 0; i < Count(); ++i)
      for (int j = 0; j < Line(i)->Count(); ++j)
        if (IsOldElement(Line(i)->Item(j))) s.RaiseException(core::stGetError, 0);
  tFDCollection* nodes = core::GetAs<tFDCollection>(s);
  SetNodes(nodes != nullptr ? nodes : new tFDCollection());
  if (version < 2) ConvertOldElements(*this, s);
  if (version > 2) s.ReadAnsiStr(CommonFuncs);
  if (version > 4) PageSize = s.ReadU8();
  old_wrap_ = version == 2 || version == 3;
  core::InstallEventHandler(&s, core::kEvGraphLoaded, core::tEventHandler::Of<&tFSCol::hnd_GraphLoaded>(this));
}

void tFSCol::hnd_GraphLoaded(core::tEventCall& call) {
  core::PassEvent(call);
  core::RemoveEventHandler(static_cast<core::TObject*>(call.Data), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tFSCol::hnd_GraphLoaded>(this));
  for (int i = 0; i < Count(); ++i)
    for (int j = 0; j < Line(i)->Count(); ++j) {
      tARField* f = Line(i)->Field(j);
      if (f == nullptr) continue;
      // A part's source is a whole field or the part itself; parts of parts could free one
      // another in a circle.
      if (auto* part = dynamic_cast<tRFPartValue*>(f)) {
        auto* source = dynamic_cast<tRFPartValue*>(part->src_field_);
        if (source != nullptr && source != part) {
          part->src_field_ = nullptr;
          if (nodes_ != nullptr) nodes_->Damaged = true;
        }
      }
      f->WatchLinks();
      // A managing node the graph did not hold leaves the field managed by none.
      if (f->ManNode() == nullptr) f->ManKind = kManOnPrint;
    }
  if (old_wrap_) ConvertOldWrap(*this);
}

}  // namespace reportwriter

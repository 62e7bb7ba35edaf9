// The stored form of request trees. Tables and fields are stored by name; what the database
// lacks is reported to the stream (dblayer::NotifyInvalid) and the node is left not matching.
//
// Layouts (little-endian; names are a length byte and the characters, padded with zeros to 9
// bytes for databases and tables and to 11 for fields):
//   every node     flags (2), reserved (2), link path (dblayer::WriteTransInfo)
//   tLogicReq      node, list part: negation (1), operation (1), child count (2), children by Put
//   tRootReq       versioned block 1: result-set list by Put, node, parameter record by Put,
//                  database name, table name, list part
//   tReqLimit      versioned block 1: result-set list by Put, node, [0xFFFF, database name,
//                  table name when it has a table of its own], list part
//   tLimitReq      node, versioned block 2: operation (1), field-list count C (2), C field names,
//                  when C > 0 the group function (2) and, when that is not 0, the group field's
//                  name; for 29, 31, 32 the field name and the sub-request by Put; for the
//                  operations other than 23, 24, 29, 31, 32 the field name, the first value by
//                  Put, the second value for 1, 5, 8, 11, 25, 26, 28, the sub-request for 25, 26
//   tUserReq       node, "2.1"
#include <cstring>

#include "project/project.h"
#include "requests/request_tree.h"
#include "requests/tbd_names.h"

namespace requests {

namespace {

constexpr size_t kTableNameChars = 8;
constexpr size_t kFieldNameChars = 10;
constexpr uint8_t kRootVersion = 1;
constexpr uint8_t kSubVersion = 1;
constexpr uint8_t kConditionVersion = 2;
constexpr uint8_t kNoBlock = 255;
constexpr uint16_t kOwnTableMarker = 0xFFFF;
constexpr uint8_t kPutTagByte = 0xFF;
constexpr const char* kUserLayout = "2.1";

// The node being loaded whose children insert themselves, and the condition whose
// sub-request is being loaded.
struct LoadingContext {
  tLogicReq* logic = nullptr;
  tLimitReq* condition = nullptr;
};
thread_local LoadingContext t_loading;
// Set while the oldest root layout passes over its children before it knows its table: what
// they miss then is not reported.
thread_local bool t_quiet = false;

class ScopedLoading {
 public:
  ScopedLoading(tLogicReq* logic, tLimitReq* condition) : saved_(t_loading) {
    t_loading.logic = logic;
    t_loading.condition = condition;
  }
  ~ScopedLoading() { t_loading = saved_; }

 private:
  LoadingContext saved_;
};

void WriteName(core::tStream& s, std::string_view name, size_t chars) {
  std::string bytes(chars + 1, '\0');
  const size_t n = std::min(name.size(), chars);
  bytes[0] = static_cast<char>(n);
  name.copy(bytes.data() + 1, n);
  s.WriteRaw(bytes.data(), bytes.size());
}

std::string ReadName(core::tStream& s, size_t chars) {
  std::string bytes(chars + 1, '\0');
  s.ReadRaw(bytes.data(), bytes.size());
  return bytes.substr(1, std::min<size_t>(static_cast<uint8_t>(bytes[0]), chars));
}

thread_local bool t_program_request = false;

// Whether the session may use the table: a table below the session's level is not there,
// except for the program's own requests.
bool Reachable(dblayer::TSubSchema* table) {
  return table != nullptr &&
         (t_program_request || table->GetSubSchemaAccessLevel() >= project::CurrentUserLevel());
}

dblayer::tASubd* DatabaseOf(std::string_view name) {
  dblayer::tASubd* db = name.empty() ? nullptr : dblayer::GetDataBase(name);
  return db != nullptr ? db : dblayer::GetMainSUBD();
}

void NotifyMissingTable(core::tStream& s, std::string_view name) {
  dblayer::NotifyInvalid(&s, core::Format("Не найден описатель таблицы \"%s\".", std::string(name).c_str()));
}

// The table of a name in the database; none, reported, when it is missing or out of reach.
dblayer::TSubSchema* FindTable(core::tStream& s, dblayer::tASubd* db, const std::string& name) {
  if (name.empty()) return nullptr;
  dblayer::TSubSchema* table =
      db != nullptr ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) : nullptr;
  if (!Reachable(table)) {
    if (!t_quiet) NotifyMissingTable(s, name);
    return nullptr;
  }
  return table;
}

// A field of the table by name ("Текст" too); -1, reported, when it is missing.
int16_t FindField(core::tStream& s, dblayer::TSubSchema* table, const std::string& name) {
  if (name.empty()) return -1;
  const int n = FieldNumEx(table, name);
  if (n > 0) return static_cast<int16_t>(n);
  if (!t_quiet)
    dblayer::NotifyInvalid(&s, core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", name.c_str(),
                                          table != nullptr ? std::string(table->GetSubSchemaName()).c_str() : ""));
  return -1;
}

// Goes to the end of a versioned block; a block that ends before what was read of it is damaged
// (reading it again would let a stream repeat itself without end).
void EndBlock(core::tStream& s, const core::tVersionRec& version) {
  if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
  s.Seek(version.End);
}

// Roots of the oldest layout read their children twice; nested ones are few in real streams.
constexpr int kMaxOldestRoots = 4;
thread_local int t_oldest_roots = 0;

using core::GetAs;

std::string DatabaseName(dblayer::TSubSchema* table) {
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  return db != nullptr ? std::string(db->Schema()->GetDataBaseName()) : std::string();
}

}  // namespace

tProgramRequestLoading::tProgramRequestLoading() : saved_(t_program_request) { t_program_request = true; }

tProgramRequestLoading::~tProgramRequestLoading() { t_program_request = saved_; }

// Every node ---------------------------------------------------------------------------------

void tRequest::StorePath(core::tStream& s) {
  s.WriteU16(flags_);
  s.WriteU16(reserved_);
  dblayer::WriteTransInfo(s, path_.get());
}

void tRequest::LoadPath(core::tStream& s) {
  flags_ = s.ReadU16();
  reserved_ = s.ReadU16();
  const int32_t at = s.GetPos();
  const uint16_t count = s.ReadU16();
  s.Seek(at);
  dblayer::TSubSchema* table = owner_ != nullptr ? owner_->GetTable() : nullptr;
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  if (!dblayer::ReadTransInfo(s, path_, db)) {
    // Kept as a path of as many missing tables, so that set-up marks the node.
    path_ = dblayer::NewTransInfo(count);
  }
  if (path_ != nullptr)
    for (dblayer::TransStep& step : path_->steps)
      if (step.table != nullptr && !Reachable(step.table)) {
        NotifyMissingTable(s, step.table->GetSubSchemaName());
        step.table = nullptr;
      }
}

void tRequest::Store(core::tStream& s) { StorePath(s); }

void tRequest::Load(core::tStream& s) {
  if (t_loading.logic != nullptr) t_loading.logic->InsertBefore(this, nullptr);
  LoadPath(s);
}

// Logic nodes --------------------------------------------------------------------------------

void tLogicReq::StoreList(core::tStream& s) {
  s.WriteU8(negation_);
  s.WriteU8(operation_);
  s.WriteU16(static_cast<uint16_t>(children_.size()));
  for (tRequest* child : children_) s.Put(child);
}

void tLogicReq::LoadList(core::tStream& s) {
  negation_ = s.ReadU8() != 0 ? 1 : 0;
  operation_ = s.ReadU8() == kOpOr ? kOpOr : kOpAnd;
  const uint16_t count = s.ReadU16();
  for (uint16_t i = 0; i < count; ++i) {
    ScopedLoading loading(this, nullptr);
    core::tSObject* child = s.Get(tRequest::StaticClass());
    if (child == nullptr) continue;
    auto* node = dynamic_cast<tRequest*>(child);
    if (node == nullptr) {
      core::DisposeObject(child);
      s.RaiseException(core::stGetError, 0);
    }
    // A child that did not insert itself (another class of loader) is put at the end.
    if (node->owner_ != this) InsertBefore(node, nullptr);
  }
}

void tLogicReq::Store(core::tStream& s) {
  StorePath(s);
  StoreList(s);
}

void tLogicReq::Load(core::tStream& s) {
  tRequest::Load(s);
  LoadList(s);
  flags_ |= kRfNewLayout;
}

// The root -----------------------------------------------------------------------------------

void tRootReq::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  s.Put(rs_list_);
  StorePath(s);
  s.Put(param_rec_);
  WriteName(s, DatabaseName(table_), kTableNameChars);
  WriteName(s, table_ != nullptr ? table_->GetSubSchemaName() : "", kTableNameChars);
  StoreList(s);
  core::CommitDataWrite(s, start, kRootVersion);
}

void tRootReq::Load(core::tStream& s) {
  ScopedLoading loading(nullptr, nullptr);
  FreeChildren();
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version != kRootVersion && version.Version != kNoBlock) {
    EndBlock(s, version);
    return;
  }
  if (version.Version == kRootVersion) SetRSList(GetAs<tRSCollection>(s));
  LoadPath(s);
  std::string db_name, table_name;
  if ((flags_ & kRfNewLayout) != 0) {
    const int32_t at = s.GetPos();
    if (s.ReadU16() != 0) {
      s.Seek(at);
      SetParamRec(GetAs<dblayer::tMemRecord>(s));
    }
    db_name = ReadName(s, kTableNameChars);
    table_name = ReadName(s, kTableNameChars);
    table_ = FindTable(s, DatabaseOf(db_name), table_name);
    LoadList(s);
  } else {
    // The oldest layout: the list part precedes the names; it is read once to pass it.
    const int32_t list_at = s.GetPos();
    if (t_oldest_roots >= kMaxOldestRoots) s.RaiseException(core::stReadError, 0);
    const bool quiet = t_quiet;
    t_quiet = true;
    ++t_oldest_roots;
    try {
      LoadList(s);
    } catch (...) {
      t_quiet = quiet;
      --t_oldest_roots;
      throw;
    }
    t_quiet = quiet;
    FreeChildren();
    const int32_t name_at = s.GetPos();
    const uint8_t length = s.ReadU8();
    if (length != 0) {
      s.Seek(name_at);
      db_name = ReadName(s, kTableNameChars);
    } else {
      if ((flags_ & kRfNoParamRec) == 0 && s.ReadU16() != 0) {
        core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord());
        record->Load(s);
        SetParamRec(record.release());
      }
      db_name = ReadName(s, kTableNameChars);
    }
    table_name = ReadName(s, kTableNameChars);
    const int32_t after = s.GetPos();
    table_ = db_name.empty() ? nullptr : FindTable(s, DatabaseOf(db_name), table_name);
    s.Seek(list_at);
    try {
      LoadList(s);
    } catch (...) {
      --t_oldest_roots;
      throw;
    }
    --t_oldest_roots;
    s.Seek(after);
  }
  if (version.Version == kRootVersion) EndBlock(s, version);
  flags_ |= kRfNewLayout;
  // The parameters take the types the table's fields of their names have now; the old record
  // goes when a new one is made.
  if (param_rec_ != nullptr && table_ != nullptr) {
    core::Owned<dblayer::tSRecord> described(new dblayer::tSRecord(table_));
    dblayer::tIARecord* record = param_rec_;
    param_rec_ = nullptr;
    try {
      dblayer::ReCreateRec(described.get(), record);
    } catch (...) {
      param_rec_ = dynamic_cast<dblayer::tMemRecord*>(record);
      throw;
    }
    param_rec_ = dynamic_cast<dblayer::tMemRecord*>(record);
  }
  gparam_ = project::GetGParamProc();
  if (rs_list_ != nullptr) rs_list_->SetRootRequest(this);
  Enumerate();
  Setup();
}

// Sub-requests -------------------------------------------------------------------------------

void tReqLimit::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  s.Put(rs_list_);
  StorePath(s);
  if (own_table_ != nullptr) {
    s.WriteU16(kOwnTableMarker);
    WriteName(s, DatabaseName(own_table_), kTableNameChars);
    WriteName(s, own_table_->GetSubSchemaName(), kTableNameChars);
  }
  StoreList(s);
  core::CommitDataWrite(s, start, kSubVersion);
}

void tReqLimit::Load(core::tStream& s) {
  condition_ = t_loading.condition;
  ScopedLoading loading(nullptr, nullptr);
  FreeChildren();
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version != kSubVersion && version.Version != kNoBlock) {
    EndBlock(s, version);
    return;
  }
  if (version.Version == kSubVersion) SetRSList(GetAs<tRSCollection>(s));
  LoadPath(s);
  const int32_t at = s.GetPos();
  if (s.ReadU16() == kOwnTableMarker) {
    const std::string db_name = ReadName(s, kTableNameChars);
    const std::string table_name = ReadName(s, kTableNameChars);
    own_table_ = FindTable(s, DatabaseOf(db_name), table_name);
  } else {
    s.Seek(at);
  }
  LoadList(s);
  if (version.Version == kSubVersion) EndBlock(s, version);
  flags_ |= kRfNewLayout;
  if (rs_list_ != nullptr) rs_list_->SetRootRequest(GetRoot());
}

// Field conditions ---------------------------------------------------------------------------

void tLimitReq::Store(core::tStream& s) {
  StorePath(s);
  const int32_t start = core::PrepareDataWrite(s);
  dblayer::TSubSchema* table = GetTable();
  const int op = operation_;
  s.WriteU8(operation_);
  const bool joined = sub_ != nullptr && sub_->RSList() != nullptr;
  const size_t count = field_list_ != nullptr && !joined ? field_list_->fields.size() : 0;
  s.WriteU16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const int16_t f = field_list_->fields[i];
    WriteName(s, FieldNameEx(table, f < 0 ? -f : f), kFieldNameChars);
  }
  if (count > 0) {
    const uint8_t function = group_field_ > 0 ? group_func_ : 0;
    s.WriteU16(function);
    if (function != 0) WriteName(s, FieldNameEx(table, group_field_), kFieldNameChars);
  }
  if (op == kOpUnique || op == kOpMin || op == kOpMax) {
    WriteName(s, FieldNameEx(table, field_), kFieldNameChars);
    s.Put(sub_);
  } else if (op != kOpPresent && op != kOpAbsent) {
    WriteName(s, FieldNameEx(table, field_), kFieldNameChars);
    s.Put(first_);
    if (HasSecondValue(op)) s.Put(second_);
    if (op == kOpRepeats || op == kOpNoRepeats) s.Put(sub_);
  }
  if (joined) {
    WriteRSFieldList(s, sub_->RSList(), field_list_.get(), table);
    WriteFieldFunc(s, sub_->RSList(), group_field_, group_func_);
  }
  core::CommitDataWrite(s, start, kConditionVersion);
}

void tLimitReq::Load(core::tStream& s) {
  tRequest::Load(s);
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version != 1 && version.Version != kConditionVersion && version.Version != kNoBlock) {
    EndBlock(s, version);
    return;
  }
  dblayer::TSubSchema* table = GetTable();
  operation_ = s.ReadU8();
  const int op = operation_;
  if ((flags_ & kRfNewLayout) != 0 || version.Version != kNoBlock) {
    const uint16_t count = s.ReadU16();
    s.CheckRemaining(int64_t{count} * (kFieldNameChars + 1));
    if (count > 0) {
      field_list_ = dblayer::NewFieldList(nullptr, count);
      for (uint16_t i = 0; i < count; ++i)
        field_list_->fields[i] = FindField(s, table, ReadName(s, kFieldNameChars));
    }
    group_field_ = -1;
    group_func_ = 0;
    if (count > 0 && version.Version == kConditionVersion) {
      const uint16_t function = s.ReadU16();
      if (function != 0) {
        group_func_ = static_cast<uint8_t>(function);
        group_field_ = FindField(s, table, ReadName(s, kFieldNameChars));
      }
    }
  } else {
    // The oldest layout names the table only to report it missing.
    const std::string db_name = ReadName(s, kTableNameChars);
    const std::string table_name = ReadName(s, kTableNameChars);
    if (!table_name.empty()) FindTable(s, DatabaseOf(db_name), table_name);
  }
  field_ = -1;
  if (op == kOpUnique || op == kOpMin || op == kOpMax) {
    const int32_t at = s.GetPos();
    const uint8_t peek = s.ReadU8();
    s.Seek(at);
    if (peek != kPutTagByte) field_ = FindField(s, table, ReadName(s, kFieldNameChars));
    ScopedLoading loading(nullptr, this);
    SetSubRequest(GetAs<tReqLimit>(s));
  } else if (op != kOpPresent && op != kOpAbsent) {
    field_ = FindField(s, table, ReadName(s, kFieldNameChars));
    SetFirst(GetAs<tLimit>(s));
    if (HasSecondValue(op)) SetSecond(GetAs<tLimit>(s));
    if (version.Version == kNoBlock && op == kOpOSK) core::Owned<core::tSObject> extra(s.Get());
    if (op == kOpRepeats || op == kOpNoRepeats) {
      ScopedLoading loading(nullptr, this);
      core::tSObject* sub = s.Get({tRootReq::StaticClass(), tReqLimit::StaticClass()});
      if (auto* root = dynamic_cast<tRootReq*>(sub)) {
        // Older streams kept a root here: its children move into a sub-request.
        auto* converted = new tReqLimit(root->Operation(), root->Negation());
        while (!root->Children().empty()) converted->InsertBefore(root->Children().front(), nullptr);
        core::DisposeObject(sub);
        SetSubRequest(converted);
      } else if (auto* limit_sub = dynamic_cast<tReqLimit*>(sub)) {
        SetSubRequest(limit_sub);
      } else if (sub != nullptr) {
        core::DisposeObject(sub);
        s.RaiseException(core::stGetError, 0);
      }
    }
  }
  if (op < 1 || op > kOpLast || op == kOpPresent || op == kOpAbsent) field_ = -1;
  if (version.Version == kConditionVersion && sub_ != nullptr && sub_->RSList() != nullptr) {
    field_list_ = ReadRSFieldList(s, sub_->RSList());
    ReadFieldFunc(s, sub_->RSList(), group_field_, group_func_);
  }
  if (version.Version != kNoBlock) EndBlock(s, version);
  flags_ |= kRfNewLayout;
}

// Special requests ---------------------------------------------------------------------------

void tUserReq::Store(core::tStream& s) {
  StorePath(s);
  s.WriteRaw(kUserLayout, 3);
}

void tUserReq::Load(core::tStream& s) {
  tRequest::Load(s);
  flags_ |= kRfUser;
  const int32_t at = s.GetPos();
  char layout[3] = {};
  if (s.GetSize() - at >= 3) s.ReadRaw(layout, 3);
  if (std::memcmp(layout, kUserLayout, 3) != 0) {
    // An older layout: a loader of old special requests reads it; without one, the old
    // object is read and let go.
    s.Seek(at);
    tEvent_LoadOldUserReq old{&s, this};
    core::SendEventEx(core::GetAppEventList(), kEvLoadOldUserReq, &old,
                      core::Proc2EventHandler([](core::tEventCall& call) {
                        auto* e = static_cast<tEvent_LoadOldUserReq*>(call.Data);
                        core::Owned<core::tSObject> object(e->Stream->Get());
                      }));
  }
  flags_ |= kRfNewLayout;
  PrepareUserReq(this);
}

}  // namespace requests

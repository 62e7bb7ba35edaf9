// The registry of objects: node, selection and storage wrappers over their events, typed
// items, paths, the store and load enumerators, and objects and lists kept in nodes.
#include "core/object_registry.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/coding.h"
#include "core/owned.h"
#include "core/stream_registry.h"
#include "core/strings.h"

namespace core {

namespace {

// The order is the slot numbering: the position of an event here must match the case in Send and
// the literal each wrapper passes to it. kEvRegDelete, for example, is entry 7, handled by case 7
// and sent by Send(7, &p). Move or insert an entry in all three places together.
constexpr const char* kNodeEvents[tRegNode::kOperations] = {
    kEvRegOpenNode,      kEvRegOpenNodeByPhysNum,
    kEvRegNew,           kEvRegGetLocation,
    kEvRegFindItemDef,   kEvRegCopy,
    kEvRegRename,        kEvRegDelete,
    kEvRegGetData,       kEvRegPutData,
    kEvRegGetStream,     kEvRegPutStream,
    kEvRegCreateSnapshot};

constexpr const char* kNoRecord =
    "Внутренняя ошибка подсистемы сохранения объектов в реестре.\r\n"
    "Не удалось ни создать, ни найти запись для сохраняемого объекта.";

// Asks the node for its location, which itself sends an event, and joins the name to it for the
// message. It does not return, so callers use their node or definition right after the check.
[[noreturn]] void RaiseMissing(tRegNode* node, std::string_view name) {
  std::string path = node->GetLocation() + "\\" + std::string(name);
  Raise(CreateFmt<ERegException>("Нет элемента с именем %s", path.c_str()));
}

// Reads the whole stream from its start, whatever its position was. Read takes a 16-bit count, so
// longer text goes in pieces: 70000 bytes are read as 65535 and then 4465. A size of zero or below
// gives an empty string.
std::string StreamText(tStream& stream) {
  std::string text(static_cast<size_t>(std::max<int32_t>(stream.GetSize(), 0)), '\0');
  stream.Seek(0);
  for (size_t done = 0; done < text.size();) {
    const auto n = static_cast<uint16_t>(std::min<size_t>(text.size() - done, 0xFFFF));
    stream.Read(text.data() + done, n);
    done += n;
  }
  return text;
}

// Runs the body of a call that may own an enumerator: the commit runs at the end, and on a
// failure too (its own error then gives way to the first).
template <class Body, class Commit>
void Bracketed(bool owned, Body&& body, Commit&& commit) {
  // An error of the commit is swallowed inside its own handler, so the rethrow below still carries
  // the error of the body.
  try {
    body();
  } catch (...) {
    if (owned) {
      try {
        commit();
      } catch (...) {
      }
    }
    throw;
  }
  // Called even when the enumerator is not owned: the commits passed in get the same flag and
  // return at once when it is false. An error raised here reaches the caller, unlike one raised
  // after a failed body.
  commit();
}

}  // namespace

// An exception leaving a destructor would end the program, so errors in freeing the data stop
// here. Call FreeData directly where such an error matters.
tRegItemDef::~tRegItemDef() {
  try {
    FreeData();
  } catch (...) {
  }
}

void tRegItemDef::FreeData() {
  DisposeObject(Data);
}

// tRegNode ------------------------------------------------------------------------------------

VT_DEFINE_CLASS(tRegNode, tSObject, 0)

void tRegNode::EventListChange(std::string_view id, tEventInfo* info) {
  // Keeps the event info of the node's own operations by slot, so that Send can pass it on without
  // looking the event up by name. The base class is told of the change as well, whether or not a
  // slot matched.
  for (int slot = 0; slot < kOperations; ++slot)
    if (id == kNodeEvents[slot]) infos_[slot] = info;
  tSObject::EventListChange(id, info);
}

// Pairs the operation with the node's own handler and sends the event through the info cached by
// EventListChange. The slot must be a valid index of infos_: it is not checked, and the default
// branch stands for slot 12.
void tRegNode::Send(int slot, void* data) {
  tEventHandler handler;
  switch (slot) {
    case 0:
      handler = tEventHandler::Of<&tRegNode::hnd_OpenNode>(this);
      break;
    case 1:
      handler = tEventHandler::Of<&tRegNode::hnd_OpenNodeByPhysNum>(this);
      break;
    case 2:
      handler = tEventHandler::Of<&tRegNode::hnd_New>(this);
      break;
    case 3:
      handler = tEventHandler::Of<&tRegNode::hnd_GetLocation>(this);
      break;
    case 4:
      handler = tEventHandler::Of<&tRegNode::hnd_FindItemDef>(this);
      break;
    case 5:
      handler = tEventHandler::Of<&tRegNode::hnd_Copy>(this);
      break;
    case 6:
      handler = tEventHandler::Of<&tRegNode::hnd_Rename>(this);
      break;
    case 7:
      handler = tEventHandler::Of<&tRegNode::hnd_Delete>(this);
      break;
    case 8:
      handler = tEventHandler::Of<&tRegNode::hnd_GetData>(this);
      break;
    case 9:
      handler = tEventHandler::Of<&tRegNode::hnd_PutData>(this);
      break;
    case 10:
      handler = tEventHandler::Of<&tRegNode::hnd_GetStream>(this);
      break;
    case 11:
      handler = tEventHandler::Of<&tRegNode::hnd_PutStream>(this);
      break;
    default:
      handler = tEventHandler::Of<&tRegNode::hnd_CreateSnapshot>(this);
      break;
  }
  SendEventDirectlyEx(infos_[slot], data, handler);
}

// Opened starts at 0, so the answer is false unless a handler sets it.
bool tRegNode::OpenNode(std::string_view name, bool create) {
  tEvent_RegOpenNode p{std::string(name), create, 0};
  Send(0, &p);
  return p.Opened != 0;
}

bool tRegNode::OpenNodeByPhysNum(uint32_t number) {
  tEvent_RegOpenNodeByPhysNum p{number, 0};
  Send(1, &p);
  return p.Opened != 0;
}

// The node argument goes both ways: its value is handed to the handlers, and what they leave in
// the event comes back. A caller that wants to recognise \"nothing made\" must pass null in, as
// NewReg does.
void tRegNode::New(tRegNode*& node, std::string_view name, bool create) {
  tEvent_RegNew p{node, std::string(name), create};
  Send(2, &p);
  node = p.Node;
}

std::string tRegNode::GetLocation() {
  tEvent_RegGetLocation p;
  Send(3, &p);
  return p.Path;
}

// The event carries the inverse of the result: NotFound starts at 0, so a handler has to set it to
// report a missing item. On success the definition is filled in place, with its data stream when
// with_data is set.
bool tRegNode::FindItemDef(std::string_view name, tRegItemDef& def, bool with_data) {
  tEvent_RegFindItemDef p{std::string(name), &def, 0, with_data};
  Send(4, &p);
  return p.NotFound == 0;
}

void tRegNode::Copy(tRegNode* target, bool flag) {
  tEvent_RegCopy p{target, flag};
  Send(5, &p);
}

void tRegNode::Rename(std::string_view old_name, std::string_view new_name) {
  tEvent_RegRename p{std::string(old_name), std::string(new_name)};
  Send(6, &p);
}

void tRegNode::Delete(std::string_view name) {
  tEvent_RegDelete p{std::string(name)};
  Send(7, &p);
}

void tRegNode::GetData(std::string_view item_name, std::string_view type_code, uint32_t size,
                       void* buffer) {
  tEvent_RegData p{std::string(item_name), std::string(type_code), buffer, size};
  Send(8, &p);
}

void tRegNode::PutData(std::string_view item_name, std::string_view type_code, uint32_t size,
                       const void* buffer) {
  // Reading and writing share one event structure with a non-const buffer, hence the cast. A
  // handler of the put event must treat the buffer as read-only.
  tEvent_RegData p{std::string(item_name), std::string(type_code), const_cast<void*>(buffer), size};
  Send(9, &p);
}

void tRegNode::GetStream(std::string_view item_name, std::string_view type_code, tStream& stream) {
  tEvent_RegStream p{std::string(item_name), std::string(type_code), &stream};
  Send(10, &p);
}

void tRegNode::PutStream(std::string_view item_name, std::string_view type_code, tStream& stream) {
  tEvent_RegStream p{std::string(item_name), std::string(type_code), &stream};
  Send(11, &p);
}

// The callers here take the selection as their own and free it when done with it.
tRegSelection* tRegNode::CreateSnapshot() {
  tEvent_RegCreateSnapshot p;
  Send(12, &p);
  return p.Selection;
}

// tRegSelection and tRegStorage ---------------------------------------------------------------

VT_DEFINE_CLASS(tRegSelection, tSObject, 0)

int32_t tRegSelection::GetCount() {
  tEvent_RegGetCount p;
  SendEventEx(this, kEvRegSelGetCount, &p, tEventHandler::Of<&tRegSelection::hnd_GetCount>(this));
  return p.Count;
}

void tRegSelection::GetItemDef(int32_t index, bool with_data, tRegItemDef& def) {
  tEvent_RegGetItemDef p{index, with_data, &def};
  SendEventEx(this, kEvRegSelGetItemDef, &p,
              tEventHandler::Of<&tRegSelection::hnd_GetItemDef>(this));
}

void tRegSelection::Touch() {
  SendEventEx(this, kEvRegSelTouch, nullptr, tEventHandler::Of<&tRegSelection::hnd_Touch>(this));
}

VT_DEFINE_CLASS(tRegStorage, tSObject, 0)

void tRegStorage::GetItemDefByPhysNum(uint32_t number, bool with_data, tRegItemDef& def) {
  tEvent_RegGetItemDefByPhysNum p{number, with_data, &def};
  SendEventEx(this, kEvRegGetItemDefByPhysNum, &p,
              tEventHandler::Of<&tRegStorage::hnd_GetItemDefByPhysNum>(this));
}

tRegNode* tRegStorage::GetRegNode() {
  tEvent_RegGetRegNode p;
  SendEventEx(this, kEvRegGetRegNode, &p, tEventHandler::Of<&tRegStorage::hnd_GetRegNode>(this));
  return p.Node;
}

// Typed items ---------------------------------------------------------------------------------

int32_t ReadInteger(tRegNode* node, std::string_view name) {
  // Zeroed first, so an item whose handlers leave the buffer untouched reads as 0.
  uint8_t b[4] = {};
  node->GetData(name, kRegTypeInteger, sizeof b, b);
  return static_cast<int32_t>(GetU32(b));
}

void WriteInteger(tRegNode* node, std::string_view name, int32_t value) {
  uint8_t b[4];
  PutU32(b, static_cast<uint32_t>(value));
  node->PutData(name, kRegTypeInteger, sizeof b, b);
}

std::string ReadAscii(tRegNode* node, std::string_view name) {
  tRegItemDef def;
  // A missing item is an error, while an item present without data reads as an empty string. The
  // definition frees its stream when it goes out of scope, after the text has been copied.
  if (!node->FindItemDef(name, def, true)) RaiseMissing(node, name);
  return def.Data != nullptr ? StreamText(*def.Data) : std::string();
}

void WriteAscii(tRegNode* node, std::string_view name, std::string_view text) {
  // Text beyond 255 bytes is dropped without an error. The class names and reference paths written
  // below pass through here too.
  text = text.substr(0, 255);
  node->PutData(name, kRegTypeAscii, static_cast<uint32_t>(text.size()), text.data());
}

// Paths and classes ---------------------------------------------------------------------------

tRegPath ParseRegPath(std::string_view path) {
  tRegPath result;
  const std::string trimmed = TrimSp(path);
  result.Relative = trimmed.empty() || trimmed[0] != '\\';
  size_t start = 0;
  while (start <= trimmed.size()) {
    size_t end = trimmed.find('\\', start);
    if (end == std::string::npos) end = trimmed.size();
    std::string component = TrimSp(std::string_view(trimmed).substr(start, end - start));
    if (!component.empty()) result.Components.push_back(std::move(component));
    start = end + 1;
  }
  return result;
}

std::string MakeRelativePath(std::string_view base, std::string_view path) {
  const tRegPath b = ParseRegPath(base);
  const tRegPath p = ParseRegPath(path);
  // The size test must come first, because std::equal reads as many components of the path as the
  // base has. Whole components are compared, case included: \\A\\B is no base of \\A\\BC, and such
  // a path is returned unchanged.
  if (b.Components.size() > p.Components.size() ||
      !std::equal(b.Components.begin(), b.Components.end(), p.Components.begin()))
    return std::string(path);
  // What is left below the base: base \\A\\B and path \\A\\B\\C\\D give C\\D, and a path equal to
  // the base gives an empty string.
  std::string result;
  for (size_t i = b.Components.size(); i < p.Components.size(); ++i) {
    if (!result.empty()) result += '\\';
    result += p.Components[i];
  }
  return result;
}

// The width comes from the count, not from the largest index: of 12 items the fourth is 03, of 10
// the first is 00, of 9 it is 0. Reader and writer must therefore pass the same count, or the
// names will not match.
std::string RegListName(int index, int count) {
  int digits = 1;
  for (int c = count; c >= 10; c /= 10) ++digits;
  return PadCharLeft(std::to_string(index), '0', static_cast<size_t>(digits));
}

const TMetaClass* GetClassByName(std::string_view name) {
  const tStreamRec* rec = IsRegistred(0, name);
  return rec != nullptr ? rec->Class : nullptr;
}

// Enumerators ---------------------------------------------------------------------------------

VT_DEFINE_CLASS(tRegEnumerator, tSObject, 0)

tRegEnumerator::tRegEnumerator(tRegNode* node) : node_(node) {
  if (node == nullptr)
    Raise(ERegException("Попытка создания обработчика реестра на несуществующем реестре"));
  // The enumerator goes away with its root node, so a pointer to it must not be used after that
  // node has closed. The commits look it up through the node again for this reason.
  InstallEventHandler(node, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
  InstallEventHandler(node, kEvRegNew, tEventHandler::Of<&tRegEnumerator::HandleNew>(this));
}

void tRegEnumerator::Done() {
  // The nodes are freed in reverse order of opening, so a child goes before the parent it was
  // opened from. A node leaves the list before it is freed, so an error does not lead to a second
  // attempt on it.
  while (!opened_.empty()) {
    tRegNode* node = opened_.back();
    opened_.pop_back();
    DisposeObject(node);
  }
}

// The enumerator keeps the child and frees it in Done, so callers must not free it. A node handed
// out twice is listed once and so freed once. The result is null when the handlers made no node.
tRegNode* tRegEnumerator::NewReg(tRegNode* node, std::string_view name, bool create) {
  tRegNode* child = nullptr;
  node->New(child, name, create);
  if (child != nullptr && std::find(opened_.begin(), opened_.end(), child) == opened_.end())
    opened_.push_back(child);
  return child;
}

void tRegEnumerator::HandleNew(tEventCall& call) {
  // The rest of the chain must run first, since it is what fills in the node. The new node then
  // answers for this same enumerator and carries this handler on to its own children, so a nested
  // store or load joins the current one instead of starting another.
  PassEvent(call);
  auto* p = static_cast<tEvent_RegNew*>(call.Data);
  if (p->Node != nullptr) {
    Attach(p->Node);
    InstallEventHandler(p->Node, kEvRegNew, tEventHandler::Of<&tRegEnumerator::HandleNew>(this));
  }
}

VT_DEFINE_CLASS(tRegStoreEnumerator, tRegEnumerator, 0)

tRegStoreEnumerator::tRegStoreEnumerator(tRegNode* node) : tRegEnumerator(node) {
  // Done here, not in the base constructor, where a virtual call would not reach this class.
  // HandleNew covers the nodes made later, but not the root.
  Attach(node);
  // Paths in the reference table are taken relative to this location, so they do not depend on
  // where the root itself stands.
  location_ = node->GetLocation();
}

void tRegStoreEnumerator::Attach(tRegNode* node) {
  InstallEventHandler(node, kEvRegGetStoreEnumerator,
                      tEventHandler::Of<&tRegStoreEnumerator::Answer>(this));
}

void tRegStoreEnumerator::Answer(tEventCall& call) {
  *static_cast<tRegStoreEnumerator**>(call.Data) = this;
  // The caller's pointer, a local of GetRegStoreEnumerator, has been filled; the event needs no
  // further answer.
  call.Handled = true;
}

tRegStoreEnumerator::Record& tRegStoreEnumerator::ObjectStored(const TObject* object,
                                                               std::string_view path) {
  // A null object would otherwise become a record of its own that references to nil could hit.
  if (object == nullptr) Raise(ERegException(kNoRecord));
  auto [it, added] = records_.try_emplace(object);
  Record& record = it->second;
  if (added) {
    record.Id = ++last_id_;
    record.Object = object;
  }
  // Set for a known object too: stored a second time, it keeps its number and takes the newer
  // path.
  record.Path = MakeRelativePath(location_, path);
  return record;
}

void tRegStoreEnumerator::Commit() {
  // The old table goes first, or numbers left from an earlier store would point at the wrong
  // paths. The new node is made even when nothing is referenced. An object numbered 7 at B\\C
  // below the root becomes the item named 7 with the text B\\C.
  node_->Delete(kRegRefs);
  tRegNode* refs = NewReg(node_, kRegRefs, true);
  if (refs == nullptr) RaiseMissing(node_, kRegRefs);
  for (const auto& [object, record] : records_)
    if (record.Referenced) WriteAscii(refs, std::to_string(record.Id), record.Path);
}

VT_DEFINE_CLASS(tRegLoadEnumerator, tRegEnumerator, 0)

tRegLoadEnumerator::tRegLoadEnumerator(tRegNode* node) : tRegEnumerator(node) {
  Attach(node);
  location_ = node->GetLocation();
  tRegNode* refs = NewReg(node, kRegRefs, false);
  // Without a table the load still goes on; there are just no numbers to match references with.
  if (refs == nullptr) return;
  Owned<tRegSelection> selection(refs->CreateSnapshot());
  if (selection == nullptr) return;
  const int32_t count = selection->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    tRegItemDef def;
    selection->GetItemDef(i, true, def);
    const std::string path = def.Data != nullptr ? StreamText(*def.Data) : std::string();
    uint32_t id = 0;
    // A name that is not a number, or does not fit, leaves the id at 0.
    std::from_chars(def.Name.data(), def.Name.data() + def.Name.size(), id);
    // Keyed by path, because a loaded object is known by its location; the id ties that path to
    // the references that were stored as numbers.
    RecordOf(path).Id = id;
  }
  DisposeObject(selection);
}

void tRegLoadEnumerator::Attach(tRegNode* node) {
  InstallEventHandler(node, kEvRegGetLoadEnumerator,
                      tEventHandler::Of<&tRegLoadEnumerator::Answer>(this));
}

void tRegLoadEnumerator::Answer(tEventCall& call) {
  *static_cast<tRegLoadEnumerator**>(call.Data) = this;
  call.Handled = true;
}

tRegLoadEnumerator::Record& tRegLoadEnumerator::RecordOf(std::string_view relative_path) {
  // Made on first use by either side, so the table, a reference and the object itself may arrive
  // in any order.
  auto [it, added] = records_.try_emplace(std::string(relative_path));
  if (added) it->second.Path = it->first;
  return it->second;
}

void tRegLoadEnumerator::ObjectLoaded(TObject* object, std::string_view path) {
  RecordOf(MakeRelativePath(location_, path)).Object = object;
}

void tRegLoadEnumerator::WatchHandler(tSObject* object) {
  // Null and repeated objects are skipped, so an object is told of the end of the load once.
  if (object == nullptr || std::find(watched_.begin(), watched_.end(), object) != watched_.end())
    return;
  watched_.push_back(object);
  InstallEventHandler(object, kEvClose,
                      tEventHandler::Of<&tRegLoadEnumerator::HandlerClosed>(this));
}

void tRegLoadEnumerator::HandlerClosed(tEventCall& call) {
  // The closing object arrives as a TObject pointer behind void*, so it must be cast back to
  // TObject before going down to tSObject. Dropping it here keeps Commit from sending an event to
  // a freed object.
  std::erase(watched_, static_cast<tSObject*>(static_cast<TObject*>(call.Data)));
}

void tRegLoadEnumerator::Commit() {
  for (auto& [path, record] : records_) {
    // Nothing was loaded at this path: the fields waiting for it keep their present value and its
    // handlers are not installed.
    if (record.Object == nullptr) continue;
    for (const tLoadEnumerator::Field& field : record.Refs)
      field.assign(field.address, record.Object);
    for (const Handler& h : record.Handlers) InstallEventHandler(record.Object, h.Id, h.Code);
  }
  // A handler object may free another meanwhile: each is looked up again before it is told.
  const std::vector<tSObject*> watched = watched_;
  // The loop walks a copy because a close during a send erases from watched_ itself. It starts
  // after all records are done, so a receiver finds the references already filled.
  for (tSObject* object : watched)
    if (std::find(watched_.begin(), watched_.end(), object) != watched_.end())
      SendEvent(object, kEvRegLoaded, node_);
  SendEvent(this, kEvRegLoaded, node_);
}

tRegStoreEnumerator* GetRegStoreEnumerator(TObject* object) {
  tRegStoreEnumerator* result = nullptr;
  SendEvent(object, kEvRegGetStoreEnumerator, &result);
  return result;
}

tRegLoadEnumerator* GetRegLoadEnumerator(TObject* object) {
  tRegLoadEnumerator* result = nullptr;
  SendEvent(object, kEvRegGetLoadEnumerator, &result);
  return result;
}

// The flag is true just for the call that made the enumerator, and must go to RegCommitStore with
// the same node. The new object is held by nobody but the node's events until then.
tRegStoreEnumerator* RegPrepareStore(tRegNode* node, bool& owned) {
  owned = false;
  if (tRegStoreEnumerator* e = GetRegStoreEnumerator(node)) return e;
  owned = true;
  return new tRegStoreEnumerator(node);
}

void RegCommitStore(tRegNode* node, bool owned) {
  if (!owned) return;
  // Found again through the node, since it closes itself if the node closes meanwhile; that case
  // raises an error. Owned frees it should the commit raise.
  Owned<tRegStoreEnumerator> e(GetRegStoreEnumerator(node));
  if (e == nullptr)
    Raise(ERegException("Ошибка завершения сохранения в реестре: нет обработчика сохранения"));
  e->Commit();
  DisposeObject(e);
}

tRegLoadEnumerator* RegPrepareLoad(tRegNode* node, bool& owned) {
  owned = false;
  if (tRegLoadEnumerator* e = GetRegLoadEnumerator(node)) return e;
  owned = true;
  return new tRegLoadEnumerator(node);
}

void RegCommitLoad(tRegNode* node, bool owned) {
  if (!owned) return;
  Owned<tRegLoadEnumerator> e(GetRegLoadEnumerator(node));
  if (e == nullptr)
    Raise(ERegException("Ошибка завершения загрузки из реестра: нет обработчика загрузки"));
  e->Commit();
  DisposeObject(e);
}

// Objects in nodes ----------------------------------------------------------------------------

namespace {

void DefaultStoreObject(tEventCall& call) {
  auto* p = static_cast<tEvent_RegStoreObject*>(call.Data);
  // The class name is what DefaultLoadObject reads to choose the class to create, so it is written
  // beside the object's own items in the same node.
  WriteAscii(p->Node, kRegClassName, p->Object->ClassName());
  p->Object->RegStore(p->Node);
}

void DefaultLoadObject(tEventCall& call) {
  auto* p = static_cast<tEvent_RegLoadObject*>(call.Data);
  const std::string name = ReadAscii(p->Node, kRegClassName);
  const TMetaClass* meta = GetClassByName(name);
  TObject* made = meta != nullptr ? meta->Create() : nullptr;
  auto* loaded = dynamic_cast<tSObject*>(made);
  // Reached for an unknown class and for one not derived from tSObject; in the second case the
  // object just made is freed before the error.
  if (loaded == nullptr) {
    DisposeObject(made);
    Raise(CreateFmt<ERegException>("No class named %s", name.c_str()));
  }
  // Held here so that an error in RegLoad frees the half-read object; ownership then passes out
  // through the event's result.
  Owned<tSObject> object(loaded);
  object->RegLoad(p->Node);
  p->Result = object.release();
}

void DisposeAll(std::vector<tSObject*>& objects) {
  // An error in freeing one object must not keep the rest from being freed.
  for (tSObject*& object : objects) {
    try {
      DisposeObject(object);
    } catch (...) {
    }
  }
  objects.clear();
}

}  // namespace

void StoreObject(tRegNode* parent, std::string_view name, tSObject* object) {
  // Refused before an enumerator is made or a node touched.
  if (object == nullptr) Raise(ERegException(kNoRecord));
  bool owned = false;
  tRegStoreEnumerator* e = RegPrepareStore(parent, owned);
  Bracketed(
      owned,
      [&] {
        tRegNode* node = e->NewReg(parent, name, true);
        if (node == nullptr) RaiseMissing(parent, name);
        tEvent_RegStoreObject p{node, object};
        SendEventEx(GetAppEventList(), kEvRegStoreObject, &p,
                    Proc2EventHandler(&DefaultStoreObject));
        e->ObjectStored(object, node->GetLocation());
        tEvent_RegGetHandlers handlers;
        SendEvent(object, kEvRegGetHandlers, &handlers);
        // The handler objects go into a list under the object's own node, which joins the current
        // enumerator. No list is written when there are none, and LoadObject takes its absence to
        // mean just that.
        if (!handlers.empty()) StoreObjectList(node, kRegHandlers, handlers);
      },
      [&] { RegCommitStore(parent, owned); });
}

tSObject* LoadObject(tRegNode* parent, std::string_view name) {
  bool owned = false;
  tRegLoadEnumerator* e = RegPrepareLoad(parent, owned);
  // Both are declared outside the bracket because the commit at its end still works on the object
  // and its handlers.
  Owned<tSObject> result;
  std::vector<tSObject*> handlers;
  try {
    Bracketed(
        owned,
        [&] {
          tRegNode* node = e->NewReg(parent, name, false);
          if (node == nullptr) RaiseMissing(parent, name);
          tEvent_RegLoadObject p{node, nullptr};
          SendEventEx(GetAppEventList(), kEvRegLoadObject, &p,
                      Proc2EventHandler(&DefaultLoadObject));
          result.reset(p.Result);
          e->ObjectLoaded(result.get(), node->GetLocation());
          // Opened without creating, to test whether handlers were stored at all; LoadObjectList
          // would raise an error on a missing list.
          if (e->NewReg(node, kRegHandlers, false) != nullptr) {
            handlers = LoadObjectList(node, kRegHandlers);
            for (tSObject* h : handlers) e->WatchHandler(h);
          }
        },
        [&] { RegCommitLoad(parent, owned); });
  } catch (...) {
    // The handlers go before the object they were loaded for.
    DisposeAll(handlers);
    throw;
  }
  // The caller takes ownership only after the commit has run. The handler objects are not
  // returned.
  return result.release();
}

void StoreObjectList(tRegNode* node, std::string_view name, const std::vector<tSObject*>& objects) {
  // LoadObjectList takes the count from the items it finds, so leftovers would spoil it: after a
  // list of 12, a list of 3 would sit as 0 to 2 among the old 00 to 11.
  node->Delete(name);
  bool owned = false;
  tRegStoreEnumerator* e = RegPrepareStore(node, owned);
  Bracketed(
      owned,
      [&] {
        tRegNode* list = e->NewReg(node, name, true);
        if (list == nullptr) RaiseMissing(node, name);
        const int count = static_cast<int>(objects.size());
        for (int i = 0; i < count; ++i) StoreObject(list, RegListName(i, count), objects[i]);
      },
      [&] { RegCommitStore(node, owned); });
}

std::vector<tSObject*> LoadObjectList(tRegNode* node, std::string_view name) {
  bool owned = false;
  tRegLoadEnumerator* e = RegPrepareLoad(node, owned);
  std::vector<tSObject*> objects;
  try {
    Bracketed(
        owned,
        [&] {
          tRegNode* list = e->NewReg(node, name, false);
          if (list == nullptr) RaiseMissing(node, name);
          Owned<tRegSelection> selection(list->CreateSnapshot());
          int32_t count = 0;
          if (selection != nullptr) {
            count = selection->GetCount();
            DisposeObject(selection);
          }
          // Filled with nulls first, so that a failure midway leaves a list in which the unread
          // places are empty and the read ones can be freed.
          objects.assign(static_cast<size_t>(std::max<int32_t>(count, 0)), nullptr);
          // Reading runs from the last item to the first, but each object lands at its stored
          // index, so the order of the result is that of the store.
          for (int32_t i = count - 1; i >= 0; --i)
            objects[i] = LoadObject(list, RegListName(i, count));
        },
        [&] { RegCommitLoad(node, owned); });
  } catch (...) {
    DisposeAll(objects);
    throw;
  }
  return objects;
}

// Collections in nodes ------------------------------------------------------------------------

void tCollection::RegStore(tRegNode* node) {
  // The count is an item of its own because the elements share the node with Count and Delta, so
  // the number of entries there is not the number of elements. A null element makes StoreObject
  // raise an error.
  WriteInteger(node, "Count", block_.count);
  WriteInteger(node, "Delta", block_.delta);
  for (int i = 0; i < block_.count; ++i)
    StoreObject(node, RegListName(i, block_.count),
                static_cast<tSObject*>(static_cast<TObject*>(At(i))));
}

void tCollection::RegLoad(tRegNode* node) {
  // Both values are read and checked before either is used, so a bad one raises an error with the
  // collection unchanged. The narrowing of delta below relies on that check.
  const int32_t delta = ReadInteger(node, "Delta");
  const int32_t count = ReadInteger(node, "Count");
  for (auto [name, value] : {std::pair{"Delta", delta}, std::pair{"Count", count}})
    if (value < 0 || value > kMaxCollectionSize)
      Raise(CreateFmt<ERegException>("Неверное значение \"%s\" коллекции в реестре: %d.", name,
                                     value));
  block_.delta = static_cast<int16_t>(delta);
  // Room for all the elements is made before the first insertion; they are then loaded in
  // ascending order, under the same names RegStore gave them.
  SetLimit(count);
  for (int i = 0; i < count; ++i) AtInsert(i, LoadObject(node, RegListName(i, count)));
}

}  // namespace core

// Subjects and masters: membership, the current master while a master is stored or loaded,
// peer references and their fix-up, waking a loaded tree, and message forwarding.
#include "core/subjects.h"

#include <vector>

namespace core {

// Keeps a tree in which a master owns its subjects and each subject points back through master_;
// Insert, Delete and DisposeSubjects keep the two sides in step. While a master is stored or
// loaded, CurrentMaster publishes it in the globals, so that its subjects can write peers as
// positions and read them back through the fix-up table. The peers are assigned once all subjects
// are in, and the outermost Load then wakes the whole tree. Messages go down the same tree through
// DefaultHandler.
VT_DEFINE_CLASS(tSubject, tSObject, 0)
VT_DEFINE_CLASS(tMaster, tSubject, 0)

namespace {

// Fields waiting for the subject at each position of the master being loaded.
struct FixUpTable {
  struct Field {
    void* address;
    void (*assign)(void*, tSubject*);
  };
  std::vector<std::vector<Field>> entries;
};

// The master being stored or loaded (with its fix-up table when loading); one thread stores
// and loads masters.
tMaster* g_current_master = nullptr;
FixUpTable* g_fixups = nullptr;

// Saves and restores the globals because masters nest: a master met while another is loading puts
// its own table in place, and the outer one must be current again afterwards, also when an
// exception leaves the scope.
class CurrentMaster {
 public:
  CurrentMaster(tMaster* master, FixUpTable* table)
      : previous_(g_current_master), previous_table_(g_fixups) {
    g_current_master = master;
    g_fixups = table;
  }
  ~CurrentMaster() {
    g_current_master = previous_;
    g_fixups = previous_table_;
  }
  CurrentMaster(const CurrentMaster&) = delete;
  CurrentMaster& operator=(const CurrentMaster&) = delete;
  tMaster* Previous() const { return previous_; }

 private:
  tMaster* previous_;
  FixUpTable* previous_table_;
};

}  // namespace

// tSubject ---------------------------------------------------------------------------------

void tSubject::Done() {
  // Delete clears master_, so the same test in the destructor finds nothing left to do after Done.
  if (master_ != nullptr) master_->Delete(this);
  tSObject::Done();
}

tSubject::~tSubject() {
  if (master_ != nullptr) master_->Delete(this);
}

void tSubject::Store(tStream& stream) {
  stream.WriteU16(flags_);
  stream.WriteU16(kind_);
}

void tSubject::Load(tStream& stream) {
  flags_ = stream.ReadU16();
  kind_ = stream.ReadU16();
}

tMaster* tSubject::GetMaskOwner(uint16_t mask) const {
  for (tMaster* m = master_; m != nullptr; m = m->master_)
    if ((m->kind_ & mask) == mask) return m;
  return nullptr;
}

// Writes the 1-based place of the peer in the current master, 0 for none. IndexOf's -1 also
// becomes 0, so a peer outside this master is stored as no peer.
void tSubject::PutPeerSubjectPtr(tStream& stream, const tSubject* peer) {
  uint16_t position = 0;
  if (g_current_master != nullptr && peer != nullptr) {
    int index = g_current_master->Subjects().IndexOf(const_cast<tSubject*>(peer));
    position = static_cast<uint16_t>(index + 1);
  }
  stream.WriteU16(position);
}

void tSubject::ReadPeer(tStream& stream, void* address, void (*assign)(void*, tSubject*)) {
  uint16_t position = stream.ReadU16();
  if (position == 0 || g_fixups == nullptr) return;
  // A position past the master's count names nobody: the field stays nil.
  if (position > g_fixups->entries.size()) return;
  // The peer may come later in the stream than the field that names it, so only the address is
  // noted. The object holding the field must therefore stay in place until Load has assigned the
  // peers.
  g_fixups->entries[position - 1u].push_back({address, assign});
}

// tMaster ----------------------------------------------------------------------------------

tMaster::tMaster(uint16_t kind) : tSubject(kind), subjects_(new tCollection(8, 8)) {}

void tMaster::Done() {
  DisposeSubjects();
  DisposeObject(subjects_);
  tSubject::Done();
}

tMaster::~tMaster() {
  if (subjects_ == nullptr) return;
  // An exception leaving a destructor would end the program, so it stops here and the list is
  // still freed.
  try {
    DisposeSubjects();
  } catch (...) {
  }
  delete subjects_;
}

// The master takes ownership. Only master_ is overwritten, so a subject of another master has to
// be taken out of that one first.
void tMaster::Insert(tSubject* subject) {
  if (subject == nullptr) return;
  subjects_->Insert(subject);
  subject->master_ = this;
}

// Unlinks without freeing; the subject then belongs to the caller. A subject of another master is
// ignored.
void tMaster::Delete(tSubject* subject) {
  if (subject == nullptr || subject->master_ != this) return;
  int index = subjects_->IndexOf(subject);
  if (index >= 0) subjects_->AtDelete(index);
  subject->master_ = nullptr;
}

void tMaster::DisposeSubjects() {
  while (subjects_->Count() > 0) {
    tSubject* subject = At(0);
    subjects_->AtDelete(0);
    // Cleared before the disposal so that the subject's Done does not call back into Delete.
    // Taking the first subject anew each time holds even if a disposal changes the list.
    subject->master_ = nullptr;
    DisposeObject(subject);
  }
}

// The list is new and the caller has to free it.
tTempCollection* tMaster::SubObjects(uint16_t mask) const {
  auto* list = new tTempCollection(8, 8);
  for (int i = 0; i < Count(); ++i)
    if ((At(i)->Kind() & mask) == mask) list->Insert(At(i));
  return list;
}

void tMaster::Store(tStream& stream) {
  tSubject::Store(stream);
  CurrentMaster current(this, nullptr);
  stream.WriteU16(static_cast<uint16_t>(Count()));
  for (int i = 0; i < Count(); ++i) stream.Put(At(i));
}

void tMaster::Load(tStream& stream) {
  tSubject::Load(stream);
  FixUpTable table;
  tMaster* enclosing = nullptr;
  {
    CurrentMaster current(this, &table);
    enclosing = current.Previous();
    const uint16_t count = stream.ReadU16();
    // Each subject takes at least its two tag bytes.
    stream.CheckRemaining(int64_t{count} * 2);
    // Sized before the first subject is read, so that ReadPeer can accept positions of subjects
    // still to come.
    table.entries.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
      tSObject* object = stream.Get();
      if (object == nullptr) continue;
      auto* subject = dynamic_cast<tSubject*>(object);
      if (subject == nullptr) {
        // The object never entered the master, so nobody else would free it. Subjects read before
        // it stay in the master.
        DisposeObject(object);
        stream.RaiseException(stGetError, 0);
      }
      Insert(subject);
    }
    for (size_t k = 0; k < table.entries.size(); ++k) {
      tSubject* target = k < static_cast<size_t>(Count()) ? At(static_cast<int>(k)) : nullptr;
      for (const FixUpTable::Field& field : table.entries[k]) field.assign(field.address, target);
    }
  }
  // A nested master leaves the waking to the outermost one, whose Awaken reaches it in turn; by
  // then the peers are assigned at every level.
  if (enclosing == nullptr) Awaken();
}

void tMaster::Awaken() {
  for (int i = 0; i < Count(); ++i) At(i)->Awaken();
}

void tMaster::DefaultHandler(tMessage& message) {
  // A handler ends the round by setting MessageId to 0. One shared bit between kind and Addressee
  // is enough here, whereas SubObjects wants them all: kind 6 receives a message for mask 3.
  for (int i = 0; i < Count() && message.MessageId != 0; ++i) {
    tSubject* subject = At(i);
    if ((subject->Flags() & kSubjectNoMessages) == 0 && (subject->Kind() & message.Addressee) != 0)
      subject->Dispatch(message);
  }
}

// Messages ---------------------------------------------------------------------------------

TObject* SendMess(tSObject* target, TObject* info, uint16_t mask, void* extra, uint8_t command,
                  uint16_t id) {
  if (target == nullptr) return nullptr;
  // The message lives only for this call, so a handler must not keep its address.
  tMessage message;
  message.MessageId = id;
  message.Command = command;
  message.Addressee = mask;
  message.Info = info;
  message.Extra = extra;
  target->Dispatch(message);
  return message.Result;
}

TObject* SendMess(tSObject* target, TObject* info, uint16_t mask, uint8_t command, uint16_t id) {
  return SendMess(target, info, mask, nullptr, command, id);
}

}  // namespace core

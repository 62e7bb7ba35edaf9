// Subjects and masters: the stored form with peer references, peers that cannot be restored,
// waking a loaded tree once, message forwarding by kind, and membership.
#include "core/subjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_stream_fixture.h"

namespace core::testing_support {
namespace {

// One list shared by the subjects of all tests. SetUp empties it, so a test sees its own events
// and nothing earlier.
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

// A subject with a name, a peer and a record of what happened to it.
class PeerSubject : public tSubject {
  VT_CLASS(PeerSubject)
 public:
  PeerSubject() = default;
  PeerSubject(uint16_t kind, char name) : tSubject(kind), name(name) {}

  // Load must read in this same order, the inherited part first and then the peer. The name and
  // the consume flag are not stored.
  void Store(tStream& s) override {
    tSubject::Store(s);
    PutPeerSubjectPtr(s, peer);
  }
  void Load(tStream& s) override {
    tSubject::Load(s);
    GetPeerSubjectPtr(s, peer);
    // The name is rebuilt from the kind: 4 gives 'e', 8 gives 'i' and 16 gives 'q'. Tests that
    // compare names after loading create their subjects with matching pairs.
    name = static_cast<char>('a' + Kind());
  }
  // Records whether the peer is already there, which shows that references are resolved before
  // waking.
  void Awaken() override {
    Events().push_back(std::string("awaken ") + name + (peer ? " peer set" : ""));
  }
  void DispatchById(tMessage& message) override {
    Events().push_back(std::string("message ") + name);
    // Clearing the message marks it consumed, which ends the forwarding in the master.
    if (consume) ClearMessage(message);
  }

  PeerSubject* peer = nullptr;
  char name = '?';
  bool consume = false;
};

VT_DEFINE_CLASS(PeerSubject, tSubject, 0)

class SubjectsTest : public ObjectStreamTest {
 protected:
  void SetUp() override {
    ObjectStreamTest::SetUp();
    RegisterTypes({tMaster::StaticClass(), PeerSubject::StaticClass()});
    Events().clear();
  }

  // Stores the object and reads it back; the caller owns the result.
  template <class T>
  static T* RoundTrip(tSObject* object, Bytes* bytes = nullptr) {
    VectorStream s;
    s.Put(object);
    if (bytes) *bytes = s.bytes();
    s.Seek(0);
    tSObject* back = s.Get();
    auto* typed = dynamic_cast<T*>(back);
    // The caller gets null for a wrong type and could not free the object, so it is freed here.
    if (typed == nullptr) DisposeObject(back);
    return typed;
  }
};

TEST_F(SubjectsTest, PeerReferenceIsThePositionInTheMaster) {
  auto* master = new tMaster(2);
  auto* first = new PeerSubject(4, 'e');
  auto* second = new PeerSubject(8, 'i');
  second->peer = first;
  master->Insert(first);
  master->Insert(second);
  EXPECT_EQ(second->Master(), master);

  Bytes bytes;
  auto* back = RoundTrip<tMaster>(master, &bytes);
  const Bytes subject = Cat({{0xFF, 0xFF}, ShortText("PeerSubject")});
  // The master's fields end with kind 2 and count 2. Each subject ends with its kind and its
  // peer's position, counted from 1: the first subject has 0 for no peer, the second has 1 for the
  // first.
  EXPECT_EQ(bytes, Cat({kPlainHeader,
                        {0xFF, 0xFF},
                        ShortText("tMaster"),
                        {0, 0, 2, 0, 2, 0},
                        subject,
                        {0, 0, 4, 0, 0, 0},
                        subject,
                        {0, 0, 8, 0, 1, 0}}));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 2);
  auto* new_first = dynamic_cast<PeerSubject*>(back->At(0));
  auto* new_second = dynamic_cast<PeerSubject*>(back->At(1));
  ASSERT_NE(new_second, nullptr);
  // The reference must lead to the newly read subject, not to the one that was stored.
  EXPECT_EQ(new_second->peer, new_first);
  EXPECT_EQ(new_first->peer, nullptr);
  EXPECT_EQ(new_first->Master(), back);
  EXPECT_EQ(back->Kind(), 2);
  DisposeObject(back);
  DisposeObject(master);
}

TEST_F(SubjectsTest, PeerOfAnotherMasterIsStoredAsNone) {
  tMaster other(1);
  auto* stranger = new PeerSubject(1, 's');
  other.Insert(stranger);
  auto* master = new tMaster(2);
  auto* subject = new PeerSubject(4, 'e');
  // The stranger is at position 1 of its own master. Stored as 1, the reference would after
  // loading lead to the subject itself, which is first in this master.
  subject->peer = stranger;
  master->Insert(subject);
  Bytes bytes;
  auto* back = RoundTrip<tMaster>(master, &bytes);
  // The subject is written last and its peer last within it, so the final two bytes are the
  // reference.
  EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0, 0}));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(static_cast<PeerSubject*>(back->At(0))->peer, nullptr);
  DisposeObject(back);
  DisposeObject(master);
}

TEST_F(SubjectsTest, PeerPositionsThatNameNobodyReadAsNil) {
  const Bytes subject = Cat({{0xFF, 0xFF}, ShortText("PeerSubject")});
  // A master of three entries, one of them nil, so its list holds two subjects; their peers
  // name position 5 (past the table) and 3 (in the table but past the list).
  VectorStream s(Cat({{0xFF, 0xFF},
                      ShortText("tMaster"),
                      {0, 0, 2, 0, 3, 0},
                      subject,
                      {0, 0, 4, 0, 5, 0},
                      {0, 0},
                      subject,
                      {0, 0, 8, 0, 3, 0}}));
  tSObject* object = s.Get();
  auto* master = dynamic_cast<tMaster*>(object);
  ASSERT_NE(master, nullptr);
  // The nil entry takes position 2 of the table but is not inserted. The table therefore has three
  // places and the list two, and position 3 passes the first bound but not the second.
  ASSERT_EQ(master->Count(), 2);
  EXPECT_EQ(static_cast<PeerSubject*>(master->At(0))->peer, nullptr);
  EXPECT_EQ(static_cast<PeerSubject*>(master->At(1))->peer, nullptr);
  DisposeObject(object);

  // Outside any master a peer reference reads nil.
  VectorStream lone(Cat({subject, {0, 0, 4, 0, 1, 0}}));
  tSObject* single = lone.Get();
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(static_cast<PeerSubject*>(single)->peer, nullptr);
  DisposeObject(single);
}

TEST_F(SubjectsTest, DamagedMastersFailCleanly) {
  // A count far beyond the bytes there.
  VectorStream huge(Cat({{0xFF, 0xFF}, ShortText("tMaster"), {0, 0, 0, 0, 0xFF, 0xFF}}));
  // The count says 65535 and no entries follow, so the first missing byte ends the load with a
  // read error.
  EXPECT_EQ(StatusOf([&] { huge.Get(); }), stReadError);
  // An object that is not a subject.
  VectorStream alien(Cat({{0xFF, 0xFF},
                          ShortText("tMaster"),
                          {0, 0, 0, 0, 1, 0},
                          {0xFF, 0xFF},
                          ShortText("TestItem"),
                          {1, 0, 0, 0}}));
  // The entry itself is a well-formed object. It is its type that the master refuses, hence a
  // different status from the short reads.
  EXPECT_EQ(StatusOf([&] { alien.Get(); }), stGetError);
  // Cut short inside the second subject.
  VectorStream cut(Cat({{0xFF, 0xFF},
                        ShortText("tMaster"),
                        {0, 0, 0, 0, 2, 0},
                        {0xFF, 0xFF},
                        ShortText("PeerSubject"),
                        {0, 0, 4, 0, 2, 0},
                        {0xFF, 0xFF}}));
  // The first subject is complete and names position 2 as its peer, but of that entry just the
  // two-byte mark is there. The load has to fail with this reference still open.
  EXPECT_EQ(StatusOf([&] { cut.Get(); }), stReadError);
  // The first subject in the cut master was read in full, yet waking waits until the whole tree is
  // in, so no event appears.
  EXPECT_TRUE(Events().empty());  // nothing woke up
}

TEST_F(SubjectsTest, NestedMastersWakeEverySubjectOnceAfterAllIsRead) {
  auto* outer = new tMaster(1);
  auto* inner = new tMaster(2);
  auto* a = new PeerSubject(4, 'e');
  auto* b = new PeerSubject(8, 'i');
  b->peer = a;
  inner->Insert(a);
  inner->Insert(b);
  auto* c = new PeerSubject(16, 'q');
  // The inner master goes in first, so its subjects are woken before the outer one's own subject.
  outer->Insert(inner);
  outer->Insert(c);
  c->peer = nullptr;

  auto* back = RoundTrip<tMaster>(outer);
  ASSERT_NE(back, nullptr);
  // Each name appears once, although e and i sit beneath two masters. A master that woke its
  // subjects at the end of its own load would produce them twice.
  EXPECT_EQ(Events(), (std::vector<std::string>{"awaken e", "awaken i peer set", "awaken q"}));
  DisposeObject(back);
  DisposeObject(outer);
}

TEST_F(SubjectsTest, MessagesGoToMatchingSubjectsUntilConsumed) {
  tMaster master(1);
  auto* four = new PeerSubject(4, '4');
  auto* muted = new PeerSubject(8, 'm');
  muted->SetFlags(kSubjectNoMessages);
  auto* other = new PeerSubject(1, '1');
  auto* eight = new PeerSubject(8, '8');
  eight->consume = true;
  auto* late = new PeerSubject(12, 'l');
  for (tSubject* s :
       {static_cast<tSubject*>(four), static_cast<tSubject*>(muted), static_cast<tSubject*>(other),
        static_cast<tSubject*>(eight), static_cast<tSubject*>(late)})
    master.Insert(s);

  // Kind 12 has bits 4 and 8. Subject 4 matches and passes the message on, the muted one is
  // skipped, kind 1 shares no bit, and 8 consumes it. The last one matches too but is not reached.
  TObject* result = SendMess(&master, nullptr, 12, 7, 300);
  EXPECT_EQ(result, eight);
  EXPECT_EQ(Events(), (std::vector<std::string>{"message 4", "message 8"}));
  // Without a master there is nobody to ask, and the answer is null.
  EXPECT_EQ(SendMess(nullptr, nullptr, 12, 7, 300), nullptr);
}

TEST_F(SubjectsTest, MaskOwnerIsTheNearestMasterHoldingTheBits) {
  tMaster grand(20);
  auto* parent = new tMaster(12);
  auto* subject = new PeerSubject(1, 's');
  grand.Insert(parent);
  parent->Insert(subject);
  // All bits of the mask are required. The parent's 12 shares bit 4 with 20 but lacks 16, so the
  // search goes on to the grandparent.
  EXPECT_EQ(subject->GetMaskOwner(20), &grand);
  // Both masters hold bit 4, and the nearer one wins.
  EXPECT_EQ(subject->GetMaskOwner(4), parent);
  EXPECT_EQ(subject->GetMaskOwner(2), nullptr);
  PeerSubject lone(1, 'l');
  // Any master would satisfy a mask of 0, so null here means that the subject has no master.
  EXPECT_EQ(lone.GetMaskOwner(0), nullptr);
}

TEST_F(SubjectsTest, MembershipFollowsInsertDeleteAndDestruction) {
  tMaster master(1);
  auto* a = new PeerSubject(5, 'a');
  auto* b = new PeerSubject(4, 'b');
  auto* c = new PeerSubject(1, 'c');
  master.Insert(a);
  master.Insert(b);
  master.Insert(c);
  // A null subject is ignored and leaves the count at 3.
  master.Insert(nullptr);
  EXPECT_EQ(master.Count(), 3);

  // Kinds 5 and 4 contain bit 4 and kind 1 does not. The result keeps the order of the master's
  // list.
  tTempCollection* fours = master.SubObjects(4);
  ASSERT_EQ(fours->Count(), 2);
  EXPECT_EQ(fours->At(0), a);
  EXPECT_EQ(fours->At(1), b);
  DisposeObject(fours);  // the subjects stay

  // Delete takes the subject out without freeing it, so b can be inserted elsewhere below.
  master.Delete(b);
  EXPECT_EQ(b->Master(), nullptr);
  EXPECT_EQ(master.Count(), 2);
  tMaster elsewhere(1);
  master.Delete(b);  // not its master: nothing
  elsewhere.Insert(b);
  // b now belongs to another master, and a Delete from its former one must leave that link alone.
  master.Delete(b);
  EXPECT_EQ(b->Master(), &elsewhere);

  // If a stayed in the list after being freed, the master would hold a dangling pointer.
  DisposeObject(a);  // leaves the list as it goes
  ASSERT_EQ(master.Count(), 1);
  EXPECT_EQ(master.At(0), c);
  // Unlike Delete, this also frees the subjects, so c must not be used after it.
  master.DisposeSubjects();
  EXPECT_EQ(master.Count(), 0);
}

}  // namespace
}  // namespace core::testing_support

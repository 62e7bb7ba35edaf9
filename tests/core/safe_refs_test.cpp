// Safe references clearing themselves when their object goes (inside and outside the tSObject
// family), the owns flag, the unassigned error, watched fields, owner fields, and a watched
// field restored from an object graph.
#include "core/safe_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collections.h"
#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::VectorStream;

// An object outside the tSObject family.
class Plain : public TObject {
 public:
  explicit Plain(bool* gone = nullptr) : gone_(gone) {}
  // Reports the destruction through the flag, if one was given; the flag has to outlive the
  // object.
  ~Plain() override {
    if (gone_) *gone_ = true;
  }

 private:
  bool* gone_;
};

// Records every "B3JZTZJJQ" of the safe references it listens to.
class Listener : public tSObject {
 public:
  void Listen(tSafeRef* ref) {
    InstallEventHandler(ref, kEvSafeRefLost, tEventHandler::Of<&Listener::Lost>(this));
  }
  void Lost(tEventCall& call) {
    // The event's object is the reference that lost its target, and Data carries the address of
    // the lost object. The tests only compare that address and do not use what it pointed to.
    refs.push_back(EventObject(call));
    lost.push_back(static_cast<TObject*>(call.Data));
  }
  std::vector<tSObject*> refs;
  std::vector<TObject*> lost;
};

// A stored object with a watched reference to another one.
class Holder : public tSObject {
  VT_CLASS(Holder)
 public:
  void Store(tStream& s) override { StoreObjectRef(s, peer); }
  void Load(tStream& s) override { RestoreObjRef(this, s, peer); }
  // A plain pointer that owns nothing. It is cleared on the target's death only if it was set
  // through AssignObjRef or RestoreObjRef; a direct assignment sets up no watch.
  tSObject* peer = nullptr;
};
VT_DEFINE_CLASS(Holder, tSObject, 0)

class SafeRefsTest : public testing_support::ObjectStreamTest {
 protected:
  void SetUp() override {
    ObjectStreamTest::SetUp();
    // Set up after the base fixture and taken down before it, so the two are nested.
    InitSafeRefs();
    RegisterType(Holder::StaticClass());
  }
  void TearDown() override {
    DoneSafeRefs();
    ObjectStreamTest::TearDown();
  }
};

TEST_F(SafeRefsTest, DeathOfASObjectClearsTheReferenceAndTellsItsUsers) {
  auto* object = new tSObject;
  auto* ref = new tSafeRef(object);
  Listener listener;
  listener.Listen(ref);
  EXPECT_TRUE(ref->Assigned());
  EXPECT_EQ(ref->GetInstance(), object);

  // The address is kept for the later comparison, since the object itself is gone by then.
  TObject* expected = object;
  DisposeObject(object);
  EXPECT_FALSE(ref->Assigned());
  ASSERT_EQ(listener.lost.size(), 1u);
  EXPECT_EQ(listener.lost[0], expected);
  EXPECT_EQ(listener.refs[0], ref);
  DisposeObject(ref);
}

TEST_F(SafeRefsTest, ReleaseOfAPlainObjectClearsEveryReferenceToIt) {
  TObject* object = new Plain;
  TObject* other = new Plain;
  auto* a = new tSafeRef(object);
  auto* b = new tSafeRef(object);
  auto* c = new tSafeRef(other);
  Listener listener;
  listener.Listen(a);
  listener.Listen(b);
  // Each pair of a reference and an object outside the tSObject family counts once, so two
  // references to the same object make two.
  EXPECT_EQ(ObserverCount(), 3);

  TObject* expected = object;
  DisposeObject(object);
  EXPECT_FALSE(a->Assigned());
  EXPECT_FALSE(b->Assigned());
  EXPECT_TRUE(c->Assigned());
  // Both references to the object report it, each with the same address, while the one to the
  // other object stays silent.
  EXPECT_EQ(listener.lost, (std::vector<TObject*>{expected, expected}));
  EXPECT_EQ(ObserverCount(), 1);

  // The last pair gone, the tree goes with it.
  c->SetInstance(nullptr);
  EXPECT_EQ(ObserverCount(), 0);
  DisposeObject(other);
  DisposeObject(a);
  DisposeObject(b);
  DisposeObject(c);
}

void RaiseOnLoss(tEventCall&) {
  Raise(EError("обработчик упал"));
}

// Both listeners raise, so the test does not depend on which reference is told first: an error in
// the first must not stop the second from being cleared, nor leave DisposeObject.
TEST_F(SafeRefsTest, AFailingListenerDoesNotKeepTheOtherReferencesDangling) {
  TObject* object = new Plain;
  auto* a = new tSafeRef(object);
  auto* b = new tSafeRef(object);
  InstallEventHandler(a, kEvSafeRefLost, Proc2EventHandler(&RaiseOnLoss));
  InstallEventHandler(b, kEvSafeRefLost, Proc2EventHandler(&RaiseOnLoss));
  EXPECT_NO_THROW(DisposeObject(object));
  EXPECT_FALSE(a->Assigned());
  EXPECT_FALSE(b->Assigned());
  EXPECT_EQ(ObserverCount(), 0);
  DisposeObject(a);
  DisposeObject(b);
}

TEST_F(SafeRefsTest, ReassigningMovesTheObservation) {
  TObject* first = new Plain;
  auto* second = new tSObject;
  auto* ref = new tSafeRef(first);
  ref->Assign(second, false);
  DisposeObject(first);  // no longer observed
  EXPECT_EQ(ref->GetInstance(), second);
  // The pair for the first object is gone, and the second, being a tSObject, is not counted here
  // although its death still clears the reference.
  EXPECT_EQ(ObserverCount(), 0);
  DisposeObject(second);
  EXPECT_FALSE(ref->Assigned());
  DisposeObject(ref);
}

TEST_F(SafeRefsTest, OwnsFlagDecidesWhetherTheObjectDiesWithTheReference) {
  for (bool owns : {true, false}) {
    bool gone = false;
    TObject* object = new Plain(&gone);
    auto* ref = new tSafeRef(object, owns);
    DisposeObject(ref);
    EXPECT_EQ(gone, owns);
    EXPECT_EQ(ObserverCount(), 0);
    // A reference that does not own its object leaves it alive, so the test has to free it.
    if (!owns) DisposeObject(object);
  }
}

TEST_F(SafeRefsTest, UnassignedReferenceRaisesWithItsName) {
  struct Case {
    std::string name;
    std::string message;
  };
  for (const Case& c :
       {Case{"", "Попытка использования неопределённого объекта."},
        Case{"таблица", "Попытка использования неопределённого объекта (таблица)."}}) {
    tSafeRef ref;
    ref.SetName(c.name);
    try {
      // An unassigned reference raises an error here and does not return null; the name appears in
      // brackets only if one was set.
      ref.GetInstance();
      ADD_FAILURE() << "no exception";
    } catch (const ESafeRefUnassigned& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(SafeRefsTest, EventMachineryCannotBeObserved) {
  tEventInfo info(1, nullptr);
  tSafeRef ref;
  try {
    ref.SetInstance(&info);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Экземпляры класса \"tEventInfo\" не могут обрабатываться SafeRef.");
  }
  // The refused call must leave the reference empty and not half assigned.
  EXPECT_FALSE(ref.Assigned());
}

TEST_F(SafeRefsTest, WatchedFieldFollowsItsObjectAndItsOwner) {
  auto* owner = new Holder;
  auto* target = new tSObject;
  AssignObjRef(owner, owner->peer, target);
  EXPECT_EQ(owner->peer, target);
  // The record is found by the owner together with the address of the field, so one owner can have
  // several watched fields.
  tObjRef* record = FindObjRef(owner, &owner->peer);
  ASSERT_NE(record, nullptr);

  // The same object again: the same record, nothing new.
  AssignObjRef(owner, owner->peer, target);
  EXPECT_EQ(FindObjRef(owner, &owner->peer), record);

  // The object dies: the field is cleared, the record stays for the next assignment.
  DisposeObject(target);
  EXPECT_EQ(owner->peer, nullptr);
  EXPECT_EQ(FindObjRef(owner, &owner->peer), record);

  // Null drops the record.
  auto* next = new tSObject;
  AssignObjRef(owner, owner->peer, next);
  // The record is an object too, so a safe reference to it shows when it is freed without reading
  // a stale pointer.
  tSafeRef watch(FindObjRef(owner, &owner->peer));
  AssignObjRef(owner, owner->peer, nullptr);
  EXPECT_FALSE(watch.Assigned());
  EXPECT_EQ(FindObjRef(owner, &owner->peer), nullptr);

  // The owner dies: the record goes with it and the object keeps no handler of it.
  AssignObjRef(owner, owner->peer, next);
  // The earlier record was dropped with the null assignment, so the watch has to be pointed at the
  // new one.
  watch.SetInstance(FindObjRef(owner, &owner->peer));
  ASSERT_TRUE(watch.Assigned());
  DisposeObject(owner);
  EXPECT_FALSE(watch.Assigned());
  // A handler left on the surviving object would call into the freed record when that object
  // closes.
  EXPECT_EQ(GetEventInfo(next, kEvClose), nullptr);
  DisposeObject(next);
}

TEST_F(SafeRefsTest, OwnerFieldMovesTheCloseHandler) {
  auto* holder = new tSObject;
  auto* first = new tSObject;
  auto* second = new tSObject;
  tSObject* owner = nullptr;
  // Closing the owner runs this handler, which closes the holder in turn.
  const tEventHandler close_holder = tEventHandler::Of<&tSObject::CloseSelf>(holder);
  tSafeRef watch(holder);

  AssignObjOwner(owner, first, close_holder);
  // Moving to the second owner has to take the handler off the first one, or the next
  // DisposeObject would close the holder too early.
  AssignObjOwner(owner, second, close_holder);
  EXPECT_EQ(owner, second);
  DisposeObject(first);
  EXPECT_TRUE(watch.Assigned());
  // The holder goes along with its current owner, so the test does not free it itself.
  DisposeObject(second);
  EXPECT_FALSE(watch.Assigned());
}

TEST_F(SafeRefsTest, FieldRestoredFromAGraphIsWatched) {
  auto* original = new tCollection(2, 0);
  auto* target = new testing_support::TestItem(5);
  auto* holder = new Holder;
  // A direct assignment is enough on this side, because Store only reads the pointer.
  holder->peer = target;
  original->Insert(target);
  original->Insert(holder);
  VectorStream s;
  s.Put(original);
  DisposeObject(original);

  VectorStream in(s.bytes());
  auto* loaded = static_cast<tCollection*>(in.Get());
  ASSERT_NE(loaded, nullptr);
  auto* restored = static_cast<Holder*>(loaded->At(1));
  // The reference must lead to the very object loaded as item 0 and not to a second copy of it.
  ASSERT_EQ(restored->peer, loaded->At(0));
  ASSERT_NE(FindObjRef(restored, &restored->peer), nullptr);

  // Freeing the target alone shows that loading set up the watch: the field becomes null before
  // the collection frees the holder.
  loaded->AtFree(0);
  EXPECT_EQ(restored->peer, nullptr);
  DisposeObject(loaded);
}

}  // namespace
}  // namespace core

// Object graphs: references between stored objects, the reference table in both magics,
// attached objects riding along through StoreSelf, and damaged graphs that must fail cleanly.
#include "core/object_graph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/object_stream_format.h"
#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::ShortText;
using testing_support::VectorStream;

// A stored id and a reference to another node it does not own.
class Node : public tSObject {
  VT_CLASS(Node)
 public:
  Node() = default;
  explicit Node(uint8_t i) : id(i) {}
  void Store(tStream& s) override {
    s.WriteU8(id);
    StoreObjectRef(s, peer);
  }
  void Load(tStream& s) override {
    id = s.ReadU8();
    RestoreObjectRef(s, peer);
  }
  uint8_t id = 0;
  Node* peer = nullptr;
};
VT_DEFINE_CLASS(Node, tSObject, 0)

class Host : public tSObject {
  VT_CLASS(Host)
 public:
  void Store(tStream& s) override { s.WriteU8(7); }
  void Load(tStream& s) override { s.ReadU8(); }
};
VT_DEFINE_CLASS(Host, tSObject, 0)

// Rides along with its host and dies with it.
class Rider : public tSObject {
  VT_CLASS(Rider)
 public:
  Rider() { ++alive; }
  explicit Rider(Host* h) : host(h) {
    ++alive;
    InstallEventHandler(host, kEvStoreAttached, tEventHandler::Of<&tSObject::StoreSelf>(this));
    InstallEventHandler(host, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
  }
  ~Rider() override { --alive; }
  void Store(tStream& s) override { StoreObjectRef(s, host); }
  void Load(tStream& s) override {
    RestoreObjectRef(s, host);
    RestoreEventHandler(s, host, kEvStoreAttached, tEventHandler::Of<&tSObject::StoreSelf>(this));
    RestoreEventHandler(s, host, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
  }
  Host* host = nullptr;
  static inline int alive = 0;
};
VT_DEFINE_CLASS(Rider, tSObject, 0)

// Rides along with any object, dies with it, and may also ride along with a second one.
class Passenger : public tSObject {
  VT_CLASS(Passenger)
 public:
  Passenger() { ++alive; }
  explicit Passenger(tSObject* h) : host(h) {
    ++alive;
    InstallEventHandler(host, kEvStoreAttached, tEventHandler::Of<&tSObject::StoreSelf>(this));
    InstallEventHandler(host, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
  }
  ~Passenger() override { --alive; }
  void AlsoRideWith(tSObject* other) {
    also = other;
    InstallEventHandler(also, kEvStoreAttached, tEventHandler::Of<&tSObject::StoreSelf>(this));
  }
  void Store(tStream& s) override {
    StoreObjectRef(s, host);
    StoreObjectRef(s, also);
  }
  void Load(tStream& s) override {
    RestoreObjectRef(s, host);
    RestoreObjectRef(s, also);
    RestoreEventHandler(s, host, kEvStoreAttached, tEventHandler::Of<&tSObject::StoreSelf>(this));
    RestoreEventHandler(s, host, kEvClose, tEventHandler::Of<&tSObject::CloseSelf>(this));
    RestoreEventHandler(s, also, kEvStoreAttached, tEventHandler::Of<&tSObject::StoreSelf>(this));
  }
  tSObject* host = nullptr;
  tSObject* also = nullptr;
  static inline int alive = 0;
};
VT_DEFINE_CLASS(Passenger, tSObject, 0)

// A rider that counts the ends of the loads it was read in, and those it was read in as an
// attached object.
class Latecomer : public Rider {
  VT_CLASS(Latecomer)
 public:
  Latecomer() = default;
  explicit Latecomer(Host* h) : Rider(h) {}
  void Load(tStream& s) override {
    Rider::Load(s);
    InstallEventHandler(&s, kEvGraphLoaded, tEventHandler::Of<&Latecomer::Loaded>(this));
  }
  void Loaded(tEventCall& call) {
    auto* s = static_cast<tStream*>(call.Data);
    RemoveEventHandler(s, kEvGraphLoaded, tEventHandler::Of<&Latecomer::Loaded>(this));
    ++called;
    if (ReadAttached(*s, this)) ++attached;
  }
  static inline int called = 0;
  static inline int attached = 0;
};
VT_DEFINE_CLASS(Latecomer, Rider, 0)

class ObjectGraphTest : public testing_support::ObjectStreamTest {
 protected:
  void SetUp() override {
    ObjectStreamTest::SetUp();
    RegisterTypes({Node::StaticClass(), Host::StaticClass(), Rider::StaticClass(),
                   Passenger::StaticClass(), Latecomer::StaticClass()});
  }
  // Two nodes in a collection, each pointing at the other.
  static tCollection* BuildPair(int16_t limit = 2) {
    auto* c = new tCollection(limit, 0);
    auto* a = new Node(10);
    auto* b = new Node(11);
    a->peer = b;
    b->peer = a;
    c->Insert(a);
    c->Insert(b);
    return c;
  }
  static Node* NodeAt(tCollection* c, int i) { return static_cast<Node*>(c->At(i)); }

  // The pair's graph, with positions as the new magic stores them or absolute (old magic).
  static Bytes PairBytes(bool old_magic) {
    const uint8_t magic = old_magic ? 0xD2 : 0xD4;
    const int32_t base = old_magic ? 0 : 4;
    auto le32 = [](int32_t v) {
      return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    Bytes node = Cat({{0xFF, 0xFF}, ShortText("Node")});
    return Cat({{magic, 0x02, 0x96, 0x49},
                le32(48 - base),
                {0xFF, 0xFF},
                ShortText("tCollection"),
                {2, 0, 2, 0, 0, 0},
                node,
                {10, 1, 0},
                node,
                {11, 2, 0},
                {magic, 0x02, 0x96, 0x49, 2, 0},
                {1, 0},
                le32(38 - base),
                {2, 0},
                le32(28 - base)});
  }
};

TEST_F(ObjectGraphTest, MutualReferencesAreRestored) {
  tSObject* original = BuildPair();
  VectorStream s;
  s.Put(original);
  // B was referenced first, so it is number 1.
  EXPECT_EQ(s.bytes(), PairBytes(false));
  for (bool old_magic : {false, true}) {
    VectorStream in(PairBytes(old_magic));
    auto* copy = dynamic_cast<tCollection*>(in.Get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(in.GetPos(), 28 + 2 * 10);  // before the table
    Node* a = NodeAt(copy, 0);
    Node* b = NodeAt(copy, 1);
    EXPECT_EQ(a->peer, b) << old_magic;
    EXPECT_EQ(b->peer, a) << old_magic;
    tSObject* o = copy;
    DisposeObject(o);
  }
  DisposeObject(original);
}

TEST_F(ObjectGraphTest, ReferencesOutsideTheGraphReadNil) {
  Node outside(99);
  auto* inside = new Node(1);
  auto* c = new tCollection(2, 2);
  c->Insert(inside);
  auto* self = new Node(2);
  self->peer = self;
  c->Insert(self);
  inside->peer = &outside;
  VectorStream s;
  s.Put(c);
  s.Seek(0);
  auto* copy = dynamic_cast<tCollection*>(s.Get());
  EXPECT_EQ(NodeAt(copy, 0)->peer, nullptr);
  EXPECT_EQ(NodeAt(copy, 1)->peer, NodeAt(copy, 1));
  tSObject* o = copy;
  DisposeObject(o);
  o = c;
  DisposeObject(o);
}

TEST_F(ObjectGraphTest, UnknownNumbersAndForeignClassesReadNil) {
  Bytes bytes = PairBytes(false);
  bytes[36] = 9;     // A's reference: a number the table does not know
  bytes[46] = 0xFF;  // B's reference: nil
  bytes[47] = 0xFF;
  VectorStream in(bytes);
  auto* copy = dynamic_cast<tCollection*>(in.Get());
  EXPECT_EQ(NodeAt(copy, 0)->peer, nullptr);
  EXPECT_EQ(NodeAt(copy, 1)->peer, nullptr);
  tSObject* o = copy;
  DisposeObject(o);

  bytes = PairBytes(false);
  bytes[56] = 4;  // entry 1 now points at the collection, which is not a Node
  VectorStream foreign(bytes);
  copy = dynamic_cast<tCollection*>(foreign.Get());
  EXPECT_EQ(NodeAt(copy, 0)->peer, nullptr);
  EXPECT_EQ(NodeAt(copy, 1)->peer, NodeAt(copy, 0));
  o = copy;
  DisposeObject(o);
}

TEST_F(ObjectGraphTest, TableOffsetPointingElsewhereFailsOnTheHeader) {
  Bytes bytes = PairBytes(false);
  bytes[4] = 10;  // no table magic there
  VectorStream in(bytes);
  EXPECT_EQ(StatusOf([&] { in.Get(); }), stGetError);
}

TEST_F(ObjectGraphTest, AttachedObjectRidesAlongAndIsRestored) {
  auto* host = new Host();
  new Rider(host);
  EXPECT_EQ(Rider::alive, 1);
  VectorStream s;
  s.Put(host);
  const Bytes stored = Cat({{0xD4, 0x02, 0x96, 0x49, 0x1B, 0, 0, 0},
                            {0xFF, 0xFF},
                            ShortText("Host"),
                            {7},
                            {0xFA, 1, 0x0F, 0, 0xFB},
                            {0xFF, 0xFF},
                            ShortText("Rider"),
                            {1, 0},
                            {0xD4, 0x02, 0x96, 0x49, 1, 0, 1, 0, 4, 0, 0, 0}});
  EXPECT_EQ(s.bytes(), stored);
  tSObject* o = host;
  DisposeObject(o);
  EXPECT_EQ(Rider::alive, 0);

  int loaded_events = 0;
  struct Counter : tSObject {
    int* n;
    void Count(tEventCall&) { ++*n; }
  } counter;
  counter.n = &loaded_events;
  s.Seek(0);
  InstallEventHandler(&s, kEvGraphLoaded, tEventHandler::Of<&Counter::Count>(&counter));
  o = s.Get();
  EXPECT_EQ(loaded_events, 1);
  ASSERT_NE(dynamic_cast<Host*>(o), nullptr);
  EXPECT_EQ(Rider::alive, 1);
  // The new rider rides along again, and dies with the new host.
  VectorStream again;
  again.Put(o);
  EXPECT_EQ(again.bytes(), stored);
  DisposeObject(o);
  EXPECT_EQ(Rider::alive, 0);
}

// An object of a kind stored attached is its own only when it was read as an attached
// object; read at the top (a damaged stream), it belongs to whoever read it.
TEST_F(ObjectGraphTest, AnObjectKnowsWhetherItWasReadAsAnAttachedOne) {
  Latecomer::called = Latecomer::attached = 0;
  auto load = [](tSObject* stored) {
    VectorStream s;
    s.Put(stored);
    DisposeObject(stored);
    s.Seek(0);
    return s.Get();
  };
  auto* host = new Host();
  new Latecomer(host);
  tSObject* o = load(host);
  ASSERT_NE(dynamic_cast<Host*>(o), nullptr);
  EXPECT_EQ(Latecomer::called, 1);
  EXPECT_EQ(Latecomer::attached, 1);
  DisposeObject(o);

  o = load(new Latecomer());
  ASSERT_NE(dynamic_cast<Latecomer*>(o), nullptr);
  EXPECT_EQ(Latecomer::called, 2);
  EXPECT_EQ(Latecomer::attached, 1);
  DisposeObject(o);
  EXPECT_EQ(Rider::alive, 0);
}

// A damaged graph whose attached object names no host (nil, a number not in the table, or
// itself): the graph loads, and the stray rider is freed with the load instead of being lost.
TEST_F(ObjectGraphTest, AttachedObjectWithoutItsHostIsFreed) {
  for (uint8_t host_number : {0, 9, 2}) {
    VectorStream s(Cat({{0xD4, 0x02, 0x96, 0x49, 0x1B, 0, 0, 0},
                        {0xFF, 0xFF},
                        ShortText("Host"),
                        {7},
                        {0xFA, 1, 0x0F, 0, 0xFB},
                        {0xFF, 0xFF},
                        ShortText("Rider"),
                        {host_number, 0},
                        // The table: the host, and for number 2 the rider itself.
                        {0xD4, 0x02, 0x96, 0x49, 2, 0, 1, 0, 4, 0, 0, 0, 2, 0, 17, 0, 0, 0}}));
    tSObject* o = s.Get();
    ASSERT_NE(dynamic_cast<Host*>(o), nullptr);
    EXPECT_EQ(Rider::alive, 0) << int{host_number};
    DisposeObject(o);
  }
}

// A rider read as an item of a collection, not as an attached object, restoring its close
// handler on the host beside it: the collection owns it, so the host's close must not free it.
TEST_F(ObjectGraphTest, ARiderReadAsAnItemIsOwnedByItsCollectionAlone) {
  VectorStream s(Cat({{0xD4, 0x02, 0x96, 0x49, 42, 0, 0, 0},
                      {0xFF, 0xFF},
                      ShortText("tCollection"),
                      {2, 0, 2, 0, 0, 0},
                      {0xFF, 0xFF},
                      ShortText("Host"),
                      {7},
                      {0xFF, 0xFF},
                      ShortText("Rider"),
                      {1, 0},
                      {0xD4, 0x02, 0x96, 0x49, 1, 0, 1, 0, 24, 0, 0, 0}}));
  auto* c = dynamic_cast<tCollection*>(s.Get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->Count(), 2);
  auto* host = dynamic_cast<Host*>(static_cast<TObject*>(c->At(0)));
  auto* rider = dynamic_cast<Rider*>(static_cast<TObject*>(c->At(1)));
  ASSERT_NE(rider, nullptr);
  EXPECT_EQ(rider->host, host);
  EXPECT_EQ(Rider::alive, 1);
  tSObject* o = c;
  DisposeObject(o);  // the host goes first; its close leaves the rider to the collection
  EXPECT_EQ(Rider::alive, 0);
}

// Attached objects riding on each other in a ring, one of them on a host: each is written
// once, the ring comes back through references, and storing it again gives the same bytes.
TEST_F(ObjectGraphTest, AttachedObjectsInARingAreStoredOnce) {
  auto* host = new Host();
  auto* first = new Passenger(host);
  auto* second = new Passenger(first);
  first->AlsoRideWith(second);
  VectorStream s;
  s.Put(host);
  const Bytes passenger = Cat({{0xFF, 0xFF}, ShortText("Passenger")});
  EXPECT_EQ(s.bytes(), Cat({{0xD4, 0x02, 0x96, 0x49, 0x36, 0, 0, 0},
                            {0xFF, 0xFF},
                            ShortText("Host"),
                            {7},
                            {0xFA, 1, 0x2A, 0, 0xFB},
                            passenger,
                            {1, 0, 2, 0},
                            {0xFA, 1, 0x15, 0, 0xFB},
                            passenger,
                            {3, 0, 0xFF, 0xFF},
                            {0xD4, 0x02, 0x96, 0x49, 3, 0, 1, 0, 4, 0, 0, 0},
                            {2, 0, 0x26, 0, 0, 0},
                            {3, 0, 0x11, 0, 0, 0}}));
  tSObject* o = host;
  DisposeObject(o);
  EXPECT_EQ(Passenger::alive, 0);

  s.Seek(0);
  o = s.Get();
  ASSERT_NE(dynamic_cast<Host*>(o), nullptr);
  EXPECT_EQ(Passenger::alive, 2);
  VectorStream again;
  again.Put(o);
  EXPECT_EQ(again.bytes(), s.bytes());
  DisposeObject(o);
  EXPECT_EQ(Passenger::alive, 0);
}

TEST_F(ObjectGraphTest, TopLevelNilAndPlainObjects) {
  VectorStream s;
  s.Put(nullptr);
  Node lone(5);
  s.Put(&lone);
  EXPECT_EQ(s.bytes(), Cat({testing_support::kPlainHeader,
                            {0, 0},
                            testing_support::kPlainHeader,
                            {0xFF, 0xFF},
                            ShortText("Node"),
                            {5, 0xFF, 0xFF}}));
}

TEST_F(ObjectGraphTest, DeepNestingIsRefused) {
  Bytes level = Cat({{0xFF, 0xFF}, ShortText("tCollection"), {1, 0, 1, 0, 0, 0}});
  Bytes bytes;
  for (int i = 0; i < 2000; ++i) bytes.insert(bytes.end(), level.begin(), level.end());
  VectorStream in(bytes);
  EXPECT_EQ(StatusOf([&] { in.Get(); }), stError);
}

// Every shortened and every altered copy of a graph either loads or fails with one of the
// system's errors; nothing is left allocated and nothing runs past its memory.
TEST_F(ObjectGraphTest, DamagedGraphsFailCleanly) {
  auto* c = BuildPair(7);
  auto* strings = new tStringCollection(2, 2);
  strings->Insert(const_cast<uint8_t*>(NewShortStr("text")));
  c->Insert(strings);
  auto* cstrings = new tStrCollection(2, 2);
  cstrings->Insert(strdup("abc"));
  c->Insert(cstrings);
  auto* keyed = new tNRCollection(2, 8, 2, 2);
  auto* record = static_cast<uint8_t*>(std::calloc(1, 8));
  std::memcpy(record, "\x01\x02\x03key", 6);
  keyed->Insert(record);
  c->Insert(keyed);
  auto* fixed = new tRCollection(2, 3, 2);
  fixed->Insert(strdup("xy"));
  c->Insert(fixed);
  auto* files = new TFileCollection(2, 2);
  auto* entry = new TSearchRec();
  entry->Name = "a.b";
  files->Insert(entry);
  c->Insert(files);
  VectorStream s;
  s.Put(c);
  const Bytes good = s.bytes();
  tSObject* o = c;
  DisposeObject(o);

  auto try_load = [](const Bytes& bytes) {
    VectorStream in(bytes);
    try {
      tSObject* got = in.Get();
      DisposeObject(got);
    } catch (const Exception&) {
    }
  };
  VectorStream whole(good);
  tSObject* loaded = whole.Get();
  EXPECT_EQ(dynamic_cast<tCollection*>(loaded)->Count(), 7);
  DisposeObject(loaded);
  for (size_t cut = 0; cut < good.size(); ++cut) try_load(Bytes(good.begin(), good.begin() + cut));
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFA, 0xFF}) {
      Bytes bad = good;
      bad[i] = v;
      try_load(bad);
    }
  }
}

}  // namespace
}  // namespace core

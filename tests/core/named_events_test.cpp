// Named events: dispatch order, Handled, PassEvent and the default handler, removal during a
// walk, handlers dying with their objects, the close event, list changes and the router.
#include "core/named_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/attributes.h"
#include "runtime_fixture.h"

namespace core {
namespace {

// Handlers append to this trace in the order they run. It outlives each test, so SetUp empties it,
// and a test that sends more than once clears it between sends when it compares each send alone.
std::vector<std::string> g_log;

enum class Does { kRecord, kHandle, kPass, kPassThenHandle, kRaise, kRemoveOthers };

// An object whose Run handler does one thing and logs its name.
class Probe : public tSObject {
 public:
  Probe(std::string name, Does does = Does::kRecord) : name_(std::move(name)), does_(does) {}
  void Run(tEventCall& call) {
    switch (does_) {
      case Does::kRecord:
        g_log.push_back(name_);
        break;
      case Does::kHandle:
        g_log.push_back(name_);
        call.Handled = true;
        break;
      // Both passing modes leave a mark on each side of PassEvent, so whatever the nested walk
      // runs is logged between them: h1 passing on to h0 and the default gives "h1>", "h0",
      // "default", "<h1".
      case Does::kPass:
      case Does::kPassThenHandle:
        g_log.push_back(name_ + ">");
        PassEvent(call);
        g_log.push_back("<" + name_);
        if (does_ == Does::kPassThenHandle) call.Handled = true;
        break;
      case Does::kRaise:
        g_log.push_back(name_);
        // Raise leaves by an exception, which is why no break follows; control does not fall into
        // the removal case.
        Raise(EError("сбой"));
      case Does::kRemoveOthers:
        g_log.push_back(name_);
        // The removal happens while the walk over target's "E" handlers is still in progress, and
        // victims may include this probe itself.
        for (Probe* p : victims) RemoveEventHandler(target, "E", p->Handler());
        break;
    }
  }
  void Default(tEventCall& call) {
    g_log.push_back("default");
    last_info = call.Info;
    last_object = EventObject(call);
  }
  // Records a change of the object's event list: "E+" when an entry for E is created, "E-" when
  // info is null because the entry has gone. A second handler on an existing entry adds nothing
  // here.
  void EventListChange(std::string_view id, tEventInfo* info) override {
    changes.push_back(std::string(id) + (info ? "+" : "-"));
  }
  // Each call builds a fresh handler value from the same object and method. Installing twice and
  // removing later therefore depend on handlers comparing equal by value.
  tEventHandler Handler() { return tEventHandler::Of<&Probe::Run>(this); }
  tEventHandler DefaultHandler() { return tEventHandler::Of<&Probe::Default>(this); }

  std::string name_;
  Does does_;
  std::vector<Probe*> victims;
  tSObject* target = nullptr;
  std::vector<std::string> changes;
  // Starts as a non-null dummy that must not be dereferenced, so a later null proves that Default
  // ran and really received a call without Info.
  tEventInfo* last_info = reinterpret_cast<tEventInfo*>(1);
  tSObject* last_object = nullptr;
};

class NamedEventsTest : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The event system is started after the base runtime and shut down before it in TearDown; keep
    // the two orders mirrored.
    InitNamedEvents();
    g_log.clear();
  }
  void TearDown() override {
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }
};

struct Scenario {
  const char* title;
  std::vector<Does> handlers;  // installed oldest first, named h0, h1, ...
  // With 1, the handler of h1 is both in the chain and the default. The chain skips it and it runs
  // last, so three recording handlers log h2, h0, h1, with h1 appearing once.
  int default_is;              // -1: a separate default; -2: none; else that handler's Run
  std::vector<std::string> log;
  bool handled;
};

TEST_F(NamedEventsTest, DispatchScenarios) {
  const Scenario scenarios[] = {
      {"newest first, then the default",
       {Does::kRecord, Does::kRecord, Does::kRecord},
       -1,
       {"h2", "h1", "h0", "default"},
       false},
      {"handled stops the chain and the default",
       {Does::kRecord, Does::kHandle, Does::kRecord},
       -1,
       {"h2", "h1"},
       true},
      {"PassEvent runs the rest and the default once",
       {Does::kRecord, Does::kPass, Does::kRecord},
       -1,
       {"h2", "h1>", "h0", "default", "<h1"},
       false},
      {"handled inside PassEvent", {Does::kHandle, Does::kPass}, -1, {"h1>", "h0", "<h1"}, true},
      {"handled after PassEvent",
       {Does::kRecord, Does::kPassThenHandle},
       -1,
       {"h1>", "h0", "default", "<h1"},
       true},
      {"the default's equal is skipped in the chain",
       {Does::kRecord, Does::kRecord, Does::kRecord},
       1,
       {"h2", "h0", "h1"},
       false},
      {"no default", {Does::kRecord}, -2, {"h0"}, false},
  };
  for (const Scenario& s : scenarios) {
    g_log.clear();
    auto* target = new Probe("target");
    std::vector<Probe*> probes;
    for (size_t i = 0; i < s.handlers.size(); ++i) {
      probes.push_back(new Probe("h" + std::to_string(i), s.handlers[i]));
      InstallEventHandler(target, "E", probes.back()->Handler());
    }
    // Reinstalling an equal handler neither adds a second call nor moves it to the front: h0 still
    // runs after the newer ones, as the first scenario's h2, h1, h0 shows.
    InstallEventHandler(target, "E", probes[0]->Handler());  // once only
    tEventSendRec rec;
    Probe def("default-owner");
    if (s.default_is == -1) rec.Default = def.DefaultHandler();
    if (s.default_is >= 0) rec.Default = probes[s.default_is]->Handler();
    // The record carries the default in and brings the result out, so rec.Handled can be checked
    // after the walk.
    SendEventDef(target, "E", rec);
    EXPECT_EQ(g_log, s.log) << s.title;
    EXPECT_EQ(rec.Handled, s.handled) << s.title;
    DisposeObject(target);
    for (Probe* p : probes) DisposeObject(p);
  }
}

TEST_F(NamedEventsTest, NoHandlersRunsTheDefaultWithNoInfo) {
  Probe target("target"), def("d");
  // Gives the target an event list without an entry for "E", so the lookup misses on the name and
  // not because the list is absent. The null target in the loop covers having no object at all.
  InstallEventHandler(&target, "OTHER", def.Handler());
  for (TObject* t : {static_cast<TObject*>(&target), static_cast<TObject*>(nullptr)}) {
    g_log.clear();
    EXPECT_FALSE(SendEventEx(t, "E", nullptr, def.DefaultHandler()));
    EXPECT_EQ(g_log, (std::vector<std::string>{"default"}));
    EXPECT_EQ(def.last_info, nullptr);
    // With no Info in the call there is no object to report, even when the event was sent to a
    // real target.
    EXPECT_EQ(def.last_object, nullptr);
  }
  tEventCall empty;
  PassEvent(empty);  // nothing to walk
}

TEST_F(NamedEventsTest, HandlersRemovedDuringAWalkAreNotCalledAndTheEntryGoesAfterIt) {
  auto* target = new Probe("target");
  auto* old = new Probe("old");
  auto* remover = new Probe("remover", Does::kRemoveOthers);
  remover->target = target;
  // The remover is installed last and so runs first. It takes out the older handler, which the
  // walk has not reached yet, and itself, which is running at that moment; only "remover" may be
  // logged.
  remover->victims = {old, remover};
  InstallEventHandler(target, "E", old->Handler());
  InstallEventHandler(target, "E", remover->Handler());
  // Two handlers were installed but the list changed once, because the second joined the existing
  // entry.
  EXPECT_EQ(target->changes, (std::vector<std::string>{"E+"}));
  SendEvent(target, "E", nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"remover"}));
  EXPECT_EQ(GetEventInfo(target, "E"), nullptr);
  EXPECT_EQ(target->changes, (std::vector<std::string>{"E+", "E-"}));
  EXPECT_EQ(target->EventList(), nullptr);  // the last entry took the list with it
  DisposeObject(old);
  DisposeObject(remover);
  DisposeObject(target);
}

TEST_F(NamedEventsTest, DestroyingAnObjectRemovesItsHandlersEverywhere) {
  auto* a = new Probe("a");
  auto* b = new Probe("b");
  auto* h = new Probe("h");
  InstallEventHandler(a, "E", h->Handler());
  InstallEventHandler(b, "F", h->Handler());
  InstallEventHandler(b, "F", a->Handler());
  DisposeObject(h);
  // h was the only handler of this entry, so the entry went with it. On b the handler of a keeps
  // "F" alive until a is disposed as well.
  EXPECT_EQ(GetEventInfo(a, "E"), nullptr);
  SendEvent(b, "F", nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a"}));
  DisposeObject(a);
  EXPECT_EQ(b->EventList(), nullptr);
  DisposeObject(b);
}

TEST_F(NamedEventsTest, DestroyingAnObjectDropsHandlersOnItsOwnEvents) {
  auto* x = new Probe("x");
  auto* watcher = new Probe("watcher");
  InstallEventHandler(x, "E", x->Handler());
  InstallEventHandler(x, kEvClose, x->Handler());
  InstallEventHandler(x, kEvClose, watcher->Handler());
  // The handler of x on its own close event reads name_, so the event has to go out before the
  // members of Probe are destroyed. The watcher was installed later and is called first.
  DisposeObject(x);
  EXPECT_EQ(g_log, (std::vector<std::string>{"watcher", "x"}));
  // The watcher's close-event link on x died with x; it is still whole.
  g_log.clear();
  // Disposing the watcher must not reach back to x, which is already freed; its link to x has to
  // have been undone when x died.
  DisposeObject(watcher);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(NamedEventsTest, ARaisingCloseHandlerDoesNotStopTheOthers) {
  auto* x = new Probe("x");
  auto* first = new Probe("first");
  auto* raiser = new Probe("raiser", Does::kRaise);
  InstallEventHandler(x, kEvClose, first->Handler());
  // Installed last so that it raises first; "first" in the log then proves that the chain went on
  // after the exception. For the close event the exception also stays inside DisposeObject.
  InstallEventHandler(x, kEvClose, raiser->Handler());
  EXPECT_NO_THROW(DisposeObject(x));
  EXPECT_EQ(x, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"raiser", "first"}));
  DisposeObject(first);
  DisposeObject(raiser);
}

TEST_F(NamedEventsTest, ExceptionsOfOtherEventsReachTheSenderAndLeaveNothingLocked) {
  auto* x = new Probe("x");
  auto* raiser = new Probe("raiser", Does::kRaise);
  InstallEventHandler(x, "E", raiser->Handler());
  EXPECT_THROW(SendEvent(x, "E", nullptr), EError);
  // The walk was left by an exception, yet its lock on the entry must be released. The removal
  // below then frees the entry at once, which a leftover lock would prevent.
  EXPECT_EQ(GetEventInfo(x, "E")->GetLocked(), 0);
  RemoveEventHandler(x, "E", raiser->Handler());
  EXPECT_EQ(GetEventInfo(x, "E"), nullptr);
  DisposeObject(raiser);
  DisposeObject(x);
}

TEST_F(NamedEventsTest, ListChangeEventCanBeHandledInsteadOfTheObject) {
  auto* x = new Probe("x");
  auto* hook = new Probe("hook", Does::kHandle);
  // Creating the entry for the list-change event is itself a list change. It is reported to the
  // object and not to the hook, since the log below holds a single "hook" that comes from
  // installing "E".
  InstallEventHandler(x, kEvEventListChange, hook->Handler());
  EXPECT_EQ(x->changes, (std::vector<std::string>{"H7ST026R5+"}));
  InstallEventHandler(x, "E", x->Handler());
  EXPECT_EQ(g_log, (std::vector<std::string>{"hook"}));
  // The hook set Handled for the "E" change, so EventListChange of x was not called and only the
  // first record remains.
  EXPECT_EQ(x->changes.size(), 1u);
  DisposeObject(hook);
  DisposeObject(x);
}

TEST_F(NamedEventsTest, PlainProceduresAndTheApplicationObject) {
  // The handler is a lambda without captures, so its counter must be static; the reset keeps a
  // repeated run in the same process correct.
  static int runs = 0;
  runs = 0;
  tEventHandler proc = Proc2EventHandler([](tEventCall& call) {
    ++runs;
    EXPECT_EQ(EventObject(call), GetAppEventList());
  });
  // Removing a handler that was not installed must do nothing. The double install that follows
  // still gives one call per send.
  RemoveAppEventHandler("EKHV7D0J7", proc);
  InstallAppEventHandler("EKHV7D0J7", proc);
  InstallAppEventHandler("EKHV7D0J7", proc);
  SendEvent(GetAppEventList(), "EKHV7D0J7", nullptr);
  EXPECT_EQ(runs, 1);
  RemoveAppEventHandler("EKHV7D0J7", proc);
  SendEvent(GetAppEventList(), "EKHV7D0J7", nullptr);
  EXPECT_EQ(runs, 1);
}

TEST_F(NamedEventsTest, RouterForwardsAndContinuesTheSourceChain) {
  auto* source = new Probe("source");
  auto* dest = new Probe("dest");
  auto* older = new Probe("older");
  InstallEventHandler(source, "SRC", older->Handler());
  // The router is newer than "older" and so takes its turn first. Without a handler for "DST" it
  // lets the source chain continue, and the default runs once.
  InstallEventRouter(source, dest, "SRC", "DST");
  Probe def("d");
  SendEventEx(source, "SRC", nullptr, def.DefaultHandler());
  EXPECT_EQ(g_log, (std::vector<std::string>{"older", "default"}));  // no destination handler

  auto* in_dest = new Probe("in-dest");
  InstallEventHandler(dest, "DST", in_dest->Handler());
  g_log.clear();
  SendEventEx(source, "SRC", nullptr, def.DefaultHandler());
  // The destination's handlers run in the router's place, followed by the rest of the source chain
  // and then the source's default.
  EXPECT_EQ(g_log, (std::vector<std::string>{"in-dest", "older", "default"}));

  auto* stopper = new Probe("stopper", Does::kHandle);
  InstallEventHandler(dest, "DST", stopper->Handler());
  g_log.clear();
  // Handled set in the destination comes back to the source event: "older" and the default are
  // skipped and the send returns true.
  EXPECT_TRUE(SendEventEx(source, "SRC", nullptr, def.DefaultHandler()));
  EXPECT_EQ(g_log, (std::vector<std::string>{"stopper"}));

  DisposeObject(dest);  // the router goes with it
  g_log.clear();
  SendEventEx(source, "SRC", nullptr, def.DefaultHandler());
  EXPECT_EQ(g_log, (std::vector<std::string>{"older", "default"}));
  for (Probe* p : {source, older, in_dest, stopper}) DisposeObject(p);
}

// Root object -----------------------------------------------------------------------------------

class Receiver : public tSObject {
 public:
  void DispatchById(tMessage& m) override { got.push_back(m.MessageId); }
  std::vector<uint16_t> got;
};

class Consumer : public tSObject {
 public:
  void Take(tEventCall& call) {
    // Data has no type of its own, so this cast holds only while Take is installed for the
    // dispatch event, whose data is the message.
    auto* m = static_cast<tMessage*>(call.Data);
    if (m->MessageId == 7) {
      ClearMessage(*m);
      call.Handled = true;
    }
  }
};

TEST_F(NamedEventsTest, MessagesPassTheDispatchEventBeforeTheClass) {
  Receiver r;
  Consumer c;
  tMessage m;
  r.SetMessage(m, 2, 5);
  EXPECT_EQ(m.Info, &r);
  InstallEventHandler(&r, kEvDispatch, tEventHandler::Of<&Consumer::Take>(&c));
  r.Dispatch(m);
  r.SetMessage(m, 2, 7);
  r.Dispatch(m);
  // Message 5 passed Take unhandled and reached the class. Message 7 was cleared and handled
  // there, so DispatchById did not see it; ClearMessage left a zero id and the consumer as Result.
  EXPECT_EQ(r.got, (std::vector<uint16_t>{5}));
  EXPECT_EQ(m.MessageId, 0);
  EXPECT_EQ(m.Result, &c);
}

class Provider : public tSObject {
 public:
  // Adds the stored value to the word given at AddAttr, so one result shows that both arrived:
  // word 10 and stored 5 read as 15.
  void Get(uint16_t word, Variant& v) { v = Variant(static_cast<int32_t>(word) + stored); }
  void Set(uint16_t, const Variant& v) { stored = *v.AsInteger(); }
  int32_t stored = 0;
};

class AttrHook : public tSObject {
 public:
  void Override(tEventCall& call) {
    auto* p = static_cast<tEvent_GetAttr*>(call.Data);
    if (p->Name == "скрытый") {
      p->Value = Variant("подменён");
      call.Handled = true;
    }
  }
  void Peek(tEventCall& call) {
    // Lets the older handlers and the object's own lookup run first; before this call returns,
    // Value does not yet hold the final answer.
    PassEvent(call);
    seen = static_cast<tEvent_GetAttr*>(call.Data)->Value;
  }
  Variant seen;
};

TEST_F(NamedEventsTest, AttributesStoredDeletedAndListed) {
  tSObject o;
  EXPECT_TRUE(o.GetAttr("Нет").IsNull());
  o.SetAttr("Нет", Variant::Null());
  ASSERT_NE(o.Attributes(), nullptr);  // the store is made, but holds nothing
  EXPECT_EQ(o.Attributes()->Count(), 0);
  o.SetAttr("b", Variant(int32_t{2}));
  o.SetAttr("a", Variant("один"));
  o.AddAttr("c");
  // An attribute added without a value reads as Empty, which differs from the Null of a missing
  // one.
  EXPECT_TRUE(o.GetAttr("c").IsEmpty());
  EXPECT_FALSE(o.SetExistentAttr("z", Variant(true)));
  EXPECT_TRUE(o.SetExistentAttr("b", Variant(int32_t{3})));
  EXPECT_EQ(o.GetAttr("b"), Variant(int32_t{3}));
  EXPECT_TRUE(o.GetAttr("z").IsNull());
  tStringArray* names = o.GetAttrList();
  // The names come out sorted, "a" before "b" although "b" was set first. The caller owns the list
  // and has to dispose of it.
  ASSERT_EQ(names->Count(), 3);
  EXPECT_EQ(names->Get(0), "a");
  EXPECT_EQ(names->Get(2), "c");
  DisposeObject(names);
  o.DeleteAttr("a");
  // Setting Null deletes the attribute. With "a" deleted too, only "c" is left of the three.
  o.SetAttr("b", Variant::Null());
  EXPECT_TRUE(o.GetAttr("a").IsNull());
  EXPECT_EQ(o.Attributes()->Count(), 1);
}

TEST_F(NamedEventsTest, AttributeEventsCanSupplyOrWatchValues) {
  tSObject o;
  AttrHook hook;
  o.SetAttr("скрытый", Variant("своё"));
  InstallEventHandler(&o, kEvGetAttr, tEventHandler::Of<&AttrHook::Override>(&hook));
  InstallEventHandler(&o, kEvGetAttr, tEventHandler::Of<&AttrHook::Peek>(&hook));
  // The supplied value hides the stored one, because Override marks the event handled before the
  // object's own lookup.
  EXPECT_EQ(o.GetAttr("скрытый"), Variant("подменён"));
  o.SetAttr("x", Variant(int32_t{1}));
  EXPECT_EQ(o.GetAttr("x"), Variant(int32_t{1}));
  EXPECT_EQ(hook.seen, Variant(int32_t{1}));
}

TEST_F(NamedEventsTest, ProvidedAttributesDieWithTheirProvider) {
  auto* o = new tSObject;
  auto* p = new Provider;
  o->AddAttr("n", 10, tAttrGetter::Of<&Provider::Get>(p), tAttrSetter::Of<&Provider::Set>(p));
  o->AddAttr("n", 99, tAttrGetter(), tAttrSetter());  // exists: unchanged
  o->SetAttr("n", Variant(int32_t{5}));
  EXPECT_EQ(p->stored, 5);
  EXPECT_EQ(o->GetAttr("n"), Variant(int32_t{15}));
  // The getter and setter point into the provider, so its attribute must go with it. It was the
  // last one, hence the whole store disappears.
  DisposeObject(p);
  EXPECT_EQ(o->Attributes(), nullptr);
  EXPECT_TRUE(o->GetAttr("n").IsNull());
  DisposeObject(o);
}

}  // namespace
}  // namespace core

#include <map>

#include "core/clock.h"
#include "platform/testing/fake_clock.h"
#include "core/object_stream.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::Key;
using testing_support::Mouse;
using testing_support::ViewTest;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kF10 = 0x4400, kAltX = 0x2D00;

// Lists made on demand: each identifier's creation is counted.
std::map<std::string, int> g_created;
void CreateKeys(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_StatusKeys*>(call.Data);
  ++g_created[rec->ID];
  if (rec->ID == "MAIN")
    rec->Items = NewStatusKeys({{"~F10~ Меню", kF10, 100}, {"~Alt+X~ Выход", kAltX, 101}});
  else if (rec->ID == "F28C1CF6O")
    rec->Items = NewStatusKeys({{"Drag", 0, 102}});
}

class StatusLineTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitStatusLineUnit();
    g_created.clear();
    core::InstallAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&CreateKeys));
    root->State |= sfModal;
  }
  void TearDown() override {
    core::RemoveAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&CreateKeys));
    ViewTest::TearDown();
    DoneStatusLineUnit();
  }
  TStatusLine* Line(TStatusDef* defs = nullptr) {
    auto* line = new TStatusLine(tRect{{0, 24}, {80, 25}}, defs);
    root->Insert(line);
    return line;
  }
  // A focused view that names the identifier.
  tView* Focused(std::string_view id, uint16_t help_ctx = 0) {
    auto* v = new tView(tRect{{0, 0}, {10, 5}});
    v->Options |= ofSelectable;
    v->StatusLineID = id;
    v->HelpCtx = help_ctx;
    root->Insert(v);
    v->Select();
    return v;
  }
  static uint8_t Idle() {
    uint8_t flag = 0;
    core::SendEvent(core::GetAppEventList(), kEvAppIdle, &flag);
    return flag;
  }
};

TEST_F(StatusLineTest, OneCreationPerIdentifierAcrossLines) {
  Focused("MAIN");
  TStatusLine* a = Line();
  TStatusLine* b = Line();
  a->Refresh();
  b->Refresh();
  a->StatusLineID.clear();
  a->Refresh();
  EXPECT_EQ(g_created["MAIN"], 1);
  EXPECT_EQ(a->Items, b->Items);
  ASSERT_NE(a->Items, nullptr);
  EXPECT_EQ(a->Items->Command, 100);
}

TEST_F(StatusLineTest, UnknownIdentifierIsAskedAgainAndShowsNoKeys) {
  Focused("NONE");
  TStatusLine* line = Line();
  line->Refresh();
  line->FindItems();
  EXPECT_EQ(line->Items, nullptr);
  EXPECT_EQ(g_created["NONE"], 2);
}

TEST_F(StatusLineTest, HelpContextPicksTheRangeThatHoldsIt) {
  TStatusDef* defs = NewStatusDef(1005, 1199, "FIRST", NewStatusDef(1200, 1200, "SECOND", nullptr));
  EXPECT_EQ(StatusLineIDFromHelpCtx(defs, 1200), "SECOND");
  EXPECT_EQ(StatusLineIDFromHelpCtx(defs, 1005), "FIRST");
  EXPECT_EQ(StatusLineIDFromHelpCtx(defs, 1201), "");
  // A view without an identifier of its own is answered from the line's definitions.
  TStatusLine* line = Line(defs);
  Focused("", 1200);
  line->Refresh();
  EXPECT_EQ(line->StatusLineID, "SECOND");
}

TEST_F(StatusLineTest, DraggingViewNamesTheDragIdentifier) {
  tView* v = Focused("MAIN");
  TStatusLine* line = Line();
  v->State |= sfDragging;
  line->Refresh();
  EXPECT_EQ(line->StatusLineID, "F28C1CF6O");
  ASSERT_NE(line->Items, nullptr);
  EXPECT_EQ(line->Items->Command, 102);
}

TEST_F(StatusLineTest, DrawsKeysWithHighlightAndDisabledColours) {
  Focused("MAIN");
  TStatusLine* line = Line();
  DisableCommands(CommandSet({101}));
  line->Refresh();
  // " F10 Меню  Alt+X Выход "; without an owner palette the menu entries map to 2..7.
  EXPECT_EQ(root->Chars(0, 24, 23), " F10 Меню  Alt+X Выход ");
  EXPECT_EQ(root->Attr(0, 24), 0x02);   // normal
  EXPECT_EQ(root->Attr(1, 24), 0x04);   // highlight
  EXPECT_EQ(root->Attr(5, 24), 0x02);
  EXPECT_EQ(root->Attr(10, 24), 0x03);  // disabled
  EXPECT_EQ(root->Attr(11, 24), 0x03);
}

TEST_F(StatusLineTest, EnabledKeyBecomesCommandDisabledKeyStaysAKey) {
  Focused("MAIN");
  TStatusLine* line = Line();
  line->Refresh();
  DisableCommands(CommandSet({101}));
  TEvent e = Key(kF10);
  line->HandleEvent(e);
  EXPECT_EQ(e.What, evCommand);
  EXPECT_EQ(e.Command, 100);
  e = Key(kAltX);
  line->HandleEvent(e);
  EXPECT_EQ(e.What, evKeyDown);
  // A click on a disabled key puts nothing either.
  root->Push(Mouse(evMouseUp, 12, 24));
  e = Mouse(evMouseDown, 12, 24);
  line->HandleEvent(e);
  EXPECT_TRUE(root->queue.empty());
  root->Push(Mouse(evMouseUp, 2, 24));
  e = Mouse(evMouseDown, 2, 24);
  line->HandleEvent(e);
  ASSERT_EQ(root->queue.size(), 1u);
  EXPECT_EQ(root->queue.front().Command, 100);
}

TEST_F(StatusLineTest, IdleRefreshesAtMostEvery200Ms) {
  platform::FakeClock clock;
  platform::ScopedEnv scoped(&clock);
  clock.SetTicks(1000);
  tView* v = Focused("MAIN");
  TStatusLine* line = Line();
  EXPECT_EQ(Idle(), 1);
  EXPECT_EQ(line->StatusLineID, "MAIN");
  v->StatusLineID = "OTHER";
  clock.Advance(199);
  Idle();
  EXPECT_EQ(line->StatusLineID, "MAIN");
  clock.Advance(1);
  EXPECT_EQ(Idle(), 1);
  EXPECT_EQ(line->StatusLineID, "OTHER");
}

// A screen someone may be looking at, as a terminal is, kept in memory.
class WatchedDevice : public tHeadlessDevice {
 public:
  WatchedDevice() : tHeadlessDevice(80, 25) {}
  bool Watched() const override { return true; }
};

// The 200 ms spare a terminal's user from a line redrawn on every idle round; a headless run
// (a script that reads the screen once the program rests) gets the line at once.
TEST_F(StatusLineTest, AHeadlessScreenFollowsTheFocusOnTheNextIdleRound) {
  platform::FakeClock clock;
  platform::ScopedEnv scoped(&clock);
  clock.SetTicks(1000);
  const struct {
    bool headless;
    const char* after_1ms;
  } cases[] = {{false, "MAIN"}, {true, "OTHER"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headless);
    std::unique_ptr<tCellWindow> window;
    if (c.headless) window = std::make_unique<tCellWindow>(std::make_unique<tHeadlessDevice>(80, 25));
    else window = std::make_unique<tCellWindow>(std::make_unique<WatchedDevice>());
    tView* v = Focused("MAIN");
    TStatusLine* line = Line();
    EXPECT_EQ(Idle(), 1);
    EXPECT_EQ(line->StatusLineID, "MAIN");
    v->StatusLineID = "OTHER";
    clock.Advance(1);
    Idle();
    EXPECT_EQ(line->StatusLineID, c.after_1ms);
    // Nothing changed: the round draws nothing, so the run may count as at rest.
    clock.Advance(1);
    EXPECT_EQ(Idle(), 0);
    DestroyView(line);
    DestroyView(v);
  }
}

TEST_F(StatusLineTest, KeyTypedBeforeTheRefreshUsesTheCurrentKeys) {
  platform::FakeClock clock;
  platform::ScopedEnv scoped(&clock);
  // A new line shows nothing until an idle refresh; a key typed ahead still counts.
  tView* v = Focused("MAIN");
  TStatusLine* line = Line();
  EXPECT_EQ(line->Items, nullptr);
  TEvent e = Key(kF10);
  line->HandleEvent(e);
  EXPECT_EQ(e.What, evCommand);
  EXPECT_EQ(e.Command, 100);
  // The focus moved to a view whose keys lack F10, with no idle refresh since: F10 stays a key.
  v->StatusLineID = "F28C1CF6O";
  e = Key(kF10);
  line->HandleEvent(e);
  EXPECT_EQ(e.What, evKeyDown);
  EXPECT_EQ(line->StatusLineID, "F28C1CF6O");
  EXPECT_EQ(g_created["MAIN"], 1);
}

class StatusLineStreamTest : public StatusLineTest {};

TEST_F(StatusLineStreamTest, StoresAnEmptyBlockAndReadsBothForms) {
  TStatusLine* line = Line();
  core::tRamStream s(64, 1024);
  line->Store(s);
  Bytes bytes = StreamBytes(s);
  Bytes view(bytes.begin(), bytes.end() - 5);
  EXPECT_EQ(Bytes(bytes.end() - 5, bytes.end()), (Bytes{0xFA, 0x01, 0x05, 0x00, 0xFB}));
  // The old form: two stored definitions with their keys, all read past.
  Bytes old = view;
  Bytes defs = {0x02, 0x00,                                       // two definitions
                0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 'F', '1', 0x00, 0x3B, 0x0A, 0x00,
                0x03, 0x00, 0x04, 0x00, 0x00, 0x00,
                0x77};
  old.insert(old.end(), defs.begin(), defs.end());
  for (const Bytes& form : {bytes, old}) {
    auto in = StreamOf(form);
    TStatusLine loaded;
    loaded.Load(*in);
    EXPECT_EQ(loaded.Width, 80);
    EXPECT_EQ(loaded.Defs, nullptr);
  }
  auto in = StreamOf(old);
  TStatusLine loaded;
  loaded.Load(*in);
  EXPECT_EQ(in->ReadU8(), 0x77);
  // Damaged: a key list that runs past the end.
  Bytes cut(old.begin(), old.end() - 10);
  auto bad = StreamOf(cut);
  TStatusLine broken;
  EXPECT_THROW(broken.Load(*bad), core::EStreamException);
}

TEST_F(StatusLineStreamTest, KeyListStreamForm) {
  const Bytes form = {0x02, 0x00, 0x03, '~', 'A', '~', 0x00, 0x1E, 0x0A, 0x00,
                      0x00, 0x00, 0x44, 0x0B, 0x00};
  auto in = StreamOf(form);
  TStatusItem* keys = LoadStatusKeys(*in);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->Text, "~A~");
  EXPECT_EQ(keys->KeyCode, 0x1E00);
  EXPECT_EQ(keys->Command, 10);
  ASSERT_NE(keys->Next, nullptr);
  EXPECT_FALSE(keys->Next->Shown);
  core::tRamStream out(64, 1024);
  StoreStatusKeys(out, keys);
  EXPECT_EQ(StreamBytes(out), form);
  DisposeStatusKeys(keys);
  auto empty = StreamOf({0x00, 0x00});
  EXPECT_EQ(LoadStatusKeys(*empty), nullptr);
}

}  // namespace
}  // namespace cellui

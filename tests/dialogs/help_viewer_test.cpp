// The help viewer and window: stepping through references, following them and coming back
// over the desktop's help stack, drawing, refolding, a failed read, the stored window.
#include "dialogs/help_viewer.h"

#include "core/memory_stream.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::KeyEv;

// Topic 1 holds three references on two lines; 2, 3 and 4 are the special topics.
constexpr char8_t kSourceText[] =
    u8".topic 1\n {один:5} и {два:6}\n далее {три:7}\n строка 3\n строка 4\n"
    u8".topic 2\n Нет предыдущей\n.topic 3\n Оглавление\n.topic 4\n О подсказке\n"
    u8".topic 5\n Пятая\n.topic 6\n Шестая\n.topic 7\n Седьмая\n";

std::string Compile() {
  core::tRamStream out(16, 1024);
  CompileHelpSource(std::string_view(reinterpret_cast<const char*>(kSourceText),
                                     sizeof kSourceText - 1),
                    out);
  std::string b(size_t(out.GetSize()), '\0');
  out.Seek(0);
  out.ReadRaw(b.data(), b.size());
  return b;
}

// A stream whose reads fail once asked to, as a failing device would.
class FailingStream : public core::tRamStream {
 public:
  FailingStream() : tRamStream(16, 1024) {}
  void Read(void* buffer, uint16_t count) override {
    if (fail) RaiseException(core::stError, 5);
    tRamStream::Read(buffer, count);
  }
  bool fail = false;
};

class HelpViewerTest : public testing_support::DialogsTest {
 protected:
  THelpFile* File(core::tStream* s = nullptr) {
    const std::string b = Compile();
    if (s == nullptr) s = new core::tRamStream(16, 1024);
    s->Write(b.data(), uint16_t(b.size()));
    s->Seek(0);
    return new THelpFile(s);
  }
  THelpWindow* Open(uint16_t topic, THelpFile* f = nullptr) {
    auto* w = new THelpWindow(f != nullptr ? f : File(), topic);
    cellui::Desktop()->InsertDesktop(w, false);
    return w;
  }
  static void Key(THelpViewer* v, uint16_t code) {
    TEvent e = KeyEv(code);
    v->HandleEvent(e);
  }
  static std::string Shown(THelpViewer* v) {
    return v->Topic()->GetLine(1);
  }
};

TEST_F(HelpViewerTest, TabAndShiftTabStepThroughReferencesAndWrap) {
  THelpViewer* v = Open(1)->Viewer;
  // Lines are " один и два", " далее три": references at (1,0), (8,0), (7,1).
  struct Step {
    uint16_t key;
    int selected;
    int32_t x, y;
  } steps[] = {{0x0F09, 1, 1, 0}, {0x0F09, 2, 8, 0}, {0x0F09, 3, 7, 1}, {0x0F09, 1, 1, 0},
               {0x0F00, 3, 7, 1}, {0x0F00, 2, 8, 0}, {0x0F00, 1, 1, 0}};
  for (const Step& s : steps) {
    Key(v, s.key);
    EXPECT_EQ(v->Selected, s.selected);
    EXPECT_EQ(v->CursorPos().X, s.x);
    EXPECT_EQ(v->CursorPos().Y, s.y);
  }
}

TEST_F(HelpViewerTest, FollowingAndComingBackUseTheHelpStack) {
  THelpViewer* v = Open(1)->Viewer;
  // Alt+F1 with an empty stack shows topic 2.
  Key(v, 0x6800);
  EXPECT_EQ(v->CurrentTopic, 2);
  EXPECT_EQ(Shown(v), " Нет предыдущей");
  v->SwitchToTopic(1);
  v->CurrentTopic = 1;
  Key(v, 0x0F09);
  Key(v, 0x0F09);
  Key(v, 0x1C0D);  // follows "два"
  EXPECT_EQ(v->CurrentTopic, 6);
  EXPECT_EQ(Shown(v), " Шестая");
  EXPECT_EQ(v->CursorPos().X, 0);
  Key(v, 0x5400);  // Shift+F1: the contents
  EXPECT_EQ(v->CurrentTopic, 3);
  TEvent help = testing_support::CommandEv(cellui::cmHelp);
  v->HandleEvent(help);
  EXPECT_EQ(v->CurrentTopic, 4);
  for (uint16_t back : {3, 6, 1, 2}) {
    Key(v, 0x6800);
    EXPECT_EQ(v->CurrentTopic, back);
  }
}

TEST_F(HelpViewerTest, TopicWithoutReferencesIgnoresTabAndEnter) {
  THelpViewer* v = Open(5)->Viewer;
  for (uint16_t key : {0x0F09, 0x0F00, 0x1C0D}) {
    Key(v, key);
    EXPECT_EQ(v->Selected, 0);
    EXPECT_EQ(v->CurrentTopic, 5);
  }
}

TEST_F(HelpViewerTest, ReferencesAreDrawnInTheirColours) {
  THelpWindow* w = Open(1);
  THelpViewer* v = w->Viewer;
  Key(v, 0x0F09);  // "один" selected
  v->DrawView();
  cellui::tPoint o;
  v->MakeGlobal({0, 0}, o);
  EXPECT_EQ(Row(o.X, o.Y, 11), " один и два");
  const uint8_t text = uint8_t(v->GetColor(1)), ref = uint8_t(v->GetColor(2)),
                sel = uint8_t(v->GetColor(3));
  EXPECT_NE(ref, sel);
  EXPECT_EQ(AttrAt(o.X, o.Y), text);
  EXPECT_EQ(AttrAt(o.X + 1, o.Y), sel);
  EXPECT_EQ(AttrAt(o.X + 8, o.Y), ref);
  EXPECT_EQ(AttrAt(o.X + 7, o.Y + 1), ref);
  // The cursor moved onto a reference selects it at the next draw.
  Key(v, 0x5000);
  Key(v, 0x7400);
  v->DrawView();
  EXPECT_EQ(v->DrawSelected, 3);
  // Palette 6, 7, 8 inside the window's "ABCDEFGH": the application's 70 to 72.
  EXPECT_EQ(text, cellui::TheApplication()->MapColor(70));
  EXPECT_EQ(sel, cellui::TheApplication()->MapColor(72));
}

TEST_F(HelpViewerTest, MovementKeysKeepTheCursorInTheText) {
  THelpViewer* v = Open(1)->Viewer;
  struct Step {
    uint16_t key;
    int32_t x, y;
  } steps[] = {
      {0x4800, 0, 0},  // Up at the top
      {0x4B00, 0, 0},  // Left at column 0
      {0x7400, 1, 0},  // Ctrl+Right: " один" starts at 1
      {0x7400, 6, 0},  // "и"
      {0x7400, 8, 0},  // "два"
      {0x7400, 1, 1},  // on to the next line: "далее"
      {0x7300, 8, 0},  // Ctrl+Left back across the line end
      {0x4F00, 10, 0}, // End: the last non-blank
      {0x4700, 1, 0},  // Home: the first non-blank
      {0x7600, 0, 3},  // Ctrl+PgDn: the last line
      {0x5000, 0, 3},  // Down at the last line
      {0x8400, 0, 0},  // Ctrl+PgUp
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    Key(v, s.key);
    EXPECT_EQ(v->CursorPos().X, s.x);
    EXPECT_EQ(v->CursorPos().Y, s.y);
  }
}

TEST_F(HelpViewerTest, ResizingRefoldsAndPutsTheCursorTopLeft) {
  THelpWindow* w = Open(1);
  THelpViewer* v = w->Viewer;
  Key(v, 0x5000);
  Key(v, 0x0F09);
  cellui::tRect r;
  v->GetBounds(r);
  r.B.X = int16_t(r.A.X + 30);
  v->ChangeBounds(r);
  EXPECT_EQ(v->Topic()->Width(), 30);
  EXPECT_EQ(v->Selected, 0);
  EXPECT_EQ(v->Cursor.X, 0);
  EXPECT_EQ(v->Cursor.Y, 0);
  EXPECT_EQ(v->CursorPos().Y, 0);
}

TEST_F(HelpViewerTest, EscAndTheCloseBroadcastPutBackClose) {
  THelpViewer* v = Open(1)->Viewer;
  for (TEvent e : {KeyEv(0x011B), testing_support::CommandEv(cmHelpClose, cellui::evBroadcast)}) {
    v->HandleEvent(e);
    TEvent got;
    app->GetPendingEvent(got);
    EXPECT_EQ(got.What, cellui::evCommand);
    EXPECT_EQ(got.Command, cellui::cmClose);
  }
}

TEST_F(HelpViewerTest, AReadFailureShowsItsErrorAndKeepsTheTopic) {
  auto* s = new FailingStream();
  THelpViewer* v = Open(1, File(s))->Viewer;
  s->fail = true;
  Key(v, 0x0F09);
  Key(v, 0x1C0D);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("Не хватает памяти"), std::string::npos);
  EXPECT_EQ(Shown(v), " один и два");
  s->fail = false;
}

TEST_F(HelpViewerTest, BadFilesAndTopicsAreRefusedAtCreation) {
  try {
    THelpViewer v(tRect{{0, 0}, {10, 5}}, nullptr, nullptr, nullptr, 1);
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка инициализации просмотрщика помощи: некорректный файл помощи");
  }
}

TEST_F(HelpViewerTest, WindowAnswersTheQuestionAndIsStoredWithoutItsViewer) {
  THelpWindow* w = Open(6);
  EXPECT_EQ(w->Title, "Подсказка");
  EXPECT_EQ(w->Width, 54);
  EXPECT_EQ(w->Height, 18);
  TEvent ask = testing_support::CommandEv(cmFindHelpWindow);
  cellui::Desktop()->HandleEvent(ask);
  EXPECT_EQ(ask.What, cellui::evNothing);

  // Stored: the same bytes as the bare window of the same place, then the topic.
  cellui::tWindow bare(tRect{{0, 0}, {54, 18}}, "Подсказка", 0);
  bare.Options = w->Options;
  bare.Palette = 2;
  bare.Left = w->Left;
  bare.Top = w->Top;
  bare.State = w->State;
  const testing_support::Bytes frame = StoredTail(bare, 0);
  testing_support::Bytes want = frame;
  want.push_back(6);
  want.push_back(0);
  EXPECT_EQ(StoredTail(*w, 0), want);
  EXPECT_EQ(w->Viewer->Owner, w);

  // Loaded again: with the help file at hand a viewer for topic 6.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  ASSERT_EQ(env.CreateDirectory("/d"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/APP.HLP", Compile()), 0u);
  HelpFileName() = "/d/APP.HLP";
  core::tRamStream s(16, 1024);
  s.Put(w);
  s.Seek(0);
  std::unique_ptr<core::tSObject> got(s.Get());
  auto* loaded = dynamic_cast<THelpWindow*>(got.get());
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->Viewer, nullptr);
  EXPECT_EQ(loaded->Viewer->CurrentTopic, 6);
  EXPECT_EQ(Shown(loaded->Viewer), " Шестая");
  HelpFileName().clear();
  got.release();
  cellui::DestroyView(loaded);
}

}  // namespace
}  // namespace dialogs

/*
 * Pins the bytes that views and histories write to a stream, and reads them back along with older
 * layouts and damaged input; the export base is tested at the end. Every view writes a common view
 * part first, so StoredFormTest cuts it off, compares the rest with a literal list, and puts the
 * same view part before a chosen tail to load it. Tail therefore has to run before LoadInto in
 * each test. The history tests work on one global store, and the export tests collect the imported
 * lines in a Recorder.
 */
#include "core/memory_stream.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::ViewTest;
using Bytes = std::vector<uint8_t>;

// The view part of a 10 x 2 view at (0, 0) with no options beyond the class's own is its
// first 30 bytes: only what follows it is checked here.
constexpr size_t kViewPart = 30;

class StoredFormTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitApplicationUnit();
  }
  // The base goes down first here, unlike in the fixtures below, so its clean-up still finds the
  // unit running.
  void TearDown() override {
    ViewTest::TearDown();
    DoneApplicationUnit();
  }
  Bytes Tail(tView& v) {
    core::tRamStream s(64, 1024);
    v.Store(s);
    Bytes all = StreamBytes(s);
    // Kept for LoadInto, which needs a valid view part in front of the bytes under test.
    view_part_.assign(all.begin(), all.begin() + kViewPart);
    return Bytes(all.begin() + kViewPart, all.end());
  }
  // Loads the view part followed by the given bytes.
  template <class T>
  void LoadInto(T& v, const Bytes& tail) {
    Bytes b = view_part_;
    b.insert(b.end(), tail.begin(), tail.end());
    auto s = StreamOf(b);
    v.Load(*s);
  }
  Bytes view_part_;
};

// Shared by the views here, since kViewPart and the saved view part count on this size and place.
const tRect kBox{{0, 0}, {10, 2}};

TEST_F(StoredFormTest, Button) {
  tButton b(kBox, "~O~K", cmOK, bfDefault);
  // A length byte, the caption, then the command as a word with its low byte first: cmOK is 0x0A
  // 0x00.
  const Bytes tail = {0x04, '~', 'O', '~', 'K', 0x0A, 0x00, 0x01, 0x01};
  EXPECT_EQ(Tail(b), tail);
  tButton loaded;
  LoadInto(loaded, tail);
  EXPECT_EQ(loaded.Caption, "~O~K");
  EXPECT_EQ(loaded.Command, cmOK);
  EXPECT_TRUE(loaded.IsDefault);
  tButton broken;
  // The length byte promises four characters and only two follow, so the load runs off the end and
  // throws.
  EXPECT_THROW(LoadInto(broken, Bytes(tail.begin(), tail.begin() + 3)), core::EStreamException);
}

TEST_F(StoredFormTest, StaticTextBlockAndOldForm) {
  tStaticText t(kBox, "Hi");
  // A block: 0xFA, the version, its size as a word, 0xFB, then the content. The size counts the
  // whole block: 5 bytes of head, 4 of text length and 2 of text make 0x0B.
  const Bytes v1 = {0xFA, 0x01, 0x0B, 0x00, 0xFB, 0x02, 0x00, 0x00, 0x00, 'H', 'i'};
  EXPECT_EQ(Tail(t), v1);
  struct Case {
    Bytes tail;
    std::string text;
  };
  const Case cases[] = {
      {v1, "Hi"},
      {{0x02, 'O', 'k'}, "Ok"},                                     // before blocks
      {{0xFA, 0x07, 0x07, 0x00, 0xFB, 0x01, 0x02}, "keep"},         // unknown version skipped
  };
  for (const Case& c : cases) {
    // Starts with a text of its own, so that the version 7 case can show it untouched: its size of
    // 7 covers the head and two content bytes, which are passed over.
    tStaticText loaded(kBox, "keep");
    LoadInto(loaded, c.tail);
    EXPECT_EQ(loaded.Text, c.text);
  }
  tStaticText broken;
  // The text length says 0x40 in a block of 11 bytes, and no text follows.
  EXPECT_THROW(LoadInto(broken, Bytes{0xFA, 0x01, 0x0B, 0x00, 0xFB, 0x40, 0x00, 0x00, 0x00}),
               core::EStreamException);
}

TEST_F(StoredFormTest, ParamTextAndLabel) {
  tParamText p(kBox, "%d%%", 1);
  // The block's size of 0x0D ends after the four characters of the format; the parameter count of
  // 1 is a word behind the block. The label likewise keeps two bytes behind its own.
  EXPECT_EQ(Tail(p), (Bytes{0xFA, 0x01, 0x0D, 0x00, 0xFB, 0x04, 0x00, 0x00, 0x00, '%', 'd', '%',
                            '%', 0x01, 0x00}));
  // Eight bytes for the single parameter; the length of the format does not count.
  EXPECT_EQ(p.DataSize(), 8);
  const tParam params[] = {int64_t(7)};
  p.SetData(params);
  std::string text;
  p.GetText(text);
  EXPECT_EQ(text, "7%");
  tLabel l(kBox, "~N~", nullptr);
  EXPECT_EQ(Tail(l), (Bytes{0xFA, 0x01, 0x0C, 0x00, 0xFB, 0x03, 0x00, 0x00, 0x00, '~', 'N', '~',
                            0x00, 0x00}));
}

TEST_F(StoredFormTest, ClusterBlockOldFormAndDamage) {
  tRadioButtons c(kBox, NewSItem("A", NewSItem("B", nullptr)));
  c.Value = 1;
  c.CursorItem = 1;
  // Value and cursor item are words, followed by the mask of enabled items in four bytes. The list
  // has its count, its limit and a zero word before the strings, each with a length byte.
  const Bytes v1 = {0xFA, 0x01, 0x18, 0x00, 0xFB, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF,
                    0xFF, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 'A',  0x01, 'B',  0x00};
  EXPECT_EQ(Tail(c), v1);
  // The older layout has no block head and no mask, so a loaded cluster must come out with all
  // items enabled.
  const Bytes old = {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00,
                     0x01, 'A',  0x01, 'B',  0x00};
  for (const Bytes& form : {v1, old}) {
    tRadioButtons loaded;
    LoadInto(loaded, form);
    EXPECT_EQ(loaded.Items, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(loaded.Value, 1);
    EXPECT_EQ(loaded.EnabledMask, 0xFFFFFFFFu);
  }
  Bytes damaged = old;
  // Index 4 is the low byte of the count, behind the words for value and cursor: 48 items against
  // a limit of 2.
  damaged[4] = 0x30;  // a count above the limit
  tRadioButtons broken;
  EXPECT_THROW(LoadInto(broken, damaged), core::EStreamException);
}

TEST_F(StoredFormTest, InputLineAndBackground) {
  tInputLine line(kBox, 10);
  line.fSetData("abc");
  line.CursorPos = 3;
  line.SelectionEnd = 3;
  const Bytes tail = {0x0A, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
                      0x03, 'a',  'b',  'c'};
  EXPECT_EQ(Tail(line), tail);
  // A stored text longer than its maximum is cut.
  Bytes longer = tail;
  // The first word is the maximum length. Lowered to 2 it cuts "abc" to "ab", and the stored
  // cursor of 3 has to come back inside the shorter text.
  longer[0] = 2;
  tInputLine loaded;
  LoadInto(loaded, longer);
  EXPECT_EQ(loaded.Data, "ab");
  EXPECT_LE(loaded.CursorPos, 2);
  TBackground bg(kBox, char(0xB0));
  EXPECT_EQ(Tail(bg), (Bytes{0xB0}));
}

TEST_F(StoredFormTest, StreamIdsAreRegistered) {
  // Asks only that some class in the list carries each number, not which one.
  for (uint16_t id : {10, 11, 12, 13, 14, 15, 17, 18, 20, 30, 42, 10011}) {
    bool found = false;
    for (const core::TMetaClass* m :
         {tDialog::StaticClass(), tInputLine::StaticClass(), tButton::StaticClass(),
          tCluster::StaticClass(), tRadioButtons::StaticClass(), tCheckBoxes::StaticClass(),
          tStaticText::StaticClass(), tLabel::StaticClass(), tParamText::StaticClass(),
          TBackground::StaticClass(), TStatusLine::StaticClass(), tHistoryObject::StaticClass()})
      found |= m->type_id == id;
    EXPECT_TRUE(found) << id;
  }
  // Through the registry: a button written by Put comes back by Get.
  tButton b(kBox, "X", 100, 0);
  core::tRamStream s(64, 1024);
  s.Put(&b);
  // Put leaves the position behind the button, so the stream goes back to the start before Get.
  s.Seek(0);
  core::tSObject* back = s.Get();
  ASSERT_NE(dynamic_cast<tButton*>(back), nullptr);
  // Get made a new object which belongs to the test; b is a separate one.
  DestroyView(static_cast<tView*>(back));
}

// ---- Histories --------------------------------------------------------------------------

class HistoryTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitHistory();
  }
  void TearDown() override {
    DoneHistory();
    ViewTest::TearDown();
  }
};

// Adding "A" again moves it to the front of list 5 instead of storing it twice, so A, B, A leaves
// A, B. The empty text is not stored, and an index past the end gives an empty string.
TEST_F(HistoryTest, NewestFirstOneEntryPerTextListsApart) {
  HistoryAdd(5, "A");
  HistoryAdd(6, "X");
  HistoryAdd(5, "B");
  HistoryAdd(5, "A");
  HistoryAdd(5, "");
  EXPECT_EQ(HistoryCount(5), 2);
  EXPECT_EQ(HistoryStr(5, 0), "A");
  EXPECT_EQ(HistoryStr(5, 1), "B");
  EXPECT_EQ(HistoryStr(5, 2), "");
  EXPECT_EQ(HistoryStr(6, 0), "X");
  HistoryDelete(5, "A");
  EXPECT_EQ(HistoryStr(5, 0), "B");
}

TEST_F(HistoryTest, StoredFormsAndTheOldLayout) {
  tHistoryObject entry(5, "ab");
  core::tRamStream e(64, 1024);
  entry.Store(e);
  // The list number, the length and the text, with no view part in front.
  EXPECT_EQ(StreamBytes(e), (Bytes{0x05, 0x02, 'a', 'b'}));
  HistoryAdd(5, "x");
  core::tRamStream s(64, 1024);
  StoreHistory(s);
  Bytes stored = StreamBytes(s);
  const Bytes head = {0xFF, 0xFF, 0xD4, 0x02, 0x96, 0x49, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 11};
  ASSERT_GT(stored.size(), head.size());
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + long(head.size())), head);
  // The entry is preceded by its class name with a length of 14; then come list 5, length 1 and
  // the text. Only the head and this tail are compared, not the bytes between.
  const Bytes tail = {0xFF, 0xFF, 14, 't', 'H', 'i', 's', 't', 'o', 'r', 'y', 'O', 'b',
                      'j', 'e', 'c', 't', 0x05, 0x01, 'x'};
  EXPECT_EQ(Bytes(stored.end() - long(tail.size()), stored.end()), tail);
  // Emptied first, so that "x" can only come from the stream.
  ClearHistory();
  auto in = StreamOf(stored);
  LoadHistory(*in);
  EXPECT_EQ(HistoryStr(5, 0), "x");
  // The old layout: size, a skipped byte, then per entry a skipped byte and the entry.
  const Bytes old = {0x0A, 0x00, 0x00, 0x00, 0x05, 0x01, 'p', 0x00, 0x06, 0x02, 'q', 'r'};
  ClearHistory();
  auto o = StreamOf(old);
  LoadHistory(*o);
  EXPECT_EQ(HistoryStr(5, 0), "p");
  EXPECT_EQ(HistoryStr(6, 0), "qr");
  // A size that claims more than the entries hold stops at the block's end.
  const Bytes lying = {0x06, 0x00, 0x00, 0x00, 0x05, 0x01, 'p', 0x00, 0x06, 0xF0, 'q'};
  // The size of 6 reaches only to the skipped byte of the second entry, whose length of 0xF0 has a
  // single character behind it. The first entry is kept and the second is not taken.
  ClearHistory();
  auto l = StreamOf(lying);
  LoadHistory(*l);
  EXPECT_EQ(HistoryCount(5), 1);
  EXPECT_EQ(HistoryCount(6), 0);
}

TEST_F(HistoryTest, EmptyCollectionRoundTrip) {
  core::tRamStream s(64, 1024);
  StoreHistory(s);
  auto in = StreamOf(StreamBytes(s));
  // Added after the store, so it must be gone once the empty collection is loaded: loading
  // replaces the lists and does not add to them.
  HistoryAdd(1, "gone");
  LoadHistory(*in);
  EXPECT_EQ(HistoryCount(1), 0);
}

// ---- Export base ------------------------------------------------------------------------

class Recorder : public tExport {
 public:
  bool ImportChar(std::string_view text) override {
    // Copies the text, since a string_view may point into a buffer that is used again for the next
    // line.
    got.emplace_back(text);
    return true;
  }
  void CloseImport(intptr_t, intptr_t) override {}
  std::string GetInName() override { return "rec"; }
  std::string Name() override { return "Rec"; }
  std::vector<std::string> got;
};

class ExportTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitExportUnit();
  }
  void TearDown() override {
    DoneExportUnit();
    ViewTest::TearDown();
  }
};

TEST_F(ExportTest, ImportAddsLineEnds) {
  Recorder r;
  r.Import("x");
  // A line that already has its end must not get a second one.
  r.Import("y\r\n");
  EXPECT_EQ(r.got, (std::vector<std::string>{"x\r\n", "y\r\n"}));
}

TEST_F(ExportTest, ImportStreamReadsFromTheStartAndRestoresThePosition) {
  Recorder r;
  core::tRamStream s(64, 1024);
  const std::string text = "one\r\ntwo\r\nend";
  s.WriteRaw(text.data(), text.size());
  // Position 5 is the start of "two". The import must begin at 0 all the same and put the 5 back.
  // Unlike Import, it hands on the last piece "end" without adding a line end.
  s.Seek(5);
  EXPECT_TRUE(r.ImportStream(&s));
  EXPECT_EQ(r.got, (std::vector<std::string>{"one\r\n", "two\r\n", "end"}));
  EXPECT_EQ(s.GetPos(), 5);
  EXPECT_TRUE(r.Completed);
}

TEST_F(ExportTest, ImportStreamHandsOnLinesThatCrossItsReadBlocks) {
  // Lines of every length up to 300 000 bytes, the last without its line feed; the stream
  // is read 65,520 bytes at a time.
  for (const size_t last : {size_t{0}, size_t{1}, size_t{70000}}) {
    std::vector<std::string> lines;
    // Lengths include the line feed. The first two lines, 1 and 65519, end exactly at a block's
    // edge; the one of 131041 is longer than two blocks. Each line has its own letter, so pieces
    // joined wrongly would show.
    for (size_t length : {size_t{1}, size_t{65519}, size_t{3}, size_t{131041}, size_t{65520}})
      lines.push_back(std::string(length - 1, char('a' + lines.size())) + "\n");
    // With 0 the text ends in a line feed, and no empty piece may follow it; 70000 is an
    // unfinished line longer than a block.
    if (last > 0) lines.push_back(std::string(last, 'z'));
    std::string text;
    for (const std::string& l : lines) text += l;
    core::tRamStream s(64, 8192);
    s.WriteRaw(text.data(), text.size());
    Recorder r;
    EXPECT_TRUE(r.ImportStream(&s));
    EXPECT_EQ(r.got, lines) << last;
    // WriteRaw left the position at the end, and that is where it has to be again.
    EXPECT_EQ(s.GetPos(), int32_t(text.size()));
  }
}

TEST_F(ExportTest, CancelLateStillCountsAsCompleted) {
  Recorder r;
  // Cancels at each step, so both calls return false and only Completed tells them apart: set at
  // 0.95, cleared again at 0.5.
  core::InstallEventHandler(&r, kEvExportStep, core::Proc2EventHandler([](core::tEventCall& call) {
    static_cast<tEvent_ExportStep*>(call.Data)->Cancelled = 1;
    call.Handled = true;
  }));
  EXPECT_FALSE(r.StepProgress(0.95f));
  EXPECT_TRUE(r.Completed);
  EXPECT_FALSE(r.StepProgress(0.5f));
  EXPECT_FALSE(r.Completed);
}

TEST_F(ExportTest, MasterFindsByExactName) {
  // The creator fills the master with a new Recorder, whose name is "Rec"; the lookup must respect
  // its capital.
  RegisterExportCreator([](tAbsExpMaster* m) { m->Insert(new Recorder); });
  auto* master = new tAbsExpMaster;
  SetExportMaster(master);
  EXPECT_NE(master->GetFromName("Rec"), nullptr);
  EXPECT_EQ(master->GetFromName("rec"), nullptr);
  // Ends the unit and starts it again, so that a fresh master has no "Rec" to find and TearDown
  // still has a running unit to end.
  DoneExportUnit();
  InitExportUnit();
  tAbsExpMaster empty;
  EXPECT_EQ(empty.GetFromName("Rec"), nullptr);
}

}  // namespace
}  // namespace cellui

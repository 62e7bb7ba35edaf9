// Browser preparation over MORVINA's persons: the stored description byte for byte, the
// departments joined once, titles and shown columns, preparing once, tables the session may
// not use left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/embedded_resources.h"
#include "core/short_strings.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using requests::testing::Bytes;
using cellui::tRect;
using cellui::testing_support::TestRoot;

// Checks how a stored browser description is streamed and how it changes a browser over the PERS
// table. Strings and Info build the description from plain lists, and the fixture puts a
// tZnBrowser in a window of a test root. One test sends the description through Stored and Loaded;
// the others apply it, by registered name or directly, and read back the merged tables and
// headings. A description registered as a resource is unregistered before the test ends, since a
// local variable owns it.
core::tStringCollection* Strings(const std::vector<std::string>& texts) {
  auto* c = new core::tStringCollection(4, 4);
  for (const std::string& t : texts) {
    core::PString item = core::NewShortStr(t);
    // A negative result means the collection did not take the string, so the copy still belongs to
    // this function and has to be released here.
    if (c->Insert(const_cast<uint8_t*>(item)) < 0) core::DisposeShortStr(item);
  }
  return c;
}

// An empty list leaves its pointer null instead of making an empty collection, which is how the
// tests describe an absent part. A merge item reads field~table; a title item is the field name, a
// zero byte and the heading.
tPrepBrwInfo* Info(std::vector<std::string> merges, std::vector<std::string> titles,
                   std::vector<std::pair<std::string, uint8_t>> shows, int32_t block) {
  auto* info = new tPrepBrwInfo();
  if (!merges.empty()) info->MergeItems = Strings(merges);
  if (!titles.empty()) info->Titles = Strings(titles);
  if (!shows.empty()) {
    info->ShowItems = new core::tCollection(4, 4);
    for (auto& [name, width] : shows) info->ShowItems->Insert(new tShowListItem(name, width));
  }
  info->BlockCursor = block;
  return info;
}

class PrepBrwTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {60, 12}}, "PERS", 0);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    brw = new tZnBrowser(tRect{{1, 1}, {59, 11}}, h, v, db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the views go while the database they show is still open.
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  // Shown positions run from 1, and GetColNum turns a position into the column number that
  // GetColName needs. The result is the heading, so a titled field comes back as Ф.И.О. and not as
  // Фамилия.
  std::vector<std::string> ColumnNames() {
    std::vector<std::string> names;
    for (int c = 1; c <= brw->ColCount(); ++c) names.push_back(brw->GetColName(brw->GetColNum(c)));
    return names;
  }

  TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  tZnBrowser* brw = nullptr;
};

TEST_F(PrepBrwTest, TheStoredDescription) {
  // The length is passed because a plain literal would end at the zero byte: 7 characters of field
  // name, the zero and 6 of heading make 14, at one byte per character.
  core::Owned<tPrepBrwInfo> info(Info({"КодОтдела~DEPT"}, {std::string("Фамилия\0Ф.И.О.", 14)},
                                      {{"Фамилия", 12}}, 1));
  const Bytes stored = Stored(info.get());
  // The head, the class by its name, then the three collections and the mode.
  const Bytes expected = [] {
    Bytes b = requests::testing::GraphHead();
    auto add = [&](std::initializer_list<int> bytes) {
      for (int x : bytes) b.push_back(uint8_t(x));
    };
    auto text = [&](const std::string& t) {
      b.push_back(uint8_t(t.size()));
      b.insert(b.end(), t.begin(), t.end());
    };
    add({0xFF, 0xFF});
    text("tPrepBrwInfo");
    for (const std::string& item : {std::string("КодОтдела~DEPT"), std::string("Фамилия\0Ф.И.О.", 14)}) {
      add({0xFF, 0xFF});
      text("tStringCollection");
      // Three 16-bit numbers, low byte first: one item, then the 4 and 4 the collection was
      // constructed with.
      add({1, 0, 4, 0, 4, 0});
      text(item);
      add({0});  // no duplicates
    }
    add({0xFF, 0xFF});
    text("tCollection");
    add({1, 0, 4, 0, 4, 0});
    add({0xFF, 0xFF});
    text("tShowListItem");
    text("Фамилия");
    add({12});
    add({1, 0, 0, 0});
    return b;
  }();
  EXPECT_EQ(stored, expected);
  core::Owned<tPrepBrwInfo> back = Loaded<tPrepBrwInfo>(stored);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Stored(back.get()), stored);
  // Every collection may be absent.
  core::Owned<tPrepBrwInfo> empty(Info({}, {}, {}, -3));
  core::Owned<tPrepBrwInfo> empty_back = Loaded<tPrepBrwInfo>(Stored(empty.get()));
  ASSERT_NE(empty_back, nullptr);
  EXPECT_EQ(empty_back->MergeItems, nullptr);
  EXPECT_EQ(empty_back->ShowItems, nullptr);
  EXPECT_EQ(empty_back->BlockCursor, -3);
  // Cut anywhere, or a show item that is not one: the stream error.
  for (size_t cut = 9; cut < stored.size(); ++cut)
    EXPECT_THROW(Loaded<tPrepBrwInfo>(Bytes(stored.begin(), stored.begin() + long(cut))),
                 core::EStreamException)
        << cut;
  core::Owned<tPrepBrwInfo> odd(Info({}, {}, {}, 0));
  // The collection itself is well formed but holds a string where a tShowListItem is expected, so
  // the loader has to check the kind of object too.
  odd->ShowItems = Strings({"x"});
  EXPECT_THROW(Loaded<tPrepBrwInfo>(Stored(odd.get())), core::EStreamException);
}

TEST_F(PrepBrwTest, JoinsTitlesAndColumnsOnce) {
  // The first merge item joins DEPT, the second repeats it in lower case, the third names a
  // missing field and the fourth a missing table. The last three must be passed over without
  // stopping the preparation.
  core::Owned<tPrepBrwInfo> info(Info({"КодОтдела~DEPT", "КодОтдела~dept", "Нет~DEPT", "КодОтдела~НЕТ"},
                                      {std::string("Фамилия\0Ф.И.О.", 14)},
                                      {{"Фамилия", 12}, {"Нет", 5}, {"Название", 0}}, 0));
  core::RegisterObjectResource("PrepBrw|Лица", info.get());
  ASSERT_TRUE(PrepareBrowserAs(brw, "Лица"));
  ASSERT_EQ(brw->GetData()->MergedTables().size(), 1u) << "the item given twice joins once";
  EXPECT_EQ(brw->GetData()->MergedTables()[0]->DataFName(), "DEPT");
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"Ф.И.О.", "Название"}));
  EXPECT_EQ(brw->GetColSize(1), 12);
  EXPECT_TRUE(IsBrowserPrepared(brw));
  EXPECT_FALSE(PrepareBrowserAs(brw, "Лица")) << "prepared once";
  EXPECT_FALSE(PrepareBrowserAs(brw, "Нет такого"));
  core::UnregisterResource("PrepBrw|Лица", core::kObjectResourceType);
}

// When none of the show items is known, the browser keeps its earlier columns instead of ending up
// with none, and it still counts as prepared.
TEST_F(PrepBrwTest, ShowItemsTheTableLacksChangeNothing) {
  const std::vector<std::string> before = ColumnNames();
  core::Owned<tPrepBrwInfo> info(Info({}, {}, {{"Нет", 5}, {"Тоже нет", 0}}, 0));
  PrepareBrowser(brw, *info);
  EXPECT_EQ(ColumnNames(), before);
  EXPECT_TRUE(IsBrowserPrepared(brw));
}

TEST_F(PrepBrwTest, OnlyTablesTheMainDatabaseDescribesAndTheSessionMayUseAreJoined) {
  EXPECT_TRUE(SubAccessible("dept")) << "by the name in upper case";
  EXPECT_FALSE(SubAccessible("НЕТ"));
  core::Owned<tPrepBrwInfo> info(Info({"КодОтдела~НЕТ"}, {}, {}, 0));
  PrepareBrowser(brw, *info);
  EXPECT_TRUE(brw->GetData()->MergedTables().empty());
  // A table open to sessions of a lower level than this one's is not joined either.
  tDynBrowserServices services;
  // DEPT was accessible at the start of the test. Its level is asserted to be below 5, so the
  // refusal that follows comes from the session's level and not from an unknown name.
  services.AccessLevel = [] { return uint8_t(5); };
  ScopedDynBrowserServices level_5(services);
  ASSERT_LT(db_->Schema()->FindSubSchemaAddr("DEPT")->GetSubSchemaAccessLevel(), 5);
  EXPECT_FALSE(SubAccessible("DEPT"));
  core::Owned<tPrepBrwInfo> departments(Info({"КодОтдела~DEPT"}, {}, {}, 0));
  PrepareBrowser(brw, *departments);
  EXPECT_TRUE(brw->GetData()->MergedTables().empty());
}

TEST_F(PrepBrwTest, AValueListsPreparationStepPreparesItsTableBrowser) {
  core::Owned<tPrepBrwInfo> info(Info({}, {std::string("Фамилия\0Ф.И.О.", 14)}, {{"Фамилия", 0}}, 0));
  core::RegisterObjectResource("PrepBrw|Лица", info.get());
  auto* list = new tZnValueListBrowser(tRect{{1, 1}, {59, 11}}, nullptr, nullptr,
                                       db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  win->Insert(list);
  core::Owned<dialogs::tDBList> element(new dialogs::tDBList("Лица"));
  element->PrepareName = "Лица";
  element->PrepareBrowser(list);
  // The preparation lands on the browser inside the list. It has one column because the
  // description shows one field.
  EXPECT_TRUE(IsBrowserPrepared(list->Browser()));
  EXPECT_EQ(list->Browser()->ColCount(), 1);
  EXPECT_EQ(list->Browser()->GetColName(list->Browser()->GetColNum(1)), "Ф.И.О.");
  core::UnregisterResource("PrepBrw|Лица", core::kObjectResourceType);
}

}  // namespace
}  // namespace browsers

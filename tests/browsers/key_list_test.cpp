// The key list of the browser dialogs: the elements of a record's fields and their texts, and
// the viewer's keys (search by typing, sideways scrolling, carrying an element with Shift).
#include "browsers/key_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "dblayer/dblayer.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::ViewTest;

std::vector<std::string> Texts(const tKeyList& list) {
  std::vector<std::string> out;
  for (const tKeyElem& e : list) out.push_back(e.Text);
  return out;
}

// A record of the users' table: a key name, a password, an aliased date and a plain note.
std::unique_ptr<dblayer::tRecord> UsersRecord() {
  // Fields are numbered from 1 in the order they are added, and the calls below use those numbers:
  // 3 is the date with its alias.
  auto rec = std::make_unique<dblayer::tRecord>(5, "USERS", "USERS");
  rec->AddField(dblayer::ftAsciz, 20, "Имя");
  rec->AddField(dblayer::ftAsciz, 20, "ЛичнПароль");
  rec->AddField(dblayer::ftDate, 0, "ДатаВх", "Дата входа");
  rec->AddField(dblayer::ftAsciz, 30, "Заметка");
  rec->SetAlias(3, "Вход", "Дата входа");
  // 0x3000 holds both 0x1000 and 0x2000, and one shared bit is enough to pass, so these fields
  // pass either filter. The note, with 0x0008, needs a filter that has that bit.
  rec->SetSpecific(1, 0x3000);
  rec->SetSpecific(2, 0x3000);
  rec->SetSpecific(3, 0x1000);
  rec->SetSpecific(4, 0x0008);
  return rec;
}

TEST(KeyCollectionTest, FieldsPassTheFiltersAndReadAsTheDialogsShowThem) {
  auto rec = UsersRecord();
  struct Case {
    uint32_t flags;
    uint16_t parts;
    uint8_t mode;
    std::vector<std::string> texts;
  };
  // Sorting leaves the two leading mark characters out: character 9 is below the space, so
  // comparing whole texts would put the marked name first, yet its letters keep it last.
  const Case cases[] = {
      // The password's flags pass too, yet it is never listed.
      {0x1000, kPartOwn, 0, {"Вход (ДатаВх) \"Дата входа\"", "Имя"}},
      {0x2000, kPartOwn, 1, {"Имя"}},
      {0x1008, kPartOwn, 0, {"Вход (ДатаВх) \"Дата входа\"", "Заметка", "Имя"}},
      // Marked: the key field with character 9, sorted after the mark.
      {0x1008, kPartOwn, 2, {"  Вход (ДатаВх) \"Дата входа\"", "  Заметка", "\t Имя"}},
      {0x1000, kPartJoined, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.flags << " part " << c.parts << " mode " << int(c.mode));
    const tKeyList list = GetKeyCollection(rec.get(), c.flags, c.parts, c.mode);
    EXPECT_EQ(Texts(list), c.texts);
  }
  const tKeyList list = GetKeyCollection(rec.get(), 0x1000, kPartOwn | kPartJoined, 0);
  ASSERT_EQ(list.size(), 2u);
  // The element keeps the field's number, 1, though sorting put it second in the list, and it
  // carries the field's full flags, not just the bit that matched.
  EXPECT_EQ(list[1].Field, 1);
  EXPECT_EQ(list[1].Flags, 0x3000u);
  EXPECT_EQ(list[1].Part, kPartOwn);
  EXPECT_TRUE(list[1].Info.empty());
}

TEST(KeyCollectionTest, AJoinedPartsFieldsNameTheFieldThatJoinsThem) {
  auto* pers = new dblayer::tRecord(2, "PERS", "PERS");
  pers->AddField(dblayer::ftAsciz, 20, "Фамилия");
  pers->AddField(dblayer::ftLongInt, 0, "КодОтдела");
  pers->SetSpecific(1, 0x1000);
  pers->SetSpecific(2, 0x1000 | dblayer::kSpecRefField);
  auto* dept = new dblayer::tRecord(2, "DEPT", "DEPT");
  dept->AddField(dblayer::ftLongInt, 0, "КодОтдела");
  dept->AddField(dblayer::ftAsciz, 30, "Название");
  dept->SetSpecific(1, 0x1000 | dblayer::kSpecRefField);
  dept->SetSpecific(2, 0x1000);
  // The order of the AddData calls matters: the fields of the first record are the own part, those
  // of the second the joined part.
  core::Owned<dblayer::tGRecord> merged(new dblayer::tGRecord(4));
  merged->AddData(pers);
  merged->AddData(dept);
  // The bracketed name is the field of PERS marked kSpecRefField. The field of the same name in
  // DEPT gets the bracket too, which tells the two apart in a common list.
  EXPECT_EQ(Texts(GetKeyCollection(merged.get(), 0x1000, kPartJoined, 0)),
            (std::vector<std::string>{"КодОтдела [КодОтдела]", "Название [КодОтдела]"}));
  const tKeyList all = GetKeyCollection(merged.get(), 0x1000, kPartOwn | kPartJoined, 0);
  EXPECT_EQ(Texts(all), (std::vector<std::string>{"КодОтдела", "КодОтдела [КодОтдела]",
                                                  "Название [КодОтдела]", "Фамилия"}));
  // Field numbers run on through the parts: the 2 fields of PERS and the second one of DEPT give
  // 4.
  EXPECT_EQ(all[2].Field, 4);
  EXPECT_EQ(all[2].Part, kPartJoined);
}

class KeyListViewerTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitBrowsers();
    // The field number is the size before the addition plus one, so the elements get 1 to 7, and
    // the two equal texts differ in it: 3 and 4.
    for (const char* text : {"Адрес", "Возраст", "Имя", "Имя", "Код", "Кодировка", "Фамилия"})
      list.push_back({uint16_t(list.size() + 1), text, 0x1000, kPartOwn, {}});
    viewer = new tKeyListViewer(tRect{{0, 0}, {20, 5}}, nullptr, nullptr, &list);
    root->Insert(viewer);
    viewer->Select();
    // Info carries a pointer to the focused element; its text is copied while the broadcast is
    // still being handled.
    watcher = std::make_unique<testing_support::Hook>([this](core::tEventCall& call) {
      auto* e = static_cast<cellui::TEvent*>(call.Data);
      if (e->What == cellui::evBroadcast && e->Command == cmKeyElemFocused)
        focused.push_back(reinterpret_cast<tKeyElem*>(e->Info)->Text);
      core::PassEvent(call);
    });
    core::InstallEventHandler(root, cellui::kEvViewHandleEvent, watcher->Handler());
  }
  void TearDown() override {
    // The handler is taken off while both root and the watcher it belongs to still exist.
    core::RemoveEventHandler(root, cellui::kEvViewHandleEvent, watcher->Handler());
    DoneBrowsers();
    ViewTest::TearDown();
  }
  // The key goes straight to the viewer, past the root's queue, so its effect can be checked at
  // once.
  void Press(uint16_t key, uint16_t shift = 0) {
    cellui::TEvent e = Key(key, shift);
    viewer->HandleEvent(e);
  }
  std::string Focused() { return viewer->Elements[size_t(viewer->FocusedItem)].Text; }

  tKeyList list;
  tKeyListViewer* viewer = nullptr;
  std::unique_ptr<testing_support::Hook> watcher;
  std::vector<std::string> focused;
};

TEST_F(KeyListViewerTest, TypingFocusesTheFirstFieldOfThePrefix) {
  EXPECT_EQ(viewer->Elements.size(), 7u) << "duplicate texts are both kept";
  struct Step {
    uint16_t key;
    const char* focused;
    uint16_t prefix;
  };
  // Case is ignored, and the prefix grows only with a letter that still finds a text: "коди" has
  // 4, the x is not added, and Back cuts it to "код", whose first match is "Код" again.
  const Step steps[] = {
      {uint8_t('к'), "Код", 1},       {uint8_t('О'), "Код", 2},       {uint8_t('д'), "Код", 3},
      {uint8_t('и'), "Кодировка", 4}, {uint8_t('x'), "Кодировка", 4},  // no such field: stays
      {cellui::kbBack, "Код", 3},     {cellui::kbBack, "Код", 2},
  };
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Focused(), s.focused) << int(s.key);
    EXPECT_EQ(viewer->SearchLen, s.prefix) << int(s.key);
  }
  // Moving the focus ends the search.
  Press(cellui::kbUp);
  EXPECT_EQ(viewer->SearchLen, 0);
  EXPECT_EQ(focused.back(), "Имя") << "the owner hears of every focus";
}

// Each press swaps the focused element with the one below it, so after three the first element has
// reached index 3 and the three it passed have moved up by one.
TEST_F(KeyListViewerTest, ShiftCarriesTheFocusedElementAlong) {
  Press(cellui::kbDown, cellui::kbShift);
  Press(cellui::kbDown, cellui::kbShift);
  Press(cellui::kbDown, cellui::kbShift);
  EXPECT_EQ(Texts(viewer->Elements), (std::vector<std::string>{"Возраст", "Имя", "Имя", "Адрес",
                                                               "Код", "Кодировка", "Фамилия"}));
  EXPECT_EQ(viewer->FocusedItem, 3);
  EXPECT_EQ(Focused(), "Адрес");
  // Without Shift only the focus moves.
  Press(cellui::kbDown);
  EXPECT_EQ(viewer->Elements[3].Text, "Адрес");
  EXPECT_EQ(Focused(), "Код");
}

TEST_F(KeyListViewerTest, SidewaysOnlyWhileALineIsWiderThanTheView) {
  Press(cellui::kbRight);
  EXPECT_EQ(viewer->Offset, 0) << "every line fits";
  viewer->SetInfoLen(12);  // 9 + 12 + 12 > 20 columns
  Press(cellui::kbRight);
  Press(cellui::kbRight);
  EXPECT_EQ(viewer->Offset, 2);
  // Only the text scrolls: two characters of "Адрес" are gone, while the info column of 12 and the
  // 3 spaces after it stay.
  EXPECT_EQ(viewer->GetText(0, 255), std::string(12, ' ') + "   " + "рес");
  // The end: the widest line (text, column and 4) and the column again, less the view.
  Press(cellui::kbEnd);
  EXPECT_EQ(viewer->Offset, (9 + 12 + 4) + 12 - 20);
  Press(cellui::kbHome);
  EXPECT_EQ(viewer->Offset, 0);
  // The info is cut to the column's 12 characters: character 0x18, " sorted," and " to" make 1 + 8
  // + 3.
  viewer->SetInfoStr(2, "\x18 sorted, too long");
  EXPECT_EQ(viewer->GetInfoStr(2), "\x18 sorted, to");
  EXPECT_EQ(viewer->GetText(2, 255), "\x18 sorted, to   Имя");
}

TEST_F(KeyListViewerTest, TheDataIsTheFocusedField) {
  uint16_t field = 5;
  // SetData takes a field number, not a position, and the viewer keeps the pointer: later moves of
  // the focus write through it. The variable must therefore live until another target or null is
  // set.
  viewer->SetData(&field);
  EXPECT_EQ(Focused(), "Код");
  Press(cellui::kbDown);
  EXPECT_EQ(field, 6) << "the data target follows the focus";
  uint16_t out = 0;
  viewer->GetData(&out);
  EXPECT_EQ(out, 6);
  field = 99;
  viewer->SetData(&field);
  EXPECT_EQ(viewer->FocusedItem, 0) << "an unknown field focuses the first";
  viewer->SetData(nullptr);  // the target goes before the viewer
  EXPECT_THROW(tKeyListViewer(tRect{{0, 0}, {20, 5}}, nullptr, nullptr, nullptr), core::EError);
  // The viewer is built a second time because EXPECT_THROW does not hand out the exception whose
  // text is compared here; that it throws at all is settled above.
  try {
    tKeyListViewer bad(tRect{{0, 0}, {20, 5}}, nullptr, nullptr, nullptr);
  } catch (const core::EError& x) {
    EXPECT_EQ(x.Message(),
              "Ошибка инициализации листалки списка ключей подсхемы: некорректный список ключей");
  }
}

TEST_F(KeyListViewerTest, AnOperationButtonTellsItsOwnerOfEveryChange) {
  std::vector<uintptr_t> heard;
  testing_support::Hook listener([&](core::tEventCall& call) {
    auto* e = static_cast<cellui::TEvent*>(call.Data);
    if (e->What == cellui::evBroadcast && e->Command == cmOperButtonChanged)
      heard.push_back(e->Info);
    core::PassEvent(call);
  });
  core::InstallEventHandler(root, cellui::kEvViewHandleEvent, listener.Handler());
  auto* button =
      new tOperRadioButton(nullptr, tRect{{0, 6}, {20, 8}},
                           cellui::NewSItem("вперед", cellui::NewSItem("назад", nullptr)));
  root->Insert(button);
  // Both ways of changing the choice are heard, and Info is the button itself, so the list ends up
  // with its address twice.
  button->Press(1);
  button->MovedTo(0);
  // The listener is a local while root lives until TearDown, so its handler has to go before the
  // test returns.
  core::RemoveEventHandler(root, cellui::kEvViewHandleEvent, listener.Handler());
  EXPECT_EQ(heard, (std::vector<uintptr_t>{uintptr_t(button), uintptr_t(button)}));
  EXPECT_EQ(button->Value, 0);
}

}  // namespace
}  // namespace browsers

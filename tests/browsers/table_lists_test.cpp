// The lists of tables by their titles: the merge's table list over entries of the database
// description and the list of texts linked to a record, over MORVINA's tables.
#include "browsers/table_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::tRect;

// Runs two list viewers against the MORVINA schema, one over packed description entries, the other
// over pairs of table and field names. The fixture brings the views up after the database and
// takes them down before it. Its helpers pack entries, read back row texts and send keys to a
// viewer. The tests bind a variable through SetData, move the focus and read the choice from that
// same variable.
class TableListsTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
  }
  void TearDown() override {
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  // The entry of a table's field in the description.
  uint32_t Entry(const char* table, const char* field) {
    const int t = db_->Schema()->FindSubSchemaName(table);
    const int f = db_->Schema()->FindSubSchemaIndex(t)->FindField(field);
    // The table's index fills the low 16 bits and the field's number less one the high 16: table 5
    // with a FindField result of 3 gives 0x00020005.
    return uint32_t(t) | uint32_t(f - 1) << 16;
  }
  static std::vector<std::string> Texts(cellui::tListViewer& v) {
    std::vector<std::string> out;
    for (int16_t i = 0; i < v.Range; ++i) out.push_back(v.GetText(i, 255));
    return out;
  }
  static void Press(cellui::tView& v, uint16_t key) {
    cellui::TEvent e;
    e.What = cellui::evKeyDown;
    e.KeyCode = key;
    v.HandleEvent(e);
  }
};

TEST_F(TableListsTest, TablesShowTheirTitlesAndOtherFieldsNames) {
  const std::vector<uint32_t> items = {Entry("PERS", "КодОтдела"), Entry("DEPT", "КодОтдела"),
                                       Entry("TXT", "Нач.Данных")};
  tSubSchListViewer list(tRect{{0, 0}, {30, 5}}, nullptr, nullptr, db_->Schema(), &items);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"Лица", "Отделы", "Тексты"}));
  // The same viewer now gives other texts: the two entries over this field keep the bare title,
  // while the TXT entry gains its field's name after a dot.
  list.FieldName = "КодОтдела";
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"Лица", "Отделы", "Тексты.TextId"}));
  // The data: the focused entry, kept in the target while the focus moves.
  uint32_t chosen = items[1];
  list.SetData(&chosen);
  EXPECT_EQ(list.FocusedItem, 1);
  Press(list, cellui::kbDown);
  EXPECT_EQ(chosen, items[2]);
  chosen = 0xABCD;
  list.SetData(&chosen);
  EXPECT_EQ(list.FocusedItem, 0) << "an entry not listed focuses the first";
  // Unbinds the target, because chosen is declared after list and so is destroyed before it.
  list.SetData(nullptr);
  const std::vector<uint32_t> none;
  tSubSchListViewer empty(tRect{{0, 0}, {30, 5}}, nullptr, nullptr, db_->Schema(), &none);
  uint32_t out = 0;
  empty.GetData(&out);
  EXPECT_EQ(out, kNoAliasEntry);
}

TEST_F(TableListsTest, LinkedTextsShowTheirFieldAndTable) {
  const std::vector<tLinkedText> texts = {{"PERS", "Фамилия"}, {"TXT", "Код"}};
  tLnkListViewer list(tRect{{0, 0}, {30, 5}}, nullptr, nullptr, db_->Schema(), &texts);
  // A text-bodied table is shown by its title alone.
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"Фамилия(Лица)", "Тексты"}));
  // Here the data is a 16-bit position counted from 0, not a packed entry, so 1 is the TXT row and
  // Up writes 0 back.
  uint16_t index = 1;
  list.SetData(&index);
  EXPECT_EQ(list.FocusedItem, 1);
  Press(list, cellui::kbUp);
  EXPECT_EQ(index, 0);
  index = 7;
  list.SetData(&index);
  EXPECT_EQ(list.FocusedItem, 0) << "an index beyond the list focuses the first";
  list.SetData(nullptr);
}

// A null list differs from an empty one: the constructor throws on null, while the empty vector
// above is accepted. FAIL leaves the test at once, so the second viewer is tried only after the
// first has thrown.
TEST_F(TableListsTest, NoListIsRefused) {
  const char* text = "Ошибка инициализации листалки подсхем: некорректный список подсхем";
  try {
    tSubSchListViewer bad(tRect{{0, 0}, {30, 5}}, nullptr, nullptr, db_->Schema(), nullptr);
    FAIL();
  } catch (const core::EError& x) {
    EXPECT_EQ(x.Message(), text);
  }
  try {
    tLnkListViewer bad(tRect{{0, 0}, {30, 5}}, nullptr, nullptr, db_->Schema(), nullptr);
    FAIL();
  } catch (const core::EError& x) {
    EXPECT_EQ(x.Message(), text);
  }
}

}  // namespace
}  // namespace browsers

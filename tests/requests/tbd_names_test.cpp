// Text-bodied tables and their text field.
#include "dblayer/dblayer.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

// Tells a text-bodied table from an ordinary one by two tables built in memory, with no database
// opened. TXT and OTHER share the same two field descriptions, and only TXT gives its second field
// the name "TextId". The test then asks both for the text field that follows the real ones. The
// table pointers belong to def_ and are not to be used after TearDown resets it.
class TbdNamesTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    def_.reset(new dblayer::TSchemaDef());
    def_->PutDataBaseName("MORVINA");
    dblayer::tpSchemaField* code = dblayer::CreateSchemaField(def_.get(), "Код", "Код", dblayer::ftLongInt, 10, 0, "");
    dblayer::tpSchemaField* start = dblayer::CreateSchemaField(def_.get(), "Нач.Данных", "Начало данных", dblayer::ftLongInt, 10, 0, "");
    txt_ = dblayer::CreateSubSchema(def_.get(), "TXT", "Тексты", "");
    dblayer::CreateSubSchemaField(txt_, code, dblayer::kFieldKey, "", "");
    // "TextId" is the one difference between the fields of the two tables, so it alone decides the
    // results.
    dblayer::CreateSubSchemaField(txt_, start, 0, "TextId", "");
    other_ = dblayer::CreateSubSchema(def_.get(), "OTHER", "Другая", "");
    dblayer::CreateSubSchemaField(other_, code, dblayer::kFieldKey, "", "");
    dblayer::CreateSubSchemaField(other_, start, 0, "", "");
  }
  void TearDown() override {
    def_.reset();
    RequestsTest::TearDown();
  }
  core::Owned<dblayer::TSchemaDef> def_;
  dblayer::TSubSchema* txt_ = nullptr;
  dblayer::TSubSchema* other_ = nullptr;
};

TEST_F(TbdNamesTest, TextFieldIsOnePastTheLastField) {
  EXPECT_TRUE(IsTBDTable(txt_));
  // "Нач.Данных" without the name "TextId": an ordinary table.
  EXPECT_FALSE(IsTBDTable(other_));
  EXPECT_FALSE(IsTBDTable(nullptr));
  // TXT has two fields of its own, so its text field is number 2 + 1 = 3.
  EXPECT_TRUE(IsTBDField(txt_, 3));
  EXPECT_FALSE(IsTBDField(txt_, 2));
  EXPECT_FALSE(IsTBDField(other_, 3));
  EXPECT_EQ(FieldNameEx(txt_, 3), "Текст");
  EXPECT_EQ(FieldNameEx(txt_, 1), "Код");
  // In an ordinary table 3 is just past the end and gives an empty name.
  EXPECT_EQ(FieldNameEx(other_, 3), "");
  EXPECT_EQ(FieldTitleEx(txt_, 3), "Текст");
  // Lookup by name ignores case, here and in FieldNumEx below.
  EXPECT_EQ(FieldTitleEx(txt_, std::string_view("текст")), "Текст");
  EXPECT_EQ(FieldTitleEx(txt_, std::string_view("Код")), "Код");
  EXPECT_EQ(FieldNumEx(txt_, "ТЕКСТ"), 3);
  // "Текст" is known only in a text-bodied table; elsewhere it is -1 like any unknown name.
  EXPECT_EQ(FieldNumEx(other_, "Текст"), -1);
  EXPECT_EQ(FieldNumEx(other_, "Код"), 1);
  EXPECT_EQ(FieldNumEx(other_, "Нет"), -1);
}

}  // namespace
}  // namespace requests::testing

// Parameter records: the specification of a description, the record built from descriptions,
// and the new-parameter dialog run on the headless desktop.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "requests/rec_dialogs.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

using dblayer::tRFDescr;

tRFDescr Descr(const char* name, uint8_t type, uint8_t length, const char* cls = "") {
  tRFDescr d;
  d.Name = name;
  d.Title = std::string("Поле ") + name;
  d.Class = cls;
  d.Type = type;
  d.Length = length;
  d.Spec = DescrSpec(d);
  d.Flags = kPfVisible;
  return d;
}

TEST(RecDescr, SpecificationByType) {
  struct Case {
    uint8_t type, length;
    uint32_t spec;
  };
  for (const Case& c : {
           Case{dblayer::ftAsciz, 20, 21},
           Case{dblayer::ftSingle, 2, 4 + 2 * 65536},
           Case{dblayer::ftDouble, 3, 8 + 3 * 65536},
           Case{dblayer::ftCode, 5, 5 * 65537 + 0x3000000},
           Case{dblayer::ftDate, 10, 2},
           Case{dblayer::ftLongInt, 10, 4},
       }) {
    tRFDescr d;
    d.Type = c.type;
    d.Length = c.length;
    EXPECT_EQ(DescrSpec(d), c.spec) << int(c.type);
  }
  tRFDescr d;
  EXPECT_FALSE(HasTemplate(d));
  d.Class = " ";
  EXPECT_FALSE(HasTemplate(d)) << "a single blank means no template";
  d.Class = "Дата";
  EXPECT_TRUE(HasTemplate(d));
}

class RecDialogsTest : public RequestsUiTest {};

TEST_F(RecDialogsTest, RecordFromDescriptionsTakesNamesFlagsAndDefaults) {
  tRFDescr text = Descr("ИМЯ", dblayer::ftAsciz, 20);
  std::strcpy(reinterpret_cast<char*>(text.Value.data()), "Иванов");
  tRFDescr person = Descr("ЛИЦО", dblayer::ftLongInt, 0, "КодЛица");
  const int32_t seven = 7;
  std::memcpy(person.Value.data(), &seven, 4);
  core::Owned<dblayer::tMemRecord> rec(BuildRecFromDescrs("Мои параметры", {text, person}));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->DataName(), "Мои параметры");
  ASSERT_EQ(rec->FieldNum(), 2);
  EXPECT_EQ(rec->FieldName(1), "ИМЯ");
  EXPECT_EQ(rec->FullFieldName(2), "Поле ЛИЦО");
  EXPECT_EQ(rec->FieldSelfName(2), "КодЛица") << "the template is the field's schema name";
  EXPECT_EQ(rec->FieldSpecific(1), kPfVisible) << "no template: its flag cleared";
  EXPECT_EQ(rec->FieldSpecific(2), kPfVisible | kPfTemplate);
  EXPECT_EQ(rec->FieldToStr(1), "Иванов");
  EXPECT_EQ(rec->GetAsInteger("ЛИЦО"), 7);
  EXPECT_EQ(BuildRecFromDescrs("Пусто", {}), nullptr) << "every field deleted: no record";
  // The descriptions read back from the record give the same specification.
  std::vector<tRFDescr> back = RecDescriptions(rec.get());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Length, 20);
  EXPECT_EQ(DescrSpec(back[0]), 21u);
}

TEST_F(RecDialogsTest, NewDateParameterGetsItsTemplateAndSize) {
  core::Owned<dblayer::tMemRecord> first(AppendParam(nullptr, "КОД", "Код", "", dblayer::ftLongInt, 4, 10));
  const int32_t value = 42;
  first->SetField(1, &value);
  Script({KeyEv(cellui::kbEnter)});
  dblayer::tIARecord* got = AddParam(first.get(), "ДАТА", "Дата начала", "", dblayer::ftDate, 2, 10);
  ASSERT_NE(got, first.get());
  core::Owned<dblayer::tIARecord> rec(got);
  EXPECT_EQ(rec->DataName(), kParamsTitle) << "a record without its own name keeps the default";
  ASSERT_EQ(rec->FieldNum(), 2);
  EXPECT_EQ(rec->GetAsInteger("КОД"), 42) << "the old fields keep their values";
  EXPECT_EQ(rec->FieldName(2), "ДАТА");
  EXPECT_EQ(rec->FullFieldName(2), "Дата начала");
  EXPECT_EQ(rec->FieldSelfName(2), "Дата");
  EXPECT_EQ(rec->FullSize(2), 10);
  EXPECT_EQ(rec->FieldSpecific(2), 0x2002u);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(RecDialogsTest, NewParameterNameIsCheckedUntilAcceptable) {
  core::Owned<dblayer::tMemRecord> first(AppendParam(nullptr, "КОД", "Код", "", dblayer::ftLongInt, 4, 10));
  // Empty, then a name the record has in other letters' case, then a new one.
  std::vector<TEvent> script{KeyEv(cellui::kbEnter)};
  for (const TEvent& e : Typed("код")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  script.push_back(KeyEv(cellui::kbEnd));
  script.push_back(KeyEv(cellui::kbBack));
  script.push_back(KeyEv(cellui::kbBack));
  script.push_back(KeyEv(cellui::kbBack));
  for (const TEvent& e : Typed("N")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  core::Owned<dblayer::tIARecord> rec(AddParam(first.get(), "", "", "", dblayer::ftAsciz, 21, 20));
  ASSERT_NE(rec.get(), first.get());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kParamNameEmpty, kParamNameTaken}));
  ASSERT_EQ(rec->FieldNum(), 2);
  EXPECT_EQ(rec->FieldName(2), "N");
  EXPECT_EQ(rec->FieldLen(2), 21u) << "a string of 20 characters";
}

TEST_F(RecDialogsTest, CancelOrUnknownClassLeavesTheRecord) {
  core::Owned<dblayer::tMemRecord> first(AppendParam(nullptr, "КОД", "Код", "", dblayer::ftLongInt, 4, 10));
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_EQ(AddParam(first.get(), "X", "", "", dblayer::ftLongInt, 4, 10), first.get());
  EXPECT_EQ(AddField(first.get(), "НетТакого"), first.get());
  EXPECT_EQ(first->FieldNum(), 1);
}

TEST_F(RecDialogsTest, FieldFromAClassTakesItsTypeAndTitle) {
  db_->Schema()->FindFieldAddr("Фамилия")->PutFieldTitle("Фамилия лица");
  Script({KeyEv(cellui::kbEnter)});
  core::Owned<dblayer::tIARecord> rec(AddField(nullptr, "Фамилия"));
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->FieldNum(), 1);
  EXPECT_EQ(rec->FieldName(1), "Фамилия");
  EXPECT_EQ(rec->FullFieldName(1), "Фамилия лица");
  EXPECT_EQ(rec->FieldType(1), dblayer::ftAsciz);
  EXPECT_EQ(rec->FieldLen(1), 21u);
  EXPECT_EQ(rec->FieldSelfName(1), "Фамилия");
}

}  // namespace
}  // namespace requests::testing

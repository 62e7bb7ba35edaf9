// Parameter records: the size word of a description, the record built from descriptions,
// and the new-parameter dialog run on the headless desktop.
#include <cstring>
#include <memory>
#include <variant>
#include <string>
#include <vector>

#include "requests/rec_dialogs.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

using dblayer::tRFDescr;

// Checks how field descriptions become parameter records and how dialogs edit such records. A test
// first queues its events with Script, CaptureScript or TabWalk, then calls the function that runs
// the dialog, and reads the outcome from the returned record, BoxTexts, screens or focus. A
// cancelled dialog gives back the very record passed in, while an accepted change gives another
// object that the test must own. Descr prepares the descriptions, and sets Spec after Type and
// Length because DescrSpec computes it from them.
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
  // A string's size word is its length plus one, so 20 gives 21. Single and double keep their byte
  // size in the low half and Length in the high half: Length 2 gives 4 + 131072 = 131076. For
  // ftCode, 5 * 65537 puts 5 into both halves below the added constant. Dates and long integers
  // give 2 and 4, with no trace of the length 10.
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
    // The cast makes a failure print the type as a number; a uint8_t would be streamed as a
    // character.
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
  // The default value lies in the description's buffer in raw form: zero-terminated text here, the
  // four bytes of an integer below. FieldToStr and GetAsInteger read them back from the built
  // record.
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
  // Descr set only kPfVisible in both descriptions, so the template bit of the second field comes
  // from its non-empty Class.
  EXPECT_EQ(rec->FieldSpecific(1), kPfVisible) << "no template: its flag cleared";
  EXPECT_EQ(rec->FieldSpecific(2), kPfVisible | kPfTemplate);
  EXPECT_EQ(rec->FieldToStr(1), "Иванов");
  EXPECT_EQ(rec->GetAsInteger("ЛИЦО"), 7);
  EXPECT_EQ(BuildRecFromDescrs("Пусто", {}), nullptr) << "every field deleted: no record";
  // The descriptions read back from the record give the same size word.
  std::vector<tRFDescr> back = RecDescriptions(rec.get());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Length, 20);
  // Reading back gives the length in characters, 20, and the size word adds the one byte again.
  EXPECT_EQ(DescrSpec(back[0]), 21u);
}

TEST_F(RecDialogsTest, NewDateParameterGetsItsTemplateAndSize) {
  core::Owned<dblayer::tMemRecord> first(AppendParam(nullptr, "КОД", "Код", "", dblayer::ftLongInt, 4, 10));
  const int32_t value = 42;
  first->SetField(1, &value);
  Script({KeyEv(cellui::kbEnter)});
  dblayer::tIARecord* got = AddParam(first.get(), "ДАТА", "Дата начала", "", dblayer::ftDate, 2, 10);
  // This check must come before the next line: if AddParam had returned its argument, first and
  // rec would both own one object and dispose of it twice.
  ASSERT_NE(got, first.get());
  core::Owned<dblayer::tIARecord> rec(got);
  EXPECT_EQ(rec->DataName(), kParamsTitle) << "a record without its own name keeps the default";
  ASSERT_EQ(rec->FieldNum(), 2);
  EXPECT_EQ(rec->GetAsInteger("КОД"), 42) << "the old fields keep their values";
  EXPECT_EQ(rec->FieldName(2), "ДАТА");
  EXPECT_EQ(rec->FullFieldName(2), "Дата начала");
  // The class argument was left empty, so the template name was supplied for the date type itself.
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
  // The refused name stays in the input line. End and three Backs erase the three letters of "код"
  // before "N" is typed.
  script.push_back(KeyEv(cellui::kbEnd));
  script.push_back(KeyEv(cellui::kbBack));
  script.push_back(KeyEv(cellui::kbBack));
  script.push_back(KeyEv(cellui::kbBack));
  for (const TEvent& e : Typed("N")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));
  Script(script);
  // The last two arguments are the stored size and the length: 21 bytes for 20 characters.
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
  // The only scripted key cancels AddParam's dialog. AddField then gives the same record back
  // because the schema has no field of that name, so first remains the only owner.
  EXPECT_EQ(AddParam(first.get(), "X", "", "", dblayer::ftLongInt, 4, 10), first.get());
  EXPECT_EQ(AddField(first.get(), "НетТакого"), first.get());
  EXPECT_EQ(first->FieldNum(), 1);
}

TEST_F(RecDialogsTest, FieldFromAClassTakesItsTypeAndTitle) {
  // The schema is built with titles equal to names. A different title lets the checks below tell
  // which of the two was taken.
  db_->Schema()->FindFieldAddr("Фамилия")->PutFieldTitle("Фамилия лица");
  Script({KeyEv(cellui::kbEnter)});
  // With no record to extend, the result is a new one holding just this field.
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

namespace requests::testing {
namespace {

constexpr uint16_t kShiftDown = 0x5000;

class RecDialogTest : public RequestsUiTest {
 protected:
  // Every test starts from a record of two fields, КОД with the value 5 and ДАТА. The second
  // AppendParam reads the one-field record, so rec_ may let go of that only after the call.
  void SetUp() override {
    RequestsUiTest::SetUp();
    rec_.reset(AppendParam(nullptr, "КОД", "Код", "", dblayer::ftLongInt, 4, 10));
    dblayer::tMemRecord* two = AppendParam(rec_.get(), "ДАТА", "Дата", "", dblayer::ftDate, 2, 10);
    rec_.reset(two);
    const int32_t v = 5;
    rec_->SetField(1, &v);
  }
  // Lets a script mix key codes and typed text in one list: a code becomes one key event, a text
  // the run of events that Typed makes of it.
  static std::vector<TEvent> Keys(std::initializer_list<std::variant<uint16_t, const char*>> parts) {
    std::vector<TEvent> out;
    for (const auto& p : parts) {
      if (std::holds_alternative<uint16_t>(p)) {
        out.push_back(KeyEv(std::get<uint16_t>(p)));
      } else {
        for (const TEvent& e : Typed(std::get<const char*>(p))) out.push_back(e);
      }
    }
    return out;
  }
  // Field numbers start at 1. A null record gives an empty list, which suits EditRec's result when
  // every field was deleted.
  static std::vector<std::string> Names(dblayer::tIARecord* r) {
    std::vector<std::string> out;
    for (int n = 1; r != nullptr && n <= r->FieldNum(); ++n) out.push_back(r->FieldName(n));
    return out;
  }
  // Refuses everything and remembers the calls.
  static bool Refuse(void*, const std::string& name, const dblayer::tRFDescr& d, int change) {
    // An entry holds the field's present name, the name in the proposed description and the change
    // code: КОД/КОДX/1 for a renaming, КОД/КОД/0 for a deletion.
    Calls().push_back(name + "/" + d.Name + "/" + std::to_string(change));
    return false;
  }
  // Refuse is a plain function without state of its own, so the calls are kept in a static list.
  // It outlives a test and has to be cleared before use.
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }

  core::Owned<dblayer::tMemRecord> rec_;
};

TEST_F(RecDialogTest, CancelKeepsTheRecordAndDeletingAllGivesNone) {
  Script({KeyEv(cellui::kbEsc)});
  EXPECT_EQ(EditRec(rec_.get(), "Параметры", nullptr, nullptr), rec_.get());
  // After the first deletion the focus is on the remaining field, so the second Ctrl+Del empties
  // the list. Accepting an empty list gives null, not a record without fields.
  Script({KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbEnter)});
  EXPECT_EQ(EditRec(rec_.get(), "Параметры", nullptr, nullptr), nullptr);
}

TEST_F(RecDialogTest, AddedFieldIsCheckedAndGoesBeforeTheFocusedOne) {
  // Empty name, then a name taken (in another case), then a new one; accepted.
  Script(Keys({cellui::kbDown, cellui::kbIns, cellui::kbEnter, "дата", cellui::kbEnter, cellui::kbEnd,
               cellui::kbBack, cellui::kbBack, cellui::kbBack, cellui::kbBack, "ИМЯ", cellui::kbEnter,
               cellui::kbEnter}));
  // Down put the focus on ДАТА, so the new field lands between the two old ones. The four Backs
  // erase the refused "дата", letter by letter. Of the last two Enters, one accepts the field and
  // the other the structure.
  core::Owned<dblayer::tIARecord> got(EditRec(rec_.get(), "Параметры", nullptr, nullptr));
  ASSERT_NE(got.get(), rec_.get());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kNameEmpty, kNameTaken}));
  EXPECT_EQ(Names(got.get()), (std::vector<std::string>{"КОД", "ИМЯ", "ДАТА"}));
  EXPECT_EQ(got->FieldType(2), dblayer::ftAsciz);
  EXPECT_EQ(got->FieldLen(2), 11u) << "a new string of 10 characters";
  EXPECT_EQ(got->GetAsInteger("КОД"), 5) << "defaults carried";
  EXPECT_EQ(got->FieldSpecific(3), kPfVisible) << "no template: the flag cleared";
}

TEST_F(RecDialogTest, ChosenTemplateGivesTheClassTypeAndLength) {
  // A new field named ФИО; the template list (two fields on with Tab, opened with Down)
  // offers a blank, then MORVINA's classes by name, Фамилия the last.
  std::vector<TEvent> name = Typed("ФИО");
  // Each inner list is one step, counted from 0. Step 5 jumps to the end of the template list and
  // picks the last class, step 7 tries to open a list after the next Tab, and steps 8 and 9 accept
  // the field and then the structure. The indexes into screens below depend on this numbering, so
  // an added step shifts them.
  CaptureScript({{KeyEv(cellui::kbIns)},
                 name,
                 {KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbDown)},
                 Keys({cellui::kbCtrlPgDn, cellui::kbEnter}),
                 {KeyEv(cellui::kbTab)},
                 {KeyEv(cellui::kbDown)},
                 {KeyEv(cellui::kbEnter)},
                 {KeyEv(cellui::kbEnter)}});
  core::Owned<dblayer::tIARecord> got(EditRec(rec_.get(), "Параметры", nullptr, nullptr));
  ASSERT_NE(got.get(), rec_.get());
  ASSERT_GE(screens.size(), 9u);
  const std::string chosen = screens[6];
  // The captured screens are UTF-8, so the OEM literals are converted before the search.
  EXPECT_NE(chosen.find(core::OemToUtf8("Фамилия")), std::string::npos) << chosen;
  EXPECT_NE(chosen.find(core::OemToUtf8("Строка")), std::string::npos) << "the class's type\n" << chosen;
  EXPECT_NE(chosen.find(core::OemToUtf8("Длина         20")), std::string::npos) << "the class's length\n" << chosen;
  // The type is disabled: the focus passes it by and Down opens no type list.
  EXPECT_EQ(screens[8].find(core::OemToUtf8("Длинное целое")), std::string::npos) << screens[8];
  // Nothing moved the focus from КОД, so the new field went in front of it.
  EXPECT_EQ(Names(got.get()), (std::vector<std::string>{"ФИО", "КОД", "ДАТА"}));
  EXPECT_EQ(got->FieldType(1), dblayer::ftAsciz);
  EXPECT_EQ(got->FieldLen(1), 21u);
  EXPECT_EQ(got->FieldSelfName(1), "Фамилия");
  EXPECT_EQ(got->FieldSpecific(1), kPfVisible | kPfTemplate);
  std::vector<dblayer::tRFDescr> back = RecDescriptions(got.get());
  EXPECT_EQ(back[0].Class, "Фамилия");
  EXPECT_EQ(back[0].Length, 20);
}

TEST_F(RecDialogTest, RefusingCheckKeepsTheField) {
  Calls().clear();
  // Change: refused, the dialog comes again with the old values; then cancelled. Delete: refused.
  Script(Keys({cellui::kbCtrlEnter, cellui::kbEnd, "X", cellui::kbEnter, cellui::kbEsc, cellui::kbCtrlDel,
               cellui::kbEnter}));
  core::Owned<dblayer::tIARecord> got(EditRec(rec_.get(), "Параметры", &Refuse, nullptr));
  // The exact list also shows that accepting the structure at the end makes no third call to the
  // check.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"КОД/КОДX/1", "КОД/КОД/0"}));
  EXPECT_EQ(Names(got.get()), (std::vector<std::string>{"КОД", "ДАТА"}));
}

TEST_F(RecDialogTest, ShiftArrowsMoveFieldsAndTheFocusFollows) {
  // КОД has the focus at the start, so one Down with Shift moves it past ДАТА.
  Script({KeyEv(kShiftDown, cellui::kbShift), KeyEv(cellui::kbEnter)});
  core::Owned<dblayer::tIARecord> got(EditRec(rec_.get(), "Параметры", nullptr, nullptr));
  EXPECT_EQ(Names(got.get()), (std::vector<std::string>{"ДАТА", "КОД"}));
}

TEST_F(RecDialogTest, DefaultsEditTheFocusedFieldsValue) {
  // The hook stands in for the value entry dialog, so the script needs no keys for it. Returning
  // true accepts the value it set.
  tEnterUserParam previous = SetEnterUserParamHook([](dblayer::tIARecord* r, std::string_view title) {
    EXPECT_EQ(title, "Значение по умолчанию");
    EXPECT_EQ(r->FieldSpecific(1) & kPfVisible, kPfVisible);
    const int32_t v = 99;
    r->SetField(1, &v);
    return true;
  });
  Script({CommandEv(cmRecDefaults, cellui::evBroadcast), KeyEv(cellui::kbEnter)});
  core::Owned<dblayer::tIARecord> got(EditRec(rec_.get(), "Параметры", nullptr, nullptr));
  // The hook is shared by the whole process. It is put back before the checks, since a later test
  // relies on the real entry dialog.
  SetEnterUserParamHook(previous);
  EXPECT_EQ(got->GetAsInteger("КОД"), 99);
}

TEST_F(RecDialogTest, DefaultEntryIsADialogOfTypedInputs) {
  // End and a single Back erase the old default, the one digit 5, before 77 is typed.
  std::vector<TEvent> script{CommandEv(cmRecDefaults, cellui::evBroadcast), KeyEv(cellui::kbEnd),
                             KeyEv(cellui::kbBack)};
  for (const TEvent& e : Typed("77")) script.push_back(e);
  script.push_back(KeyEv(cellui::kbEnter));  // the value
  script.push_back(KeyEv(cellui::kbEnter));  // the structure
  Script(script);
  core::Owned<dblayer::tIARecord> got(EditRec(rec_.get(), "Параметры", nullptr, nullptr));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetAsInteger("КОД"), 77);
}

TEST_F(RecDialogTest, ViewOnlyShowsTheFieldsAndChangesNothing) {
  // Ins and Ctrl+Del must have no effect here. Had Ins opened a field dialog, the one Esc would
  // have closed that and not the view.
  Script({KeyEv(cellui::kbIns), KeyEv(cellui::kbCtrlDel), KeyEv(cellui::kbEsc)});
  ViewRec(rec_.get(), "Параметры");
  EXPECT_EQ(Names(rec_.get()), (std::vector<std::string>{"КОД", "ДАТА"}));
  // This dialog is only constructed, never run, with the last argument true for viewing. The loop
  // finds its list by type among the subviews, so that the text of a row can be checked directly.
  tRecDialog dlg(rec_.get(), "Параметры", nullptr, nullptr, true);
  tRFListBox* list = nullptr;
  for (cellui::tView* v = dlg.First(); v != nullptr && list == nullptr; v = v->NextView())
    list = dynamic_cast<tRFListBox*>(v);
  ASSERT_NE(list, nullptr);
  // Columns are padded with blanks and parted by \xB3, so an empty last column still takes up its
  // width.
  EXPECT_EQ(list->GetText(0, 255), "КОД        \xB3 Код                            \xB3           ");
}

}  // namespace
}  // namespace requests::testing

namespace requests::testing {
namespace {

using Walk = std::vector<std::string>;

// Tab walks the new parameter's dialog and the default entry of values in reading order.
TEST_F(RecDialogsTest, TabWalksInReadingOrder) {
  core::Owned<dblayer::tMemRecord> first(AppendParam(nullptr, "КОД", "Код", "", dblayer::ftLongInt, 4, 10));
  // Five stops cover the four controls and the return to the first, which proves that the walk
  // closes.
  TabWalk(5);
  EXPECT_EQ(AddParam(first.get(), "ДАТА", "Дата начала", "", dblayer::ftDate, 2, 10), first.get());
  EXPECT_EQ(focus, (Walk{"Имя", "Описание", "Принять", "Отказ", "Имя"}));
  core::Owned<dblayer::tMemRecord> two(AppendParam(first.get(), "ДАТА", "Дата", "", dblayer::ftDate, 2, 10));
  TabWalk(5);
  // focus still holds the first dialog's walk. Stops are added while a dialog runs, so clearing
  // after TabWalk but before EnterUserParam loses nothing.
  focus.clear();
  EXPECT_FALSE(EnterUserParam(two.get(), "Параметры"));
  // The inputs are labelled with the fields' titles, Код and Дата, not with their upper-case
  // names.
  EXPECT_EQ(focus, (Walk{"Код", "Дата", "Принять", "Отказ", "Код"}));
}

// Tab walks the structure dialog and the field's dialog in reading order, from the first
// control back to it (the list and the flags have no label: their places).
TEST_F(RecDialogTest, TabWalksInReadingOrder) {
  TabWalk(7);
  EXPECT_EQ(EditRec(rec_.get(), "Параметры", nullptr, nullptr), rec_.get());
  EXPECT_EQ(focus, (Walk{"@1,1", "Описание", "Принять", "Отказаться", "Помощь", "Умолчания", "@1,1"}));
  std::vector<std::vector<TEvent>> walk{{KeyEv(cellui::kbIns)}};
  // The field's dialog has nine stops, so nine Tabs lead back to Имя. The focus is noted before
  // each step: the first entry is therefore the structure dialog's list, and the tenth Tab is
  // there only to have the return recorded.
  for (int i = 0; i < 10; ++i) walk.push_back({KeyEv(cellui::kbTab)});
  CaptureScript(walk);
  focus.clear();
  // Neither dialog is accepted during the walk, so EditRec returns rec_ itself and no new record
  // needs an owner.
  EXPECT_EQ(EditRec(rec_.get(), "Параметры", nullptr, nullptr), rec_.get());
  EXPECT_EQ(focus, (Walk{"@1,1", "Имя", "Описание", "Шаблон", "Тип", "Длина", "@16,7", "Принять", "Отказ",
                         "Помощь", "Имя"}));
}

}  // namespace
}  // namespace requests::testing

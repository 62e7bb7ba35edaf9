// A field of a record dialog as a drop-down list of fixed values: made only while a record
// dialog is built, showing the record's value by its text, storing the chosen value, and an
// unknown typed code refused with the typed text in the message.
#include "dataentry/list_values.h"
#include "entry_fixture.h"

namespace dataentry {
namespace {

using testing::EntryTest;

class ListValuesTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    form = new core::tSObject();
    handler = new tfhListValues(form, "Номер", "CARDS", nullptr);
    handler->AddValue(20, "Двадцать");
    handler->AddValue(10, "Десять");
    table = OpenTable("CARDS");
    table->ItemGet(1);  // Номер 10
  }
  void TearDown() override {
    DialogBuildingMode() = 0;
    Drop(view);
    core::DisposeObject(form);  // the handler goes with its form
    EntryTest::TearDown();
  }
  cellui::tView* Make(uint8_t mode) {
    DialogBuildingMode() = mode;
    Drop(view);
    view = dialogs::CreateSelectField(cellui::tRect{{2, 2}, {20, 3}}, table->Rec(), 3, nullptr);
    return view;
  }
  // A lookup and its text field, which a dialog would have inserted beside it.
  static void Drop(cellui::tView*& v) {
    if (v == nullptr) return;
    auto* sense = dynamic_cast<dialogs::TAbstractSense*>(v);
    cellui::tView* line = sense != nullptr && sense->SenseInput != nullptr && sense->SenseInput->Owner == nullptr
                              ? sense->SenseInput
                              : nullptr;
    cellui::DestroyView(v);
    if (line != nullptr) cellui::DestroyView(line);
    v = nullptr;
  }
  void Broadcast(uint16_t command) {
    cellui::TEvent e;
    e.What = cellui::evBroadcast;
    e.Command = command;
    e.Info = reinterpret_cast<uintptr_t>(handler->List != nullptr ? handler->List->SenseInput : nullptr);
    view->DoHandleEvent(e);
  }

  core::tSObject* form = nullptr;
  tfhListValues* handler = nullptr;
  dblayer::tTable* table = nullptr;
  cellui::tView* view = nullptr;
};

TEST_F(ListValuesTest, TheListComesOnlyWhileARecordDialogIsBuilt) {
  const struct {
    uint8_t mode;
    bool list;
  } cases[] = {{0, false}, {0x01, true}, {0x02, true}, {0x03, true}, {0x04, false}};
  for (const auto& c : cases) {
    Make(c.mode);
    EXPECT_EQ(dynamic_cast<dialogs::TListSense*>(view) != nullptr && view == handler->List, c.list)
        << int(c.mode);
  }
  // Another field of the table gets no list.
  DialogBuildingMode() = 1;
  cellui::tView* other = dialogs::CreateSelectField(cellui::tRect{{2, 2}, {20, 3}}, table->Rec(), 2, nullptr);
  EXPECT_EQ(handler->List, nullptr);
  EXPECT_EQ(dynamic_cast<dialogs::TListSense*>(other), nullptr);
  Drop(other);
}

TEST_F(ListValuesTest, TheRecordsValueShowsByItsTextAndTheChoiceIsStored) {
  ASSERT_NE(Make(1), nullptr);
  ASSERT_NE(handler->List, nullptr);
  ASSERT_NE(handler->List->SenseInput, nullptr);
  EXPECT_EQ(handler->List->SenseInput->Data, "Десять");
  handler->List->List()->FocusItem(0);
  handler->List->GetSense(nullptr);
  Broadcast(dialogs::cmStoreData);
  EXPECT_EQ(table->Rec()->GetAsInteger("Номер"), 20);
}

TEST_F(ListValuesTest, AnUnknownCodeIsRefusedWithTheTypedText) {
  ASSERT_NE(Make(1), nullptr);
  project::testing::Boxes().clear();
  handler->List->SenseInput->fSetData("77");
  Broadcast(43907);
  ASSERT_EQ(project::testing::Boxes().size(), 1u);
  EXPECT_EQ(project::testing::Boxes()[0], "Значение поля с кодом 77 отсутствует в справочнике");
  EXPECT_EQ(handler->List->SenseInput->Data, "");
  // A known code is taken.
  project::testing::Boxes().clear();
  handler->List->SenseInput->fSetData("20");
  Broadcast(43907);
  EXPECT_TRUE(project::testing::Boxes().empty());
  EXPECT_EQ(handler->Current, 20);
}

// In a record dialog the list's text line sits beside the field's input, held by the dialog once;
// when the field's input is itself a text line the list shows through it and its own goes.
TEST_F(ListValuesTest, TheListsLineIsInsertedInTheRecordDialogOnceAndGoesWithIt) {
  for (const bool text_input : {false, true}) {
    SCOPED_TRACE(text_input);
    dialogs::tInputFieldBuilder saved = dialogs::InputFieldBuilder();
    if (text_input)
      dialogs::InputFieldBuilder() = [](const cellui::tRect& r, dblayer::tIARecord*, int) -> cellui::tView* {
        return new dialogs::TSenseInput(r, 20);
      };
    // As in the programs: the dialogs' creation events build the fields, the dialog changer
    // says a record dialog is being built.
    dialogs::InitViewOps();
    DialogBuildingMode() = 1;
    core::Owned<dialogs::tMultiDialog> dialog(CreateIntInptDialog(table->Rec(), kKindEdit, "Карточки", 0));
    dialogs::DoneViewOps();
    dialogs::InputFieldBuilder() = saved;
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(handler->List, nullptr);
    cellui::tView* line = handler->List->SenseInput;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Owner, dialog.get());
    int held = 0;
    for (cellui::tView* v = dialog->First(); v != nullptr; v = v->NextView()) held += v == line ? 1 : 0;
    EXPECT_EQ(held, 1);
    EXPECT_EQ(handler->List->SenseInput->Data, "Десять");
    cellui::DestroyView(dialog.release());
    DialogBuildingMode() = 0;
  }
}

}  // namespace
}  // namespace dataentry

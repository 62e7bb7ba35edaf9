// The diagram dialog over the ZNREP database: closing a changed diagram asks, a new empty one's
// file goes, the import-name question gets the file in capitals.
#include <memory>
#include <string>

#include "dialogs_top/dialogs_top.h"
#include "forms/forms_init.h"
#include "platform/whole_files.h"
#include "tests/project/project_fixture.h"
#include "tests/reportwriter/db_provider_fixture.h"
#include "tests/support/headless_screen.h"

namespace dialogs_top {
namespace {

using project::testing::BoxAnswer;
using project::testing::Boxes;

class DiagramDialogTest : public reportwriter::testing::ZnRepTest {
 protected:
  void SetUp() override {
    ZnRepTest::SetUp();
    forms::InitForms();
    platform::GetEnv().GetCurrentDirectory(&cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
  }
  void TearDown() override {
    platform::GetEnv().SetCurrentDirectory(cwd_);
    forms::DoneForms();
    ZnRepTest::TearDown();
  }
  // The dialog over the file (made for editing when it is missing).
  std::unique_ptr<tDiagramDialog> Dialog(const std::string& name) {
    int code = -1;
    std::unique_ptr<forms::tDiagram> d = forms::OpenDiagram(name, true, forms::GetFileID(), code);
    EXPECT_NE(d, nullptr) << code;
    return std::unique_ptr<tDiagramDialog>(new tDiagramDialog(name, std::move(d)));
  }
  static void Free(std::unique_ptr<tDiagramDialog>& dialog) {
    cellui::DestroyView(dialog.release());
  }
  std::string Bytes(const std::string& name) {
    std::string bytes;
    if (platform::ReadWholeFile(platform::GetEnv(), dir_ / name, &bytes) != 0) return "<none>";
    return bytes;
  }

  std::string cwd_;
};

// A changed diagram asks on closing: Yes saves and closes, No closes without saving, Cancel
// keeps the dialog.
TEST_F(DiagramDialogTest, ClosingAChangedDiagramAsksToSaveIt) {
  {
    std::unique_ptr<tDiagramDialog> d = Dialog("A.SDF");
    d->Save();
    Free(d);
  }
  const std::string saved = Bytes("A.SDF");
  struct Case {
    uint16_t answer;
    bool closes, written;
  } cases[] = {{cellui::cmCancel, false, false}, {cellui::cmNo, true, false}, {cellui::cmYes, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::unique_ptr<tDiagramDialog> d = Dialog("A.SDF");
    EXPECT_FALSE(d->Changed());
    d->Title->Data = "Новый заголовок";
    EXPECT_TRUE(d->Changed());
    Boxes().clear();
    BoxAnswer() = c.answer;
    EXPECT_EQ(d->Valid(cellui::cmCancel), c.closes);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgDiagramNotSaved});
    EXPECT_EQ(Bytes("A.SDF") != saved, c.written);
    Free(d);
  }
  // Saved, it reads back with the new title and closes without a question.
  std::unique_ptr<tDiagramDialog> d = Dialog("A.SDF");
  EXPECT_EQ(d->Title->Data, "Новый заголовок");
  Boxes().clear();
  EXPECT_TRUE(d->Valid(cellui::cmCancel));
  EXPECT_TRUE(Boxes().empty());
  Free(d);
}

// A new diagram nobody filled leaves no file behind: closed untouched (no question) or after
// No; after Yes it is kept.
TEST_F(DiagramDialogTest, ANewEmptyDiagramIsDeletedOnClose) {
  struct Case {
    bool touched;
    uint16_t answer;
    bool asked, kept;
  } cases[] = {{false, cellui::cmYes, false, false}, {true, cellui::cmNo, true, false}, {true, cellui::cmYes, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.touched << " " << c.answer);
    std::unique_ptr<tDiagramDialog> d = Dialog("NEW.SDF");
    if (c.touched) d->ValueAxis->Data = "Штук";
    Boxes().clear();
    BoxAnswer() = c.answer;
    EXPECT_TRUE(d->Valid(cellui::cmCancel));
    EXPECT_EQ(!Boxes().empty(), c.asked);
    EXPECT_EQ(Bytes("NEW.SDF") != "<none>", c.kept);
    Free(d);
    std::remove((dir_ / "NEW.SDF").c_str());
  }
}

// The common restriction follows the table typed: a request on it is saved, none without one;
// a name the database lacks is told and keeps what was there.
TEST_F(DiagramDialogTest, TheCommonRestrictionFollowsTheTableTyped) {
  struct Case {
    const char* typed;
    const char* saved;
  } cases[] = {{"C", "C"}, {"Нет", "C"}, {"", ""}, {"t", "T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::unique_ptr<tDiagramDialog> d = Dialog("R.SDF");
    d->Restriction->Data = c.typed;
    Boxes().clear();
    d->Save();
    EXPECT_EQ(Boxes().size(), std::string(c.typed) == "Нет" ? 1u : 0u);
    Free(d);
    d = Dialog("R.SDF");
    EXPECT_EQ(d->Restriction->Data, c.saved);
    BoxAnswer() = cellui::cmNo;
    d->Valid(cellui::cmCancel);
    Free(d);
  }
}

// The function's drop-down, chosen through its own list: leaving a count for a function of a
// field, or coming back, starts the positions' new cells and the processed field again; moving
// between two functions of a field resets nothing. Every change marks the diagram changed and
// is saved with it.
TEST_F(DiagramDialogTest, TheFunctionResetsThePositionsOnlyWhenACountIsLeftOrTakenAgain) {
  test_support::HeadlessApp app;
  using cellui::testing_support::KeyEv;
  struct Case {
    int from, steps;  // the function before, how far down the list the new one is
    bool reset;
  } cases[] = {{0, 1, true}, {1, 1, false}, {2, -2, true}, {3, 1, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " " << c.steps);
    {
      std::unique_ptr<tDiagramDialog> d = Dialog("F.SDF");
      d->Function->List()->FocusItem(int16_t(c.from));
      d->Diagram()->Data().field = "Сумма";
      d->Save();
      Free(d);
    }
    std::unique_ptr<tDiagramDialog> d = Dialog("F.SDF");
    cellui::Desktop()->Insert(d.get());
    forms::tPosBrws* browser = nullptr;
    for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView())
      if (auto* p = dynamic_cast<forms::tPosBrws*>(v)) browser = p;
    ASSERT_NE(browser, nullptr);
    browser->DefaultField = "Сумма";
    std::vector<cellui::TEvent> keys;
    for (int i = 0; i < std::abs(c.steps); ++i) keys.push_back(KeyEv(c.steps > 0 ? cellui::kbDown : cellui::kbUp));
    keys.push_back(KeyEv(cellui::kbEnter));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) app.app()->PutEvent(*it);
    EXPECT_EQ(d->Function->GetMessage(), true);
    EXPECT_EQ(d->Changed(), c.steps != 0);
    EXPECT_EQ(browser->DefaultField, c.reset ? "" : "Сумма");
    EXPECT_EQ(d->Diagram()->Data().field, c.reset ? "" : "Сумма");
    d->Save();
    cellui::Desktop()->Delete(d.get());
    Free(d);
    d = Dialog("F.SDF");
    EXPECT_EQ(d->Diagram()->Data().functional, c.from + c.steps);
    EXPECT_EQ(d->Diagram()->Data().field, c.reset ? "" : "Сумма");
    Free(d);
  }
}

// The import-name question is answered with the file's name in capitals.
TEST_F(DiagramDialogTest, TheImportNameIsTheFileInCapitals) {
  std::unique_ptr<tDiagramDialog> d = Dialog("topics.sdf");
  uint8_t name[256] = {};
  core::tMessage m;
  m.MessageId = 29017;
  m.Extra = name;
  d->DispatchById(m);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "TOPICS.SDF");
  BoxAnswer() = cellui::cmNo;
  d->Valid(cellui::cmCancel);
  Free(d);
}

}  // namespace
}  // namespace dialogs_top

// The registry table's browser: the tree of one node at a time under its path, the keys that
// move in it, the switch to the plain table, and branches copied into a registry file and
// back.
#include <gtest/gtest.h>

#include <functional>

#include "core/file_streams.h"
#include "core/format.h"
#include "dataentry/dataentry.h"
#include "project/registry_file.h"
#include "tests/project_top/registry_fixture.h"

namespace project_top {
namespace {

using project::testing::Boxes;

constexpr uint16_t kCtrlBackSlash = 0x2B1C;

class RegistryBrowserTest : public testing::RegistryTest {
 protected:
  // \A (B a node, X an integer under it), \C a node, \N a number and \S a line at the root.
  void Fill() {
    Put("\\", "C", project::kRegNode);
    Put("\\", "A", project::kRegNode);
    Put("\\A", "B", project::kRegNode);
    Put("\\A", "X", project::kRegInteger, "17");
    Put("\\A\\B", "Y", project::kRegAscii, "глубоко");
    Put("\\", "S", project::kRegAscii, "строка");
    Put("\\", "N", project::kRegInteger, "42");
  }
  // The copy dialog answers with these and records what it was shown.
  void Answer(std::vector<tRegCopyParams> answers) {
    answers_ = std::move(answers);
    asked_.clear();
    ask_.emplace([this](bool, tRegCopyParams& p) {
      asked_.push_back(p);
      if (asked_.size() > answers_.size()) return false;
      p = answers_[asked_.size() - 1];
      return true;
    });
  }
  struct ScopedAsk {
    explicit ScopedAsk(tRegCopyAsk ask) : old(SetRegCopyAsk(std::move(ask))) {}
    ~ScopedAsk() { SetRegCopyAsk(std::move(old)); }
    tRegCopyAsk old;
  };
  // Every item of the registry file under the path, "path name type value" in order.
  std::vector<std::string> FileItems(const std::string& file) {
    core::Owned<core::tStream> stream(new core::tDosStream(file, 0x12));
    core::Owned<core::tRegNode> root(project::CreateBFReg(stream.get()));
    std::vector<std::string> items;
    List(root.get(), "", items);
    return items;
  }
  void List(core::tRegNode* node, const std::string& path, std::vector<std::string>& items) {
    core::Owned<core::tRegSelection> all(node->CreateSnapshot());
    for (int32_t i = 1; i <= all->GetCount(); ++i) {
      core::tRegItemDef def;
      project::RegGetItemDef(all.get(), i, 0, def);
      items.push_back(path + "\\" + def.Name);
      if (def.TypeCode != project::kRegIdNode) continue;
      core::tRegNode* child = nullptr;
      node->New(child, def.Name, false);
      core::Owned<core::tRegNode> owned(child);
      List(child, path + "\\" + def.Name, items);
    }
  }

  std::vector<tRegCopyParams> answers_, asked_;
  std::optional<ScopedAsk> ask_;
};

TEST_F(RegistryBrowserTest, TheTreeShowsOneNodeNodesFirstWithTheirTypesAndValues) {
  Fill();
  browsers::tZnSBrowser* b = Open("REG");
  ASSERT_NE(b, nullptr);
  tbhDBRegistry* h = GetHDBRegistry(b);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->TreeView());
  EXPECT_EQ(h->HeaderLine(), "\\");
  EXPECT_EQ(Lines(b), (std::vector<std::string>{"A           <узел>", "C           <узел>",
                                                "N           Integer   42",
                                                "S           Ascii     строка"}));
  // The heading on the screen holds the path.
  cellui::Desktop()->DrawView();
  EXPECT_NE(test_support::ScreenText().find(core::OemToUtf8("║\\   ")), std::string::npos);
  // A plain table gets no handler.
  EXPECT_EQ(GetHDBRegistry(Open("NOTES")), nullptr);
}

TEST_F(RegistryBrowserTest, EnterBackspaceAndCtrlBackSlashMoveThroughTheTree) {
  Fill();
  browsers::tZnSBrowser* b = Open("REG");
  ASSERT_NE(b, nullptr);
  tbhDBRegistry* h = GetHDBRegistry(b);
  ASSERT_NE(h, nullptr);
  const struct {
    int line;  // the cursor's line before the key; 0 where it is
    uint16_t key;
    const char* header;
    const char* current;  // the cursor's line after
  } steps[] = {
      {3, cellui::kbEnter, "\\", "N           Integer   42"},  // a leaf: nothing
      {0, cellui::kbBack, "\\", "A           <узел>"},        // the root stays
      {1, cellui::kbEnter, "\\A", "B           <узел>"},
      {1, cellui::kbEnter, "\\A\\B", "Y           Ascii     глубоко"},
      {0, cellui::kbBack, "\\A", "B           <узел>"},        // the node left
      {0, cellui::kbBack, "\\", "A           <узел>"},
      {1, cellui::kbEnter, "\\A", "B           <узел>"},
      {1, cellui::kbEnter, "\\A\\B", "Y           Ascii     глубоко"},
      {0, kCtrlBackSlash, "\\", "A           <узел>"},
  };
  for (const auto& s : steps) {
    if (s.line != 0) b->GoToLine(s.line);
    Press(b, s.key);
    EXPECT_EQ(h->HeaderLine(), s.header) << std::hex << s.key;
    EXPECT_EQ(CurrentText(b), s.current) << std::hex << s.key;
  }
}

TEST_F(RegistryBrowserTest, ALongPathShowsItsTail) {
  std::string path;
  for (const char* part : {"Первый", "Второй", "Третий", "Четвертый"}) {
    Put(path.empty() ? "\\" : path.c_str(), part, project::kRegNode);
    path += std::string("\\") + part;
  }
  browsers::tZnSBrowser* b = Open("REG", 24);
  ASSERT_NE(b, nullptr);
  tbhDBRegistry* h = GetHDBRegistry(b);
  for (int i = 0; i < 4; ++i) Press(b, cellui::kbEnter);
  ASSERT_EQ(h->HeaderPath(), path);
  const size_t w = size_t(b->Width);
  ASSERT_GE(path.size(), w);
  EXPECT_EQ(h->HeaderLine(), "..." + path.substr(path.size() - (w - 4)));
}

TEST_F(RegistryBrowserTest, TheTableViewAndBackKeepTheRecord) {
  Fill();
  browsers::tZnSBrowser* b = Open("REG");
  tbhDBRegistry* h = GetHDBRegistry(b);
  ASSERT_NE(h, nullptr);
  b->GoToLine(1);
  Press(b, cellui::kbEnter);  // \A: B, X
  b->GoToLine(2);
  const int32_t x = b->CurrentPhysical();
  Command(b, cmRegView);
  EXPECT_FALSE(h->TreeView());
  EXPECT_EQ(b->GetData()->tItemNum(), 7);
  EXPECT_EQ(b->CurrentPhysical(), x);
  // Back into the tree at the record: its node shown, the cursor on it.
  Command(b, cmRegView);
  EXPECT_TRUE(h->TreeView());
  EXPECT_EQ(h->HeaderLine(), "\\A");
  EXPECT_EQ(b->CurrentPhysical(), x);
}

TEST_F(RegistryBrowserTest, SavingTheRootWithItsNodeIsRefusedAndAskedAgainForItsDescendants) {
  Fill();
  browsers::tZnSBrowser* b = Open("REG");
  const std::string file = dir_ / "ROOT.REG";
  Answer({{"\\", file, "\\", 0, 0}, {"\\", file, "\\", 1, 0}});
  b->GoToLine(3);  // a leaf at the root: the dialog starts at the root
  Command(b, cmRegSave);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[0].DbPath, "\\");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMsgRootCopy});
  EXPECT_EQ(asked_[1].Mode, 1);
  EXPECT_EQ(FileItems(file), (std::vector<std::string>{"\\A", "\\A\\B", "\\A\\B\\Y", "\\A\\X", "\\C", "\\N", "\\S"}));
}

TEST_F(RegistryBrowserTest, ANodeIsSavedWithItselfOrOnlyItsDescendantsAndLoadedBack) {
  Fill();
  const struct {
    uint16_t mode;
    std::vector<std::string> items;
  } cases[] = {
      {0, {"\\X", "\\X\\A", "\\X\\A\\B", "\\X\\A\\B\\Y", "\\X\\A\\X"}},
      {1, {"\\X", "\\X\\B", "\\X\\B\\Y", "\\X\\X"}},
  };
  browsers::tZnSBrowser* b = Open("REG");
  for (const auto& c : cases) {
    const std::string file = dir_ / ("MODE" + std::to_string(c.mode) + ".REG");
    b->GoToLine(1);  // the node A: the dialog starts at \A
    Answer({{"\\A", file, "\\X", c.mode, 0}});
    Command(b, cmRegSave);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].DbPath, "\\A");
    EXPECT_EQ(FileItems(file), c.items) << c.mode;
  }
  // The branch read back from the file into a new node of the table.
  Answer({{"\\Z", dir_ / "MODE0.REG", "\\X", 1, 0}});
  Command(b, cmRegLoad);
  tbhDBRegistry* h = GetHDBRegistry(b);
  b->GoToLine(1);
  while (CurrentText(b).rfind("Z", 0) != 0 && b->CurrentLine() < b->GetData()->tItemNum())
    b->GoToLine(b->CurrentLine() + 1);
  Press(b, cellui::kbEnter);
  Press(b, cellui::kbEnter);
  EXPECT_EQ(h->HeaderLine(), "\\Z\\A");
  EXPECT_EQ(Lines(b), (std::vector<std::string>{"B           <узел>", "X           Integer   17"}));
}

TEST_F(RegistryBrowserTest, ARecordAddedInTheTreeGoesUnderTheNodeShown) {
  Fill();
  browsers::tZnSBrowser* b = Open("REG");
  tbhDBRegistry* h = GetHDBRegistry(b);
  b->GoToLine(1);
  Press(b, cellui::kbEnter);  // \A
  ASSERT_EQ(h->HeaderLine(), "\\A");
  // The browser's record changer as an addition makes it ready, then starts it.
  core::Owned<dataentry::tdcProject> changer(new dataentry::tdcProject(b->GetData()));
  browsers::tEvent_BrwChanger ready{changer.get(), browsers::eoAdd, 0, 0};
  core::SendEvent(b, browsers::kEvBrwChangerReady, &ready);
  changer->start_Change_Rec(browsers::eoAdd);
  EXPECT_EQ(changer->WorkRecord()->GetAsInteger("ParentId"), h->CurrentNode());
  EXPECT_NE(h->CurrentNode(), 0);
  changer->Close();
}

TEST_F(RegistryBrowserTest, AnElementWhosePathCannotBeHadIsNamedInTheError) {
  Fill();
  // \A's record goes alone: X and B under it name a parent that is no more.
  project::tDBRegStorage* storage = project::GetDBRegStorage(db_, "REG");
  project::tDBRegRec a, x;
  ASSERT_TRUE(storage->FindRec(0, "A", a));
  ASSERT_TRUE(storage->FindRec(a.Id, "X", x));
  storage->DeleteRec(a);
  browsers::tZnSBrowser* b = Open("REG");
  tbhDBRegistry* h = GetHDBRegistry(b);
  Command(b, cmRegView);  // the table
  ASSERT_FALSE(h->TreeView());
  auto* z = dynamic_cast<dblayer::TAZnTable*>(b->GetData());
  ASSERT_NE(z, nullptr);
  b->GoToLine(z->ConvFizToPoz(x.Phys));
  try {
    Command(b, cmRegView);
    ADD_FAILURE() << "the tree opened at an element without a path";
  } catch (const core::ERegException& e) {
    EXPECT_NE(e.Message().find(core::Format(kMsgGetPath, "X")), std::string::npos) << core::OemToUtf8(e.Message());
  }
}

// A load writes the table's records with no card between: the item's rights, the user's table
// rights and the table's protection are asked before the copy dialog, as a card would ask them.
TEST_F(RegistryBrowserTest, ALoadIsRefusedWhereTheUserMayNotAddOrChange) {
  Fill();
  browsers::tZnSBrowser* b = Open("REG");
  const std::string file = dir_ / "LOAD.REG";
  Answer({{"\\A", file, "\\X", 1, 0}});
  Command(b, cmRegSave);
  ASSERT_EQ(asked_.size(), 1u);
  dblayer::TSubSchema* reg = db_->Schema()->FindSubSchemaAddr("REG");
  ASSERT_EQ(dblayer::GetMainDataBase(), db_);
  auto table_rights = [&](uint8_t input, uint8_t change) {
    auto* rights = new project::tTabRtsRecCol;
    rights->Insert(new project::tTabRtsRec{"REG", input, change, 1});
    new project::thTabRights(db_, rights, nullptr);
  };
  auto no_table_rights = [&] {
    project::thTabRights* handler = project::FindTabRightsHandler(db_);
    core::DisposeObject(handler);
  };
  struct Case {
    const char* what;
    std::function<void()> guard, unguard;
    const char* raised;  // the refusal raised, or null
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"no input right of the item", [] { project::CurrentItemRights()[project::kRtInput] = 0; },
       [] { project::CurrentItemRights().fill(1); }, "Ввод запрещён!", {}},
      {"no change right of the item",
       [] { project::CurrentItemRights()[project::kRtChange] = project::CurrentItemRights()[project::kRtChangeOwn] = 0; },
       [] { project::CurrentItemRights().fill(1); }, "Редактирование запрещено!", {}},
      {"no input right in TAB_RTS", [&] { table_rights(0, 1); }, no_table_rights, nullptr,
       {"У вас нет прав на ввод в эту таблицу"}},
      {"no change right in TAB_RTS", [&] { table_rights(1, 0); }, no_table_rights, nullptr,
       {"У вас нет прав на редактирование записей в этой таблице"}},
      {"read-only table", [&] { reg->PutProtectLevel(1); }, [&] { reg->PutProtectLevel(0); }, nullptr,
       {"Изменение данных запрещено!"}},
  };
  auto stored_records = [&] {
    core::Owned<dblayer::tTable> stored(db_->SubSchemaOpen("REG")->GetNotVirtTable());
    return stored->tItemNum();
  };
  const int32_t records = stored_records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer({{"\\Z", file, "\\X", 1, 0}});
    project::testing::Boxes().clear();
    c.guard();
    std::string raised;
    try {
      Command(b, cmRegLoad);
    } catch (const core::EError& e) {
      raised = e.what();
    }
    c.unguard();
    EXPECT_EQ(raised, c.raised != nullptr ? c.raised : "");
    EXPECT_EQ(project::testing::Boxes(), c.boxes);
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(stored_records(), records);
  }
}

}  // namespace
}  // namespace project_top

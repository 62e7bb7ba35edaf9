// Viewing a record's file with the table's viewer from "MultiDef": a real program started with
// the absolute file as its one argument, relative names in the database's folder, and the
// refusals for a missing file and a viewer that cannot run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "browsers/browsers.h"
#include "browsers/schema_box.h"
#include "dblayer/field_types.h"
#include "tests/cellui/view_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;
using cellui::testing_support::TestRoot;

class MultiMediaTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    using namespace dblayer;
    core::Owned<TSchemaDef> def(new TSchemaDef());
    def->PutDataBaseName("PHOTO");
    def->PutDataBasePath(dir_.path());
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(def.get(), name, name, type, size, 0, "");
    };
    tpSchemaField* code = field("Код", ftLongInt, 10);
    tpSchemaField* file = field("mmFileName", ftAsciz, 60);
    tpSchemaField* sub = field("mmSubName", ftAsciz, 20);
    tpSchemaField* multi_code = field("КодМульти", ftLongInt, 10);
    TSubSchema* photos = CreateSubSchema(def.get(), "PHOTOS", "Фото", "");
    photos->PutModeOpen(3);
    CreateSubSchemaField(photos, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
    CreateSubSchemaField(photos, file, 0, "", "");
    CreateSubSchemaField(photos, multi_code, 0, "", "");
    TSubSchema* multi = CreateSubSchema(def.get(), "MultiDef", "Просмотр", "");
    multi->PutModeOpen(3);
    CreateSubSchemaField(multi, multi_code, kFieldMain | kFieldUnique | kFieldKey, "", "");
    CreateSubSchemaField(multi, sub, 0, "", "");
    CreateSubSchemaField(multi, file, 0, "", "");
    const std::string zst = dir_ / "PHOTO.ZST";
    SchemaDefWrite(zst, *def);
    db_ = DataBaseOpen(zst, true);
    ASSERT_NE(db_, nullptr);
    for (const char* t : {"PHOTOS", "MULTIDEF"})
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaAddr(t)), 0);
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
    // The viewer notes its arguments beside itself.
    std::ofstream(dir_ / "VIEW.SH") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n";
    ::chmod((dir_ / "VIEW.SH").c_str(), 0755);
    std::ofstream(dir_ / "NOTEXEC.SH") << "#!/bin/sh\n";
    ::chmod((dir_ / "NOTEXEC.SH").c_str(), 0644);
    std::ofstream(dir_ / "PHOTO.JPG") << "x";
    std::ofstream(dir_ / "-x.jpg") << "x";
  }
  void TearDown() override {
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  void Add(const char* table, int code, int multi, const char* name, const char* file) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    if (code != 0) change->Rec()->SetAsInteger("Код", code);
    change->Rec()->SetAsInteger("КодМульти", multi);
    if (name != nullptr) change->Rec()->SetAsString("mmSubName", name);
    change->Rec()->SetAsString("mmFileName", file);
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // The browser over PHOTOS on its first record, and what its viewer was given.
  bool View() {
    auto* win = new cellui::tWindow(tRect{{0, 0}, {60, 10}}, "PHOTOS", 0);
    auto* b = new tZnBrowser(tRect{{1, 1}, {59, 9}}, nullptr, nullptr,
                             db_->SubSchemaOpen("PHOTOS")->GetNotVirtTable());
    b->AfterConstruction();
    win->Insert(b);
    root->Insert(win);
    std::remove((dir_ / "args.txt").c_str());
    const bool ran = ExecMultiMedia(b);
    cellui::DestroyView(win);
    return ran;
  }
  std::string Args() {
    std::ifstream in(dir_ / "args.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  TestRoot* root = nullptr;
};

TEST_F(MultiMediaTest, TheViewerGetsTheAbsoluteFileAsItsOneArgument) {
  struct Case {
    const char* file;      // the record's
    const char* viewer;    // MultiDef's
    const char* args;      // what the viewer was given, relative to the folder; null: not run
    const char* message;   // the message shown; null: none
  };
  const Case cases[] = {
      {"PHOTO.JPG", "VIEW.SH", "PHOTO.JPG", nullptr},
      {"  PHOTO.JPG  ", "  VIEW.SH ", "PHOTO.JPG", nullptr},
      {"-x.jpg", "VIEW.SH", "-x.jpg", nullptr},
      {"NONE.JPG", "VIEW.SH", nullptr, kMsgNoPhotoFile},
      {"", "VIEW.SH", nullptr, kMsgNoPhotoFile},
      {"PHOTO.JPG", "NOTEXEC.SH", nullptr, "Невозможно выполнить команду\r\n\"NOTEXEC.SH\"."},
      {"PHOTO.JPG", "MISSING.SH", nullptr, "Невозможно выполнить команду\r\n\"MISSING.SH\"."},
      {"PHOTO.JPG", "", nullptr, nullptr},
  };
  int code = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.viewer);
    ++code;
    {
      core::Owned<dblayer::tTable> t(db_->GetSubTable("PHOTOS"));
      for (int32_t i = t->tItemNum(); i >= 1; --i) t->DeleteDomain(i);
      core::Owned<dblayer::tTable> m(db_->GetSubTable("MULTIDEF"));
      for (int32_t i = m->tItemNum(); i >= 1; --i) m->DeleteDomain(i);
    }
    // Odd cases find the viewer by the record's code, even ones by the table's name.
    Add("PHOTOS", code, code % 2 ? code : 0, nullptr, c.file);
    Add("MULTIDEF", 0, code, code % 2 ? "ДРУГАЯ" : "PHOTOS", c.viewer);
    project::testing::Boxes().clear();
    EXPECT_EQ(View(), c.args != nullptr);
    EXPECT_EQ(Args(), c.args != nullptr ? dir_.path() + "/" + c.args + "\n" : "");
    if (c.message != nullptr) {
      ASSERT_EQ(project::testing::Boxes().size(), 1u);
      EXPECT_EQ(project::testing::Boxes()[0], c.message);
    } else {
      EXPECT_TRUE(project::testing::Boxes().empty());
    }
  }
}

// The sub-schema box of a record dialog views the file of the item's one record under the key
// the same way: Alt+Z on the current item; nothing for a key without a record or a table
// linked by a field that is not unique.
TEST_F(MultiMediaTest, TheSubSchemaBoxViewsTheFileOfItsRecord) {
  Add("PHOTOS", 5, 0, nullptr, "PHOTO.JPG");
  Add("MULTIDEF", 0, 5, "PHOTOS", "VIEW.SH");
  const struct {
    const char* what;
    int32_t key;
    const char* link;
    bool viewed;
  } cases[] = {{"the record of the key", 5, "Код", true},
               {"no record of the key", 6, "Код", false},
               {"a link field that is not unique", 0, "КодМульти", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Owned<tSchemaIP_Box> box(GetBrChoise(0, 0, {{"", "PHOTOS", c.link, ""}}, 2));
    ASSERT_NE(box, nullptr);
    box->Options &= uint16_t(~cellui::ofValidate);
    box->SetCollection(std::string(reinterpret_cast<const char*>(&c.key), 4), 2, 2);
    std::remove((dir_ / "args.txt").c_str());
    project::testing::Boxes().clear();
    cellui::TEvent e = cellui::testing_support::Key(kbSchemaBoxView);
    box->HandleEvent(e);
    EXPECT_EQ(e.What == cellui::evNothing, c.viewed) << "the key is consumed when the file was shown";
    EXPECT_EQ(Args(), c.viewed ? dir_.path() + "/PHOTO.JPG\n" : "");
    EXPECT_TRUE(project::testing::Boxes().empty());
  }
}

}  // namespace
}  // namespace browsers

// A report form over a photo table of the database's photo map: with the program's launchers in
// place the "Фото" value of each record is printed as the picture its binary data holds.
#include <string>

#include "dialogs_top/dialogs_top.h"
#include "reportwriter/reportwriter.h"
#include "tests/dataentry/photo_fixture.h"
#include "tests/requests/morvina_schema.h"

namespace dialogs_top {
namespace {

namespace rw = reportwriter;

class PhotoReportTest : public dataentry::testing::PhotoTest {
 protected:
  void SetUp() override {
    PhotoTest::SetUp();
    rw::InitReportWriter();
    platform::GetEnv().GetCurrentDirectory(&cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
  }
  void TearDown() override {
    RemoveReportLaunchers();
    platform::GetEnv().SetCurrentDirectory(cwd_);
    rw::DoneReportWriter();
    PhotoTest::TearDown();
  }
  // A line per record of the table: its note, then its photo.
  std::string PhotoForm(const char* table) {
    core::Owned<rw::tFSCol> form(new rw::tFSCol(nullptr));
    auto* node = new rw::tFDItem(form->Nodes()->Node(0),
                                 requests::testing::Path1(db_->Schema()->FindSubSchemaAddr(table)));
    node->LinkKind = rw::kLinkAlternative;
    node->Name = table;
    form->Nodes()->InsertNode(node);
    auto* line = new rw::tFFStr();
    line->StrKind = rw::kStrBody;
    form->Insert(line);
    for (const char* field : {"Примечание", "Фото"}) {
      auto* value = new rw::tRFValue();
      line->AddField(value);
      value->Width = 20;
      value->SetManNode(node);
      value->ManKind = rw::kManOnRecChange;
      value->SetSrcNode(node);
      value->DBField = field;
    }
    const std::string file = dir_ / "PHOTO.RWF";
    rw::SaveRWF(*form, file, nullptr);
    return file;
  }
  std::string Report(const std::string& form) {
    tDeskMenuChoice choice;
    tRpFormRun run;
    run.Choice = &choice;
    run.Report = form;
    run.Show = false;
    std::remove((dir_ / "PHOTO.RPT").c_str());
    EXPECT_TRUE(RunRpForm(run));
    return run.Result.empty() ? std::string() : Read(core::OsFileName(run.Result));
  }

  std::string cwd_;
};

// Whether the table is one the photo map keeps photos in is the program's answer: installed, a
// photo prints as a picture; without it the value is no field of the table and prints nothing.
TEST_F(PhotoReportTest, APhotoTablesPhotoPrintsAsAPicture) {
  MakeStandard(/*main=*/true);
  AddPhoto("a.bmp", dataentry::testing::Bmp24(8, 4), "Фасад");
  const std::string form = PhotoForm("PHOTOS");
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed);
    if (installed) InstallReportLaunchers();
    else RemoveReportLaunchers();
    const std::string text = Report(form);
    EXPECT_NE(text.find("Фасад"), std::string::npos) << text;
    // The picture's bytes go with the report, the line names them.
    EXPECT_EQ(text.find("#IMG") != std::string::npos, installed) << text;
    EXPECT_EQ(text.find("#BIN") != std::string::npos, installed) << text;
  }
}

}  // namespace
}  // namespace dialogs_top

// The export hooks from the start of the project services to their end: what a program
// exports is checked and logged without the program installing anything of its own.
#include "cellui/cellui.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

bool OtherPrepare(cellui::tExport*, core::tSObject*, void*) { return true; }
void OtherClose(cellui::tExport*, intptr_t, intptr_t) {}

using ExportHooksTest = ProjectTest;

TEST_F(ExportHooksTest, TheProjectServicesCheckEveryExportFromTheirStartToTheirEnd) {
  // Started by the fixture as a program starts them.
  EXPECT_EQ(cellui::ExportHooks().prepare, &BDImportPrepare);
  EXPECT_NE(cellui::ExportHooks().close, nullptr);
  cellui::tDummyExport target;
  core::tSObject source;
  EXPECT_TRUE(target.PrepareForImport(&source));
  // An export that names no source is refused.
  EXPECT_FALSE(target.PrepareForImport(nullptr));
  // Without a main database there is nothing to log, and closing says so.
  target.StartTime = 1;
  EXPECT_NO_THROW(target.CloseImport(reinterpret_cast<intptr_t>(&source), 0));

  // The services end: the hooks in force before they started come back.
  DoneProject();
  const cellui::tExportHooks other{&OtherPrepare, &OtherClose};
  const cellui::tExportHooks before = cellui::SetExportHooks(other);
  InitProject();
  EXPECT_EQ(cellui::ExportHooks().prepare, &BDImportPrepare);
  DoneProject();
  EXPECT_EQ(cellui::ExportHooks().prepare, &OtherPrepare);
  EXPECT_EQ(cellui::ExportHooks().close, &OtherClose);
  cellui::SetExportHooks(before);
  InitProject();
}

}  // namespace
}  // namespace project::testing

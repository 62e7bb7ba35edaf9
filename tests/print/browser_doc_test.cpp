#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_env.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

// Keeps what it is given; refuses after `refuse_after` pieces when that is set.
class TextTarget : public cellui::tDummyExport {
 public:
  bool ImportChar(std::string_view text) override {
    if (refuse_after >= 0 && int(pieces) >= refuse_after) return false;
    ++pieces;
    out.append(text);
    return true;
  }
  std::string out;
  size_t pieces = 0;
  int refuse_after = -1;
};

class BrowserDocTest : public cellui::testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved = PrintSettings();
    PrintSettings().PageLength = 6;
    PrintSettings().PageFeed = kFeedAtEnd;
  }
  void TearDown() override {
    PrintSettings() = saved;
    AppTest::TearDown();
  }
  // The parts writer a browser gives: a head and a foot line naming the part.
  static bool Parts(uint16_t part, browsers::grTAbsDoc& doc) {
    doc.PutLine(part == browsers::kDocPageHead ? "HEAD" : "FOOT");
    return true;
  }
  tPrintSettings saved;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
};

TEST_F(BrowserDocTest, BrowserLinesAreCutIntoThePagesOfThePrintSettings) {
  TextTarget target;
  {
    tScopedBrowserDocs docs;
    std::unique_ptr<browsers::grTAbsDoc> doc =
        browsers::MakePagedDoc(&BrowserDocTest::Parts, nullptr, &target);
    ASSERT_NE(dynamic_cast<tBrowserPagedDoc*>(doc.get()), nullptr);
    doc->Activate();
    for (const char* line : {"a", "b", "c"}) doc->PutLine(line);
    // A block that does not fit on the page moves to the next one whole.
    doc->BeginUnbreakable();
    for (const char* line : {"d1", "d2", "d3"}) doc->PutLine(line);
    doc->EndUnbreakable();
    doc->Deactivate();
    EXPECT_EQ(doc->ErrorCode, 0);
  }
  EXPECT_EQ(target.out,
            "HEAD\r\na\r\nb\r\nc\r\nFOOT\r\n#FFD#HEAD\r\nd1\r\nd2\r\nd3\r\nFOOT\r\n#FFD#");
  // Without the installer the browsers' plain document is made.
  std::unique_ptr<browsers::grTAbsDoc> plain = browsers::MakePagedDoc(nullptr, nullptr, &target);
  EXPECT_NE(dynamic_cast<browsers::grTPlainDoc*>(plain.get()), nullptr);
}

TEST_F(BrowserDocTest, ARefusedWriteStopsTheDocumentWithItsStatus) {
  TextTarget target;
  target.refuse_after = 2;
  tBrowserPagedDoc doc(&BrowserDocTest::Parts, nullptr, &target);
  doc.Activate();
  for (const char* line : {"a", "b", "c", "d"}) doc.PutLine(line);
  doc.Deactivate();
  EXPECT_EQ(doc.ErrorCode, browsers::kDocLineRefused);
  EXPECT_EQ(target.out, "HEAD\r\na\r\n");
}

TEST_F(BrowserDocTest, ThePrintUnitPutsItsPiecesInPlaceAndTakesThemBack) {
  cellui::tExport* chosen_before = nullptr;
  dialogs::ExportTargetChooser() = [&chosen_before] { return chosen_before; };
  InitPrintOutput();
  auto* master = new tExpMaster;
  cellui::SetExportMaster(master);
  // The clipboard, the file, the system clipboard, the printer, graphic printing and the
  // preview.
  EXPECT_EQ(master->Count(), 6);
  std::unique_ptr<browsers::grTAbsDoc> doc = browsers::MakePagedDoc(nullptr, nullptr, nullptr);
  EXPECT_NE(dynamic_cast<tBrowserPagedDoc*>(doc.get()), nullptr);
  // Producers choose from the master's menu; nobody allows exports here, so none.
  ASSERT_TRUE(dialogs::ExportTargetChooser());
  EXPECT_EQ(dialogs::ExportTargetChooser()(), nullptr);
  cellui::SetExportMaster(nullptr);
  DonePrintOutput();
  doc = browsers::MakePagedDoc(nullptr, nullptr, nullptr);
  EXPECT_NE(dynamic_cast<browsers::grTPlainDoc*>(doc.get()), nullptr);
  tClip other;
  chosen_before = &other;
  EXPECT_EQ(dialogs::ExportTargetChooser()(), &other);
  dialogs::ExportTargetChooser() = nullptr;
}

}  // namespace
}  // namespace print

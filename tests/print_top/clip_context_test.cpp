// Pastes of the program's own clipboard: a logged export into the clipboard, pasted into file
// editors, becomes one stored report and an export record per paste.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/print_top/print_top_fixture.h"

namespace print_top {
namespace {

using testing::PrintTopTest;

// A producer with an import name, as a browser is.
class tNamedSource : public core::tSObject {
 public:
  // Answers with a length byte followed by the characters and no terminating zero, so the name may
  // take at most 255 bytes. Other messages go on to the base class.
  void DispatchById(core::tMessage& m) override {
    if (m.MessageId == core::kMsgGetImportName && m.Extra != nullptr) {
      const std::string name = "КАРТОЧКИ";
      auto* out = static_cast<uint8_t*>(m.Extra);
      out[0] = uint8_t(name.size());
      std::memcpy(out + 1, name.data(), name.size());
      return;
    }
    core::tSObject::DispatchById(m);
  }
};

class ClipContextTest : public PrintTopTest {
 protected:
  void SetUp() override {
    PrintTopTest::SetUp();
    // The master has to be set before a test asks for an export logger. clip_ is borrowed from it
    // and is not deleted here.
    master_ = new print::tExpMaster;
    cellui::SetExportMaster(master_);
    clip_ = dynamic_cast<print::tClip*>(master_->GetFromName(cellui::kClipboardTargetName));
    ASSERT_NE(clip_, nullptr);
  }
  void TearDown() override {
    // The master is withdrawn while the base fixture is still up, in reverse order of SetUp.
    cellui::SetExportMaster(nullptr);
    PrintTopTest::TearDown();
  }
  // Exports the text into the clipboard the way a producer logs its exports.
  void ExportToClip(const std::string& text) {
    // Follows a producer's whole sequence: the target is set before StartExport, text goes in
    // between PrepareForImport and CloseImport, and the logger is finished before it is unlocked.
    cellui::tAbsExportProtocoler* logger = cellui::GetExportProtocoler(&source_);
    ASSERT_NE(logger, nullptr);
    // Set before the export starts; the first test finds this type again in the stored report's
    // "Тип файла".
    dynamic_cast<print::tExportProtocoler*>(logger)->FileType = print::kFileTypeText;
    logger->SetExporter(clip_);
    ASSERT_TRUE(logger->StartExport());
    cellui::tExport* target = logger->GetExporter();
    ASSERT_EQ(target, clip_);
    ASSERT_TRUE(target->PrepareForImport(&source_));
    target->ImportChar(text);
    target->CloseImport(reinterpret_cast<intptr_t>(&source_), 0);
    EXPECT_TRUE(logger->FinishExport());
    core::tSObject* hold = logger;
    cellui::UnlockExportProtocoler(hold);
  }
  // Pastes into a file editor of a window with that title.
  void PasteInto(const std::string& title) {
    // The window's title is what the export record later holds as the receiver's name. A new
    // window is made for each paste and destroyed after it.
    auto* w = new cellui::tWindow(cellui::tRect{{0, 0}, {60, 15}}, title, 0);
    const std::string file = dir_ / "PASTE.TXT";
    auto* editor = new dialogs::TFileEditor(cellui::tRect{{1, 1}, {59, 14}}, nullptr, nullptr, nullptr, file);
    w->Insert(editor);
    cellui::Desktop()->Insert(w);
    editor->ClipPaste();
    cellui::DestroyView(w);
  }

  // EXP_PRN's "Успех" of the record at a position (a logical field: one byte).
  int Success(int32_t position) {
    // Gives -1 when there is no record at the position, so a missing record cannot pass for a
    // stored 0 or 1.
    core::Owned<dblayer::tTable> t(db_->GetSubTable("EXP_PRN"));
    if (t->ItemGet(position) < 0) return -1;
    dblayer::tIARecord* r = t->Rec();
    return *r->GetFieldAddr(r->FieldFromName("Успех"));
  }

  tNamedSource source_;
  print::tExpMaster* master_ = nullptr;
  print::tClip* clip_ = nullptr;
};

TEST_F(ClipContextTest, TwoPastesOfOneClipboardAreOneReportAndTwoExports) {
  ExportToClip("Альфа\r\nБета\r\n");
  EXPECT_EQ(Count("RPT_MAIN"), 0) << "the clipboard itself is not logged";
  EXPECT_EQ(Count("EXP_PRN"), 0);
  PasteInto("Письмо");
  PasteInto("Справка");
  ASSERT_EQ(Count("RPT_MAIN"), 1);
  int32_t code = 0;
  // Also fetches the report's code, which both export records must carry.
  EXPECT_EQ(StoredText(1, &code), "Альфа\r\nБета\r\n");
  EXPECT_EQ(Field("RPT_MAIN", 1, "ИмяИсточн"), "КАРТОЧКИ");
  EXPECT_EQ(IntField("RPT_MAIN", 1, "Тип файла"), print::kFileTypeText);
  ASSERT_EQ(Count("EXP_PRN"), 2);
  const char* titles[] = {"Письмо", "Справка"};
  for (int32_t i = 1; i <= 2; ++i) {
    EXPECT_EQ(IntField("EXP_PRN", i, "КодСодерж."), code) << i;
    EXPECT_EQ(IntField("EXP_PRN", i, "ТипЭкспорт"), print::kExportTypeFile) << i;
    EXPECT_EQ(Field("EXP_PRN", i, "ИмяПриемн"), titles[i - 1]) << i;
    EXPECT_EQ(Success(i), 1) << i;
  }
}

TEST_F(ClipContextTest, APasteAtTheEndOfTheClipboardLogsNothing) {
  ExportToClip("Альфа\r\n");
  // With the read position at the end of the stream the paste has no text to take, so neither a
  // report nor an export is recorded.
  clip_->ReadPos = clip_->Stream()->GetSize();
  PasteInto("Письмо");
  EXPECT_EQ(Count("RPT_MAIN"), 0);
  EXPECT_EQ(Count("EXP_PRN"), 0);
}

TEST_F(ClipContextTest, AnotherExportIntoTheClipboardStartsAnotherReport) {
  ExportToClip("первый\r\n");
  PasteInto("Письмо");
  // The second export ends the sharing seen with repeated pastes: the same window title now leads
  // to a report of its own, making two reports and two exports.
  ExportToClip("второй\r\n");
  PasteInto("Письмо");
  ASSERT_EQ(Count("RPT_MAIN"), 2);
  EXPECT_EQ(StoredText(1), "первый\r\n");
  EXPECT_EQ(StoredText(2), "второй\r\n");
  EXPECT_EQ(Count("EXP_PRN"), 2);
}

TEST_F(ClipContextTest, OnlyAFileEditorsPasteIsLogged) {
  ExportToClip("Альфа\r\n");
  auto* w = new cellui::tWindow(cellui::tRect{{0, 0}, {60, 15}}, "Памятка", 0);
  // A plain stream editor has no file behind it. The clipboard and the paste call are the same as
  // in the other tests, so only the kind of editor can account for the empty log.
  auto* editor = new dialogs::tStreamEditor(cellui::tRect{{1, 1}, {59, 14}}, nullptr, nullptr, nullptr);
  w->Insert(editor);
  cellui::Desktop()->Insert(w);
  editor->ClipPaste();
  cellui::DestroyView(w);
  EXPECT_EQ(Count("RPT_MAIN"), 0);
  EXPECT_EQ(Count("EXP_PRN"), 0);
}

}  // namespace
}  // namespace print_top

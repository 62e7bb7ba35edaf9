// The text viewer's export through its keys: Ctrl+Ins to the target the user picks, Ctrl+C to
// the system clipboard's target while it is allowed; the block or the whole text, raw lines
// with their tabs as blanks, the progress always shown, a cancel that stops.
#include "core/code_pages.h"
#include "dialogs/viewer_export.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::KeyEv;

// A target that keeps what it was sent and the ratios it was shown; it cancels at a step.
class Recorder : public cellui::tExport {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  bool ImportChar(std::string_view text) override {
    lines.emplace_back(text);
    return true;
  }
  void CloseImport(intptr_t, intptr_t) override { ++closed; }
  std::string GetInName() override { return "r"; }
  std::string Name() override { return name_; }
  void Visualize() override { shown = true; }
  std::vector<std::string> lines;
  bool shown = false;
  int closed = 0;

 private:
  std::string name_;
};

class ViewerExportTest : public testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    cellui::InitExportUnit();
    auto* master = new cellui::tAbsExpMaster;
    printer = new Recorder("Печать");
    clipboard = new Recorder(kWinClipboardTargetName);
    master->Insert(printer);
    master->Insert(clipboard);
    cellui::SetExportMaster(master);
    ExportTargetChooser() = [this]() -> cellui::tExport* { return chosen; };
    chosen = printer;
  }
  void TearDown() override {
    ExportTargetChooser() = nullptr;
    cellui::WinClipboardAllowed() = false;
    cellui::DoneExportUnit();
    DialogsTest::TearDown();
  }
  TTextBrowser* Open(std::string_view text) {
    auto* s = new core::tRamStream(64, 1024);
    s->Write(text.data(), uint16_t(text.size()));
    s->Seek(0);
    auto* v = new TTextBrowser(tRect{{0, 0}, {20, 3}}, nullptr, nullptr, s);
    cellui::Desktop()->Insert(v);
    return v;
  }
  static void Key(TTextBrowser* v, uint16_t key, uint16_t shift = 0) {
    cellui::TEvent e = KeyEv(key, shift);
    v->DoHandleEvent(e);
  }
  Recorder* printer = nullptr;
  Recorder* clipboard = nullptr;
  cellui::tExport* chosen = nullptr;
};

TEST_F(ViewerExportTest, CtrlInsSendsTheBlockOrTheWholeTextToTheChosenTarget) {
  using Lines = std::vector<std::string>;
  const std::string text = "one\r\nt\tw\nthree";  // offsets: "t\tw" at 5, "three" at 9
  struct Case {
    const char* name;
    int64_t block_start, block_end;
    uint8_t flags;
    Lines sent;
  } cases[] = {
      {"no block: the whole text", 0, 0, 0, Lines{"one\r\n", "t        w\r\n", "three"}},
      {"the block shown", 5, 9, bfBlockShown, Lines{"t        w\r\n"}},
      {"a block marked backwards", 9, 0, bfBlockShown, Lines{"one\r\n", "t        w\r\n"}},
      {"a hidden block: the whole text", 5, 9, 0, Lines{"one\r\n", "t        w\r\n", "three"}},
  };
  for (const Case& c : cases) {
    TTextBrowser* v = Open(text);
    v->BlockStart = c.block_start;
    v->BlockEnd = c.block_end;
    v->Flags = c.flags;
    printer->lines.clear();
    printer->shown = false;
    const int closed = printer->closed;
    Key(v, cellui::kbCtrlIns, cellui::kbCtrl);
    EXPECT_EQ(printer->lines, c.sent) << c.name;
    EXPECT_TRUE(printer->shown) << c.name;
    EXPECT_EQ(printer->closed, closed + 1) << c.name;
    cellui::Desktop()->Delete(v);
    cellui::DestroyView(v);
  }
  // Nothing picked: nothing sent, nothing opened.
  chosen = nullptr;
  TTextBrowser* v = Open(text);
  const int closed = printer->closed;
  EXPECT_EQ(ViewerExport(*v, {}), tExportResult::kNoTarget);
  EXPECT_EQ(printer->closed, closed);
}

TEST_F(ViewerExportTest, CtrlCCopiesToTheSystemClipboardOnlyWhileItIsAllowed) {
  TTextBrowser* v = Open("abc\r\n");
  Key(v, cellui::kbCtrlC, cellui::kbCtrl);
  EXPECT_TRUE(clipboard->lines.empty());
  cellui::WinClipboardAllowed() = true;
  Key(v, cellui::kbCtrlC, cellui::kbCtrl);
  EXPECT_EQ(clipboard->lines, std::vector<std::string>{"abc\r\n"});
  EXPECT_TRUE(printer->lines.empty());
}

// A UTF-8 file is shown in the code page: its lines go out in the code page as shown, not as
// bytes the export would take for CP866 letters.
TEST_F(ViewerExportTest, AUtf8FileGoesOutInTheCodePage) {
  platform::MemoryEnv memory;
  platform::ScopedEnv use(&memory);
  ASSERT_EQ(platform::WriteWholeFile(memory, "/u.txt", core::OemToUtf8("Мир\tда\n")), 0u);
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {12, 3}}, nullptr, nullptr, "/u.txt");
  cellui::Desktop()->Insert(v);
  ASSERT_TRUE(v->ShowsUtf8());
  Key(v, cellui::kbCtrlIns, cellui::kbCtrl);
  EXPECT_EQ(printer->lines, std::vector<std::string>{"Мир        да\r\n"});
  cellui::Desktop()->Delete(v);
  cellui::DestroyView(v);
}

TEST_F(ViewerExportTest, ProgressRunsToTheRangesEndAndACancelStops) {
  std::vector<float> steps;
  size_t cancel_at = 0;
  testing_support::Hook step([&](core::tEventCall& call) {
    auto* rec = static_cast<cellui::tEvent_ExportStep*>(call.Data);
    steps.push_back(rec->Ratio);
    if (steps.size() == cancel_at) rec->Cancelled = 1;
    call.Handled = true;
  });
  core::InstallEventHandler(printer, cellui::kEvExportStep, step.Handler());
  TTextBrowser* v = Open("aaa\r\nbbb\r\nccc\r\nddd\r\n");
  v->SeekText(10);
  EXPECT_EQ(ViewerExport(*v, {}), tExportResult::kDone);
  EXPECT_EQ(steps, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(v->TextPos(), 10);  // the view reads on where it was
  steps.clear();
  printer->lines.clear();
  cancel_at = 2;
  EXPECT_EQ(ViewerExport(*v, {}), tExportResult::kCancelled);
  EXPECT_EQ(printer->lines, (std::vector<std::string>{"aaa\r\n", "bbb\r\n"}));
  EXPECT_EQ(printer->closed, 2);
  core::RemoveEventHandler(printer, cellui::kEvExportStep, step.Handler());
}

}  // namespace
}  // namespace dialogs

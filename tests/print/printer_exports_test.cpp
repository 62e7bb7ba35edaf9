/*
 * Follows text through the raw and the graphic printer exports to a one-queue spooler that keeps
 * the bytes and the order of calls. Feed plays the producer: prepare, import piece by piece,
 * close. Raw jobs open before their first page, while graphic jobs draw their pages first and open
 * only at the end, so the expected call lists differ in shape. The tests cover command
 * translation, cancelling, a job refused at its close and a printer that was not chosen.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/scoped_hook.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;

// A spooler of one queue, "lp", that keeps what it is sent: raw jobs' bytes and the calls,
// graphic jobs' pages as their back end draws them.
class tKeepingBackEnd : public tPdfBackEnd {
 public:
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    *queues = {"lp"};
    *default_queue = "lp";
    return true;
  }
  bool StartPage(uint8_t orientation) override {
    calls.push_back(orientation ? "page landscape" : "page portrait");
    return tPdfBackEnd::StartPage(orientation);
  }
  bool EndPage() override {
    calls.push_back("end page");
    return tPdfBackEnd::EndPage();
  }

  std::vector<std::string> calls;
  std::string raw;
  bool refuse_close = false;  // the spooler refuses the job at its end

 private:
  // Logged with the kind of job, so the call list also shows when the job was opened relative to
  // its pages.
  bool Open(const std::string& queue, const std::string&, bool is_raw) override {
    calls.push_back(std::string(is_raw ? "raw " : "pdf ") + queue);
    return true;
  }
  bool Send(std::string_view bytes) override {
    // Graphic jobs arrive here as well, as the bytes of their PDF.
    raw.append(bytes);
    return true;
  }
  bool Close() override {
    calls.push_back("close");
    // The close is logged before it is refused, so a failed job still shows the attempt.
    return !refuse_close;
  }
  bool Drop() override {
    calls.push_back("cancel");
    return true;
  }
};

class PrinterExportsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    InitPrinterInfo();
    // Picks the only queue without showing a menu.
    previous_ = SetPrinterSelector([](TPrinter& printer) {
      printer.SetPrinterIndex(0);
      return true;
    });
  }
  void TearDown() override {
    SetPrinterSelector(previous_);
    // The filter class is a program-wide setting that some tests change, so it goes back to the
    // base one here.
    RawFilterClass() = tFilterClass::kBase;
    DonePrinterInfo();
    AppTest::TearDown();
    // Graphic printing filled cairo's and fontconfig's caches.
    print::ReleaseDrawingCaches();
  }
  // Feeds the pieces to the target as a producer does; false when a piece was refused.
  bool Feed(cellui::tExport& target, const std::vector<std::string>& pieces) {
    // A target that refuses the preparation is not closed. After it, a refused piece ends the
    // feeding, but CloseImport still runs.
    if (!target.PrepareForImport(nullptr)) return false;
    bool done = true;
    for (const std::string& piece : pieces)
      if (done) done = target.ImportChar(piece);
    target.CloseImport(0, 0);
    return done;
  }

  tKeepingBackEnd back_end;
  tScopedPrinterBackEnd scoped{&back_end};
  tPrinterSelector previous_;
};

TEST_F(PrinterExportsTest, RawPrintingWithoutCommandSetsDropsTheCommands) {
  tPrinterExport target;
  EXPECT_EQ(target.ExportType, kExportTypePrinter);
  EXPECT_EQ(target.Name(), "Принтер");
  EXPECT_EQ(target.GetInName(), "на принтер lp");
  // The empty first piece must be accepted. #FFD# is dropped like the other commands, so
  // everything stays on one page.
  ASSERT_TRUE(Feed(target, {"", "#DHG#Итого#ALI2#: 5\r\n", "#FFD#конец"}));
  EXPECT_EQ(back_end.raw, "Итого: 5\r\nконец");
  EXPECT_EQ(back_end.calls,
            (std::vector<std::string>{"raw lp", "page portrait", "end page", "close"}));
}

TEST_F(PrinterExportsTest, RawPrintingTranslatesThroughThePrintersCommandSet) {
  // Both settings come before the target is built, whose engine is then expected to hold a
  // tPrinterFilter.
  RawFilterClass() = tFilterClass::kCommandSets;
  SetPrinterCode("lp", 2);
  tPrinterExport target;
  auto& engine = dynamic_cast<tESCPRawPrinter&>(target.Engine());
  auto* filter = dynamic_cast<tPrinterFilter*>(engine.Filter());
  ASSERT_NE(filter, nullptr);
  // Rows hold a printer code, a command number and its bytes. Printer 2 turns DHG into ESC and 69,
  // the letter E; ALI3 becomes ESC, 74 and the scaled argument 3 * 2 = 6. The row of printer 3
  // must not be used.
  filter->LoadSets({{2, 1, "ESC 69"}, {2, 2, "SCALE=2;ESC 74"}, {3, 1, "99"}},
                   {{1, "DHG"}, {2, "ALI"}});
  ASSERT_TRUE(Feed(target, {"#DHG#A#ALI3#B#FFD#C"}));
  // The literals are split because a hex escape takes in the hex digits after it: "\x1BEA" would
  // be read as one character.
  EXPECT_EQ(back_end.raw, "\x1B" "EA\x1BJ\x06" "B\x0C" "C");
  // The form feed ends a page of the spooler's count.
  EXPECT_EQ(back_end.calls, (std::vector<std::string>{"raw lp", "page portrait", "end page",
                                                      "page portrait", "end page", "close"}));
}

TEST_F(PrinterExportsTest, ACancelledRawPrintClearsThePrintersBufferFirst) {
  RawFilterClass() = tFilterClass::kCommandSets;
  SetPrinterCode("lp", 2);
  tPrinterExport target;
  auto* filter = dynamic_cast<tPrinterFilter*>(
      dynamic_cast<tESCPRawPrinter&>(target.Engine()).Filter());
  // CAN and 24 each yield the byte 0x18, so clearing the buffer shows as two of them.
  filter->LoadSets({{2, 1, "CAN 24"}}, {{1, "CLB"}});
  ASSERT_TRUE(target.PrepareForImport(nullptr));
  EXPECT_TRUE(target.ImportChar("half a report"));
  // The user answers the progress with a cancel.
  cellui::tEvent_ExportStep step{0.5f, 1};
  core::SendEvent(&target, cellui::kEvExportStep, &step);
  EXPECT_FALSE(target.ImportChar("the rest"));
  target.CloseImport(0, 0);
  // What was sent before the cancel stays, the clearing bytes follow it, and the refused piece
  // leaves no trace. The job then ends with "cancel" instead of "close".
  EXPECT_EQ(back_end.raw, "half a report\x18\x18");
  EXPECT_EQ(back_end.calls, (std::vector<std::string>{"raw lp", "page portrait", "cancel"}));
  EXPECT_EQ(target.Completed, 0);
}

TEST_F(PrinterExportsTest, GraphicPrintingStartsPagesOnlyForWhatIsDrawn) {
  // The back end is handed over directly here, while tPrinterExport takes the one the fixture has
  // installed.
  tLazerPrinterExport target(nullptr, &back_end);
  EXPECT_EQ(target.ExportType, kExportTypeGraphic);
  EXPECT_EQ(target.Name(), "Графическая печать");
  // Form feeds first and two in a row: no empty page.
  ASSERT_TRUE(Feed(target, {"\f\fFirst page\r\n", "\f\fSecond page\f", "#LND1#Third"}));
  // The form feed after "Second page" and the turn to landscape together start one page, not two.
  EXPECT_EQ(back_end.calls,
            (std::vector<std::string>{"page portrait", "end page", "page portrait", "end page",
                                      "page landscape", "end page", "pdf lp", "close"}));
  EXPECT_EQ(back_end.raw.substr(0, 5), "%PDF-");
}

// What the close hook saw of the target it was called for.
int g_hook_calls = 0;
// Globals, because the hook is a plain function pointer and cannot carry state. The value is
// copied during the call, to show what a hook sees at that moment.
uint8_t g_hook_completed = 0;
void KeepCompleted(cellui::tExport* target, intptr_t, intptr_t) {
  ++g_hook_calls;
  g_hook_completed = target->Completed;
}

TEST_F(PrinterExportsTest, AJobTheSpoolerRefusesAtItsEndIsRaisedAndLoggedAsFailed) {
  struct tCase {
    bool graphic;
    const char* message;
  };
  // The message differs by kind: the raw one quotes the document's title, set below after the
  // preparation.
  const tCase cases[] = {
      {false, "Ошибка печати документа \"отчёт\" (формат данных RAW)."},
      // A graphic job reaches the spooler only at its end.
      {true, kMsgDocEnd},
  };
  core::ScopedHook<&cellui::SetExportHooks> hooks(cellui::tExportHooks{nullptr, &KeepCompleted});
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.graphic ? "graphic" : "raw");
    back_end.refuse_close = true;
    back_end.calls.clear();
    g_hook_calls = 0;
    // Held by the common base, so both kinds go through the same steps.
    std::unique_ptr<tAPrinterExport> target;
    if (c.graphic)
      target = std::make_unique<tLazerPrinterExport>(nullptr, &back_end);
    else
      target = std::make_unique<tPrinterExport>();
    ASSERT_TRUE(target->PrepareForImport(nullptr));
    target->Engine().Printer().Title = "отчёт";
    ASSERT_TRUE(target->ImportChar("Итого: 5\r\n"));
    try {
      target->CloseImport(0, 0);
      ADD_FAILURE() << "the refusal was not raised";
    } catch (const EPrinter& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(back_end.calls.back(), "close");
    // The hook must run once even though the close raises, and must already see the export as not
    // completed.
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_completed, 0);
    EXPECT_EQ(target->Completed, 0);
    // A flag left set would mean the printer still counts itself busy; the target is reused just
    // below.
    EXPECT_FALSE(target->Engine().Printer().Printing);
    // The same target prints again once the spooler takes jobs.
    back_end.refuse_close = false;
    ASSERT_TRUE(target->PrepareForImport(nullptr));
    ASSERT_TRUE(target->ImportChar("Итого: 6\r\n"));
    target->CloseImport(0, 0);
    EXPECT_EQ(g_hook_calls, 2);
    EXPECT_EQ(g_hook_completed, 1);
  }
}

TEST_F(PrinterExportsTest, APrinterNotChosenEndsThePreparation) {
  // The old selector is not kept here, because the fixture already holds the one that TearDown
  // restores.
  SetPrinterSelector([](TPrinter&) { return false; });
  tPrinterExport target;
  EXPECT_FALSE(target.PrepareForImport(nullptr));
  EXPECT_EQ(target.Completed, 0);
  // The refusal must come before the spooler is touched, so not even an opened job is logged.
  EXPECT_TRUE(back_end.calls.empty());
}

}  // namespace
}  // namespace print

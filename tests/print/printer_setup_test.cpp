// The printer set-up dialog over a spooler of two queues, and the preview's "Принтер" button
// that runs it: the chosen queue, orientation and job options become the printer's, reach the
// spooler with the next job, and the preview is drawn again on the new paper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scoped_hook.h"
#include "core/exception_show.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;
using cellui::testing_support::KeyEv;

cellui::TEvent Char(char c) { return KeyEv(uint16_t(uint8_t(c))); }

// Queues "lp" (the default) and "office", each with the options the spooler keeps for it;
// what a job was started with is kept.
class tTwoQueues : public tPrinterBackEnd {
 public:
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    if (none) return queues->clear(), default_queue->clear(), true;
    *queues = {"lp", "office"};
    *default_queue = "lp";
    return true;
  }
  bool QueueOptions(const std::string& queue, std::string* options) override {
    *options = queue == "lp" ? "media=A4" : "media=Letter sides=two-sided-long-edge";
    return true;
  }
  void SetJobOptions(const std::string& options) override { job_options = options; }
  bool StartJob(const std::string& queue, const std::string&, bool) override {
    job_queue = queue;
    return true;
  }
  bool StartPage(uint8_t) override { return true; }
  bool EndPage() override { return true; }
  bool WriteRaw(std::string_view) override { return true; }
  bool EndJob() override { return true; }
  bool CancelJob() override { return true; }
  bool none = false;
  std::string job_queue, job_options;
};

std::vector<std::string> g_shown;
void KeepShown(const std::exception& e, const void*) { g_shown.push_back(e.what()); }

class PrinterSetupTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    g_shown.clear();
    printer.SetToDefaultPrinter();
  }
  // The keys, then the dialog; what it answered.
  bool Run(std::vector<cellui::TEvent> keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) app->PutEvent(*it);
    return TSPrinterSetupDialog(printer).Execute();
  }
  std::string Settings() {
    std::string device, driver, port, settings;
    printer.GetPrinter(&device, &driver, &port, &settings);
    return device + " | " + settings;
  }
  tTwoQueues spooler;
  tScopedPrinterBackEnd scoped{&spooler};
  TPrinter printer;
};

TEST_F(PrinterSetupTest, TheChosenQueueOrientationAndOptionsBecomeThePrintersAndReachItsJobs) {
  // Down to "office": its spooler options are shown; Tab to the orientation, landscape; then
  // the options line gets a word more; Enter accepts.
  std::vector<cellui::TEvent> keys = {KeyEv(cellui::kbDown), KeyEv(cellui::kbTab), KeyEv(cellui::kbDown),
                                      KeyEv(cellui::kbTab), KeyEv(cellui::kbEnd)};
  for (const char c : std::string(" copies=2")) keys.push_back(Char(c));
  keys.push_back(KeyEv(cellui::kbEnter));
  ASSERT_TRUE(Run(keys));
  EXPECT_EQ(Settings(), "office | media=Letter sides=two-sided-long-edge copies=2");
  EXPECT_EQ(printer.GetOrientation(), kLandscape);
  printer.BeginDoc();
  printer.EndDoc();
  EXPECT_EQ(spooler.job_queue, "office");
  EXPECT_EQ(spooler.job_options, "media=Letter sides=two-sided-long-edge copies=2");
  // Shown again, the printer's own settings stand for its queue.
  ASSERT_TRUE(Run({KeyEv(cellui::kbEnter)}));
  EXPECT_EQ(Settings(), "office | media=Letter sides=two-sided-long-edge copies=2");
}

TEST_F(PrinterSetupTest, CancelLeavesThePrinterAsItWas) {
  ASSERT_FALSE(Run({KeyEv(cellui::kbDown), KeyEv(cellui::kbTab), KeyEv(cellui::kbDown),
                    KeyEv(0x011B /* Esc */)}));
  EXPECT_EQ(Settings(), "lp | ");
  EXPECT_EQ(printer.GetOrientation(), kPortrait);
}

TEST_F(PrinterSetupTest, WithoutQueuesTheDialogCannotStart) {
  spooler.none = true;
  printer.Refresh();
  EXPECT_THROW(TSPrinterSetupDialog(printer).Execute(), core::EError);
}

// The preview's "Принтер" button: landscape chosen, the first page drawn again on it; with no
// queue left the message is shown and the preview stays, the printer as it was.
TEST_F(PrinterSetupTest, ThePreviewsPrinterButtonDrawsThePagesAgainOnTheNewPaper) {
  core::ScopedHook<&core::SetShowExceptionHook> shown(&KeepShown);
  const std::vector<std::string> lines = {"one", "two"};
  tPreviewParams params;
  params.Printer = &printer;
  // Tab from "Печать" to "Принтер"; in the dialog Tab to the orientation, landscape, Enter;
  // then the first page is landscape (the page's frame is wider than tall); Esc.
  std::vector<cellui::TEvent> keys = {KeyEv(cellui::kbTab), KeyEv(cellui::kbEnter), KeyEv(cellui::kbTab),
                                      KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter), KeyEv(0x011B)};
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) app->PutEvent(*it);
  EXPECT_EQ(PreviewDoc(lines, params), kPreviewCancel);
  EXPECT_EQ(printer.GetOrientation(), kLandscape);
  EXPECT_TRUE(g_shown.empty());
  // No queue any more: told, and the printer keeps its paper.
  spooler.none = true;
  keys = {KeyEv(cellui::kbTab), KeyEv(cellui::kbEnter), KeyEv(0x011B)};
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) app->PutEvent(*it);
  EXPECT_EQ(PreviewDoc(lines, params), kPreviewCancel);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_NE(g_shown[0].find(kMsgNoPrinters), std::string::npos) << g_shown[0];
  EXPECT_EQ(printer.GetOrientation(), kLandscape);
}

}  // namespace
}  // namespace print

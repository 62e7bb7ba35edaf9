/*
 * Drives a TPrinter against a fake spooler that logs each call as a short string and can be told
 * to refuse one kind of call. A test calls the printer, the printer calls the spooler, and the
 * test then compares either the log, which fixes the order of job, page and write calls, or the
 * text of the EPrinter that came out. Each printer gets its spooler in the constructor, except in
 * the test of the installed one. Log strings and the refusal word share one vocabulary, so
 * rewording a log string also changes which failures can be provoked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print.h"

namespace print {
namespace {

// Records every call to the spooler; fails the call named in `fail`.
class tRecordingBackEnd : public tPrinterBackEnd {
 public:
  // The refusal word must equal "list" here, while the other calls match it as a prefix. Both
  // results are filled in even when the answer is false.
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    calls.push_back("list");
    *queues = list;
    *default_queue = default_name;
    return fail != "list";
  }
  bool StartJob(const std::string& queue, const std::string& title, bool raw) override {
    return Call(std::string(raw ? "raw " : "pdf ") + queue + " " + title);
  }
  bool StartPage(uint8_t orientation) override {
    return Call(orientation == kLandscape ? "page landscape" : "page portrait");
  }
  bool EndPage() override { return Call("end page"); }
  bool WriteRaw(std::string_view bytes) override { return Call("write " + std::string(bytes)); }
  bool EndJob() override { return Call("end job"); }
  bool CancelJob() override { return Call("cancel"); }

  bool Call(const std::string& call) {
    calls.push_back(call);
    // rfind with position 0 tests only the start of the string, so "page" refuses "page portrait"
    // but not "end page". An empty word is a prefix of every string, hence the second test,
    // without which nothing would ever succeed.
    return call.rfind(fail, 0) != 0 || fail.empty();
  }

  std::vector<std::string> list = {"first", "second", "third"};
  // The default sits at index 1, so a test can tell "the default queue" from "the first queue".
  std::string default_name = "second";
  std::string fail;
  std::vector<std::string> calls;
};

// An empty result means nothing was raised. Only EPrinter is caught; another exception type passes
// through and fails the test.
std::string Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EPrinter& e) {
    return e.Message();
  }
  return "";
}

TEST(PrinterTest, RunningAndStoppedDocumentsRefuseWhatNeedsTheOther) {
  tRecordingBackEnd back_end;
  TPrinter printer(&back_end);
  const struct {
    const char* what;
    std::function<void()> action;
  } needs_printing[] = {
      {"EndDoc", [&] { printer.EndDoc(); }},
      {"Abort", [&] { printer.Abort(); }},
      {"BeforeDraw", [&] { printer.BeforeDraw(); }},
      {"EndWrite", [&] { printer.EndWrite(); }},
      {"AbortWrite", [&] { printer.AbortWrite(); }},
      {"Write", [&] { printer.Write("x"); }},
  };
  for (const auto& c : needs_printing) EXPECT_EQ(Raised(c.action), kMsgNotPrinting) << c.what;
  // The refused calls above must leave the printer stopped, since an EPrinter from this unguarded
  // call would fail the test.
  printer.BeginWrite();
  const struct {
    const char* what;
    std::function<void()> action;
  } needs_stopped[] = {
      {"BeginDoc", [&] { printer.BeginDoc(); }},
      {"BeginWrite", [&] { printer.BeginWrite(); }},
      {"SetPrinterIndex", [&] { printer.SetPrinterIndex(0); }},
  };
  for (const auto& c : needs_stopped) EXPECT_EQ(Raised(c.action), kMsgPrinting) << c.what;
}

TEST(PrinterTest, AGraphicDocumentStartsPagesAtTheirFirstDrawing) {
  tRecordingBackEnd back_end;
  TPrinter printer(&back_end);
  printer.Title = "report";
  printer.BeginDoc();
  printer.EndDoc();
  // Nothing drawn: no page.
  EXPECT_EQ(back_end.calls, (std::vector<std::string>{"list", "pdf second report", "end job"}));
  // The second log has no "list": the printer asked for its queues during the first document and
  // keeps them.
  back_end.calls.clear();
  printer.BeginDoc();
  printer.BeforeDraw();
  printer.BeforeDraw();
  EXPECT_EQ(printer.PageNumber, 1);
  // Turned while a portrait page is open, the paper is not changed in place: the log shows that
  // page ended and a landscape one started for the next drawing.
  printer.SetOrientation(kLandscape);
  printer.BeforeDraw();
  printer.EndDoc();
  EXPECT_EQ(back_end.calls,
            (std::vector<std::string>{"pdf second report", "page portrait", "end page",
                                      "page landscape", "end page", "end job"}));
  EXPECT_FALSE(printer.Printing);
  EXPECT_EQ(printer.PageNumber, 0);
}

TEST(PrinterTest, ARawWriteAfterAbortIsFalseWithoutTheSpooler) {
  tRecordingBackEnd back_end;
  TPrinter printer(&back_end);
  printer.Title = "codes";
  printer.BeginWrite();
  EXPECT_TRUE(printer.Write("\x1B@"));
  printer.AbortWrite();
  const size_t calls = back_end.calls.size();
  // After an abort Write answers false, whereas on a printer that has started no job it raises
  // kMsgNotPrinting. The count was taken after "cancel", so an equal size proves the spooler was
  // not called again.
  EXPECT_FALSE(printer.Write("more"));
  EXPECT_EQ(back_end.calls.size(), calls);
  EXPECT_EQ(back_end.calls, (std::vector<std::string>{"list", "raw second codes", "page portrait",
                                                      "write \x1B@", "cancel"}));
  // A new job writes again.
  printer.BeginWrite();
  EXPECT_TRUE(printer.Write("again"));
  printer.EndWrite();
}

TEST(PrinterTest, ChoosingPrinters) {
  tRecordingBackEnd back_end;
  TPrinter printer(&back_end);
  EXPECT_EQ(printer.GetPrinterIndex(), 1);
  printer.SetPrinterIndex(2);
  EXPECT_EQ(printer.GetPrinterIndex(), 2);
  // -1 selects the default queue, here index 1. With three queues 0 to 2 are valid, so 3 and -2
  // are the nearest values refused on either side.
  printer.SetPrinterIndex(-1);
  EXPECT_EQ(printer.GetPrinterIndex(), 1);
  EXPECT_EQ(Raised([&] { printer.SetPrinterIndex(3); }), kMsgBadPrinterIndex);
  EXPECT_EQ(Raised([&] { printer.SetPrinterIndex(-2); }), kMsgBadPrinterIndex);

  tRecordingBackEnd no_default;
  no_default.default_name = "";
  TPrinter second(&no_default);
  EXPECT_EQ(Raised([&] { second.GetPrinterIndex(); }), kMsgNoDefaultPrinter);

  tRecordingBackEnd empty;
  empty.list.clear();
  TPrinter third(&empty);
  EXPECT_EQ(Raised([&] { third.Printers(); }), kMsgNoPrinters);
  EXPECT_EQ(Raised([&] { third.BeginDoc(); }), kMsgNoPrinters);
}

TEST(PrinterTest, SpoolerFailuresGiveTheirMessages) {
  const struct {
    const char* fail;
    bool raw;
    std::string expected;
  } cases[] = {
      {"pdf", false, kMsgDocStart},
      {"page", false, kMsgPageStart},
      {"end page", false, kMsgPageEnd},
      {"end job", false, kMsgDocEnd},
      {"raw", true, "Ошибка старта печати документа \"job\" (формат данных RAW)."},
      {"page", true, kMsgRawPageStart},
      {"write", true, "Ошибка печати документа \"job\" (формат данных RAW)."},
      {"end page", true, kMsgRawPageEnd},
  };
  for (const auto& c : cases) {
    tRecordingBackEnd back_end;
    back_end.fail = c.fail;
    TPrinter printer(&back_end);
    printer.Title = "job";
    // The first exception skips the remaining steps, so the message identifies the step that
    // failed. For "end page" with raw set, the job, the page and the write succeed and EndWrite
    // raises.
    EXPECT_EQ(Raised([&] {
                if (c.raw) {
                  printer.BeginWrite();
                  printer.Write("bytes");
                  printer.EndWrite();
                } else {
                  printer.BeginDoc();
                  printer.BeforeDraw();
                  printer.EndDoc();
                }
              }),
              c.expected)
        << c.fail << " " << c.raw;
  }
}

TEST(PrinterTest, APrinterMadeWithoutABackEndUsesTheInstalledOne) {
  tRecordingBackEnd back_end;
  {
    // Declared before the printer, so it is destroyed after it and the installed spooler outlives
    // its user.
    tScopedPrinterBackEnd installed(&back_end);
    TPrinter printer;
    EXPECT_EQ(printer.Printers().size(), 3u);
  }
  TPrinter printer;
  EXPECT_EQ(Raised([&] { printer.Printers(); }), kMsgNoPrinters);
}

TEST(PrinterTest, SetPrinterChoosesAQueueTheSpoolerHas) {
  tRecordingBackEnd back_end;
  TPrinter printer(&back_end);
  // The length is given explicitly because the settings are a block of bytes, not text.
  const std::string settings("\x01\x02", 2);
  printer.SetPrinter("third", "cups", &settings, "usb:/dev/lp0");
  EXPECT_EQ(printer.GetPrinterIndex(), 2);
  std::string device, driver, port, block;
  printer.GetPrinter(&device, &driver, &port, &block);
  EXPECT_EQ(device, "third");
  EXPECT_EQ(driver, "cups");
  EXPECT_EQ(port, "usb:/dev/lp0");
  EXPECT_EQ(block, settings);
  // A queue that is not there: the choice stays.
  EXPECT_EQ(Raised([&] { printer.SetPrinter("nowhere", "", nullptr, ""); }), kMsgPrinterInit);
  EXPECT_EQ(printer.GetPrinterIndex(), 2);
  // A null settings pointer leaves an empty block, so the bytes set for "third" do not carry over
  // to "first".
  printer.SetPrinter("first", "", nullptr, "");
  printer.GetPrinter(&device, &driver, &port, &block);
  EXPECT_EQ(device, "first");
  EXPECT_TRUE(block.empty());
  printer.BeginWrite();
  EXPECT_EQ(Raised([&] { printer.SetPrinter("second", "", nullptr, ""); }), kMsgPrinting);
  printer.EndWrite();
}

}  // namespace
}  // namespace print

/*
 * Checks the preview in three layers: lines laid out into pages, the arithmetic of the zoom, and
 * the window itself with its answers and its screen. The page tests turn each drawn page into a
 * short string such as "L|wide|more", so that a table can compare orientation and texts at once.
 * The window tests queue keys before calling PreviewDoc, which returns once the window is
 * answered, and then read the results from the parameters and the printer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print.h"
#include "tests/cellui/app_fixture.h"
#include "tests/support/headless_screen.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;
using cellui::testing_support::KeyEv;

constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kTab = 0x0F09;

// No spooler: the printer keeps its orientation and has no queues.
class PreviewPagesTest : public ::testing::Test {
 protected:
  // The texts of each page, joined by "|", and its orientation first.
  std::vector<std::string> Pages(std::vector<std::string> lines) {
    tPreviewPages pages(printer);
    pages.SetLines(lines);
    // 100 is a limit well above what the table's cases need, so all their lines are drawn.
    pages.DrawUpTo(100);
    retries = pages.Retries();
    std::vector<std::string> out;
    for (const auto& p : pages.Pages()) {
      std::string text = p->Orientation ? "L" : "P";
      for (const tPreviewText& t : p->Texts) text += "|" + t.Text;
      out.push_back(text);
    }
    return out;
  }
  TPrinter printer;
  int retries = 0;
};

TEST_F(PreviewPagesTest, PagesAreDrawnFromTheLines) {
  // A turn before any text redraws the same page and counts as a retry; after text it starts a new
  // page and does not. In the last case #LND1# and #LND0# use up two retries, so the third turn is
  // not followed and x stays on portrait.
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> pages;
    int retries;
  } cases[] = {
      {"no lines", {}, {}, 0},
      {"two lines", {"one", "two"}, {"P|one|two"}, 0},
      {"a landscape start", {"#LND1#wide", "more"}, {"L|wide|more"}, 1},
      {"landscape mid-page", {"before#LND1#after", "next"}, {"P|before", "L|after|next"}, 0},
      {"a line past its page", {"first\fsecond", "third"}, {"P|first", "P|second|third"}, 0},
      {"form feeds first and last", {"\f\fa\f"}, {"P|a"}, 0},
      // Drawn again twice, then on the paper it has.
      {"turned back and forth", {"#LND1##LND0##LND1#x"}, {"P|x"}, 2},
  };
  for (const auto& c : cases) {
    // The printer is shared by the cases and a landscape start leaves it turned, so each case
    // begins from portrait.
    printer.SetOrientation(kPortrait);
    EXPECT_EQ(Pages(c.lines), c.pages) << c.what;
    EXPECT_EQ(retries, c.retries) << c.what;
  }
}

TEST_F(PreviewPagesTest, PagesAreDrawnOnlyWhenAsked) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) lines.push_back("line " + std::to_string(i));
  tPreviewPages pages(printer);
  pages.SetLines(lines);
  // Asking for one page must stop after it, with lines left over and Finished still false.
  pages.DrawUpTo(1);
  ASSERT_EQ(pages.Pages().size(), 1u);
  EXPECT_FALSE(pages.Finished());
  pages.DrawUpTo(100);
  // 70 lines of 1/6 inch on A4.
  EXPECT_EQ(pages.Pages().size(), 3u);
  EXPECT_TRUE(pages.Finished());
  EXPECT_EQ(pages.Pages()[1]->Texts.front().Text, "line 70");
  EXPECT_EQ(pages.Pages()[2]->Texts.back().Text, "line 199");
}

TEST(PreviewScaleTest, ZoomStepsThroughTheBoxAndBeyond) {
  const struct {
    // Between 10 and 500 the zoom moves to the next listed step, so 120 goes to 150 or 100. Above
    // 500 it moves by 100, below 10 by 1, and 1 is the floor.
    int32_t scale, in, out;
  } cases[] = {{100, 150, 75}, {120, 150, 100}, {10, 25, 9}, {9, 10, 8}, {1, 2, 1},
               {500, 600, 200}, {700, 800, 600}, {499, 500, 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZoomIn(c.scale), c.in) << c.scale;
    EXPECT_EQ(ZoomOut(c.scale), c.out) << c.scale;
  }
  EXPECT_EQ(ScaleOfText("75 %"), 75);
  EXPECT_EQ(ScaleOfText(" 200"), 200);
  // Caught by hand because the message is compared too; ADD_FAILURE reports the case where nothing
  // is thrown.
  try {
    ScaleOfText("много %");
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Некорректное значение масштаба: \"много %\".\rВ качестве масштаба должно быть "
              "указано число.");
  }
}

class PreviewWindowTest : public AppTest {};

TEST_F(PreviewWindowTest, TheWindowAnswersPrintRtfEditOrCancel) {
  const std::vector<std::string> lines = {"#LND1#Отчет", "строка"};
  // The same keys give edit or RTF depending on AllowEdit. RTF returns kPreviewOutput just as
  // printing does, so a caller must look at Rtf to tell them apart.
  const struct {
    const char* what;
    std::vector<cellui::TEvent> keys;
    bool allow_edit;
    uint16_t answer;
    bool rtf;
  } cases[] = {
      {"print", {KeyEv(kEnter)}, false, kPreviewOutput, false},
      {"cancel", {KeyEv(kEsc)}, false, kPreviewCancel, false},
      {"edit", {KeyEv(kTab), KeyEv(kTab), KeyEv(kEnter)}, true, kPreviewEdit, false},
      {"rtf", {KeyEv(kTab), KeyEv(kTab), KeyEv(kEnter)}, false, kPreviewOutput, true},
  };
  const tRtfFileChooser previous = SetRtfFileChooser([](std::string& name) {
    name = "/work/out.rtf";
    return true;
  });
  for (const auto& c : cases) {
    TPrinter printer;
    tPreviewParams params;
    params.Title = "Отчет";
    params.AllowEdit = c.allow_edit;
    params.Printer = &printer;
    // Put in from last to first, because the event put last is the first to be read.
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) {
      cellui::TEvent e = *it;
      app->PutEvent(e);
    }
    EXPECT_EQ(PreviewDoc(lines, params), c.answer) << c.what;
    EXPECT_EQ(params.Rtf != nullptr, c.rtf) << c.what;
    EXPECT_EQ(params.RtfFileName, c.rtf ? "/work/out.rtf" : "") << c.what;
  }
  SetRtfFileChooser(previous);
}

// The first page of a report that starts landscape, drawn again once on landscape paper.
TEST_F(PreviewWindowTest, ALandscapeStartShowsALandscapeFirstPage) {
  std::vector<std::string> screens;
  test_support::ScreenScript script(app, screens);
  script.Run({{KeyEv(kEsc)}});
  TPrinter printer;
  tPreviewParams params;
  params.Title = "Отчет";
  params.Printer = &printer;
  const std::vector<std::string> lines = {"#LND1#Отчет за год", "", "#CFF20#итого: 125",
                                          "конец"};
  EXPECT_EQ(PreviewDoc(lines, params), kPreviewCancel);
  // The turn made while drawing stays on the caller's printer even though the preview was
  // cancelled.
  EXPECT_EQ(printer.GetOrientation(), kLandscape);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0], test_support::SourceFile("tests/print/preview_landscape.screen"));
}

}  // namespace
}  // namespace print

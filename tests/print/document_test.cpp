/*
 * Drives grTAbsDoc through whole runs and compares the text it writes, its Status and its page and
 * line counters with expected values. A test sets doc.Page and doc.Options before Activate, sends
 * lines directly or through Feed, and in most cases ends with Deactivate, which closes the last
 * page. Text comes back through OnWrite into out, while a page break calls OnPage, which puts its
 * line into the same document. Header and footer lines therefore take up room on the page, and the
 * expected texts depend on the layout and the handler together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print.h"

namespace print {
namespace {

// Owns a document the way report writers do: gathers what it writes, answers the page events
// with one header and one footer line naming the page, and can fail at a chosen event.
class tOwner : public core::TObject {
 public:
  explicit tOwner(bool with_events = true)
      : doc(with_events ? grTAbsDoc::tPageEvent::Of<&tOwner::OnPage>(this)
                        : grTAbsDoc::tPageEvent(),
            grTAbsDoc::tWriteString::Of<&tOwner::OnWrite>(this)) {}

  void OnWrite(std::string_view text) { out.append(text); }
  // The event is recorded before the failure check, so events also shows the one that failed. A
  // failure is reported by setting the document's Status, and no line is written for it.
  void OnPage(uint16_t event) {
    events.push_back(event);
    if (event == fail_event) {
      doc.Status = kDocNoWriter;
      return;
    }
    doc.SetStrToCluster((event == kDocPageHeader ? "H" : "F") + std::to_string(doc.CurPage));
  }
  // CR LF as "\n", so that expectations read as pages.
  std::string Shown() const {
    std::string shown;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
      shown += out[i];
    }
    return shown;
  }

  grTAbsDoc doc;
  std::string out;
  std::vector<uint16_t> events;
  uint16_t fail_event = 0;
};

// Steps: "C+"/"C-" continuity on/off, "A+"/"A-" append mode, "N" new page, "xN:text" the text
// N times, anything else a line.
void Feed(grTAbsDoc& doc, const std::vector<std::string>& steps) {
  // The exact matches come first, so a line reading just "N" cannot be fed as text. In "x300:R"
  // the colon is at 4, which gives the count "300" and the text "R".
  for (const std::string& step : steps) {
    if (step == "C+" || step == "C-") {
      doc.SetContinuity(step == "C+");
    } else if (step == "A+" || step == "A-") {
      doc.SetAppendMode(step == "A+");
    } else if (step == "N") {
      doc.NewPage();
    } else if (step.size() > 1 && step[0] == 'x') {
      const size_t colon = step.find(':');
      const int times = std::stoi(step.substr(1, colon - 1));
      for (int i = 0; i < times; ++i) doc.SetStrToCluster(step.substr(colon + 1));
    } else {
      doc.SetStrToCluster(step);
    }
  }
}

struct tDocCase {
  const char* name;
  uint8_t size_page, begin_bottom, form_feed;
  uint16_t options;
  const char* empty_str;
  std::vector<std::string> steps;
  const char* expected;
  uint16_t status;
};

TEST(DocumentTest, LinesBecomePagesAsTheLayoutSays) {
  const std::vector<tDocCase> cases = {
      {"six-line pages, default options, feed at the end", 6, 5, kFeedAtEnd, 31, "",
       {"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"},
       "H1\nL1\nL2\nL3\nF1\n#FFD#H2\nL4\nL5\nL6\nF2\n#FFD#H3\nL7\nL8\nL9\nF3\n#FFD#", 0},
      {"new page moving down to the footer with empty lines", 6, 5, kFeedAtEnd,
       31 | kOptMoveToBottom, "~\r\n", {"A", "N", "B"},
       "H1\nA\n~\n~\nF1\n#FFD#H2\nB\n~\n~\nF2\n#FFD#", 0},
      {"feed at the start, separator with a line end", 4, 3, kFeedAtStart,
       kOptSeparatorLineEnd, "", {"A", "B", "C", "D", "E"},
       "#FFD#A\nB\n#FFD#\nC\nD\n#FFD#\nE\n", 0},
      {"new page on a page without a footer line ends it", 4, 0, kFeedNone, kOptNextHeaders, "",
       {"A", "N", "B"}, "A\nH2\nB\n", 0},
      {"a roll breaks only on a new page", 255, 0, kFeedAtEnd, 31, "",
       {"x300:R", "N", "C"}, nullptr, 0},
      {"a gathered block that does not fit moves whole", 6, 5, kFeedAtEnd, 0, "",
       {"A", "B", "C+", "C", "D", "E", "C-", "F"}, "A\nB\n#FFD#C\nD\nE\nF\n#FFD#", 0},
      {"a block longer than the body", 6, 5, kFeedAtEnd, 0, "",
       {"A", "C+", "1", "2", "3", "4", "5", "C-", "B"}, "A\n", kDocBlockTooLong},
      {"a block of 300 lines is not taken for 44", 66, 65, kFeedAtEnd, 0, "",
       {"C+", "x300:S", "C-"}, "", kDocBlockTooLong},
      {"append mode without continuity prints each piece", 6, 5, kFeedNone, 0, "",
       {"A+", "A", "B", "A-", "C"}, "A\nB\nC\n", 0},
      {"append mode under continuity continues the line", 6, 5, kFeedNone, 0, "",
       {"C+", "A", "A+", "B", "C", "A-", "D", "C-"}, "ABC\nD\n", 0},
  };
  for (const tDocCase& c : cases) {
    SCOPED_TRACE(c.name);
    tOwner owner;
    grTAbsDoc& doc = owner.doc;
    doc.Page->SizePage = c.size_page;
    doc.Page->BeginBottom = c.begin_bottom;
    doc.Page->FormFeed = c.form_feed;
    doc.Page->EmptyStr = c.empty_str;
    doc.Options = c.options;
    doc.Activate();
    Feed(doc, c.steps);
    doc.Deactivate();
    EXPECT_EQ(doc.Status, c.status);
    if (c.expected != nullptr) {
      EXPECT_EQ(owner.Shown(), c.expected);
    } else {
      // A null expected text means the roll: its 300 lines, more than the 255 of SizePage, must
      // follow one header, and the first footer comes only with the step "N".
      std::string roll = "H1\n";
      for (int i = 0; i < 300; ++i) roll += "R\n";
      EXPECT_EQ(owner.Shown(), roll + "F1\n#FFD#H2\nC\nF2\n#FFD#");
    }
  }
}

TEST(DocumentTest, DefaultPageBreaksAfterLine64AndStartsOver) {
  tOwner owner(false);
  grTAbsDoc& doc = owner.doc;
  EXPECT_EQ(doc.Page->SizePage, 66);
  EXPECT_EQ(doc.Page->BeginBottom, 65);
  EXPECT_EQ(doc.Options, kDocDefaultOptions);
  doc.Activate();
  for (int i = 1; i <= 64; ++i) doc.SetStrToCluster(std::to_string(i));
  EXPECT_EQ(doc.CurPage, 1);
  EXPECT_EQ(doc.CurLine, 65);
  doc.SetStrToCluster("65");
  EXPECT_EQ(doc.CurPage, 2);
  EXPECT_EQ(doc.CurLine, 2);
  EXPECT_NE(owner.Shown().find("64\n#FFD#65\n"), std::string::npos);
  doc.Deactivate();
  EXPECT_EQ(doc.State, kDocInactive);
  EXPECT_EQ(doc.CurPage, 1);
  // A document can be activated again after it ended.
  doc.Activate();
  EXPECT_EQ(doc.Status, 0);
  EXPECT_EQ(doc.State, kDocBody);
}

TEST(DocumentTest, ActivatingTwiceGives209) {
  tOwner owner;
  owner.doc.Activate();
  owner.doc.Activate();
  EXPECT_EQ(owner.doc.Status, kDocNotInactive);
}

TEST(DocumentTest, AFailingPageEventStopsTheBreakAndTheMovedBlockIsNotWritten) {
  tOwner owner;
  owner.fail_event = kDocPageFooter;
  grTAbsDoc& doc = owner.doc;
  doc.Page->SizePage = 4;
  doc.Page->BeginBottom = 3;
  doc.Activate();
  Feed(doc, {"A", "C+", "B", "C", "C-", "D"});
  EXPECT_EQ(doc.Status, kDocNoWriter);
  EXPECT_EQ(owner.Shown(), "H1\nA\n");
  EXPECT_EQ(owner.events, (std::vector<uint16_t>{kDocPageHeader, kDocPageFooter}));
  doc.Deactivate();
  EXPECT_EQ(owner.Shown(), "H1\nA\n");
}

TEST(DocumentTest, AHeaderLeavingNoRoomForTheMovedBlockGives217) {
  tOwner owner;
  grTAbsDoc& doc = owner.doc;
  doc.Page->SizePage = 6;
  doc.Page->BeginBottom = 5;
  doc.Activate();
  // Four body lines fit the body (1-4) but not beside the header of the next page.
  Feed(doc, {"A", "C+", "1", "2", "3", "4", "C-"});
  EXPECT_EQ(doc.Status, kDocBlockTooLong);
  // The break was already written when the block turned out too long, so the output ends with the
  // new header. A block of five lines, too long for any page of this layout, fails before the
  // break instead.
  EXPECT_EQ(owner.Shown(), "H1\nA\nF1\n#FFD#H2\n");
}

TEST(DocumentTest, WithoutAWriteMethodTheDocumentIsInvalid) {
  grTAbsDoc doc;
  EXPECT_EQ(doc.Status, kDocNoWriter);
  // Without a write method there is no Page, so a caller must check Status or Valid before setting
  // a layout.
  EXPECT_EQ(doc.Page, nullptr);
  EXPECT_FALSE(doc.Valid(kDocValidCommand));
  EXPECT_TRUE(doc.Valid(1));
  doc.Activate();
  EXPECT_EQ(doc.State, kDocInactive);
}

TEST(DocumentTest, MoveToALineAlreadyPassedWritesNothing) {
  tOwner owner(false);
  grTAbsDoc& doc = owner.doc;
  doc.Page->EmptyStr = "~";
  doc.Activate();
  Feed(doc, {"A", "B"});
  EXPECT_TRUE(doc.MoveTo(2));
  EXPECT_TRUE(doc.MoveTo(3));
  EXPECT_EQ(owner.Shown(), "A\nB\n");
  EXPECT_TRUE(doc.MoveTo(5));
  EXPECT_EQ(owner.Shown(), "A\nB\n~~");
  EXPECT_EQ(doc.CurLine, 5);
}

TEST(DocumentTest, TheLastFooterKnowsItIsClosing) {
  struct tClosingOwner : tOwner {
    void Note(uint16_t event) {
      if (event == kDocPageFooter) closing.push_back(doc.Closing);
      OnPage(event);
    }
    std::vector<bool> closing;
  } owner;
  // The base constructor bound OnPage, so the event is replaced before Activate. Note still calls
  // OnPage, which keeps the footer lines in the page.
  owner.doc.PageEvent = grTAbsDoc::tPageEvent::Of<&tClosingOwner::Note>(&owner);
  owner.doc.Page->SizePage = 4;
  owner.doc.Page->BeginBottom = 3;
  owner.doc.Activate();
  // One body line fits between header and footer, so B forces the first footer while Closing is
  // false. The second comes from Deactivate, with Closing true.
  Feed(owner.doc, {"A", "B"});
  owner.doc.Deactivate();
  EXPECT_EQ(owner.closing, (std::vector<bool>{false, true}));
  EXPECT_FALSE(owner.doc.Closing);
}

}  // namespace
}  // namespace print

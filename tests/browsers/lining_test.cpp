// The incremental-search input line: text changes announced per key, Enter and Esc ending its
// modal run, the value check that stays failed, and its builder.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "browsers/browsers.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::ViewTest;
using testing_support::Hook;

// An input line that notes the accept broadcasts it hears and can fail the value check.
class NotingInput : public cellui::tInputLine {
 public:
  // Broadcasts are added to the mask the base constructor has set, so the other kinds of event the
  // input takes stay enabled.
  NotingInput() : tInputLine(tRect{{0, 0}, {20, 1}}, 80) { EventMask |= cellui::evBroadcast; }
  void HandleEvent(TEvent& e) override {
    // The note is taken before the base handler runs, so it does not depend on what that handler
    // does with the event.
    if (e.What == cellui::evBroadcast && e.Command == cmLiningAccept)
      broadcasts.push_back(e.Command);
    tInputLine::HandleEvent(e);
  }
  bool Valid(uint16_t command) override {
    if (command == cmLiningCheckValue) return check_passes;
    return tInputLine::Valid(command);
  }
  std::vector<uint16_t> broadcasts;
  bool check_passes = true;
};

// The watch is installed on the builder before any line or input exists, so changes collects the
// announcements from the first one on. A test that sets a text up first has to clear the list
// before it counts.
class LiningTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitBrowsers();
    builder = new tLiningBuilder;
    core::InstallEventHandler(builder, kEvLiningTextChanged, watch.Handler());
    line = builder->BuildView(tRect{{0, 24}, {20, 25}});
    input = new NotingInput;
    builder->SetInput(input);
    root->Insert(line);
    line->Select();
  }
  void TearDown() override {
    core::DisposeObject(builder);
    DoneBrowsers();
    ViewTest::TearDown();
  }
  // The keys are queued first because ExecView returns only when the modal run is over. The list
  // therefore has to end with a key that closes the line, such as Enter or Esc.
  uint16_t Run(std::initializer_list<TEvent> keys) {
    for (const TEvent& k : keys) root->Push(k);
    return root->ExecView(line);
  }

  tLiningBuilder* builder = nullptr;
  tLining* line = nullptr;
  NotingInput* input = nullptr;
  std::vector<std::pair<std::string, std::string>> changes;
  // Both texts are copied into strings of the test's own, so they can be compared after the event
  // is over.
  Hook watch{[this](core::tEventCall& call) {
    auto* d = static_cast<tEvent_LiningTextChanged*>(call.Data);
    changes.emplace_back(d->OldText, d->NewText);
  }};
};

TEST_F(LiningTest, EachKeyTheLineTakesIsAnnouncedOnceWithBothTexts) {
  builder->SetText("ab");
  ASSERT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"", "ab"}}));
  changes.clear();
  root->Push(Key(cellui::kbEnd));  // taken, the text stays
  root->Push(Key(0x2E63));         // c
  root->Push(Key(cellui::kbBack));
  root->Pump();
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{
                         {"ab", "ab"}, {"ab", "abc"}, {"abc", "ab"}}));
  EXPECT_EQ(line->GetTextFromCurrent(), "ab");
}

TEST_F(LiningTest, EnterAcceptsAfterTellingTheInput) {
  EXPECT_EQ(Run({Key(0x1E61), Key(cellui::kbEnter)}), cellui::cmOK);
  EXPECT_EQ(input->broadcasts, std::vector<uint16_t>{cmLiningAccept});
  // The one change is the typed letter, "" to "a"; Enter itself announces none.
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_EQ(input->Data, "a");
}

TEST_F(LiningTest, EscCancelsWithoutATextChange) {
  EXPECT_EQ(Run({Key(cellui::kbEsc)}), cellui::cmCancel);
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(input->broadcasts.empty());
}

TEST_F(LiningTest, AFailedValueCheckStays) {
  EXPECT_TRUE(line->Valid(cmLiningCheckValue));
  input->check_passes = false;
  EXPECT_FALSE(line->Valid(cmLiningCheckValue));
  input->check_passes = true;
  // The input would pass again here, so the refusal comes from what the line remembers of the
  // earlier failure. The memory covers this command only: cmOK is still valid below.
  EXPECT_FALSE(line->Valid(cmLiningCheckValue));
  EXPECT_TRUE(line->Valid(cellui::cmOK));
}

TEST_F(LiningTest, SetInputKeepsAHiddenLineHidden) {
  line->Hide();
  auto* other = new NotingInput;
  // The fixture's input leaves the line here, so the input member must not be used in the rest of
  // this test.
  builder->SetInput(other);
  EXPECT_FALSE(line->GetState(cellui::sfVisible));
  EXPECT_EQ(line->First(), other);
  EXPECT_EQ(line->First()->NextView(), nullptr) << "the old input is gone";
  line->Show();
  builder->SetInput(new NotingInput);
  EXPECT_TRUE(line->GetState(cellui::sfVisible));
}

TEST_F(LiningTest, TheBuilderForgetsALineFreedElsewhere) {
  // While a line exists the builder hands back the same one with the new bounds: 30 - 2 gives the
  // width of 28.
  EXPECT_EQ(builder->BuildView(tRect{{2, 20}, {30, 21}}), line);
  EXPECT_EQ(line->Width, 28);
  cellui::DestroyView(line);
  // Were the pointer kept, the next BuildView would return the destroyed line instead of making a
  // new one.
  EXPECT_EQ(builder->Lining, nullptr);
  tLining* again = builder->BuildView(tRect{{0, 0}, {10, 1}});
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(builder->Lining, again);
}

TEST_F(LiningTest, TheLinesViewHookReachesTheBuilder) {
  int heard = 0;
  Hook counter([&heard](core::tEventCall& call) {
    ++heard;
    core::PassEvent(call);
  });
  core::InstallEventHandler(builder, kEvLiningHandleEvent, counter.Handler());
  root->Push(Key(0x1E61));
  root->Pump();
  EXPECT_GE(heard, 1);
  // The counter is local while the builder lives until TearDown, so its handler has to be removed
  // before the test returns.
  core::RemoveEventHandler(builder, kEvLiningHandleEvent, counter.Handler());
}

}  // namespace
}  // namespace browsers

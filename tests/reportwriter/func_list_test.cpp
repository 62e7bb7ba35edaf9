// The function list's items, its search and the import block of the common functions.
#include "reportwriter/func_list.h"

#include <gtest/gtest.h>

#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "tests/cellui/app_fixture.h"
#include "tests/support/headless_screen.h"

namespace reportwriter::testing {
namespace {

// An item is four words parted by "|": the name shown, the description, the template of the call
// and the module. The fourth word is what makes this item need an import.
const std::string kModuleItem = "dist()|расстояние|dist(,)|geo";

std::string Golden() { return test_support::SourceFile("tests/reportwriter/golden/import_block.txt"); }

// The header's length is checked apart from the golden text, so a change made to both the header
// and the file still shows up here.
TEST(ImportBlockTest, AModuleIntoEmptyCommonFunctionsGivesTheGoldenBlock) {
  std::string text;
  InsertModuleName(text, "m()|d|m()|m");
  EXPECT_EQ(text, Golden());
  EXPECT_EQ(std::string_view(kImportHeader).size(), 207u);
}

// InsertModuleName lifts the block out of wherever it stands, adds the module if it is new and
// puts the block back on top. The rest of the text keeps its order.
TEST(ImportBlockTest, TheBlockStaysOnTopWithEachModuleOnce) {
  const std::string golden = Golden();
  // A new module goes after those already imported: geo follows m.
  const std::string block_geo = std::string(kImportHeader) + "import m\r\nimport geo\r\n" + kImportCloser;
  const std::string body = "def f(x):\r\n  return x\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string item;
    std::string expected;
  };
  // A block counts only when the header is followed by its closer. A header alone, or a closer
  // that comes first, is treated as ordinary text: it stays, and a fresh block is put before it. A
  // module word of blanks counts as no module.
  const Case cases[] = {
      {"the same module again", golden + body, "m()|d|m()|m", golden + body},
      {"a second module", golden + body, kModuleItem, block_geo + body},
      {"a block moved to the middle", body + golden + "x = 1\r\n", "m()|d|m()|m", golden + body + "x = 1\r\n"},
      {"a header without its closer", std::string(kImportHeader) + "import m\r\n" + body, "m()|d|m()|m",
       golden + kImportHeader + "import m\r\n" + body},
      {"a closer only before the header", std::string(kImportCloser) + kImportHeader, "m()|d|m()|m",
       golden + kImportCloser + kImportHeader},
      {"an item without a module", body, "round()|округление|round()", body},
      {"a module word of blanks", body, "x|y|z|   ", body},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    InsertModuleName(text, c.item);
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

TEST(ImportBlockTest, CuttingTakesExactlyTheBlock) {
  const std::string golden = Golden();
  std::string text = "a = 1\r\n" + golden + "b = 2\r\n";
  std::string block;
  CutImportBlock(text, block);
  EXPECT_EQ(block, golden);
  EXPECT_EQ(text, "a = 1\r\nb = 2\r\n");
  text = std::string(kImportHeader) + "import m\r\n";
  const std::string kept = text;
  // The block still holds the golden text from the first call, so finding it empty afterwards
  // proves that a failed cut clears it.
  CutImportBlock(text, block);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(text, kept);
}

// CreateHelpRWF raises a named event for its new collection, so the named events have to be up
// around each test.
class FunctionListTest : public ::testing::Test {
 protected:
  void SetUp() override { core::InitNamedEvents(); }
  void TearDown() override { core::DoneNamedEvents(); }
};

TEST_F(FunctionListTest, TheBuiltInItemsNameNoModuleAndLeaveCommonFunctionsAlone) {
  core::Owned<tHelpCollection> items = CreateHelpRWF();
  ASSERT_EQ(items->Count(), kBuiltInHelpItems);
  const std::string common = "def f():\r\n  return 1\r\n";
  for (int i = 0; i < items->Count(); ++i) {
    const std::string item = items->Item(i);
    EXPECT_TRUE(HelpWord(item, 4).empty()) << item;
    // With no module the call is the third word as it stands; with one, the module and a dot go in
    // front, as in geo.dist(,) below.
    EXPECT_EQ(ExtractTemplateOfCall(item), HelpWord(item, 3));
    std::string text = common;
    InsertModuleName(text, item);
    EXPECT_EQ(text, common) << item;
  }
  EXPECT_EQ(ExtractTemplateOfCall(kModuleItem), "geo.dist(,)");
}

TEST_F(FunctionListTest, AChosenCallLeavesTheCaretWhereItsArgumentsGo) {
  struct Case {
    const char* item;
    std::string formula;
    int caret;
    std::string result;
    int moved_to;
    std::string common;
  };
  const std::string geo_block = std::string(kImportHeader) + "import geo\r\n" + kImportCloser;
  // The caret stops where the first argument is typed. "round(" is 6 characters, so 1 becomes 7;
  // for sdiv it goes inside the first pair of quotes, at 6; "+" has no arguments, so the caret
  // just passes it, from 2 to 3. In the last case caret 5 lies beyond an empty formula and is
  // brought back to 0, then "geo.dist(" moves it to 9.
  const Case cases[] = {
      {"round()|округление|round()", "x", 1, "xround()", 7, ""},
      {"sdiv(\"\",\"\")|вычисление с проверкой|sdiv(\"\",\"\")", "", 0, "sdiv(\"\",\"\")", 6, ""},
      {"+|сложение|+", "a b", 2, "a +b", 3, ""},
      {"dist()|расстояние|dist(,)|geo", "", 5, "geo.dist(,)", 9, geo_block},
  };
  for (const Case& c : cases) {
    std::string formula = c.formula, common;
    int caret = c.caret;
    InsertFunctionCall(formula, caret, common, c.item);
    EXPECT_EQ(formula, c.result) << c.item;
    EXPECT_EQ(caret, c.moved_to) << c.item;
    EXPECT_EQ(common, c.common) << c.item;
  }
}

TEST_F(FunctionListTest, AHandlerOfTheCreatedEventAppendsItems) {
  cellui::testing_support::Hook hook([](core::tEventCall& call) {
    static_cast<tEvent_HelpCreated*>(call.Data)->Items->Add(kModuleItem);
  });
  core::InstallAppEventHandler(kEvHelpCreated, hook.Handler());
  core::Owned<tHelpCollection> items = CreateHelpRWF();
  // Removed before the assertions, because a failing ASSERT leaves the test at once and the hook
  // is destroyed with it.
  core::RemoveAppEventHandler(kEvHelpCreated, hook.Handler());
  ASSERT_EQ(items->Count(), kBuiltInHelpItems + 1);
  std::string common;
  // Every item is offered in turn, but only the one the handler added names a module, so a single
  // import results.
  for (int i = 0; i < items->Count(); ++i) InsertModuleName(common, items->Item(i));
  EXPECT_EQ(common, std::string(kImportHeader) + "import geo\r\n" + kImportCloser);
}

TEST_F(FunctionListTest, TheSearchFiltersByTheColumnsWord) {
  core::Owned<tHelpCollection> items = CreateHelpRWF();
  struct Case {
    int column;
    const char* text;
    std::vector<std::string> names;  // empty: the filter is empty, every item shown
  };
  // Column 1 is the name and column 2 the description. Text is matched from the start of the word,
  // whatever its case, and a leading "*" lets it match anywhere: "НЕ" finds the descriptions of <>
  // and not. A lone "*", an empty text and a text without matches all give an empty filter.
  const Case cases[] = {
      {2, "*ост", {"mod(,)"}},
      {1, "MI", {"min(,)"}},
      {1, "m", {"max(,)", "min(,)", "mod(,)"}},
      {2, "НЕ", {"<>", "not"}},
      {1, "*", {}},
      {1, "", {}},
      {1, "zz", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    // The filter holds row numbers of the collection, not items, so the names are looked up
    // through them.
    for (int row : FilterHelpItems(*items, c.column, c.text)) names.push_back(HelpWord(items->Item(row), 1));
    EXPECT_EQ(names, c.names) << c.text;
  }
  EXPECT_TRUE(FindPattern("*ОСТ", "остаток"));
  EXPECT_FALSE(FindPattern("таток", "остаток"));
}

}  // namespace
}  // namespace reportwriter::testing

// The browsers' key map: keys through the project's chained cards as a browser translates
// them, and the browsers' two-key hot keys on a view.
#include <gtest/gtest.h>

#include <vector>

#include "browsers/browsers.h"
#include "tests/cellui/recorder_view.h"
#include "tests/cellui/view_fixture.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::testing_support::Key;
using cellui::testing_support::Recorder;
using cellui::testing_support::ViewTest;

// A view that turns keys into commands through a card before handling them, as browsers do.
class CardView : public Recorder {
 public:
  CardView(const cellui::tRect& r, const tCmdCardRec* card) : Recorder(r), card_(card) {}
  void HandleEvent(TEvent& e) override {
    // The event is changed in place, so the recorder notes a command for a key the card knows and
    // the key itself for one it does not.
    TranslateKey(card_, e);
    Recorder::HandleEvent(e);
  }

 private:
  // The view keeps only this pointer, so the card must outlive it.
  const tCmdCardRec* card_;
};

class KeyMapTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    InitBrowsers();
  }
  void TearDown() override {
    DoneBrowsers();
    ViewTest::TearDown();
  }
  CardView* Insert(const tCmdCardRec* card) {
    auto* v = new CardView(cellui::tRect{{0, 0}, {10, 5}}, card);
    root->Insert(v);
    v->Select();
    return v;
  }
};

TEST_F(KeyMapTest, TableBrowserKeysReachCommandsThroughTheParentCards) {
  // A key has its scan code in the high byte and its character in the low one: 0x011B is scan code
  // 0x01 with character 0x1B.
  struct Case {
    const char* name;
    uint16_t key;
    uint16_t command;  // 0: stays a key
  } const cases[] = {
      {"Esc, two cards up", 0x011B, 11},
      {"Enter", 0x1C0D, 10},
      {"Alt+F10, three cards up", 0x7100, 1512},
      {"Ctrl+L by its character", 0x260C, 1002},
      {"Ctrl+C", 0x2E03, 30},
      {"Ins, the browser card", 0x5200, 1562},
      {"Alt+Z, its own card", 0x2C00, 1580},
      {"Shift+F2", 0x5500, 29771},
      {"F5 is no command", 0x3F00, 0},
      {"a letter is no command", 0x1E61, 0},
  };
  CardView* v = Insert(ProjectMap().TableBrowser);
  for (const Case& c : cases) {
    // The recorder keeps adding to its lists, so both are emptied before each key.
    v->keys.clear();
    v->commands.clear();
    root->Push(Key(c.key));
    root->Pump();
    if (c.command != 0) {
      EXPECT_EQ(v->commands, (std::vector<std::pair<uint16_t, uintptr_t>>{{c.command, 0}}))
          << c.name;
      EXPECT_TRUE(v->keys.empty()) << c.name;
    } else {
      EXPECT_TRUE(v->commands.empty()) << c.name;
      EXPECT_EQ(v->keys, std::vector<uint16_t>{c.key}) << c.name;
    }
  }
}

TEST_F(KeyMapTest, ACardSeesOnlyItselfAndItsParents) {
  const tProjectMap& map = ProjectMap();
  // Lookups climb from a card to its parents and do not go down, so a pair of TableBrowser stays
  // unknown to Browser. A null card gives 0, just like a key without a pair.
  EXPECT_EQ(KeyToCommand(map.Browser, 0x011B), 11);
  EXPECT_EQ(KeyToCommand(map.Browser, 0x2C00), 0) << "Alt+Z is the table browser's";
  EXPECT_EQ(KeyToCommand(map.Dialog, cellui::kbIns), 0);
  EXPECT_EQ(KeyToCommand(map.Common, 0x011B), 0);
  EXPECT_EQ(KeyToCommand(nullptr, 0x011B), 0);
}

TEST_F(KeyMapTest, TheCharacterIsUpperCasedBeforeTheLookup) {
  const uint16_t values[] = {0x1E41, 700, 0x000C, 701};  // A with its scan code; Ctrl+L alone
  // The second argument is the last index of the array, not a count: 3 covers two pairs of key and
  // command.
  tCmdCardRec card(values, 3, nullptr);
  // The a of 0x1E61 becomes A, so the code looked up is 0x1E41.
  EXPECT_EQ(KeyToCommand(&card, 0x1E61), 700) << "a";
  EXPECT_EQ(KeyToCommand(&card, 0x1E41), 700) << "A";
  // 0x260C has no pair of its own, so the character alone, 0x000C, is tried next.
  EXPECT_EQ(KeyToCommand(&card, 0x260C), 701) << "Ctrl+L by its character";
  EXPECT_EQ(KeyToCommand(&card, 0x3000), 0) << "no character, no character lookup";
}

TEST_F(KeyMapTest, PairsAreTakenUpToTheLastIndexGiven) {
  const uint16_t values[] = {1, 101, 2, 102, 3, 103};
  tCmdCardRec card(values, 3, nullptr);
  EXPECT_EQ(card.Pairs.size(), 2u);
  EXPECT_EQ(card.ScanKeyMap(3), 0);
  // SetPairs replaces the pairs instead of adding to them, which is why key 3 can be lost again
  // below.
  card.SetPairs(values, 5);
  EXPECT_EQ(card.ScanKeyMap(3), 103);
  card.SetPairs(values, 4);  // the third pair's command would be index 5
  EXPECT_EQ(card.ScanKeyMap(3), 0);
  // The first pair of a key wins, in the card before its parent.
  const uint16_t dup[] = {1, 201, 1, 202};
  tCmdCardRec child(dup, 3, &card);
  EXPECT_EQ(child.ScanKeyMap(1), 201);
  // The child lacks key 2, so its parent answers with the pairs left by the last SetPairs.
  EXPECT_EQ(child.ScanKeyMap(2), 102);
}

TEST_F(KeyMapTest, TheMapLivesUntilTheLastStartIsMatched) {
  // SetUp has already started the browsers once. After this second start a single DoneBrowsers
  // leaves the map in place, and TearDown matches the remaining start.
  InitBrowsers();
  const tCmdCardRec* card = ProjectMap().TableBrowser;
  DoneBrowsers();
  EXPECT_EQ(ProjectMap().TableBrowser, card);
  EXPECT_EQ(card->ScanKeyMap(0x011B), 11);
}

TEST_F(KeyMapTest, BrowserHotKeysGiveTheirCommands) {
  constexpr uint16_t kCtrlQ = 0x1011, kCtrlK = 0x250B;
  struct Case {
    const char* name;
    uint16_t first;
    uint16_t second;
    std::pair<uint16_t, uintptr_t> command;
  } const cases[] = {
      {"Ctrl+Q F", kCtrlQ, 0x2166, {1001, 0}}, {"Ctrl+Q D", kCtrlQ, 0x2064, {1003, 0}},
      {"Ctrl+Q G", kCtrlQ, 0x2267, {1503, 0}}, {"Ctrl+K B", kCtrlK, 0x3062, {320, 0}},
      {"Ctrl+K K", kCtrlK, 0x256B, {1511, 0}}, {"Ctrl+K H", kCtrlK, 0x2368, {321, 0}},
      {"Ctrl+K C", kCtrlK, 0x2E63, {21, 0}},   {"Ctrl+K P", kCtrlK, 0x1970, {1514, 0}},
      {"Ctrl+K W", kCtrlK, 0x1177, {81, 0}},   {"Ctrl+K 2 sets a marker", kCtrlK, 0x0332,
                                                {cellui::cmSetMarker, 2}},
  };
  CardView* v = Insert(ProjectMap().TableBrowser);
  AddBrwHotKeys(v);
  for (const Case& c : cases) {
    v->commands.clear();
    // The first key alone must give no command, as exactly one is expected after both. For the
    // marker key the digit travels as the command's info, here 2.
    root->Push(Key(c.first, cellui::kbCtrl));
    root->Push(Key(c.second));
    root->Pump();
    EXPECT_EQ(v->commands, (std::vector<std::pair<uint16_t, uintptr_t>>{c.command})) << c.name;
  }
}

TEST(BrowserLines, MoveFullStrCutsOrFills) {
  struct Case {
    const char* text;
    int width;
    const char* shown;
  } const cases[] = {{"abc", 5, "abc  "}, {"abcdef", 4, "abcd"}, {"", 2, "  "}, {"ab", 2, "ab"}};
  for (const Case& c : cases) {
    // A cell has the attribute in the high byte and the character in the low one. The filler
    // 0xFFFF shows whether anything was written past the width; 8 cells leave room after the
    // widest case of 5.
    std::vector<uint16_t> cells(8, 0xFFFF);
    MoveFullStr(cells.data(), 0x1F, c.width, c.text);
    for (int i = 0; i < c.width; ++i)
      EXPECT_EQ(cells[size_t(i)], uint16_t(0x1F00 | uint8_t(c.shown[i]))) << c.text << " " << i;
    EXPECT_EQ(cells[size_t(c.width)], 0xFFFF) << "nothing past the width";
  }
}

TEST(BrowserLines, ConvertPStrMapsMarkAndTheRest) {
  // A space counts among the rest: in "ab a" both a's become 0x01, the b and the space 0x02.
  EXPECT_EQ(ConvertPStr("ab a", 'a', '\x01', '\x02'), "\x01\x02\x02\x01");
  EXPECT_EQ(ConvertPStr("", 'a', '1', '2'), "");
}

}  // namespace
}  // namespace browsers

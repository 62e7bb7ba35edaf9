// A browser following another one's incremental search over MORVINA's persons: the stored
// form, the chief's texts searched in the follower's fields, a field the follower lacks, the
// follower's window closing with its chief.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "platform/testing/fake_clock.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using requests::testing::Bytes;
using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;

// Reads pairs of hex digits with optional spaces between them: "D4 02" gives 0xD4 and 0x02.
// Literals joined without a space at the seam, as in kStoredLink, parse as well. A space inside a
// pair would break the pairing.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

class IncSearchLinkTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    // With this person two surnames begin with "Ив", so the search below leaves more than one
    // line.
    Add("PERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодЛица", 4);
      r.SetAsString("Фамилия", "Ивлев");
      r.SetAsInteger("КодОтдела", 30);
    });
    cellui::InitViews();
    InitBrowsers();
    // The root is created last and destroyed first in TearDown, while the views and browsers its
    // windows rely on are still up.
    root = new TestRoot();
  }
  void TearDown() override {
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  // Builds a window of 8 rows with a browser inside its frame. The scroll bars come before the
  // browser, whose constructor takes them, and the window goes to root, which the fixture destroys
  // at the end.
  tZnBrowser* Window(const char* table, int16_t top) {
    auto* win = new cellui::tWindow(tRect{{0, top}, {60, int16_t(top + 8)}}, table, 0);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    auto* b = new tZnBrowser(tRect{{1, 1}, {59, 7}}, h, v, db_->SubSchemaOpen(table)->GetNotVirtTable());
    b->AfterConstruction();
    win->Insert(b);
    root->Insert(win);
    return b;
  }
  std::vector<std::string> Shown(tZnBrowser* b) {
    std::vector<std::string> names;
    for (int32_t line = 1; line <= b->Limit.Y; ++line) {
      b->GetData()->ItemGet(b->RecordOfLine(line));
      std::string name = b->GetData()->Rec()->GetAsString("Фамилия");
      // Surnames may be padded with spaces. For a name of spaces only, the search gives npos, and
      // npos + 1 wraps to 0, which clears the whole string.
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
    }
    return names;
  }

  // The clock is declared before env, which is given its address, so that it is destroyed after
  // env.
  platform::FakeClock clock;
  platform::ScopedEnv env{&clock};
  TestRoot* root = nullptr;
};

// The stored link: allowed tables "PERS", one link field, neither browser.
const char* const kStoredLink =
    "D4 02 96 49 00 00 00 00"                     // graph head, no reference table
    "FF FF 14 74 62 68 49 6E 63 72 65 6D 65 6E 74 53 70 65 63 4C 69 6E 6B"  // the class
    "FA 01 3C 00 FB"                              // block, version 1, 60 bytes
    "05 00 00 00 50 45 52 53 00"                  // allowed tables
    "FF FF 11 74 53 74 72 69 6E 67 43 6F 6C 6C 65 63 74 69 6F 6E"  // the link fields
    "01 00 04 00 04 00"                           // count, limit, delta
    "0E 50 45 52 53 00 8A AE A4 8B A8 E6 A0 00 31"  // "PERS", "КодЛица", "1"
    "00"                                          // no duplicates
    "FF FF FF FF";                                // follower and chief: none

TEST_F(IncSearchLinkTest, TheStoredFormAndTheOlderOne) {
  // The explicit length 5 keeps the zero that ends the table name; built from the literal alone
  // the string would stop at 4 characters.
  core::Owned<tbhIncrementSpecLink> link(new tbhIncrementSpecLink(nullptr, std::string("PERS\0", 5)));
  link->AddLinkField("PERS", "КодЛица", "1");
  link->AddLinkField("PERS", "КодЛица", "1");  // no repeats
  const Bytes stored = Stored(link.get());
  // The block's length of 60 runs from its own head to the last reference: 5 + 9 + 20 + 6 + 15 + 1
  // + 4.
  EXPECT_EQ(stored, Hex(kStoredLink));
  core::Owned<tbhIncrementSpecLink> back = Loaded<tbhIncrementSpecLink>(stored);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->AllowedTables, std::string("PERS\0", 5));
  EXPECT_EQ(back->LinkFieldEntries(), link->LinkFieldEntries());
  EXPECT_EQ(back->GetLinkField("PERS", "КодЛица", false), "1");
  // With true the lookup goes backwards, from the follower's field to the chief's.
  EXPECT_EQ(back->GetLinkField("PERS", "1", true), "КодЛица");
  EXPECT_EQ(Stored(back.get()), stored);
  // The older form: no block, no link fields.
  const Bytes older = Hex(
      "D4 02 96 49 00 00 00 00 FF FF 14 74 62 68 49 6E 63 72 65 6D 65 6E 74 53 70 65 63 4C 69 6E 6B"
      "05 00 00 00 50 45 52 53 00 FF FF FF FF");
  // Here the allowed tables follow the class directly, and the two references come right after
  // them.
  core::Owned<tbhIncrementSpecLink> old = Loaded<tbhIncrementSpecLink>(older);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->AllowedTables, std::string("PERS\0", 5));
  EXPECT_TRUE(old->LinkFieldEntries().empty());
  // Damaged: cut anywhere, or an object other than a string collection for the link fields.
  for (size_t cut = 9; cut < stored.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(Loaded<tbhIncrementSpecLink>(Bytes(stored.begin(), stored.begin() + long(cut))),
                 core::EStreamException);
  }
}

TEST_F(IncSearchLinkTest, TheFollowerSearchesTheChiefsTextsInItsOwnFields) {
  tZnBrowser* chief = Window("PERS", 0);
  tZnBrowser* follower = Window("PERS", 9);
  tZnBrowser* other = Window("DEPT", 18);
  auto* chief_search = new tBrwIncSearch(chief);
  new tBrwIncSearch(follower);
  new tBrwIncSearch(other);
  auto* link = new tbhIncrementSpecLink(follower, std::string("PERS\0", 5));
  auto* lacking = new tbhIncrementSpecLink(other, std::string("PERS\0", 5));
  link->SetChiefIncrBrw(chief);
  lacking->SetChiefIncrBrw(chief);
  // No link field was added, so the chief's field is matched by its own name in the follower's
  // table.
  EXPECT_EQ(link->GetLinkField("PERS", "Фамилия", false), "Фамилия");
  EXPECT_EQ(lacking->GetLinkField("PERS", "Фамилия", false), "") << "DEPT has no surname";
  EXPECT_EQ(tbhIncrementSpecLink::Find(follower), link);
  // Both the window and its browser are selected, so that keys pushed at the root reach the chief.
  chief->Owner->Select();
  chief->Select();
  chief->SetColCursor(2);
  auto type = [&](const std::string& text) {
    // The byte is made unsigned before widening: a Cyrillic letter held as a negative char would
    // otherwise give a key code with the high byte 0xFF.
    for (char c : text) root->Push(Key(uint16_t(uint8_t(c))));
    TEvent idle;
    idle.What = cellui::evIdle;
    root->Push(idle);
  };
  type("Ив");
  clock.Advance(301);
  root->Push(Key(cellui::kbEsc));
  root->Pump();
  EXPECT_EQ(Shown(chief), (std::vector<std::string>{"Иванов", "Ивлев"}));
  EXPECT_EQ(Shown(follower), Shown(chief));
  EXPECT_EQ(other->Limit.Y, 3) << "a field the follower lacks is not followed";
  // The chief's window closes: the followers' windows close with it.
  bool follower_closed = false;
  // PassEvent hands the close on, so noting it does not stop the follower's own handling.
  testing_support::Hook noted([&](core::tEventCall& call) {
    follower_closed = true;
    core::PassEvent(call);
  });
  core::InstallEventHandler(follower, core::kEvClose, noted.Handler());
  (void)chief_search;
  // From here on chief points to a destroyed view. The queue is pumped before the check, so that a
  // close still waiting there counts too.
  cellui::DestroyView(chief->Owner);
  root->Pump();
  EXPECT_TRUE(follower_closed);
}

TEST_F(IncSearchLinkTest, TheLocalMenuOffersTheAllowedWindowsAndUnlinks) {
  tZnBrowser* follower = Window("PERS", 0);
  tZnBrowser* chief = Window("PERS", 9);
  Window("DEPT", 18);
  // The list is two zero-terminated names in a row: 4 + 1 + 3 + 1 gives the length 9.
  auto* link = new tbhIncrementSpecLink(follower, std::string("PERS\0TXT\0", 9));
  auto menu = [&] {
    cellui::TMenuItem* chain = nullptr;
    core::SendEvent(follower, cellui::kEvBuildLocalMenu, &chain);
    // The link's items come after the browser's own: the last one.
    std::vector<std::string> names;
    cellui::TMenuItem* last = chain;
    while (last != nullptr && last->Next != nullptr) last = last->Next;
    for (cellui::TMenuItem* i = last; i != nullptr; i = i->Next) {
      names.push_back(i->Name);
      if (i->SubMenu != nullptr)
        for (cellui::TMenuItem* s = i->SubMenu->Items; s != nullptr; s = s->Next)
          names.push_back(">" + s->Name + " " + std::to_string(s->Command));
    }
    // The names are already copied, so the items can be released; wrapping the chain in a menu
    // lets DisposeMenu free it as a whole.
    cellui::TMenu* all = cellui::NewMenu(chain);
    cellui::DisposeMenu(all);
    return names;
  };
  // Two windows show PERS, yet one entry appears: the follower is not offered to itself.
  EXPECT_EQ(menu(), (std::vector<std::string>{kMenuLinkChief, ">PERS 64720"}))
      << "the DEPT window is not offered";
  TEvent link_it;
  link_it.What = cellui::evCommand;
  link_it.Command = cmLinkChief;
  follower->DoHandleEvent(link_it);
  EXPECT_EQ(link->Chief, chief);
  // Once linked, the menu ends with an item that names the chief's window instead of offering a
  // choice.
  EXPECT_EQ(menu(), (std::vector<std::string>{"Разорвать связь с окном \"PERS\""}));
  TEvent unlink;
  unlink.What = cellui::evCommand;
  unlink.Command = cmUnlinkChief;
  follower->DoHandleEvent(unlink);
  EXPECT_EQ(link->Chief, nullptr);
  // With no allowed window there is no submenu: the browser's own items end the menu.
  link->AllowedTables = std::string("TXT\0", 4);
  EXPECT_NE(menu().front(), kMenuLinkChief);
}

}  // namespace
}  // namespace browsers

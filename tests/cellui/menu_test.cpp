/*
 * Drives menu bars, menu boxes and the item list helpers, and checks how menus are written to and
 * read from a stream. Events pushed onto the root's queue must be there before a menu opens,
 * because the open box reads them while the opening call is still running. A chosen command comes
 * back through the same queue as an evCommand. The list tests work on chains of items and compare
 * them as text made by Names, while the stream tests compare raw bytes.
 */
#include "core/object_stream.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::Command;
using testing_support::Key;
using testing_support::Mouse;
using testing_support::ViewTest;
using Bytes = std::vector<uint8_t>;

// The scan code sits in the high byte; the zero low byte means the key carries no character.
constexpr uint16_t kAltF = 0x2100, kAltE = 0x1200, kF2 = 0x3C00;

// Flattens a chain recursively: an unnamed item becomes "-", a submenu follows its parent in
// braces, and siblings are split by commas, as in "a,s{b,n}". An empty chain gives an empty
// string.
std::string Names(TMenuItem* items) {
  std::string s;
  for (TMenuItem* p = items; p != nullptr; p = p->Next) {
    s += p->Name.empty() ? "-" : p->Name;
    if (p->SubMenu) s += "{" + Names(p->SubMenu->Items) + "}";
    if (p->Next) s += ",";
  }
  return s;
}

class MenuTest : public ViewTest {
 protected:
  TMenuBar* Bar(TMenu* menu) {
    auto* bar = new TMenuBar(tRect{{0, 0}, {80, 1}}, menu);
    root->Insert(bar);
    return bar;
  }
  // Alt letters come out in the Cyrillic layout: Alt+F is 'А', Alt+E is 'У'.
  TMenu* FileEdit() {
    // The last argument of each call is the next item, so a chain is written head first but built
    // from its tail.
    return NewMenu(NewSubMenu(
        "~А~йл", 0, NewMenu(NewItem("~O~pen", "", 0, 100, 0, NewItem("~Q~uit", "", 0, 102, 0, nullptr))),
        NewSubMenu("~У~ст", 0, NewMenu(NewItem("~C~opy", "", 0, 101, 0, nullptr)), nullptr)));
  }
  // Sends the key in at the root, as real input would come, and returns only after any menu it
  // opened has closed.
  void Press(uint16_t key) {
    TEvent e = Key(key);
    root->DoHandleEvent(e);
  }
};

TEST_F(MenuTest, NewItemRefusesEmptyNameAndCommandZero) {
  TMenuItem* tail = NewLine(nullptr);
  // A refused item returns the chain it was given, so nested calls keep their tail. After these
  // four refusals the menu still holds just the one separator.
  EXPECT_EQ(NewItem("", "", 0, 100, 0, tail), tail);
  EXPECT_EQ(NewItem("~A~", "", 0, 0, 0, tail), tail);
  EXPECT_EQ(NewSubMenu("~S~", 0, nullptr, tail), tail);
  EXPECT_EQ(NewCustom("~C~", 0, nullptr, nullptr, 0, tail), tail);
  TMenu* menu = NewMenu(tail);
  DisposeMenu(menu);
  EXPECT_EQ(menu, nullptr);
}

TEST_F(MenuTest, AltLetterInABoxPicksFromTheBar) {
  Bar(FileEdit());
  // Alt+F opens the first box, which then reads Alt+E and gives way to the second submenu. Enter
  // picks the only item there, command 101.
  root->Push(Key(kAltE));
  root->Push(Key(0x1C0D));
  Press(kAltF);
  ASSERT_EQ(root->queue.size(), 1u);
  EXPECT_EQ(root->queue.front().What, evCommand);
  EXPECT_EQ(root->queue.front().Command, 101);
  EXPECT_TRUE(ModalViews().empty());
  // Sibling views form a ring, so a view that is its own Next is the only one left.
  EXPECT_EQ(root->First()->Next, root->First());  // the boxes are gone
}

TEST_F(MenuTest, EscInABoxClosesTheBarToo) {
  TMenuBar* bar = Bar(FileEdit());
  root->Push(Key(0x011B));
  Press(kAltF);
  EXPECT_TRUE(root->queue.empty());
  EXPECT_EQ(bar->Current, nullptr);
  EXPECT_TRUE(ModalViews().empty());
}

TEST_F(MenuTest, DisabledHotKeyWorksAfterTheCommandSetChanged) {
  // The command is disabled before the bar is built, so the item starts out grey and its hot key
  // must do nothing.
  DisableCommands(CommandSet({200}));
  TMenuBar* bar = Bar(NewMenu(NewItem("~S~ave", "F2", kF2, 200, 0, nullptr)));
  EXPECT_EQ(root->Attr(3, 0), 0x03);  // disabled colour
  Press(kF2);
  EXPECT_TRUE(root->queue.empty());
  EnableCommands(CommandSet({200}));
  // Sent after the enabling, so the bar finds 200 in the set when it handles the broadcast. The
  // flag, the colour and the hot key are then all checked.
  Message(root, evBroadcast, cmCommandSetChanged, 0);
  EXPECT_EQ(bar->Menu->Items->Disabled, 0);
  EXPECT_EQ(root->Attr(3, 0), 0x02);
  Press(kF2);
  ASSERT_EQ(root->queue.size(), 1u);
  EXPECT_EQ(root->queue.front().Command, 200);
}

TEST_F(MenuTest, ReleaseOverASeparatorClosesWithoutACommand) {
  TMenu* menu = NewMenu(NewItem("~A~", "", 0, 100, 0, NewLine(NewItem("~B~", "", 0, 101, 0, nullptr))));
  auto* box = new TMenuBox(tRect{{10, 5}, {40, 20}}, menu, nullptr);
  root->Insert(box);
  // The box starts on row 5 with its frame, so "~A~" is on row 6 and the separator on row 7.
  root->Push(Mouse(evMouseDown, 15, 7));
  root->Push(Mouse(evMouseUp, 15, 7));
  EXPECT_EQ(root->ExecView(box), 0);
  EXPECT_TRUE(root->queue.empty());
  // The box does not free a menu handed to it, so the menu is disposed separately, once no view
  // points to it.
  DestroyView(box);
  DisposeMenu(menu);
}

TEST_F(MenuTest, ThirtyItemBoxOnTwentyFiveRowsScrolls) {
  TMenuItem* items = nullptr;
  // Counting down puts Item1 at the head, with commands 301 to 330 in list order.
  for (int i = 30; i >= 1; --i) items = NewItem("Item" + std::to_string(i), "", 0, uint16_t(300 + i), 0, items);
  TMenu* menu = NewMenu(items);
  auto* box = new TMenuBox(tRect{{0, 1}, {80, 25}}, menu, nullptr);
  root->Insert(box);
  EXPECT_EQ(box->Top, 1);
  // Two of the 24 rows are frame, which leaves 22 for items: Item1 on row 2 to Item22 on row 23.
  // The arrow in the bottom frame tells that more follow.
  EXPECT_EQ(box->Height, 24);
  int mid = box->Width / 2;
  EXPECT_EQ(root->Chars(0, 1, 3), "\x20\xDA\xC4");
  EXPECT_EQ(root->Chars(mid, 24, 1), "\x1F");
  EXPECT_EQ(root->Chars(3, 23, 6), "Item22");
  // End moves to the last item and scrolls the box to Item9 to Item30, so the arrow moves to the
  // top frame. Esc then closes with result 0, yet the menu's Default keeps the item reached.
  root->Push(Key(0x4F00));
  root->Push(Key(0x011B));
  EXPECT_EQ(root->ExecView(box), 0);
  EXPECT_EQ(menu->Default, menuFindLast(menu->Items));
  EXPECT_EQ(box->BottomItem, menuFindLast(menu->Items));
  EXPECT_EQ(root->Chars(mid, 1, 1), "\x1E");
  EXPECT_EQ(root->Chars(3, 23, 6), "Item30");
  EXPECT_NE(root->Chars(mid, 24, 1), "\x1F");
  DestroyView(box);
  DisposeMenu(menu);
}

TEST_F(MenuTest, DeleteMenuItemsLeavesNoStraySeparatorsOrEmptySubmenus) {
  struct Case {
    TMenu* menu;
    std::vector<uint16_t> remove;
    std::string left;
  };
  // In the first case the submenu loses b and c, then goes itself as empty, and with d gone no
  // separator has anything left to divide. In the second, removing b leaves three separators in a
  // row, which shrink to one.
  Case cases[] = {
      {NewMenu(NewItem("a", "", 0, 100, 0,
                       NewLine(NewSubMenu("s", 0,
                                          NewMenu(NewItem("b", "", 0, 101, 0,
                                                          NewLine(NewItem("c", "", 0, 102, 0, nullptr)))),
                                          NewLine(NewItem("d", "", 0, 103, 0, NewLine(nullptr))))))),
       {101, 102, 103},
       "a"},
      {NewMenu(NewItem("a", "", 0, 100, 0,
                       NewLine(NewItem("b", "", 0, 101, 0,
                                       NewLine(NewLine(NewItem("c", "", 0, 102, 0, nullptr))))))),
       {101},
       "a,-,c"},
      {NewMenu(NewItem("a", "", 0, 100, 0, NewItem("b", "", 0, 101, 0, nullptr))), {100}, "b"},
  };
  for (Case& c : cases) {
    DeleteMenuItems(
        c.menu,
        [](TMenuItem* item, void* data) {
          // The type is tested first so that only command items are matched by number, never
          // separators or submenus.
          auto* remove = static_cast<std::vector<uint16_t>*>(data);
          return MenuItemType(item) == mitCommand &&
                 std::find(remove->begin(), remove->end(), item->Command) != remove->end();
        },
        &c.remove);
    EXPECT_EQ(Names(c.menu->Items), c.left);
    // The third case removes the head itself, so Default must move to the new head and not keep
    // pointing at a freed item.
    EXPECT_EQ(c.menu->Default, c.menu->Items);
    DisposeMenu(c.menu);
  }
}

TEST_F(MenuTest, InsertAfterCommandAndCopy) {
  TMenuItem* items = NewItem("a", "", 0, 100, 0, NewSubMenu("s", 0, NewMenu(NewItem("b", "", 0, 101, 0, nullptr)), nullptr));
  // 999 is nowhere in the menu, but 101 is found inside the submenu, so the new item lands there,
  // right after b.
  uint16_t commands[] = {999, 101};
  items = menuInsertAfterCommand(items, NewItem("n", "", 0, 102, 0, nullptr), commands, 2);
  EXPECT_EQ(Names(items), "a,s{b,n}");
  // With no match the new item goes to the front, which is why the returned head must be kept.
  uint16_t none[] = {999};
  items = menuInsertAfterCommand(items, NewItem("f", "", 0, 103, 0, nullptr), none, 1);
  EXPECT_EQ(Names(items), "f,a,s{b,n}");
  // The copy includes the submenus and shares no items with the source, so each is disposed on its
  // own.
  TMenu* copy = NewMenu(menuCopy(items));
  EXPECT_EQ(Names(copy->Items), "f,a,s{b,n}");
  DisposeMenu(copy);
  TMenu* menu = NewMenu(items);
  DisposeMenu(menu);
}

// ---- Stored form ----------------------------------------------------------------------------

const Bytes kMenuItems = {0xFF, 6,    '~',  'O',  '~',  'p',  'e',  'n',  0x64, 0x00, 0x00, 0x00,
                          0x3C, 0x05, 0x00, 0x02, 'F',  '2',  0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0xFF, 5,    '~',  'S',  '~',  'u',  'b',  0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 1,    'X',  0x07, 0x00, 0x01, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

class MenuStreamTest : public MenuTest {
 protected:
  Bytes Put(core::tSObject* object) {
    core::tRamStream s(64, 1024);
    s.Put(object);
    return StreamBytes(s);
  }
};

TEST_F(MenuStreamTest, MenuFormIsByteExactAndReadsBack) {
  TMenu* menu = NewMenu(NewItem("~O~pen", "F2", kF2, 100, 5,
                                NewLine(NewSubMenu("~S~ub", 0, NewMenu(NewItem("X", "", 0, 7, 0, nullptr)), nullptr))));
  TMenuBar bar(tRect{{0, 0}, {80, 1}}, menu);
  Bytes bytes = Put(&bar);
  // The bar's own view data comes first and is skipped. Each item is 0xFF, a counted name, command
  // (2 bytes), disabled flag (1), key (2) and help context (2), low byte first. A command adds its
  // counted key text and a submenu its own list; a zero byte ends each list.
  Bytes tail(bytes.end() - long(kMenuItems.size()), bytes.end());
  EXPECT_EQ(tail, kMenuItems);
  auto s = StreamOf(bytes);
  auto* loaded = dynamic_cast<TMenuBar*>(s->Get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Names(loaded->Menu->Items), "~O~pen,-,~S~ub{X}");
  EXPECT_EQ(loaded->Menu->Items->KeyText, "F2");
  EXPECT_EQ(loaded->Menu->Default, loaded->Menu->Items);
  EXPECT_EQ(MenuItemType(loaded->Menu->Items->Next), mitLine);
  DestroyView(loaded);
}

TEST_F(MenuStreamTest, DamagedMenusGiveStreamErrors) {
  TMenuBar bar(tRect{{0, 0}, {80, 1}}, NewMenu(nullptr));
  Bytes head = Put(&bar);
  head.pop_back();  // the empty menu's end byte
  Bytes no_end = head;
  // Drops the last end byte, so the outer list runs out of data while another item or an end is
  // expected.
  no_end.insert(no_end.end(), kMenuItems.begin(), kMenuItems.end() - 1);
  Bytes deep = head;
  for (int i = 0; i < 20; ++i) {
    Bytes level = {0xFF, 1, 's', 0, 0, 0, 0, 0, 0, 0};
    deep.insert(deep.end(), level.begin(), level.end());
  }
  // One end byte for each of the 20 nested levels and one for the bar's own list. The data is
  // therefore complete, and only its depth can make the read fail.
  deep.insert(deep.end(), 21, 0);
  for (const Bytes& b : {no_end, deep}) {
    auto s = StreamOf(b);
    EXPECT_THROW(s->Get(), core::EStreamException);
  }
}

}  // namespace
}  // namespace cellui

// The colour dialog: the colour grid's keys, the monochrome and background-only views, the
// stored selector, applying the palettes and screen mode, and a size the font cannot show.
#include "dialogs/colour_dialog.h"

#include <cstring>

#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::KeyEv;

class ColourDialogTest : public testing_support::DialogsTest {
 protected:
  // The dialog is inserted before SetData, so the tests see it filled while it stands on the
  // desktop. Each palette goes in as a length byte followed by its characters. Slots 1 and 2 are
  // crossed: slot 1 takes default palette 2 and slot 2 takes default palette 1.
  TColorDialog* Make(uint16_t kind = 0) {
    auto* d = new TColorDialog(StandardColorGroups());
    tColorData data{};
    for (int k = 0; k < 3; ++k) {
      const std::string p = cellui::DefaultAppPalette(k == 1 ? 2 : k == 2 ? 1 : 0);
      data.Palettes[k][0] = uint8_t(p.size());
      std::memcpy(data.Palettes[k] + 1, p.data(), p.size());
    }
    data.Kind = kind;
    data.Width = 80;
    data.Height = 25;
    cellui::Desktop()->Insert(d);
    d->SetData(&data);
    return d;
  }
  static bool Shown(cellui::tView* v) { return v->GetState(cellui::sfVisible); }
};

// The grid is 12 cells wide with three per colour, so four columns and a vertical step of 4: 6
// goes down to 10. Leaving the bottom row enters the top of the next column (13 to 2), leaving the
// top row enters the bottom of the previous one (2 to 13), and the two ends join.
TEST_F(ColourDialogTest, GridKeysWrap) {
  TColorSelector s(tRect{{0, 0}, {12, 4}}, TColorSelector::csForeground);
  struct Case {
    uint8_t from;
    uint16_t key;
    uint8_t to;
  } cases[] = {{0, 0x4800, 15}, {15, 0x5000, 0}, {13, 0x5000, 2}, {5, 0x4800, 1},
               {2, 0x4800, 13}, {0, 0x4B00, 15}, {15, 0x4D00, 0}, {6, 0x5000, 10}};
  for (const Case& c : cases) {
    s.Color = c.from;
    TEvent e = KeyEv(c.key);
    s.HandleEvent(e);
    EXPECT_EQ(s.Color, c.to) << int(c.from) << " " << c.key;
  }
  // Stored: the view, then the colour and the kind.
  s.Color = 9;
  EXPECT_EQ(StoredTail(s, StoredSize(s) - 2), (testing_support::Bytes{9, 1}));
}

TEST_F(ColourDialogTest, MonochromeShowsFourChoicesAndBorderOnlyTheBackground) {
  TColorDialog* d = Make();
  EXPECT_TRUE(Shown(d->Fore));
  EXPECT_TRUE(Shown(d->Back));
  EXPECT_FALSE(Shown(d->Mono));
  d->Kinds->Value = 1;
  // Writing Kinds->Value sends no event, so an empty one is passed through the dialog to make it
  // compare the kind and switch the views.
  TEvent nothing;
  d->HandleEvent(nothing);
  EXPECT_FALSE(Shown(d->Fore));
  EXPECT_FALSE(Shown(d->Back));
  EXPECT_TRUE(Shown(d->Mono));
  EXPECT_EQ(d->Mono->Count(), 4);
  d->Kinds->Value = 0;
  d->HandleEvent(nothing);
  d->FocusItem(6, 0);  // "Бордюр"
  EXPECT_TRUE(d->BackgroundOnly);
  EXPECT_FALSE(Shown(d->Fore));
  EXPECT_TRUE(Shown(d->Back));
  EXPECT_FALSE(d->Display->ShowText);
  // The display edits the chosen entry: palette index 64.
  TEvent pick = KeyEv(0x5000);
  // From colour 0 the down key moves one row, to 4. The background is the high half of the
  // attribute, hence the shift by 4.
  d->Back->Color = 0;
  d->Back->HandleEvent(pick);
  EXPECT_EQ(d->Data.Palettes[0][64] >> 4, 4);
}

TEST_F(ColourDialogTest, ApplySetsPalettesModeAndSize) {
  tColorData data{};
  data.Palettes[0][0] = 120;
  std::memset(data.Palettes[0] + 1, 0x1E, 120);
  data.Palettes[1][0] = 3;
  data.Palettes[2][0] = 3;
  struct Case {
    uint16_t kind, mode;
  } cases[] = {{0, 3}, {1, 7}, {2, 2}};
  for (const Case& c : cases) {
    data.Kind = c.kind;
    data.Width = 80;
    data.Height = 25;
    Apply(data);
    // Bit 0x100 is left out of the comparison, so only the mode chosen by the kind counts.
    EXPECT_EQ(cellui::ScreenMode() & ~0x100, c.mode);
  }
  // The data offered 120 entries, and the application palette keeps 100 of them. The three-entry
  // palettes are taken whole.
  EXPECT_EQ(AppPalette(0).size(), 100u);
  EXPECT_EQ(AppPalette(2).size(), 3u);
  for (int k = 0; k < 3; ++k) AppPalette(k) = cellui::DefaultAppPalette(k);
  data.Kind = 0;
  Apply(data);
}

TEST_F(ColourDialogTest, StoredGroupListAndDialogVersions) {
  // The group list: the list viewer, then the groups with their items.
  TColorGroupList groups(tRect{{0, 0}, {10, 5}}, nullptr, {{"А", {{"Б", 64}, {"В", 2}}}});
  const testing_support::Bytes tail = StoredTail(groups, StoredSize(groups) - 12);
  // Counts are two bytes, low byte first, and names carry a length byte: one group, "А" (0x80),
  // two items, then "Б" with index 64 and "В" with index 2. That is 2 + 2 + 2 + 3 + 3 = 12 bytes.
  EXPECT_EQ(tail, (testing_support::Bytes{1, 0, 1, 0x80, 2, 0, 1, 0x81, 64, 1, 0x82, 2}));

  // The dialog, version 1: a block of ten view references.
  TColorDialog* d = Make();
  // Five leading bytes and ten two-byte references make 25, which is also the 0x19 inside the
  // block.
  const testing_support::Bytes block = StoredTail(*d, StoredSize(*d) - 25);
  ASSERT_EQ(block.size(), 25u);
  EXPECT_EQ(testing_support::Bytes(block.begin(), block.begin() + 5),
            (testing_support::Bytes{0xFA, 0x01, 0x19, 0x00, 0xFB}));
  const cellui::tView* refs[] = {d->Display, d->GroupList, d->ForeLabel, d->Fore, d->BackLabel,
                                 d->Back,    d->MonoLabel, d->Mono,      d->ItemList, d->Kinds};
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(block[5 + 2 * i] | block[6 + 2 * i] << 8, d->IndexOf(refs[i])) << i;

  // Loaded back; and as the older version 255: eight references and a skip length.
  core::tRamStream s(64, 1024);
  s.Put(d);
  testing_support::Bytes all = StreamBytes(s);
  for (int version : {1, 255}) {
    testing_support::Bytes b = all;
    // The old form is built from the new one: the 25-byte block is cut off, bytes 5 to 20 return
    // as the first eight references, and a length of 2 follows with two filler bytes to be
    // skipped.
    if (version == 255) {
      b.erase(b.end() - 25, b.end());
      b.insert(b.end(), block.begin() + 5, block.begin() + 21);
      b.insert(b.end(), {2, 0, 0xEE, 0xEE});
    }
    auto in = StreamOf(b);
    std::unique_ptr<core::tSObject> got(in->Get());
    auto* loaded = dynamic_cast<TColorDialog*>(got.get());
    ASSERT_NE(loaded, nullptr) << version;
    EXPECT_NE(loaded->Display, nullptr);
    EXPECT_NE(loaded->Mono, nullptr);
    // ItemList is the ninth reference, so the older form cannot supply it and the loader must
    // leave it null.
    EXPECT_EQ(loaded->ItemList != nullptr, version == 1);
    EXPECT_EQ(loaded->GroupList->Groups.size(), StandardColorGroups().size());
    // Reading to the exact end shows that the skip length was honoured and nothing was left over.
    EXPECT_EQ(in->GetPos(), in->GetSize());
    // The view is destroyed through DestroyView, so the smart pointer gives it up first; otherwise
    // it would be deleted twice.
    got.release();
    cellui::DestroyView(loaded);
  }
}

TEST_F(ColourDialogTest, AHeadlessScreenOffersAFixedFontListOpenOnTheConsolesFace) {
  const std::vector<std::string> fonts = FixedPitchFonts()();
  EXPECT_EQ(fonts, (std::vector<std::string>{"DejaVu Sans Mono", "Liberation Mono", "Terminal"}));
  TColorDialog* d = Make();
  EXPECT_EQ(d->FontInput->Data, "DejaVu Sans Mono");  // the console's face is not in the list
}

TEST_F(ColourDialogTest, ASizeTheFontCannotShowKeepsTheDialogOpen) {
  TColorDialog* d = Make();
  d->FontInput->Data = "Terminal";
  d->ScreenW->Data = "132";
  d->ScreenH->Data = "60";
  // Refusal is a false result plus one message, and the dialog stays usable: the same font passes
  // once the size is 80 by 25.
  EXPECT_FALSE(d->Valid(cellui::cmOK));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], kMsgFontDoesNotFit);
  d->ScreenW->Data = "80";
  d->ScreenH->Data = "25";
  EXPECT_TRUE(d->Valid(cellui::cmOK));
}

}  // namespace
}  // namespace dialogs

// The full-form browser's form over MORVINA's persons: its stored bytes, the older versions,
// damaged forms, the field dialog's record and the line and element operations.
#include <gtest/gtest.h>

#include "browsers/full_form.h"
#include "core/memory_stream.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using testing_support::DynBrowserTest;
using Bytes = std::vector<uint8_t>;

// The tests compare what StoreFullForm writes with bytes laid out by hand and read those same
// bytes back, so a mistake made alike in storing and loading would still show.
class FullFormTest : public DynBrowserTest {
 protected:
  dblayer::tIARecord* Rec() { return brw->GetData()->Rec(); }
  int Field(const char* name) { return Rec()->FieldFromName(name); }
  // PERS: a line of a gap, the surname's full name and a constant text; a conditional line of
  // the person's code.
  tFFForm Sample() {
    // An element is written as kind, field number, length, decimals, flags and text. The closing
    // element and the closing line belong to the form in memory only: in the stored bytes the
    // first line counts 3 elements and the form 2 lines.
    tFFForm form;
    form.push_back(tFFStr{flConstant,
                          {tFFEl{ffGap, 0, 1, 0, 0, {}}, tFFEl{ffFullName, uint16_t(Field("Фамилия")), 10, 0, ffLeft, {}},
                           tFFEl{ffText, 0, 5, 0, ffConstText | ffLeft, "x"}, ClosingElement()}});
    form.push_back(tFFStr{flConditional, {tFFEl{ffValue, uint16_t(Field("КодЛица")), 12, 0, ffRight, {}}, ClosingElement()}});
    form.push_back(ClosingLine());
    return form;
  }
  static Bytes Short(const std::string& text) {
    Bytes b{uint8_t(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  }
  Bytes Written(const tFFForm& form) {
    core::tRamStream s(64, 1024);
    StoreFullForm(s, form, Rec());
    Bytes out(size_t(s.GetSize()));
    s.Seek(0);
    s.ReadRaw(out.data(), out.size());
    return out;
  }
  // The version is an argument and not part of the bytes, so the same bytes can be read as
  // different versions.
  tFFForm Read(const Bytes& bytes, uint8_t version, const std::string& table = "PERS") {
    core::tRamStream s(64, 1024);
    s.WriteRaw(bytes.data(), bytes.size());
    s.Seek(0);
    return LoadFullForm(s, version, Rec(), table);
  }
  // The stored bytes of Sample, laid out by hand.
  Bytes SampleBytes() {
    const std::string data = Rec()->GetOwnRecFromNum(1)->DataFName();
    // Numbers are stored low byte first: 2 lines, then the first line's type and its 3 elements.
    Bytes b{2, 0, flConstant, 3, 0};
    // An element starts with kind, length, decimals and two bytes of flags; a gap has nothing
    // more.
    b.insert(b.end(), {ffGap, 1, 0, 0, 0});
    // A field is stored by name and not by number: after the five bytes come the field's name, the
    // data file name and a byte 1.
    b.insert(b.end(), {ffFullName, 10, 0, 0x01, 0x00});
    for (const Bytes& part : {Short("Фамилия"), Short(data), Bytes{1}}) b.insert(b.end(), part.begin(), part.end());
    // These are flags 0x4001, the low byte first: ffLeft is 0x0001 and ffConstText 0x4000. A
    // constant text is followed by its characters instead of names.
    b.insert(b.end(), {ffText, 5, 0, 0x01, 0x40});
    for (uint8_t c : Short("x")) b.push_back(c);
    b.insert(b.end(), {flConditional, 1, 0, ffValue, 12, 0, 0x04, 0x00});
    for (const Bytes& part : {Short("КодЛица"), Short(data), Bytes{1}}) b.insert(b.end(), part.begin(), part.end());
    return b;
  }
};

TEST_F(FullFormTest, TheFormIsStoredByteForByte) {
  EXPECT_EQ(Written(Sample()), SampleBytes());
  const tFFForm back = Read(SampleBytes(), kFullFormVersion);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // EqualFFStr leaves the line type out, so the type is compared separately.
    EXPECT_EQ(back[i].Type, Sample()[i].Type);
    EXPECT_TRUE(EqualFFStr(back[i], Sample()[i])) << i;
  }
}

TEST_F(FullFormTest, OlderVersionsAreRead) {
  // 128: line types 1 and 2 load as 2 and 3, a constant line stays.
  Bytes v128{3, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0};
  // The eleven bytes are a count of 3 and, for each line, a type with an element count of 0. The
  // fourth line is the closing one, added by the reader.
  const tFFForm old = Read(v128, 128);
  ASSERT_EQ(old.size(), 4u);
  EXPECT_EQ(old[0].Type, flConstant);
  EXPECT_EQ(old[1].Type, flPageHead);
  EXPECT_EQ(old[2].Type, flPageFoot);
  EXPECT_EQ(old[1].Els.size(), 1u) << "every line gets its closing element";
  // 129 and 130 find the field by its name (130 within the stored table), whatever the data
  // file name; 131 asks the field's own table to be the stored one.
  Bytes other = SampleBytes();
  const std::string data = Rec()->GetOwnRecFromNum(1)->DataFName();
  // The name is overwritten with as many Q's, so the length byte before it stays right and only
  // the name differs.
  for (size_t at = 0; at + data.size() <= other.size(); ++at)
    if (std::equal(data.begin(), data.end(), other.begin() + long(at))) std::fill_n(other.begin() + long(at), data.size(), 'Q');
  EXPECT_EQ(Read(other, 129)[1].Els[0].Kind, ffValue);
  EXPECT_EQ(Read(other, 130)[1].Els[0].Kind, ffValue);
  const tFFForm moved = Read(other, 131);
  EXPECT_EQ(moved[1].Els[0].Kind, ffGap) << "a field of another table becomes a gap";
  // The gap keeps the length 12 of the field it replaces, while the flags are cleared.
  EXPECT_EQ(moved[1].Els[0].Flags, 0);
  EXPECT_EQ(moved[1].Els[0].Length, 12);
}

TEST_F(FullFormTest, ADamagedFormIsRefusedWithTheStreamsError) {
  const Bytes good = SampleBytes();
  int refused = 0;
  auto attempt = [&](const Bytes& bytes) {
    try {
      Read(bytes, kFullFormVersion);
    } catch (const core::EStreamException&) {
      ++refused;
    }
  };
  // One byte at a time is inverted. Not every such change has to be refused: a changed data file
  // name, for instance, may just turn a field into a gap.
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0xFF;
    attempt(bad);
  }
  for (size_t n = 0; n < good.size(); ++n) attempt(Bytes(good.begin(), good.begin() + long(n)));
  // The truncated copies, of 0 to size - 1 bytes, give at most size refusals, so passing this mark
  // needs some inverted bytes refused as well.
  EXPECT_GT(refused, int(good.size()));
  // Out of range: a kind, a length of 0 or 255, a line type, a version.
  for (auto [at, value] : {std::pair<size_t, uint8_t>{5, 6}, {6, 0}, {6, 255}, {2, 6}}) {
    // Offsets in the first line: 2 is its type, 5 the kind and 6 the length of its first element.
    Bytes bad = good;
    bad[at] = value;
    EXPECT_THROW(Read(bad, kFullFormVersion), core::EStreamException) << at;
  }
  EXPECT_THROW(Read(good, 127), core::EStreamException);
}

TEST(FullFormDialog, OptionBitsAndFlags) {
  const std::pair<uint16_t, uint16_t> table[] = {{0x01, ffLeadZeros}, {0x02, ffFormat}, {0x04, ffSign},
                                                 {0x08, ffZeroNo},    {0x10, ffInWords}, {0x20, ffNoCut}};
  for (auto [bit, flag] : table) {
    // Options and alignment are separate in the dialog's record but share the element's flags.
    // Align keeps its default here, which adds ffLeft to the tested flag.
    tFFDlgRec rec;
    rec.Options = bit;
    const tFFEl el = MakeElemFromDlg(rec);
    EXPECT_EQ(el.Flags, flag | ffLeft) << bit;
    EXPECT_EQ(DlgRecFromElem(el).Options, bit);
  }
  const std::pair<uint16_t, uint16_t> align[] = {{0, ffLeft}, {1, ffCentre}, {2, ffRight}};
  for (auto [a, flag] : align) {
    tFFDlgRec rec;
    rec.Align = a;
    EXPECT_EQ(MakeElemFromDlg(rec).Flags, flag);
    EXPECT_EQ(DlgRecFromElem(MakeElemFromDlg(rec)).Align, a);
  }
  // "Пусто" gives field 0; "Строка" with an empty text a constant text of none.
  tFFDlgRec rec;
  rec.Kind = ffGap;
  rec.Field = 3;
  EXPECT_EQ(MakeElemFromDlg(rec).Field, 0);
  // Field still holds 3 from the gap above, and a constant text has to drop it too.
  rec.Kind = ffText;
  rec.Text = "";
  const tFFEl text = MakeElemFromDlg(rec);
  EXPECT_EQ(text.Kind, ffText);
  EXPECT_EQ(text.Text, "");
  EXPECT_EQ(text.Field, 0);
  EXPECT_TRUE(text.Flags & ffConstText);
  EXPECT_EQ(tFFDlgRec().Kind, ffShortName);
  EXPECT_EQ(tFFDlgRec().Length, 10);
}

TEST(FullFormLines, InsertDeleteAndEquality) {
  std::vector<int> list{1, 2};
  // Positions count from 1, so 0 is refused.
  EXPECT_FALSE(LineInsertAt(list, 0, 9));
  EXPECT_TRUE(LineInsertAt(list, 3, 3));
  // Position 6 in a list of 3 first fills 4 and 5 with default values.
  EXPECT_TRUE(LineInsertAt(list, 6, 6)) << "beyond the end extends the list";
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 0, 0, 6}));
  EXPECT_FALSE(LineDeleteAt(list, 7));
  EXPECT_TRUE(LineDeleteAt(list, 4));
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 0, 6}));
  tFFStr a{flConstant, {tFFEl{ffValue, 2, 10, 2, ffLeft, {}}, ClosingElement()}};
  tFFStr b = a;
  EXPECT_TRUE(EqualFFStr(a, b));
  b.Els[0].Decimals = 3;
  EXPECT_FALSE(EqualFFStr(a, b)) << "only the decimals differ";
  b = a;
  b.Els[0].Field = 3;
  EXPECT_FALSE(EqualFFStr(a, b));
  b = a;
  b.Type = flFormHead;
  EXPECT_TRUE(EqualFFStr(a, b)) << "the type is not the elements'";
}

TEST(FullFormLines, TheClosingElementStaysLast) {
  tFFStr line{flConstant, {tFFEl{ffGap, 0, 1, 0, 0, {}}, tFFEl{ffText, 0, 3, 0, ffConstText, "a"}, ClosingElement()}};
  const tFFStr before = line;
  // Positions count from 1: the gap is 1, the text 2 and the closing element 3, so this move would
  // swap the text with the closing element.
  EXPECT_FALSE(MoveFFEl(line, 2, +1)) << "Shift+Down just above the closing element";
  EXPECT_TRUE(EqualFFStr(line, before));
  EXPECT_TRUE(MoveFFEl(line, 1, +1));
  EXPECT_EQ(line.Els[0].Kind, ffText);
  EXPECT_FALSE(MoveFFEl(line, 1, -1));
  // The callback answers yes, so the refusal comes from the position alone.
  EXPECT_FALSE(DelFFEl(line, 3, [] { return true; })) << "the closing element";
  EXPECT_FALSE(DelFFEl(line, 1, [] { return false; })) << "answered No";
  EXPECT_TRUE(DubleFFEl(line, 1, 1));
  EXPECT_EQ(line.Els.size(), 4u);
  // After the copy the closing element is at position 4; the new element takes that place and
  // pushes it to 5.
  EXPECT_TRUE(AddFFEl(line, 4, [](tFFDlgRec& r) {
    r.Kind = ffText;
    r.Text = "z";
    return true;
  })) << "before the closing element";
  EXPECT_EQ(line.Els[3].Text, "z");
  EXPECT_TRUE(line.Els.back() == ClosingElement());
  EXPECT_FALSE(AddFFEl(line, 2, [](tFFDlgRec&) { return false; }));
  EXPECT_EQ(line.Els.size(), 5u);
}

TEST_F(FullFormTest, TheDefaultFormShowsTheAdditionalFields) {
  const uint16_t surname = uint16_t(Field("Фамилия")), code = uint16_t(Field("КодЛица"));
  const tFFForm form = DefaultFullForm(Rec(), {code, surname});
  ASSERT_EQ(form.size(), 3u);
  // Both names get one width, that of the longer name but at least 10, so the values line up in a
  // column.
  const size_t name_length = std::max<size_t>(10, std::max(Rec()->FullFieldName(code).size(),
                                                           Rec()->FullFieldName(surname).size()));
  for (size_t l = 0; l < 2; ++l) {
    const tFFStr& line = form[l];
    ASSERT_EQ(line.Els.size(), 5u);
    EXPECT_EQ(line.Els[0], (tFFEl{ffGap, 0, 1, 0, 0, {}}));
    EXPECT_EQ(line.Els[1].Kind, ffFullName);
    EXPECT_EQ(line.Els[1].Length, name_length);
    EXPECT_EQ(line.Els[1].Flags, ffLeft);
    EXPECT_EQ(line.Els[2], (tFFEl{ffGap, 0, 2, 0, 0, {}}));
    EXPECT_EQ(line.Els[3].Kind, ffValue);
    const uint16_t f = l == 0 ? code : surname;
    // A full size of 0 counts as 80, which is also the upper limit: 20 stays 20 and 200 becomes
    // 80.
    EXPECT_EQ(line.Els[3].Length, std::min<int>(80, Rec()->FullSize(f) == 0 ? 80 : Rec()->FullSize(f)));
    EXPECT_EQ(line.Els[3].Flags & ffLeft, ffLeft);
  }
  EXPECT_EQ(DefaultFullForm(Rec(), {}).size(), 1u) << "only the closing line";
  EXPECT_EQ(MakeColFFElStr(form[0].Els[3], Rec()), "Значение (" + Rec()->FullFieldName(code) + ")");
  EXPECT_EQ(MakeColFFElStr(tFFEl{ffText, 0, 1, 0, 0, "abc"}, Rec()), "'abc'");
  EXPECT_EQ(MakeColFFElStr(ClosingElement(), Rec()), "''");
}

}  // namespace
}  // namespace browsers

/*
 * Feeds keys, pasted text and direct text changes to the input controls of a dialog, then compares
 * the text, cursor, bound variable and error message that result. The fixture builds a dialog with
 * one button; Put adds an input and focuses it, and Check asks Valid for its answer. The
 * constructor and SetData make the text from the bound variable; GetData, or a leave check under
 * ifWriteThrough, stores the text back. The clipboard permission and the calculator service are
 * global, so the tests that change them set them again before they end.
 */
#include <cstring>

#include "core/clipboard.h"
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::Char;
using testing_support::CommandEv;
using testing_support::Bytes;
using testing_support::DialogsTest;
using testing_support::KeyEv;
using testing_support::kBackspace;
using testing_support::kTab;

// An input in a container dialog that is not run: the test hands it the keys.
class InputTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    d = new tDialogCont(tRect{{0, 0}, {60, 12}}, "T");
    other = new cellui::tButton(tRect{{40, 8}, {52, 10}}, "~O~K", cellui::cmOK, cellui::bfDefault);
    d->Insert(other);
  }
  void TearDown() override {
    cellui::DestroyView(d);
    DialogsTest::TearDown();
  }
  template <class T>
  T* Put(T* input) {
    // Insert comes before Select, because the focus is given within the owning dialog. From here
    // on the dialog destroys the input in TearDown, unless the test takes it out with Delete.
    d->Insert(input);
    input->Select();
    return input;
  }
  // Valid(command), with an error raised counted as a refusal and its text kept.
  bool Check(cellui::tView* v, uint16_t command) {
    // last_error changes only when Valid throws. A plain false or a later success leaves the older
    // text in place, so a test that expects no message has to clear it first.
    try {
      return v->Valid(command);
    } catch (const core::Exception& e) {
      last_error = e.what();
      return false;
    }
  }
  tDialogCont* d = nullptr;
  cellui::tButton* other = nullptr;
  std::string last_error;
};

TEST(Placeholders, EachTakesItsCharacters) {
  struct Case {
    char placeholder;
    const char* taken;
    const char* refused;
  };
  // CP866: 'я' 0xEF, 'Я' 0x9F, 'ё' 0xF1, 'Ё' 0xF0, 'б' 0xA1.
  const Case cases[] = {
      {'#', "0189", "a -.я"},
      {'9', "09-.", "a +я"},
      {'X', "a9 -я~\x01", ""},
      {'x', "az09 яёZЯ", "-.!"},
      {'A', "aZ яЯЁ", "09-."},
      {'L', "AZaz09 яЯЁё", "-.!"},
      {'N', "aZ09 ()-./я", "!+*"},
      {'R', "яЯ -.ё", "a09!"},
      {'F', " 09aZ!#$%'().@^{}~", "*?/\\я"},
  };
  for (const Case& c : cases) {
    for (const char* p = c.taken; *p; ++p) {
      // FitsPlaceholder takes the character by reference and may change its case, so it gets a
      // copy; the failure text still prints the byte from the table.
      char ch = *p;
      EXPECT_TRUE(FitsPlaceholder(c.placeholder, ch)) << c.placeholder << " takes " << int(uint8_t(*p));
    }
    // An empty list, as for 'X', simply gives no rounds here.
    for (const char* p = c.refused; *p; ++p) {
      char ch = *p;
      EXPECT_FALSE(FitsPlaceholder(c.placeholder, ch)) << c.placeholder << " refuses " << int(uint8_t(*p));
    }
  }
  // Some placeholders fold the case while accepting: 'L' turns 'a' into 'A', and 'x' turns 0x9F
  // (Я) into 0xEF (я).
  char up = 'a', low = '\x9F';
  EXPECT_TRUE(FitsPlaceholder('L', up));
  EXPECT_EQ(up, 'A');
  EXPECT_TRUE(FitsPlaceholder('x', low));
  EXPECT_EQ(low, '\xEF');
  // The point is not a placeholder but a fixed character, so even an equal typed point does not
  // fit it.
  char fixed = '.';
  EXPECT_FALSE(FitsPlaceholder('.', fixed));
}

TEST_F(InputTest, PictureTypingSkipsFixedCharactersAndDropsMisfits) {
  uint8_t s[16] = {0};
  auto* in = Put(new TInputString(s, tRect{{2, 2}, {20, 3}}, 10));
  // The picture is as long as the input, 10 positions. Placeholders with no character show as
  // blanks, while the points at 2 and 5 are there from the start.
  in->SetPicturs("##.##.####");
  EXPECT_EQ(in->Data, "  .  .    ");
  in->CursorPos = 0;
  // '1' and '2' fill positions 0 and 1, the point at 2 is stepped over, '3' lands at 3 and the
  // cursor ends at 4.
  Type(in, "123");
  EXPECT_EQ(in->Data, "12.3 .    ");
  EXPECT_EQ(in->CursorPos, 4);
  Feed(in, {KeyEv(kBackspace)});
  EXPECT_EQ(in->Data, "12.  .    ");
  EXPECT_EQ(in->CursorPos, 3);
  // A misfit changes neither the text nor the cursor.
  Type(in, "x");
  EXPECT_EQ(in->Data, "12.  .    ");
  // Backspace over a fixed character blanks the placeholder before it.
  Feed(in, {KeyEv(kBackspace)});
  EXPECT_EQ(in->Data, "1 .  .    ");
  EXPECT_EQ(in->CursorPos, 1);
  // The cursor stops on the last position and the last digit can be retyped.
  in->CursorPos = 6;
  // The digits 2024 fill positions 6 to 9. The cursor cannot pass 9, so the extra '5' replaces the
  // '4' there.
  Type(in, "20245");
  EXPECT_EQ(in->Data, "1 .  .2025");
  EXPECT_EQ(in->CursorPos, 9);
  // Arrows carry the cursor on to a placeholder.
  in->CursorPos = 1;
  // Right from 1 would land on the point at 2, so it goes on to 3; Left from 3 passes the same
  // point back to 1.
  Feed(in, {KeyEv(0x4D00)});
  EXPECT_EQ(in->CursorPos, 3);
  Feed(in, {KeyEv(0x4B00)});
  EXPECT_EQ(in->CursorPos, 1);
  Feed(in, {KeyEv(0x1519)});  // Ctrl+Y
  EXPECT_EQ(in->Data, "  .  .    ");
  EXPECT_EQ(in->CursorPos, 0);
  // A paste skips what does not fit and stops at the end of the picture.
  in->CursorPos = 0;
  // The 'a' is dropped, the points use up no placeholder, and the trailing 999 finds no position
  // left.
  in->DoInsertDataFromString("01.0a2.2024999");
  EXPECT_EQ(in->Data, "01.02.2024");
  // Del blanks the selected placeholders and keeps the fixed characters.
  in->SelectionStart = 1;
  in->SelectionEnd = 4;
  Feed(in, {KeyEv(0x5300)});
  EXPECT_EQ(in->Data, "0 . 2.2024");
}

TEST_F(InputTest, WordKeysWithAPicture) {
  uint8_t s[16] = {0};
  auto* in = Put(new TInputString(s, tRect{{2, 2}, {20, 3}}, 10));
  in->SetPicturs("##.##.####");
  in->CursorPos = 0;
  // Digits alone are enough, since the insertion steps over the points itself: the text becomes
  // 01.02.2024.
  in->DoInsertDataFromString("01022024");
  in->CursorPos = 3;
  Feed(in, {KeyEv(0x7400)});  // Ctrl+Right: the next group
  EXPECT_EQ(in->CursorPos, 6);
  Feed(in, {KeyEv(0x7500)});  // Ctrl+End
  EXPECT_EQ(in->Data, "01.02.    ");
  in->CursorPos = 3;
  // Only what lies left of the cursor is blanked: the 01 goes, and the 02 that starts at position
  // 3 stays.
  Feed(in, {KeyEv(0x7700)});  // Ctrl+Home
  EXPECT_EQ(in->Data, "  .02.    ");
  EXPECT_EQ(in->CursorPos, 0);
  in->CursorPos = 4;
  // Unlike Ctrl+Home, this also takes the character under the cursor: the '2' at 4 goes together
  // with the '0' at 3.
  Feed(in, {KeyEv(0x1205)});  // Ctrl+E
  EXPECT_EQ(in->Data, "  .  .    ");
  EXPECT_EQ(in->CursorPos, 0);
}

TEST_F(InputTest, WordKeysWithoutAPicture) {
  uint8_t s[40] = {0};
  auto* in = Put(new TInputString(s, tRect{{2, 2}, {40, 3}}, 30));
  in->fSetData("один, два три");
  // The words start at 0, 6 and 10, and 13 is the end of the text, so two steps to the left give
  // 10 and then 6.
  in->CursorPos = 13;
  Feed(in, {KeyEv(0x7300)});
  EXPECT_EQ(in->CursorPos, 10);
  Feed(in, {KeyEv(0x7300)});
  EXPECT_EQ(in->CursorPos, 6);
  Feed(in, {KeyEv(0x7400)});
  EXPECT_EQ(in->CursorPos, 10);
  in->CursorPos = 6;
  // From 6 the deletion runs up to the next word start at 10, so the blank after the word goes too
  // and the other words stay one blank apart.
  Feed(in, {KeyEv(0x1414)});  // Ctrl+T deletes to the next word
  EXPECT_EQ(in->Data, "один, три");
  in->CursorPos = 7;
  // The cursor stands on the second letter of the last word. The letters at 6 and 7 go, while the
  // last letter and the words before stay.
  Feed(in, {KeyEv(0x1205)});  // Ctrl+E deletes the word at the cursor and the left part
  EXPECT_EQ(in->Data, "один, и");
  in->CursorPos = 2;
  Feed(in, {KeyEv(0x7500)});  // Ctrl+End
  EXPECT_EQ(in->Data, "од");
  // Ctrl+Home without a picture only moves.
  in->CursorPos = 2;
  Feed(in, {KeyEv(0x7700)});
  EXPECT_EQ(in->Data, "од");
  EXPECT_EQ(in->CursorPos, 0);
  // Ctrl+R makes the text again from the bound data.
  Feed(in, {KeyEv(0x1312)});
  EXPECT_EQ(in->Data, "");
}

TEST_F(InputTest, FilterAndCaseFlagsShapeTypedCharacters) {
  int16_t v = 0;
  auto* in = Put(new TInputInteger(&v, tRect{{2, 2}, {12, 3}}, 6));
  // The letter is dropped without ending the input, so the '2' after it still arrives.
  Type(in, "-1a2");
  EXPECT_EQ(in->Data, "-12");
  uint8_t s[16] = {0};
  auto* up = Put(new TInputString(s, tRect{{2, 4}, {20, 5}}, 10));
  up->SetFlags(ifUpper);
  Type(up, "аб1");
  EXPECT_EQ(up->Data, "АБ1");
}

TEST_F(InputTest, HiddenTextDrawsAsXAndNeverLeavesTheInput) {
  // The bound string is a Pascal string: byte 0 holds the length, 4, and the characters follow.
  uint8_t s[16] = {4, 'a', 'b', 'c', 'd'};
  auto* in = Put(new TInputString(s, tRect{{2, 2}, {20, 3}}, 10));
  in->SetFlags(ifHidden);
  EXPECT_EQ(in->Data, "abcd");
  cellui::Desktop()->Insert(d);
  d->DrawView();
  cellui::tPoint at;
  // The text starts one column inside the input. Five columns are read, so that the blank after
  // the fourth X shows that the drawing stops with the text.
  in->MakeGlobal({1, 0}, at);
  EXPECT_EQ(Row(at.X, at.Y, 5), "XXXX ");
  // Copying is allowed on purpose: with it forbidden, the clipboard would stay unchanged for a
  // reason that has nothing to do with ifHidden.
  cellui::WinClipboardAllowed() = true;
  core::SetClipboardUtf8("old");
  in->SelectAll(true);
  Feed(in, {KeyEv(0x2E03), KeyEv(0x0400)});
  EXPECT_EQ(core::GetClipboardUtf8(), "old");
  cellui::WinClipboardAllowed() = false;
  // d goes off the desktop before TearDown destroys it.
  cellui::Desktop()->RemoveView(d);
}

// One row gives the flags and text of an input bound to 5, with the answer expected for each of
// the three commands. Under ifCompareValue "05" still counts as unchanged, because it reads as 5;
// under ifCompareText it differs from "5".
struct ValidCase {
  uint16_t flags;
  const char* text;     // typed over the bound "5"
  bool leave;           // Valid(521)
  bool accept;          // Valid(520)
  bool unchanged;       // Valid(43909)
  int16_t bound_after;  // after Valid(521)
};

TEST_F(InputTest, ValidAnswersByFlags) {
  const ValidCase cases[] = {
      {0, "", true, true, true, 5},
      {ifRequired, "", false, false, true, 5},
      {ifWriteThrough, "7", true, true, true, 7},
      {ifWriteThrough, "", false, false, true, 5},
      {ifCompareText, "5", true, true, true, 5},
      {ifCompareText, "6", true, true, false, 5},
      {ifCompareValue, "05", true, true, true, 5},
      {ifCompareValue, "6", true, true, false, 5},
      {ifCompareText | ifCompareValue, "05", true, true, false, 5},
      {ifRequired | ifCompareValue, "", false, false, false, 5},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " '" << c.text << "'");
    int16_t bound = 5;
    auto* in = Put(new TInputInteger(&bound, tRect{{2, 2}, {12, 3}}, 6));
    in->SetFlags(c.flags);
    in->fSetData(c.text);
    // Asked first, while bound is still 5, because the leave check may store a new value there:
    // the row with ifWriteThrough and "7" turns it into 7.
    EXPECT_EQ(Check(in, cmValidUnchanged), c.unchanged);
    EXPECT_EQ(Check(in, cmValidLeave), c.leave);
    EXPECT_EQ(bound, c.bound_after);
    // The leave check may also rewrite the text, so the accept check starts from the text of the
    // row again.
    in->fSetData(c.text);
    EXPECT_EQ(Check(in, cmValidAccept), c.accept);
    if (!c.accept) {
      EXPECT_EQ(last_error, "Неправильно введено поле. Повторите");
    }
    // Delete takes the input out of the dialog and DestroyView ends it. This happens in every
    // round, because bound lives for one round only.
    d->Delete(in);
    cellui::DestroyView(in);
  }
}

TEST_F(InputTest, ALookupClearingTheCheckBroadcastRefusesTheInput) {
  int16_t bound = 5;
  auto* in = Put(new TInputInteger(&bound, tRect{{2, 2}, {12, 3}}, 6));
  // Stands in for a lookup that rejects the value. Without evBroadcast in its mask the question
  // would not reach it; clearing the event is its way to say no.
  struct Watcher : cellui::tView {
    Watcher() : cellui::tView(tRect{{0, 0}, {1, 1}}) { EventMask |= cellui::evBroadcast; }
    void HandleEvent(TEvent& e) override {
      if (e.What == cellui::evBroadcast && e.Command == cmInputChecking) ClearEvent(e);
    }
  };
  d->Insert(new Watcher);
  // The focus is moved away first, so that finding it on the input afterwards proves that the
  // refusal brought it back, with the text selected up to its end.
  other->Select();
  EXPECT_FALSE(Check(in, cmValidLeave));
  EXPECT_EQ(d->Current, in);
  EXPECT_EQ(in->SelectionEnd, in->Data.size());
}

TEST_F(InputTest, TabCannotLeaveAnInvalidInput) {
  int16_t bound = 0;
  auto* in = Put(new TInputInteger(&bound, tRect{{2, 2}, {12, 3}}, 6));
  // 99999 is outside the 16-bit range, so the check made on Tab throws out of HandleEvent.
  in->fSetData("99999");
  TEvent tab = KeyEv(kTab);
  EXPECT_THROW(in->HandleEvent(tab), core::EError);
  in->fSetData("12");
  tab = KeyEv(kTab);
  in->HandleEvent(tab);
  EXPECT_EQ(tab.What, cellui::evKeyDown);  // passed on to the dialog
}

// ---- Count types --------------------------------------------------------------------------------

TEST_F(InputTest, IntegerRangesAndMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The lower limit is -32767, so -32768 is refused although int16_t can hold it. A text of twenty
  // nines gets the message for a malformed number, not the one for the range.
  int16_t bound = 0;
  auto* in = Put(new TInputInteger(&bound, tRect{{2, 2}, {12, 3}}, 6));
  const Case cases[] = {
      {"-32767", nullptr},
      {"32767", nullptr},
      {"-32768", "Число должно быть не менее -32767 и не более 32767."},
      {"1-2", "'1-2' - некорректное значение целого числа"},
      {"99999999999999999999", "'99999999999999999999' - некорректное значение целого числа"},
  };
  for (const Case& c : cases) {
    last_error.clear();
    in->Data = c.text;  // as pasted: the filter does not see it
    EXPECT_EQ(Check(in, cmValidAccept), c.error == nullptr) << c.text;
    EXPECT_EQ(last_error, c.error ? c.error : "") << c.text;
  }
  uint8_t b = 0;
  // The last two arguments are the limits 1 and 10. The bound 0 lies below them but raises no
  // error here: zero shows as an empty text.
  auto* byte = Put(new TInputByte(&b, tRect{{2, 4}, {8, 5}}, 3, 1, 10));
  EXPECT_EQ(byte->Data, "");
  // An empty required input is refused as not filled in, before any message about the range.
  byte->SetFlags(ifRequired);
  EXPECT_FALSE(Check(byte, cmValidAccept));
  EXPECT_EQ(last_error, "Неправильно введено поле. Повторите");
  byte->Data = "11";
  EXPECT_FALSE(Check(byte, cmValidAccept));
  EXPECT_EQ(last_error, "Число должно быть не менее 1 и не более 10.");
}

TEST_F(InputTest, CompTakesWholeNumbersInItsRange) {
  int64_t v = -5;
  auto* in = Put(new TInputComp(&v, tRect{{2, 2}, {24, 3}}, 20));
  EXPECT_EQ(in->Data, "-5");
  // The limit itself is accepted and read back exactly; one more is refused, although int64_t
  // could hold it.
  in->Data = "9200000000000000000";
  in->GetData(&v);
  EXPECT_EQ(v, 9200000000000000000LL);
  in->Data = "9200000000000000001";
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error,
            "Число должно быть не менее -9200000000000000000 и не более 9200000000000000000.");
  in->Data = "1.0";
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error, "Некорректная запись числа - \"1.0\"");
}

TEST_F(InputTest, CountTextRules) {
  uint16_t w = 0;
  auto* zero = Put(new TInputWord(&w, tRect{{2, 2}, {12, 3}}, 5));
  EXPECT_EQ(zero->Data, "");
  // SetFlags makes the text anew at once, so the zero appears without a call of SetData.
  zero->SetFlags(ifShowZero);
  EXPECT_EQ(zero->Data, "0");
  w = 42;
  auto* pad = Put(new TInputWord(&w, tRect{{2, 4}, {12, 5}}, 5));
  pad->SetFlags(ifZeroPad);
  pad->SetData(&w);
  EXPECT_EQ(pad->Data, "00042");
  int32_t big = 123456;
  // Six digits do not fit into a length of 4, so the text is four asterisks instead of a cut
  // number that would look valid.
  auto* narrow = Put(new TInputLongInt(&big, tRect{{2, 6}, {12, 7}}, 4));
  EXPECT_EQ(narrow->Data, "****");
  // The unchanged overflow mark keeps the bound value.
  int32_t out = 0;
  narrow->GetData(&out);
  EXPECT_EQ(out, 123456);
  // Two asterisks are not the mark of this input, so they are read as a number and refused.
  narrow->Data = "**";
  EXPECT_FALSE(Check(narrow, cmValidAccept));
  EXPECT_EQ(last_error, "'**' - некорректное значение целого числа");
}

TEST_F(InputTest, TheCalculatorKeepsTheTextWhenItsValueComesBackUnchanged) {
  int32_t v = 0;
  auto* in = Put(new TInputLongInt(&v, tRect{{2, 2}, {12, 3}}, 8));
  in->Data = "0012";
  SetCalculatorService(nullptr);
  in->SerVic();
  EXPECT_EQ(messages, (std::vector<std::string>{"Нет возможности подключения "}));
  // Starts at a value the text cannot give, so 12 proves that the service was called with the
  // number read from "0012".
  long double given = -1;
  SetCalculatorService([&](long double value, bool) {
    given = value;
    return std::optional<std::pair<uint16_t, std::string>>({cellui::cmOK, "12"});
  });
  in->SerVic();
  EXPECT_EQ(given, 12);
  EXPECT_EQ(in->Data, "0012");
  // 30.5 differs from 12, so it replaces the text, with the blanks around it removed.
  SetCalculatorService([](long double, bool) {
    return std::optional<std::pair<uint16_t, std::string>>({cellui::cmOK, "  30.5 "});
  });
  in->SerVic();
  EXPECT_EQ(in->Data, "30.5");
  // Any text that comes with cmCancel is ignored.
  SetCalculatorService([](long double, bool) {
    return std::optional<std::pair<uint16_t, std::string>>({cellui::cmCancel, "7"});
  });
  in->SerVic();
  EXPECT_EQ(in->Data, "30.5");
  // Puts the calculator window back as the service, which the next test relies on.
  UseCalculatorWindow();
}

TEST_F(InputTest, CtrlKRunsTheCalculatorWindowOverTheText) {
  int32_t v = 0;
  auto* in = Put(new TInputLongInt(&v, tRect{{2, 2}, {12, 3}}, 8));
  in->Data = "12";
  // The calculator starts from the 12 in the input: times 3 and Enter give 36. In the second run
  // Esc drops the 9 and the 7 stays.
  Run(d, {KeyEv(0x250B), Char('*'), Char('3'), KeyEv(0x1C0D)});
  EXPECT_EQ(in->Data, "36");
  EXPECT_EQ(v, 0);  // written back only on acceptance
  in->Data = "7";
  Run(d, {KeyEv(0x250B), Char('9'), KeyEv(0x011B)});
  EXPECT_EQ(in->Data, "7");
}

// ---- Reals ---------------------------------------------------------------------------------------

TEST_F(InputTest, RealDecimalsAreCutNotRoundedAndThePointComesByItself) {
  double v = 0;
  auto* in = Put(new TInputDouble(&v, tRect{{2, 2}, {12, 3}}, 8, 2));
  EXPECT_EQ(in->Data, "");
  // Of the 8 positions, 2 are for decimals and 1 for the point, so the fifth digit fills the whole
  // part and the point follows by itself.
  Type(in, "12345");
  EXPECT_EQ(in->Data, "12345.");
  EXPECT_EQ(in->CursorPos, 6);
  Type(in, "678");
  EXPECT_EQ(in->Data, "12345.67");
  // Rounding would give 1.24.
  in->Data = "1.239";
  EXPECT_TRUE(Check(in, cmValidLeave));
  EXPECT_EQ(in->Data, "1.23");
  in->SetFlags(ifPadDecimals);
  in->Data = "4";
  EXPECT_TRUE(Check(in, cmValidLeave));
  EXPECT_EQ(in->Data, "4.00");
  in->Data = "1e";
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error, "Некорректная запись числа - \"1e\"");
  // ifPadDecimals is still set, yet loading gives "2.5": the zeros are added by the leave check,
  // not by SetData.
  v = 2.5;
  in->SetData(&v);
  EXPECT_EQ(in->Data, "2.5");
}

TEST_F(InputTest, RealRangeAndTheSixByteStore) {
  uint8_t r[6] = {};
  auto* in = Put(new TInputReal(r, tRect{{2, 2}, {14, 3}}, 10, 2, -10, 10));
  in->Data = "10.5";
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error, "Число должно быть не менее -10 и не более 10.");
  // In the six-byte form the exponent byte comes first, 0x81 for a value from 1 up to 2, and the
  // last byte carries the sign in its top bit.
  in->Data = "-1.5";
  in->GetData(r);
  EXPECT_EQ(Bytes(r, r + 6), (Bytes{0x81, 0, 0, 0, 0, 0xC0}));
  in->SetData(r);
  EXPECT_EQ(in->Data, "-1.5");
}

TEST_F(InputTest, TenByteRealsRoundTripThroughTheirTenBytes) {
  uint8_t ext[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F};  // 1.5
  auto* in = Put(new TInputExtended(ext, tRect{{2, 2}, {24, 3}}, 20, 6));
  EXPECT_EQ(in->Data, "1.5");
  in->Data = "-2.25";
  in->GetData(ext);
  EXPECT_EQ(Bytes(ext, ext + 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x90, 0x00, 0xC0}));
  in->SetData(ext);
  EXPECT_EQ(in->Data, "-2.25");
  // This number has no exact binary form, yet all six decimals must come back.
  in->Data = "123456.654321";
  in->GetData(ext);
  in->SetData(ext);
  EXPECT_EQ(in->Data, "123456.654321");
}

// ---- Strings -------------------------------------------------------------------------------------

TEST_F(InputTest, BoundStringsTooLongAreCutOrEmptied) {
  // The length byte says 6 but the input holds 4. The constructor already shortens the bound
  // string itself, while the zero-terminated one below is emptied.
  uint8_t pas[8] = {6, 'a', 'b', 'c', 'd', 'e', 'f'};
  auto* s = Put(new TInputString(pas, tRect{{2, 2}, {12, 3}}, 4));
  EXPECT_EQ(pas[0], 4);
  EXPECT_EQ(s->Data, "abcd");
  char z[8] = "abcdef";
  auto* a = Put(new TInputASCIIZ(z, tRect{{2, 4}, {12, 5}}, 4));
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(a->Data, "");
  Type(a, "xy");
  a->GetData(z);
  EXPECT_STREQ(z, "xy");
}

}  // namespace
}  // namespace dialogs

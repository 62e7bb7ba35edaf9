/*
 * Exercises dialog inputs that are bound to a caller's variable: dates, times, multi-level codes
 * and clusters. An input is put into a fresh dialog and selected, then given keys or text, after
 * which its text, its validity and the bound value are compared. Text moves to the variable
 * through GetData, on acceptance of the dialog, or straight from the calendar. The bound variables
 * are locals of the tests, so they must outlive any use of the input that points to them.
 */
#include "core/date_pictures.h"
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::Char;
using testing_support::CommandEv;
using testing_support::Bytes;
using testing_support::DialogsTest;
using testing_support::KeyEv;
using testing_support::kBackspace;

class LayoutInputTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    d = new tDialogCont(tRect{{0, 0}, {60, 14}}, "T");
  }
  // The dialog goes before the base fixture is taken down, because destroying views still needs
  // the application around them.
  void TearDown() override {
    cellui::DestroyView(d);
    DialogsTest::TearDown();
  }
  // Selecting the view makes it current, so keys run through the dialog reach it. With several
  // inputs, the one put last has the focus.
  template <class T>
  T* Put(T* view) {
    d->Insert(view);
    view->Select();
    return view;
  }
  // An input may refuse either by returning false or by throwing, and both come back as false.
  // Only a throw changes last_error, so after a plain false it still holds the previous text.
  bool Check(cellui::tView* v, uint16_t command) {
    try {
      return v->Valid(command);
    } catch (const core::Exception& e) {
      last_error = e.what();
      return false;
    }
  }
  tDialogCont* d = nullptr;
  std::string last_error;
};

TEST_F(LayoutInputTest, DatesInShortAndLongPictures) {
  struct Case {
    const char* picture;
    const char* empty;
    const char* word;
    const char* typed;
    const char* format;
  };
  const Case cases[] = {
      {"##/##/##", "  /  /  ", "БЕССРОЧ.", "010224", "dd/mm/yy"},
      {"##/##/####", "  /  /    ", "БЕССРОЧНО", "01022024", "dd/mm/yyyy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    uint16_t day = 0;
    auto* in = Put(new TInputDate(&day, tRect{{2, 2}, {16, 3}}, c.picture));
    EXPECT_EQ(in->Data, c.empty);
    EXPECT_EQ(in->StatusLineID, "EXW4XCC6Q");
    Type(in, "\xA1");  // "б" as typed
    EXPECT_EQ(in->Data, c.word);
    EXPECT_TRUE(in->ShowsIndefinite);
    in->GetData(&day);
    // The word stands for one reserved day number, and setting that number back must show the word
    // again rather than a date.
    EXPECT_EQ(day, 65379);
    in->SetData(&day);
    EXPECT_EQ(in->Data, c.word);
    // A digit starts a fresh date.
    in->CursorPos = 0;
    Type(in, c.typed);
    EXPECT_FALSE(in->ShowsIndefinite);
    uint16_t got = 0;
    in->GetData(&got);
    // The format has to match the picture: "010224" becomes "01/02/24" and is read with the
    // two-digit year, "01022024" with the four-digit one.
    EXPECT_EQ(got, core::DateStringToDateE(c.format, in->Data));
    EXPECT_NE(got, 0);
    // The variable lives for one pass of the loop, so the input bound to it is detached and
    // destroyed before the next case.
    d->Delete(in);
    cellui::DestroyView(in);
  }
}

TEST_F(LayoutInputTest, DateChecks) {
  uint16_t day = 0;
  auto* in = Put(new TInputDate(&day, tRect{{2, 2}, {12, 3}}, "##/##/##"));
  // The empty template is 0, refused only when required.
  EXPECT_TRUE(Check(in, cmValidAccept));
  in->SetFlags(ifRequired);
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error, "Неправильно введено поле. Повторите");
  // Day 32 and month 13 make no date, and the refusal is worded as a range error.
  in->Data = "32/13/24";
  EXPECT_FALSE(Check(in, cmValidAccept));
  // The lower limit 0 is shown as the first day.
  EXPECT_EQ(last_error, "Число должно быть не менее 02/01/72 и не более 30/12/50.");
  // A shortened word is not taken for the indefinite date; it is refused like any other bad text.
  in->Data = "БЕСС    ";
  EXPECT_FALSE(Check(in, cmValidAccept));
  // Backspace on the word also starts afresh.
  Type(in, "\x81");
  Feed(in, {KeyEv(kBackspace)});
  EXPECT_EQ(in->Data, "  /  /  ");
}

TEST_F(LayoutInputTest, TheCalendarWritesTheChosenDayStraightBack) {
  uint16_t day = 0;
  auto* in = Put(new TInputDate(&day, tRect{{2, 2}, {16, 3}}, "##/##/####"));
  in->CursorPos = 0;
  Type(in, "01022024");
  uint16_t shown = 0;
  cellui::tPoint at;
  SetCalendarService([&](uint16_t start, cellui::tPoint where) {
    shown = start;
    at = where;
    return std::optional<std::pair<uint16_t, uint16_t>>({cellui::cmOK, uint16_t(start + 1)});
  });
  Run(d, {KeyEv(0x250B)});  // Ctrl+K: the service command, through the queue, to the input
  EXPECT_EQ(shown, core::DateStringToDateE("dd/mm/yyyy", "01/02/2024"));
  // The variable is already changed although GetData was not called.
  EXPECT_EQ(day, shown + 1);
  EXPECT_EQ(in->Data, "02/02/2024");
  // Below the input's first cell, on the screen.
  EXPECT_EQ(at.X, cellui::Desktop()->Left + d->Left + in->Left);
  EXPECT_EQ(at.Y, cellui::Desktop()->Top + d->Top + in->Top + 1);
  // Dropping the service also lets go of the lambda, which refers to locals of this test. With
  // none set, the request ends in a message.
  SetCalendarService(nullptr);
  in->SerVic();
  EXPECT_EQ(messages, (std::vector<std::string>{"\x03Нет возможности подключения "}));
  // The calendar window: accepted (the fixture answers OK for runs in the application) it
  // gives back the day it was opened on, the one the text shows.
  UseCalendarWindow();
  // Cleared so that the next check proves a fresh write; the text still shows 02/02/2024, which is
  // shown + 1.
  day = 0;
  in->SerVic();
  EXPECT_EQ(day, shown + 1);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(LayoutInputTest, TimesTakeTheDayOnly) {
  int32_t t = 0;
  // With no picture given, the width picks one: 7 cells give hours and minutes, 12 add seconds,
  // and 6 leave a single pair.
  auto* in = Put(new tInputTime(&t, tRect{{2, 2}, {9, 3}}, ""));
  EXPECT_EQ(in->Picture(), "##:##");
  in->CursorPos = 0;
  Type(in, "2359");
  EXPECT_TRUE(Check(in, cmValidAccept));
  in->GetData(&t);
  EXPECT_EQ(t, 23 * 3600 + 59 * 60);
  in->SetData(&t);
  EXPECT_EQ(in->Data, "23:59");
  // 24:00 would be 86400 seconds, the first value past the day; 23:59 is 86340 and passes.
  in->Data = "24:00";
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error.rfind("Число должно быть не менее", 0), 0u) << last_error;
  int32_t s = 0;
  tInputTime wide(&s, tRect{{0, 0}, {12, 1}}, "");
  EXPECT_EQ(wide.Picture(), "##:##:##");
  tInputTime narrow(&s, tRect{{0, 0}, {6, 1}}, "");
  EXPECT_EQ(narrow.Picture(), "##");
}

TEST_F(LayoutInputTest, CodesAreShownInTheirNormalForm) {
  uint8_t code[3] = {9, 9, 9};
  auto* in = Put(new tInputCode(tRect{{2, 2}, {14, 3}}, 3, 2, code));
  // Three levels of two digits and two dots between them: 3 * 2 + 2 = 8.
  EXPECT_EQ(in->MaxLength, 8);
  EXPECT_EQ(in->Data, "09.09.09");
  // Validation also rewrites the text: levels are padded to two digits and a missing one becomes
  // zero, so "1.2" turns into "01.02.00". A code of zeros alone becomes empty text.
  in->Data = "1.2";
  EXPECT_TRUE(Check(in, cmValidLeave));
  EXPECT_EQ(in->Data, "01.02.00");
  in->GetData(code);
  EXPECT_EQ(Bytes(code, code + 3), (Bytes{1, 2, 0}));
  in->Data = "0.00.";
  EXPECT_TRUE(Check(in, cmValidLeave));
  EXPECT_EQ(in->Data, "");
  in->GetData(code);
  EXPECT_EQ(Bytes(code, code + 3), (Bytes{0, 0, 0}));
  // The second level, 300, does not fit two digits.
  in->Data = "1.300";
  EXPECT_FALSE(Check(in, cmValidAccept));
  EXPECT_EQ(last_error, "Недопустимый код \"1.300\"");
  // Setting the flag refreshes the text at once: the refused "1.300" gives way to the zero code,
  // now shown instead of left blank.
  in->SetFlags(ifShowZero);
  EXPECT_EQ(in->Data, "00.00.00");
}

TEST_F(LayoutInputTest, BoundClustersWriteBackOnAcceptance) {
  uint8_t yes = 1;
  uint16_t boxes = 2, radio = 1;
  auto* b = Put(new TInputBoolean(&yes, tRect{{2, 2}, {20, 4}},
                                  cellui::NewSItem("~Н~ет", cellui::NewSItem("~Д~а", nullptr))));
  auto* c = Put(new TInputCheckBox(&boxes, tRect{{2, 5}, {20, 7}},
                                   cellui::NewSItem("~A~", cellui::NewSItem("~B~", nullptr))));
  auto* r = Put(new TInputRadioButton(&radio, tRect{{22, 2}, {40, 4}},
                                      cellui::NewSItem("~X~", cellui::NewSItem("~Y~", nullptr))));
  EXPECT_EQ(b->Value, 1);
  EXPECT_EQ(c->Value, 2);
  EXPECT_EQ(r->Value, 1);
  // SetValue changes the cluster alone. The variables keep their old values until the dialog is
  // accepted with OK.
  b->SetValue(0);
  c->SetValue(3);
  r->SetValue(0);
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(Run(d, {CommandEv(cellui::cmOK)}), cellui::cmOK);
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(boxes, 3);
  EXPECT_EQ(radio, 0);
  EXPECT_TRUE(b->Valid(cmStoreValues));
  auto* unbound = Put(new TInputCheckBox(nullptr, tRect{{22, 5}, {40, 7}},
                                         cellui::NewSItem("~Z~", nullptr)));
  // Without a variable there is nowhere to store, and the store command reports that as false.
  EXPECT_FALSE(unbound->Valid(cmStoreValues));
}

TEST_F(LayoutInputTest, ClustersCannotTakeTheFocusFromAnInvalidInput) {
  uint16_t radio = 0, boxes = 0;
  auto* r = Put(new TInputRadioButton(&radio, tRect{{22, 2}, {40, 4}},
                                      cellui::NewSItem("~X~", cellui::NewSItem("~Y~", nullptr))));
  auto* c = Put(new TInputCheckBox(&boxes, tRect{{22, 5}, {40, 7}},
                                   cellui::NewSItem("~Q~", nullptr)));
  int16_t v = 0;
  auto* in = Put(new TInputInteger(&v, tRect{{2, 2}, {12, 3}}, 6));
  // 99999 is beyond a 16-bit signed integer, so the input cannot be left. Each of the two
  // shortcuts is refused with its own error, and neither changes a cluster's value.
  in->Data = "99999";
  Run(d, {KeyEv(cellui::GetAltCode('Y')), KeyEv(cellui::GetAltCode('Q'))});
  EXPECT_EQ(d->Current, in);
  EXPECT_EQ(radio, 0);
  EXPECT_EQ(errors.size(), 2u);
  in->Data = "5";
  Run(d, {KeyEv(cellui::GetAltCode('Y'))});
  EXPECT_EQ(d->Current, r);
  (void)c;
}

}  // namespace
}  // namespace dialogs

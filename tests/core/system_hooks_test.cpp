/*
 * Checks the replaceable hooks behind message boxes, status messages, key polling and idle calls,
 * together with the message formatter and the two text dialogues used when no box hook is set. The
 * fixture empties the hooks and sends console traffic to an in-memory console, so a test supplies
 * typed input as a string and compares what was printed. Hooks are plain functions without state,
 * so the recording ones leave what they received in globals. The console-program flag selects the
 * dialogue, and the dialogue tests set it first.
 */
#include "core/system_hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/scoped_hook.h"

namespace core {
namespace {

// Console output is UTF-8, so Cyrillic expectations are u8 literals. Their char8_t type does not
// convert to std::string without this cast.
std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// A console with typed input and recorded output.
class FakeConsole : public ConsolePort {
 public:
  void Write(std::string_view utf8) override { output.append(utf8); }
  int ReadByte() override {
    if (read_pos >= input.size()) return -1;
    // Going through uint8_t keeps a byte such as 0xFF at 255. As a signed char it would be -1 and
    // look like the end of input.
    return static_cast<uint8_t>(input[read_pos++]);
  }
  std::string input;
  size_t read_pos = 0;
  std::string output;
};

// Every hook empty and the console faked; all restored afterwards.
class HooksTest : public ::testing::Test {
 protected:
  HooksTest() : old_console_(IsConsoleProgram()) {}
  // The flag is not a hook, so no ScopedHook covers it and it is put back by hand.
  ~HooksTest() override { SetConsoleProgram(old_console_); }

  // Starts from fresh input and empty output, so each expectation covers one dialogue.
  int Ask(const std::string& input, const std::string& text, uint16_t options) {
    console_.input = input;
    console_.read_pos = 0;
    console_.output.clear();
    return MessageBox(text, options);
  }

  FakeConsole console_;

 private:
  ScopedHook<&SetMessageBoxHook> box_{nullptr};
  ScopedHook<&SetStatusMessageHook> status_{nullptr};
  ScopedHook<&SetEnableStatusHook> enable_{nullptr};
  ScopedHook<&SetKeyPressedHook> key_{nullptr};
  ScopedHook<&SetIdleHook> idle_{nullptr};
  // Takes the address of console_, which is declared earlier and so is built first and destroyed
  // last. The earlier port is back before the fake console goes away.
  ScopedHook<&SetConsolePort> port_{&console_};
  bool old_console_;
};

TEST_F(HooksTest, KeyPressedAnswersEscWithoutAHook) {
  EXPECT_EQ(KeyPressed(), 27);
  // Without a hook the answer is 27, Esc, which would stop a polling loop at once. The headless
  // hook answers 0, no key.
  KeyPressedHook previous = InstallHeadlessKeyPressed();
  EXPECT_EQ(previous, nullptr);
  // A break-polling loop now runs to its end.
  int rounds = 0;
  while (rounds < 100 && KeyPressed() != 27) ++rounds;
  EXPECT_EQ(rounds, 100);
  EXPECT_EQ(KeyPressed(), 0);
  SetKeyPressedHook(previous);
  EXPECT_EQ(KeyPressed(), 27);
}

std::string g_box_text;
uint16_t g_box_options = 0;
int RecordingBox(const std::string& text, uint16_t options) {
  g_box_text = text;
  g_box_options = options;
  return kAnswerYes;
}

// The setter itself answers the earlier hook (the fixture puts every hook back).
TEST_F(HooksTest, MessageBoxGoesThroughTheHook) {
  EXPECT_EQ(SetMessageBoxHook(&RecordingBox), nullptr);
  EXPECT_EQ(MessageBox("Текст", kMsgConfirmation | kMsgYes | kMsgNo), kAnswerYes);
  EXPECT_EQ(g_box_text, "Текст");
  EXPECT_EQ(g_box_options, 0x0304);
  // This form fills in the arguments first and then takes the same path, so the hook receives
  // finished text.
  EXPECT_EQ(MessageBox("Файл %s: %d записей", {"A.ZNB", 12}, kMsgInformation), kAnswerYes);
  EXPECT_EQ(g_box_text, "Файл A.ZNB: 12 записей");
  EXPECT_EQ(SetMessageBoxHook(nullptr), &RecordingBox);
  EXPECT_TRUE(console_.output.empty());
}

// Installs the recording box and leaves the scope as `how` says: at its end, by an early return
// (as a failed ASSERT does) or by a raise.
void BoxInScope(int how) {
  ScopedHook<&SetMessageBoxHook> box(&RecordingBox);
  EXPECT_EQ(box.Earlier(), nullptr);
  if (how == 1) return;
  // Stack unwinding must run the destructor of the scoped hook just as a normal exit does.
  if (how == 2) throw std::runtime_error("raised");
  EXPECT_EQ(MessageBox("В области", kMsgInformation), kAnswerYes);
}

TEST_F(HooksTest, AScopedHookPutsTheEarlierOneBackHoweverItsScopeEnds) {
  for (int how : {0, 1, 2}) {
    SCOPED_TRACE(how);
    try {
      BoxInScope(how);
    } catch (const std::runtime_error&) {
    }
    // The setter returns the hook in force, so null shows that the recording box was removed.
    EXPECT_EQ(SetMessageBoxHook(nullptr), nullptr);
  }
}

TEST(ConvertMsgBoxParam, EmptyFormatJoinsTheTexts) {
  std::vector<MsgArg> args = {std::string("Первая"), int64_t{5}, std::string("Вторая"),
                              static_cast<long double>(1.5), 'Z'};
  // Strings and characters are joined with CR LF, while the integer 5 and the 1.5 leave no trace,
  // not even an empty line.
  EXPECT_EQ(ConvertMsgBoxParam("", args), "Первая\r\nВторая\r\nZ");
  EXPECT_EQ(ConvertMsgBoxParam("", {}), "");
}

TEST(ConvertMsgBoxParam, Formats) {
  std::vector<MsgArg> args = {int64_t{42},  std::string("ab"),     int64_t{7},
                              int64_t{255}, std::string("abcdef"), 'c'};
  // Each conversion takes the next argument: 42 padded to five places, ab to four, 7 with three
  // digits, 255 in hexadecimal, two characters of abcdef, and a character accepted by %s. The
  // doubled percent sign takes none.
  EXPECT_EQ(ConvertMsgBoxParam("[%5d|%-4s|%.3d|%x|%.2s|%s] 100%%", args),
            "[   42|ab  |007|ff|ab|c] 100%");
  // Missing arguments show nothing; a cut-off conversion is kept as written.
  EXPECT_EQ(ConvertMsgBoxParam("%s and %s", std::vector<MsgArg>{std::string("x")}), "x and ");
  EXPECT_EQ(ConvertMsgBoxParam("50%", {}), "50%");
}

TEST_F(HooksTest, ConsoleDialogue) {
  SetConsoleProgram(true);
  const uint16_t yes_no = kMsgConfirmation | kMsgYes | kMsgNo;
  // The x is not among the offered letters and is passed over. The small y then counts as Y.
  EXPECT_EQ(Ask("x\ny\n", "Удалить файл?", yes_no), kAnswerOk);  // Y answers 10 here
  EXPECT_EQ(console_.output, U8(u8"Подтверждение\nУдалить файл? [YN]\n"));
  EXPECT_EQ(Ask("N", "Удалить?", yes_no), kAnswerNo);
  EXPECT_EQ(Ask("c", "Удалить?", yes_no | kMsgCancel), kAnswerCancel);
  EXPECT_EQ(Ask("c\n", "Ошибка чтения", kMsgError | kMsgOk), kAnswerNone);  // input ran out
  EXPECT_EQ(console_.output, U8(u8"Ошибка\nОшибка чтения [Y]\n"));
  // Character 3 is dropped and CR breaks the line; no buttons, nothing is read.
  EXPECT_EQ(Ask("", "\x03Внимание!\rРабота прекращена.", kMsgWarning), kAnswerNone);
  EXPECT_EQ(console_.output, U8(u8"Внимание\nВнимание!\nРабота прекращена.\n"));
  // Bit 14 waits for Enter after the answer.
  EXPECT_EQ(Ask("yes\n\nrest", "Готово", kMsgInformation | kMsgOk | kMsgConsoleWaitKey), kAnswerOk);
  EXPECT_EQ(console_.output, U8(u8"Информация\nГотово [Y]\nНажмите любую клавишу\n"));
  // The answer uses up the line "yes" with its end, four bytes, and the wait takes the empty line.
  // The rest stays unread.
  EXPECT_EQ(console_.read_pos, 5u);
}

TEST_F(HooksTest, PlatformBoxIsAConsoleDialogueWithWindowsButtons) {
  SetConsoleProgram(false);
  const uint16_t yes_no = kMsgConfirmation | kMsgYes | kMsgNo;
  // The same key gave kAnswerOk in the console dialogue, so callers see different values for Y in
  // the two modes.
  EXPECT_EQ(Ask("y\n", "Продолжить?", yes_no), kAnswerYes);
  EXPECT_EQ(console_.output, U8(u8"(x) Продолжить? [YN]\n"));
  EXPECT_EQ(Ask("n\n", "Продолжить?", yes_no), kAnswerNo);
  EXPECT_EQ(Ask("\n", "Продолжить?", yes_no), kAnswerYes);  // Enter takes the first button
  EXPECT_EQ(Ask("c\n", "Продолжить?", yes_no | kMsgCancel), kAnswerCancel);
  EXPECT_EQ(Ask("c\n", "Продолжить?", kMsgWarning | kMsgOk | kMsgCancel), kAnswerCancel);
  EXPECT_EQ(console_.output, U8(u8"(!) Продолжить? [OC]\n"));
  // Any other button set is an OK box.
  EXPECT_EQ(Ask("\n", "Сведения", kMsgInformation | kMsgYes), kAnswerOk);
  EXPECT_EQ(console_.output, U8(u8"(i) Сведения [O]\n"));
  // Enter would choose the first button, but input that has ended chooses nothing.
  EXPECT_EQ(Ask("", "Сведения", kMsgInformation), kAnswerNone);
  // Text cannot carry control sequences to the terminal.
  Ask("\n", "a\x1b[2Jb", 0);
  // The escape byte is printed as a question mark. With options 0 there is no mark in front, and
  // the box has just OK.
  EXPECT_EQ(console_.output, "a?[2Jb [O]\n");
}

void* g_status_object = nullptr;
std::string g_status_text;
int g_status_flag = -1;
void* RecordingStatus(void* object, const std::string& text, int flag) {
  g_status_object = object;
  g_status_text = text;
  g_status_flag = flag;
  // Returns an address that no caller passes in, so the hook's answer cannot be confused with the
  // object.
  return &g_status_flag;
}
int32_t EnableStatusSum(void*, int32_t a, int32_t b) {
  // The added 1 separates a call with zero arguments, which gives 1, from the 0 answered without a
  // hook.
  return a + b + 1;
}

TEST_F(HooksTest, StatusHooks) {
  int object = 0;
  // Without a hook the object comes straight back.
  EXPECT_EQ(StatusMessage(&object, "Текст", 1), &object);
  EXPECT_EQ(EnableStatus(&object, 1, 2), 0);
  ScopedHook<&SetStatusMessageHook> status(&RecordingStatus);
  EXPECT_EQ(StatusMessage(&object, "Идет упаковка", 3), &g_status_flag);
  EXPECT_EQ(g_status_object, &object);
  EXPECT_EQ(g_status_text, "Идет упаковка");
  EXPECT_EQ(g_status_flag, 3);
  // The short form passes a null object and flag 0, replacing the values recorded above.
  StatusMessage("Готово");
  EXPECT_EQ(g_status_object, nullptr);
  EXPECT_EQ(g_status_flag, 0);
  ScopedHook<&SetEnableStatusHook> enable(&EnableStatusSum);
  EXPECT_EQ(EnableStatus(&object, 1, 2), 4);
  EXPECT_EQ(EnableStatus(), 1);
}

int g_idle_count = 0;
void CountIdle() {
  ++g_idle_count;
}

TEST_F(HooksTest, IdleAndCallerAddress) {
  g_idle_count = 0;
  // With no idle hook set this call does nothing, so the count below comes from the two later
  // calls.
  CallIdleProc();
  ScopedHook<&SetIdleHook> idle(&CountIdle);
  EXPECT_EQ(idle.Earlier(), nullptr);
  CallIdleProc();
  CallIdleProc();
  EXPECT_EQ(g_idle_count, 2);
  EXPECT_NE(GetCurrentEIP(), nullptr);
}

}  // namespace
}  // namespace core

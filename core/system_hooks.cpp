// The hook slots, the message-box fallbacks as console dialogues, and message formatting.
#include "core/system_hooks.h"

#include <atomic>
#include <cstdio>

#include "core/case_tables.h"
#include "core/edge_text.h"
#include "platform/std_streams.h"

namespace core {

namespace {

// A slot holds null while no hook is installed. Callers load it once into a local, so the pointer
// they test is the one they call, even if another thread swaps the slot in between.
std::atomic<MessageBoxHook> g_message_box{nullptr};
std::atomic<StatusMessageHook> g_status_message{nullptr};
std::atomic<EnableStatusHook> g_enable_status{nullptr};
std::atomic<KeyPressedHook> g_key_pressed{nullptr};
std::atomic<IdleHook> g_idle{nullptr};
std::atomic<bool> g_console_program{false};

class StdConsolePort : public ConsolePort {
 public:
  void Write(std::string_view utf8) override { platform::WriteStdOut(utf8); }
  int ReadByte() override { return platform::ReadStdInByte(); }
};

StdConsolePort g_std_port;
// Never null: SetConsolePort turns null into the standard port, which is why Port() dereferences
// without a check.
std::atomic<ConsolePort*> g_port{&g_std_port};

ConsolePort& Port() {
  return *g_port.load(std::memory_order_acquire);
}

// The text as the terminal should get it: character 3 (a centring mark) dropped, CR and CR LF
// made line feeds, and no other control byte let through to the terminal.
std::string ForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 3) continue;
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else if ((static_cast<uint8_t>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      // One '?' stands for each control byte, so an ESC (0x1B) in a message cannot start a
      // terminal sequence. The cast in the test keeps bytes from 0x80 up, negative where char is
      // signed, from counting as control bytes.
      out += '?';
    } else {
      out += c;
    }
  }
  // Conversion comes last because the filter above works on single CP866 bytes.
  return internal::Cp866ToUtf8(out);
}

// Reads bytes until one of `letters` (compared upper-cased); Enter answers `on_enter` when
// that is not 0. The rest of the input line is read away so a later wait starts clean.
// 0 at the end of input.
char ReadChoice(std::string_view letters, char on_enter) {
  ConsolePort& port = Port();
  for (;;) {
    int b = port.ReadByte();
    if (b < 0) return 0;
    // Tested before the letters. With on_enter 0, Enter is no letter of the set, so it is passed
    // over and the wait goes on.
    if (b == '\n' && on_enter != 0) return on_enter;
    char c = UpCase(static_cast<char>(b));
    // Bytes that are no answer are skipped one at a time, so with "YN" the line "xy" still answers
    // 'Y'.
    if (letters.find(c) == std::string_view::npos) continue;
    // With "YNC", the input "no" and Enter returns 'N' and drops the "o" and the line feed. Left
    // unread, they would satisfy the next WaitForEnter at once.
    int rest;
    do rest = port.ReadByte();
    while (rest >= 0 && rest != '\n');
    return c;
  }
}

// Takes a whole line, whatever it holds. It also returns at the end of input, so a run with closed
// input does not hang here.
void WaitForEnter() {
  ConsolePort& port = Port();
  int b;
  do b = port.ReadByte();
  while (b >= 0 && b != '\n');
}

std::string ArgText(const MsgArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg)) return *s;
  if (const auto* c = std::get_if<char>(&arg)) return std::string(1, *c);
  // Only the two number types are left here, so the final std::get cannot throw. "%Lg" keeps six
  // significant digits: 1234567.0 becomes "1.23457e+06".
  char buf[64];
  if (const auto* i = std::get_if<int64_t>(&arg))
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*i));
  else
    snprintf(buf, sizeof buf, "%Lg", std::get<long double>(arg));
  return buf;
}

// One conversion of a format: the argument's text cut and padded as asked.
std::string Convert(char type, const MsgArg* arg, bool left, int width, int precision) {
  std::string text;
  // A missing argument leaves the text empty but still gets its width: "%5d" without an argument
  // gives five spaces.
  if (arg != nullptr) {
    const auto* i = std::get_if<int64_t>(arg);
    char buf[64];
    // Hex and unsigned forms show the 64-bit two's complement pattern, so -1 under %x gives
    // sixteen 'f' digits. They apply to integers only; other arguments fall through to ArgText.
    if (i != nullptr && (type == 'x' || type == 'X')) {
      snprintf(buf, sizeof buf, type == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(*i));
      text = buf;
    } else if (i != nullptr && type == 'u') {
      snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(*i));
      text = buf;
    } else {
      text = ArgText(*arg);
    }
    // For %s the precision is a maximum length in bytes, whatever the argument's type: "%.3s" of
    // "abcdef" gives "abc".
    if (type == 's' && precision >= 0 && static_cast<size_t>(precision) < text.size())
      text.resize(static_cast<size_t>(precision));
    // For integers the precision is a minimum digit count. The zeros go in after the sign: "%.4d"
    // of -42 has two digits, gets two zeros at position 1 and gives "-0042". Floating-point values
    // ignore it.
    if (type != 's' && i != nullptr && precision >= 0) {
      bool negative = !text.empty() && text[0] == '-';
      size_t digits = text.size() - (negative ? 1 : 0);
      if (static_cast<size_t>(precision) > digits)
        text.insert(negative ? 1 : 0, static_cast<size_t>(precision) - digits, '0');
    }
  }
  // Width only pads; a longer text is never cut.
  if (width > 0 && static_cast<size_t>(width) > text.size()) {
    std::string pad(static_cast<size_t>(width) - text.size(), ' ');
    text = left ? text + pad : pad + text;
  }
  return text;
}

// Leaves i on the first character not taken, and returns 0 when there is no digit, so "%.s" means
// precision 0. The loop stops once n reaches 10000, which bounds the result at 99999 and keeps n
// from overflowing; further digits stay unread.
int ReadNumber(std::string_view format, size_t& i) {
  int n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n < 10000)
    n = n * 10 + (format[i++] - '0');
  return n;
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  return g_message_box.exchange(hook);
}
StatusMessageHook SetStatusMessageHook(StatusMessageHook hook) {
  return g_status_message.exchange(hook);
}
EnableStatusHook SetEnableStatusHook(EnableStatusHook hook) {
  return g_enable_status.exchange(hook);
}
KeyPressedHook SetKeyPressedHook(KeyPressedHook hook) {
  return g_key_pressed.exchange(hook);
}
IdleHook SetIdleHook(IdleHook hook) {
  return g_idle.exchange(hook);
}

bool IsConsoleProgram() {
  return g_console_program.load();
}
void SetConsoleProgram(bool on) {
  g_console_program.store(on);
}

ConsolePort* SetConsolePort(ConsolePort* port) {
  // A port must stay alive while it is installed, since Port() hands out a bare reference to it.
  ConsolePort* old = g_port.exchange(port != nullptr ? port : &g_std_port);
  // The standard port is reported as null, so a caller can pass the answer straight back to
  // SetConsolePort to restore what was there.
  return old == &g_std_port ? nullptr : old;
}

int MessageBox(const std::string& text, uint16_t options) {
  if (MessageBoxHook hook = g_message_box.load()) return hook(text, options);
  if (IsConsoleProgram()) return ConsoleMessageBox(text, options);
  return DriversWMessageBoxSt(text, options);
}

int MessageBox(std::string_view format, std::span<const MsgArg> args, uint16_t options) {
  // The text is formatted before the hook or fallback is chosen, so all of them receive finished
  // text.
  return MessageBox(ConvertMsgBoxParam(format, args), options);
}

int MessageBox(std::string_view format, std::initializer_list<MsgArg> args, uint16_t options) {
  return MessageBox(format, std::span<const MsgArg>(args.begin(), args.size()), options);
}

std::string ConvertMsgBoxParam(std::string_view format, std::span<const MsgArg> args) {
  std::string out;
  // Numbers are left out here: the arguments "a", 5, "b" give "a" and "b" on two lines. The
  // separator depends on what is already in out, so a leading empty string adds no blank line.
  if (format.empty()) {
    for (const MsgArg& arg : args) {
      if (std::holds_alternative<int64_t>(arg) || std::holds_alternative<long double>(arg))
        continue;
      if (!out.empty()) out += "\r\n";
      out += ArgText(arg);
    }
    return out;
  }
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // Remembers the '%' so that a conversion cut off by the end of the format is copied as
    // written: "50%" stays "50%".
    size_t start = i++;
    // "%%" takes no argument.
    if (i < format.size() && format[i] == '%') {
      out += '%';
      continue;
    }
    // The parts are read in fixed order: minus, width, precision, type. "%-6.3s" with "abcdef"
    // cuts to "abc" and then pads on the right to six characters.
    bool left = i < format.size() && format[i] == '-';
    if (left) ++i;
    int width = ReadNumber(format, i);
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = ReadNumber(format, i);
    }
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    // Type letters are case-blind except 'X', which must stay upper-case to select upper-case hex
    // digits.
    char type = static_cast<char>(LoCase(static_cast<uint8_t>(format[i])));
    if (format[i] == 'X') type = 'X';
    const MsgArg* arg = next < args.size() ? &args[next] : nullptr;
    // Advances even past the last argument, so every later conversion also sees a null argument
    // and comes out empty or as padding.
    ++next;
    out += Convert(type, arg, left, width, precision);
  }
  return out;
}

int ConsoleMessageBox(const std::string& text, uint16_t options) {
  static const char* const kTitles[4] = {"Внимание", "Ошибка", "Информация", "Подтверждение"};
  ConsolePort& port = Port();
  int kind = options & kMsgKindMask;
  // Kinds outside 1 to 4 have no entry in kTitles and get no title line.
  if (kind >= 1 && kind <= 4) port.Write(ForTerminal(std::string(kTitles[kind - 1]) + "\n"));
  std::string letters;
  // Yes and OK share one letter, so Yes, OK and Cancel together show " [YC]", and Y answers
  // kAnswerOk, not kAnswerYes.
  if (options & (kMsgYes | kMsgOk)) letters += 'Y';
  if (options & kMsgNo) letters += 'N';
  if (options & kMsgCancel) letters += 'C';
  std::string shown = text;
  if (!letters.empty()) shown += " [" + letters + "]";
  port.Write(ForTerminal(shown));
  int answer = kAnswerNone;
  // Without buttons nothing is read and the answer stays kAnswerNone.
  if (!letters.empty()) {
    // The 0 means that a bare Enter does not answer. At the end of input ReadChoice returns 0,
    // which matches no case and leaves kAnswerNone.
    switch (ReadChoice(letters, 0)) {
      case 'Y':
        answer = kAnswerOk;
        break;
      case 'N':
        answer = kAnswerNo;
        break;
      case 'C':
        answer = kAnswerCancel;
        break;
    }
  }
  port.Write("\n");
  if (options & kMsgConsoleWaitKey) {
    port.Write(ForTerminal("Нажмите любую клавишу"));
    // ReadChoice has already consumed the answer's own line, so this waits for a new Enter.
    WaitForEnter();
    port.Write("\n");
  }
  return answer;
}

int DriversWMessageBoxSt(const std::string& text, uint16_t options) {
  ConsolePort& port = Port();
  const char* icon = "";
  switch (options & kMsgKindMask) {
    case kMsgWarning:
      icon = "(!) ";
      break;
    case kMsgError:
    case kMsgConfirmation:
      icon = "(x) ";
      break;
    case kMsgInformation:
      icon = "(i) ";
      break;
  }
  // Letters with their answers, first button first, as a Windows box offers them.
  std::string_view letters = "O";
  static constexpr int kOk[] = {kAnswerOk};
  static constexpr int kYesNo[] = {kAnswerYes, kAnswerNo};
  static constexpr int kYesNoCancel[] = {kAnswerYes, kAnswerNo, kAnswerCancel};
  static constexpr int kOkCancel[] = {kAnswerOk, kAnswerCancel};
  // Runs parallel to letters: the position of the chosen letter is the index of its answer, so the
  // two must be changed together.
  const int* answers = kOk;
  // Only these exact button sets are recognised. Anything else, such as Yes alone or no button,
  // keeps the single OK.
  switch (options & kMsgButtonMask) {
    case kMsgYes | kMsgNo:
      letters = "YN";
      answers = kYesNo;
      break;
    case kMsgYes | kMsgNo | kMsgCancel:
      letters = "YNC";
      answers = kYesNoCancel;
      break;
    case kMsgOk | kMsgCancel:
      letters = "OC";
      answers = kOkCancel;
      break;
  }
  port.Write(ForTerminal(icon + text + " [" + std::string(letters) + "]"));
  // Enter stands for the first letter: with "YN" it returns 'Y', found at index 0, which answers
  // kAnswerYes.
  char choice = ReadChoice(letters, letters[0]);
  port.Write("\n");
  size_t index = letters.find(choice);
  return choice == 0 || index == std::string_view::npos ? kAnswerNone : answers[index];
}

void* StatusMessage(void* object, const std::string& text, int flag) {
  if (StatusMessageHook hook = g_status_message.load()) return hook(object, text, flag);
  return object;
}

void StatusMessage(const std::string& text) {
  StatusMessage(nullptr, text, 0);
}

int32_t EnableStatus(void* object, int32_t a, int32_t b) {
  if (EnableStatusHook hook = g_enable_status.load()) return hook(object, a, b);
  return 0;
}

int32_t EnableStatus() {
  return EnableStatus(nullptr, 0, 0);
}

int KeyPressed() {
  if (KeyPressedHook hook = g_key_pressed.load()) return hook();
  return 27;
}

namespace {
// Differs from the no-hook answer of 27, which polling loops take as a request to stop.
int HeadlessKeyPressed() {
  return 0;
}
}  // namespace

KeyPressedHook InstallHeadlessKeyPressed() {
  return SetKeyPressedHook(&HeadlessKeyPressed);
}

void CallIdleProc() {
  if (IdleHook hook = g_idle.load()) hook();
}

// Must not be inlined: level 0 would then refer to the caller's frame and give the caller's own
// return address instead of the point just after this call.
__attribute__((noinline)) const void* GetCurrentEIP() {
  return __builtin_return_address(0);
}

}  // namespace core

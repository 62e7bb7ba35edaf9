// The core's replaceable hooks: message boxes, status texts, the key-pressed question and idle
// processing. Upper layers install them; without them the core falls back to a console
// dialogue or does nothing. Each installer answers the hook it replaced, so it can chain.
#ifndef CORE_SYSTEM_HOOKS_H_
#define CORE_SYSTEM_HOOKS_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace core {

// Message-box options: the kind in bits 0-3, buttons in bits 8-11.
enum : uint16_t {
  kMsgWarning = 1,
  kMsgError = 2,
  kMsgInformation = 3,
  kMsgConfirmation = 4,
  kMsgKindMask = 0x000F,
  kMsgYes = 0x0100,
  kMsgNo = 0x0200,
  kMsgOk = 0x0400,
  kMsgCancel = 0x0800,
  kMsgButtonMask = 0x0F00,
  kMsgConsoleWaitKey = 0x4000,  // console only: wait for Enter after the answer
};

// Answers of a message box.
enum : int {
  kAnswerNone = 0,
  kAnswerOk = 10,
  kAnswerCancel = 11,
  kAnswerYes = 12,
  kAnswerNo = 13,
};

// One argument of a formatted message: a number, a character or a string.
using MsgArg = std::variant<int64_t, long double, char, std::string>;

using MessageBoxHook = int (*)(const std::string& text, uint16_t options);
// The object is the caller's, opaque to the core; the hook answers an object.
using StatusMessageHook = void* (*)(void* object, const std::string& text, int flag);
using EnableStatusHook = int32_t (*)(void* object, int32_t a, int32_t b);
using KeyPressedHook = int (*)();
using IdleHook = void (*)();

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);
StatusMessageHook SetStatusMessageHook(StatusMessageHook hook);
EnableStatusHook SetEnableStatusHook(EnableStatusHook hook);
KeyPressedHook SetKeyPressedHook(KeyPressedHook hook);
IdleHook SetIdleHook(IdleHook hook);

// Whether the program runs as a console program (its message boxes are console dialogues).
bool IsConsoleProgram();
void SetConsoleProgram(bool on);

// The hook's answer; otherwise the console dialogue in a console program, else
// DriversWMessageBoxSt. 0 when the box cannot be shown.
int MessageBox(const std::string& text, uint16_t options);
int MessageBox(std::string_view format, std::span<const MsgArg> args, uint16_t options);
int MessageBox(std::string_view format, std::initializer_list<MsgArg> args, uint16_t options);

// With a format, the formatted text (%s, %d, %u, %x with optional "-", width and precision,
// and %%); without one, the character and string arguments joined by CR LF.
std::string ConvertMsgBoxParam(std::string_view format, std::span<const MsgArg> args);

// The console dialogue: the kind's title line, the text and " [YNC]" for the buttons given;
// reads keys until one shown: Y answers 10 (Yes or OK), N 13, C 11.
int ConsoleMessageBox(const std::string& text, uint16_t options);
// The platform message box, here a console dialogue laid out as the Windows box would be:
// no title, the icon by kind, the buttons yes/no, yes/no/cancel, OK/cancel or OK; answers
// 12, 13, 10 and 11 for Yes, No, OK and Cancel; Enter takes the first button.
int DriversWMessageBoxSt(const std::string& text, uint16_t options);

// Status texts; without a hook nothing is shown and the object comes back.
void* StatusMessage(void* object, const std::string& text, int flag);
void StatusMessage(const std::string& text);
// Gives the status line back; 0 without a hook.
int32_t EnableStatus(void* object, int32_t a, int32_t b);
int32_t EnableStatus();

// The hook's key code; 27 (Esc) with no hook, so a loop polling for a break stops at once.
int KeyPressed();
// Installs a key-pressed hook answering 0 (no key), for runs without a keyboard, so that
// break-polling loops run to their end. Answers the hook it replaced.
KeyPressedHook InstallHeadlessKeyPressed();

// Runs the idle hook when one is installed.
void CallIdleProc();

// The address the caller will return to, for diagnostics.
const void* GetCurrentEIP();

// Where console dialogues read and write; the text is UTF-8 here. Tests install their own.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  virtual void Write(std::string_view utf8) = 0;
  // The next input byte, or -1 when there is no more input.
  virtual int ReadByte() = 0;
};
// Installs a port (null restores standard input and output) and answers the one replaced;
// the caller keeps ownership.
ConsolePort* SetConsolePort(ConsolePort* port);

}  // namespace core

#endif  // CORE_SYSTEM_HOOKS_H_

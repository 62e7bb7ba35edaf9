// The report-program machine: a code segment of 16-bit instruction words, a data segment of the
// program's variables and an untyped value stack. It runs one instruction at a time, calls the
// numbered routines of its routine table for everything beyond arithmetic and control flow, and
// turns every failure into a numbered run-time error (`EProcException`).
//
// Programs come from outside (files beside tables), so nothing in them is trusted: every fetch,
// jump, data-segment and stack access is checked against its segment, and a failure is an error
// of the program, never a fault of the process.
#ifndef FORMS_PROC_LANG_H_
#define FORMS_PROC_LANG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "core/sobject.h"
#include "forms/object_handles.h"

namespace forms {

// Value types of the stack and of variables.
enum tValueType : uint8_t {
  vtByte = 1,
  vtShortInt = 2,
  vtWord = 3,
  vtInteger = 4,
  vtLongInt = 5,
  vtReal = 6,
  vtSingle = 7,
  vtDouble = 8,
  vtExtended = 9,
  vtString = 10,
  vtBoolean = 11,
  vtDate = 12,
  vtTable = 17,
  vtSet = 22,
  vtPChar = 23,
};

// Bytes a value of `type` takes on the stack; 0 for an unknown type.
size_t ValueSize(unsigned type);

// Flag bits of the machine.
enum : uint16_t {
  pfRunner = 0x01,
  pfStackCheck = 0x02,
  pfTrace = 0x04,
  pfNoErrorEntry = 0x08,
  pfOwnTerminal = 0x20,
  pfLibrary = 0x40,
  pfIgnoreErrors = 0x80,
};

// Run-time error codes the machine itself raises.
enum : uint16_t {
  peUnknownCommand = 1,
  peStackOverflow = 3,
  peBadParameters = 4,
  peNoSuchRoutine = 21,
  peBuiltinFailure = 27,
  peUserStopFirst = 512,
  peUserStopLast = 1024,
};

// A run-time error of a report program: its code and the word index of the failing instruction.
class EProcException : public core::ESException {
 public:
  EProcException(int32_t code, std::string_view text, uint16_t offset);
  const char* ClassName() const noexcept override { return "EProcException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
  int32_t Code() const { return code_; }
  uint16_t Offset() const { return offset_; }

 private:
  int32_t code_;
  uint16_t offset_;
};

// A stop the program asked for; its own code stays in the machine. Not logged.
class EProcUserException : public EProcException {
 public:
  EProcUserException();
  const char* ClassName() const noexcept override { return "EProcUserException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

class TProcLang;
using tRoutine = void (*)(TProcLang& machine);

// The user's break of a running program: asked every kBreakCheckJumps jumps, at most once per
// kBreakPollMillis on the clock; true ends the program with error 11 ("Ctrl-Break нажата"),
// whatever its flags say. The default asks the window system's key queue, when one runs, for
// Esc or Ctrl+Break (user_break.cpp); without one nothing breaks a program off.
using tBreakPoll = bool (*)(TProcLang& machine);
inline constexpr uint32_t kBreakCheckJumps = 4096;
inline constexpr uint32_t kBreakPollMillis = 50;
// Installs the poll (null: none) and answers the one it replaced.
tBreakPoll SetBreakPoll(tBreakPoll poll);
tBreakPoll BreakPoll();
class ScopedBreakPoll {
 public:
  explicit ScopedBreakPoll(tBreakPoll poll) : previous_(SetBreakPoll(poll)) {}
  ~ScopedBreakPoll() { SetBreakPoll(previous_); }
  ScopedBreakPoll(const ScopedBreakPoll&) = delete;
  ScopedBreakPoll& operator=(const ScopedBreakPoll&) = delete;

 private:
  tBreakPoll previous_;
};
// The default poll: Esc or Ctrl+Break next in the active console's input (none without one),
// unless the program keeps a progress window of its own: that one takes the user's cancel and
// asks the program's own question.
bool KeyQueueBreak(TProcLang& machine);

// The text of run-time error `code`, CP866; empty when the code has none.
std::string RunErrorText(int code);

class TProcLang : public core::tSObject {
 public:
  // The deepest nesting of `Run` (calls of the program and the error entry).
  static constexpr int kMaxRunDepth = 64;
  // The stack keeps this many bytes above its limit for the instruction that passes it.
  static constexpr size_t kStackReserve = 256;

  // A stack under 512 bytes gets 1024. Both segments start zeroed.
  TProcLang(uint16_t data_size, uint16_t stack_size);
  ~TProcLang() override;

  // The routine table; not owned. Numbers at or past `count` are error 21.
  void SetRom(const tRoutine* table, size_t count);
  // Empties the value stack.
  void Restore() { sp_ = 0; }
  // Replaces the code segment by `words` (little-endian instruction words); the instruction
  // pointer goes to word 0.
  void SetCode(std::vector<uint8_t> code);
  const std::vector<uint8_t>& CodeSegment() const { return code_; }
  // Replaces the data segment by `size` zeroed bytes.
  void CreateDS(uint16_t size);

  // Runs from word `entry` until an instruction 0 ends it; nothing while an error is held.
  // Failures leave as `EProcException` (or `EProcUserException` for the program's own stops).
  void Run(uint32_t entry);

  // After `count` more instructions every instruction fails with error 11, as a user's break
  // would, whatever the flags say. For runs of programs nobody watches (fuzzing, checks).
  void SetInstructionBudget(uint64_t count) {
    limited_ = true;
    budget_ = count;
    UpdateSlow();
  }

  // Sets the error and raises it: codes 512..1024 as `EProcUserException`, others as
  // `EProcException` with `text`.
  [[noreturn]] virtual void SetError(int code, std::string_view text);
  // Writes a text of the program (its lines, the trace); nowhere here.
  virtual void WriteString(std::string_view text);
  // Runs after a failed run in a runner; nothing here.
  virtual void HandleError() {}

  uint16_t Flags() const { return flags_; }
  void SetFlags(uint16_t flags) {
    flags_ = flags;
    UpdateSlow();
  }
  uint16_t ErrorCode() const { return error_code_; }
  void SetErrorCode(uint16_t code) { error_code_ = code; }
  // Puts back an error kept across a run of the error entry.
  void SetErrorState(uint16_t code, uint16_t offset) {
    error_code_ = code;
    error_offset_ = offset;
  }
  uint16_t ErrorOffset() const { return error_offset_; }
  // The current instruction's first word; 0 when the instruction pointer is outside the code.
  uint16_t OpCode() const;
  // Word index of the current instruction.
  uint32_t IpWord() const { return static_cast<uint32_t>(ip_); }

  // The value stack, for routines. Every access is checked: a pop below the stack's base or a
  // push past its end is error 3.
  size_t StackSize() const { return stack_.size(); }
  size_t StackLimit() const { return stack_.size() - kStackReserve; }
  size_t SP() const { return sp_; }
  // Moves SP to `sp`, which must lie inside the stack.
  void SetSP(size_t sp);
  // The `n` bytes that begin `depth` bytes below SP (depth >= n).
  uint8_t* StackAt(size_t depth, size_t n);
  // Takes `n` bytes off the stack and answers where they begin (valid until the next push).
  uint8_t* Pop(size_t n);
  // Makes room for `n` bytes on top and answers where they begin.
  uint8_t* Push(size_t n);
  void PushBytes(const void* data, size_t n);
  uint8_t PopByte() { return *Pop(1); }
  uint16_t PopWord();
  int32_t PopLong();
  void PushByte(uint8_t v) { *Push(1) = v; }
  void PushWord(uint16_t v);
  void PushLong(int32_t v);
  // A short string: length byte and 255 characters on the stack.
  std::string PopString();
  void PushString(std::string_view s);

  // The objects the program's references name.
  tObjectHandles& Objects() { return objects_; }

  // The data segment, checked the same way: outside it is error 4.
  size_t DSSize() const { return ds_.size(); }
  uint8_t* DataAt(size_t offset, size_t n);

 protected:
  // Instruction words at `word` .. `word + count - 1`; outside the code is error 1.
  const uint8_t* CodeAt(size_t word, size_t count);

 private:
  // Runs instructions from IP until an end (true); leaves by an exception on a failure.
  bool Execute();
  void Convert(unsigned from, unsigned to);
  void Arith(unsigned op, unsigned type);
  void Compare(unsigned op, unsigned type);
  void MInterrupt();
  void NMInterrupt();
  // Words of the instruction at `word` (its string's words included), at least 1.
  size_t LengthAt(int64_t word) const;
  // The checks that only flags 0x02 and 0x04 or a budget ask for, kept out of the fast path.
  void UpdateSlow() { slow_ = (flags_ & (pfStackCheck | pfTrace)) != 0 || limited_; }
  // After an instruction: the stack check. Before one: the trace line and the budget. A
  // failure of either is never the instruction's own.
  void AfterInstruction();
  void BeforeInstruction();
  [[noreturn]] void FetchFailure();
  // Every kBreakCheckJumps jumps: the user's break, on the clock.
  void CheckBreak();

  tObjectHandles objects_;
  std::vector<uint8_t> code_;
  // Per code word: the handler of a valid instruction starting there, or kOverrun (it runs
  // past the code) or kUnknownOp; made by SetCode, so that a fetch checks nothing twice.
  std::vector<uint8_t> decoded_;
  std::vector<uint8_t> ds_;
  std::vector<uint8_t> stack_;
  const tRoutine* rom_ = nullptr;
  size_t rom_count_ = 0;
  int64_t ip_ = 0;  // word index from the code's start
  size_t sp_ = 0;   // first free byte of the stack
  uint16_t flags_ = 0;
  uint16_t error_code_ = 0;
  uint16_t error_offset_ = 0;
  int depth_ = 0;
  uint64_t budget_ = 0;
  bool limited_ = false;
  bool slow_ = false;
  bool in_instruction_ = false;  // a failure now is the instruction's own
  uint32_t jumps_to_check_ = kBreakCheckJumps;
  uint32_t break_polled_at_ = 0;
  bool break_polled_ = false;
};

}  // namespace forms

#endif  // FORMS_PROC_LANG_H_

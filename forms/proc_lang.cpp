/*
 * Decodes and runs stack-machine programs made of 16-bit instruction words. SetCode marks each
 * code word once with a handler number; Run then places the instruction pointer and calls Execute,
 * which jumps from handler to handler until an end instruction or an exception. Handlers exchange
 * values through the byte stack, the left operand lying below the right, and keep ip_ on the
 * current instruction until their last step. SetError records the code and ip_ before raising, and
 * Run uses in_instruction_, flag 0x80 and LengthAt to rethrow or step over the failure. A held
 * error must be cleared before Run does anything again.
 */
#include "forms/proc_lang.h"

#include <algorithm>
#include <iterator>
#include <cfenv>
#include <climits>
#include <cstring>

#include "core/clock.h"
#include "core/coding.h"
#include "core/real48.h"
#include "forms/reals.h"

namespace forms {

namespace {

// Routines a program may call; the slots above belong to the host's outside calls.
constexpr size_t kProgramRoutines = 190;
// Underflow and inexact results are left out, so 1/3, which has to be rounded, is no failure.
constexpr int kFloatFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The opcode each low byte belongs to (0xFFFF: none).
constexpr uint16_t kOpcodeOfLowByte[] = {
    0x0000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A, 0x200B,
    0x200C, 0x200D, 0x200E, 0x200F, 0x2010, 0x3011, 0x1012, 0x1013, 0xFFFF, 0xFFFF, 0x1016,
};

// The code of a user's break.
constexpr int kBreak = 11;

constexpr const char* kCmdConv = "Команда CmdConv";
constexpr const char* kCmdFun = "Команда CmdFun";
constexpr const char* kCmdComp = "Команда CmdComp";
constexpr const char* kIntDivZero = "Целочисленное деление на ноль";
constexpr const char* kIntOverflow = "Переполнение при целочисленном делении";
constexpr const char* kFloatFault = "Ошибка вычислений с плавающей точкой";
constexpr const char* kRealRange = "Значение вне диапазона вещественного типа";
constexpr const char* kOutsideCode = "Команда вне сегмента кода";
constexpr const char* kOutsideData = "Обращение за пределы сегмента данных";

// Code 0 leaves out the code part; EProcUserException relies on that. Code 3 at word 12 gives the
// heading, " код: 3", ", смещение в коде: 12." and a carriage return, then the text.
std::string ErrorMessage(int32_t code, std::string_view text, uint16_t offset) {
  std::string m = "Ошибка исполняющей системы";
  if (code != 0) m += " код: " + std::to_string(code);
  m += ", смещение в коде: " + std::to_string(offset) + ".\r";
  m += text;
  return m;
}

// Relies on the five integer types having the consecutive numbers 1 to 5.
bool IsInteger(unsigned t) { return t >= vtByte && t <= vtLongInt; }

// Widens with the sign of the type: the byte FF is 255 as vtByte and -1 as vtShortInt. Any type
// not listed is read as four bytes, so callers test IsInteger first.
int64_t GetInteger(unsigned type, const uint8_t* p) {
  switch (type) {
    case vtByte: return p[0];
    case vtShortInt: return static_cast<int8_t>(p[0]);
    case vtWord: return core::GetU16(p);
    case vtInteger: return static_cast<int16_t>(core::GetU16(p));
    default: return static_cast<int32_t>(core::GetU32(p));
  }
}

// Compares the short strings at a and b: <0, 0, >0.
int CompareShort(const uint8_t* a, const uint8_t* b) {
  // Bytes are compared as unsigned over the common length, and only a tie there lets the lengths
  // decide: "AB" against "ABC" gives 2 - 3 = -1.
  const int n = std::min(a[0], b[0]);
  const int c = std::memcmp(a + 1, b + 1, static_cast<size_t>(n));
  if (c != 0) return c;
  return static_cast<int>(a[0]) - static_cast<int>(b[0]);
}

}  // namespace

size_t ValueSize(unsigned type) {
  // Indexed by type number. A string takes its length byte plus 255 characters whatever its
  // length, and a set takes 32 bytes, one bit for each of 256 elements.
  static constexpr uint16_t kSizes[24] = {0, 1, 1, 2, 2, 4, 6, 4, 8, 10, 256, 1,
                                          2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 32, 4};
  return type < 24 ? kSizes[type] : 0;
}

std::string RunErrorText(int code) {
  switch (code) {
    case 1: return "Неизвестная команда";
    case 2: return "деление на ноль";
    case 3: return "переполнение стека";
    case 4: return "неверные параметры";
    case 7: return "ошибка таблицы";
    case 8: return "типы несовместимы";
    case 9: return "поле не найдено";
    case 10: return "файл не загружен";
    case 11: return "Ctrl-Break нажата";
    case 12: return "неверный запрос";
    case 13: return "ошибка объекта базы данных";
    case 14: return "Ошибка визуализатора процесса";
    case 17: return "Не определено значение";
    case 18: return "Повторное определение значения";
    case 19: return "Ошибка инициализации";
    case 20: return "Объект не передан";
    case 21: return "Нет такой функции";
    case 22: return "ошибка создания сегмента данных";
    case 23: return "ошибка создания сегмента кода";
    case 24: return "плохой сегмент данных";
    case 26: return "Ошибка создания экспортной таблицы";
    case 27: return "Ошибка встроенной функции";
    default: return {};
  }
}

EProcException::EProcException(int32_t code, std::string_view text, uint16_t offset)
    : core::ESException(ErrorMessage(code, text, offset)), code_(code), offset_(offset) {}

EProcUserException::EProcUserException() : EProcException(0, {}, 0) { SetWriteToLog(false); }

TProcLang::TProcLang(uint16_t data_size, uint16_t stack_size) {
  // StackLimit subtracts kStackReserve (256) from this size, so a very small stack would make the
  // limit wrap round to a huge number. The smallest size kept, 512, leaves a limit of 256.
  stack_.assign(stack_size < 512 ? 1024 : stack_size, 0);
  ds_.assign(data_size, 0);
}

TProcLang::~TProcLang() = default;

void TProcLang::SetRom(const tRoutine* table, size_t count) {
  rom_ = table;
  // Routine numbers from 190 up therefore fail in op_call with error 21, however long the table
  // is. The table is read at every call and must outlive the runs.
  rom_count_ = std::min(count, kProgramRoutines);
}

namespace {
// Both marks lie above the highest handler number, 0x16, so one byte can hold either a handler
// number or a mark.
constexpr uint8_t kOverrun = 0xFE;
constexpr uint8_t kUnknownOp = 0xFF;
}  // namespace

// Every word is decoded, operands included, because a jump may land on any of them. An odd last
// byte belongs to no word and is ignored.
void TProcLang::SetCode(std::vector<uint8_t> code) {
  code_ = std::move(code);
  ip_ = 0;
  const size_t words = code_.size() / 2;
  decoded_.assign(words, kUnknownOp);
  for (size_t at = 0; at < words; ++at) {
    const uint16_t op = core::GetU16(&code_[2 * at]);
    const unsigned low = op & 0xFF;
    // The top four bits of an instruction are its count of operand words. 0x200D at word 8 of 10
    // needs words 8 to 10, and 8 + 1 + 2 = 11 > 10 marks it as overrun. This test comes first, so
    // handlers may read their fixed operands without checking.
    if (at + 1 + (op >> 12) > words) {
      decoded_[at] = kOverrun;
    } else if (low < std::size(kOpcodeOfLowByte) && kOpcodeOfLowByte[low] == op) {
      decoded_[at] = static_cast<uint8_t>(low);
    }
  }
}

uint16_t TProcLang::OpCode() const {
  return ip_ >= 0 && static_cast<size_t>(ip_) < code_.size() / 2 ? core::GetU16(&code_[2 * static_cast<size_t>(ip_)]) : 0;
}

// Run uses this to step over a failed instruction, so the answer is never 0 and the pointer always
// advances. 0x1002 with a length word of 3 takes 1 + 1 + 3 = 5 words. An unknown instruction is
// measured by its top four bits alone.
size_t TProcLang::LengthAt(int64_t word) const {
  const size_t words = code_.size() / 2;
  if (word < 0 || static_cast<size_t>(word) >= words) return 1;
  const uint16_t op = core::GetU16(&code_[2 * static_cast<size_t>(word)]);
  size_t n = 1u + (op >> 12);
  // An inline string's words follow its length word.
  if (op == 0x1002 && static_cast<size_t>(word) + 1 < words) n += core::GetU16(&code_[2 * static_cast<size_t>(word) + 2]);
  return n;
}

void TProcLang::CreateDS(uint16_t size) { ds_.assign(size, 0); }

void TProcLang::WriteString(std::string_view) {}

void TProcLang::SetError(int code, std::string_view text) {
  // Code and offset are stored before the raise and outlive the exception: Run returns at once
  // while the code is not 0. For the program's own stops this is the only place the code is kept,
  // since EProcUserException carries 0.
  error_code_ = static_cast<uint16_t>(code);
  error_offset_ = static_cast<uint16_t>(ip_);
  if (code >= peUserStopFirst && code <= peUserStopLast) core::Raise(EProcUserException());
  core::Raise(EProcException(code, text.substr(0, 255), error_offset_));
}

// Stack and data segment -------------------------------------------------------------------

void TProcLang::SetSP(size_t sp) {
  // Equality is allowed and means a full stack. Bytes uncovered by raising SP keep their old
  // contents.
  if (sp > stack_.size()) SetError(peStackOverflow, "");
  sp_ = sp;
}

uint8_t* TProcLang::StackAt(size_t depth, size_t n) {
  // The second test keeps the span from reaching above SP. With SP at 20, depth 8 and n 4 answer
  // bytes 12 to 15.
  if (depth > sp_ || n > depth) [[unlikely]]
    SetError(peStackOverflow, "");
  return stack_.data() + (sp_ - depth);
}

uint8_t* TProcLang::Pop(size_t n) {
  if (n > sp_) [[unlikely]]
    SetError(peStackOverflow, "");
  // The bytes are not cleared, which is what lets callers read them after SP has dropped.
  sp_ -= n;
  return stack_.data() + sp_;
}

uint8_t* TProcLang::Push(size_t n) {
  // Written as a subtraction so that a large n cannot overflow a sum; sp_ never exceeds the
  // stack's size. The bytes handed out still hold old data, so the caller must fill all of them.
  if (n > stack_.size() - sp_) [[unlikely]]
    SetError(peStackOverflow, "");
  uint8_t* p = stack_.data() + sp_;
  sp_ += n;
  return p;
}

// A move rather than a copy, because data may itself point into the stack and overlap the new
// place.
void TProcLang::PushBytes(const void* data, size_t n) { std::memmove(Push(n), data, n); }

uint16_t TProcLang::PopWord() { return core::GetU16(Pop(2)); }
int32_t TProcLang::PopLong() { return static_cast<int32_t>(core::GetU32(Pop(4))); }
void TProcLang::PushWord(uint16_t v) { core::PutU16(Push(2), v); }
void TProcLang::PushLong(int32_t v) { core::PutU32(Push(4), static_cast<uint32_t>(v)); }

std::string TProcLang::PopString() {
  const uint8_t* p = Pop(256);
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

void TProcLang::PushString(std::string_view s) {
  uint8_t* p = Push(256);
  // Longer texts are cut to the 255 bytes the length byte can express. The unused tail is zeroed
  // so that no old stack bytes travel with the value: "AB" is followed by 253 zeros.
  const size_t n = std::min<size_t>(s.size(), 255);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
  std::memset(p + 1 + n, 0, 255 - n);
}

uint8_t* TProcLang::DataAt(size_t offset, size_t n) {
  // Testing the offset first keeps the subtraction from wrapping. Zero bytes at the very end of
  // the segment are accepted.
  if (offset > ds_.size() || n > ds_.size() - offset) [[unlikely]]
    SetError(peBadParameters, kOutsideData);
  return ds_.data() + offset;
}

const uint8_t* TProcLang::CodeAt(size_t word, size_t count) {
  const size_t words = code_.size() / 2;
  // Counts in words, while the address answered is in bytes, hence the doubling below.
  if (word > words || count > words - word) SetError(peUnknownCommand, kOutsideCode);
  return code_.data() + 2 * word;
}

// The run --------------------------------------------------------------------------------------

void TProcLang::MInterrupt() {
  // Run calls this on entry and after a dropped instruction, both outside its try block and with
  // in_instruction_ cleared, so a failure here leaves that Run.
  if ((flags_ & pfStackCheck) != 0 && sp_ > StackLimit()) SetError(peStackOverflow, "");
}

void TProcLang::NMInterrupt() {
  if ((flags_ & pfTrace) == 0) return;
  WriteString("Cur ea : " + std::to_string(ip_) + " Stack " + std::to_string(sp_) + "\r\n");
}

void TProcLang::AfterInstruction() {
  if ((flags_ & pfStackCheck) != 0 && sp_ > StackLimit()) {
    // Cleared before raising so that Run rethrows instead of dropping the error. ip_ has already
    // moved, so the offset reported is that of the next instruction or the jump's target.
    in_instruction_ = false;
    SetError(peStackOverflow, "");
  }
}

void TProcLang::BeforeInstruction() {
  in_instruction_ = false;
  NMInterrupt();
  if (limited_) {
    // With a budget of 3, three instructions run and the fourth fails; the end instruction costs
    // one too. The budget stays at 0 afterwards, so every later instruction fails as well.
    if (budget_ == 0) SetError(kBreak, "");
    --budget_;
  }
  in_instruction_ = true;
}

void TProcLang::CheckBreak() {
  // Restarted before any early return; otherwise the counter would run on from 0, wrap, and delay
  // the next check by about four billion jumps.
  jumps_to_check_ = kBreakCheckJumps;
  const tBreakPoll poll = BreakPoll();
  if (poll == nullptr) return;
  const uint32_t now = core::GetTickCount();
  // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 10 is 26
  // milliseconds. The first check has no earlier time to compare with and always asks.
  if (break_polled_ && now - break_polled_at_ < kBreakPollMillis) return;
  break_polled_ = true;
  break_polled_at_ = now;
  if (!poll(*this)) return;
  // Not the instruction's own failure: flag 0x80 does not drop it.
  in_instruction_ = false;
  SetError(kBreak, "");
}

void TProcLang::FetchFailure() {
  in_instruction_ = false;
  SetError(peUnknownCommand, kOutsideCode);
  __builtin_unreachable();  // SetError raises
}

// The instruction loop. Each handler ends by fetching and dispatching the next instruction
// itself (threaded dispatch), so that the processor predicts each jump from where it stands.
// Instructions were checked when the code was set (decoded_): a fetch looks up the word's
// handler and checks only that the pointer lies inside the code. A failure inside an
// instruction leaves Execute as an exception; Run decides whether it is dropped (flag 0x80)
// and then enters Execute again after the failed instruction. A failure of the fetch, the
// budget or the stack check is never dropped.
bool TProcLang::Execute() {
  // Indexed by the low byte of the instruction, so the order must match kOpcodeOfLowByte. The
  // assertion below compares only the lengths; swapping two labels would go unnoticed.
  static const void* const kHandlers[] = {
      &&op_end, &&op_push_byte, &&op_push_string, &&op_call, &&op_jump, &&op_jump_if_1,
      &&op_jump_if_0, &&op_inc_byte, &&op_inc_word, &&op_inc_long, &&op_push_word,
      &&op_push_data, &&op_pop_data, &&op_push_long, &&op_convert, &&op_arith, &&op_compare,
      &&op_push_real, &&op_flags_off, &&op_flags_on, &&op_unknown, &&op_unknown, &&op_run,
  };
  static_assert(std::size(kHandlers) == std::size(kOpcodeOfLowByte));
  // Nothing replaces the code while it runs: its place and size are taken once.
  const uint8_t* const code = code_.data();
  const uint8_t* const decoded = decoded_.data();
  const auto words = static_cast<uint64_t>(code_.size() / 2);
  const uint8_t* w = nullptr;
  // With slow_ off, no later step sets this flag, so it must be set here on each entry, including
  // when Run comes back after a dropped failure.
  in_instruction_ = true;

// The operand words of the current instruction (checked to lie inside the code).
#define VT_A() core::GetU16(w + 2)
#define VT_B() core::GetU16(w + 4)

// An overrun is rejected before BeforeInstruction, so it costs no budget and writes no trace line.
// An unknown instruction does count as one, and needs its own goto because its mark 0xFF lies
// beyond the handler table.
#define VT_FETCH()                                                                      \
  do {                                                                                  \
    const auto at = static_cast<uint64_t>(ip_); /* a negative index turns huge */       \
    if (at >= words) [[unlikely]]                                                       \
      FetchFailure();                                                                   \
    w = code + 2 * at;                                                                  \
    const uint8_t handler = decoded[at];                                                \
    if (handler == kOverrun) [[unlikely]]                                               \
      FetchFailure();                                                                   \
    if (slow_) [[unlikely]]                                                             \
      BeforeInstruction();                                                              \
    if (handler == kUnknownOp) [[unlikely]]                                             \
      goto op_unknown;                                                                  \
    goto* kHandlers[handler];                                                           \
  } while (false)

// On to the instruction `words` further, or to word `target`.
#define VT_NEXT(words)                                                                  \
  do {                                                                                  \
    ip_ += (words);                                                                     \
    if (slow_) [[unlikely]]                                                             \
      AfterInstruction();                                                               \
    VT_FETCH();                                                                         \
  } while (false)
// A loop runs through a jump: every so many the user's break is looked at.
#define VT_GOTO(target)                                                                 \
  do {                                                                                  \
    ip_ = (target);                                                                     \
    if (slow_) [[unlikely]]                                                             \
      AfterInstruction();                                                               \
    if (--jumps_to_check_ == 0) [[unlikely]]                                            \
      CheckBreak();                                                                     \
    VT_FETCH();                                                                         \
  } while (false)

  VT_FETCH();

op_end:
  // Cleared first so that a stack check failing at the end is not dropped as the instruction's own
  // error.
  in_instruction_ = false;
  ip_ += 1;
  if ((flags_ & pfStackCheck) != 0 && sp_ > StackLimit()) [[unlikely]]
    SetError(peStackOverflow, "");
  return true;
op_unknown:
  // in_instruction_ is still set here, so with flag 0x80 Run skips the unknown word and its
  // operand words.
  SetError(peUnknownCommand, "");
op_push_byte:
  // Only the low byte of the operand word counts: 0x1234 pushes 0x34.
  PushByte(static_cast<uint8_t>(VT_A()));
  VT_NEXT(2);
op_push_string: {
  // The inline string is copied from inside the code only; what it claims beyond is zero.
  const uint16_t a = VT_A();
  // The operand counts words, and the first inline byte is the string's length byte. An operand of
  // 3 copies 6 bytes and zeroes 250; one of 200 copies 256 bytes but still moves on by 202 words.
  const uint8_t* s = CodeAt(static_cast<size_t>(ip_) + 2, a);
  const size_t have = std::min<size_t>(2u * a, 256);
  uint8_t* p = Push(256);
  std::memcpy(p, s, have);
  std::memset(p + have, 0, 256 - have);
  VT_NEXT(2 + a);
}
op_call: {
  const uint16_t a = VT_A();
  // A number past the table and an empty slot within it end in the same error.
  const tRoutine r = a < rom_count_ ? rom_[a] : nullptr;
  if (r == nullptr) SetError(peNoSuchRoutine, "");
  r(*this);
  // A routine may report its failure by the code alone.
  if (error_code_ != 0) [[unlikely]]
    SetError(error_code_, "");
  VT_NEXT(2);
}
op_jump:
  // The target is an absolute word index, not a distance. It is not checked here; the fetch that
  // follows does that.
  VT_GOTO(VT_A());
op_jump_if_1:
  // Exactly 1 jumps here and exactly 0 jumps in the next handler, so a byte of 2 falls through
  // both. The byte is popped whether or not the jump is taken.
  if (PopByte() == 1) VT_GOTO(VT_A());
  VT_NEXT(2);
op_jump_if_0:
  if (PopByte() == 0) VT_GOTO(VT_A());
  VT_NEXT(2);
op_inc_byte:
  ++*DataAt(VT_A(), 1);
  VT_NEXT(2);
op_inc_word: {
  uint8_t* p = DataAt(VT_A(), 2);
  core::PutU16(p, core::GetU16(p) + 1u);
  VT_NEXT(2);
}
op_inc_long: {
  uint8_t* p = DataAt(VT_A(), 4);
  // Unsigned arithmetic wraps without undefined behaviour: 2147483647 becomes -2147483648.
  core::PutU32(p, core::GetU32(p) + 1u);
  VT_NEXT(2);
}
op_push_word:
  PushWord(VT_A());
  VT_NEXT(2);
op_flags_off:
  flags_ = static_cast<uint16_t>(flags_ & ~VT_A());
  // The loop looks at slow_ instead of the flags, so each change of flags_ has to refresh it.
  UpdateSlow();
  VT_NEXT(2);
op_flags_on:
  flags_ = static_cast<uint16_t>(flags_ | VT_A());
  UpdateSlow();
  VT_NEXT(2);
op_run:
  // The nested run shares the stack, data and flags with this one. Run puts ip_ back on this
  // instruction when it returns, which the step below depends on.
  Run(VT_A());
  VT_NEXT(2);
op_push_data: {
  const uint16_t n = VT_B();
  // The data address is checked before Push, so a bad address leaves the stack as it was.
  const uint8_t* from = DataAt(VT_A(), n);
  uint8_t* to = Push(n);
  // Same result either way; a constant size lets the compiler turn the copy into a plain load and
  // store.
  if (n == 4) {
    std::memcpy(to, from, 4);
  } else {
    std::memcpy(to, from, n);
  }
  VT_NEXT(3);
}
op_pop_data: {
  const uint16_t n = VT_B();
  uint8_t* to = DataAt(VT_A(), n);
  // Popped only after the address has been checked, so a failed store keeps its value on the
  // stack.
  const uint8_t* from = Pop(n);
  if (n == 4) {
    std::memcpy(to, from, 4);
  } else {
    std::memcpy(to, from, n);
  }
  VT_NEXT(3);
}
op_push_long:
  std::memcpy(Push(4), w + 2, 4);
  VT_NEXT(3);
op_convert:
  Convert(VT_A(), VT_B());
  VT_NEXT(3);
op_arith: {
  const uint16_t op = VT_A(), type = VT_B();
  // The long integer's sum and difference, the loops' arithmetic, in place.
  if (type == vtLongInt && (op == 6 || op == 1) && sp_ >= 8) {
    // With fewer than 8 bytes on the stack this path is skipped and Arith raises the stack error.
    // The result overwrites the left operand: 5 and 7 under operation 1 leave 5 - 7 = -2. It must
    // give the same results as Arith.
    uint8_t* l = stack_.data() + sp_ - 8;
    const uint32_t x = core::GetU32(l), y = core::GetU32(l + 4);
    core::PutU32(l, op == 6 ? x + y : x - y);
    sp_ -= 4;
    VT_NEXT(3);
  }
  Arith(op, type);
  VT_NEXT(3);
}
op_compare: {
  const uint16_t op = VT_A(), type = VT_B();
  // Long integers, the loops' comparisons, in place.
  if (type == vtLongInt && op >= 11 && op <= 16 && sp_ >= 8) {
    uint8_t* l = stack_.data() + sp_ - 8;
    const auto x = static_cast<int32_t>(core::GetU32(l)), y = static_cast<int32_t>(core::GetU32(l + 4));
    bool r;
    switch (op) {
      case 11: r = x == y; break;
      case 12: r = x != y; break;
      case 13: r = x >= y; break;
      case 14: r = x <= y; break;
      case 15: r = x > y; break;
      default: r = x < y; break;
    }
    *l = r ? 1 : 0;
    // Two four-byte operands go and a one-byte answer stays in the lowest of them: 8 - 1 = 7.
    sp_ -= 7;
    VT_NEXT(3);
  }
  Compare(op, type);
  VT_NEXT(3);
}
op_push_real:
  PushBytes(w + 2, 6);
  VT_NEXT(4);
#undef VT_GOTO
#undef VT_NEXT
#undef VT_FETCH
#undef VT_B
#undef VT_A
}

void TProcLang::Run(uint32_t entry) {
  if (error_code_ != 0) return;
  struct Saved {
    // Restored on every way out, exceptions included, so that a calling op_run continues from its
    // own instruction. The error's offset is not lost, since SetError stored it earlier.
    TProcLang& m;
    int64_t ip;
    bool in_instruction;
    ~Saved() {
      m.ip_ = ip;
      m.in_instruction_ = in_instruction;
      --m.depth_;
    }
  } saved{*this, ip_, in_instruction_};
  ++depth_;
  in_instruction_ = false;
  // Each nested Run also nests on the process's own stack, which this bounds: level 64 still runs,
  // level 65 fails. ip_ is not yet changed, so the offset is the caller's instruction.
  if (depth_ > kMaxRunDepth) SetError(peStackOverflow, "");
  ip_ = entry;
  MInterrupt();
  for (;;) {
    try {
      if (Execute()) return;
    } catch (const core::EAbort&) {
      // Neither this exception nor the next one is dropped by flag 0x80 or turned into a run-time
      // error.
      throw;
    } catch (const core::EAppShutDown&) {
      throw;
    } catch (const EProcException&) {
      if (!in_instruction_ || (flags_ & pfIgnoreErrors) == 0) throw;
      // Left set, the code would make op_call fail after the next routine and make a nested Run
      // return without running anything.
      error_code_ = 0;
    } catch (const std::exception& e) {
      if (!in_instruction_) throw;
      // A foreign exception, such as one thrown by a routine, becomes error 27 carrying its text.
      // Raised inside a handler, it is not caught again by this try block and leaves Run.
      if ((flags_ & pfIgnoreErrors) == 0) SetError(peBuiltinFailure, std::string(e.what()).substr(0, 255));
      error_code_ = 0;
    }
    // The failed instruction is over: on with the next one.
    in_instruction_ = false;
    // Read before ip_ moves off the failed instruction. SP is not put back: whatever the
    // instruction had already popped or pushed stays that way.
    const bool was_end = OpCode() == 0;
    ip_ += static_cast<int64_t>(LengthAt(ip_));
    MInterrupt();
    if (was_end) return;
  }
}

void TProcLang::Convert(unsigned from, unsigned to) {
  if (from < 1 || from > 9 || to < 1 || to > 9 || from == to) SetError(peBadParameters, kCmdConv);
  // Integers convert to any other numeric type, but a real type converts only to another real
  // type.
  if (to <= vtLongInt && !IsInteger(from)) SetError(peBadParameters, kCmdConv);
  const size_t from_size = ValueSize(from);
  const size_t to_size = ValueSize(to);
  uint8_t* slot = StackAt(from_size, from_size);
  const size_t start = sp_ - from_size;
  // The result starts where the source started and may be wider: a byte turned into vtExtended
  // grows from 1 to 10 bytes, so the room above must be checked before writing.
  if (to_size > stack_.size() - start) SetError(peStackOverflow, "");
  if (to <= vtLongInt) {
    const auto v = static_cast<uint64_t>(GetInteger(from, slot));
    uint8_t out[4];
    // Goes through a buffer because PutU32 writes four bytes while only to_size bytes of the slot
    // were checked. Narrowing keeps the low bytes: 300 becomes 44 as vtByte.
    core::PutU32(out, static_cast<uint32_t>(v));
    std::memcpy(slot, out, to_size);
  } else {
    long double v = 0;
    GetNumber(from, slot, v);
    // The exception flags are sticky. Cleared after the source is loaded, they report only faults
    // of the conversion itself, such as 1e300 overflowing vtSingle.
    std::feclearexcept(FE_ALL_EXCEPT);
    switch (to) {
      case vtReal:
        if (!core::ExtendedToReal48(v, slot)) SetError(peBuiltinFailure, kRealRange);
        break;
      case vtSingle: PutSingle(slot, static_cast<float>(v)); break;
      case vtDouble: PutDouble(slot, static_cast<double>(v)); break;
      default: PutExtended(slot, v); break;
    }
    if (std::fetestexcept(kFloatFaults)) SetError(peBuiltinFailure, kFloatFault);
  }
  // Reached only on success; after a failure SP still measures the source type.
  sp_ = start + to_size;
}

void TProcLang::Arith(unsigned op, unsigned type) {
  switch (type) {
    case vtLongInt: {
      // Negation and complement take one operand and replace it in place, so SP does not move.
      if (op == 4 || op == 9) {
        uint8_t* p = StackAt(4, 4);
        const uint32_t v = core::GetU32(p);
        core::PutU32(p, op == 4 ? 0u - v : ~v);
        return;
      }
      if (op < 1 || op > 10 || op == 3) SetError(peBadParameters, kCmdFun);
      uint8_t* l = StackAt(8, 8);
      // Sums, differences and products use the unsigned forms, which wrap; the signed forms serve
      // the division below.
      const uint32_t x = core::GetU32(l), y = core::GetU32(l + 4);
      const auto sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
      uint32_t r = 0;
      switch (op) {
        case 1: r = x - y; break;
        case 2: r = x * y; break;
        case 6: r = x + y; break;
        case 8: r = x & y; break;
        case 10: r = x | y; break;
        default:  // 5 remainder, 7 divide
          if (sy == 0) SetError(peBuiltinFailure, kIntDivZero);
          // The quotient 2147483648 does not fit in 32 bits, and C++ leaves the remainder of this
          // pair undefined too, so both operations are refused.
          if (sx == INT32_MIN && sy == -1) SetError(peBuiltinFailure, kIntOverflow);
          // Both round toward zero: -7 and 2 give quotient -3 and remainder -1.
          r = static_cast<uint32_t>(op == 5 ? sx % sy : sx / sy);
      }
      core::PutU32(l, r);
      sp_ -= 4;
      return;
    }
    case vtReal:
    case vtExtended: {
      const size_t n = ValueSize(type);
      if (op != 1 && op != 2 && op != 3 && op != 4 && op != 6) SetError(peBadParameters, kCmdFun);
      // Negation needs only one value on the stack, the other operations two.
      const size_t width = op == 4 ? n : 2 * n;
      uint8_t* l = StackAt(width, width);
      long double x = 0, y = 0, r = 0;
      GetNumber(type, l, x);
      if (op != 4) GetNumber(type, l + n, y);
      // Placed after both operands are loaded, so that only the operation itself can set the flags
      // tested below.
      std::feclearexcept(FE_ALL_EXCEPT);
      switch (op) {
        case 1: r = x - y; break;
        case 2: r = x * y; break;
        case 3: r = x / y; break;
        case 4: r = -x; break;
        default: r = x + y; break;
      }
      if (std::fetestexcept(kFloatFaults)) SetError(peBuiltinFailure, kFloatFault);
      if (type == vtReal) {
        // The buffer keeps the left operand intact on the stack until the result is known to fit.
        uint8_t out[6];
        if (!core::ExtendedToReal48(r, out)) SetError(peBuiltinFailure, kRealRange);
        std::memcpy(l, out, 6);
      } else {
        PutExtended(l, r);
      }
      if (op != 4) sp_ -= n;
      return;
    }
    case vtString: {
      uint8_t* l = StackAt(512, 512);
      const uint8_t* rs = l + 256;
      // The sum is cut at 255 characters: 250 and 10 take only 5 from the right string. The copy
      // thus ends before l + 256, where the right string begins.
      const size_t take = std::min<size_t>(rs[0], 255u - l[0]);
      std::memmove(l + 1 + l[0], rs + 1, take);
      l[0] = static_cast<uint8_t>(l[0] + take);
      sp_ -= 256;
      return;
    }
    case vtBoolean: {
      if (op == 9) {
        *StackAt(1, 1) ^= 1;
        return;
      }
      if (op != 8 && op != 10) SetError(peBadParameters, kCmdFun);
      uint8_t* l = StackAt(2, 2);
      const bool x = l[0] != 0, y = l[1] != 0;
      l[0] = op == 8 ? (x && y) : (x || y);
      sp_ -= 1;
      return;
    }
    case vtSet: {
      // One element byte lies below the 32-byte set. Element 10 is bit 2 of the set's byte 1, and
      // the answer replaces the element byte.
      uint8_t* l = StackAt(33, 33);
      const uint8_t e = l[0];
      l[0] = (l[1 + e / 8] >> (e % 8)) & 1;
      sp_ -= 32;
      return;
    }
    default:
      SetError(peBadParameters, kCmdFun);
  }
}

void TProcLang::Compare(unsigned op, unsigned type) {
  if (op < 11 || op > 16) SetError(peBadParameters, kCmdComp);
  int c = 0;  // <0, 0, >0; 2 for unordered
  size_t n = 0;
  switch (type) {
    case vtLongInt: {
      n = 4;
      const uint8_t* l = StackAt(8, 8);
      const auto x = static_cast<int32_t>(core::GetU32(l)), y = static_cast<int32_t>(core::GetU32(l + 4));
      c = x < y ? -1 : (x > y ? 1 : 0);
      break;
    }
    case vtReal:
    case vtExtended: {
      n = ValueSize(type);
      const uint8_t* l = StackAt(2 * n, 2 * n);
      long double x = 0, y = 0;
      GetNumber(type, l, x);
      GetNumber(type, l + n, y);
      // A NaN fails all three tests and gives 2, for which only operation 12, not equal, answers
      // 1.
      c = x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2));
      break;
    }
    case vtString: {
      n = 256;
      const uint8_t* l = StackAt(512, 512);
      c = CompareShort(l, l + 256);
      break;
    }
    default:
      SetError(peBadParameters, kCmdComp);
  }
  bool r = false;
  if (c != 2) {
    switch (op) {
      case 11: r = c == 0; break;
      case 12: r = c != 0; break;
      case 13: r = c >= 0; break;
      case 14: r = c <= 0; break;
      case 15: r = c > 0; break;
      default: r = c < 0; break;
    }
  } else {
    r = op == 12;
  }
  // Both operands are dropped before the answer is pushed, so the push always finds room.
  sp_ -= 2 * n;
  PushByte(r ? 1 : 0);
}

}  // namespace forms

// The formula calculator: grammar walk, actions, value stack and functions.
#include "forms/ext_expr_calc.h"

#include <algorithm>
#include <cmath>

#include "core/case_tables.h"
#include "core/coding.h"
#include "core/embedded_resources.h"
#include "core/real48.h"
#include "dblayer/records.h"
#include "forms/calc_grammar.h"
#include "forms/proc_lang.h"
#include "forms/reals.h"

namespace forms {

// Evaluates a formula while reading it. InternalCalcNum resets the shared state and starts
// Processing, which takes a token from the scanner, lets DefineToken settle its code and follows
// the network until a node accepts it. The nodes' actions push values and operation bytes on the
// stack, and Step replaces an operation and its operands by their result, so the answer is the
// entry left on top. A nonzero error_ stops the walk, even at the normal end, where ceEnd is set
// and later turned back into ceNone.
VT_DEFINE_CLASS(tAComp, core::tSObject, 0)
VT_DEFINE_CLASS(tExtExprCalc, tAComp, 0)

namespace {

// Symbol ranges of the nodes.
constexpr uint16_t kHeadFirst = 0x4000;
constexpr uint16_t kCallFirst = 0x8000;
constexpr uint16_t kEndFirst = 0xC000;
// A walk that nests calls this deep, or tries this many nodes for one token, is a broken
// grammar rather than a long formula.
constexpr size_t kMaxReturns = 512;
constexpr int kMaxTriesPerToken = 4096;
// A formula has at most 255 characters: a walk that reads more tokens than this keeps taking
// the end of the text, which only a broken grammar does.
constexpr int kMaxTokens = 1024;

uint16_t ReadWord(core::tStream& s) {
  uint8_t b[2];
  s.Read(b, 2);
  return core::GetU16(b);
}

tExtExprCalc& Calculator(tAComp& c) { return static_cast<tExtExprCalc&>(c); }

// Setting ceEnd makes Act return false, which is how a finished formula leaves the walk. With text
// still unread nothing is set and the walk goes on.
void hMakeResult(tAComp& c) {
  if (c.ErrorCode() == ceNone && c.Scanner().EndOfInput()) c.SetErrorCode(ceEnd);
}

// A one-character operator's code is 0x2500 plus the character, so '*' (0x2A) arrives as 0x252A.
// AND shares the operation of '*': 1 and 1 give 1, and a zero operand gives 0.
void hLoadOp1(tAComp& c) {
  switch (c.Token().code) {
    case 0x252A:
    case tkAnd: Calculator(c).PushCmd(coMul); break;
    case 0x252F: Calculator(c).PushCmd(coDiv); break;
    case tkMod: Calculator(c).PushCmd(coMod); break;
    default: break;
  }
}

void hLoadOp2(tAComp& c) {
  uint8_t op;
  switch (c.Token().code) {
    case 0x252B: op = coAdd; break;
    case 0x252D: op = coSub; break;
    case 0x253D: op = coEq; break;
    case tkNotEqual: op = coNe; break;
    case tkLessEqual: op = coLe; break;
    case tkGreaterEqual: op = coGe; break;
    case 0x253C: op = coLt; break;
    case 0x253E: op = coGt; break;
    case tkOr: op = coOr; break;
    case tkXor: op = coXor; break;
    default: return;
  }
  Calculator(c).PushCmd(op);
}

// A prefix operation is pushed before its operand. The minus has the same token code as in
// hLoadOp2, so the action the node names decides between coNeg and coSub.
void hLoadOp3(tAComp& c) {
  if (c.Token().code == tkNot) Calculator(c).PushCmd(coNot);
  if (c.Token().code == 0x252D) Calculator(c).PushCmd(coNeg);
}

// The number goes first and coCall second, because the stack grows downwards: FindCommand then
// meets coCall first, and Step reads the number one byte above it. The arguments pushed later lie
// on top of both.
void hLoadFun(tAComp& c) {
  tExtExprCalc& calc = Calculator(c);
  const uint16_t function = c.Token().Number();
  calc.PushCmd(static_cast<uint8_t>(function));
  if (c.ErrorCode() != ceNone) return;
  calc.PushCmd(coCall);
  // Every function name switches safe division: on for SDIV, off inside any other.
  calc.SetSafeDivision(function == cfSdiv);
}

void hPushLong(tAComp& c) { Calculator(c).PushExt(c.Token().Long()); }
void hPushExt(tAComp& c) { Calculator(c).PushExt(c.Token().Extended()); }

// Reads the field when its token is met, so a calculator used again sees the record's current
// values. FindItem put the field number in the token; without a record the value pushed is 0.
void hPushVar(tAComp& c) {
  tExtExprCalc& calc = Calculator(c);
  dblayer::tIARecord* record = calc.Record();
  const int n = c.Token().Number();
  long double v = 0;
  if (record != nullptr && n > 0) {
    uint8_t b[32] = {};
    if (record->FieldLen(n) > sizeof b) {
      c.SetErrorCode(ceFieldType);
      return;
    }
    record->GetField(n, b);
    // The cases cover the types FindItem lets through, so the two lists must change together.
    // Signedness matters: a byte 0xFF is -1 as type 9 and 255 as type 10.
    switch (record->FieldType(n)) {
      case 2:
      case 10: v = b[0]; break;
      case 9: v = static_cast<int8_t>(b[0]); break;
      case 11: v = static_cast<int16_t>(core::GetU16(b)); break;
      case 12: v = core::GetU16(b); break;
      case 13: v = static_cast<int32_t>(core::GetU32(b)); break;
      case 14: v = GetSingle(b); break;
      case 15: v = core::Real48ToExtended(b); break;
      case 16: v = static_cast<int64_t>(core::GetU32(b) | static_cast<uint64_t>(core::GetU32(b + 4)) << 32); break;
      case 17: v = GetDouble(b); break;
      case 18: v = GetExtended(b); break;
      default: break;
    }
  }
  calc.PushExt(v);
}

void hCheckPushVar(tAComp& c) { Calculator(c).PushExt(0); }
void hCalc(tAComp& c) { Calculator(c).Calc(); }
void hCheck(tAComp& c) { Calculator(c).Check(); }

// The last argument is on top, so the first lies deepest: with three arguments (last = 2),
// argument 1 starts at 2 * 11 = 22 and its real, after the tag byte, at 23.
long double Arg(const uint8_t* top, int last, int k) {
  return GetExtended(top + static_cast<size_t>(last + 1 - k) * kCalcEntrySize + 1);
}

// Argument counts of the functions: exactly one, exactly two, or CASE's three or more.
bool CountFits(uint8_t function, int n) {
  switch (function) {
    case cfAbs:
    case cfRound:
    case cfTrunc: return n == 1;
    case cfMax:
    case cfMin:
    case cfSdiv: return n == 2;
    case cfCase: return n >= 3;
    default: return false;
  }
}

}  // namespace

const std::vector<std::string>& GetFuncCollection() {
  static const std::vector<std::string> names = {"ABS", "CASE", "MAX", "MIN", "ROUND", "SDIV", "TRUNC"};
  return names;
}

// A node's action number is the slot here plus 1, so the order is part of the grammar's format:
// number 9 runs hCalc.
const tCalcActions& CalcActions() {
  static const tCalcActions t = {hMakeResult, hLoadOp1, hLoadOp2, hLoadOp3, hLoadFun,
                                 hPushLong,   hPushExt, hPushVar, hCalc};
  return t;
}

const tCalcActions& CheckActions() {
  static const tCalcActions t = {hMakeResult, hLoadOp1, hLoadOp2,      hLoadOp3, hLoadFun,
                                 hPushLong,   hPushExt, hCheckPushVar, hCheck};
  return t;
}

// Fields are searched before functions, so a field named MAX hides the function. An error goes
// into the dictionary's own error_, and the token keeps tkIdentifier, which DefineToken then
// replaces by tkUnknownName.
void tEDict::FindItem(tCalcToken& token) {
  std::string name = token.Text();
  for (char& ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  token.SetText(name);
  const int field = record_ != nullptr ? record_->FieldFromName(name) : -1;
  if (field > 0) {
    const uint8_t type = record_->FieldType(field);
    if (type == 2 || (type >= 9 && type <= 18)) {
      token.code = tkField;
      token.SetNumber(static_cast<uint16_t>(field));
    } else {
      error_ = ceFieldType;
    }
    return;
  }
  const auto it = std::lower_bound(functions_.begin(), functions_.end(), name);
  if (it != functions_.end() && *it == name) {
    token.code = tkFunction;
    token.SetNumber(static_cast<uint16_t>(it - functions_.begin() + 1));
  } else {
    error_ = ceUnknownName;
  }
}

tAComp::tAComp(core::tStream* grammar_stream, const tCalcActions& actions,
               std::unique_ptr<TADict> dictionary, std::unique_ptr<tStrSA> scanner)
    : dictionary_(std::move(dictionary)), scanner_(std::move(scanner)), actions_(actions) {
  if (grammar_stream == nullptr) {
    error_ = ceGrammar;
    return;
  }
  if (!ReadGrammar(*grammar_stream)) error_ = ceGrammar;
}

// Layout: four magic bytes, a word with the keyword table's size, that table, a word with the node
// table's size, then the nodes.
bool tAComp::ReadGrammar(core::tStream& grammar) {
  // Sizes are checked against what the stream holds before anything is read.
  auto left = [&grammar] { return grammar.GetSize() - grammar.GetPos(); };
  char magic[4] = {};
  if (left() < 4) return false;
  grammar.Read(magic, 4);
  if (std::string_view(magic, 4) != kCalcGrammarMagic || left() < 2) return false;
  const uint16_t k = ReadWord(grammar);
  if (left() < k + 2) return false;
  std::vector<uint8_t> table(k);
  if (k != 0) grammar.Read(table.data(), k);
  const uint16_t g = ReadWord(grammar);
  if (left() < g) return false;
  nodes_.resize(g);
  if (g != 0) grammar.Read(nodes_.data(), g);
  // The keyword entries, following their offsets (each must move forward).
  for (int32_t at = k == 0 ? -1 : 0; at >= 0;) {
    // An entry is a next-offset word, a code word, a length byte and the text, so a three-letter
    // keyword takes 8 bytes. The fixed part is tested first, because the length byte lies inside
    // it.
    if (at + 5 > k || at + 5 + table[at + 4] > k) return false;
    const int32_t next = static_cast<int16_t>(core::GetU16(&table[at]));
    keywords_.push_back({core::GetU16(&table[at + 2]),
                         std::string(reinterpret_cast<const char*>(&table[at + 5]), table[at + 4])});
    // Offset -1 ends the chain; offsets that must grow cannot form a loop.
    if (next != -1 && next <= at) return false;
    at = next;
  }
  return true;
}

tAComp::~tAComp() = default;

// A node is five words, 10 bytes. Offset 0 is a real node, the one InternalCalcNum starts from,
// but in a successor or alternative field 0 means there is none.
bool tAComp::NodeAt(uint16_t at, Node& node) {
  if (static_cast<size_t>(at) + 10 > nodes_.size()) {
    error_ = ceGrammar;
    return false;
  }
  const uint8_t* p = &nodes_[at];
  node = {core::GetU16(p), core::GetU16(p + 2), core::GetU16(p + 4), core::GetU16(p + 6), core::GetU16(p + 8)};
  return true;
}

bool tAComp::Act(uint16_t index) {
  if (index == 0) return error_ == ceNone;
  if (index > actions_.size() || actions_[index - 1] == nullptr) {
    error_ = ceGrammar;
    return false;
  }
  actions_[index - 1](*this);
  return error_ == ceNone;
}

// Keywords are tried before the dictionary, so a field spelled like a keyword cannot be reached by
// name.
void tAComp::DefineToken() {
  if (token_.Kind() == 0x25 && token_.Low() == 0 && token_.value[0] == 1) {
    token_.code = static_cast<uint16_t>(0x2500 | token_.value[1]);
    return;
  }
  if (token_.code != tkIdentifier) return;
  const std::string name = token_.Text();
  for (const Keyword& k : keywords_) {
    if (core::SameText(k.text, name)) {
      token_.code = k.code;
      return;
    }
  }
  dictionary_->FindItem(token_);
  if (token_.code == tkIdentifier) token_.code = tkUnknownName;
}

// c is the node the walk stands on and n the candidate for the current token. The outer loop reads
// one token per round; the inner one tries nodes until one matches or an error stands. Calls and
// ends consume no token, and returns_ takes the place of recursion.
void tAComp::Processing(uint16_t start) {
  returns_.clear();
  Node c{};
  if (!NodeAt(start, c)) return;
  for (int tokens = 0; error_ == ceNone; ++tokens) {
    if (tokens > kMaxTokens) {
      error_ = ceGrammar;
      break;
    }
    scanner_->GetNextToken(token_);
    DefineToken();
    if (c.successor == 0) {
      error_ = ceSyntax;
      break;
    }
    uint16_t n_at = c.successor;
    for (int tries = 0; error_ == ceNone; ++tries) {
      Node n{};
      if (tries > kMaxTriesPerToken || returns_.size() > kMaxReturns) error_ = ceGrammar;
      if (error_ != ceNone || !NodeAt(n_at, n)) break;
      if (n.symbol < kHeadFirst) {
        if (n.symbol == token_.code) {
          // The token has already moved on when c.leave runs, so an action that needs a node's own
          // token must be its enter action.
          if (Act(c.leave) && Act(n.enter)) c = n;
          break;  // the next token
        }
        if (n.alternative == 0) error_ = ceNoNode;
        n_at = n.alternative;
      } else if (n.symbol < kCallFirst) {
        error_ = ceSyntax;
      } else if (n.symbol < kEndFirst) {
        // A call is taken without comparing the token or reading the node's alternative, so it has
        // to come last in a chain of alternatives.
        if (!Act(c.leave) || !Act(n.enter)) break;
        // The call node's own offset is kept: after the subnetwork it becomes c again, and its
        // leave action runs only then.
        returns_.push_back(n_at);
        if (!NodeAt(static_cast<uint16_t>(n.symbol - kCallFirst), c)) break;
        n_at = c.successor;
        if (n_at == 0) error_ = ceSyntax;
      } else {
        // An end node runs its leave action, not its enter action; the same token is then tried
        // against the call's successor.
        if (!Act(c.leave) || !Act(n.leave)) break;
        if (returns_.empty()) {
          error_ = ceNoNode;
          break;
        }
        const uint16_t call = returns_.back();
        returns_.pop_back();
        if (!NodeAt(call, c)) break;
        n_at = c.successor;
        if (n_at == 0) error_ = ceSyntax;
      }
    }
  }
  returns_.clear();
}

namespace {
std::unique_ptr<core::tStream> OpenGrammar() {
  return std::unique_ptr<core::tStream>(core::GetForLoad(core::kMainInstance, "CalcNumBnf", true));
}
}  // namespace

// The temporary stream lives until the base constructor returns, which is long enough because
// ReadGrammar copies the tables. A top_ equal to the block's size means an empty stack.
tExtExprCalc::tExtExprCalc(uint16_t stack_size, std::vector<std::string> functions, tCalcFun callback,
                           dblayer::tIARecord* record, const tCalcActions& actions)
    : tAComp(OpenGrammar().get(), actions, std::make_unique<tEDict>(record, std::move(functions)),
             std::make_unique<tStrSA>()),
      stack_(stack_size),
      top_(stack_size),
      callback_(callback) {
  std::bitset<256> start;
  for (unsigned ch = 'A'; ch <= 'Z'; ++ch) start.set(ch);
  for (unsigned ch = 'a'; ch <= 'z'; ++ch) start.set(ch);
  start.set('_');
  for (unsigned ch = 128; ch <= 175; ++ch) start.set(ch);
  for (unsigned ch = 224; ch <= 241; ++ch) start.set(ch);
  std::bitset<256> chars = start;
  for (unsigned ch = '0'; ch <= '9'; ++ch) chars.set(ch);
  scanner_->ident_start = start;
  scanner_->ident_chars = chars;
  scanner_->blanks.set(9);
  scanner_->blanks.set(' ');
}

dblayer::tIARecord* tExtExprCalc::Record() const { return static_cast<tEDict&>(*dictionary_).Record(); }

void tExtExprCalc::PushCmd(uint8_t command) {
  if (top_ == 0) {
    error_ = ceStackFull;
    return;
  }
  stack_[--top_] = command;
}

void tExtExprCalc::PushExt(long double value) {
  // Room for the tag is tested together with the ten bytes, so PushCmd cannot fail and leave a
  // value without its tag. On an empty stack of 1024 the real starts at 1014 and the tag is at
  // 1013.
  if (top_ < 10 + 1) {
    error_ = ceStackFull;
    return;
  }
  top_ -= 10;
  PutExtended(&stack_[top_], value);
  PushCmd(coValue);
}

// Moves by whole entries, so a byte inside a real is not taken for an operation.
size_t tExtExprCalc::FindCommand() {
  size_t p = top_;
  while (p < stack_.size() && stack_[p] == coValue) p += kCalcEntrySize;
  if (p >= stack_.size()) error_ = ceStackPassed;
  return p;
}

void tExtExprCalc::Calc() { Step(true); }
void tExtExprCalc::Check() { Step(false); }

// Reduces the topmost operation. For 2+3 on an empty stack of 1024, the 2 has its tag at 1013, the
// '+' is at 1012 and the 3 has its tag at 1001, so cmd is 1012. The result 5 overwrites the 2 at
// 1014, and top_ moves by 12 to 1013.
void tExtExprCalc::Step(bool evaluate) {
  const size_t cmd = FindCommand();
  if (error_ != ceNone) return;
  const uint8_t op = stack_[cmd];
  const size_t end = stack_.size();
  switch (op) {
    case coAdd: case coSub: case coDiv: case coMul: case coEq: case coNe: case coLe:
    case coGe: case coLt: case coGt: case coOr: case coXor: case coMod: {
      // b's entry on top, the operation, then a's entry.
      if (cmd != top_ + kCalcEntrySize || cmd + 1 + kCalcEntrySize > end || stack_[cmd + 1] != coValue) {
        error_ = ceStackPassed;
        return;
      }
      const long double b = GetExtended(&stack_[top_ + 1]);
      const long double a = GetExtended(&stack_[cmd + 2]);
      // When only checking, a is kept as the result and nothing is computed, so fields taken as 0
      // cause no division error.
      long double r = a;
      if (evaluate) {
        switch (op) {
          case coAdd: r = a + b; break;
          case coSub: r = a - b; break;
          case coMul: r = a * b; break;
          case coDiv:
            if (b == 0) {
              if (!safe_) {
                error_ = ceDivByZero;
                return;
              }
              // Inside SDIV the formula carries on with 0; the status later tells the function to
              // choose its second argument.
              safe_status_ = ceDivByZero;
              r = 0;
            } else {
              r = a / b;
            }
            break;
          case coEq: r = a == b; break;
          case coNe: r = a != b; break;
          case coLe: r = a <= b; break;
          case coGe: r = a >= b; break;
          case coLt: r = a < b; break;
          case coGt: r = a > b; break;
          case coOr: r = a + b > 0; break;
          case coXor: r = (a != 0) != (b != 0); break;
          default: {
            // The integer parts' remainder; a divisor whose integer part is 0 gives 0.
            const long double d = std::trunc(b);
            // 7.9 MOD 3.5 is the remainder of 7 by 3, which is 1. fmod keeps the dividend's sign,
            // so -7 MOD 3 is -1.
            r = d == 0 ? 0 : std::fmod(std::trunc(a), d);
            break;
          }
        }
      }
      PutExtended(&stack_[cmd + 2], r);
      top_ += kCalcEntrySize + 1;
      break;
    }
    case coNeg:
    case coNot: {
      if (cmd != top_ + kCalcEntrySize) {
        error_ = ceStackPassed;
        return;
      }
      // The new entry starts one byte higher and overwrites the operation byte and most of the old
      // entry, so the operand is read out first.
      const long double v = GetExtended(&stack_[top_ + 1]);
      const long double r = !evaluate ? 0 : op == coNeg ? -v : static_cast<long double>(v == 0);
      stack_[top_ + 1] = coValue;
      PutExtended(&stack_[top_ + 2], r);
      top_ += 1;
      break;
    }
    case coCall: {
      if (cmd + 1 >= end) {
        error_ = ceStackPassed;
        return;
      }
      // The entries above coCall are the arguments. For MAX(2, 3) on an empty stack of 1024,
      // coCall is at 1022 and top_ at 1000, so n is 22 / 11 = 2.
      const int n = static_cast<int>((cmd - top_) / kCalcEntrySize);
      long double result = 0;
      error_ = callback_(safe_status_, safe_, result, n - 1, &stack_[top_], stack_[cmd + 1]);
      top_ = cmd + 2;
      // The result is pushed even after an error; the error stays.
      const uint16_t kept = error_;
      error_ = ceNone;
      PushExt(result);
      if (kept != ceNone) error_ = kept;
      break;
    }
    default: error_ = ceUnknownCommand; return;
  }
  if (top_ > end) error_ = ceStackPassed;
}

uint16_t myCalcFun(uint16_t& status, bool& safe, long double& result, int last, const uint8_t* top,
                   uint8_t function) {
  const int n = last + 1;
  if (!CountFits(function, n)) return function >= cfAbs && function <= cfTrunc ? ceArgCount : ceUnknownCommand;
  auto x = [&](int k) { return Arg(top, last, k); };
  switch (function) {
    case cfAbs: result = std::fabs(x(1)); break;
    case cfCase: {
      const long double t = std::trunc(x(1));
      // Written as a negation so that a NaN fails too; a value beyond the 64-bit range must not
      // reach the cast.
      if (!(t > -9.3e18L && t < 9.3e18L)) return ceArgCount;
      const auto selector = static_cast<int16_t>(static_cast<int64_t>(t));
      // Selector 0 takes the second argument: CASE(1, 10, 20) has n = 3, allows 0..1 and returns
      // argument 3, which is 20.
      if (selector < 0 || selector > n - 2) return ceArgCount;
      result = x(selector + 2);
      break;
    }
    case cfMax: result = x(1) > x(2) ? x(1) : x(2); break;
    case cfMin: result = x(2) <= x(1) ? x(2) : x(1); break;
    case cfRound: result = std::nearbyint(x(1)); break;  // the default mode: halves to even
    case cfSdiv:
      safe = false;
      // In SDIV(6/0, 9) the division left ceDivByZero in status, so the result is 9. Clearing it
      // keeps the next SDIV from seeing it.
      if (status == 0) {
        result = x(1);
      } else {
        status = 0;
        result = x(2);
      }
      break;
    default: result = std::trunc(x(1)); break;
  }
  return ceNone;
}

// Judges only the number of arguments. A result is still set, since Step pushes one to keep the
// stack in shape.
uint16_t myCheckFun(uint16_t&, bool&, long double& result, int last, const uint8_t*, uint8_t function) {
  result = 0;
  if (!CountFits(function, last + 1)) return function >= cfAbs && function <= cfTrunc ? ceArgCount : ceUnknownCommand;
  return ceNone;
}

long double tExtExprCalc::InternalCalcNum(std::string_view formula, uint16_t& code, uint16_t& position) {
  code = ceNone;
  position = 0;
  // ceGrammar is not cleared between formulas, so a calculator that has met a broken grammar
  // refuses later ones too.
  if (error_ == ceGrammar || stack_.empty()) {
    code = error_ != ceNone ? error_ : static_cast<uint16_t>(ceStackFull);
    return 0;
  }
  error_ = ceNone;
  // A formula that failed inside SDIV leaves nothing behind for the next one.
  safe_ = false;
  safe_status_ = 0;
  scanner_->SetText(formula);
  top_ = stack_.size();
  Processing(0);
  if (error_ == ceEnd) error_ = ceNone;
  if (error_ == ceNone) error_ = dictionary_->ErrorCode();
  if (error_ == ceNone && (top_ + kCalcEntrySize > stack_.size() || stack_[top_] != coValue)) error_ = ceStackPassed;
  if (error_ != ceNone) {
    code = error_;
    position = scanner_->Position();
    return 0;
  }
  return GetExtended(&stack_[top_ + 1]);
}

std::unique_ptr<tExtExprCalc> BuildNumCalculator(dblayer::tIARecord* record) {
  auto calc = std::make_unique<tExtExprCalc>(kCalcStackSize, GetFuncCollection(), myCalcFun, record, CalcActions());
  if (calc->ErrorCode() != ceNone) {
    // Copied out before reset destroys the calculator that holds it.
    const uint16_t code = calc->ErrorCode();
    calc.reset();
    core::Raise(EProcException(code, "", 0));
  }
  return calc;
}

long double InternalCalcNum(tExtExprCalc& calculator, std::string_view formula, uint16_t& code,
                            uint16_t& position) {
  return calculator.InternalCalcNum(formula, code, position);
}

long double CalcNum(tExtExprCalc& calculator, std::string_view formula) {
  uint16_t code = 0, position = 0;
  const long double v = calculator.InternalCalcNum(formula, code, position);
  if (code != ceNone) core::Raise(EProcException(code, "", static_cast<uint16_t>(position & 0xFF)));
  return v;
}

// Sets up a new calculator on each call, so the grammar is read again. The computed value is
// dropped; a set-up failure is reported with position 0.
bool CheckFormula(std::string_view formula, dblayer::tIARecord* record, uint16_t& code, uint16_t& position) {
  position = 0;
  tExtExprCalc calc(kCalcStackSize, GetFuncCollection(), myCheckFun, record, CheckActions());
  code = calc.ErrorCode();
  if (code == ceNone) calc.InternalCalcNum(formula, code, position);
  return code == ceNone;
}

std::string CalcErrMessage(uint16_t code) {
  switch (code) {
    case ceNone: return "Нет ошибки";
    case ceEnd: return "Конец работы";
    case ceSyntax:
    case ceNoNode: return "Синтаксическая ошибка";
    case ceGrammar: return "Внутренняя ошибка работы с БНФ";
    case ceStackPassed: return "Переполнение стека";
    case ceDivByZero: return "Деление на ноль";
    case ceStackFull: return "Ошибка работы со стеком";
    case ceUnknownCommand: return "Неизвестная команда";
    case ceArgCount: return "Неверное количество параметров";
    case ceUnknownName: return "Неизвестный идентификатор";
    case ceFieldType: return "Неверный тип поля";
    default: return {};
  }
}

}  // namespace forms

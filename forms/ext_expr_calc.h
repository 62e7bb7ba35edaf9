// The formula calculator: numeric formulas over the fields of one record, parsed by walking the
// transition network of the grammar resource token by token and evaluated while they are read,
// on a value stack of one fixed block. A formula is parsed again on every evaluation; the
// grammar, the dictionary and the stack are set up once per calculator.
//
// Layers: the scanners (calc_scanners.h) give tokens; the dictionary (`tEDict`) resolves names
// to numeric fields of the record and to the seven functions; the walker (`tAComp`) follows
// the network and calls the actions its nodes name; `tExtExprCalc` holds the value stack, the
// operations and the function callback. A checking calculator replaces every field by 0 and
// checks only syntax, names and argument counts.
//
// Value stack: the top starts at the block's end and moves towards its start. A value entry is
// 11 bytes, the tag byte 5 at the lower address, then the 10-byte real; an operation is one
// byte; a pending call is the operation 4 with the function number above it.
#ifndef FORMS_EXT_EXPR_CALC_H_
#define FORMS_EXT_EXPR_CALC_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sobject.h"
#include "forms/calc_scanners.h"

namespace dblayer {
class tIARecord;
}

namespace forms {

// Result codes of a formula (texts: CalcErrMessage).
enum : uint16_t {
  ceNone = 0,
  ceEnd = 1,
  ceSyntax = 2,
  ceGrammar = 3,
  ceNoNode = 4,
  ceStackPassed = 10,
  ceDivByZero = 11,
  ceStackFull = 12,
  ceUnknownCommand = 13,
  ceArgCount = 14,
  ceUnknownName = 20,
  ceFieldType = 21,
};

// Operation codes on the value stack.
enum : uint8_t {
  coAdd = 0,
  coSub = 1,
  coDiv = 2,
  coMul = 3,
  coCall = 4,
  coValue = 5,
  coNeg = 6,
  coEq = 7,
  coNe = 8,
  coLe = 9,
  coGe = 10,
  coLt = 11,
  coGt = 12,
  coOr = 13,
  coXor = 14,
  coNot = 15,
  coMod = 16,
};

// Function numbers: the sorted names' positions plus 1.
enum : uint8_t { cfAbs = 1, cfCase = 2, cfMax = 3, cfMin = 4, cfRound = 5, cfSdiv = 6, cfTrunc = 7 };

inline constexpr size_t kCalcStackSize = 1024;
inline constexpr size_t kCalcEntrySize = 11;

// The function names, sorted.
const std::vector<std::string>& GetFuncCollection();

class TADict {
 public:
  virtual ~TADict() = default;
  // Resolves the identifier `token`: its code and value change, or the error is set.
  virtual void FindItem(tCalcToken& token) = 0;
  uint16_t ErrorCode() const { return error_; }

 protected:
  uint16_t error_ = ceNone;
};

// Names of a record's numeric fields, then of the functions.
class tEDict : public TADict {
 public:
  // The record is not owned and may be null.
  tEDict(dblayer::tIARecord* record, std::vector<std::string> functions)
      : record_(record), functions_(std::move(functions)) {}
  void FindItem(tCalcToken& token) override;
  dblayer::tIARecord* Record() const { return record_; }

 private:
  dblayer::tIARecord* record_;
  std::vector<std::string> functions_;
};

class tAComp;
using tCalcAction = void (*)(tAComp& compiler);
// Indices 1..9 as the nodes name them.
using tCalcActions = std::array<tCalcAction, 9>;

class tAComp : public core::tSObject {
  VT_CLASS(tAComp)
 public:
  // Reads the grammar from `grammar` (error 3 when there is none, or it does not start with
  // "BNF1", or it is cut).
  tAComp(core::tStream* grammar, const tCalcActions& actions, std::unique_ptr<TADict> dictionary,
         std::unique_ptr<tStrSA> scanner);
  ~tAComp() override;

  // Gives the current token its final code: an operator's character, a keyword, a field, a
  // function, or 0x2500.
  virtual void DefineToken();
  // Walks the network from the node at `start` until an error or the normal end (code 1).
  void Processing(uint16_t start);

  uint16_t ErrorCode() const { return error_; }
  void SetErrorCode(uint16_t code) { error_ = code; }
  const tCalcToken& Token() const { return token_; }
  tStrSA& Scanner() { return *scanner_; }
  TADict& Dictionary() { return *dictionary_; }

 protected:
  struct Keyword {
    uint16_t code;
    std::string text;
  };
  struct Node {
    uint16_t successor, alternative, symbol, enter, leave;
  };
  bool ReadGrammar(core::tStream& grammar);
  // The node at byte offset `at`; false (and error 3) when it lies outside the table.
  bool NodeAt(uint16_t at, Node& node);
  // Runs action `index` (0: none); false when an error stands afterwards.
  bool Act(uint16_t index);

  uint16_t error_ = ceNone;
  std::vector<Keyword> keywords_;
  std::vector<uint8_t> nodes_;
  std::unique_ptr<TADict> dictionary_;
  std::unique_ptr<tStrSA> scanner_;
  tCalcActions actions_{};
  tCalcToken token_;
  std::vector<uint16_t> returns_;
};

// The function callback: (status word, safe-division flag, result, index of the last argument,
// the topmost argument entry, function number) -> error code. Argument k of n (1-based, in
// written order) lies at top + (n - k) * 11.
using tCalcFun = uint16_t (*)(uint16_t& status, bool& safe, long double& result, int last,
                              const uint8_t* top, uint8_t function);

uint16_t myCalcFun(uint16_t& status, bool& safe, long double& result, int last, const uint8_t* top,
                   uint8_t function);
uint16_t myCheckFun(uint16_t& status, bool& safe, long double& result, int last, const uint8_t* top,
                    uint8_t function);

class tExtExprCalc : public tAComp {
  VT_CLASS(tExtExprCalc)
 public:
  // Opens the grammar resource "CalcNumBnf" (a missing one raises the resource's error);
  // `record` is not owned.
  tExtExprCalc(uint16_t stack_size, std::vector<std::string> functions, tCalcFun callback,
               dblayer::tIARecord* record, const tCalcActions& actions);

  // Evaluates `formula`: code 0 and position 0 on success, else the code and the scanner's
  // position where the failure was seen.
  long double InternalCalcNum(std::string_view formula, uint16_t& code, uint16_t& position);

  // The actions.
  void PushCmd(uint8_t command);
  void PushExt(long double value);
  // One operation step: evaluating, or checking only.
  void Calc();
  void Check();

  bool SafeDivision() const { return safe_; }
  void SetSafeDivision(bool on) { safe_ = on; }
  uint16_t SafeStatus() const { return safe_status_; }
  dblayer::tIARecord* Record() const;
  // Bytes between the top and the block's end.
  size_t StackUsed() const { return stack_.size() - top_; }

 private:
  // Skips value entries from the top to the first command; its index, or the block's size
  // (error 10 set) when none lies inside.
  size_t FindCommand();
  void Step(bool evaluate);

  uint16_t safe_status_ = 0;
  bool safe_ = false;
  std::vector<uint8_t> stack_;
  size_t top_ = 0;
  tCalcFun callback_;
};

// The action tables of evaluating and of checking.
const tCalcActions& CalcActions();
const tCalcActions& CheckActions();

// An evaluating calculator over `record` (not owned); a failed set-up raises EProcException
// with its code.
std::unique_ptr<tExtExprCalc> BuildNumCalculator(dblayer::tIARecord* record);
// The formula's value; a failure raises EProcException with the code, no text and the low 8
// bits of the scanner's position as the offset.
long double CalcNum(tExtExprCalc& calculator, std::string_view formula);
long double InternalCalcNum(tExtExprCalc& calculator, std::string_view formula, uint16_t& code,
                            uint16_t& position);
// Checks the formula with a calculator of its own; true when valid.
bool CheckFormula(std::string_view formula, dblayer::tIARecord* record, uint16_t& code,
                  uint16_t& position);
// The text of a result code, CP866; empty for a code without one.
std::string CalcErrMessage(uint16_t code);

}  // namespace forms

#endif  // FORMS_EXT_EXPR_CALC_H_

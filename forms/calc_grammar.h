// The grammar of the formula calculator: a transition network kept as the program's own
// resource "CALCNUMBNF" (type 55, found by name without regard to case), read by every new
// calculator. The bytes are built here and registered when the library starts.
//
// Layout (little-endian):
//   0       4  "BNF1"
//   4       2  keyword-table size K
//   6       K  keywords: next entry's offset from the table start (int16, -1 for the last),
//              token code (2), the keyword as a short string
//   6+K     2  node-table size G
//   8+K     G  nodes of 10 bytes: successor (2), alternative (2), symbol (2), enter action (2),
//              leave action (2); successor and alternative are byte offsets in the node table
//              (0: none). Symbols: 0x0000-0x3FFF a token code, 0x4000-0x7FFF a rule's head,
//              0x8000 + offset a call of the rule whose head lies there, 0xC000-0xFFFF a rule's
//              end. On disk, never renumber.
#ifndef FORMS_CALC_GRAMMAR_H_
#define FORMS_CALC_GRAMMAR_H_

#include <string>
#include <string_view>

namespace forms {

inline constexpr std::string_view kCalcGrammarName = "CALCNUMBNF";
inline constexpr std::string_view kCalcGrammarMagic = "BNF1";

// The 537 bytes of the resource.
std::string CalcGrammarBytes();

// Registers the resource in the main module; Unregister takes it back.
void RegisterCalcGrammar();
void UnregisterCalcGrammar();

}  // namespace forms

#endif  // FORMS_CALC_GRAMMAR_H_

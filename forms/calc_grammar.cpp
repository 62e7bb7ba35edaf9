// The calculator's grammar as the bytes of its resource.
#include "forms/calc_grammar.h"

#include <cstdint>
#include <initializer_list>

#include "core/embedded_resources.h"

namespace forms {

namespace {

struct Keyword {
  uint16_t code;
  const char* text;
};

// Token codes of the keywords, in table order.
constexpr Keyword kKeywords[] = {
    {0x2001, "NOT"}, {0x2002, "AND"}, {0x2003, "OR"}, {0x2004, "XOR"}, {0x2005, "MOD"},
};

struct Node {
  uint16_t successor, alternative, symbol, enter, leave;
};

constexpr uint16_t kHead = 0x4000;
constexpr uint16_t kEnd = 0xC000;
constexpr uint16_t Call(uint16_t node) { return static_cast<uint16_t>(0x8000 + node); }

// Formula = Relation [leave 1] END; Relation = Sum [op [enter 3] Sum [leave 9]];
// Sum = Term {op [enter 3] Term [leave 9]}; Term = Factor {op [enter 2] Factor [leave 9]};
// Factor = "+" Primary | ("-" | NOT) [enter 4] Primary [leave 9] | Primary;
// Primary = "(" Relation ")" | field [enter 8] | function [enter 5] "(" Relation {"," Relation}
// ")" [enter 9] | integer [enter 6] | real [enter 7]. Nodes at offsets 0, 10, 20 ...
constexpr Node kNodes[] = {
    {10, 0, kHead, 0, 0},        {20, 0, Call(30), 0, 1},     {0, 0, kEnd, 0, 0},
    {40, 0, kHead, 0, 0},        {50, 0, Call(130), 0, 0},    {110, 60, 0x253D, 3, 0},
    {110, 70, 0x253C, 3, 0},     {110, 80, 0x253E, 3, 0},     {110, 90, 0x2101, 3, 0},
    {110, 100, 0x2102, 3, 0},    {110, 120, 0x2103, 3, 0},    {120, 0, Call(130), 0, 9},
    {0, 0, kEnd, 0, 0},          {140, 0, kHead, 0, 0},       {150, 0, Call(210), 0, 0},
    {190, 160, 0x252B, 3, 0},    {190, 170, 0x252D, 3, 0},    {190, 180, 0x2003, 3, 0},
    {190, 200, 0x2004, 3, 0},    {150, 0, Call(210), 0, 9},   {0, 0, kEnd, 0, 0},
    {220, 0, kHead, 0, 0},       {230, 0, Call(290), 0, 0},   {270, 240, 0x252A, 2, 0},
    {270, 250, 0x252F, 2, 0},    {270, 260, 0x2002, 2, 0},    {270, 280, 0x2005, 2, 0},
    {230, 0, Call(290), 0, 9},   {0, 0, kEnd, 0, 0},          {300, 0, kHead, 0, 0},
    {340, 310, 0x252B, 0, 0},    {330, 320, 0x252D, 4, 0},    {330, 340, 0x2001, 4, 0},
    {350, 0, Call(360), 0, 9},   {350, 0, Call(360), 0, 0},   {0, 0, kEnd, 0, 0},
    {370, 0, kHead, 0, 0},       {380, 400, 0x2528, 0, 0},    {390, 0, Call(30), 0, 0},
    {480, 0, 0x2529, 0, 0},      {480, 410, 0x2501, 8, 0},    {420, 460, 0x2502, 5, 0},
    {430, 0, 0x2528, 0, 0},      {450, 0, Call(30), 0, 0},    {480, 0, 0x2529, 9, 0},
    {430, 440, 0x252C, 0, 0},    {480, 470, 0x2302, 6, 0},    {480, 0, 0x2304, 7, 0},
    {0, 0, kEnd, 0, 0},
};

void PutWord(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

}  // namespace

std::string CalcGrammarBytes() {
  std::string keywords;
  for (size_t i = 0; i < std::size(kKeywords); ++i) {
    const std::string_view text = kKeywords[i].text;
    const size_t next = keywords.size() + 5 + text.size();
    PutWord(keywords, i + 1 == std::size(kKeywords) ? 0xFFFF : static_cast<uint16_t>(next));
    PutWord(keywords, kKeywords[i].code);
    keywords += static_cast<char>(text.size());
    keywords += text;
  }
  std::string out(kCalcGrammarMagic);
  PutWord(out, static_cast<uint16_t>(keywords.size()));
  out += keywords;
  PutWord(out, static_cast<uint16_t>(std::size(kNodes) * 10));
  for (const Node& n : kNodes) {
    for (uint16_t v : {n.successor, n.alternative, n.symbol, n.enter, n.leave}) PutWord(out, v);
  }
  return out;
}

void RegisterCalcGrammar() {
  core::RegisterResource(kCalcGrammarName, core::kObjectResourceType, CalcGrammarBytes());
}

void UnregisterCalcGrammar() { core::UnregisterResource(kCalcGrammarName, core::kObjectResourceType); }

}  // namespace forms

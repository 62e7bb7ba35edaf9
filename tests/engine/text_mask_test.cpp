// Text masks: compiling and optimising wildcard masks, the fixed prefix, matching with and
// without case (Cyrillic too), word-aware masks, and regular expressions with their limits.
#include "engine/text_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/case_tables.h"
#include "engine/error_info.h"

namespace engine {
namespace {

// A compiled mask written as alternatives joined by "|", for readable expectations.
std::string Show(const std::string& compiled) {
  // Each alternative is one length byte followed by that many characters, so `i` moves on by 1 +
  // n. For "abc*|xyz*" it goes 0, 5, 10. An empty compiled mask gives an empty string.
  std::string out;
  for (size_t i = 0; i < compiled.size();) {
    // Going through uint8_t keeps a length above 127 from turning negative where char is signed,
    // and so into a huge size_t.
    const size_t n = static_cast<uint8_t>(compiled[i]);
    if (!out.empty()) out += '|';
    out += compiled.substr(i + 1, n);
    i += 1 + n;
  }
  return out;
}

// Fills the value with spaces to the field length; a value longer than that is cut.
std::string Padded(std::string v, size_t length) {
  v.resize(length, ' ');
  return v;
}

// whole_test gets no length, so the value must hold at least as many bytes as the field length
// given to SetCond.
bool Matches(tMaskTest& m, const std::string& value) {
  return m.whole_test(value.data()) == 1;
}

TEST(WildMaskTest, CompileTable) {
  struct Case {
    const char* mask;
    uint32_t length;
    bool ignore_case;
    bool words;
    const char* compiled;
  };
  // A mask shorter than its field ends up with a final star, so "abc" on 10 gives "abc*" while
  // "abcd" on 4 stays as it is. On 300 a star goes in front too, and word mode puts "^" beside the
  // letters.
  const Case cases[] = {
      {"abc", 10, false, false, "abc*"},
      {"abc|abc", 10, false, false, "abc*"},
      {"abc|xyz", 10, false, false, "abc*|xyz*"},
      {"a**b", 10, false, false, "a*b*"},
      {"a*?b", 10, false, false, "a?*b*"},
      {"a*??", 10, false, false, "a*"},
      {"abcdefghijk", 10, false, false, ""},  // more fixed characters than the field
      {"ab??", 4, false, false, "ab*"},       // as long as the field, ending in "?"
      {"ab??", 10, false, false, "ab*"},      // "?" before the final star
      {"abcd", 4, false, false, "abcd"},
      {"ab", 2, false, false, "ab"},
      {"a?c", 3, false, false, "a?c"},
      {"|abc", 10, false, false, "*"},
      {"abc|", 10, false, false, "*"},
      {"abc|*|xyz", 10, false, false, "*"},
      {"abc", 10, true, false, "ABC*"},
      {"абв|где", 10, true, false, "АБВ*|ГДЕ*"},
      {"abc", 300, false, false, "*abc*"},
      {"abc", 300, false, true, "*^abc^*"},
      {"*abc^", 300, false, true, "*abc^*"},
  };
  for (const Case& c : cases) {
    std::string compiled;
    CompileWildMask(c.mask, c.length, c.ignore_case, compiled, c.words);
    EXPECT_EQ(Show(compiled), c.compiled) << c.mask << " on " << c.length;
  }
}

TEST(WildMaskTest, OptimiseTable) {
  struct Case {
    std::vector<std::string> alternatives;
    uint32_t length;
    const char* optimised;
  };
  // Equal alternatives merge and a lone "*" swallows its neighbours, but "abc" and "abc*" both
  // stay because their texts differ.
  const Case cases[] = {
      {{"a***b*"}, 10, "a*b*"},     {{"*?*?x*"}, 10, "??*x*"}, {{"abc", "abc*"}, 3, "abc|abc*"},
      {{"ab", "abc*"}, 3, "abc*"},  // too short and without a star
      {{"x*", "*", "y*"}, 10, "*"}, {{"a*", "a*"}, 10, "a*"},  {{"abc???"}, 6, "abc*"},
  };
  for (const Case& c : cases) {
    std::string compiled;
    // The length-prefixed form is built by hand, so the optimiser gets input that CompileWildMask
    // has not already tidied.
    for (const std::string& a : c.alternatives) compiled += char(a.size()) + a;
    EXPECT_EQ(Show(OptimizeWildMask(compiled, c.length)), c.optimised);
  }
}

TEST(WildMaskTest, PrefixOnlyForThreePlainLetters) {
  tWCTestMask m;
  m.SetCond("abc", 10, 0);
  EXPECT_EQ(m.prefix, "abc");
  EXPECT_TRUE(m.prefix_only);
  EXPECT_TRUE(Matches(m, Padded("abcdef", 10)));
  EXPECT_TRUE(Matches(m, Padded("abc", 10)));
  EXPECT_FALSE(Matches(m, Padded("abd", 10)));
  EXPECT_FALSE(Matches(m, Padded("ABC", 10)));

  tWCTestMask ic;
  ic.SetCond("abc", 10, 1);
  EXPECT_EQ(ic.prefix, "ABC");
  EXPECT_FALSE(ic.prefix_only);  // the case-folded range holds values that do not match
  EXPECT_TRUE(Matches(ic, Padded("aBcdef", 10)));
}

TEST(WildMaskTest, PrefixStopsAtTheFirstWildcardOfASingleAlternative) {
  struct Case {
    const char* mask;
    const char* prefix;
    bool only;
  };
  // Two alternatives share no prefix, even without wildcards. The ten letters that fill the field
  // are all prefix, yet prefix_only stays false.
  const Case cases[] = {
      {"ab?d", "ab", false},
      {"ab*d", "ab", false},
      {"*ab", "", false},
      {"ab|cd", "", false},
      {"abcdefghij", "abcdefghij", false},
  };
  for (const Case& c : cases) {
    tWCTestMask m;
    m.SetCond(c.mask, 10, 0);
    EXPECT_EQ(m.prefix, c.prefix) << c.mask;
    EXPECT_EQ(m.prefix_only, c.only) << c.mask;
  }
}

TEST(WildMaskTest, AfterPrefixTestSkipsThePrefix) {
  tWCTestMask m;
  m.SetCond("ab?d", 10, 0);
  const std::string yes = Padded("abXd", 10), no = Padded("abXe", 10);
  // The pointer is to the start of the value, not past the prefix. With "ab" skipped, "?d" is held
  // against "Xd" here and against "Xe" in the next check.
  EXPECT_EQ(m.after_prefix(yes.data()), 1);
  EXPECT_EQ(m.after_prefix(no.data()), 0);
  EXPECT_EQ(m.after_prefix_len(yes.data(), 4), 1);
  // A prefix filling the whole field leaves nothing to test on fixed-length values.
  tWCTestMask full;
  full.SetCond("abcd", 4, 0);
  // The tester is left unset here, so a caller has to check it before calling.
  EXPECT_FALSE(full.after_prefix);
  EXPECT_TRUE(full.after_prefix_len);
}

TEST(WildMaskTest, MatchingTable) {
  struct Case {
    const char* mask;
    const char* value;
    bool ignore_case;
    bool match;
  };
  // Values are padded to 32, so a match such as "a?c" on "abc" relies on the final star taking the
  // spaces. The long "a*b*" row has no "z" to find, which makes a matcher that retries every split
  // do a great deal of work before it can say no.
  const Case cases[] = {
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"*c*", "abc", false, true},
      {"*x*", "abc", false, false},
      {"a*c*e", "abcde", false, true},
      {"a*c*e", "abcdf", false, false},
      {"a*b*a*b*a*b*a*b*a*b*z", "abababababababababababababababab", false, false},
      {"ABC", "abc", true, true},
      {"абв", "АБВГД", true, true},
      {"АБВ", "абв", true, true},
      {"ёж", "ЁЖИК", true, true},
      {"абв", "АБВ", false, false},
      {"x|y|*c", "abc", false, true},
  };
  for (const Case& c : cases) {
    tWCTestMask m;
    m.SetCond(c.mask, 32, c.ignore_case ? 1 : 0);
    EXPECT_EQ(Matches(m, Padded(c.value, 32)), c.match) << c.mask << " ~ " << c.value;
  }
}

// Whole-value matching of letters and "*" by trying every split: slow and plainly right.
bool Glob(const std::string& p, size_t i, const std::string& v, size_t j) {
  // The mask is used up, so the value must be too; a final star in the mask is what lets a value
  // run on.
  if (i == p.size()) return j == v.size();
  // A star either takes nothing and the mask moves on, or takes one character and stays. For "a*"
  // on "ab" the star first takes nothing and fails at "b", then takes "b" and both sides end.
  if (p[i] == '*') return Glob(p, i + 1, v, j) || (j < v.size() && Glob(p, i, v, j + 1));
  return j < v.size() && p[i] == v[j] && Glob(p, i + 1, v, j + 1);
}

TEST(WildMaskTest, StarMasksAnswerAsEveryWayOfMatchingWould) {
  // A value may go on past what the mask takes, as if the mask ended with a star. ("?" at the
  // end of a mask as long as the field also matches nothing, so it is left out here.)
  std::mt19937 g(5);
  // The array also holds the closing zero, so the index is taken modulo 4, not 5. The fixed seed
  // repeats the same rounds on each run.
  const char letters[] = "aAbB";
  for (int round = 0; round < 3000; ++round) {
    std::string value, mask;
    for (size_t k = 1 + g() % 8; k > 0; --k) value += letters[g() % 4];
    size_t fixed = 0;
    for (size_t k = g() % 7; k > 0; --k) {
      const char c = "ab*"[g() % 3];
      // The mask never gets more letters than the value has characters, as the value's size is the
      // field length. Stars may still be added after that.
      if (c != '*' && fixed == value.size()) continue;
      fixed += c != '*';
      mask += c;
    }
    if (mask.empty()) mask = "*";
    const bool blind = g() % 2 == 0;
    tWCTestMask m;
    m.SetCond(mask, static_cast<uint32_t>(value.size()), blind ? 1 : 0);
    // The added star stands for the one compiling adds. Where the mask has as many letters as the
    // value, as "ab" on "ab", it can only take nothing and changes no answer.
    std::string folded_mask = mask + "*", folded_value = value;
    // Glob compares bytes exactly, so for a case-blind round both its inputs are folded, while the
    // tester gets the mask and value unfolded.
    if (blind)
      for (std::string* t : {&folded_mask, &folded_value})
        for (char& c : *t) c = static_cast<char>(core::UpCase(static_cast<uint8_t>(c)));
    const bool expected = Glob(folded_mask, 0, folded_value, 0);
    EXPECT_EQ(m.whole_len_test(value.data(), static_cast<uint32_t>(value.size())) == 1, expected)
        << mask << " ~ " << value << (blind ? " (case-blind)" : "");
  }
}

TEST(WildMaskTest, EmptyValueMatchesNothingAndTooLongMasksNothing) {
  std::string compiled;
  CompileWildMask("*", 10, false, compiled, false);
  const uint8_t v[1] = {'a'};
  // Both pointers are the same, so the value is empty, and even "*" refuses it.
  EXPECT_FALSE(CompareWildMask(compiled, v, v));
  tWCTestMask m;
  m.SetCond("abcdefghijklmnop", 10, 0);
  // prefix_only with an empty prefix does not mean that every value matches: sixteen letters
  // cannot fit in ten, and whole_test answers no.
  EXPECT_TRUE(m.prefix_only);
  EXPECT_TRUE(m.prefix.empty());
  EXPECT_FALSE(Matches(m, "abcdefghij"));
}

TEST(WildMaskTest, WordAwareCaretMatchesBoundaries) {
  tWCTestMask m;
  // Word mode is set before the condition, since compiling takes it as an input and puts the
  // carets in then.
  m.SetWords();
  m.SetCond("кот", 300, 1);
  auto test = [&](const std::string& text) {
    return m.whole_len_test(text.data(), static_cast<uint32_t>(text.size())) == 1;
  };
  // The start and end of the value count as word boundaries, as do the space and comma in the next
  // text. A letter on either side, as in the last two, does not.
  EXPECT_TRUE(test("КОТ"));
  EXPECT_TRUE(test("серый кот, рыжий"));
  EXPECT_TRUE(test("Кот"));
  EXPECT_FALSE(test("котёнок"));
  EXPECT_FALSE(test("скот"));
}

TEST(WildMaskTest, SameCondComparesCompiledMasks) {
  tWCTestMask a, b, c;
  a.SetCond("abc|abc", 10, 0);
  b.SetCond("abc", 10, 0);
  c.SetCond("abd", 10, 0);
  tRETestMask r;
  r.SetCond("/abc/", 10, 0);
  // "abc|abc" compiles to the same "abc*" as "abc", so masks written differently can be the same
  // condition.
  EXPECT_TRUE(a.SameCond(b));
  EXPECT_FALSE(a.SameCond(c));
  EXPECT_FALSE(a.SameCond(r));
  // A regular expression is not reported as the same condition even when compared with itself.
  EXPECT_FALSE(r.SameCond(r));
}

TEST(RegExpMaskTest, KindOfTester) {
  // A mask is a regular expression only with a slash at both ends, and these must be two
  // characters: "//" is an empty expression, while "/" is a wildcard mask.
  EXPECT_NE(dynamic_cast<tRETestMask*>(CreateTestMask("/a/").get()), nullptr);
  EXPECT_NE(dynamic_cast<tRETestMask*>(CreateTestMask("//").get()), nullptr);
  EXPECT_NE(dynamic_cast<tWCTestMask*>(CreateTestMask("/").get()), nullptr);
  EXPECT_NE(dynamic_cast<tWCTestMask*>(CreateTestMask("/a").get()), nullptr);
}

TEST(RegExpMaskTest, PrefixTable) {
  struct Case {
    const char* mask;
    int mode;
    const char* prefix;
    bool only;
  };
  // The prefix needs "^" and stops before a letter that a quantifier applies to: "ab+c" gives "a"
  // and "abc?" gives "ab". An alternative outside brackets removes it altogether. In mode 1 the
  // prefix keeps the case it was written in, unlike that of a wildcard mask.
  const Case cases[] = {
      {"/^abc/", 0, "abc", true}, {"/^abc/", 1, "abc", false},    {"/^abc.*x/", 0, "abc", false},
      {"/^ab+c/", 0, "a", false}, {"/^abc?/", 0, "ab", false},    {"/abc/", 0, "", false},
      {"/^abc|x/", 0, "", false}, {"/^ab(c|d)/", 0, "ab", false}, {"/^[a]b/", 0, "", false},
      {"/^абв/", 0, "абв", true},
  };
  for (const Case& c : cases) {
    tRETestMask m;
    m.SetCond(c.mask, 10, c.mode);
    EXPECT_EQ(m.prefix, c.prefix) << c.mask;
    EXPECT_EQ(m.prefix_only, c.only) << c.mask;
  }
}

TEST(RegExpMaskTest, MatchesOverTheFieldAndAfterThePrefix) {
  tRETestMask m;
  m.SetCond("/^ab[0-9]+/", 10, 0);
  EXPECT_TRUE(Matches(m, Padded("ab12", 10)));
  EXPECT_FALSE(Matches(m, Padded("abx", 10)));
  const std::string v = Padded("ab12", 10);
  EXPECT_EQ(m.after_prefix(v.data()), 1);
  const std::string w = Padded("zz12", 10);  // the prefix is taken as matched
  EXPECT_EQ(m.after_prefix(w.data()), 1);
  // The length bounds what is seen: three bytes are "ab1", with the one digit "+" needs, and two
  // are only "ab".
  EXPECT_EQ(m.whole_len_test(v.data(), 3), 1);
  EXPECT_EQ(m.whole_len_test(v.data(), 2), 0);
}

TEST(RegExpMaskTest, CaseBlindForCyrillic) {
  struct Case {
    const char* mask;
    const char* value;
    bool match;
  };
  const Case cases[] = {
      {"/^абв/", "АБВГД", true}, {"/^АБВ/", "абвгд", true},    {"/[а-я]+$/", "ПРИВЕТ", true},
      {"/ёлка/", "ЁЛКА", true},  {"/^\\w+$/", "Щука_1", true}, {"/^[[:upper:]]+$/", "юЮ", true},
      {"/^abc/", "ABC", true},   {"/^где/", "ГДЖ", false},
  };
  for (const Case& c : cases) {
    tRETestMask m;
    m.SetCond(c.mask, 32, 1);
    // The value is not padded, because spaces after the last letter would keep the expressions
    // ending in "$" from matching.
    const std::string v(c.value);
    EXPECT_EQ(m.whole_len_test(v.data(), static_cast<uint32_t>(v.size())) == 1, c.match)
        << c.mask << " ~ " << c.value;
  }
  tRETestMask exact;
  exact.SetCond("/^абв/", 32, 0);
  // The length counts bytes, so the three letters are taken as one byte each.
  EXPECT_EQ(exact.whole_len_test("АБВ", 3), 0);
}

TEST(RegExpMaskTest, LimitsEndAPathologicalMatchAsNoMatch) {
  tRETestMask m;
  m.SetCond("/^(a|aa|a?)+(b|a*)+$/", 64, 0);
  // The final "c" fits neither group, so "$" is out of reach, and the 48 letters before it can be
  // split among the alternatives in a vast number of ways.
  const std::string v = std::string(48, 'a') + "c";
  EXPECT_EQ(m.whole_len_test(v.data(), static_cast<uint32_t>(v.size())), 0);
}

TEST(RegExpMaskTest, ABrokenExpressionIsABadKeyValue) {
  tRETestMask m;
  try {
    m.SetCond("/a(/", 10, 0);
    // Reached only if SetCond did not throw; without it an accepted expression would let the test
    // pass.
    FAIL();
  } catch (const EZNCException& e) {
    EXPECT_EQ(e.Code(), 50);
  }
}

}  // namespace
}  // namespace engine

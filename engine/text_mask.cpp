// Wildcard and regular-expression masks: compiling, optimising, the fixed prefix and matching.
#include "engine/text_mask.h"

// Must stand before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <bitset>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/case_tables.h"
#include "core/strings.h"
#include "engine/error_info.h"

namespace engine {

// Owns the three PCRE2 objects of one expression. The free functions accept null, so a partly
// filled object can be destroyed; copying is barred because two owners would free the same objects
// twice.
struct tRETestMask::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
};

namespace {

constexpr int kBadKeyValue = 50;
// The length of an alternative is stored in one byte, and tWildMatcher sizes its position sets by
// this limit.
constexpr size_t kMaxAlternative = 255;

// --- Compiled wildcard masks ----------------------------------------------------------------

std::vector<std::string> Alternatives(const std::string& compiled) {
  std::vector<std::string> out;
  // Each step jumps over a length byte and its characters: "\x02a*\x01b" gives "a*" at 0, then "b"
  // at 3.
  for (size_t i = 0; i < compiled.size();) {
    const size_t n = static_cast<uint8_t>(compiled[i]);
    out.push_back(compiled.substr(i + 1, n));
    i += 1 + n;
  }
  return out;
}

void AddAlternative(std::string& compiled, const std::string& alt) {
  // A longer text would wrap its length byte and throw off the reading of everything after it, so
  // it is refused instead of cut.
  if (alt.size() > kMaxAlternative) ZnAbort(kBadKeyValue);
  compiled.push_back(static_cast<char>(alt.size()));
  compiled += alt;
}

// One alternative optimised; false when it can match no value of `length` bytes.
bool OptimizeAlternative(std::string& alt, uint32_t length) {
  std::string s;
  for (char c : alt)
    if (!(c == '*' && !s.empty() && s.back() == '*')) s.push_back(c);
  // "*?" becomes "?*" until no star stands before a question mark.
  for (bool moved = s.find("*?") != std::string::npos; moved;) {
    moved = false;
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '*' && s[i + 1] == '?') {
        std::swap(s[i], s[i + 1]);
        moved = true;
      }
    std::string t;
    for (char c : s)
      if (!(c == '*' && !t.empty() && t.back() == '*')) t.push_back(c);
    s = std::move(t);
  }
  // `fixed` counts the characters other than stars. For length 3, "ab*cd" has four and is
  // rejected; "ab" is rejected too, being shorter than the value with no star to fill the gap.
  size_t fixed = 0;
  bool star = false;
  for (char c : s) (c == '*' ? star = true : ++fixed);
  if (fixed > length || (s.size() != length && !star)) return false;
  if (!s.empty() && s.back() == '*') {
    size_t k = s.size() - 1;
    while (k > 0 && s[k - 1] == '?') --k;
    s.erase(k, s.size() - 1 - k);
  } else if (s.size() == length && !s.empty() && s.back() == '?') {
    size_t k = s.size();
    while (k > 0 && s[k - 1] == '?') --k;
    s.erase(k);
    s.push_back('*');
  }
  alt = std::move(s);
  return true;
}

// The alternatives of a compiled mask as a matcher: a set of live pattern positions moves
// over the value one character at a time, so that no mask can take exponential time.
class tWildMatcher {
 public:
  // Ignoring case upper-cases the value only, so the pattern must come in upper case already, as
  // CompileWildMask leaves it.
  tWildMatcher(bool ignore_case, bool word_aware) : ic_(ignore_case), word_(word_aware) {}

  // Bit i of `live` means that the first i pattern characters can account for the value read so
  // far. For "a*b" on "axb" the sets after closing are {0}, {1,2}, {1,2} and {1,2,3}; bit 3 is the
  // pattern's length, so it matches.
  bool MatchAlt(std::string_view p, const uint8_t* v, const uint8_t* end) const {
    if (!word_ && p.find('?') == std::string_view::npos) return MatchStars(p, v, end);
    const size_t n = p.size();
    std::bitset<kMaxAlternative + 2> live, next;
    live.set(0);
    const uint8_t* start = v;
    for (;;) {
      // Closing comes before both tests, so that a trailing star or "^" still counts when the
      // value has run out.
      Close(p, live, v == start || v == end);
      // The value need not be used up: "ab" matches "abc". A mask that must fill the field relies
      // on its own length for that.
      if (live.test(n)) return true;  // the characters are used up
      if (v == end || live.none()) return false;
      const uint8_t c = ic_ ? core::UpCase(*v) : *v;
      next.reset();
      for (size_t i = 0; i < n; ++i) {
        if (!live.test(i)) continue;
        // A star that takes a character stays where it is; the other kinds move on by one. In
        // word-aware masks "^" takes one character that is not a word character, while elsewhere
        // it is an ordinary literal.
        const uint8_t m = static_cast<uint8_t>(p[i]);
        if (m == '*')
          next.set(i);
        else if (m == '?' || (word_ && m == '^' ? !IsWordChar(c) : m == c))
          next.set(i + 1);
      }
      live = next;
      ++v;
    }
  }

 private:
  // Literals and stars alone, the commonest masks: the first piece starts the value and each
  // later piece is taken at its leftmost place after the one before; the value may go on past
  // the last piece, as in the general walk, which this answers the same.
  bool MatchStars(std::string_view p, const uint8_t* v, const uint8_t* end) const {
    return core::MatchStarPieces(p, v, end, ic_);
  }

  // Stars match nothing, and in word-aware masks "^" matches the start or the end.
  void Close(std::string_view p, std::bitset<kMaxAlternative + 2>& live, bool at_edge) const {
    // One pass from left to right is enough, because a bit set at i + 1 is looked at in the next
    // step: at an edge, "*^" with bit 0 live sets bits 1 and 2.
    for (size_t i = 0; i < p.size(); ++i)
      if (live.test(i) && (p[i] == '*' || (word_ && at_edge && p[i] == '^'))) live.set(i + 1);
  }

  bool ic_;
  bool word_;
};

// Stops at the first alternative that matches. An empty compiled mask has none and so matches
// nothing.
bool MatchCompiled(const std::string& compiled, const uint8_t* value, const uint8_t* end,
                   bool ignore_case, bool word_aware) {
  const tWildMatcher m(ignore_case, word_aware);
  for (size_t i = 0; i < compiled.size();) {
    const size_t n = static_cast<uint8_t>(compiled[i]);
    if (m.MatchAlt(std::string_view(compiled).substr(i + 1, n), value, end)) return true;
    i += 1 + n;
  }
  return false;
}

// --- Regular expressions --------------------------------------------------------------------

// PCRE2 character tables for CP866: the C tables with the Cyrillic letters (and Ё, ё) made
// letters and word characters that fold into each other.
const uint8_t* Cp866Tables() {
  // Built once and kept for the life of the program, since compiled expressions go on pointing at
  // the tables they were given.
  static const std::array<uint8_t, 1088> tables = [] {
    std::array<uint8_t, 1088> t{};
    const uint8_t* base = pcre2_maketables(nullptr);
    std::memcpy(t.data(), base, t.size());
    pcre2_maketables_free(nullptr, base);
    // Offsets of PCRE2's own table layout: two 256-byte case maps, 320 bytes of class bitmaps and
    // 256 bytes of type flags, 1088 in all. They have to agree with the library that is linked.
    constexpr size_t kLcc = 0, kFcc = 256, kCbits = 512, kCtypes = 832;
    constexpr size_t kUpper = 96, kLower = 128, kWord = 160, kGraph = 192, kPrint = 224;
    constexpr uint8_t kLetter = 0x02, kLcLetter = 0x04, kWordType = 0x10;
    // Each class map has one bit per character. For 0x80 in the word map that is byte 512 + 160 +
    // 16 = 688, bit 0.
    auto set_bit = [&](size_t map, int c) { t[kCbits + map + c / 8] |= uint8_t(1u << (c % 8)); };
    for (int c = 128; c < 256; ++c) {
      const uint8_t up = core::UpCase(static_cast<uint8_t>(c));
      const uint8_t lo = core::LoCase(static_cast<uint8_t>(c));
      // A character that neither conversion changes has no case pair and keeps its entries from
      // the C tables.
      if (up == c && lo == c) continue;  // not a letter
      const bool lower = up != c;
      t[kLcc + c] = lo;
      // The second map flips case where the first only lowers it: 0x80 (А) gives 0xA0 in both,
      // while 0xA0 (а) gives itself in the first and 0x80 here.
      t[kFcc + c] = lower ? up : lo;
      set_bit(lower ? kLower : kUpper, c);
      set_bit(kWord, c);
      set_bit(kGraph, c);
      set_bit(kPrint, c);
      t[kCtypes + c] |= kLetter | kWordType | (lower ? kLcLetter : 0);
    }
    return t;
  }();
  return tables.data();
}

using tPcre = tRETestMask::Compiled;

// Limits of one match: enough for any sensible mask over a field, small enough that a
// pathological expression gives up at once.
constexpr uint32_t kMatchLimit = 200000;
// Bounds the nesting of backtracking, as the match limit bounds its amount.
constexpr uint32_t kDepthLimit = 2000;
// PCRE2 counts this in kibibytes, so the limit is 4 MiB.
constexpr uint32_t kHeapLimitKb = 4096;

// Answers null for an expression PCRE2 rejects and drops the error details; SetCond decides
// whether that is fatal. `anchored` ties a match to the first byte of the value.
std::unique_ptr<tPcre> CompileRE(const std::string& expression, bool caseless, bool anchored) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  // The tables have to be in the context before compiling, because case folding and classes are
  // worked out from them then.
  pcre2_set_character_tables(cc, Cp866Tables());
  int error = 0;
  PCRE2_SIZE offset = 0;
  const uint32_t options = (caseless ? PCRE2_CASELESS : 0) | (anchored ? PCRE2_ANCHORED : 0);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()),
                                   expression.size(), options, &error, &offset, cc);
  pcre2_compile_context_free(cc);
  if (code == nullptr) return nullptr;
  auto re = std::make_unique<tPcre>();
  // From here on `re` owns the code and frees it together with the match data and context.
  re->code = code;
  re->data = pcre2_match_data_create_from_pattern(code, nullptr);
  re->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(re->context, kMatchLimit);
  pcre2_set_depth_limit(re->context, kDepthLimit);
  pcre2_set_heap_limit(re->context, kHeapLimitKb);
  return re;
}

// The literal characters after a leading "^", and where they end; none when the expression
// has a top-level alternative (the anchor then covers only its first branch).
bool LiteralPrefix(const std::string& e, std::string& prefix, size_t& end) {
  // `prefix` is empty whenever the answer is false, and SetCond relies on this because it passes
  // its own member.
  prefix.clear();
  end = 0;
  int depth = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] == '\\') {
      // Skips the escaped character, so that "\\|" or "\\(" in the expression counts neither as an
      // alternative nor as a group.
      ++i;
    } else if (e[i] == '[') {
      // Inside a class a bar or parenthesis is an ordinary character, so the scan jumps to the
      // closing bracket.
      for (++i; i < e.size() && e[i] != ']'; ++i)
        if (e[i] == '\\') ++i;
    } else if (e[i] == '(') {
      ++depth;
    } else if (e[i] == ')') {
      --depth;
    } else if (e[i] == '|' && depth == 0) {
      return false;
    }
  }
  if (e.empty() || e[0] != '^') return false;
  static constexpr std::string_view kMeta = "\\^$.|?*+()[]{}";
  size_t i = 1;
  while (i < e.size() && kMeta.find(e[i]) == std::string_view::npos) ++i;
  // A quantifier after the last literal makes it optional or repeated.
  if (i < e.size() && std::string_view("?*+{").find(e[i]) != std::string_view::npos && i > 1) --i;
  // For "^abc*d" the scan stops at the star and steps back to "c", giving the prefix "ab" and
  // `end` 3, so the remainder is "c*d". For "^a*" nothing is left and the answer is false.
  prefix = e.substr(1, i - 1);
  end = i;
  return !prefix.empty();
}

// `d` is the mask object's address, so the object must stay alive and in place while its test
// methods are in use. UINT32_MAX tells Match to use the field length.
int WCWhole(intptr_t d, const void* v) {
  auto* m = reinterpret_cast<const tWCTestMask*>(d);
  return m->Match(static_cast<const uint8_t*>(v), UINT32_MAX, false) ? 1 : 0;
}
// `v` is still the start of the whole value; Match itself steps over the prefix.
int WCRest(intptr_t d, const void* v) {
  auto* m = reinterpret_cast<const tWCTestMask*>(d);
  return m->Match(static_cast<const uint8_t*>(v), UINT32_MAX, true) ? 1 : 0;
}
int WCWholeLen(intptr_t d, const void* v, uint32_t n) {
  return reinterpret_cast<const tWCTestMask*>(d)->Match(static_cast<const uint8_t*>(v), n, false);
}
// `n` is the length of the whole value with its prefix, not of the remainder.
int WCRestLen(intptr_t d, const void* v, uint32_t n) {
  return reinterpret_cast<const tWCTestMask*>(d)->Match(static_cast<const uint8_t*>(v), n, true);
}
int REWhole(intptr_t d, const void* v) {
  auto* m = reinterpret_cast<const tRETestMask*>(d);
  return m->Match(static_cast<const uint8_t*>(v), UINT32_MAX, false) ? 1 : 0;
}
int RERest(intptr_t d, const void* v) {
  auto* m = reinterpret_cast<const tRETestMask*>(d);
  return m->Match(static_cast<const uint8_t*>(v), UINT32_MAX, true) ? 1 : 0;
}
int REWholeLen(intptr_t d, const void* v, uint32_t n) {
  return reinterpret_cast<const tRETestMask*>(d)->Match(static_cast<const uint8_t*>(v), n, false);
}
int RERestLen(intptr_t d, const void* v, uint32_t n) {
  return reinterpret_cast<const tRETestMask*>(d)->Match(static_cast<const uint8_t*>(v), n, true);
}

}  // namespace

// CP866 keeps its Cyrillic letters in two runs with the box-drawing characters, 0xB0 to 0xDF,
// between them; 0xF0 and 0xF1 are Ё and ё.
bool IsWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xF1);
}

// --- Wildcard masks -------------------------------------------------------------------------

void CompileWildMask(std::string_view mask, uint32_t length, bool ignore_case,
                     std::string& compiled, bool word_mode) {
  std::string m(mask);
  // The matcher folds only the value, so the mask has to be folded here.
  if (ignore_case) m = core::UpperCase(m);
  // An empty alternative at either end is meant to match anything, so "|ab" becomes "*|ab".
  // Without the star, word mode would turn the empty piece into "^".
  if (!m.empty() && m.front() == '|') m.insert(m.begin(), '*');
  if (!m.empty() && m.back() == '|') m.push_back('*');
  compiled.clear();
  std::vector<std::string> kept;
  size_t from = 0;
  for (;;) {
    const size_t bar = m.find('|', from);
    std::string alt = m.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    // Word marks go in before the stars below, since a star already at the end would keep them
    // out. On a field of 256 bytes or more "ab" becomes "^ab^" and then "*^ab^*", a whole word
    // anywhere.
    if (length >= 256 && word_mode) {
      if (alt.empty() || (alt.front() != '*' && alt.front() != '^')) alt.insert(alt.begin(), '^');
      if (alt.back() != '*' && alt.back() != '^') alt.push_back('^');
    }
    // Long fields are searched anywhere and short ones from their start: "ab" becomes "*ab*" for
    // length 300 but "ab*" for length 10.
    if (length >= 256 && (alt.empty() || alt.front() != '*')) alt.insert(alt.begin(), '*');
    if (alt.size() < length && (alt.empty() || alt.back() != '*')) alt.push_back('*');
    if (OptimizeAlternative(alt, length)) {
      // A lone star covers every other alternative, so it replaces those kept so far; the test
      // below then holds back this one and all later ones.
      if (alt == "*") kept.assign(1, alt);
      bool seen = false;
      for (const std::string& k : kept) seen = seen || k == alt || k == "*";
      if (!seen) kept.push_back(alt);
    }
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  // When no alternative fits the length, `compiled` stays empty, which SetCond takes as a mask
  // that matches nothing.
  for (const std::string& k : kept) AddAlternative(compiled, k);
}

std::string OptimizeWildMask(const std::string& compiled, uint32_t length) {
  std::vector<std::string> kept;
  for (std::string alt : Alternatives(compiled)) {
    if (!OptimizeAlternative(alt, length)) continue;
    // Nothing after a lone star can add a match, so the rest is not even looked at.
    if (alt == "*") {
      kept.assign(1, alt);
      break;
    }
    bool seen = false;
    for (const std::string& k : kept) seen = seen || k == alt;
    if (!seen) kept.push_back(alt);
  }
  std::string out;
  for (const std::string& k : kept) AddAlternative(out, k);
  return out;
}

std::string GetWildMaskPrefix(const std::string& compiled) {
  // One alternative alone: its length byte and its characters are the whole text.
  if (compiled.empty() || size_t{static_cast<uint8_t>(compiled[0])} + 1 != compiled.size()) return {};
  const std::string_view alt = std::string_view(compiled).substr(1);
  // "\x03ab*" gives "ab"; without a wildcard the whole alternative is the prefix. Masks of several
  // alternatives were turned away above, as they need not share a beginning.
  return std::string(alt.substr(0, alt.find_first_of("*?")));
}

bool CompareWildMask(const std::string& compiled, const uint8_t* value, const uint8_t* end) {
  // An empty value never matches, not even "*".
  return value != end && MatchCompiled(compiled, value, end, false, false);
}

bool CompareWildMaskIC(const std::string& compiled, const uint8_t* value, const uint8_t* end) {
  // `compiled` must have been built with case ignored, as only the value is folded here.
  return value != end && MatchCompiled(compiled, value, end, true, false);
}

bool WCompareWildMask(const std::string& compiled, const uint8_t* value, const uint8_t* end,
                      bool ignore_case) {
  return value != end && MatchCompiled(compiled, value, end, ignore_case, true);
}

// Can be called again for another mask: each result field is set anew. SetWords has to come first,
// because the word mode is read while compiling.
void tWCTestMask::SetCond(std::string_view mask, uint32_t field_length, int mode) {
  ignore_case_ = mode == 1;
  field_length_ = field_length;
  word_aware_ = field_length >= 256;
  CompileWildMask(mask, field_length, ignore_case_, compiled_, word_mode_);
  prefix.clear();
  prefix_only = false;
  whole_test = {WCWhole, reinterpret_cast<intptr_t>(this)};
  whole_len_test = {WCWholeLen, reinterpret_cast<intptr_t>(this)};
  // No alternative can match, so there is no prefix to split off and every test method runs the
  // whole mask, which answers 0.
  if (compiled_.empty()) {
    prefix_only = true;
    rest_.clear();
    after_prefix = whole_test;
    after_prefix_len = whole_len_test;
    return;
  }
  prefix = GetWildMaskPrefix(compiled_);
  rest_ = compiled_;
  // A prefix exists only for a single alternative, so taking the first is enough: "\x03ab*" splits
  // into the prefix "ab" and the rest "\x01*".
  if (!prefix.empty()) {
    rest_.clear();
    AddAlternative(rest_, Alternatives(compiled_)[0].substr(prefix.size()));
  }
  // With only a star left, the prefix decides by itself, but not when case is ignored: the prefix
  // is then upper-cased text and the value may be in either case.
  prefix_only = rest_ == std::string("\x01*", 2) && !ignore_case_;
  // For the same reason the tests after the prefix check the whole value again.
  if (ignore_case_) {
    after_prefix = whole_test;
    after_prefix_len = whole_len_test;
    return;
  }
  after_prefix_len = {WCRestLen, reinterpret_cast<intptr_t>(this)};
  // On a 3-byte field "abc" fills the value and leaves only a zero length byte. `after_prefix` is
  // then empty, so callers must check it before calling it.
  const bool nothing_left = prefix.size() >= field_length && rest_.size() <= 1;
  after_prefix =
      nothing_left ? tTestMethod() : tTestMethod{WCRest, reinterpret_cast<intptr_t>(this)};
}

bool tWCTestMask::SameCond(const tMaskTest& other) const {
  const auto* w = dynamic_cast<const tWCTestMask*>(&other);
  // Different spellings can compare equal: on a 10-byte field "ab" and "ab**" both compile to
  // "ab*". A mask of the other kind fails the cast and is never the same.
  return w != nullptr && w->compiled_ == compiled_;
}

bool tWCTestMask::Match(const uint8_t* value, uint32_t length, bool after_prefix) const {
  if (length == UINT32_MAX) length = field_length_;
  if (!after_prefix) {
    if (word_aware_) return WCompareWildMask(compiled_, value, value + length, ignore_case_);
    return ignore_case_ ? CompareWildMaskIC(compiled_, value, value + length)
                        : CompareWildMask(compiled_, value, value + length);
  }
  // The prefix has been matched already; what remains may be empty.
  const uint32_t skip = std::min<uint32_t>(length, static_cast<uint32_t>(prefix.size()));
  // `skip` is held to the value's length, so a value shorter than the prefix leaves an empty
  // range. MatchCompiled is called directly because the Compare functions refuse an empty range,
  // and "ab*" has to accept "ab".
  return MatchCompiled(rest_, value + skip, value + length, ignore_case_, word_aware_);
}

// --- Regular-expression masks ---------------------------------------------------------------

tRETestMask::tRETestMask() = default;
// Defined here, where Compiled is a complete type, because the unique_ptr members need that to
// delete it.
tRETestMask::~tRETestMask() = default;

void tRETestMask::SetCond(std::string_view mask, uint32_t field_length, int mode) {
  field_length_ = field_length;
  // Drops the two slashes: "/ab/" gives "ab". The mask must have at least two characters, which
  // IsRegExpMask checks.
  const std::string expression(mask.substr(1, mask.size() - 2));
  const bool caseless = mode == 1;
  auto compile = [&](const std::string& e, bool anchored) {
    return CompileRE(e, caseless, anchored);
  };
  whole_ = compile(expression, false);
  if (!whole_) ZnAbort(kBadKeyValue);
  // Clears what an earlier call may have left; otherwise Match could go on using the old
  // remainder.
  rest_.reset();
  prefix_only = false;
  whole_test = {REWhole, reinterpret_cast<intptr_t>(this)};
  whole_len_test = {REWholeLen, reinterpret_cast<intptr_t>(this)};
  // The default until a prefix is found and its remainder compiles; both early returns below rely
  // on it.
  after_prefix = whole_test;
  after_prefix_len = whole_len_test;
  size_t end = 0;
  if (!LiteralPrefix(expression, prefix, end)) return;
  const bool nothing_follows = end == expression.size();
  // Anchored, because the remainder has to begin right where the prefix ended and not somewhere
  // further on.
  rest_ = compile(expression.substr(end), true);
  // A remainder that does not compile by itself is no error: the prefix is given up and the whole
  // expression does the work.
  if (!rest_) {
    prefix.clear();
    return;
  }
  // A case-blind prefix cannot decide alone, since the value may spell it in another case.
  prefix_only = nothing_follows && !caseless;
  after_prefix_len = {RERestLen, reinterpret_cast<intptr_t>(this)};
  after_prefix =
      nothing_follows ? tTestMethod() : tTestMethod{RERest, reinterpret_cast<intptr_t>(this)};
}

// Each run writes to the match data kept in the compiled object, so one mask must not be matched
// from two threads at once, const though this is.
bool tRETestMask::Match(const uint8_t* value, uint32_t length, bool after_prefix) const {
  if (length == UINT32_MAX) length = field_length_;
  const tPcre* re = whole_.get();
  if (after_prefix && rest_) {
    // Held to the value's length, so that `length` cannot wrap below zero for a value shorter than
    // the prefix.
    const uint32_t skip = std::min<uint32_t>(length, static_cast<uint32_t>(prefix.size()));
    value += skip;
    length -= skip;
    re = rest_.get();
  }
  // Before a successful SetCond there is no expression, and nothing matches.
  if (re == nullptr) return false;
  // Limits reached (or any other failure) count as no match.
  return pcre2_match(re->code, value, length, 0, 0, re->data, re->context) >= 0;
}

bool IsRegExpMask(std::string_view mask) {
  // The size check keeps a single "/" from serving as both slashes; "//" is an empty expression.
  return mask.size() >= 2 && mask.front() == '/' && mask.back() == '/';
}

// The tester comes back unprepared: the caller still has to call SetCond, with SetWords before it
// where whole words are wanted.
std::unique_ptr<tMaskTest> CreateTestMask(std::string_view mask) {
  if (IsRegExpMask(mask)) return std::make_unique<tRETestMask>();
  return std::make_unique<tWCTestMask>();
}

}  // namespace engine

// Text masks of searches: a wildcard mask ("*", "?", "^" and alternatives split by "|") or a
// regular expression between two slashes becomes a tester that answers whether a field value
// matches and gives the mask's fixed prefix, so that a search can narrow an index to the keys
// that begin with it first. Case-blind masks fold through the CP866 tables of the core.
#ifndef ENGINE_TEXT_MASK_H_
#define ENGINE_TEXT_MASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

// A test of one value: 1 when it passes, else 0.
struct tTestMethod {
  int (*routine)(intptr_t data, const void* value) = nullptr;
  intptr_t data = 0;
  int operator()(const void* value) const { return routine(data, value); }
  explicit operator bool() const { return routine != nullptr; }
};
// The same for a value of a given length.
struct tLenTestMethod {
  int (*routine)(intptr_t data, const void* value, uint32_t length) = nullptr;
  intptr_t data = 0;
  int operator()(const void* value, uint32_t length) const { return routine(data, value, length); }
  explicit operator bool() const { return routine != nullptr; }
};

class tMaskTest {
 public:
  virtual ~tMaskTest() = default;
  // Prepares for `mask` on values of `field_length` bytes; mode 1 ignores case.
  virtual void SetCond(std::string_view mask, uint32_t field_length, int mode) = 0;
  virtual bool SameCond(const tMaskTest& other) const = 0;
  virtual void SetWords() {}

  bool prefix_only = false;  // the prefix range alone decides
  std::string prefix;
  tTestMethod whole_test;    // over the field length
  tTestMethod after_prefix;  // none when nothing remains after the prefix
  tLenTestMethod whole_len_test;
  tLenTestMethod after_prefix_len;
};

// A regular expression (PCRE2 over CP866 bytes). Every match runs under match and depth
// limits; a run that reaches one counts as no match.
class tRETestMask : public tMaskTest {
 public:
  tRETestMask();
  ~tRETestMask() override;
  void SetCond(std::string_view mask, uint32_t field_length, int mode) override;
  bool SameCond(const tMaskTest&) const override { return false; }

  // The matching itself, for the test methods: the whole value, or the rest after the prefix.
  bool Match(const uint8_t* value, uint32_t length, bool after_prefix) const;
  struct Compiled;

 private:
  std::unique_ptr<Compiled> whole_;
  std::unique_ptr<Compiled> rest_;  // the expression after "^prefix", anchored
  uint32_t field_length_ = 0;
};

class tWCTestMask : public tMaskTest {
 public:
  void SetWords() override { word_mode_ = true; }
  void SetCond(std::string_view mask, uint32_t field_length, int mode) override;
  bool SameCond(const tMaskTest& other) const override;

  const std::string& Compiled() const { return compiled_; }
  bool Match(const uint8_t* value, uint32_t length, bool after_prefix) const;

 private:
  bool word_mode_ = false;
  bool ignore_case_ = false;
  bool word_aware_ = false;  // fields of 256 bytes or more
  uint32_t field_length_ = 0;
  std::string compiled_;
  std::string rest_;  // the compiled mask without its prefix
};

bool IsRegExpMask(std::string_view mask);
std::unique_ptr<tMaskTest> CreateTestMask(std::string_view mask);

// The compiled wildcard form: alternatives, each a length byte and that many characters.
// An alternative longer than 255 characters raises EZNCException (50).
void CompileWildMask(std::string_view mask, uint32_t length, bool ignore_case,
                     std::string& compiled, bool word_mode);
// Optimises a compiled mask for values of `length` bytes.
std::string OptimizeWildMask(const std::string& compiled, uint32_t length);
// The leading characters up to the first "*" or "?" of a single-alternative mask.
std::string GetWildMaskPrefix(const std::string& compiled);
// Whether any alternative matches [value, end); the case-blind form upper-cases the value,
// the word-aware form lets "^" stand for a word boundary.
bool CompareWildMask(const std::string& compiled, const uint8_t* value, const uint8_t* end);
bool CompareWildMaskIC(const std::string& compiled, const uint8_t* value, const uint8_t* end);
bool WCompareWildMask(const std::string& compiled, const uint8_t* value, const uint8_t* end,
                      bool ignore_case);
// Digits, Latin letters, the underscore and the CP866 Cyrillic letters with Ё and ё.
bool IsWordChar(uint8_t c);

}  // namespace engine

#endif  // ENGINE_TEXT_MASK_H_

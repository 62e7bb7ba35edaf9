// Heap short strings: a length byte and at most 255 characters, allocated with exactly
// length + 1 bytes. Every empty one is the same shared string, which is never freed, so a
// reference handled by these routines is never null.
#ifndef CORE_SHORT_STRINGS_H_
#define CORE_SHORT_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

// A heap short string: points at its length byte. Holders read through ShortStrView.
using PString = const uint8_t*;

inline constexpr size_t kShortStrMax = 255;

// The shared empty string.
PString EmptyShortStr();
// The text of a heap short string; a null reference reads as empty.
inline std::string_view ShortStrView(PString s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s + 1), s[0]) : std::string_view();
}

// The shared empty string for an empty text, else a heap copy of the first 255 characters.
PString NewShortStr(std::string_view text);
// Frees the string unless the reference is null or the string is the shared empty one, and
// leaves the shared empty string in the reference.
void DisposeShortStr(PString& ref);
// Puts a copy of `text` into the reference first, then disposes of the old string, so the
// text may come from the old string itself.
void AssignShortStr(PString& ref, std::string_view text);
// Appends `text` to the string in the reference (reallocated to fit), cut at 255 characters.
void AppendShortStr(PString& ref, std::string_view text);

// An owning holder of a heap short string, for fields and locals: starts as the shared
// empty string and disposes of its string when it goes.
class ShortStr {
 public:
  ShortStr() = default;
  explicit ShortStr(std::string_view text) : s_(NewShortStr(text)) {}
  ShortStr(const ShortStr& other) : s_(NewShortStr(other.view())) {}
  ShortStr(ShortStr&& other) noexcept : s_(other.s_) { other.s_ = EmptyShortStr(); }
  ShortStr& operator=(const ShortStr& other) {
    AssignShortStr(s_, other.view());
    return *this;
  }
  ShortStr& operator=(ShortStr&& other) noexcept {
    if (this != &other) {
      DisposeShortStr(s_);
      s_ = other.s_;
      other.s_ = EmptyShortStr();
    }
    return *this;
  }
  ~ShortStr() { DisposeShortStr(s_); }

  std::string_view view() const { return ShortStrView(s_); }
  PString get() const { return s_; }
  // Hands the string over to the caller, who disposes of it; the holder keeps the empty one.
  PString release() {
    PString s = s_;
    s_ = EmptyShortStr();
    return s;
  }
  void Assign(std::string_view text) { AssignShortStr(s_, text); }
  void Append(std::string_view text) { AppendShortStr(s_, text); }

 private:
  PString s_ = EmptyShortStr();
};

}  // namespace core

#endif  // CORE_SHORT_STRINGS_H_

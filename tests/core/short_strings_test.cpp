/*
 * Checks heap strings that keep their length in the first byte and hold at most 255 characters.
 * Empty strings share one block, which is what a pointer is set to once its string is disposed of.
 * The free functions are tested first, then the holder class that frees its string itself.
 */
#include "core/short_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime: the size the block was allocated with.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace core {
namespace {

TEST(ShortStrings, EmptyIsOneSharedStringNeverFreed) {
  PString a = NewShortStr("");
  PString b = NewShortStr("");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, EmptyShortStr());
  DisposeShortStr(a);  // must not free the shared string
  EXPECT_EQ(a, EmptyShortStr());
  EXPECT_EQ(ShortStrView(b), "");
  PString none = nullptr;
  EXPECT_EQ(ShortStrView(none), "");
  DisposeShortStr(none);
  EXPECT_EQ(none, EmptyShortStr());
}

TEST(ShortStrings, CopiesAreCutAt255AndSizedExactly) {
  PString s = NewShortStr("Привет");
  // Byte 0 is the length; six Cyrillic letters give 6 because the text takes one byte per letter.
  EXPECT_EQ(s[0], 6);
  EXPECT_EQ(ShortStrView(s), "Привет");
#if defined(__SANITIZE_ADDRESS__)
  // Six characters and the length byte, with no closing zero.
  EXPECT_EQ(__sanitizer_get_allocated_size(s), 7u);
#endif
  PString longest = NewShortStr(std::string(300, 'x'));
  EXPECT_EQ(ShortStrView(longest), std::string(255, 'x'));
  DisposeShortStr(s);
  DisposeShortStr(longest);
  EXPECT_EQ(s, EmptyShortStr());
}

TEST(ShortStrings, AssignAndAppend) {
  PString s = NewShortStr("abcdef");
  // The new text lies inside the block being replaced, so it has to be copied before that block is
  // freed.
  AssignShortStr(s, ShortStrView(s).substr(2, 3));  // from its own text
  EXPECT_EQ(ShortStrView(s), "cde");
  AssignShortStr(s, "");
  EXPECT_EQ(s, EmptyShortStr());

  AppendShortStr(s, "");
  EXPECT_EQ(s, EmptyShortStr());
  AppendShortStr(s, "ab");
  AppendShortStr(s, "в");
  EXPECT_EQ(ShortStrView(s), "abв");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__sanitizer_get_allocated_size(s), 4u);
#endif
  AppendShortStr(s, std::string(260, 'z'));
  // 3 + 260 characters are cut to 255; the old text stays whole and the added part loses its end.
  EXPECT_EQ(ShortStrView(s).size(), 255u);
  EXPECT_EQ(ShortStrView(s).substr(0, 4), "abвz");
  PString full = s;
  AppendShortStr(s, "more");
  // Nothing fits any more, so the same block is kept.
  EXPECT_EQ(s, full);
  DisposeShortStr(s);
}

TEST(ShortStrings, HolderOwnsItsString) {
  ShortStr a("текст");
  ShortStr b = a;
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b.view(), "текст");
  ShortStr c = std::move(a);
  EXPECT_EQ(a.get(), EmptyShortStr());
  EXPECT_EQ(c.view(), "текст");
  // Assigning to itself must not free the text before it is copied.
  c = c;
  EXPECT_EQ(c.view(), "текст");
  c.Append("!");
  EXPECT_EQ(c.view(), "текст!");
  // Ownership passes to the caller, who must dispose of the string; the holder goes back to the
  // shared empty one.
  PString owned = c.release();
  EXPECT_EQ(c.get(), EmptyShortStr());
  DisposeShortStr(owned);
  ShortStr empty;
  EXPECT_EQ(empty.get(), EmptyShortStr());
}

}  // namespace
}  // namespace core

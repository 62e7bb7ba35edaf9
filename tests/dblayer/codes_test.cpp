/*
 * Checks codes that hold one byte per level and end at the first zero byte: how two of them are
 * related, and how a code is cut back to its parent.
 */
#include <gtest/gtest.h>

#include "dblayer/codes.h"

namespace dblayer {
namespace {

TEST(CodesTest, CompareCodeRelations) {
  // The relation says what b is to a: {1,2,0} against {1,2,5} gives kCodeChild.
  struct Case {
    uint8_t a[3];
    uint8_t b[3];
    int relation;
  } cases[] = {
      {{1, 2, 0}, {1, 2, 5}, kCodeChild},         {{1, 2, 5}, {1, 2, 0}, kCodeParent},
      {{1, 2, 5}, {1, 3, 0}, kCodeOtherBranch},   {{1, 2, 0}, {1, 3, 0}, kCodeSibling},
      {{1, 0, 0}, {1, 2, 5}, kCodeDeepDescendant}, {{1, 2, 5}, {1, 0, 0}, kCodeDeepAncestor},
      {{0, 0, 0}, {0, 0, 0}, kCodeEqual},         {{0, 0, 0}, {7, 0, 0}, kCodeChild},
      {{4, 12, 9}, {4, 12, 9}, kCodeEqual},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareCode(c.a, c.b, 3), c.relation)
        << int(c.a[0]) << "." << int(c.a[1]) << "." << int(c.a[2]) << " vs " << int(c.b[0]) << "."
        << int(c.b[1]) << "." << int(c.b[2]);
}

TEST(CodesTest, LevelsAndOwners) {
  uint8_t* code = nullptr;
  NewCode(code, 3);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(CodeLevel(code, 3), 0);
  EXPECT_FALSE(OwnerCode(code, 3));  // the root has no parent
  code[0] = 4, code[1] = 12, code[2] = 255;
  EXPECT_EQ(CodeLevel(code, 3), 3);
  // Cuts the code in place by clearing its last level, so 4.12.255 becomes 4.12.
  EXPECT_TRUE(OwnerCode(code, 3));
  EXPECT_EQ(code[2], 0);
  EXPECT_EQ(CodeLevel(code, 3), 2);
  EXPECT_EQ(ROOT(code)[0], 0);
  FreeCode(code);
  EXPECT_EQ(code, nullptr);
}

}  // namespace
}  // namespace dblayer

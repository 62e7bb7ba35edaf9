// The handle table of a program's objects: ids that name only what they were made for, and
// objects kept alive while a routine works on them or while an object hanging on them lives,
// however the program frees them.
#include <gtest/gtest.h>

#include <vector>

#include "forms/forms.h"

namespace forms {
namespace {

// Notes its end in a shared list.
class tNoted : public core::tSObject {
 public:
  tNoted(std::vector<int>& ends, int n) : ends_(ends), n_(n) {}
  ~tNoted() override { ends_.push_back(n_); }

 private:
  std::vector<int>& ends_;
  int n_;
};

TEST(ObjectHandlesTest, IdsNameOnlyLiveObjectsOfTheirType) {
  std::vector<int> ends;
  tObjectHandles h;
  const uint32_t a = h.Add(new tNoted(ends, 1), 13, true);
  EXPECT_NE(h.Find(a), nullptr);
  EXPECT_EQ(h.Find(a, 17), nullptr);
  EXPECT_TRUE(h.Destroy(a));
  EXPECT_EQ(ends, std::vector<int>{1});
  EXPECT_EQ(h.Find(a), nullptr);
  EXPECT_FALSE(h.Destroy(a));
  const uint32_t b = h.Add(new tNoted(ends, 2), 13, true);  // the slot again, another generation
  EXPECT_NE(a, b);
  EXPECT_EQ(h.Find(a), nullptr);
  EXPECT_FALSE(h.Destroy(0));
}

TEST(ObjectHandlesTest, APinnedOrAParentObjectGoesOnlyWhenNothingHangsOnIt) {
  std::vector<int> ends;
  {
    tObjectHandles h;
    const uint32_t db = h.Add(new tNoted(ends, 1), 13, true);
    const uint32_t table = h.Add(new tNoted(ends, 2), 17, true, db);
    // The program frees the database first: its id is gone, the object stays for the table.
    EXPECT_TRUE(h.Destroy(db));
    EXPECT_EQ(h.Find(db), nullptr);
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(h.LiveCount(), 1u);
    EXPECT_TRUE(h.Destroy(table));
    EXPECT_EQ(ends, (std::vector<int>{2, 1}));

    // A pinned object freed meanwhile goes with its last pin.
    const uint32_t doc = h.Add(new tNoted(ends, 3), 13, true);
    {
      tPinned outer(h, doc);
      tPinned inner(h, doc);
      EXPECT_TRUE(h.Destroy(doc));
      EXPECT_EQ(h.Find(doc), nullptr);
    }
    EXPECT_EQ(ends, (std::vector<int>{2, 1, 3}));
    // Whatever is left goes with the table, latest first.
    const uint32_t left = h.Add(new tNoted(ends, 4), 13, true);
    h.Add(new tNoted(ends, 5), 17, true, left);
  }
  EXPECT_EQ(ends, (std::vector<int>{2, 1, 3, 5, 4}));
}

}  // namespace
}  // namespace forms

// Adding and deleting tables of a result-set field list's tree.
#include <string>
#include <vector>

#include "core/core.h"
#include "requests/rs_edit.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {
namespace {

using RSEditTest = MorvinaSchemaTest;

// Items named by their index at making; `owners[i]` is the maker's index of item i's owner.
core::Owned<tRSCollection> List(const std::vector<int>& owners) {
  core::Owned<tRSCollection> list(new tRSCollection());
  // Owners must come before the items they own: owners[i] is looked up among the items already
  // inserted, so it has to be below i. -1 leaves the item without an owner.
  for (size_t i = 0; i < owners.size(); ++i) {
    auto* item = new tRSItem();
    item->SetName(std::to_string(i));
    if (owners[i] >= 0) item->SetOwnerItem(list->Item(owners[i]));
    // Appending keeps each item's index equal to its name, which the expected lists rely on.
    list->AtInsert(list->Count(), item);
  }
  return list;
}

std::vector<std::string> Names(const tRSCollection* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->Count(); ++i) names.push_back(list->Item(i)->Name());
  return names;
}

TEST_F(RSEditTest, DeletingATableTakesEverythingUnderIt) {
  // 0 ─ 1 ─ 2 ─ 3
  //   │   └ 4
  //   └ 5
  struct Case {
    int index;
    bool deleted;
    std::vector<std::string> left;
  };
  // Deleting 1 takes 2 and 4, which it owns, and 3, owned by 2, so 0 and 5 remain. Index 6 is one
  // past the last item: refused, nothing changes.
  const Case cases[] = {
      {1, true, {"0", "5"}},  // two levels below go too
      {2, true, {"0", "1", "4", "5"}},
      {5, true, {"0", "1", "2", "3", "4"}},
      {0, false, {"0", "1", "2", "3", "4", "5"}},  // the join's own table stays
      {6, false, {"0", "1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, since a deletion changes the list.
    core::Owned<tRSCollection> list(List({-1, 0, 1, 2, 1, 0}));
    EXPECT_EQ(DeleteRSItem(list.get(), c.index), c.deleted) << c.index;
    EXPECT_EQ(Names(list.get()), c.left) << c.index;
    // Starts at 1 because item 0 is the root and has no owner to look for.
    for (int i = 1; i < list->Count(); ++i)
      EXPECT_NE(list->IndexOf(list->Item(i)->OwnerItem()), -1) << c.index << ": an owner left behind";
  }
}

TEST_F(RSEditTest, AnAddedTableGoesRightAfterItsOwner) {
  core::Owned<tRSCollection> list(List({-1, 0, 1}));
  // The new item takes index 2, and the item named "2", which 1 already owned, moves to 3.
  EXPECT_EQ(AddRSItem(list.get(), 1, nullptr), 2);
  ASSERT_EQ(list->Count(), 4);
  EXPECT_EQ(list->Item(2)->OwnerItem(), list->Item(1));
  EXPECT_EQ(list->Item(3)->Name(), "2");
  // Four items now end at index 3, so 4 names no owner: -1 comes back and nothing is inserted.
  EXPECT_EQ(AddRSItem(list.get(), 4, nullptr), -1);
  EXPECT_EQ(list->Count(), 4);
}

}  // namespace
}  // namespace requests::testing

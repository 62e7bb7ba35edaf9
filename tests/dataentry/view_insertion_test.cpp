// Views inserted into an open window under its expandable view and closed again, in every
// order: where each sits and how high the expandable view is.
#include <vector>

#include "dataentry/view_insertion.h"
#include "tests/dialogs/dialogs_fixture.h"

namespace dataentry {
namespace {

using cellui::tRect;

class ViewInsertionTest : public dialogs::testing_support::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    Fresh();
  }
  // A new window with only its expandable view.
  void Fresh() {
    if (window != nullptr) cellui::DestroyView(window);
    window = new cellui::tWindow(tRect{{0, 0}, {40, 22}}, "Окно", 0);
    expandable = new cellui::tView(tRect{{1, 1}, {39, 21}});
    window->Insert(expandable);
    cellui::Desktop()->Insert(window);
  }
  void TearDown() override {
    cellui::DestroyView(window);
    DialogsTest::TearDown();
  }
  cellui::tView* Add(int height) {
    auto* v = new cellui::tView(tRect{{1, 0}, {39, int16_t(height)}});
    DynamicallyInsertView(window, v, expandable);
    return v;
  }
  static std::pair<int, int> Rows(cellui::tView* v) {
    tRect r;
    v->GetBounds(r);
    return {r.A.Y, r.B.Y};
  }
  int ExpandableBottom() const { return Rows(expandable).second; }

  cellui::tWindow* window = nullptr;
  cellui::tView* expandable = nullptr;
};

TEST_F(ViewInsertionTest, InsertedViewsStackUnderTheExpandableViewAndGiveTheirRowsBack) {
  struct Case {
    const char* what;
    std::vector<int> heights;          // inserted in this order
    std::vector<int> closed;           // indexes into the inserted views, closed in this order
    int bottom;                        // of the expandable view afterwards
    std::vector<std::pair<int, int>> rows;  // of the views still open, in insertion order
  };
  const Case cases[] = {
      {"one", {2}, {}, 19, {{19, 21}}},
      {"two stacked", {2, 3}, {}, 16, {{16, 18}, {18, 21}}},
      {"the newest closed", {2, 3}, {1}, 19, {{19, 21}}},
      {"the older closed", {2, 3}, {0}, 18, {{18, 21}}},
      {"the only one closed", {2}, {0}, 21, {}},
      {"the older, then the newest", {2, 3}, {0, 1}, 21, {}},
      {"the newest, then the older", {2, 3}, {1, 0}, 21, {}},
      {"the middle of three", {1, 2, 3}, {1}, 17, {{17, 18}, {18, 21}}},
  };
  for (const Case& c : cases) {
    Fresh();
    std::vector<cellui::tView*> views;
    for (int h : c.heights) views.push_back(Add(h));
    for (int i : c.closed) {
      cellui::DestroyView(views[size_t(i)]);
      views[size_t(i)] = nullptr;
    }
    EXPECT_EQ(ExpandableBottom(), c.bottom) << c.what;
    std::vector<std::pair<int, int>> rows;
    for (cellui::tView* v : views)
      if (v != nullptr) rows.push_back(Rows(v));
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

// After the first view closed, the second's control holds the expandable view: one more view
// inserted and every view closed give the expandable view its whole height back.
TEST_F(ViewInsertionTest, TheExpandableViewPassesToTheNextControl) {
  cellui::tView* first = Add(2);
  cellui::tView* second = Add(3);
  cellui::DestroyView(first);
  cellui::tView* third = Add(1);
  EXPECT_EQ(Rows(second), std::make_pair(17, 20));
  EXPECT_EQ(Rows(third), std::make_pair(20, 21));
  EXPECT_EQ(ExpandableBottom(), 17);
  cellui::DestroyView(second);
  EXPECT_EQ(Rows(third), std::make_pair(20, 21));
  EXPECT_EQ(ExpandableBottom(), 20);
  cellui::DestroyView(third);
  EXPECT_EQ(ExpandableBottom(), 21);
}

}  // namespace
}  // namespace dataentry

// List tests: the view fixture with the dialog and list units and the input histories up.
#ifndef TESTS_CELLUI_LISTS_FIXTURE_H_
#define TESTS_CELLUI_LISTS_FIXTURE_H_

#include <string>
#include <vector>

#include "core/case_tables.h"
#include "core/collections.h"
#include "view_fixture.h"

namespace cellui::testing_support {

class ListsTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    core::RegisterTypes({core::tStringCollection::StaticClass()});
    InitDialogsUnit();
    InitListsUnit();
    InitHistory();
  }
  void TearDown() override {
    DoneHistory();
    ViewTest::TearDown();
  }
  // The bytes a view stores after its view part.
  static Bytes Tail(tView& v) {
    core::tRamStream all(64, 1024), head(64, 1024);
    v.Store(all);
    v.tView::Store(head);
    Bytes a = StreamBytes(all), h = StreamBytes(head);
    EXPECT_TRUE(std::equal(h.begin(), h.end(), a.begin()));
    return Bytes(a.begin() + long(h.size()), a.end());
  }
  // The view part of `v` followed by `tail`, loaded into `into`.
  static void LoadTail(tView& v, const Bytes& tail, tView& into) {
    core::tRamStream head(64, 1024);
    v.tView::Store(head);
    Bytes b = StreamBytes(head);
    b.insert(b.end(), tail.begin(), tail.end());
    into.Load(*StreamOf(b));
  }
  // The events of the characters of `keys` as key presses.
  static void Type(tView* v, std::string_view keys) {
    for (char c : keys) {
      TEvent e = Key(uint16_t(uint8_t(c)));
      v->HandleEvent(e);
    }
  }
};

// Heap short strings ordered ignoring case, as lists of names are.
class NameCollection : public core::tStringCollection {
 public:
  explicit NameCollection(std::initializer_list<const char*> names)
      : core::tStringCollection(8, 8) {
    for (const char* n : names) Insert(const_cast<uint8_t*>(core::NewShortStr(n)));
  }
  int Compare(const void* a, const void* b) override {
    return core::CompareText(core::ShortStrView(static_cast<core::PString>(a)),
                             core::ShortStrView(static_cast<core::PString>(b)));
  }
};

}  // namespace cellui::testing_support

#endif  // TESTS_CELLUI_LISTS_FIXTURE_H_

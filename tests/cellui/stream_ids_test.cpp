// Every stored view kind is found by its number once the window system's units started.
#include "app_fixture.h"
#include "core/stream_registry.h"

namespace cellui {
namespace {

using testing_support::AppTest;

TEST_F(AppTest, StoredViewKindsAreFoundByTheirNumbers) {
  // The numbers have gaps and follow no class order, so each row states its own; none can be
  // counted from its place in the table.
  const struct {
    int16_t id;
    const core::TMetaClass* cls;
  } kinds[] = {
      {1, tView::StaticClass()},         {2, tFrame::StaticClass()},
      {3, tScrollBar::StaticClass()},    {6, tGroup::StaticClass()},
      {7, tWindow::StaticClass()},       {10, tDialog::StaticClass()},
      {11, tInputLine::StaticClass()},   {12, tButton::StaticClass()},
      {13, tCluster::StaticClass()},     {14, tRadioButtons::StaticClass()},
      {15, tCheckBoxes::StaticClass()},  {17, tStaticText::StaticClass()},
      {18, tLabel::StaticClass()},       {20, tParamText::StaticClass()},
      {30, TBackground::StaticClass()},  {40, TMenuBar::StaticClass()},
      {41, TMenuBox::StaticClass()},     {42, TStatusLine::StaticClass()},
      {43, TMenuView::StaticClass()},    {44, TMenuPopup::StaticClass()},
      {73, tIndicator::StaticClass()},   {10011, tHistoryObject::StaticClass()},
  };
  // Both directions are checked: row 7 needs the lookup of 7 to give tWindow's class, and that
  // class to carry 7 as its own type_id. A class registered under one number but carrying another
  // fails the second check.
  for (const auto& k : kinds) {
    EXPECT_EQ(core::FindStreamClass(k.id), k.cls) << k.id;
    EXPECT_EQ(k.cls->type_id, k.id) << k.cls->name;
  }
}

}  // namespace
}  // namespace cellui

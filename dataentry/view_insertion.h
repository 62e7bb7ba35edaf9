// Views added to an open window and taken away again: each takes its rows from the bottom of
// one expandable view of the window (a browser), the newest lowest, and gives them back when
// it closes.
#ifndef DATAENTRY_VIEW_INSERTION_H_
#define DATAENTRY_VIEW_INSERTION_H_

#include <cstdint>

#include "cellui/cellui.h"
#include "core/sobject.h"

namespace dataentry {

// Sent to the owner group: the layout changed (a view of the box came or went).
inline constexpr const char* kEvLayoutChanged = "FRVRM3U02";
struct tEvent_LayoutChanged {
  cellui::tRect Box;
  uint8_t Inserted = 0;
};
// Sent to the owner group: which inserted view is the newest.
inline constexpr const char* kEvNewestInserted = "ITQWI9DMA";
struct tEvent_NewestInserted {
  uint8_t Found = 0;
  cellui::tView* View = nullptr;
};
// Sent to the owner group: the expandable view needs a new holder.
inline constexpr const char* kEvTakeExpandable = "37RAQEX4I";
struct tEvent_TakeExpandable {
  cellui::tView* View = nullptr;
  uint8_t Taken = 0;
};

// Keeps one inserted view in its place; dies with its view or with the owner group.
class tvhMoveControl : public core::tSObject {
  VT_CLASS(tvhMoveControl)
 public:
  tvhMoveControl() = default;
  tvhMoveControl(cellui::tView* view, cellui::tView* expandable);
  ~tvhMoveControl() override;

  cellui::tGroup* OwnerGroup = nullptr;
  cellui::tView* Expandable = nullptr;  // held by this control; null when another holds it
  cellui::tView* View = nullptr;

 private:
  void Listen(bool on);
  void hnd_LayoutChanged(core::tEventCall& call);
  void hnd_Newest(core::tEventCall& call);
  void hnd_TakeExpandable(core::tEventCall& call);
  void hnd_ViewClosed(core::tEventCall& call);
  void hnd_ExpandableClosed(core::tEventCall& call);
  void hnd_OwnerClosed(core::tEventCall& call);
  bool listens_take_ = false;
};

// Inserts the view into the group below the expandable view's rows (and below the views
// inserted before it) and attaches its control; the group is redrawn once.
void DynamicallyInsertView(cellui::tGroup* group, cellui::tView* view, cellui::tView* expandable);

}  // namespace dataentry

#endif  // DATAENTRY_VIEW_INSERTION_H_

// A window that follows a table browser's current record: the window, where it stands on the
// desktop, the fields that join the two and the kind of the link, with its stored form.
// Included by browsers/browsers.h; use that header.
#ifndef BROWSERS_LINK_WIN_INFO_H_
#define BROWSERS_LINK_WIN_INFO_H_

#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "core/sobject.h"

namespace browsers {

// Link kinds.
enum : uint8_t { lkFullInfo = 0, lkByKey = 1, lkByTransfer = 2 };
inline constexpr size_t kMaxLinkName = 20;

class tLinkWinInfo : public core::tSObject {
  VT_CLASS(tLinkWinInfo)
 public:
  tLinkWinInfo() = default;
  tLinkWinInfo(cellui::tView* window, uint16_t own_field, uint16_t win_field, uint8_t kind,
               std::string own_name, std::string win_name);
  ~tLinkWinInfo() override;
  int16_t StoreID() const override { return 12002; }
  // The window's place on the desktop negated (0: none), the kind, then the two names, each a
  // length byte and 20 characters. An older form, told by a place of 1 or more, has the
  // place, the two field numbers and the kind.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;

  void SetWindow(cellui::tView* window);
  // Whether the stored form was the older one: the field numbers are then the stored ones.
  bool OldForm() const { return old_form_; }

  cellui::tView* Window = nullptr;  // cleared when the window closes
  bool WindowGone = false;          // the window closed
  int16_t DeskIndex = 0;            // 1-based; 0: none
  uint16_t OwnField = 0;
  uint16_t WinField = 0;
  uint8_t Kind = lkFullInfo;
  std::string OwnName;  // field name, NUL, data name of its table
  std::string WinName;

 private:
  void WindowClosed(core::tEventCall& call);
  bool old_form_ = false;
};

}  // namespace browsers

#endif  // BROWSERS_LINK_WIN_INFO_H_

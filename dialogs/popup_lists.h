// Pop-up selection lists: a short list of strings shown next to a place on the screen, from a
// collection or from string-table entries of which a 256-bit mask allows some; the choice comes
// back as a list index or as the value whose bit it is.
#ifndef DIALOGS_POPUP_LISTS_H_
#define DIALOGS_POPUP_LISTS_H_

#include <array>
#include <cstdint>

#include "cellui/cellui.h"
#include "core/collections.h"

namespace dialogs {

// Bit v (byte v / 8, bit v % 8) allows the value v.
using tSelMask = std::array<uint8_t, 32>;
tSelMask AllValuesMask();
inline bool MaskAllows(const tSelMask& mask, int value) {
  return value >= 0 && value < 256 && (mask[size_t(value) / 8] >> (value % 8) & 1) != 0;
}

// A list window for the collection near the rectangle (desktop coordinates), not run; the
// window's list box holds the collection until the caller takes it back (ReleaseSelectionList).
cellui::tListWindow* SelectionList(const cellui::tRect& rect, core::tCollection* items);
// Takes the collection back out of a window made by SelectionList.
void ReleaseSelectionList(cellui::tListWindow* window);
// The string-table entries first_id + v whose bit v is set, in order (v < count, at most 255).
core::tStringCollection* GetMaskStrList(uint16_t first_id, int count, const tSelMask& mask);
// Runs the list at the rectangle (screen coordinates) focused on the entry of `value`; the
// chosen value, or -1 when cancelled. The collection stays the caller's.
int SelectColItem(const cellui::tRect& rect, core::tCollection* items, int value,
                  const tSelMask& mask);
// The same over the string-table entries; -1 when cancelled or nothing could be loaded.
int SelectAction(const cellui::tRect& rect, uint16_t first_id, int count, int value,
                 const tSelMask& mask);
// The allowed value at the 1-based list position; the first allowed value past the end, -1
// when nothing is allowed.
int Sel2Value(int position, const tSelMask& mask);
// The 0-based list position of an allowed value: the allowed values up to it, less one.
int Value2Sel(int value, const tSelMask& mask);

}  // namespace dialogs

#endif  // DIALOGS_POPUP_LISTS_H_

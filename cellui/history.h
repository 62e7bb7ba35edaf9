// Input histories: what was typed into input lines, per list, newest last, in one collection
// of the window system. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_HISTORY_H_
#define CELLUI_HISTORY_H_

#include <cstdint>
#include <string>

#include "core/collections.h"
#include "core/object_stream.h"
#include "core/sobject.h"

namespace cellui {

class tHistoryObject : public core::tSObject {
  VT_CLASS(tHistoryObject)
 public:
  tHistoryObject() = default;
  tHistoryObject(uint8_t id, std::string_view text) : Id(id), Text(text.substr(0, 255)) {}
  int16_t StoreID() const override { return 10011; }
  // Stored form: Id (1), then the text as a short string (a single 0 when empty).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;

  uint8_t Id = 0;
  std::string Text;
};

// Makes the collection when there is none and empties it.
void InitHistory();
void DoneHistory();
void ClearHistory();
void HistoryAdd(uint8_t id, std::string_view text);
void HistoryDelete(uint8_t id, std::string_view text);
int HistoryCount(uint8_t id);
// The index-th entry of the list from the newest (0); empty when there is none.
std::string HistoryStr(uint8_t id, int index);
// 0xFFFF, then the collection as an object.
void StoreHistory(core::tStream& s);
// Also reads the older layout: a byte size, then the entries.
void LoadHistory(core::tStream& s);
// The collection; null outside InitHistory and DoneHistory.
core::tCollection* HistoryCollection();

}  // namespace cellui

#endif  // CELLUI_HISTORY_H_

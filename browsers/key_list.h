// The list the browser dialogs pick and order fields with: one key element per field of the
// browsed record, with its display text and a short information column the dialogs read and
// write (a mark, the sort direction). The viewer searches by typing, scrolls sideways and,
// with Shift held, carries the focused element along.
#ifndef BROWSERS_KEY_LIST_H_
#define BROWSERS_KEY_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"

namespace dblayer {
class tIARecord;
}

namespace browsers {

// Parts of a merged record a field may belong to.
enum : uint16_t { kPartOwn = 1, kPartJoined = 2 };
// The field flag of a key field.
inline constexpr uint32_t kFieldKey = 0x2000;
// Broadcasts to the viewer's owner: the focused element changed (Info: the element) and an
// operation radio button changed (Info: the button).
inline constexpr uint16_t cmKeyElemFocused = 2787;
inline constexpr uint16_t cmOperButtonChanged = 2788;

struct tKeyElem {
  uint16_t Field = 0;
  std::string Text;
  uint32_t Flags = 0;
  uint16_t Part = kPartOwn;
  std::string Info;  // the information column; empty until a width is set
};
using tKeyList = std::vector<tKeyElem>;

// The elements of the record's fields whose flags share a bit with `flags` and whose part
// shares a bit with `parts`, sorted by text (duplicates kept). Modes 2 and 3 put a mark in
// front of each text (character 9 and a blank for a key field, two blanks otherwise) and sort
// after it. Fields that hold secrets are never listed.
tKeyList GetKeyCollection(dblayer::tIARecord* record, uint32_t flags, uint16_t parts, uint8_t mode);

class tKeyListViewer : public cellui::tListViewer {
  VT_CLASS(tKeyListViewer)
 public:
  tKeyListViewer() = default;
  // Raises the logged EError of an uninitialised list without `elements`.
  tKeyListViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                 const tKeyList* elements);

  uint16_t DataSize() override { return 2; }
  // The focused element's field number.
  void GetData(void* rec) override;
  // Keeps the field number as the data target and focuses that field's element; the target
  // must outlive the viewer or be cleared with SetData(nullptr).
  void SetData(const void* rec) override;
  core::PString GetPalette() const override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void FocusItem(int16_t item) override;
  std::string GetText(int16_t item, int16_t max_len) override;

  void SetInfoLen(uint16_t width);
  std::string GetInfoStr(int index) const;
  void SetInfoStr(int index, std::string_view text);

  tKeyList Elements;
  uint16_t* DataTarget = nullptr;
  int16_t Offset = 0;
  int16_t MaxWidth = 0;  // the widest line: text, information column and 4
  bool Moving = false;
  uint16_t PaletteChoice = 0;  // 0 in a dialog, 1 in a pop-up window
  uint16_t InfoLen = 0;
  uint16_t SearchLen = 0;
  bool Searching = false;

 private:
  bool HorizontalKey(uint16_t key);
  void Search(uint16_t key);
};

// A radio button of a dialog's operation choice: tells its owner of every change.
class tOperRadioButton : public dialogs::TInputRadioButton {
  VT_CLASS(tOperRadioButton)
 public:
  using dialogs::TInputRadioButton::TInputRadioButton;
  void Press(int item) override;
  void MovedTo(int item) override;
};

}  // namespace browsers

#endif  // BROWSERS_KEY_LIST_H_

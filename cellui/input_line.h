// The one-line text input of dialogs: editing keys, a selection, horizontal scrolling and the
// two clipboards. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_INPUT_LINE_H_
#define CELLUI_INPUT_LINE_H_

#include <cstdint>
#include <string>

#include "cellui/views.h"

namespace cellui {

inline constexpr const char* kEvInputInsertData = "5VYZU284";
inline constexpr const char* kEvInputSetString = "BQX0BWT1F";
// The name of the program's clipboard among the export targets.
inline constexpr const char* kClipboardTargetName = "~Б~уфер обмена";
// The object message that asks an input line for its text (see tInputLine::DispatchById).
inline constexpr uint16_t kMsgInputLineData = 523;

struct tEvent_InputInsertDataFromString {
  std::string Text;
};
struct tEvent_InputSetString {
  std::string Text;
};

// Whether Ctrl+C and Ctrl+V reach the system clipboard (the project's "РазрБуфWin").
bool& WinClipboardAllowed();

class tInputLine : public tView {
  VT_CLASS(tInputLine)
 public:
  tInputLine();
  tInputLine(const tRect& bounds, int max_length);
  // The designer's new line: 10 cells wide, 255 characters.
  static tInputLine* tCreate();
  int16_t StoreID() const override { return 11; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;
  // Message 523 asks for the text itself: Extra gets the address of Data.
  void DispatchById(core::tMessage& message) override;
  uint16_t DataSize() override { return uint16_t(MaxLength + 1); }
  // A short string: length byte, then the characters, zero-filled to DataSize.
  void GetData(void* rec) override;
  // Takes a short string; a text longer than MaxLength is cut.
  void SetData(const void* rec) override;
  virtual void DoInsertDataFromString(const std::string& text);
  virtual void DeleteSelect();

  std::string fGetData() const { return Data; }
  void fSetData(std::string_view text);
  void SetMaxLen(int n);
  void SelectAll(bool enable);
  bool CanScroll(int delta) const;
  void InsertDataFromString(const std::string& text);

  std::string Data;
  uint16_t MaxLength = 0;
  uint16_t CursorPos = 0;
  uint16_t FirstVisible = 0;
  uint16_t SelectionStart = 0;
  uint16_t SelectionEnd = 0;

 private:
  void DefaultInsert(core::tEventCall& call);
  void SetStringHandler(core::tEventCall& call);
  void InstallHandlers();
  int PosAt(const TEvent& e) const;
  void CopyToProgramClipboard();
  void PasteFromProgramClipboard();
};

// Sets the text of whatever control answers "BQX0BWT1F".
void InputSetString(core::tSObject* object, const std::string& text);

}  // namespace cellui

#endif  // CELLUI_INPUT_LINE_H_

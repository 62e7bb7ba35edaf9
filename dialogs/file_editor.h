// Editors with a purpose: the stream editor whose buffer grows and shrinks in 4 KB steps, the
// file editor whose saves never lose the old file, and the memo bound to a dialog's data.
#ifndef DIALOGS_FILE_EDITOR_H_
#define DIALOGS_FILE_EDITOR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dialogs/editor.h"

namespace dialogs {

// Sent to the editor's own list: a byte "failed" (initially 0) a handler sets.
inline constexpr const char* kEvEditorSave = "3WW61CDBL";
// Sent to the editor's own list: a 16-bit answer (initially 13): 11 cancel, 12 save, 13 discard.
inline constexpr const char* kEvEditorAskSave = "9827FXFOX";
// Sent by SaveFile to the editor's own list: a byte "failed"; the default writes the file.
inline constexpr const char* kEvEditorSaveFile = "DUL5R4CCH";
// Dialog broadcasts: store the data, reload it.
enum : uint16_t { cmStoreData = 522, cmReloadData = 43908 };

class tStreamEditor : public tAdvEditor {
  VT_CLASS(tStreamEditor)
 public:
  tStreamEditor();
  tStreamEditor(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll,
                cellui::tScrollBar* v_scroll, cellui::tIndicator* indicator);
  bool SetBufSize(uint32_t size) override;
  void InitBuffer() override;
  void HandleEvent(cellui::TEvent& e) override;
  bool Valid(uint16_t command) override;
  void UpdateCommands() override;
  // The editor's items with "~С~охранить" after the undo item.
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu) override;
  // A text over 65,520 bytes or kMaxEditorLines lines raises an error naming `name` and
  // leaves the editor as it was; without room the text is empty.
  void LoadFromStream(core::tStream& s, std::string_view name);
  void SaveToStream(core::tStream& s);
  bool Save();
};

// The export a file save is logged as: the file written, when, and whether it worked.
class tFileSaveExport : public cellui::tDummyExport {
  VT_CLASS(tFileSaveExport)
 public:
  int32_t StartTime = 0;  // milliseconds since midnight when the save began
  int32_t FileTime = 0;   // DOS date and time of the saved file
  uint8_t Success = 1;
  uint8_t Kind = 4;       // a file
};

class TFileEditor : public tStreamEditor {
  VT_CLASS(TFileEditor)
 public:
  TFileEditor();
  TFileEditor(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
              cellui::tIndicator* indicator, std::string_view file_name);
  int16_t StoreID() const override { return 72; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  void UpdateCommands() override;
  // Answers the import name: the file's name in capitals.
  void DispatchById(core::tMessage& m) override;
  // The stream editor's items with "Со~х~ранить как ..." after the save item.
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu) override;
  virtual bool SaveAs();

  // A missing file opens an empty text under its name; the file appears on the first save.
  void LoadFile();
  bool SaveFile();
  bool StartSaving();
  void FinishSaving(bool success);
  void CancelSaving();
  void SetDisableSaveAs(bool disable) { DisableSaveAs = disable; }

  ~TFileEditor() override;
  int16_t SavingDepth = 0;
  // Open while a save runs: the export it is logged as, and the export log that holds it.
  tFileSaveExport* SaveExport = nullptr;
  cellui::tAbsExportProtocoler* Protocoler = nullptr;
  std::string StartName;
  bool DisableSaveAs = false;
  std::string FileName;

 private:
  void InstallHandlers();
  void OnSave(core::tEventCall& call);
  void OnAskSave(core::tEventCall& call);
  void DefaultSaveFile(core::tEventCall& call);
  // Writes a new file beside the target, syncs it, keeps the old one as ".BAK" when asked and
  // puts the new one in its place. A file the user may not write is refused first (the
  // open's error, access denied). A failure raises the file stream's error and leaves the
  // file and its ".BAK" as they were.
  void WriteFile();
};

// Menu additions of the saving editors: "~С~охранить" (F2, command 80, help 468) after the item
// of command 23; "Со~х~ранить как ..." (command 81, help 469) after the item of 80, else of 23.
// An item list without the anchor is returned as it was. Both answer the list's head.
cellui::TMenuItem* AddToMenu_Save(cellui::TMenuItem* menu);
cellui::TMenuItem* AddToMenu_SaveAs(cellui::TMenuItem* menu);

// The memo of a dialog: edits a data block of buffer-size bytes.
class TMemo : public tAdvEditor {
  VT_CLASS(TMemo)
 public:
  TMemo();
  TMemo(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
        cellui::tIndicator* indicator, uint16_t buffer_size, uint8_t* data);
  int16_t StoreID() const override { return 71; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  uint16_t DataSize() override { return uint16_t(BufSize + 2); }
  void GetData(void* rec) override;
  void SetData(const void* rec) override;
  // The text of the data block: up to its zero byte, trailing blanks dropped.
  void LoadData();
  void StoreData();

  uint8_t* Data = nullptr;
  // The title of the expanded window.
  std::string ExpandTitle;
  // Opens the text in a window of its own (F5); the memo shows what was last saved there.
  void Expand();

 private:
  friend void PrepareMemo(core::tEventCall& call);
  void AddExpandItem(core::tEventCall& call);
};

// The application's handler of an editor's first draw: a memo in a dialog learns its window
// title from its label, its status line and the local menu's item that expands it.
void PrepareMemo(core::tEventCall& call);

// The memo's text in a window of its own: Esc closes, F2 saves into the data block; closing a
// changed text asks (11 stays, 12 saves, 13 discards).
class tExpandedMemo : public TMemo {
  VT_CLASS(tExpandedMemo)
 public:
  using TMemo::TMemo;
  int16_t StoreID() const override { return 0; }
  void HandleEvent(cellui::TEvent& e) override;

 private:
  void CloseWindow();
};

inline constexpr uint16_t cmExpandMemo = 13001;

// A window holding a file editor; its title follows the file's name.
class TEditWindow : public cellui::tWindow {
  VT_CLASS(TEditWindow)
 public:
  TEditWindow();
  TEditWindow(const cellui::tRect& bounds, std::string_view file_name, int16_t number);
  int16_t StoreID() const override { return 74; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;

  TFileEditor* Editor = nullptr;
};

// Asks the application for an editing window: the window (filled in by a handler), the name.
inline constexpr const char* kEvOpenEditor = "BV4I7FBU9";
struct tEvent_OpenEditor {
  cellui::tView* Window = nullptr;
  std::string FileName;
};
// Checks the path, gets a window for it (a TEditWindow unless a handler made another) and puts
// it on the desktop, hidden unless visible. The window, or null.
cellui::tView* OpenEditor(std::string_view file_name, bool visible);

// The open database's directory while files in it are hidden from the editors; empty (the
// default) lets every path through.
using tDbDirHook = std::function<std::string()>;
tDbDirHook& HiddenDatabaseDir();
// Raises EError "Доступ к файлам в каталоге БД запрещен." when the path lies in the hidden
// database directory. Paths are compared resolved (".", "..", repeated slashes) and by whole
// components, so "/db2" is not inside "/db".
void CheckPathInDBDir(std::string_view path);

}  // namespace dialogs

#endif  // DIALOGS_FILE_EDITOR_H_

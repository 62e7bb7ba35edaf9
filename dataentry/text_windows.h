// The windows every text of the shell opens in: the filtered viewer over any stream and the
// editor of a file, each switching in place to the other over the same file (Ctrl+W).
#ifndef DATAENTRY_TEXT_WINDOWS_H_
#define DATAENTRY_TEXT_WINDOWS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "dialogs/file_editor.h"
#include "dialogs/text_viewer.h"

namespace dataentry {

inline constexpr uint16_t cmViewerFilter = 46748;
inline constexpr uint16_t cmChangeOpenMode = 46749;
inline constexpr uint16_t kbCtrlA = 7681;
inline constexpr uint16_t kbCtrlW = 4375;
// The largest file the editor takes; a larger one opens in the viewer.
inline constexpr int64_t kMaxEditFileSize = 65520;

// Sent to the window whose view changes mode; the default makes the other view.
inline constexpr const char* kEvChangeOpenMode = "I6EHSHA4H";
struct tEvent_ChangeOpenMode {
  cellui::tGroup* Window = nullptr;
  cellui::tView* OldView = nullptr;
  cellui::tView* NewView = nullptr;
};

inline constexpr const char* kMsgCannotEdit =
    "Нельзя открыть для редактирования файл %s. Файл будет открыт для просмотра";

// The viewer's filter: the print markup's commands removed (core::FilterString), then "#" and
// one to three digits of a code 1-255 turned into that character.
std::string FilterMarkup(std::string_view line);

// The shell's text viewer with the markup filter and the switch to editing. Stored form: the
// text viewer's, then a versioned block (version 1): the filter flag and the hidden-switch
// flag, a byte each. The older form holds one byte, the filter flag, in place of the block.
class tFTextBrowser : public dialogs::TTextBrowser {
  VT_CLASS(tFTextBrowser)
 public:
  tFTextBrowser();
  // Takes the stream over. The filter is on unless the configuration's "ИспФильтр"
  // ("Показывать спец. символы") is set.
  tFTextBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                core::tStream* stream);
  int16_t StoreID() const override { return 2371; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* menu) override;
  void Filter(std::string_view raw, std::string& text) override;
  // Turns the filter over and redraws.
  void ChangeFilter();

  bool FilterOn = true;
  bool HideEditSwitch = false;
};

// The file editor whose window shows the file's name and that switches back to viewing.
// Stored as the file editor is, under its own number.
class tSFileEditor : public dialogs::TFileEditor {
  VT_CLASS(tSFileEditor)
 public:
  tSFileEditor();
  tSFileEditor(const cellui::tRect& bounds, cellui::tScrollBar* h_scroll, cellui::tScrollBar* v_scroll,
               cellui::tIndicator* indicator, std::string_view file_name);
  int16_t StoreID() const override { return 2373; }
  void Load(core::tStream& s) override;
  const std::string& GetSFileName() const { return SFileName; }
  // Keeps the name and makes it the window's title ("Без имени" for none).
  void SetSFileName(std::string_view name);
  // Saves under a name asked of the editor's dialog; the editor then edits that file.
  bool SaveAs() override;

  std::string SFileName;
};

// The editor's switch to viewing: "Режим просмотра" (Ctrl+W) in its local menu; lives and dies
// with the editor.
class tehChangeOpenMode : public core::tSObject {
  VT_CLASS(tehChangeOpenMode)
 public:
  tehChangeOpenMode() = default;
  explicit tehChangeOpenMode(dialogs::TFileEditor* editor);

  dialogs::TFileEditor* Editor = nullptr;

 private:
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
};

// A dialog over the desktop with a tFTextBrowser of the stream (taken over) inside.
cellui::tWindow* StreamViewWin(core::tStream* stream);
// 1 when the name is empty or names a regular file (not through a final symbolic link) of at
// most kMaxEditFileSize bytes; else 0.
int AvailableOpenMethod(std::string_view file_name);
// The editor window of the file; a file it cannot edit opens in the viewer with the message
// kMsgCannotEdit. Null when neither can be made (the error is shown).
cellui::tWindow* FileEditWin(std::string_view file_name);
// Asks to save a changed text (kind 4, kind 5 without a name); false when the user cancelled
// or the save failed.
bool SaveFileIfChanged(dialogs::TFileEditor& editor);
// Replaces the view (viewer or editor) inside its window by the other kind over its file.
void ChangeOpenMode(cellui::tGroup* window, cellui::tView* view);
void default_WindowChangeFileopenMode(core::tEventCall& call);

// Opens a file for reading, shared, without following a symbolic link in its last place and only
// when it is a regular file: a read-only stream, or the stream error naming the file.
core::tStream* OpenTextFileStream(std::string_view file_name);

// Registers the two stored classes under 2371 and 2373 (once per start of the object streams).
void RegisterTextWindowTypes();
// Registers the stored classes and answers the shell's window events ("5TF7CD4FL"
// with StreamViewWin, "BV4I7FBU9" with FileEditWin); DoneTextWindows takes the answers back.
void InitTextWindows();
void DoneTextWindows();

}  // namespace dataentry

#endif  // DATAENTRY_TEXT_WINDOWS_H_

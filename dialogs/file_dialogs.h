// File dialogs: choosing a file from a two-column list of files and directories with a name
// line, a history and an information pane; choosing a directory from a tree; the ready calls
// that ask for a file to open or to save and that find the nearest existing directory. Names
// are the system's (CP866, "\" separators, drive letters) and reach the disk through the
// platform's path mapping.
#ifndef DIALOGS_FILE_DIALOGS_H_
#define DIALOGS_FILE_DIALOGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/collections.h"
#include "core/files.h"

namespace dialogs {

enum : uint16_t {
  cmFileOpen = 361,
  cmFileReplace = 362,
  cmFileClear = 363,
  cmFileInit = 364,
  cmChangeDir = 365,
  cmRevert = 366,
  cmFileFocused = 102,  // broadcast: a file entry was focused, info = its core::TSearchRec
};

// Option bits of TFileDialog.
enum : uint16_t { fdOpenButton = 0x0001, fdHelpButton = 0x0010, fdNoLoadDir = 0x0100 };

inline constexpr const char* kMsgNoMemory = "Не хватает памяти для выполнения операции.";
inline constexpr const char* kDrivesEntry = "Устройство";

// Search records in the list's order: files, then directories, ".." last; names ignoring case
// (names differing only in case both kept).
class TFileCollection : public core::tSortedCollection {
  VT_CLASS(TFileCollection)
 public:
  TFileCollection() : core::tSortedCollection(16, 16) { SetDuplicates(true); }
  void FreeItem(void* item) override;
  // Keys and items are search records.
  int Compare(const void* key1, const void* key2) override;
  core::TSearchRec* Rec(int index) { return static_cast<core::TSearchRec*>(At(index)); }
};

class TFileList : public cellui::tSortedListBox {
  VT_CLASS(TFileList)
 public:
  TFileList() = default;
  TFileList(const cellui::tRect& bounds, cellui::tScrollBar* bar);
  int16_t StoreID() const override { return 62; }
  // The entries are read from the disk, never stored.
  void Store(core::tStream& s) override { cellui::tListViewer::Store(s); }
  void Load(core::tStream& s) override { cellui::tListViewer::Load(s); }
  std::string GetText(int16_t item, int16_t max_len) override;
  void FocusItem(int16_t item) override;
  void HandleEvent(cellui::TEvent& e) override;
  uint16_t DataSize() override { return 0; }
  void GetData(void*) override {}
  void SetData(const void*) override;
  // Reads the files matching the wildcard (a path ending in a pattern), the subdirectories and
  // "..". A list that would pass MaxEntries stops there with the out-of-memory message and
  // keeps what was read.
  void ReadDirectory(std::string_view wildcard);
  core::TSearchRec* Focused();
  // Typed letters find a file; with Shift held (or "." and "..") a directory.
  int SearchIndex(const std::string& wanted, uint16_t shift_state) override;

  // The most entries the list holds (its index is 16-bit).
  int MaxEntries = core::kMaxCollectionSize;
};

class TFileInputLine : public cellui::tInputLine {
  VT_CLASS(TFileInputLine)
 public:
  TFileInputLine() = default;
  TFileInputLine(const cellui::tRect& bounds, int max_length);
  int16_t StoreID() const override { return 68; }
  void HandleEvent(cellui::TEvent& e) override;
};

class TFileInfoPane : public cellui::tView {
  VT_CLASS(TFileInfoPane)
 public:
  TFileInfoPane() = default;
  explicit TFileInfoPane(const cellui::tRect& bounds);
  int16_t StoreID() const override { return 63; }
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;

  core::TSearchRec Entry;
};

class TFileDialog : public cellui::tDialog {
  VT_CLASS(TFileDialog)
 public:
  TFileDialog() = default;
  TFileDialog(std::string_view wildcard, std::string_view title, std::string_view input_label,
              uint16_t options, uint8_t history_id, std::string_view button_text = {});
  int16_t StoreID() const override { return 64; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  bool Valid(uint16_t command) override;
  uint16_t DataSize() override { return 80; }
  void GetData(void* rec) override;
  // A text with "?" or "*" re-reads the list with it.
  void SetData(const void* rec) override;
  std::string GetFileName();
  void ReadDirectory();

  TFileInputLine* FileName = nullptr;
  TFileList* FileList = nullptr;
  std::string WildCard;
  std::string Directory;  // ends with "\"
  uint8_t HistoryId = 0;

 private:
  bool CheckDirectory(const std::string& directory);
};

// The directory tree: each entry a text shown and the directory it stands for.
class TDirListBox : public cellui::tListBox {
  VT_CLASS(TDirListBox)
 public:
  TDirListBox() = default;
  TDirListBox(const cellui::tRect& bounds, cellui::tScrollBar* bar);
  int16_t StoreID() const override { return 66; }
  void Store(core::tStream& s) override { cellui::tListViewer::Store(s); }
  void Load(core::tStream& s) override { cellui::tListViewer::Load(s); }
  std::string GetText(int16_t item, int16_t max_len) override;
  bool IsSelected(int16_t item) override { return item == Cur; }
  void HandleEvent(cellui::TEvent& e) override;
  uint16_t DataSize() override { return 0; }
  void GetData(void*) override {}
  void SetData(const void*) override {}
  void NewDirectory(std::string_view directory);
  std::string DirOf(int16_t item) const;

  std::vector<std::pair<std::string, std::string>> Entries;
  int16_t Cur = 0;
};

class TChDirDialog : public cellui::tDialog {
  VT_CLASS(TChDirDialog)
 public:
  TChDirDialog();
  int16_t StoreID() const override { return 67; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;
  bool Valid(uint16_t command) override;
  uint16_t DataSize() override { return 0; }
  void GetData(void*) override {}
  void SetData(const void*) override {}

  cellui::tInputLine* DirInput = nullptr;
  TDirListBox* DirList = nullptr;
  cellui::tButton* OkButton = nullptr;
  cellui::tButton* ChDirButton = nullptr;

 private:
  void SetUpDialog();
  void Show(const std::string& directory);
};

struct TSaveDialogParams {
  std::string ButtonText = "~С~охранить";
  bool AskReplace = true;
};
inline TSaveDialogParams DefaultSaveDialogParams() { return {}; }

// The current directory in the system's spelling, ending with "\".
std::string CurrentSysDirectory();
// The name made whole against `directory` (ending with "\"): "." and ".." resolved.
std::string ExpandFileName(std::string_view name, std::string_view directory);
bool ChooseFileName(std::string_view path, std::string_view title, uint8_t history_id,
                    std::string& name, std::string_view button_text, uint16_t help_ctx);
bool OpenDialog(std::string_view title, std::string_view path, uint8_t history_id,
                std::string& name, std::string_view button_text = {}, bool must_exist = true,
                uint16_t help_ctx = 0);
bool SaveDialog(std::string_view title, std::string_view path, uint8_t history_id,
                std::string& name, const TSaveDialogParams& params = DefaultSaveDialogParams(),
                uint16_t help_ctx = 0);
// The path, or its nearest existing parent, ending with "\"; empty when no part exists.
void ChooseExistDir(std::string_view path, std::string& directory);

}  // namespace dialogs

#endif  // DIALOGS_FILE_DIALOGS_H_

// The code-table browser: the selecting browser over a codifier table, its records sorted by
// code and shown as a tree. The code column and the meaning column may be indented by level and
// may carry a picture, "[+]" for a node whose heirs are hidden, "[-]" for one whose heirs are
// shown and "[ ]" for a leaf. The user adds and removes heirs (grey "+", "-", "*", "/"), goes to
// the ancestor (Backspace), fixes the tree to the part under one root, chooses how the tree is
// drawn and renumbers the codes without gaps.
//
// Stored form: the selecting browser's form, then a versioned block of version 0 holding the
// picture mode, the indent flags, the fix mode (one byte each), the code length L (one byte) and
// the root code (L bytes). A form without the block has one byte there instead.
#ifndef BROWSERS_CODE_BROWSER_H_
#define BROWSERS_CODE_BROWSER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/sel_browser.h"
#include "dialogs/dialog_cont.h"

namespace dblayer {
class tCode;
}

namespace browsers {

inline constexpr int16_t kIdCodeBrowser = 329;
inline constexpr uint8_t kCodeBrowserVersion = 0;

// Picture modes.
enum : uint8_t { cpNone = 0, cpOnCode = 1, cpOnMeaning = 2 };
// Indent flags.
enum : uint8_t { ciCode = 1, ciMeaning = 2 };
// State flags of the code browser.
enum : uint8_t {
  cfFixDialog = 1,    // the fix dialog is open
  cfEditRunning = 2,  // a record edit is running
  cfLoading = 4,      // the browser is being loaded
  cfNoFixItem = 8,    // the local menu does not offer fixing the tree
};

// Commands of the code browser.
enum : uint16_t {
  cmCodeAllHeirs = 65504,
  cmCodeDirectHeirs = 65505,
  cmCodeLeaves = 65506,
  cmCodeRemoveHeirs = 65507,
  cmCodeAncestor = 65508,
  cmCodeViewOptions = 65509,
  cmCodeFixTree = 65510,
  cmCodeDefragment = 65511,
};
// Keys of the code browser (scan code high, character low).
enum : uint16_t {
  kKeyGreyPlus = 0x4E2B,
  kKeyGreyMinus = 0x4A2D,
  kKeyGreyStar = 0x372A,
  kKeyGreySlash = 0x352F,
  kKeyBackSpace = 0x0E08,
  kKeyCtrlG = 0x2207,
  kKeyCtrlA = 0x1E01,
};
// What Select adds or removes around the current record's code.
enum : int { csDirectHeirs = 1, csAllHeirs = 2, csLeaves = 3, csRemoveHeirs = 4 };

inline constexpr const char* kAskDefragment = "Выполнить дефрагментацию кодов в таблице?";

// The dialogs the code browser opens; tests and programs may replace them.
struct tCodeBrowserDialogs {
  // The view options: the indent flags and the picture mode, changed in place; false when
  // cancelled.
  std::function<bool(uint8_t& indent, uint8_t& picture)> Options;
  // Fixing the tree: the root code (code length bytes) and the fix mode, changed in place;
  // false when cancelled.
  std::function<bool(class tCodeBrowser* browser, std::vector<uint8_t>& root, uint8_t& mode)> Fix;
  // The yes/no question before renumbering the codes.
  std::function<bool(const std::string& question)> Confirm;
};
tCodeBrowserDialogs& CodeBrowserDialogs();
// Puts the dialogs given (those set) in force for its life.
class ScopedCodeBrowserDialogs {
 public:
  explicit ScopedCodeBrowserDialogs(const tCodeBrowserDialogs& dialogs);
  ~ScopedCodeBrowserDialogs();
  ScopedCodeBrowserDialogs(const ScopedCodeBrowserDialogs&) = delete;
  ScopedCodeBrowserDialogs& operator=(const ScopedCodeBrowserDialogs&) = delete;

 private:
  tCodeBrowserDialogs saved_;
};

class tCodeBrowser : public tZnSBrowser {
  VT_CLASS(tCodeBrowser)
 public:
  tCodeBrowser();
  // The selecting browser over the codifier table (taken), the whole tree shown.
  tCodeBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
               dblayer::tTable* table);
  ~tCodeBrowser() override;
  int16_t StoreID() const override { return kIdCodeBrowser; }
  // The recovery narrowed to the fixed part of the tree.
  void AfterConstruction() override;
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void DispatchById(core::tMessage& message) override;
  void EditRec(uint16_t operation, uint16_t flags) override;
  cellui::TMenuItem* BuildMenuStep(cellui::TMenuItem* next) override;
  void FormBufStr(int32_t line, int first, int last, std::string& text) override;
  std::string GetColStr(int column) override;
  // A tree column no wider than its indent and picture is refused.
  void SetColSize(int column, int width) override;

  // Sorts by code, makes the root and work codes, finds the meaning field and (unless loading)
  // shows the picture and the indent on the meaning column.
  void PrepareBrw();
  // Widens or narrows the code and meaning columns for the indent and picture switched.
  void InitVisibleMode(uint8_t indent, uint8_t picture);
  bool MustIndent(uint16_t field) const;
  bool MustPicture(uint16_t field) const;
  // Everything drawn again from the table's rows.
  void ResetFromTable();
  // Only the part of the tree under `code` that the mode names is shown from now on.
  void FixNode(const uint8_t* code, uint8_t mode);
  // Adds or removes the heirs of the current record (csDirectHeirs ... csRemoveHeirs).
  void Select(int kind);
  using tZnSBrowser::Select;
  // The owner of the current record is shown and the cursor put on it, unless it lies above
  // the root.
  void GoToAncestor();
  // The smallest width of a column of the field under the current modes (0: no limit).
  int TreeMinWidth(uint16_t field) const;
  dblayer::tCode* Codifier() const;
  uint8_t CodeLength() const;
  std::vector<uint8_t> Root() const;

  uint8_t PictureMode = cpNone;
  uint8_t IndentFlags = 0;
  uint8_t FixMode = 4;
  uint8_t CodeFlags = 0;
  uint8_t* RootCode = nullptr;  // code length bytes (NewCode)
  uint8_t* WorkCode = nullptr;  // the code of the record last formed
  uint8_t NodeByte = 0;         // its service byte
  uint16_t MeaningField = 0;
  int32_t ReadAhead = -1;  // the row read ahead for the next line; -1: none

 private:
  void FixedRecovery(core::tEventCall& call);
  bool RunCodeCommand(uint16_t command);
  bool PictureClick(cellui::TEvent& e);
  void OptionsDialog();
  void FixDialog();
  void Defragment();
  void FreeCodes();
  int cell_picture_ = -1;  // where GetColStr put the picture's inner character; -1: none
};

// The view options "Установки": whether the code and the meaning column are indented, and
// which one carries the picture.
class tCodeOptionsDialog : public dialogs::tDialogCont {
  VT_CLASS(tCodeOptionsDialog)
 public:
  tCodeOptionsDialog(uint8_t indent, uint8_t picture);
  uint8_t Indent() const;
  uint8_t Picture() const;

  cellui::tCheckBoxes* IndentBoxes = nullptr;
  cellui::tRadioButtons* PictureButtons = nullptr;
};

// Fixing the tree, "Фиксировать": the root code through a cell's input (CellInputFactory, which
// the data-entry layer replaces; edited in a record of its own), the reference pick of the
// meaning field bound to it when there is one, and which part of the tree under the root is
// shown.
class tCodeFixDialog : public dialogs::tDialogCont {
  VT_CLASS(tCodeFixDialog)
 public:
  tCodeFixDialog(tCodeBrowser* browser, const std::vector<uint8_t>& root, uint8_t mode);
  ~tCodeFixDialog() override;
  std::vector<uint8_t> RootCode() const;
  uint8_t Mode() const;

  cellui::tView* CodeInput = nullptr;
  cellui::tView* Pick = nullptr;
  cellui::tCheckBoxes* ModeBoxes = nullptr;

 private:
  dblayer::tSimTable* record_ = nullptr;  // owned: the record the input edits
  uint16_t code_field_ = 0;
  uint8_t code_length_ = 0;
};

}  // namespace browsers

#endif  // BROWSERS_CODE_BROWSER_H_

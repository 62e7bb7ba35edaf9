// The container dialog that accepts only when every control agrees and lets its typed inputs
// write back, the multi-page dialog built on it, and the small password dialog. Included by
// dialogs/dialogs.h; use that header.
//
// Acceptance (command 10): Valid(520) of every control; then broadcast 522 (write back) and
// 524 (written); a failure inside 524 broadcasts 43908 (reload) and passes on.
#ifndef DIALOGS_DIALOG_CONT_H_
#define DIALOGS_DIALOG_CONT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"

namespace dialogs {

class tDialogCont : public cellui::tDialog {
  VT_CLASS(tDialogCont)
 public:
  tDialogCont() = default;
  tDialogCont(const cellui::tRect& bounds, std::string_view title);
  int16_t StoreID() const override { return 210; }
  void HandleEvent(cellui::TEvent& e) override;
  // The whole check before acceptance: Valid(520).
  virtual bool WorkMitExit();
};

// A dialog whose controls lie on numbered pages below one another, one page shown at a time.
// All page views are subviews; a view on page p (from 1) sits (p - 1) x Height below its given
// top while page 1 is shown, and showing a page moves every page view by multiples of Height.
class tMultiDialog : public tDialogCont {
  VT_CLASS(tMultiDialog)
 public:
  tMultiDialog() = default;
  tMultiDialog(const cellui::tRect& bounds, std::string_view title);
  int16_t StoreID() const override { return 2374; }
  void Done() override;
  void Store(core::tStream& s) override;
  // Reads exactly what Store writes; references that do not name a subview become empty.
  void Load(core::tStream& s) override;
  bool Valid(uint16_t command) override;
  void HandleEvent(cellui::TEvent& e) override;
  void SetCurrent(cellui::tView* view, int mode) override;

  // Puts `view` on `page` (from 1; 0 inserts nothing). The dialog owns the view.
  void MultiInsert(cellui::tView* view, int page);
  // Shows `page` (from 0); with `remember`, the focus of the page left is kept for it.
  void GetNextPage(int page, bool remember);
  void SelectNextInPage(bool forwards);
  // The first subview whose top lies above `limit` and that refuses Valid(command).
  cellui::tView* ValidSizeRel(uint16_t command, int limit);
  // The page (from 0) a subview lies on now.
  int PageOf(const cellui::tView* view) const;

  uint8_t Paging = 0;
  cellui::tScrollBar* PageBar = nullptr;
  cellui::tIndicator* PageIndicator = nullptr;
  // Indexed by page from 1; entry 0 unused.
  std::vector<cellui::tView*> PageFocus;
  uint16_t PageCount = 0;
  uint16_t CurrentPage = 0;
  std::vector<cellui::tView*> PageViews;

 private:
  void MakePageBar();
  void ShowPageState();
};

// The one-field password dialog: the field shows "X" for every character.
tDialogCont* MakeMyDialog(int max_length, std::string_view title, std::string_view text,
                          std::string_view label);
// False for a null dialog; otherwise runs it on the desktop over `text` (emptied first, a
// short string of up to 255 characters) and answers whether it ended with 10.
bool ExecDialog(cellui::tDialog* dialog, std::string& text);

// Answers whether an entered password is the right one.
using tPasswordCheck = std::function<bool(std::string_view entered)>;
// Asks until the check agrees or the user cancels; a wrong entry shows the label followed by
// " введен неверно". True when the last entry was right. `max_length` at least 11.
bool InputPassWord(const tPasswordCheck& check, int max_length, std::string_view title,
                   std::string_view text, std::string_view label);
// The same against a password the caller holds in clear.
bool InputPassWord(std::string_view expected, std::string_view title, std::string_view text,
                   std::string_view label);

// A password to store: its Argon2id hash with a salt of its own, as libsodium writes it.
std::string PasswordHash(std::string_view password);
// Compares without an early end, so that the time taken tells nothing of where texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
// A check against a stored hash made by PasswordHash.
tPasswordCheck PasswordVerifier(std::string stored_hash);

}  // namespace dialogs

#endif  // DIALOGS_DIALOG_CONT_H_

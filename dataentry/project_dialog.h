// The project's record dialog changer: every step routed through a named event, the record card
// from the project's form templates (the plain dialog when the project gives none), the post
// loop that shows the card again after a refused post, and the dialog of a compound-key clash
// that lets the user go to the clashing record, duplicate anyway, or go back to the card.
#ifndef DATAENTRY_PROJECT_DIALOG_H_
#define DATAENTRY_PROJECT_DIALOG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataentry/defendant.h"
#include "dataentry/dialog_changer.h"
#include "dataentry/joint.h"
#include "dataentry/project_changer.h"
#include "dialogs/dialogs.h"

namespace browsers {
class tZnBrowser;
}

namespace dataentry {

// Routed steps of the card (data: tEvent_PrjStep).
inline constexpr const char* kEvIcPred = "KCHPE9YSG";
inline constexpr const char* kEvIcBuild = "I095W8YO";
inline constexpr const char* kEvIcChange = "KP93KGH28";
inline constexpr const char* kEvIcPost = "L20HQMZC0";
inline constexpr const char* kEvIcPostOnce = "GH9YBTPO4";
inline constexpr const char* kEvIcError = "URNC2R8G";
inline constexpr const char* kEvIcCreateForm = "58UZPQOW";
inline constexpr const char* kEvAppCreateForm = "CM1A3NKCV";
inline constexpr const char* kEvAppBuildSchema = "BWIHRAJTB";
inline constexpr const char* kEvAppSchemaBuilt = "C99VXH233";
// The factory's events on the application (data: tEvent_CreateDialogChanger).
inline constexpr const char* kEvIcSupply = "AU8B8R0ZZ";
inline constexpr const char* kEvIcCreate = "B6ZPEXJ9R";
inline constexpr const char* kEvIcMade = "BJR3L41JJ";

struct tEvent_PrjStep {
  int16_t Operation = 0;
  uint8_t Refused = 0;
};
class ticProject;
// The card's templates: handlers insert their items into the schema.
struct tEvent_CreateForm {
  ticProject* Changer = nullptr;
  int16_t Operation = 0;
  dialogs::tVTSchema* Schema = nullptr;
  uint8_t Refused = 0;
};
struct tEvent_CreateDialogChanger {
  dblayer::tData_Changer* DataChanger = nullptr;
  dialogs::tRecordChanger* Changer = nullptr;
  uint8_t Refused = 0;
};

// Options.
enum : uint8_t { kIoComplete = 0x01, kIoTechInfo = 0x02, kIoRemoveCancelled = 0x04 };
// Post results.
enum : uint8_t { kPrPosted = 0, kPrShowAgain = 1, kPrRetry = 2, kPrGiveUp = 3 };
// The clash dialog's commands.
enum : uint16_t { kCmGoTo = 12000, kCmDuplicate = 12001 };

class ticProject : public tDialog_Changer {
  VT_CLASS(ticProject)
 public:
  explicit ticProject(dblayer::tData_Changer* changer);
  void Done() override;

  bool pred_Change_Rec(int op) override;
  bool build_Dialog(int op) override;
  bool Change_Rec(int op) override;
  bool post_Change_Rec(int op) override;
  bool PostCancel(int op) override;

  virtual void CloseForm();
  virtual bool CustomDialog(int op);
  virtual bool BuildSchema(int op);
  virtual bool BuildDialog(int op);
  virtual bool ReInstall();
  void HandleChangerError();
  // The plain dialog with the dialog-building mode of the card.
  bool StandardDialog(int op);
  // The block of technical information at the end of the card (edit and view only).
  void SetTechInfo(int op);
  // Moves the items built into the page master to a last page of the card.
  void SetLastPage();

  uint8_t Options() const { return options_; }
  void SetOptions(uint8_t options) { options_ = options; }
  int32_t JumpTarget() const { return jump_; }
  uint8_t PostResult() const { return post_result_; }
  dialogs::tVTSchema* Schema() const { return schema_; }
  tJoint* Joint() const { return joint_.get(); }

 private:
  void DefaultPred(core::tEventCall& call);
  void DefaultBuild(core::tEventCall& call);
  void DefaultChange(core::tEventCall& call);
  void DefaultPost(core::tEventCall& call);
  void DefaultPostOnce(core::tEventCall& call);
  void DefaultError(core::tEventCall& call);
  bool Step(const char* id, int op, const core::tEventHandler& def);
  // The clash dialog over the changer's compound data.
  void ClashDialog(tdcProject* changer);

  uint8_t dialog_shown_ = 0;
  int32_t jump_ = 0;
  uint8_t options_ = kIoComplete;
  uint8_t post_result_ = kPrPosted;
  dialogs::tVTSchema* schema_ = nullptr;
  dialogs::tVTSchema* page_master_ = nullptr;  // the technical block until SetLastPage
  // The card's table over the working record (owned).
  dblayer::tTable* card_table_ = nullptr;
  // The card's joined-table inputs; none when the card has none.
  std::unique_ptr<tJoint> joint_;
  // The names shown in the technical block, freed with the card.
  std::vector<std::unique_ptr<tfhDefendant>> defendants_;
};

// The clashing records in a framed browser with "Перейти к...", "Дублировать" (when allowed)
// and "Продолжить"; valid only when the browser was built (the browsers started).
class tRecListDialog : public dialogs::tDialogCont {
  VT_CLASS(tRecListDialog)
 public:
  tRecListDialog(int width, tCompaundData* clash, std::string_view title, int rows);
  void HandleEvent(cellui::TEvent& e) override;
  bool Valid(uint16_t command) override;
  // The physical number of the record under the cursor; 0 none or the record being changed.
  int32_t CurrentNumber() const;

 private:
  browsers::tZnBrowser* browser_ = nullptr;
  int32_t own_ = 0;
};
// The clash dialog's help context name.
inline constexpr const char* kHelpRecList = "9PA41TOJ5";

// Whether a card of the table offers its reports and exports: the table has an export code and
// the session may use RPT_MAIN and EXP_PRN.
bool NeedRrpExpButton(std::string_view table_name);
// The card's "Отчеты и экспорт" button.
inline constexpr uint16_t kCmReportsAndExport = 27484;
// Attaches the reports-and-export handler to a card that offers the button (the project
// services put theirs here); nothing is attached without one.
using tRptExpAttacher = std::function<void(ticProject* card)>;
tRptExpAttacher& RptExpHandlerHook();

// The factory of the record changers: "AU8B8R0ZZ", "B6ZPEXJ9R", "BJR3L41JJ" on the application.
dialogs::tRecordChanger* CreateIntChanger(dblayer::tTable* table);

}  // namespace dataentry

#endif  // DATAENTRY_PROJECT_DIALOG_H_

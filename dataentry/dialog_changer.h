// The dialog changer: the interactive side of one record change over a data changer. It checks
// the user's rights on the record, confirms a deletion, builds and runs the record dialog until
// the change is accepted or cancelled, and lets a compiled library beside the table (the
// table's data file name with ".KLL") take part in every step through the outside-call hook.
//
// The library's data segment, between calls: 128 the main database, 136 the working record,
// 200 the table (4-byte ids the runner gives them), 768 the record number (32-bit), 782 the
// operation on the way in and the answer on the way out (1 agrees), 783 the module's flags
// (16-bit). Entries: 16 start, 17 before a change, 18 the dialog closes, 19 after the dialog,
// 21 before the end.
#ifndef DATAENTRY_DIALOG_CHANGER_H_
#define DATAENTRY_DIALOG_CHANGER_H_

#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace dataentry {

// The module's wishes.
enum : uint16_t {
  kModBeforeChange = 0x0002,  // entry 17 decides the pre-change step with the checks
  kModOnClose = 0x0004,       // entry 18 decides whether the dialog closes
  kModAfterDialog = 0x0008,   // entry 19 runs after the dialog
  kModWrites = 0x0010,        // the module writes the record itself
  kModStarting = 0x0020,      // held until the start entry answered
};
enum : uint16_t { kEntryStart = 16, kEntryBefore = 17, kEntryClose = 18, kEntryAfter = 19, kEntryEnd = 21 };
enum : size_t {
  kDsDatabase = 128,
  kDsRecord = 136,
  kDsTable = 200,
  kDsNumber = 768,
  kDsOperation = 782,
  kDsFlags = 783,
  kDsSize = 785,
};

// The confirmation of a deletion: one byte, 0 on entry, 1 deletes.
inline constexpr const char* kEvConfirmDelete = "FNEQQKF2S";
// Answered by number: the answer byte is 1 in view mode.
inline constexpr uint16_t kMsgIsView = 199;
// Runner flags a module's runner is made with.
inline constexpr uint16_t kModuleRunnerFlags = 3;

inline constexpr const char* kModuleStartError =
    "Ошибка инициализации объекта интерактивного изменения данных: ошибка запуска внешнего модуля";

class tDialog_Changer : public dialogs::tRecordChanger {
  VT_CLASS(tDialog_Changer)
 public:
  // Takes the data changer over (also when construction fails). No data changer, or a module
  // that cannot start, raises the logged EError.
  explicit tDialog_Changer(dblayer::tData_Changer* changer);
  ~tDialog_Changer() override;
  // Ends the module (entry 21), frees its runner, the dialog and the data changer.
  void Done() override;

  void SetParams(int32_t number, uint16_t current_field, uint16_t flags) override;
  bool pred_Change_Rec(int op) override;
  virtual bool IsValid_Change_Rec(int op);
  bool Change_Rec(int op) override;
  bool post_Change_Rec(int op) override;
  // 10: the dialog may close; 0 it stays.
  virtual uint16_t post_Dialog(int op);
  virtual bool build_Dialog(int op);
  virtual bool PostCancel(int op);
  // The change is over: the data changer's rights word as it was before this change widened
  // it, and a project changer's card date written (which may raise).
  void Close() override;
  void DefaultHandler(core::tMessage& message) override;

  dblayer::tData_Changer* DataChanger() const override { return changer_; }
  uint16_t CurrentField() const override { return current_field_; }
  bool ViewMode() const { return (flags_ & dialogs::kIcfViewMode) != 0; }
  uint16_t Flags() const { return flags_; }
  // The caller's flags changed by a check before the dialog is built (a view only, no
  // "Удалить"); a dialog already built is made again.
  void SetFlags(uint16_t flags) {
    if (flags != flags_) DestroyDialog();
    flags_ = flags;
  }
  uint16_t ModuleFlags() const { return module_flags_; }
  bool ModuleLoaded() const { return module_slot_ != nullptr; }
  cellui::tView* Dialog() const { return dialog_; }
  // The module's file for this table ("" when the table has no data file).
  std::string ModulePath() const;

 protected:
  // Runs an entry with the operation; whether the module agreed.
  bool Exchange(uint16_t entry, int op);
  void DestroyDialog();
  void RestoreRights();
  void hnd_Refreshed(core::tEventCall& call);
  void DefaultConfirmDelete(core::tEventCall& call);

  dblayer::tData_Changer* changer_ = nullptr;
  cellui::tView* dialog_ = nullptr;
  int dialog_kind_ = 0;
  uint16_t flags_ = 0;
  uint16_t current_field_ = 0;
  uint16_t module_flags_ = 0;
  void* module_slot_ = nullptr;
  // The rights word before this change set the edit bit for a view; -1 untouched.
  int saved_rights_ = -1;
  bool module_ended_ = false;

 private:
  void StartModule();
  void EndModule() noexcept;
  cellui::tOutsideDataSegment DataSegment();
};

// Whether some open record change is in view mode (newest first).
bool InViewMode();
// The newest record change whose dialog is built (the dialogs' active changer); none: null.
// The link stays valid until the next call.
dialogs::tChangerLink* ActiveDialogChanger();
// The plain factory: a data changer through the layer's hook, wrapped.
dialogs::tRecordChanger* CreateChanger(dblayer::tTable* table);

// The next record dialog's help context (0: chosen by the operation); reset once used.
uint16_t& NextDialogHelpCtx();
// Read by special-field builders while a record dialog is built: 0x01 a record dialog, 0x02
// for an edit.
uint8_t& DialogBuildingMode();
// The help contexts chosen.
enum : uint16_t { kHcView = 1068, kHcAdd = 927, kHcEdit = 928, kHcEditJoined = 929, kHcCopy = 926 };

}  // namespace dataentry

#endif  // DATAENTRY_DIALOG_CHANGER_H_

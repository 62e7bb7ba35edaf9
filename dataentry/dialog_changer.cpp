// The dialog changer and its outside module.
#include "dataentry/dialog_changer.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/log_hook.h"
#include "dataentry/input_dialog.h"
#include "dataentry/project_changer.h"
#include "platform/env.h"
#include "project/rights.h"
#include "project/session.h"

namespace dataentry {

// Runs the interactive change of one record: it checks rights, shows the dialog, and lets an
// optional outside module take part. The caller sets SetParams, then calls pred_Change_Rec,
// Change_Rec and post_Change_Rec in that order, each only if the one before agreed, and Close at
// the end. The data changer holds the record and does the writing; the module is asked through a
// shared data segment at the points its flags name. Operations are 1 input, 2 edit, 3 copy and 4
// delete. The free functions at the end find the changers that are active or in view mode.
VT_DEFINE_CLASS(tDialog_Changer, dialogs::tRecordChanger, 0)

namespace {

constexpr uint8_t kRightEdit = 0x02;

// The module's data segment is little-endian whatever the machine: 0x01020304 is stored as 04 03
// 02 01.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool IsFile(const std::string& path, platform::FileInfo& info) {
  return platform::GetEnv().GetFileInfo(path, &info) == 0 && !info.directory;
}

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

dblayer::TSubSchema* DescriptionOf(dblayer::tTable* table) {
  if (table == nullptr) return nullptr;
  return dblayer::GetTableDescr(dblayer::GetOwnDataBase(table), dblayer::GetSubName(table));
}

std::string TableFolder(dblayer::tTable* table) {
  dblayer::TSubSchema* s = DescriptionOf(table);
  std::string folder = s != nullptr ? std::string(s->GetSubSchemaPath()) : std::string();
  // A table described without a path of its own lies in the database's folder.
  if (folder.empty()) folder = dblayer::GetDBPath(dblayer::GetOwnDataBase(table));
  return WithSeparator(folder);
}

// View mode wins over the operation, so a record opened for edit but only viewed is captioned as a
// view.
const char* OperationPrefix(int op, bool view) {
  if (view) return "Просмотр строки";
  switch (op) {
    case 1: return "Ввод строки";
    case 2: return "Редактирование строки";
    default: return "Дублирование строки";
  }
}

}  // namespace

// Help context for the next dialog only: Change_Rec uses it and sets it back to 0, and 0 means
// that the operation decides.
uint16_t& NextDialogHelpCtx() {
  static uint16_t help = 0;
  return help;
}

// Holds 3 while build_Dialog builds for an edit and 1 while it builds for input or copy; outside
// of that it has its earlier value.
uint8_t& DialogBuildingMode() {
  static uint8_t mode = 0;
  return mode;
}

// Takes ownership of the changer, even when the constructor throws: the destructor does not run
// then, so the catch block undoes each step and disposes of the changer itself.
tDialog_Changer::tDialog_Changer(dblayer::tData_Changer* changer) : changer_(changer) {
  if (changer_ == nullptr)
    core::RaiseLogged(
        "Ошибка инициализации объекта интерактивного изменения данных: некорректный объект изменения данных");
  changer_->SetOwnerObject(this);
  core::InstallEventHandler(changer_, dblayer::kEvDcRefreshed,
                            core::tEventHandler::Of<&tDialog_Changer::hnd_Refreshed>(this));
  try {
    StartModule();
  } catch (...) {
    EndModule();
    core::RemoveEventHandler(changer_, dblayer::kEvDcRefreshed,
                             core::tEventHandler::Of<&tDialog_Changer::hnd_Refreshed>(this));
    changer_->SetOwnerObject(nullptr);
    dblayer::tData_Changer* c = changer_;
    changer_ = nullptr;
    core::DisposeObject(c);
    throw;
  }
}

tDialog_Changer::~tDialog_Changer() {
  // Done frees everything; a changer freed without it still ends its module.
  EndModule();
}

void tDialog_Changer::Done() {
  // The module ends first, while the table and record whose ids it was given still exist. The
  // dialog goes next, as it was built on the changer's work record.
  EndModule();
  DestroyDialog();
  if (changer_ != nullptr) {
    RestoreRights();
    core::RemoveEventHandler(changer_, dblayer::kEvDcRefreshed,
                             core::tEventHandler::Of<&tDialog_Changer::hnd_Refreshed>(this));
    changer_->SetOwnerObject(nullptr);
    // The member is cleared before the disposal, so a second Done or a call made during it finds
    // no changer.
    dblayer::tData_Changer* c = changer_;
    changer_ = nullptr;
    core::DisposeObject(c);
  }
  dialogs::tRecordChanger::Done();
}

// The module lies beside its table and bears the data file's name: "base/users.dat" gives the
// table's folder plus "users.KLL". An empty result means there is no module to look for.
std::string tDialog_Changer::ModulePath() const {
  dblayer::tTable* table = changer_ != nullptr ? changer_->Table() : nullptr;
  if (table == nullptr) return {};
  std::string file = table->DataFName();
  if (file.empty()) return {};
  const size_t slash = file.find_last_of("/\\");
  const size_t dot = file.rfind('.');
  // A dot before the last slash belongs to a folder name and is no extension. The cut is made
  // behind the slash, so the slash position stays valid for the next step.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return TableFolder(table) + file + ".KLL";
}

// A missing file is the normal case and leaves module_slot_ null. A module that is there but is
// refused or fails to start raises an error, which makes the constructor fail.
void tDialog_Changer::StartModule() {
  module_flags_ = 0;
  const std::string path = ModulePath();
  platform::FileInfo info;
  if (path.empty() || !IsFile(path, info)) return;
  // A module runs with the user's rights over the data: one that others may replace is not run.
  std::string refusal;
  if (info.owner_known && (info.group_writable || info.others_writable)) {
    refusal = "доступен для записи другим пользователям";
  } else if (info.owner_known) {
    // The table's head file stands for its files.
    const std::string head = path.substr(0, path.size() - 4) + ".ZNB";
    // The path ends in the four characters ".KLL", so "users.KLL" is compared with "users.ZNB".
    // The owners are compared only when that file exists and its owner is known.
    platform::FileInfo table_info;
    if (IsFile(head, table_info) && table_info.owner_known && table_info.owner != info.owner)
      refusal = "принадлежит другому владельцу, чем файлы таблицы";
  }
  if (!refusal.empty()) {
    core::LogPrintLn("Внешний модуль \"" + path + "\" не загружен: файл " + refusal);
    core::MessageBox("Внешний модуль \"" + path + "\" не загружен: файл " + refusal + ".",
                     cellui::mfError | cellui::mfOKButton);
    core::RaiseLogged(kModuleStartError);
  }
  core::LogPrintLn("Загрузка внешнего модуля \"" + path + "\"");
  module_flags_ = kModStarting;
  uint16_t runner_flags = kModuleRunnerFlags;
  // Create, load, get the data segment, call the start entry: each step runs only if those before
  // it succeeded.
  bool ok = cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafCreate, &module_slot_, &runner_flags) == 0;
  std::string file = path;
  ok = ok && cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafLoad, &module_slot_, &file) == 0;
  cellui::tOutsideDataSegment ds;
  ok = ok && cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafGetDS, &module_slot_, &ds) == 0 &&
       ds.Data != nullptr && ds.Size >= kDsSize;
  if (ok) {
    // The ids must be in the segment before the start entry runs; 0 stands in when the runner
    // gives no ObjectId function.
    Put32(ds.Data + kDsTable, ds.ObjectId ? ds.ObjectId(changer_->Table()) : 0);
    Put32(ds.Data + kDsDatabase, ds.ObjectId ? ds.ObjectId(dblayer::GetMainDataBase()) : 0);
    uint16_t entry = kEntryStart;
    ok = cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafCall, &module_slot_, &entry) == 0;
    // The module answers with its flags, which decide at which later points it is called.
    if (ok) module_flags_ = Get16(ds.Data + kDsFlags);
  }
  if (!ok) core::RaiseLogged(kModuleStartError);
}

// Can be reached from Done, the destructor and the constructor's catch block; the flag makes it
// work once. It is noexcept, so both calls swallow what they throw, and a failed end entry does
// not stop the disposal.
void tDialog_Changer::EndModule() noexcept {
  if (module_ended_) return;
  module_ended_ = true;
  try {
    if (module_slot_ != nullptr) {
      uint16_t entry = kEntryEnd;
      cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafCall, &module_slot_, &entry);
    }
  } catch (...) {
    // The module's end cannot keep the change from ending.
  }
  try {
    cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafDispose, &module_slot_, nullptr);
  } catch (...) {
  }
  module_slot_ = nullptr;
}

// Gives an empty segment when the call fails or the segment is shorter than kDsSize, so callers
// need to test only Data.
cellui::tOutsideDataSegment tDialog_Changer::DataSegment() {
  cellui::tOutsideDataSegment ds;
  if (cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafGetDS, &module_slot_, &ds) != 0 ||
      ds.Size < kDsSize)
    ds = {};
  return ds;
}

// One question to the module. Operation and flags go in through the segment, and the answer comes
// back in the operation byte, where 1 means agreed. The module may change its flags on the way. A
// missing segment or a failed call counts as a refusal.
bool tDialog_Changer::Exchange(uint16_t entry, int op) {
  cellui::tOutsideDataSegment ds = DataSegment();
  if (ds.Data == nullptr) return false;
  ds.Data[kDsOperation] = uint8_t(op);
  Put16(ds.Data + kDsFlags, module_flags_);
  uint16_t e = entry;
  const uint16_t rc = cellui::OutsideCall(cellui::kOutsideGroupRunner, cellui::aafCall, &module_slot_, &e);
  module_flags_ = Get16(ds.Data + kDsFlags);
  return rc == 0 && ds.Data[kDsOperation] == 1;
}

void tDialog_Changer::DestroyDialog() {
  // Cleared before the view is destroyed, so a refresh that arrives meanwhile is not sent to a
  // dying dialog.
  cellui::tView* d = dialog_;
  dialog_ = nullptr;
  dialog_kind_ = 0;
  if (d != nullptr) cellui::DestroyView(d);
}

void tDialog_Changer::hnd_Refreshed(core::tEventCall&) {
  if (dialog_ != nullptr) cellui::Message(dialog_, cellui::evBroadcast, dialogs::cmReloadValues, 0);
}

// Answers the view-mode question with 1 or 0 in the byte that Extra points to; other messages go
// to the base class.
void tDialog_Changer::DefaultHandler(core::tMessage& message) {
  if (message.MessageId == kMsgIsView && message.Extra != nullptr) {
    *static_cast<uint8_t*>(message.Extra) = ViewMode() ? 1 : 0;
    return;
  }
  dialogs::tRecordChanger::DefaultHandler(message);
}

void tDialog_Changer::SetParams(int32_t number, uint16_t current_field, uint16_t flags) {
  changer_->SetParams(number);
  current_field_ = current_field;
  // The flags are built into the dialog, so one made with other flags cannot be used again.
  if (flags != flags_) DestroyDialog();
  flags_ = flags;
  // View mode spreads: while any live changer only views, one opened from it views too.
  if (InViewMode()) flags_ |= dialogs::kIcfViewMode;
}

// saved_rights_ is -1 when nothing is saved, so a repeated call changes nothing.
void tDialog_Changer::RestoreRights() {
  if (changer_ != nullptr && saved_rights_ >= 0) changer_->SetRights(uint8_t(saved_rights_));
  saved_rights_ = -1;
}

void tDialog_Changer::Close() {
  RestoreRights();
  if (auto* project = dynamic_cast<tdcProject*>(changer_)) project->Close();
}

// Decides whether the operation may start and prepares the record for it. View mode lets only
// operation 2 through.
bool tDialog_Changer::pred_Change_Rec(int op) {
  if (ViewMode() && (op == 1 || op == 3 || op == 4)) {
    core::MessageBox("Изменение данных запрещено!", cellui::mfError | cellui::mfOKButton);
    return false;
  }
  if (op == 4 && !changer_->Can_Change_Rec(4)) return false;
  if (op == 2 && !ViewMode() && !(changer_->Rights() & kRightEdit)) {
    // Without the edit right the record can still be looked at.
    if (saved_rights_ < 0) saved_rights_ = changer_->Rights();
    // The right is lent so that the record can be opened, while the view flag keeps
    // post_Change_Rec from writing. RestoreRights takes it back in Close or Done.
    changer_->SetRights(uint8_t(changer_->Rights() | kRightEdit));
    flags_ |= dialogs::kIcfViewMode;
    // build_Dialog would reuse a dialog of the same kind, and the present one was built without
    // the view flag.
    DestroyDialog();
  }
  // Comes before the checks and the module call, which both read the work record.
  changer_->start_Change_Rec(op);
  bool result = IsValid_Change_Rec(op);
  // The module gets the record's id and number on each start, but is asked only if it set
  // kModBeforeChange.
  if (module_slot_ != nullptr) {
    if (cellui::tOutsideDataSegment ds = DataSegment(); ds.Data != nullptr) {
      Put32(ds.Data + kDsRecord, ds.ObjectId ? ds.ObjectId(changer_->WorkRecord()) : 0);
      Put32(ds.Data + kDsNumber, uint32_t(changer_->Number()));
    }
    // The module may refuse what the checks allow, never allow what they refused.
    if (module_flags_ & kModBeforeChange) result = Exchange(kEntryBefore, op) && result;
  }
  // A dialog kept from an earlier record still shows the old values.
  if (dialog_ != nullptr) cellui::Message(dialog_, cellui::evBroadcast, dialogs::cmReloadValues, 0);
  return result;
}

// The access category is checked first and binds each operation, viewing included. Input and copy
// then pass; edit and delete need the item right, view mode, or a record whose responsible user is
// this one or nobody.
bool tDialog_Changer::IsValid_Change_Rec(int op) {
  dblayer::tIARecord* r = changer_->WorkRecord();
  const project::tRightsSession session = project::RightsSession();
  if (r != nullptr) {
    const int category = r->FieldFromName("КатгДоступ");
    // Only the low byte counts: 0x0103 is category 3, which a session with category 2 may not
    // open.
    if (category > 0 && (r->GetAsIntegerByNumber(category) & 0xFF) > session.AccessCategory) {
      core::MessageBox(
          "Просмотр и изменение записи невозможно, ввиду отсутствия у Вас прав на операции с этой записью.",
          cellui::mfOKButton);
      return false;
    }
  }
  if (op == 1 || op == 3) return true;
  const project::tItemRights& rights = project::CurrentItemRights();
  if ((op == 2 && rights[project::kRtChange]) || (op == 4 && rights[project::kRtDelete])) return true;
  if (ViewMode()) return true;
  // Stays 0 when the record or the field is missing, and 0 is nobody's record, so it passes.
  int32_t responsible = 0;
  if (r != nullptr)
    if (const int n = r->FieldFromName("Ответств."); n > 0) responsible = r->GetAsIntegerByNumber(n);
  if (responsible != 0 && responsible != session.UserId) {
    core::MessageBox("Вам запрещено изменение данной записи!", cellui::mfError | cellui::mfOKButton);
    return false;
  }
  return true;
}

bool tDialog_Changer::build_Dialog(int op) {
  if (op < 1 || op > 3 || !changer_->Can_Change_Rec(op) || changer_->WorkTable() == nullptr) return false;
  // Input and copy share one kind, so a dialog built for one serves the other.
  const int kind = op == 2 ? kKindEdit : kKindInput;
  if (dialog_ != nullptr && dialog_kind_ == kind) return true;
  DestroyDialog();
  std::string caption = std::string(OperationPrefix(op, ViewMode())) + " \"" +
                        changer_->WorkRecord()->DataName() + "\"";
  if (caption.size() > 80) caption.resize(80);
  // Building may throw or may build another dialog inside, so the earlier mode is kept and put
  // back on both ways out.
  const uint8_t saved = DialogBuildingMode();
  DialogBuildingMode() = op == 2 ? 3 : 1;
  try {
    dialog_ = CreateIntInptDialog(changer_->WorkRecord(), kind, caption, flags_);
  } catch (...) {
    DialogBuildingMode() = saved;
    throw;
  }
  DialogBuildingMode() = saved;
  if (dialog_ != nullptr) dialog_kind_ = kind;
  return dialog_ != nullptr;
}

void tDialog_Changer::DefaultConfirmDelete(core::tEventCall& call) {
  auto* answer = static_cast<uint8_t*>(call.Data);
  const int command = core::MessageBox("Вы действительно хотите удалить эту запись?",
                                       cellui::mfYesButton | cellui::mfNoButton);
  *answer = command == cellui::cmYes ? 1 : 0;
}

// Returns true when post_Change_Rec should follow. A delete shows no dialog and only asks; the
// record itself is dealt with later, in finish_Change_Rec.
bool tDialog_Changer::Change_Rec(int op) {
  if (!changer_->Can_Change_Rec(op)) return false;
  if (op == 4) {
    // Starts as 0, so a handler that leaves the answer alone deletes nothing.
    uint8_t answer = 0;
    core::SendEventEx(this, kEvConfirmDelete, &answer,
                      core::tEventHandler::Of<&tDialog_Changer::DefaultConfirmDelete>(this));
    return answer == 1;
  }
  if (!build_Dialog(op)) return false;
  uint16_t help = NextDialogHelpCtx();
  if (help == 0) {
    if (ViewMode()) help = kHcView;
    else if (op == 1) help = kHcAdd;
    else if (op == 2) help = (flags_ & dialogs::kIcfJoined) ? kHcEditJoined : kHcEdit;
    else help = kHcCopy;
  }
  NextDialogHelpCtx() = 0;
  dialog_->HelpCtx = help;
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  uint16_t last = 0;
  do {
    const uint16_t command = desk->ExecView(dialog_);
    // Cancel usually gives false; PostCancel turns it into true when the record has already been
    // added.
    if (command == kCmCancel) return PostCancel(op);
    if (command == kCmDeleteRec) {
      // The deletion is only marked in the state. If the module refuses the close, last is not
      // kCmAccept and the result is false.
      changer_->SetStateOfAdd(uint16_t(changer_->State() | dblayer::kDcMarkedDeleted));
      last = post_Dialog(4);
      break;
    }
    if (!changer_->main_Change_Rec(op)) return false;
    // A refusal by the module shows the same dialog again; a failed main_Change_Rec ends the
    // operation instead.
    last = post_Dialog(op);
  } while (last != kCmAccept);
  return last == kCmAccept;
}

// Without a module that asked for kModOnClose the close is accepted at once.
uint16_t tDialog_Changer::post_Dialog(int op) {
  if (!(module_flags_ & kModOnClose) || module_slot_ == nullptr) return kCmAccept;
  return Exchange(kEntryClose, op) ? kCmAccept : 0;
}

bool tDialog_Changer::post_Change_Rec(int op) {
  // A view writes nothing.
  if (ViewMode()) return false;
  if (module_slot_ != nullptr && (module_flags_ & kModAfterDialog)) {
    const bool agreed = Exchange(kEntryAfter, op);
    // A module with kModWrites stores the record itself: its number is taken over from the
    // segment, finish_Change_Rec is skipped and the module's answer is the result. Otherwise the
    // answer is not used and the changer finishes as usual.
    if (module_flags_ & kModWrites) {
      if (cellui::tOutsideDataSegment ds = DataSegment(); ds.Data != nullptr)
        changer_->SetNumber(int32_t(Get32(ds.Data + kDsNumber)));
      return agreed;
    }
  }
  changer_->finish_Change_Rec(op);
  return true;
}

// A cancelled input or copy whose record is already in the database cannot count as undone. The
// user is told, and the state is marked kDcNoOperation.
bool tDialog_Changer::PostCancel(int op) {
  if ((op == 1 || op == 3) && (changer_->State() & dblayer::kDcAdded)) {
    core::MessageBox("Внимание!  Карточка внесена в БД!", cellui::mfOKButton);
    changer_->SetStateOfAdd(uint16_t(changer_->State() | dblayer::kDcNoOperation));
    return true;
  }
  return false;
}

namespace {

// Forwards to the data changer and its dialog changer, and owns neither.
class tActiveLink : public dialogs::tChangerLink {
 public:
  uint16_t GetState() override { return changer->State(); }
  void SetState(uint16_t state) override { changer->SetStateOfAdd(state); }
  cellui::tView* Dialog() override { return owner->Dialog(); }
  void finish_Change_Rec(int mode) override { changer->finish_Change_Rec(mode); }
  dblayer::tIARecord* Record() override { return changer->WorkRecord(); }

  dblayer::tData_Changer* changer = nullptr;
  tDialog_Changer* owner = nullptr;
};

}  // namespace

// Searches from the end of the list, so of several changers with a dialog the last one wins.
// Changers without a tDialog_Changer as owner are passed over.
dblayer::tData_Changer* ActiveDataChanger() {
  const std::vector<dblayer::tData_Changer*>& all = dblayer::DataChangers();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (auto* owner = dynamic_cast<tDialog_Changer*>((*it)->OwnerObject()); owner != nullptr && owner->Dialog() != nullptr)
      return *it;
  return nullptr;
}

dialogs::tChangerLink* ActiveDialogChanger() {
  // One link serves all callers: the next call points it at another changer, so it should be used
  // at once and not kept.
  static tActiveLink link;
  dblayer::tData_Changer* changer = ActiveDataChanger();
  if (changer == nullptr) return nullptr;
  link.changer = changer;
  // ActiveDataChanger has already checked the owner's type.
  link.owner = static_cast<tDialog_Changer*>(changer->OwnerObject());
  return &link;
}

bool InViewMode() {
  const std::vector<dblayer::tData_Changer*>& all = dblayer::DataChangers();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    auto* owner = dynamic_cast<tDialog_Changer*>((*it)->OwnerObject());
    if (owner != nullptr && owner->ViewMode()) return true;
  }
  return false;
}

dialogs::tRecordChanger* CreateChanger(dblayer::tTable* table) {
  dblayer::tData_Changer* changer = dblayer::CreateDataChangerHook(table);
  // No data changer for the table means no dialog changer; otherwise the new object owns it.
  if (changer == nullptr) return nullptr;
  return new tDialog_Changer(changer);
}

}  // namespace dataentry

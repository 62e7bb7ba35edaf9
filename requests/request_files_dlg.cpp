// The load/save dialog of request files, PutRequest and GetRequest.
#include "requests/request_files_dlg.h"

#include <algorithm>

#include "core/core.h"
#include "requests/req_api.h"
#include "requests/request_files.h"

namespace requests {

using cellui::tRect;

// Lets the user pick a request file and a request name, then stores a request under that name or
// loads one, either replacing or merging into the current request. The dialog keeps two shared
// pieces of state: names_, the list last read, and read_file_, the file it was read from. Whenever
// the typed file name differs from read_file_ the list is stale, and HandleEvent or WorkMitExit
// calls ReInitLBR to read it again. Deleting and renaming act on the file at once, while storing
// and loading happen in DoPutRequest and GetRequest after the dialog has closed with OK.
VT_DEFINE_CLASS(tFileChoice, dialogs::TAbstractSense, 0)
VT_DEFINE_CLASS(tLSDialog, dialogs::tDialogCont, 0)

namespace {

constexpr uint16_t kSaveHelpCtx = 997;
constexpr uint16_t kLoadHelpCtx = 998;
constexpr uint16_t kRenameHelpCtx = 0;
constexpr int kFileNameLength = 255;
constexpr int kRequestNameLength = 250;
constexpr uint8_t kRenameLength = 255;
constexpr uint8_t kFileHistory = 0;

// Shown for a blank name, and when loading also for a name that is not in the list.
constexpr const char* kNoName = "Имя набора ограничений не указано.";

// Strips spaces only, not tabs; a text of nothing but spaces comes back empty. For "  ab " first
// is 2 and last is 3, so two characters are kept.
std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

void ShowError(const std::string& text) { core::MessageBox(text, cellui::mfError | cellui::mfOKButton); }
void ShowWarning(const std::string& text) { core::MessageBox(text, cellui::mfWarning | cellui::mfOKButton); }

// The extension of a name with its dot, empty when it has none.
std::string ExtensionOf(std::string_view name) {
  // A dot counts only after the last separator: "C:\data.v1\file" has its dot at 7 and its
  // separator at 10, so it has no extension.
  const size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("\\/:");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && sep > dot)) return {};
  return std::string(name.substr(dot));
}

// The separator stays on the result, so a mask can be appended directly; a bare name gives an
// empty string.
std::string FolderOf(std::string_view name) {
  const size_t sep = name.find_last_of("\\/:");
  return sep == std::string_view::npos ? std::string() : std::string(name.substr(0, sep + 1));
}

core::tStringCollection* Strings(const std::vector<std::string>& texts) {
  auto* list = new core::tStringCollection(16, 16);
  // Inserting by position at the end keeps the order of names_, so a position in the list is also
  // an index into names_. Chosen relies on that.
  for (const std::string& t : texts) list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(t)));
  return list;
}

}  // namespace

// ---- File chooser ----------------------------------------------------------------------------

tFileChoice::tFileChoice(const tRect& bounds, dialogs::TSenseInput* field)
    : TAbstractSense(bounds, nullptr, 0, field) {
  // The name is typed as well as chosen.
  if (field != nullptr) field->EventMask |= cellui::evKeyDown;
  // Any name may be typed: a missing file is for saving into.
  SetControl(2);
}

// Accepts whatever is typed and only normalizes it. The comparison is with the untrimmed input, so
// stray blanks around a name also cause it to be written back, while a name already in its full
// form is left alone without a redraw.
bool tFileChoice::DoGetSense(const void*) {
  if (SenseInput == nullptr) return true;
  const std::string typed = Trim(SenseInput->fGetData());
  if (typed.empty()) return true;
  const std::string whole = Trim(dialogs::ExpandFileName(typed, dialogs::CurrentSysDirectory()));
  if (whole != SenseInput->fGetData()) {
    SenseInput->fSetData(whole);
    SenseInput->DrawView();
  }
  return true;
}

void tFileChoice::DoInsertBrWindow(uint16_t& command) {
  // Cancel is the answer until a name has really been put into the field, so both early returns
  // report that nothing was chosen.
  command = cellui::cmCancel;
  if (SenseInput == nullptr) return;
  const std::string typed = Trim(SenseInput->fGetData());
  std::string chosen;
  // The mask keeps the typed folder and extension: "C:\DB\A.REQ" gives "C:\DB\*.REQ", and an empty
  // field gives "*".
  const std::string filter = FolderOf(typed) + "*" + ExtensionOf(typed);
  if (!dialogs::OpenDialog("Файл запросов", filter, kFileHistory, chosen)) return;
  SenseInput->fSetData(Trim(chosen));
  SenseInput->DrawView();
  command = cellui::cmOK;
}

// ---- The dialog ------------------------------------------------------------------------------

tLSDialog::tLSDialog(uint8_t mode, std::string_view file_name, std::string_view request_name)
    : tDialogCont(tRect{{10, 6}, {70, int16_t(mode == kLsLoad ? 17 : 16)}},
                  mode == kLsLoad ? "Загрузка запроса" : "Сохранение запроса"),
      mode_(mode) {
  HelpCtx = mode == kLsLoad ? kLoadHelpCtx : kSaveHelpCtx;
  file_line_ = new dialogs::TSenseInput(tRect{{3, 3}, {42, 4}}, kFileNameLength);
  Insert(file_line_);
  file_choice_ = new tFileChoice(tRect{{42, 3}, {45, 4}}, file_line_);
  Insert(file_choice_);
  Insert(new cellui::tLabel(tRect{{3, 2}, {42, 3}}, "Имя файла запросов", file_line_));
  file_line_->fSetData(std::string(file_name));

  list_ = dialogs::DropDownList(tRect{{3, 6}, {46, 17}}, kRequestNameLength);
  list_->SenseInput->fSetData(std::string(request_name));
  // A new request's name is typed; loading takes one of the list.
  if (mode_ == kLsSave) list_->SenseInput->EventMask |= cellui::evKeyDown;
  list_->SetControl(2);
  Insert(list_->SenseInput);
  Insert(list_);
  list_label_ = new cellui::tLabel(tRect{{3, 5}, {46, 6}}, "Имя запроса", list_->SenseInput);
  Insert(list_label_);
  if (mode_ == kLsLoad) {
    // AddMode returns the button's position unchanged, so the order of these two items must agree
    // with kLsReplace and kLsAdd.
    add_ = new cellui::tRadioButtons(tRect{{16, 8}, {45, 9}},
                                     cellui::NewSItem("заменить", cellui::NewSItem("добавить", nullptr)));
    Insert(add_);
    Insert(new cellui::tLabel(tRect{{3, 8}, {15, 9}}, "Ограничения", add_));
  }
  Insert(new cellui::tButton(tRect{{46, 2}, {59, 4}}, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{46, 4}, {59, 6}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{46, 6}, {59, 8}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  // The wanted name is taken from the argument, not from the input line: when loading, ReInitLBR
  // focuses the first entry and copies it over the name set above. The list is therefore shown a
  // second time, with the wanted entry focused, or the first one if it is not there. All controls
  // must exist by now, since ReInitLBR and ShowNames use them.
  const std::string wanted(request_name);
  ReInitLBR();
  if (!names_.empty()) {
    const auto at = std::find_if(names_.begin(), names_.end(),
                                 [&](const std::string& n) { return core::SameText(n, wanted); });
    ShowNames(at == names_.end() ? 0 : int(at - names_.begin()));
  }
  // With an existing file the focus starts on the request's name; for a missing one ReInitLBR has
  // already put it on the file name.
  if (core::FileExists(FileName())) list_->SenseInput->Select();
}

std::string tLSDialog::FileName() const { return Trim(file_line_->fGetData()); }

std::string tLSDialog::RequestName() const { return Trim(list_->SenseInput->fGetData()); }

// The radio buttons exist only when loading; saving reports kLsReplace.
uint16_t tLSDialog::AddMode() const { return add_ != nullptr ? add_->Value : uint16_t{kLsReplace}; }

// An empty list also gives 0, which is then no valid index, so callers test names_ before using
// it.
int tLSDialog::Chosen() const { return names_.empty() ? 0 : list_->List()->FocusedItem; }

// Rebuilds the visible list from names_ and must follow every change of names_, or the focused
// position would no longer match it.
void tLSDialog::ShowNames(int chosen) {
  list_->List()->NewList(Strings(names_));
  if (!names_.empty()) {
    // The clamp needs at least one name, hence the test above: with three names a request for
    // entry 5 focuses entry 2, while an empty list would give an upper bound of -1.
    list_->List()->FocusItem(int16_t(std::clamp<int>(chosen, 0, int(names_.size()) - 1)));
    // Saving keeps the name as typed: only a choice in the list replaces it.
    if (mode_ == kLsLoad) list_->GetSense(nullptr);
  }
  // Without names there is nothing to load, so the list, its label and its input are disabled and
  // a leftover name is cleared. When saving they stay enabled, because a new name can be typed.
  if (mode_ == kLsLoad) {
    const bool none = names_.empty();
    for (cellui::tView* v : {static_cast<cellui::tView*>(list_label_), static_cast<cellui::tView*>(list_),
                             static_cast<cellui::tView*>(list_->SenseInput)})
      v->SetState(cellui::sfDisabled, none);
    if (none) list_->SenseInput->fSetData("");
  }
  DrawView();
}

void tLSDialog::ReInitLBR() {
  // Recorded before the file is tried, so that a missing or damaged file also counts as read.
  // Otherwise HandleEvent would find the name changed on each event and repeat the attempt, with
  // its error message.
  read_file_ = FileName();
  names_.clear();
  if (!read_file_.empty() && core::FileExists(read_file_)) {
    try {
      // If this raises, names_ stays empty from the clear above and the dialog goes on with an
      // empty list.
      names_ = ReqFileNames(read_file_);
    } catch (const core::Exception& e) {
      ShowError(cellui::ShownErrorText(e));
    }
    ShowNames(0);
    return;
  }
  // A blank or missing file shows an empty list and sends the focus back to the file name.
  ShowNames(0);
  file_line_->Select();
}

void tLSDialog::DelReq() {
  if (names_.empty()) return;
  const int chosen = Chosen();
  const std::string name = names_[size_t(chosen)];
  if (core::MessageBox(core::Format("Вы уверены, что хотите удалить запрос \"%s\"?", name.c_str()),
                           cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) != cellui::cmYes)
    return;
  try {
    // Deletes from read_file_, the file the list came from, even if another name has been typed
    // since.
    DelReqFromFile(read_file_, name);
  } catch (const core::Exception& e) {
    ShowError(cellui::ShownErrorText(e));
    return;
  }
  // Dropped from the list only after the file was rewritten; a failed deletion returns above with
  // the list unchanged.
  names_.erase(names_.begin() + chosen);
  // The chosen entry stays within the list: the last one, or 0 when it is empty.
  ShowNames(std::min(chosen, std::max(0, int(names_.size()) - 1)));
}

void tLSDialog::EditName() {
  if (names_.empty()) return;
  const std::string old_name = names_[size_t(Chosen())];
  std::string text = old_name;
  // An empty or already taken name brings the box back with the text as typed; cancelling, an
  // unchanged name, a vanished request or a file error ends the attempt.
  for (;;) {
    if (cellui::InputBox("Введите новое имя запроса", "Имя", text, kRenameHelpCtx, kRenameLength) ==
        cellui::cmCancel)
      return;
    tRenameOutcome outcome = tRenameOutcome::kMissing;
    try {
      outcome = RenameReqInFile(read_file_, old_name, text);
    } catch (const core::Exception& e) {
      ShowError(cellui::ShownErrorText(e));
      return;
    }
    if (outcome == tRenameOutcome::kUnchanged || outcome == tRenameOutcome::kMissing) return;
    if (outcome == tRenameOutcome::kRenamed) break;
    ShowError(RenameRefusalText(outcome));
  }
  // Trimmed as RenameReqInFile does, so that the search below finds the stored key. The file is
  // read again because keys are kept in order: renaming "A" to "Z" among A, B, C moves it from
  // entry 0 to entry 2.
  const std::string new_name = Trim(text);
  ReInitLBR();
  const auto at = std::find_if(names_.begin(), names_.end(),
                               [&](const std::string& n) { return core::SameText(n, new_name); });
  ShowNames(at == names_.end() ? 0 : int(at - names_.begin()));
}

void tLSDialog::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evCommand && (e.Command == cmDelReq || e.Command == cmEditReqName)) {
    e.Command == cmDelReq ? DelReq() : EditName();
    ClearEvent(e);
    return;
  }
  // Tab out of a changed file name reads its list first, so that the focus goes on to the
  // request's name the list enables.
  if (e.What == cellui::evKeyDown && (e.KeyCode == cellui::kbTab || e.KeyCode == cellui::kbShiftTab) &&
      file_line_ != nullptr && file_line_->GetState(cellui::sfFocused) && FileName() != read_file_ &&
      core::FileExists(FileName()))
    ReInitLBR();
  // A file taken in the open-file dialog shows its requests at once.
  const bool file_chosen = e.What == cellui::evBroadcast && e.Command == dialogs::cmSenseChosen &&
                           e.Info == reinterpret_cast<uintptr_t>(file_choice_);
  // Whether a file was chosen is worked out before this call, since the base handler may clear the
  // event; the list is read after it.
  tDialogCont::HandleEvent(e);
  if (file_chosen && FileName() != read_file_) {
    ReInitLBR();
    return;
  }
  // A file name changed and left re-reads the list; a missing file keeps the input focused.
  if (file_line_ != nullptr && !file_line_->GetState(cellui::sfFocused) && FileName() != read_file_) ReInitLBR();
}

bool tLSDialog::WorkMitExit() {
  // Saving may name a file that does not exist yet; loading may not.
  if (FileName().empty() || (mode_ == kLsLoad && !core::FileExists(FileName()))) {
    ShowError("Некорректное имя файла");
    file_line_->Select();
    return false;
  }
  // OK can arrive while the file name is still being edited, before HandleEvent has noticed the
  // change.
  if (FileName() != read_file_) {
    ReInitLBR();
    // Loading takes only a request the user saw listed: the new file's list is shown first.
    if (mode_ == kLsLoad) {
      if (!names_.empty()) list_->SenseInput->Select();
      return false;
    }
  }
  const std::string name = RequestName();
  // Compared without regard to case, as the file's keys are.
  const bool listed = std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return core::SameText(n, name); });
  if (name.empty() || (mode_ == kLsLoad && !listed)) {
    ShowError(kNoName);
    if (mode_ == kLsLoad) ReInitLBR();
    return false;
  }
  return tDialogCont::WorkMitExit();
}

// Returns true only for OK; otherwise the three arguments keep their values. They are read from
// the dialog before Drop destroys it at the end of the scope.
bool ExecLSDialog(uint8_t mode, std::string& file_name, std::string& request_name, uint16_t& add) {
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  auto* dlg = new tLSDialog(mode, file_name, request_name);
  struct Drop {
    cellui::tDialog* d;
    ~Drop() { cellui::DestroyView(d); }
  } drop{dlg};
  if (desk->ExecView(dlg) != cellui::cmOK) return false;
  file_name = dlg->FileName();
  request_name = dlg->RequestName();
  add = dlg->AddMode();
  return true;
}

// ---- The commands ----------------------------------------------------------------------------

void PutRequest(core::tSObject* request) {
  if (request == nullptr) return DoPutRequest(nullptr);
  if (auto* root = dynamic_cast<tRootReq*>(request)) return DoPutRequest(root);
  if (auto* sub = dynamic_cast<tReqLimit*>(request)) {
    // The root made from the sub-request serves only for storing and is freed on return.
    core::Owned<tRootReq> root(ReqLimitToRootReq(sub));
    return DoPutRequest(root.get());
  }
  core::RaiseLogged(
      core::Format("Ошибка при сохранении запроса: неверный тип запроса - \"%s\".", request->ClassName()));
}

void DoPutRequest(tRootReq* root) {
  std::string file, name;
  GetDefaultName(file, name, root);
  uint16_t add = kLsReplace;
  for (;;) {
    if (!ExecLSDialog(kLsSave, file, name, add)) return;
    // Without a request the dialog still runs, so files can be managed through it, but nothing is
    // stored.
    if (root == nullptr) return;
    // The first attempt does not replace, so an existing request is overwritten only after the
    // user confirms.
    if (StoreReqInFile(file, name, root, false) != tPutOutcome::kExists) return;
    if (core::MessageBox(core::Format("Ресурс с именем %s уже есть, заместить?", name.c_str()),
                             cellui::mfConfirmation | cellui::mfOKButton | cellui::mfCancelButton) !=
        cellui::cmOK)
      continue;  // back to the dialog with the names as entered
    StoreReqInFile(file, name, root, true);
    return;
  }
}

tRequest* GetRequest(tRequest* current, const std::function<bool(tRootReq& stored)>& accept) {
  std::string file, name;
  GetDefaultName(file, name, current);
  uint16_t add = kLsReplace;
  if (!ExecLSDialog(kLsLoad, file, name, add)) return nullptr;
  core::Owned<tRootReq> loaded(ReadReqFromFile(file, name));
  if (loaded == nullptr) return nullptr;
  // A refused request is freed by its owner, and the caller gets nil, as after a cancel.
  if (accept && !accept(*loaded)) return nullptr;
  // With no current request there is no table, parameter or linker to adapt to, so the loaded one
  // is returned as read.
  if (current == nullptr) return loaded.release();
  tRootReq* current_root = current->GetRoot();
  if (current_root != nullptr) loaded->SetGParam(current_root->GParam());
  // Setup and the first validation run with no linker; the current root's linker is attached only
  // after them.
  loaded->SetLinker(nullptr);
  loaded->Setup();
  if (loaded->Invalid()) ShowWarning("Запрос будет открыт частично, из-за несоответствия структуре БД");
  loaded->ValidateRequest();
  if (current_root != nullptr) loaded->SetLinker(current_root->Linker());
  dblayer::TSubSchema* table = current->GetTable();
  // A request stored for another table is carried over to the current one; if that does not fully
  // succeed it is validated again and the user is warned, but loading goes on.
  if (table != nullptr && loaded->GetTable() != table && !TransferToTable(loaded.get(), table)) {
    loaded->ValidateRequest();
    ShowWarning("Запрос не может быть полностью использован для данной таблицы");
  }
  if (add == kLsAdd) {
    auto* as_root = dynamic_cast<tRootReq*>(current);
    auto* as_sub = dynamic_cast<tReqLimit*>(current);
    if (as_root == nullptr && as_sub == nullptr)
      core::RaiseLogged(core::Format("GetRequest: неверный тип запроса - \"%s\"", current->ClassName()));
    // The merge works on a root made from the current request, held by its own owner until the
    // result is handed over.
    tRootReq* copy = as_root != nullptr ? CopyReq(as_root) : ReqLimitToRootReq(as_sub);
    core::Owned<tRootReq> merged(copy);
    const auto* logic = static_cast<tLogicReq*>(current);
    // Bit 1 is the negation and bit 0 an "or" of the current request: a plain "and" gives 0, a
    // negated "or" gives 3.
    const int code = (logic->Negation() ? 2 : 0) + (logic->Operation() == kOpOr ? 1 : 0);
    // A failed merge leaves both as they were; a merge that succeeds frees the source and may
    // hand back another destination.
    tRootReq* destination = merged.get();
    AttachRequest(loaded.get(), destination, code);
    (void)merged.release();
    merged.reset(destination);
    (void)loaded.release();
    ReSetRequest(merged.get());
    if (as_root != nullptr) return merged.release();
    // A sub-request is answered with a sub-request under the same condition; the merged root stays
    // owned here and is freed on return.
    return RootReqToReqLimit(merged.get(), as_sub->Condition());
  }
  if (dynamic_cast<tRootReq*>(current) != nullptr) return loaded.release();
  if (auto* sub = dynamic_cast<tReqLimit*>(current)) return RootReqToReqLimit(loaded.get(), sub->Condition());
  core::RaiseLogged(core::Format("GetRequest: неверный тип запроса - \"%s\"", current->ClassName()));
}

}  // namespace requests

// The report-form editor's form-level commands: saving with the check of the nested forms,
// saving under another name, starting, parameters, common functions, view and execution
// options.
#include <algorithm>
#include <vector>

#include "core/case_tables.h"
#include "core/core.h"
#include "core/file_open.h"
#include "dialogs/safe_save.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/report_editor.h"
#include "reportwriter/rwf_file.h"
#include "requests/requests.h"

namespace reportwriter {

// Carries out the editor's form-level commands on the form in memory, the working resource file
// and the original file that is held open. A save goes from the form into the working file, from
// there into a byte image and from the image to disk, and the original is let go only around the
// last step. The option dialogs work on local copies and write them back only after acceptance,
// while the functions editor stores its text however it is closed. A small follower object ties
// the page size input to the paging choice for as long as both controls live.
VT_DEFINE_CLASS(tvhPageSize, core::tSObject, 0)

namespace {

constexpr uint8_t kSaveHistory = 120;
constexpr uint16_t kHelpSaveAs = 942;
constexpr uint16_t kHelpFunctions = 645;
constexpr uint16_t kHelpViewOptions = 1072;
constexpr uint16_t kHelpExecOptions = 1026;
constexpr uint16_t kHoldForWriting = 34;
constexpr uint8_t kMaxPageSize = 254;

using cellui::tRect;

void AddButton(cellui::tGroup* dialog, const tRect& r, const char* title, uint16_t command, uint8_t flags) {
  dialog->Insert(new cellui::tButton(r, title, command, flags));
}

// Runs the dialog on the desktop; on acceptance its data go back into `data`. The command.
uint16_t RunWithData(cellui::tDialog* dialog, void* data) {
  // The owner covers an exception from ExecView or GetData. On the normal path it is released
  // first, so that DestroyView alone disposes of the dialog.
  core::Owned<cellui::tDialog> held(dialog);
  const uint16_t result = cellui::Desktop()->ExecView(held.get());
  // After any other command `data` gets nothing from here, so callers must test the returned
  // command before using it.
  if (result == cellui::cmOK && data != nullptr) held->GetData(data);
  cellui::tView* v = held.release();
  cellui::DestroyView(v);
  return result;
}

std::string SaveMask() {
  std::string folder;
  // Without a main database the folder stays empty and the mask is a bare "*.RWF".
  if (dblayer::GetMainSUBD() != nullptr) folder = core::AddBackSlash(dblayer::GetDBPath(dblayer::GetMainSUBD()));
  return folder + "*.RWF";
}

// A name for the form through the save dialog; empty when refused.
std::string AskFileName() {
  std::string name;
  if (!dialogs::SaveDialog(kSaveAsTitle, SaveMask(), kSaveHistory, name, dialogs::DefaultSaveDialogParams(),
                           kHelpSaveAs))
    return {};
  return name;
}

// Status texts, the line given back however the save ends.
class tSaveStatus {
 public:
  // Being a destructor, this also runs when a check or the save throws; if Show was never called
  // it leaves the status line alone.
  ~tSaveStatus() {
    if (shown_) core::EnableStatus();
  }
  void Show(const char* text) {
    core::StatusMessage(text);
    shown_ = true;
  }

 private:
  bool shown_ = false;
};

}  // namespace

// ---- Saving ---------------------------------------------------------------------------------

void tReportWriter::CheckSubReports() {
  // Names are gathered first so that a nested form used by several fields is opened once. The
  // comparison is exact, so names differing only in case count as two.
  std::vector<std::string> names;
  for (int i = 0; i < Form->Count(); ++i)
    for (int j = 0; j < Form->Line(i)->Count(); ++j)
      if (auto* r = dynamic_cast<tRFReport*>(Form->Line(i)->Field(j)))
        if (std::find(names.begin(), names.end(), r->ReportName) == names.end()) names.push_back(r->ReportName);
  for (const std::string& name : names) {
    try {
      // Opening is the whole check: the loaded form is dropped at the end of each pass, and the
      // first one that fails ends the loop.
      core::Owned<tFSCol> nested = OpenRWF(SubRWFFileName(Form, name));
    } catch (core::Exception& error) {
      // The message gains the nested form's name in place, and the bare `throw` passes on the same
      // exception object with its own type.
      error.SetMessage(core::Format(kMsgSubFormError, name.c_str()) + error.Message());
      throw;
    }
  }
}

std::string tReportWriter::SavedImage() {
  // What the old file becomes when emptied, packed and given the working copy's resources.
  core::Owned<core::tResourceFile> file(new core::tResourceFile(new core::tRamStream(1, 4096)));
  // The label is read from the original while it is still held, so the image must be built before
  // Save disposes of OrigFile. With no original, or none labelled, FormLabel() is used.
  file->SetLabel(OrigFile != nullptr && OrigFile->Label() != nullptr ? *OrigFile->Label() : FormLabel());
  for (int i = 0; i < WorkFile->Count(); ++i) {
    std::string key;
    WorkFile->KeyAt(i, key);
    file->PutFrom(*WorkFile, key, key);
  }
  // The bytes are read straight from the stream below, so the resource file has to be flushed into
  // it first.
  file->Flush();
  core::tStream& s = *file->Stream();
  std::string bytes(size_t(s.GetSize()), '\0');
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

void tReportWriter::ReopenOrigFile() {
  core::DisposeObject(OrigFile);
  // Cleared before the attempt because opening may throw, and a stale pointer would be disposed of
  // again by the next save.
  OrigFile = nullptr;
  try {
    OrigFile = CreateRF(new core::tDosStream(FileName, kHoldForWriting));
  } catch (const std::exception&) {
    // Another holder took the file meanwhile: the next save writes it all the same.
    OrigFile = nullptr;
  }
}

// True also means there was nothing to save. False comes only from a refused file name; failed
// checks arrive as exceptions.
bool tReportWriter::Save() {
  if (ReadOnly || !Modified) return true;
  if (FileName.empty()) {
    const std::string name = AskFileName();
    if (name.empty()) return false;
    // The name is kept even if a check below throws, so the next save does not ask for it again.
    FileName = name;
  }
  tSaveStatus status;
  status.Show(kStatusChecking);
  CheckSubReports();
  // A total the reader would refuse is refused here, before the file is touched.
  CheckGroupTotalFields(*Form);
  status.Show(kStatusSaving);
  Form->FileName = FileName;
  SaveRForm(WorkFile, Form);
  const std::string image = SavedImage();
  // The whole new file goes beside the old one and takes its place; the old one is let go for
  // that and held again whatever came of it.
  core::DisposeObject(OrigFile);
  OrigFile = nullptr;
  const uint32_t rc = dialogs::SaveFileSafely(core::OsFileName(FileName), image);
  // Reopening comes before the error is raised, so the file is held again on both outcomes.
  // Modified is cleared only past the error check.
  ReopenOrigFile();
  if (rc != 0) RaiseSaveError(FileName, rc);
  Modified = false;
  return true;
}

void tReportWriter::SaveAs() {
  if (ReadOnly) return;
  const std::string name = AskFileName();
  if (name.empty()) return;
  // The chosen file is replaced only by a save that succeeds.
  if (auto* window = dynamic_cast<cellui::tWindow*>(Owner); window != nullptr && typeid(*window) == typeid(cellui::tWindow)) {
    // Reached only for an owner that is exactly a tWindow; windows of derived classes keep their
    // title.
    window->SetTitle(name);
    if (window->Frame != nullptr) window->Frame->DrawView();
  }
  // Save returns at once for an unmodified form, so without this a clean form would never be
  // written under its new name.
  Modified = true;
  FileName = name;
  // The held file belongs to the old name. Since it is gone before Save builds the image, the new
  // file takes its label from FormLabel().
  core::DisposeObject(OrigFile);
  OrigFile = nullptr;
  Save();
}

void tReportWriter::BrImport() {
  // A form that was not saved (its name refused) is not started.
  if (!Save()) return;
  cellui::ExecRWF(FileName, nullptr);
}

// ---- Parameters -----------------------------------------------------------------------------

void tReportWriter::EditUserParam() {
  tFDCollection* nodes = Form->Nodes();
  if (nodes == nullptr) return;
  dblayer::tIARecord* params = nodes->Params();
  if (ReadOnly) {
    requests::ViewRec(params, kParamsTitle);
    return;
  }
  // EditRec is handed CanChangeParam as its callback, which itself edits the form's parameter
  // fields, so the form may already differ when this returns.
  dblayer::tIARecord* result = requests::EditRec(params, kParamsTitle, &tReportWriter::CanChangeParam, this);
  if (result == params) return;
  auto* record = dynamic_cast<dblayer::tMemRecord*>(result);
  // A result that is not a tMemRecord cannot be stored; it is disposed of and SetParams receives
  // null, just as when EditRec returns null.
  if (record == nullptr && result != nullptr) core::DisposeObject(result);
  nodes->SetParams(record);
  Changed();
  RedrawAll = 1;
  DrawView();
}

// Mode 0 is a deletion; in other modes descr.Name is the new name. Matching parameter fields are
// removed or renamed first, then the nodes' requests are consulted.
bool tReportWriter::CanChangeParam(void* editor, const std::string& name, const dblayer::tRFDescr& descr, int mode) {
  auto* self = static_cast<tReportWriter*>(editor);
  if (self == nullptr || self->Form == nullptr) return true;
  if (mode == 0 && (core::SameText(name, kParFirstPage) || core::SameText(name, kParCurrentPage))) {
    cellui::MessageBoxSt("Параметр \"" + name + "\" является служебным и не может быть удален.",
                         cellui::mfError | cellui::mfOKButton);
    return false;
  }
  tFSCol* form = self->Form;
  bool asked = false;
  for (int i = 0; i < form->Count(); ++i) {
    tFFStr* line = form->Line(i);
    for (int j = 0; j < line->Count(); ++j) {
      auto* field = dynamic_cast<tRFParam*>(line->Field(j));
      if (field == nullptr || !core::SameText(field->Text, name)) continue;
      if (mode == 0) {
        // The question is put once, at the first field found; the answer covers the remaining
        // ones.
        if (!asked) {
          asked = true;
          if (cellui::MessageBoxSt(kAskParamUsed, cellui::mfConfirmation | cellui::mfOKButton |
                                                      cellui::mfCancelButton) != cellui::cmOK)
            return false;
        }
      } else {
        field->Text = descr.Name;
        // A renamed field is finished here. An empty new name falls through, and the field is
        // removed as in a deletion.
        if (!field->Text.empty()) continue;
      }
      core::DisposeObject(field);
      // The loop counts on a disposed field leaving its line: with field 2 gone, the former field
      // 3 becomes 2, and ++j would skip it without this step back.
      --j;
    }
  }
  // Nodes without a request are passed over, and the first refusal ends the loop and becomes the
  // answer.
  bool allowed = true;
  if (tFDCollection* nodes = form->Nodes())
    for (int i = 0; i < nodes->Count() && allowed; ++i)
      if (requests::tRootReq* request = nodes->Node(i)->Request())
        allowed = requests::CanChangeReqParam(request, name, descr.Name, descr.Type, uint16_t(mode));
  return allowed;
}

// ---- Common functions -----------------------------------------------------------------------

void tReportWriter::EditCode() {
  tRect r;
  cellui::Desktop()->GetExtent(r);
  core::Owned<cellui::tDialog> dialog(new cellui::tDialog(r, kFunctionsTitle));
  dialog->HelpCtx = kHelpFunctions;
  const int16_t w = int16_t(r.B.X - r.A.X), h = int16_t(r.B.Y - r.A.Y);
  auto* hbar = new cellui::tScrollBar(tRect{{18, int16_t(h - 1)}, {int16_t(w - 2), h}});
  dialog->Insert(hbar);
  hbar->Hide();
  auto* vbar = new cellui::tScrollBar(tRect{{int16_t(w - 1), 1}, {w, int16_t(h - 1)}});
  dialog->Insert(vbar);
  vbar->Hide();
  auto* indicator = new cellui::tIndicator(tRect{{2, int16_t(h - 1)}, {16, h}});
  dialog->Insert(indicator);
  // One byte more than the limit, so that a text of full length still ends in a zero.
  std::vector<uint8_t> buffer(kMaxCommonFuncs + 1, 0);
  std::copy_n(Form->CommonFuncs.begin(), std::min(Form->CommonFuncs.size(), kMaxCommonFuncs), buffer.begin());
  tRect inner;
  dialog->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* memo = new dialogs::TMemo(inner, hbar, vbar, indicator, uint16_t(kMaxCommonFuncs), buffer.data());
  memo->ReadOnly = ReadOnly;
  dialog->Insert(memo);
  memo->Select();
  cellui::Desktop()->ExecView(dialog.get());
  // The command that closed the dialog is not looked at: unless the form is read-only, the text is
  // stored either way.
  if (!ReadOnly) {
    std::string text = memo->Text();
    // Cuts at the first zero byte. When there is none, find gives npos, min turns it into the size
    // and nothing is erased.
    text.erase(std::min(text.find('\0'), text.size()));
    Form->CommonFuncs = text;
    Changed();
  }
  // The memo was given the local buffer's address, so the dialog is destroyed while the buffer
  // still exists.
  cellui::tView* v = dialog.release();
  cellui::DestroyView(v);
}

// ---- Options --------------------------------------------------------------------------------

dialogs::tDialogCont* CreateViewOptionsDlg(uint16_t& options) {
  auto* dialog = new dialogs::tDialogCont(tRect{{24, 6}, {56, 15}}, kViewOptionsTitle);
  dialog->HelpCtx = kHelpViewOptions;
  auto* boxes = new cellui::tCheckBoxes(
      tRect{{3, 3}, {29, 5}}, cellui::NewSItem("Специальные символы", cellui::NewSItem("Непечатаемые поля", nullptr)));
  dialog->Insert(boxes);
  dialog->Insert(new cellui::tLabel(tRect{{2, 2}, {20, 3}}, "Показывать...", boxes));
  AddButton(dialog, tRect{{3, 6}, {15, 8}}, "Принять", cellui::cmOK, cellui::bfDefault);
  AddButton(dialog, tRect{{17, 6}, {29, 8}}, "Отказ", cellui::cmCancel, cellui::bfNormal);
  dialog->SetData(&options);
  boxes->Select();
  return dialog;
}

void tReportWriter::EditViewOptions() {
  uint16_t options = uint16_t(ViewOptions & 0xFFFF);
  if (RunWithData(CreateViewOptionsDlg(options), &options) != cellui::cmOK) return;
  // The dialog handles only the low 16 bits; the high half is carried over. For example,
  // 0x00030001 with options 2 becomes 0x00030002.
  ViewOptions = (ViewOptions & 0xFFFF0000u) | options;
  RedrawAll = 1;
  DrawView();
}

dialogs::tDialogCont* CreateExecOptionsDlg(tExecOptionsData& data, bool read_only) {
  core::Owned<dialogs::tDialogCont> dialog(new dialogs::tDialogCont(tRect{{24, 6}, {58, 21}}, kExecOptionsTitle));
  dialog->HelpCtx = kHelpExecOptions;
  // Controls and their labels alternate here: even indexes hold the four inputs, odd ones their
  // labels.
  std::vector<cellui::tView*> controls;
  auto* source = new cellui::tRadioButtons(tRect{{3, 2}, {31, 4}},
                                           cellui::NewSItem("Одна запись", cellui::NewSItem("Список записей", nullptr)));
  dialog->Insert(source);
  controls.push_back(source);
  controls.push_back(new cellui::tLabel(tRect{{2, 1}, {20, 2}}, "Исходные данные", source));
  auto* paging = new cellui::tRadioButtons(tRect{{3, 5}, {31, 7}},
                                           cellui::NewSItem("Автоматическая", cellui::NewSItem("Из отчёта", nullptr)));
  dialog->Insert(paging);
  controls.push_back(paging);
  controls.push_back(new cellui::tLabel(tRect{{2, 4}, {25, 5}}, "Разбивка на страницы", paging));
  // The input works directly on data.PageSize, so `data` must outlive the dialog.
  auto* size = new dialogs::TInputByte(&data.PageSize, tRect{{17, 8}, {23, 9}}, 3, 0, kMaxPageSize);
  dialog->Insert(size);
  controls.push_back(size);
  controls.push_back(new cellui::tLabel(tRect{{2, 8}, {16, 9}}, "Размер листа", size));
  auto* preview =
      new cellui::tCheckBoxes(tRect{{3, 11}, {31, 12}}, cellui::NewSItem("Графический препросмотр", nullptr));
  dialog->Insert(preview);
  controls.push_back(preview);
  controls.push_back(new cellui::tLabel(tRect{{2, 10}, {28, 11}}, "Визуализация результата", preview));
  // Labels go in after all four inputs, by taking indexes 1, 3, 5 and 7. A new control must be
  // pushed together with its label to keep this pairing.
  for (size_t i = 1; i < controls.size(); i += 2) dialog->Insert(controls[i]);
  if (read_only) {
    AddButton(dialog.get(), tRect{{11, 12}, {23, 14}}, "Отказ", cellui::cmCancel, cellui::bfDefault);
    // Viewing disables inputs and labels alike, leaves only the cancel button and creates no
    // follower, so the stored page size is shown unchanged.
    for (cellui::tView* v : controls) v->SetState(cellui::sfDisabled, true);
    dialog->SetData(&data);
    return dialog.release();
  }
  AddButton(dialog.get(), tRect{{4, 12}, {16, 14}}, "Принять", cellui::cmOK, cellui::bfDefault);
  AddButton(dialog.get(), tRect{{18, 12}, {30, 14}}, "Отказ", cellui::cmCancel, cellui::bfNormal);
  // Nobody here keeps the follower; it closes itself with either control. It is started only after
  // SetData, so value events during filling do not touch the page size.
  auto* follower = new tvhPageSize(paging, size);
  dialog->SetData(&data);
  follower->start();
  source->Select();
  return dialog.release();
}

void tReportWriter::EditExecOptions() {
  tExecOptionsData data;
  data.Source = (Form->Options & kOptOneRecord) != 0 ? 0 : 1;
  data.Paging = (Form->Options & kOptPagingByForm) != 0 ? 1 : 0;
  data.Preview = (Form->Options & kOptGraphicPreview) != 0 ? 1 : 0;
  data.PageSize = Form->PageSize;
  // ReadOnly is tested after the dialog has run, so the options can still be viewed but nothing is
  // written.
  if (RunWithData(CreateExecOptionsDlg(data, ReadOnly), &data) != cellui::cmOK || ReadOnly) return;
  // The three bits are cleared first because the lines below can only set them; the form's other
  // option bits survive.
  uint16_t options = Form->Options & uint16_t(~(kOptOneRecord | kOptPagingByForm | kOptGraphicPreview));
  if (data.Source == 0) options |= kOptOneRecord;
  if (data.Paging == 1) options |= kOptPagingByForm;
  if ((data.Preview & 1) != 0) options |= kOptGraphicPreview;
  Form->Options = options;
  Form->PageSize = data.PageSize;
  Changed();
}

tvhPageSize::tvhPageSize(cellui::tCluster* paging, cellui::tInputLine* size) : Paging(paging), Size(size) {
  // Both controls are watched because the follower keeps plain pointers to both: whichever closes
  // first ends it.
  core::InstallEventHandler(paging, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(size, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(paging, cellui::kEvClusterValue, core::tEventHandler::Of<&tvhPageSize::hnd_Value>(this));
}

void tvhPageSize::start() {
  Started = true;
  Check();
}

void tvhPageSize::hnd_Value(core::tEventCall& call) {
  // The event is passed on first, so that the other handlers have run before Check reads the
  // paging value.
  core::PassEvent(call);
  if (Started) Check();
}

void tvhPageSize::Check() {
  // Value 1 is the second choice, paging taken from the report: the size becomes 0 and its input
  // is disabled. Switching back enables the input but does not bring the earlier size back.
  const bool from_form = Paging->Value == 1;
  if (from_form)
    if (auto* input = dynamic_cast<dialogs::TAbstractInput*>(Size); input != nullptr && input->FieldData != nullptr) {
      *static_cast<uint8_t*>(input->FieldData) = 0;
      // Reloads the input from the byte just zeroed, so that what it shows matches what is stored.
      input->SetData(input->FieldData);
    }
  Size->SetState(cellui::sfDisabled, from_form);
  Size->DrawView();
}

}  // namespace reportwriter

// The diagram dialog.
#include "dialogs_top/diagram_dialog.h"

#include <algorithm>

#include "core/app_hooks.h"
#include "core/files.h"
#include "dblayer/dblayer.h"
#include "dialogs_top/desk_menu_choice.h"
#include "dialogs_top/report_launch.h"
#include "platform/env.h"
#include "requests/requests.h"

namespace dialogs_top {

VT_DEFINE_CLASS(tDiagramDialog, dialogs::tDialogCont, 0)

namespace {

using cellui::tRect;

// The index of an entry is the kind stored in the diagram, so reordering the texts would change
// the meaning of stored diagrams.
constexpr const char* kKinds[] = {"Гистограмма", "График", "Круговая", "Столбиковая"};
// Stored by index as well; FunctionChanged also relies on entry 0 being the count.
constexpr const char* kFunctions[] = {"количество", "сумма", "среднее", "максимум", "минимум"};

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// The dialog's place: 23 lines about the desktop's middle, its whole width.
tRect DialogBounds() {
  tRect desk{{0, 0}, {80, 25}};
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(desk);
  // On a desktop of 25 rows the middle is 12 and the dialog runs from row 0 up to, but not
  // including, row 23.
  const int middle = (desk.A.Y + desk.B.Y) / 2;
  return R(desk.A.X, middle - 12, desk.B.X, middle + 11);
}

// A drop-down list of the texts with the entry `chosen` shown.
dialogs::TListSense* DropDown(cellui::tGroup* owner, const tRect& bounds, const char* const* texts, int count, int chosen) {
  tRect r = bounds;
  // The bounds cover the input line alone, so the list's rows are added below: four texts on a
  // line from 2 to 3 move the bottom to 3 + 5 = 8.
  r.B.Y = int16_t(r.B.Y + count + 1);
  dialogs::TListSense* sense = dialogs::DropDownList(r, 20);
  auto* items = new core::tStringCollection(int16_t(count + 1), 1);
  for (int i = 0; i < count; ++i) items->AtInsert(items->Count(), const_cast<uint8_t*>(core::NewShortStr(texts[i])));
  sense->List()->NewList(items);
  // An index from the file that lies outside the list shows the nearest entry: 9 among four texts
  // gives 3.
  sense->List()->FocusItem(int16_t(std::clamp(chosen, 0, count - 1)));
  sense->GetSense(nullptr);
  owner->Insert(sense->SenseInput);
  owner->Insert(sense);
  return sense;
}

int Chosen(dialogs::TListSense* sense) {
  if (sense == nullptr || sense->List() == nullptr) return 0;
  // A negative focus counts as the first entry, so callers get an index they can store unsigned.
  return std::max<int>(sense->List()->FocusedItem, 0);
}

std::string Trimmed(const std::string& text) { return core::TrimSp(text); }

cellui::tInputLine* Input(cellui::tGroup* owner, const tRect& bounds, const std::string& value, const char* label,
                          const tRect& label_bounds) {
  auto* input = new cellui::tInputLine(bounds, 255);
  input->Data = value;
  owner->Insert(input);
  owner->Insert(new cellui::tLabel(label_bounds, label, input));
  return input;
}

// The file holds no more than its identification: a new diagram nobody filled.
bool EmptyDiagramFile(const std::string& file) {
  platform::FileInfo info;
  // A file whose information cannot be read counts as not empty, so DropIfEmpty leaves it alone.
  return platform::GetEnv().GetFileInfo(core::OsFileName(file), &info) == 0 && info.size <= static_cast<int64_t>(forms::kDiagramIdSize);
}

// A file of the current folder is kept by its bare name.
std::string BareInCurrentFolder(const std::string& file) {
  std::string folder = core::SystemFileName(core::CurrentDirectory());
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // With the current folder "/w/", "/w/a.sdf" becomes "a.sdf", while "/w/s/a.sdf" keeps its path
  // because a separator follows the folder.
  if (file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
      file.find_first_of("\\/", folder.size()) == std::string::npos)
    return file.substr(folder.size());
  return file;
}

std::string SdfFolder() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  // Without a main database or its schema the folder is empty, which MakeSDFFile takes as a reason
  // to stop.
  if (db == nullptr || db->Schema() == nullptr) return {};
  std::string folder(db->Schema()->GetDataBasePath());
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "SDF";
}

}  // namespace

tDiagramDialog::tDiagramDialog(const std::string& file_name, std::unique_ptr<forms::tDiagram> diagram)
    : tDialogCont(DialogBounds(), "Диаграмма " + file_name), file_name_(file_name) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  Flags &= uint8_t(~cellui::wfMove);
  HelpCtx = 1014;
  // Taken before the diagram is moved into the position browser below. The move passes on the
  // pointer and leaves the diagram where it is, but the parameter itself is empty afterwards.
  const forms::tDiagramData& data = diagram->Data();
  const int width = Width, height = Height;
  Title = Input(this, R(17, 2, 40, 3), data.title, "За~г~оловок", R(2, 2, 16, 3));
  Insert(new cellui::tLabel(R(40, 2, 55, 3), "~В~ид диаграммы", nullptr));
  Kind = DropDown(this, R(55, 2, 76, 3), kKinds, 4, data.kind);
  CategoryAxis = Input(this, R(17, 3, 40, 4), data.category_axis, "Ось ка~т~егорий", R(2, 3, 16, 4));
  ValueAxis = Input(this, R(55, 3, 77, 4), data.value_axis, "Ось зна~ч~ений", R(40, 3, 55, 4));
  // The function is kept with the diagram but not offered.
  auto* function_label = new cellui::tLabel(R(2, 4, 16, 5), "Ф~у~нкционал", nullptr);
  Insert(function_label);
  Function = DropDown(this, R(17, 4, 36, 5), kFunctions, 5, data.functional);
  // Remembered so that FunctionChanged can tell a real change from a repeated choice of the same
  // entry.
  function_ = Chosen(Function);
  for (cellui::tView* v : {static_cast<cellui::tView*>(function_label), static_cast<cellui::tView*>(Function),
                           static_cast<cellui::tView*>(Function->SenseInput)})
    v->Hide();
  Restriction = Input(this, R(40, 4, 79, 5), "", "Общие ог~р~аничения (по всем позициям)", R(40, 5, 79, 6));
  auto* v_bar = new cellui::tScrollBar(R(width - 3, 7, width - 2, 18));
  auto* h_bar = new cellui::tScrollBar(R(13, 18, width - 3, 19));
  v_bar->Options |= cellui::ofPostProcess;
  h_bar->Options |= cellui::ofPostProcess;
  Insert(v_bar);
  Insert(h_bar);
  auto* indicator = new forms::tPosInd(R(4, 18, 13, 19), h_bar, v_bar);
  Insert(indicator);
  // The browser receives the diagram here, so the dialog's later work on it goes through
  // Diagram().
  positions_ = new forms::tPosBrws(R(3, 7, width - 3, 18), file_name, std::move(diagram), forms::FirstTable(), "",
                                   indicator, h_bar, v_bar);
  positions_->AfterConstruction();
  Insert(positions_);
  // The line was created empty and is filled only now, because RestrictionTable asks Diagram() for
  // the request's table.
  Restriction->Data = RestrictionTable();
  Insert(new cellui::tLabel(R(4, 6, 13, 7), "~П~озиции", positions_));
  struct Button {
    int from, to;
    const char* caption;
    uint16_t command;
    uint16_t help;
    uint8_t flags;
  } const buttons[] = {
      {2, 15, "~Н~астройка", cmDiagramSetup, 1019, cellui::bfNormal},
      {15, 28, "~С~охранить", cmDiagramSave, 1021, cellui::bfNormal},
      {28, 42, "Сохран.~к~ак", cmDiagramSaveAs, 1020, cellui::bfNormal},
      {42, 54, "Прос~м~отр", cmDiagramView, 1022, cellui::bfDefault},
      {54, 67, "П~а~раметры", cmDiagramParams, 1008, cellui::bfNormal},
      {67, 77, "Помощь", cellui::cmHelp, 0, cellui::bfNormal},
  };
  // The buttons stand on the two rows above the bottom frame: at a height of 23 they take rows 20
  // and 21.
  for (const Button& b : buttons) {
    auto* button = new cellui::tButton(R(b.from, height - 3, b.to, height - 1), b.caption, b.command, b.flags);
    button->HelpCtx = b.help;
    Insert(button);
  }
  SelectNext(false);
}

uint8_t tDiagramDialog::KindValue() const { return static_cast<uint8_t>(Chosen(Kind)); }

// Compares the controls with the stored data, trimmed as GetUp would store them. The function is
// not compared, since FunctionChanged marks the diagram modified itself, and neither are the
// contents of the request, which EditRestriction marks.
bool tDiagramDialog::Changed() const {
  forms::tDiagram* d = Diagram();
  if (d == nullptr) return false;
  const forms::tDiagramData& data = d->Data();
  return d->Modified() || Trimmed(Title->Data) != data.title || Trimmed(CategoryAxis->Data) != data.category_axis ||
         Trimmed(ValueAxis->Data) != data.value_axis || KindValue() != data.kind ||
         Trimmed(Restriction->Data) != RestrictionTable();
}

// Copies the controls into the diagram. Saving, viewing and editing the restriction call it first,
// because until then typed text exists only in the input lines.
void tDiagramDialog::GetUp() {
  forms::tDiagram* d = Diagram();
  if (d == nullptr) return;
  forms::tDiagramData& data = d->Data();
  data.kind = KindValue();
  data.title = Trimmed(Title->Data);
  data.category_axis = Trimmed(CategoryAxis->Data);
  data.value_axis = Trimmed(ValueAxis->Data);
  data.functional = static_cast<uint8_t>(Chosen(Function));
  // The common restriction follows the table typed: none without one, an empty request on a
  // new one, the request kept while the table stays.
  const std::string table = Trimmed(Restriction->Data);
  // Comparing names first keeps the conditions of an existing request: storing the same table
  // again would replace them with an empty request.
  if (table != RestrictionTable()) {
    dblayer::tASubd* db = dblayer::GetMainSUBD();
    dblayer::TSubSchema* sub = table.empty() || db == nullptr || db->Schema() == nullptr
                                   ? nullptr
                                   : db->Schema()->FindSubSchemaAddr(core::UpperCase(table));
    if (sub == nullptr && !table.empty())
      core::MessageBox(core::Format(kMsgNoTable, table.c_str()), cellui::mfError | cellui::mfOKButton);
    else
      data.SetRequest(sub != nullptr ? forms::MakeNilReq(sub, d) : nullptr);
    // Shows the table the diagram really has. After an unknown name the old request is still
    // there, so its table's name replaces the typed one.
    Restriction->Data = RestrictionTable();
    Restriction->DrawView();
  }
}

void tDiagramDialog::EditRestriction() {
  // A table just typed gets its empty request here, so it can be edited at once without saving
  // first.
  GetUp();
  forms::tDiagram* d = Diagram();
  requests::tRootReq* request = d != nullptr ? d->Data().Request() : nullptr;
  if (request == nullptr) return;
  // The editor works on a copy: accepted, the copy comes back edited and takes the place of
  // the diagram's; cancelled, it is freed and the diagram's stays.
  requests::tRequest* edited = requests::CopyReq(request);
  if (edited == nullptr) return;
  if (requests::ExecReqInspector(requests::kRiSameTable | requests::kRiGlobalParams | requests::kRiCopy, "Запрос",
                                 edited)) {
    auto* root = dynamic_cast<requests::tRootReq*>(edited);
    // The diagram holds only a root request, so a result of another class is freed and the old
    // request stays.
    if (root == nullptr) {
      if (edited != nullptr) requests::FreeReqHandle(edited);
      return;
    }
    d->Data().SetRequest(root);
    // Needed because Changed compares only the table's name and would miss new conditions on the
    // same table.
    d->SetModified();
    Restriction->Data = RestrictionTable();
    Restriction->DrawView();
  } else if (edited != nullptr) {
    requests::FreeReqHandle(edited);
  }
}

// Going from sum to average (1 to 2) stores just the new number. Going from count to sum (0 to 1),
// or back, also clears the field and resets the default table and field.
void tDiagramDialog::FunctionChanged() {
  forms::tDiagram* d = Diagram();
  const int chosen = Chosen(Function);
  if (d == nullptr || chosen == function_) return;
  // A count is over records, the others over a field: crossing that line, what was chosen
  // for the old function means nothing for the new one.
  if ((chosen == 0) != (function_ == 0)) {
    // The restriction's table is preferred as the default; the first table serves when there is no
    // request or it has no table.
    positions_->DefaultTable = forms::FirstTable();
    if (requests::tRootReq* request = d->Data().Request(); request != nullptr && request->GetTable() != nullptr)
      positions_->DefaultTable = request->GetTable();
    positions_->DefaultField.clear();
    positions_->DrawView();
    d->Data().field.clear();
    Restriction->Data = RestrictionTable();
    Restriction->DrawView();
  }
  function_ = chosen;
  d->Data().functional = static_cast<uint8_t>(chosen);
  d->SetModified();
}

// An empty name stands for no diagram, no request or a request without a table, so callers can
// compare it directly with an empty input line.
std::string tDiagramDialog::RestrictionTable() const {
  forms::tDiagram* d = Diagram();
  requests::tRootReq* request = d != nullptr ? d->Data().Request() : nullptr;
  dblayer::TSubSchema* table = request != nullptr ? request->GetTable() : nullptr;
  return table != nullptr ? std::string(table->GetSubSchemaName()) : std::string();
}

void tDiagramDialog::Save() {
  core::SetStatusText("Сохранение диаграммы");
  // Must precede the write, or the file would get the data as it was before the latest input.
  GetUp();
  Diagram()->Save();
  // Cleared only after the write has returned, so an exception leaves the diagram marked as
  // modified.
  Diagram()->SetModified(false);
  core::HideStatusText();
  positions_->DrawView();
}

void tDiagramDialog::DropIfEmpty(const std::string& file) const {
  if (EmptyDiagramFile(file)) platform::GetEnv().DeleteFile(core::OsFileName(file));
}

void tDiagramDialog::SaveAs() {
  std::string folder = SdfFolder();
  std::string name;
  if (!dialogs::SaveDialog("Сохранить как...", folder + "\\*.SDF", 234, name, dialogs::DefaultSaveDialogParams(), 942))
    return;
  name = BareInCurrentFolder(name);
  GetUp();
  const std::string old = file_name_;
  Diagram()->SaveAs(name);
  Diagram()->SetModified(false);
  // Clears away the file of a new diagram that was never filled under its first name. The
  // comparison keeps a save under the same name from testing the file just written.
  if (old != name) DropIfEmpty(old);
  // The name is held here, in the position browser and in the title, and the three must change
  // together.
  file_name_ = name;
  positions_->FileName = name;
  SetTitle("Диаграмма " + name);
  DrawView();
}

void tDiagramDialog::SetupGrid() {
  forms::tDiagram* d = Diagram();
  // Rows and columns each count one more than the series and positions offered: 4 rows and 6
  // columns show as 3 and 5, and one is added back before Setup.
  int series = d->rows - 1, positions = d->columns - 1;
  // The setup dialog comes from a hook; without it, or when it is cancelled, the grid stays as it
  // is.
  if (forms::CellDialogs().Setup == nullptr || !forms::CellDialogs().Setup(series, positions)) return;
  core::SetStatusText("Настройка диаграммы");
  // Counts below the cells in use are refused with their message by the browser.
  positions_->Setup(static_cast<uint16_t>(series + 1), static_cast<uint16_t>(positions + 1));
  core::HideStatusText();
}

void tDiagramDialog::View() {
  core::SetStatusText("Просмотр диаграммы");
  GetUp();
  try {
    // Works from the diagram in memory, so input not yet saved is shown too.
    ShowDiagram(*Diagram(), file_name_, -1, nullptr, this);
  } catch (...) {
    core::HideStatusText();
    throw;
  }
  core::HideStatusText();
}

void tDiagramDialog::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown) {
    switch (e.KeyCode) {
      // Rewritten as a cancel command and not cleared, so it goes on to the base class below like
      // any other cancel.
      case cellui::kbAltF3:
        e.What = cellui::evCommand;
        e.Command = cellui::cmCancel;
        e.Info = 0;
        break;
      case cellui::kbF2:
        Save();
        ClearEvent(e);
        return;
      case 0x5500:  // Shift+F2
        SaveAs();
        ClearEvent(e);
        return;
      case cellui::kbCtrlEnter:
        // The key edits the request only while the restriction line has the focus; elsewhere it
        // reaches the base class.
        if (Current == Restriction) {
          EditRestriction();
          ClearEvent(e);
          return;
        }
        break;
      case cellui::kbEnter:
        // Enter views the diagram from the position list only; in the other fields the base class
        // handles it.
        if (Current == positions_) {
          View();
          ClearEvent(e);
          return;
        }
        break;
      default:
        break;
    }
  }
  if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmDiagramSave: Save(); ClearEvent(e); return;
      case cmDiagramSaveAs: SaveAs(); ClearEvent(e); return;
      case cmDiagramSetup: SetupGrid(); ClearEvent(e); return;
      case cmDiagramView: View(); ClearEvent(e); return;
      case cmDiagramParams:
        positions_->EditUserParam();
        ClearEvent(e);
        return;
      default: break;
    }
  }
  // The base class goes first, and the chosen list is then told by its address, so a choice in the
  // kind list does not count as a function change.
  tDialogCont::HandleEvent(e);
  if (e.What == cellui::evBroadcast && e.Command == dialogs::cmSenseChosen &&
      e.Info == reinterpret_cast<uintptr_t>(Function))
    FunctionChanged();
}

bool tDiagramDialog::Valid(uint16_t command) {
  // Only a cancel can lose input, so other commands get just the base class's check.
  if (command != cellui::cmCancel) return tDialogCont::Valid(command);
  if (Changed()) {
    const uint16_t answer = core::MessageBox(kMsgDiagramNotSaved, cellui::mfConfirmation | cellui::mfYesButton |
                                                                      cellui::mfNoButton | cellui::mfCancelButton);
    if (answer == cellui::cmYes) {
      Save();
      return true;
    }
    // "No" goes on to close without saving; "Cancel", or closing the question, keeps the dialog
    // open.
    if (answer != cellui::cmNo) return false;
  }
  // Leaving without a save removes a file that holds only its identification, so an abandoned new
  // diagram leaves nothing behind.
  DropIfEmpty(file_name_);
  return true;
}

void tDiagramDialog::DispatchById(core::tMessage& m) {
  // The import-name question (29017) answers the file's name in capitals.
  if (m.MessageId == core::kMsgGetImportName && m.Extra != nullptr) {
    // The answer is a length byte followed by the characters, without a terminator. Cutting at 255
    // keeps the length within its byte, and the receiver's buffer needs room for up to 256 bytes.
    const std::string name = core::UpperCase(file_name_).substr(0, 255);
    auto* out = static_cast<uint8_t*>(m.Extra);
    out[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), out + 1);
    return;
  }
  tDialogCont::DispatchById(m);
}

void MakeSDFFile() {
  const std::string folder = SdfFolder();
  // Without a database folder there is nowhere to start the choice, so nothing is asked.
  if (folder.empty()) return;
  std::string existing;
  dialogs::ChooseExistDir(folder, existing);
  std::string name;
  if (!dialogs::OpenDialog("Открыть диаграмму", existing + "*.SDF", 234, name, {}, false, 1069)) return;
  EditDiagramFile(name);
}

// Returns 0 when the diagram was opened, however the dialog ended, and otherwise the code whose
// message was shown.
int EditDiagramFile(const std::string& file) {
  const std::string name = BareInCurrentFolder(file);
  core::SetStatusText("Открытие диаграммы");
  int code = 0;
  std::unique_ptr<forms::tDiagram> diagram;
  try {
    diagram = forms::OpenDiagram(name, true, forms::GetFileID(), code);
  } catch (const std::exception& e) {
    // Hidden before the rethrow too, so the status text does not outlast a failed opening.
    core::HideStatusText();
    if (!core::RemovableException(e)) throw;
    code = 2;
  }
  core::HideStatusText();
  if (diagram == nullptr) {
    // Code 0 has an empty message, so a missing diagram without a code is reported as a damaged
    // file.
    if (code == 0) code = 2;
    // From opening, 8 means a failed calculation, whereas DiagramMessage words 8 as a missing
    // viewer, so it gets its own text.
    core::MessageBox(code == 8 ? core::Format(kMsgDiagramCalcFailed, name.c_str()) : DiagramMessage(code, name),
                     cellui::mfError | cellui::mfOKButton);
    return code;
  }
  auto* dialog = new tDiagramDialog(name, std::move(diagram));
  if (cellui::Desktop() == nullptr) {
    // The diagram already belongs to the dialog's views, so the dialog is destroyed even though it
    // was never shown.
    cellui::DestroyView(dialog);
    return 0;
  }
  cellui::Desktop()->ExecView(dialog);
  cellui::DestroyView(dialog);
  return 0;
}

}  // namespace dialogs_top

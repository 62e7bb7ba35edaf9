// The registry browser.
#include "project_top/registry_browser.h"

#include "project_top/record_rights.h"
#include "project_top/registry_outline.h"

#include <algorithm>

#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/object_registry.h"
#include "core/owned.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dataentry/dataentry.h"
#include "dataentry/menu_upgrade.h"
#include "dataentry/project_changer.h"
#include "dataentry/row_source.h"
#include "dblayer/dblayer.h"
#include "project/project.h"
#include "project/registry_db.h"
#include "project/registry_file.h"
#include "project/registry_types.h"

namespace project_top {

// Shows a registry kept in a database table either as a tree, one node's children at a time, or as
// the plain table, and copies branches between it and registry files. One handler object lives on
// the browser and reacts to its events. Moving in the tree sets current_, name_ and state_ first
// and then calls Move, whose Recovery comes back through hnd_Recovery to narrow the rows and turn
// state_ into a new path_. The row source built by ToTree draws the lines through RowText. Copying
// asks for the paths in a dialog, opens both registries as node trees and commits the file at the
// end.
VT_DEFINE_CLASS(tbhDBRegistry, core::tSObject, 0)

namespace {

using Of = core::tEventHandler;
cellui::tRect R(int x, int y, int x2, int y2) { return cellui::tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}}; }

constexpr uint16_t kKbCtrlBackSlash = 0x2B1C;
// Read and write, nobody else beside.
constexpr uint16_t kOpenExclusive = 0x12;
constexpr size_t kMaxLine = 255;
// A row reads at most this many bytes of a value, so a large one is not loaded whole just to draw
// its line.
constexpr size_t kMaxValueBytes = 255;
constexpr int kTypeWidth = 10;

// The replacement for the copy dialog, empty until SetRegCopyAsk sets it. AskCopy tries it before
// anything else, so it works without an application too.
tRegCopyAsk& CopyAsk() {
  static tRegCopyAsk ask;
  return ask;
}

// Pads but does not cut: a text longer than the width keeps its length and pushes the next column
// to the right.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The last part of a path ("\A\B" gives "B").
std::string LastPart(const std::string& path) {
  const size_t at = path.find_last_of('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// An empty path counts as the root, so a path field left blank in the copy dialog means the same
// as "\".
bool IsRootPath(const std::string& path) { return path.empty() || path == "\\"; }

// The path with "\" and the part after it; after the root only the part.
std::string Joined(const std::string& path, const std::string& part) {
  return IsRootPath(path) ? "\\" + part : path + "\\" + part;
}

// The label takes row y and the input the row below: y = 4 gives a label on row 4 and an input on
// row 5. The dialog holds the line, so the returned pointer is good only while the dialog lives.
cellui::tInputLine* AddInput(cellui::tDialog* d, int y, const char* label, const std::string& value) {
  auto* line = new cellui::tInputLine(R(1, y + 1, 49, y + 2), 255);
  d->Insert(new cellui::tLabel(R(1, y, 50, y + 1), label, line));
  d->Insert(line);
  line->fSetData(value);
  return line;
}

// The pick button after the file's node: the node chosen in the file's outline.
constexpr uint16_t cmPickFileNode = 17713;

class tRegCopyDialog : public cellui::tDialog {
 public:
  using cellui::tDialog::tDialog;
  const char* ClassName() const override { return "tRegCopyDialog"; }
  // The base class handles the event first; what is left is the pick button's command. The node
  // field's text goes in as the starting path and is replaced only when the selection succeeds.
  void HandleEvent(cellui::TEvent& e) override {
    cellui::tDialog::HandleEvent(e);
    if (e.What != cellui::evCommand || e.Command != cmPickFileNode || File == nullptr || Node == nullptr) return;
    ClearEvent(e);
    std::string path = core::TrimSp(Node->fGetData());
    if (tSelectRegPath::Execute(core::TrimSp(File->fGetData()), path)) {
      Node->fSetData(path);
      Node->DrawView();
    }
  }
  // Both are set by AskCopy after the inputs are made; until then HandleEvent ignores the pick
  // command.
  cellui::tInputLine* File = nullptr;
  cellui::tInputLine* Node = nullptr;
};

// The dialog as the copy's direction lays it out.
bool AskCopy(bool save, tRegCopyParams& p) {
  // A replacement set by SetRegCopyAsk answers instead of the dialog, and its result is taken as
  // the user's.
  if (CopyAsk()) return CopyAsk()(save, p);
  cellui::TApplication* app = cellui::TheApplication();
  // With nobody to answer, the copy counts as cancelled, and CopyBranch ends without touching the
  // file or the table.
  if (app == nullptr || cellui::RunUnattended()) return false;
  auto* d = new tRegCopyDialog(R(0, 0, 80, 15), save ? "Копировать в файл реестра" : "Копировать из файла реестра");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  cellui::tInputLine *db = nullptr, *file = nullptr, *node = nullptr;
  if (save) {
    db = AddInput(d, 1, "Копировать:", p.DbPath);
    file = AddInput(d, 4, "Поместить в:  Файл реестра:", p.FileName);
    node = AddInput(d, 6, "Узел:", p.FilePath);
  } else {
    file = AddInput(d, 1, "Копировать из файла реестра:", p.FileName);
    node = AddInput(d, 3, "Узел:", p.FilePath);
    db = AddInput(d, 6, "В узел реестра БД:", p.DbPath);
  }
  d->File = file;
  d->Node = node;
  cellui::tRect at;
  node->GetBounds(at);
  // The button continues the node's input line: that line ends at column 49, so the button takes
  // columns 49 to 52, just short of the radio buttons at 53.
  d->Insert(new cellui::tButton(R(at.B.X, at.A.Y, at.B.X + 3, at.B.Y), "~\x19~", cmPickFileNode, cellui::bfNormal));
  // The item order is the meaning of p.Mode: 0 copies the node with its descendants, 1 only the
  // descendants. CopyBranch and RunCopy test for 0.
  auto* mode = new cellui::tRadioButtons(
      R(53, 2, 78, 4), cellui::NewSItem("узел с потомками", cellui::NewSItem("только потомков узла", nullptr)));
  mode->SetValue(p.Mode);
  d->Insert(new cellui::tLabel(R(53, 1, 78, 2), "~Р~ежим:", mode));
  d->Insert(mode);
  // The item order must match PolicyOf: 0 replaces, 1 skips, 2 cancels the operation.
  auto* clash = new cellui::tRadioButtons(
      R(53, 7, 78, 10),
      cellui::NewSItem("заменять", cellui::NewSItem("пропускать", cellui::NewSItem("отменить операцию", nullptr))));
  clash->SetValue(p.Clash);
  d->Insert(new cellui::tLabel(R(53, 6, 78, 7), "При совпадении имен:", clash));
  d->Insert(clash);
  d->Insert(new cellui::tButton(R(20, 12, 34, 14), "~П~ринять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(R(40, 12, 54, 14), "~О~тказ", cellui::cmCancel, cellui::bfNormal));
  (save ? db : file)->Select();
  // Owns the dialog while it runs, so an exception from ExecView does not leak it; on the normal
  // way out it is released to DestroyView.
  core::Owned<cellui::tDialog> shown(d);
  const uint16_t result = app->ExecView(d);
  // The fields are read before the dialog is destroyed, and a cancelled dialog leaves p as it was.
  if (result != cellui::cmCancel) {
    p.DbPath = core::TrimSp(db->fGetData());
    p.FileName = core::TrimSp(file->fGetData());
    p.FilePath = core::TrimSp(node->fGetData());
    p.Mode = uint16_t(mode->Value);
    p.Clash = uint16_t(clash->Value);
  }
  cellui::DestroyView(shown.release());
  return result != cellui::cmCancel;
}

// The copy's policy by the dialog's item.
uint8_t PolicyOf(uint16_t clash) {
  switch (clash) {
    case 0: return project::kRegCopyReplace;
    case 1: return project::kRegCopySkip;
    default: return project::kRegCopyCancel;
  }
}

// Gives the node at the path, or raises ERegException with the path in its text, so callers need
// no null check. The callers own the node. With create unset a missing node is an error, which is
// what a copy's source needs.
core::tRegNode* NodeAt(core::tRegNode* root, const std::string& path, bool create) {
  core::tRegNode* node = nullptr;
  root->New(node, IsRootPath(path) ? "\\" : path, create);
  if (node == nullptr) core::Raise(core::ERegException(core::Format("Нет узла реестра \"%s\".", path.c_str())));
  return node;
}

}  // namespace

// Returns the previous replacement, so a caller can put it back afterwards.
tRegCopyAsk SetRegCopyAsk(tRegCopyAsk ask) {
  tRegCopyAsk old = std::move(CopyAsk());
  CopyAsk() = std::move(ask);
  return old;
}

// Expects a browser whose data and handler exist, as InstallDBRegistry checks beforehand. The
// object closes itself with the browser, so nobody else has to free it.
tbhDBRegistry::tbhDBRegistry(browsers::tZnSBrowser* browser) : browser_(browser) {
  core::InstallEventHandler(browser, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwRecovery, Of::Of<&tbhDBRegistry::hnd_Recovery>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent, Of::Of<&tbhDBRegistry::hnd_HandleEvent>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwChangerReady, Of::Of<&tbhDBRegistry::hnd_ChangerReady>(this));
  core::InstallEventHandler(browser, kEvFindHDBRegistry, Of::Of<&tbhDBRegistry::hnd_Find>(this));
  table_ = std::string(browser->GetData()->Handler()->Schema()->GetSubSchemaName());
  columns_ = browser->Columns;
  auto* items = cellui::NewLine(
      cellui::NewItem("Вид", "Ctrl+Shift+V", 0, cmRegView, 0,
                      cellui::NewItem("Сохранить...", "Ctrl+Alt+S", 0, cmRegSave, 0,
                                      cellui::NewItem("Загрузить...", "Ctrl+Alt+L", 0, cmRegLoad, 0, nullptr))));
  // The menu and the hot keys lead to the same Command; the lambda holds this object's bare
  // pointer.
  dataentry::CreateMenuUpgrade(browser, items, [this](cellui::tView*, uint16_t& command, uintptr_t) {
    Command(command);
  });
  cellui::AddLongHotKey(browser, std::string(1, char(cellui::kbCtrl | cellui::kbShift)) + "V", cmRegView);
  cellui::AddLongHotKey(browser, std::string(1, char(cellui::kbCtrl | cellui::kbAlt)) + "S", cmRegSave);
  cellui::AddLongHotKey(browser, std::string(1, char(cellui::kbCtrl | cellui::kbAlt)) + "L", cmRegLoad);
  // The state must be set before Move, since the recovery inside Move builds the path from it. The
  // browser thus opens as a tree at the root.
  state_ = kHsRoot;
  ToTree();
  Move();
}

tbhDBRegistry::~tbhDBRegistry() = default;

void tbhDBRegistry::hnd_Find(core::tEventCall& call) {
  *static_cast<tbhDBRegistry**>(call.Data) = this;
  call.Handled = true;
}

// Asks the browser by event, so no list of handlers is kept. Gives null for a null browser or when
// no handler answers.
tbhDBRegistry* GetHDBRegistry(cellui::tView* browser) {
  tbhDBRegistry* found = nullptr;
  if (browser != nullptr) core::SendEvent(browser, kEvFindHDBRegistry, &found);
  return found;
}

tbhDBRegistry* InstallDBRegistry(browsers::tZnBrowser* browser) {
  auto* b = dynamic_cast<browsers::tZnSBrowser*>(browser);
  if (b == nullptr || b->GetData() == nullptr || b->GetData()->Handler() == nullptr) return nullptr;
  // A browser that already has a handler gets that one back; a second would answer the same keys
  // and events twice.
  if (tbhDBRegistry* there = GetHDBRegistry(b)) return there;
  // The database's binary data is described on first need: a registry keeps its values there.
  dblayer::BinData_PrepareSUBD(dblayer::GetOwnDataBase(b->GetData()));
  if (!project::IsRegSubSchema(b->GetData()->Handler()->Schema())) return nullptr;
  return new tbhDBRegistry(b);
}

// Looked up anew at each use from the browser's database and the table name, not kept in a field.
project::tDBRegStorage* tbhDBRegistry::Storage() {
  return project::GetDBRegStorage(dblayer::GetOwnDataBase(browser_->GetData()), table_);
}

// Builds one tree line: the name padded to its column's natural width, the type in ten places,
// then the value. A node shows no value, an unknown type code shows its number and no value, and
// binary data shows a fixed mark instead of its bytes.
std::string tbhDBRegistry::RowText(dblayer::tTable* table, int32_t physical) {
  dblayer::tIARecord* r = table->Rec();
  const int name_field = r->FieldFromName("Name");
  std::string text = Padded(core::TrimSp(r->GetAsString("Name")), size_t(browser_->NaturalWidth(uint16_t(name_field))));
  const uint8_t code = uint8_t(r->GetAsInteger("TypeCode"));
  project::tRegType* type = project::GetRegTypeByCode(code);
  text += Padded(code == project::kRegNode ? "<узел>" : type != nullptr ? type->Name() : std::to_string(code), kTypeWidth);
  if (code != project::kRegNode && type != nullptr) {
    project::tDBRegRec rec;
    // A record that cannot be found or has no bytes leaves the value column empty, and ValueOf is
    // not asked.
    if (Storage()->RecByPhys(physical, rec) && rec.Size > 0) {
      if (code == project::kRegBinary) {
        text += "<бинарные данные>";
      } else {
        core::Owned<core::tStream> value(Storage()->ValueOf(rec));
        // A value of 1000 bytes is read up to 255, one of 12 bytes is read whole.
        std::string bytes(std::min<size_t>(size_t(rec.Size), kMaxValueBytes), '\0');
        value->ReadRaw(bytes.data(), bytes.size());
        text += type->ToString(bytes.data(), uint32_t(bytes.size()));
      }
    }
  }
  if (text.size() > kMaxLine) text.resize(kMaxLine);
  return text;
}

void tbhDBRegistry::ToTree() {
  tree_ = 1;
  // Remembers the table's columns before the row source takes over the drawing; ToTable puts them
  // back.
  columns_ = browser_->Columns;
  rows_ = new dataentry::tRowSource(browser_, 20, 64);
  // The callback is a plain function without captures, so this object travels as the self
  // argument.
  rows_->SetTextFunc(
      [](void* self, dblayer::tTable* table, int32_t, std::string& text, int32_t physical) {
        text = static_cast<tbhDBRegistry*>(self)->RowText(table, physical);
      },
      this);
  core::InstallEventHandler(rows_, core::kEvClose, Of::Of<&tbhDBRegistry::hnd_RowsClosed>(this));
}

// The row source can be closed from elsewhere, for instance with the browser; forgetting it here
// keeps ToTable from disposing it again.
void tbhDBRegistry::hnd_RowsClosed(core::tEventCall&) { rows_ = nullptr; }

void tbhDBRegistry::ToTable() {
  // Cleared before the Recovery below: while it is set, hnd_Recovery would narrow the rows to one
  // node again.
  tree_ = 0;
  if (rows_ != nullptr) {
    dataentry::tRowSource* rows = rows_;
    // Forgotten before it is disposed, so that nothing reached during the disposal finds a pointer
    // to a dying object.
    rows_ = nullptr;
    core::DisposeObject(rows);
  }
  browser_->Columns = columns_;
  if (auto* t = dynamic_cast<dblayer::TTabSelect1*>(browser_->GetData())) t->UnSort();
  // Back to every record of the table, narrowed by the browser's own restrictions.
  browser_->Recovery();
  browser_->SetTop();
  browser_->SetLimit_FromData();
}

// Selects the records whose ParentId is current_ (0 for the root) and sorts them by type code,
// then by name, so nodes stand together. The old sort and selection are dropped first; otherwise
// the new node's children would be sought among the previous node's rows.
void tbhDBRegistry::Narrow() {
  auto* t = dynamic_cast<dblayer::TTabSelect1*>(browser_->GetData());
  if (t == nullptr) return;
  t->UnSort();
  t->ChangeResetClearBCB(dblayer::GetAllRecBCB(t->TableHandle()));
  const int32_t parent = current_;
  t->KeySelect(1, 0, &parent, "ParentId");
  t->SetSortField("TypeCode", false);
  t->SetSortField("Name", false);
  t->Sort();
}

// In the table view the event stays unhandled and the browser recovers in its own way. The tree
// replaces that with its own selection, and updates the path with it.
void tbhDBRegistry::hnd_Recovery(core::tEventCall& call) {
  if (!tree_) return;
  Narrow();
  RefreshHeader();
  call.Handled = true;
}

// Shows the node that current_ and state_ describe. Recovery comes first: it narrows the rows, so
// the count for SetLimit is the new one, and it may set pending_ through RefreshHeader.
void tbhDBRegistry::Move() {
  browser_->Recovery();
  browser_->SetLimit(browser_->Limit.X, browser_->GetData()->tItemNum());
  int32_t line = 1;
  if (pending_) {
    pending_ = 0;
    auto* z = dynamic_cast<dblayer::TAZnTable*>(browser_->GetData());
    // After going up or switching from the table, the cursor lands on the record left behind. When
    // its position is not found, the first line is taken.
    const int32_t row = z != nullptr && record_ > 0 ? z->ConvFizToPoz(record_) : -1;
    if (row > 0) line = row;
  }
  browser_->GoToLine(line);
  ShowHeader();
  browser_->DrawView();
}

// Turns the last move into path_ once: state_ ends as kHsShown, so a later recovery without a move
// leaves the path alone. Going down from "\A" into "B" gives "\A\B".
void tbhDBRegistry::RefreshHeader() {
  switch (state_) {
    case kHsRoot:
      path_ = "\\";
      break;
    case kHsDown:
      path_ = Joined(path_, name_);
      break;
    case kHsUp:
    case kHsAtRecord: {
      const size_t at = path_.find_last_of('\\');
      // For these two states path_ must still end in name_, the node being left or the record just
      // found. With "\A\B" and "B" it becomes "\A"; with "\A" and "A" the rest is empty and
      // becomes "\". A mismatch raises, as the path no longer agrees with the table.
      if (at == std::string::npos || path_.substr(at + 1) != name_)
        core::Raise(EHDBRegistry(core::Format(
            "tbhDBRegistry.RefreshHeader: Заголовок реестра \"%s\" содержит неверный путь к узлу \"%s\".\r\r"
            "Обратитесь к администратору.",
            path_.c_str(), name_.c_str())));
      path_.resize(at);
      if (path_.empty()) path_ = "\\";
      pending_ = 1;
      break;
    }
    default:
      return;
  }
  state_ = kHsShown;
}

// Keeps the end of a long path, where the current node is. At width 20 a path of 30 characters
// becomes "..." and its last 16, 19 in total. The minimum of 4 keeps w - 4 from going below zero.
std::string tbhDBRegistry::HeaderLine() const {
  const size_t w = size_t(std::max<int>(browser_->Width, 4));
  if (path_.size() < w) return path_;
  return "..." + path_.substr(path_.size() - (w - 4));
}

void tbhDBRegistry::ShowHeader() {
  browsers::tBrHeader* head = browser_->TopHeading;
  if (head == nullptr || !tree_) return;
  cellui::tRect h, own;
  head->GetBounds(h);
  browser_->GetBounds(own);
  const int16_t bottom = own.B.Y;
  // The heading shrinks to one row and the list starts right under it, keeping its bottom edge: a
  // heading starting at row 2 puts the list at row 3. The maximum below prevents a negative
  // height.
  h.B.Y = int16_t(h.A.Y + 1);
  own.A.Y = h.B.Y;
  own.B.Y = std::max(bottom, own.A.Y);
  head->Locate(h);
  browser_->Locate(own);
  auto* lines = new core::tStringCollection(2, 1);
  lines->AtInsert(0, const_cast<void*>(static_cast<const void*>(core::NewShortStr(HeaderLine()))));
  head->SetHeadline(lines);
}

void tbhDBRegistry::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e->What == cellui::evCommand && (e->Command == cmRegView || e->Command == cmRegSave || e->Command == cmRegLoad)) {
    uint16_t command = e->Command;
    Command(command);
    // Command zeroes what it has carried out; only then is the event cleared.
    if (command == 0) browser_->ClearEvent(*e);
    return;
  }
  // The table view leaves the keys to the browser.
  if (e->What != cellui::evKeyDown || !tree_) return;
  const uint16_t key = e->KeyCode;
  if (key != cellui::kbEnter && key != cellui::kbBack && key != kKbCtrlBackSlash) return;
  // Cleared before the checks, so Enter on a value or in an empty node does nothing at all and
  // does not reach the browser's own handling.
  browser_->ClearEvent(*e);
  dblayer::tTable* t = browser_->GetData();
  if (key == cellui::kbEnter) {
    if (t->tItemNum() <= 0) return;
    project::tDBRegRec rec;
    if (!Storage()->RecByPhys(browser_->CurrentPhysical(), rec) || rec.Code != project::kRegNode) return;
    current_ = rec.Id;
    name_ = rec.Name;
    state_ = kHsDown;
  } else if (key == cellui::kbBack) {
    project::tDBRegRec rec;
    // At the root, or when the current node's record is gone, Backspace shows the root. Otherwise
    // name_ and record_ keep the node being left, for the path and the cursor, before current_
    // moves to its parent.
    if (current_ == 0 || !Storage()->RecById(current_, rec)) {
      current_ = 0;
      state_ = kHsRoot;
    } else {
      name_ = rec.Name;
      record_ = rec.Phys;
      current_ = rec.ParentId;
      state_ = kHsUp;
    }
  } else {
    current_ = 0;
    state_ = kHsRoot;
  }
  Move();
}

void tbhDBRegistry::hnd_ChangerReady(core::tEventCall& call) {
  auto* e = static_cast<browsers::tEvent_BrwChanger*>(call.Data);
  if (!tree_ || e->Changer == nullptr || (e->Operation != browsers::eoAdd && e->Operation != browsers::eoAddCopy))
    return;
  // A record added in the tree goes under the node shown.
  adding_ = e->Changer;
  core::InstallEventHandler(e->Changer, core::kEvClose, Of::Of<&tbhDBRegistry::hnd_ChangerClosed>(this));
  core::InstallEventHandler(e->Changer, dataentry::kEvPrjStart, Of::Of<&tbhDBRegistry::hnd_ChangerStart>(this));
}

void tbhDBRegistry::hnd_ChangerClosed(core::tEventCall&) { adding_ = nullptr; }

void tbhDBRegistry::hnd_ChangerStart(core::tEventCall& call) {
  // The other handlers run first, so the ParentId set below is not overwritten by their filling of
  // the record. For a copied record it replaces the parent copied from the original.
  core::PassEvent(call);
  const int16_t op = call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0;
  if (adding_ == nullptr || (op != browsers::eoAdd && op != browsers::eoAddCopy)) return;
  if (dblayer::tIARecord* r = adding_->WorkRecord()) r->SetAsInteger("ParentId", current_);
}

// Zeroing the command tells the caller that it was taken; other commands pass unchanged.
void tbhDBRegistry::Command(uint16_t& command) {
  switch (command) {
    case cmRegView:
      command = 0;
      SwitchView();
      break;
    case cmRegSave:
    case cmRegLoad: {
      const bool save = command == cmRegSave;
      command = 0;
      CopyBranch(save);
      break;
    }
    default:
      break;
  }
}

void tbhDBRegistry::SwitchView() {
  dblayer::tTable* t = browser_->GetData();
  project::tDBRegRec rec;
  // Read before the view changes, since the cursor's row belongs to the view still shown.
  const bool any = t->tItemNum() > 0 && Storage()->RecByPhys(browser_->CurrentPhysical(), rec);
  if (!tree_) {
    current_ = 0;
    state_ = kHsRoot;
    if (any && Storage()->RecById(rec.Id, rec)) {
      // path_ is the record's own full path here and current_ its parent. RefreshHeader cuts the
      // last part off and has Move put the cursor on the record: for "\A\B" the tree opens at "\A"
      // on "B".
      path_ = GetPath(rec);
      name_ = rec.Name;
      record_ = rec.Phys;
      current_ = rec.ParentId;
      state_ = kHsAtRecord;
    }
    ToTree();
    Move();
    return;
  }
  int32_t physical = any ? rec.Phys : 0;
  // An empty node has no row to follow, so the table opens on the node's own record.
  if (!any && current_ != 0 && Storage()->RecById(current_, rec)) physical = rec.Phys;
  ToTable();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t);
  // Converted only after ToTable, because the position has to count in the full table and not
  // among one node's children.
  const int32_t row = z != nullptr && physical > 0 ? z->ConvFizToPoz(physical) : -1;
  browser_->GoToLine(row > 0 ? row : 1);
  browser_->DrawView();
}

std::string tbhDBRegistry::GetPath(const project::tDBRegRec& rec) {
  try {
    return Storage()->GetItemPath(rec.Id);
  } catch (core::ERegException& e) {
    // Whoever sees it learns which element's path could not be had.
    e.SetMessage(e.Message() + core::Format(kMsgGetPath, rec.Name.c_str()));
    throw;
  }
}

// The path offered first in the copy dialog: the node under the cursor or, for a value, the node
// holding it. In the table view a value at "\A\v" gives "\A", and one at "\v" leaves an empty text
// that becomes "\". Without a record the tree offers the node shown, the table the root.
std::string tbhDBRegistry::StartPath() {
  dblayer::tTable* t = browser_->GetData();
  project::tDBRegRec rec;
  if (t->tItemNum() <= 0 || !Storage()->RecByPhys(browser_->CurrentPhysical(), rec)) return tree_ ? path_ : "\\";
  if (tree_) return rec.Code == project::kRegNode ? Joined(path_, rec.Name) : path_;
  std::string path = GetPath(rec);
  if (rec.Code != project::kRegNode) {
    path.resize(path.find_last_of('\\'));
    if (path.empty()) path = "\\";
  }
  return path;
}

// A load writes the table's records through changers of its own, with no card between: the
// rights and the protection a card would ask are asked first. The item's refusal is raised, as
// the browser's record operations raise it; the others are shown.
bool tbhDBRegistry::LoadAllowed() {
  // Both operations are checked, here and in the table rights below, because a load may add
  // records as well as replace them.
  project::CheckRightsForRecOper(project::kOpInput, 0);
  project::CheckRightsForRecOper(project::kOpChange, 0);
  dblayer::tTable* table = browser_->GetData();
  if (project::IsDataChangeAllowed(table, project::kPfChange) == project::kChangeForbidden) {
    core::MessageBox(kMsgChangeForbidden, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  const char* denied = nullptr;
  if (!project::TabRightExist(table_, project::kTrInput))
    denied = kMsgNoInputRight;
  else if (!project::TabRightExist(table_, project::kTrChange))
    denied = kMsgNoChangeRight;
  if (denied != nullptr) {
    core::MessageBox(denied, cellui::mfWarning | cellui::mfOKButton);
    return false;
  }
  // Asked last, so nobody is made to enter a password for a load that is refused anyway.
  return project::CanPerformOperation(table, project::kPfPassword, project::kOpInput);
}

void tbhDBRegistry::CopyBranch(bool save) {
  if (!save && !LoadAllowed()) return;
  // Declared outside the loop, so the dialog comes back with the user's entries after a refusal.
  tRegCopyParams p;
  p.DbPath = StartPath();
  for (;;) {
    if (!AskCopy(save, p)) return;
    // The root has no name to create at the target, so it cannot be copied as a node with
    // descendants. The user is told, and the dialog returns with the descendants-only mode set.
    if (p.Mode == 0 && IsRootPath(save ? p.DbPath : p.FilePath)) {
      core::MessageBox(kMsgRootCopy, cellui::mfWarning | cellui::mfOKButton);
      p.Mode = 1;
      continue;
    }
    RunCopy(save, p);
    break;
  }
  // A load has changed the table, so the rows are selected and counted again; state_ is still
  // kHsShown and the tree stays at its node.
  if (!save) Move();
}

void tbhDBRegistry::RunCopy(bool save, tRegCopyParams& p) {
  // The declaration order matters: locals are destroyed in reverse, so source and target go before
  // their roots, and the file's root before the stream it was made on.
  core::Owned<core::tRegNode> db_root(project::CreateDBReg(dblayer::GetOwnDataBase(browser_->GetData()), table_));
  const bool exists = core::FileExists(p.FileName);
  core::Owned<core::tStream> stream(new core::tDosStream(p.FileName, exists ? kOpenExclusive : core::kStreamCreateMode));
  core::Owned<core::tRegNode> file_root;
  try {
    file_root.reset(project::CreateBFReg(stream.get()));
  } catch (core::ERegException& e) {
    // Raised as a new exception that keeps the reason and adds that nothing was copied.
    core::ERegException more(std::string(e.what()) + "\r\nКопирование не выполнено.");
    core::Raise(more);
  }
  std::string from = save ? p.DbPath : p.FilePath;
  std::string to = save ? p.FilePath : p.DbPath;
  // With its descendants a node keeps its name under the target: "\A\B" copied to "\X" lands in
  // "\X\B". In the other mode its children go straight into "\X".
  if (p.Mode == 0) to = Joined(to, LastPart(from));
  core::tRegNode* from_root = save ? db_root.get() : file_root.get();
  core::tRegNode* to_root = save ? file_root.get() : db_root.get();
  // The source is opened before the target is created, so a wrong source path raises without
  // leaving a new empty node.
  core::Owned<core::tRegNode> source(NodeAt(from_root, from, false));
  core::Owned<core::tRegNode> target(NodeAt(to_root, to, true));
  project::RegCopy(target.get(), source.get(), PolicyOf(p.Clash));
  // Reached only when RegCopy has returned; an exception from it skips the commit.
  if (project::tBFRegStorage* s = project::FindBFStreamHandler(stream.get())) s->Commit();
}

}  // namespace project_top

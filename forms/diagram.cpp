// Diagram definitions: their data, cells, files and references between formula cells.
#include "forms/diagram.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/owned.h"
#include "core/project_info.h"
#include "core/stream_registry.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "requests/requests.h"

namespace forms {

// Keeps a diagram as a grid form plus one data object, and opens, converts, edits and saves it.
// OpenDiagram checks the file's identification, lets the tDiagram constructor read the data object
// and the grid, then compares the database name. For editing the constructor runs DefMax, Setup
// and CheckVersion in that order, because the later steps rely on the limits and the changed mark
// the earlier ones leave. Changes to the tDiagramData object stay in memory until Save or SaveAs
// puts it back into the form's container.
VT_DEFINE_CLASS(tDiagramData, core::tSObject, kIdDiagramData)
VT_DEFINE_CLASS(tDiagram, tElForm, 0)

namespace {

constexpr uint16_t kFlagsCreate = 15360;
constexpr uint16_t kFlagsRead = 64;
constexpr uint16_t kFlagsReadWrite = 34;
// Message boxes: a confirmation with Yes and No, a warning with OK and Cancel, information.
constexpr uint16_t kMbYesNo = 0x0304;
constexpr uint16_t kMbOkCancel = 0x0C00;
constexpr uint16_t kMbInfoOk = 0x0403;
// DeleteFld compares with this one answer, so anything else the box returns keeps the cell.
constexpr int kCmYes = 12;

// Marks a display text that was cut; it takes one character of the cell's width.
constexpr char kMoreMark = '\x10';

std::string OpenDatabaseName() {
  // Without an open database or its schema the name is empty, and OpenDiagram then accepts only a
  // diagram whose stored name is empty too.
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  return db != nullptr && db->Schema() != nullptr ? std::string(db->Schema()->GetDataBaseName()) : std::string();
}

// Latin letters in upper case; the rest as it is.
std::string UpperLatin(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

std::string ChartKindName(uint8_t kind) {
  static const char* const kNames[] = {"Гистограмма", "График", "Круговая", "Столбиковая"};
  return kind < 4 ? kNames[kind] : "";
}

// Diagram data ---------------------------------------------------------------------------------

tDiagramData::tDiagramData() : database(OpenDatabaseName()) {}

// request_ is a bare owning pointer, so it has to be freed here by hand.
tDiagramData::~tDiagramData() { SetRequest(nullptr); }

void tDiagramData::SetRequest(requests::tRootReq* request) {
  // Setting the request already held must do nothing: going on would free it while request_ still
  // points to it.
  if (request == request_) return;
  // The new pointer is in place before the old request is freed, so request_ does not point to a
  // freed object even when the free throws.
  requests::tRequest* old = std::exchange(request_, request);
  if (old != nullptr) {
    try {
      requests::FreeReqHandle(old);
    } catch (...) {
      // A destructor passes nothing on; the request's own free logs its failures.
    }
  }
}

void tDiagramData::Store(core::tStream& s) {
  // The order and widths here are the disk format; Load reads the same sequence, so both change
  // together. The 32-bit word tells Load whether an object follows.
  s.WriteStr(database);
  s.WriteU8(kind);
  s.WriteU8(version);
  s.WriteStr(title);
  s.WriteStr(category_axis);
  s.WriteStr(value_axis);
  s.WriteU8(functional);
  s.WriteStr(field);
  s.WriteU32(request_ != nullptr ? 1 : 0);
  if (request_ != nullptr) s.Put(request_);
}

void tDiagramData::Load(core::tStream& s) {
  s.ReadShortStr(database);
  kind = s.ReadU8();
  version = s.ReadU8();
  s.ReadShortStr(title);
  s.ReadShortStr(category_axis);
  s.ReadShortStr(value_axis);
  functional = s.ReadU8();
  s.ReadShortStr(field);
  // With no request stored, request_ is left as it was; a newly built object has none.
  if (s.ReadU32() == 0) return;
  SetRequest(core::GetAs<requests::tRootReq>(s));
}

// The diagram ----------------------------------------------------------------------------------

tDiagram::tDiagram(std::unique_ptr<core::tStream> stream, bool editing) : tElForm(std::move(stream), editing) {
  core::Owned<core::tSObject> object(Get(kDiagramDataKey));
  if (object != nullptr) {
    auto* data = dynamic_cast<tDiagramData*>(object.get());
    // The cast is checked while `object` still owns what was read; ownership moves to data_ only
    // after that.
    if (data == nullptr) WorkingStream().RaiseException(core::stGetError, 0);
    object.release();
    data_.reset(data);
    if (data_->Request() != nullptr && data_->Request()->GetTable() != nullptr) {
      // The parameter provider is set before validation. The request keeps this form's address,
      // which holds because data_, a member of the derived class, is destroyed before the tElForm
      // base.
      data_->Request()->SetGParam({&tElForm::ParamFI, this});
      data_->Request()->ValidateRequest();
    } else if (data_->Request() != nullptr) {
      // Only the restriction goes: the title, axes, kind and database stay.
      core::MessageBox("Общее ограничение использует отсутствующую таблицу и будет удалено.", kMbOkCancel);
      data_->SetRequest(nullptr);
      data_->field.clear();
    }
  } else {
    data_ = std::make_unique<tDiagramData>();
  }
  // Has to come before Setup and CheckVersion, which take their ranges from max_row and
  // max_column.
  DefMax();
  if (data_->version > kDiagramVersion) {
    // Data of a later system: shown as it is, never converted nor written back.
    core::MessageBox("Диаграмма сделана более новой версией программы и открыта только для чтения.", kMbInfoOk);
    KeepReadOnly();
    return;
  }
  if (!editing) return;
  // A form with cells gets a grid just large enough for them. The empty one gets 11 by 13, the
  // heading row and column included, which makes the default width 255 / 13 = 19.
  if (max_row > 0 && max_column > 0) Setup(max_row, max_column);
  else Setup(11, 13);
  CheckVersion();
}

tDiagram::~tDiagram() = default;

void tDiagram::Setup(uint16_t new_rows, uint16_t new_columns) {
  SetModified();
  rows = new_rows;
  columns = new_columns;
  // 12 columns give 255 / 12 = 21, held to 20; 15 columns give 17. The inner max keeps a column
  // count of 0 from dividing by zero, and more than 255 columns give width 0, which CellDisplay
  // handles.
  default_width = static_cast<uint8_t>(std::min(20, 255 / std::max<int>(1, new_columns)));
  std::vector<std::pair<uint16_t, uint16_t>> places;
  // The places are collected first, so the loop that writes cells back does not walk the
  // definitions at the same time.
  for (int i = 0; i < Definitions().Count(); ++i) places.emplace_back(Definitions().At(i).row, Definitions().At(i).column);
  for (const auto& [r, c] : places) {
    std::unique_ptr<tAElField> cell = GetFld(r, c);
    if (!cell) continue;
    // Writing each cell back through PutFld also renames it after its place.
    cell->width = default_width;
    PutFld(r, c, *cell);
  }
}

void tDiagram::DefMax() {
  // Starts again from zero, since PutFld only ever raises the limits; after a deletion this is
  // what lowers them. Both are one byte wide, so a row of 300 is held at 255 instead of wrapping
  // to 44.
  max_row = 0;
  max_column = 0;
  for (int i = 0; i < Definitions().Count(); ++i) {
    const tFldDef& d = Definitions().At(i);
    max_row = static_cast<uint8_t>(std::max<int>(max_row, std::min<int>(d.row, 255)));
    max_column = static_cast<uint8_t>(std::max<int>(max_column, std::min<int>(d.column, 255)));
  }
}

void tDiagram::CheckVersion() {
  // Only version 0 is converted. For the current version, the changed mark that Setup has just set
  // in the constructor is taken back.
  if (data_->version != 0) {
    // Opening a current diagram changes nothing the user should be asked to save.
    if (data_->version == kDiagramVersion) SetModified(false);
    return;
  }
  const uint8_t last_row = max_row, last_column = max_column;
  // The counters are wider than the one-byte limits, so a limit of 255 still ends the loops.
  for (uint16_t r = 2; r <= last_row; ++r) {
    std::unique_ptr<tAElField> series = PresFld(r, 1) ? GetFld(r, 1) : nullptr;
    for (uint16_t c = 2; c <= last_column; ++c) {
      if (!PresFld(r, c)) continue;
      std::unique_ptr<tAElField> value = GetFld(r, c);
      if (!value) continue;
      std::unique_ptr<tAElField> position = PresFld(1, c) ? GetFld(1, c) : nullptr;
      // The old flags are replaced, not extended. Old bit 0x0001 of the value turns on both series
      // and column, and the same bit in either heading turns on common. A value with 0x0001 under
      // a series with 0x0003 becomes 0x0008 + 0x0003 + 0x0004 = 0x000F.
      uint16_t flags = kUseOutside;
      if ((value->flags & 0x0001) != 0) flags |= kUseSeries | kUseColumn;
      if ((series && (series->flags & 0x0001) != 0) || (position && (position->flags & 0x0001) != 0)) flags |= kUseCommon;
      value->flags = flags;
      PutFld(r, c, *value);
    }
    if (series) {
      // Old bit 0x0002 moves down to kSeriesHidden, and old bit 0x0001 drops out: 0x0003 becomes
      // 0x0001. This waits until the row's values are converted, because they read the old bit.
      series->flags = static_cast<uint16_t>(series->flags >> 1);
      PutFld(r, 1, *series);
    }
  }
  // The position flags are cleared in a loop of their own, since every row above needs them
  // unchanged.
  for (uint16_t c = 2; c <= last_column; ++c) {
    if (!PresFld(1, c)) continue;
    std::unique_ptr<tAElField> position = GetFld(1, c);
    if (!position) continue;
    position->flags = 0;
    PutFld(1, c, *position);
  }
  // Raising the version keeps the conversion from running twice; a second shift would turn the
  // hidden flag 0x0001 into 0.
  data_->version = kDiagramVersion;
  SetModified();
}

void tDiagram::PutFld(uint16_t row, uint16_t column, tAElField& cell) {
  max_row = static_cast<uint8_t>(std::max<int>(max_row, std::min<int>(row, 255)));
  max_column = static_cast<uint8_t>(std::max<int>(max_column, std::min<int>(column, 255)));
  // Row 1 and column 1 keep their text, which is the label or series name.
  if (row > 1 && column > 1 && cell.kind != fkFormula) cell.text.clear();
  // FieldNameFromIndex takes the column first, the reverse of the row and column order used by
  // this class.
  cell.name = FieldNameFromIndex(column, row);
  tElForm::PutFld(row, column, cell);
}

std::string tDiagram::CellDisplay(const tAElField& cell) {
  const size_t w = default_width;
  if (cell.row == 1 || cell.column == 1) {
    // One character is given up for the mark, so the cut text is exactly w long; at width 0 only
    // the mark remains.
    if (cell.text.size() > w) return cell.text.substr(0, w > 0 ? w - 1 : 0) + kMoreMark;
    return cell.row == 1 ? core::PadChar(cell.text, ' ', w) : core::PadCharRight(cell.text, ' ', w);
  }
  const std::string name = UpperLatin(CellKindName(cell.kind));
  if (w == 0) return {};
  // Also covers width 1, where nothing but the mark fits. Past this test w is at least name.size()
  // + 2.
  if (name.size() >= w - 1) return name.substr(0, w - 1) + kMoreMark;
  // Two spare characters could hold only an empty pair of parentheses, so a space and the mark
  // fill them.
  if (w == name.size() + 2) return name + ' ' + kMoreMark;
  std::string shown;
  if (cell.kind == fkFormula) {
    shown = name + "(" + cell.text + ")";
  } else if (cell.kind == fkCount) {
    dblayer::TSubSchema* table = cell.Request() != nullptr ? cell.Request()->GetTable() : nullptr;
    shown = table != nullptr ? name + "(" + dblayer::GetName(table) + ")" : name + "(неизвестная таблица)";
  } else if (cell.kind >= fkSum && cell.kind <= fkMin) {
    shown = name + "(" + cell.field + ")";
  } else {
    shown = name;
  }
  // Here w is at least name.size() + 3, so w - 2 cannot go below zero and the name with its
  // opening parenthesis survives. At width 10 the result is 8 characters, the mark and the closing
  // parenthesis.
  if (shown.size() > w) return shown.substr(0, w - 2) + kMoreMark + ")";
  return core::PadCharRight(shown, ' ', w);
}

uint8_t tDiagram::CellValueType(const tAElField& cell) {
  if (cell.kind == fkCount) return 13;
  if (cell.kind == fkFormula) return 18;
  dblayer::TSubSchema* table = cell.Request() != nullptr ? cell.Request()->GetTable() : nullptr;
  // A missing request, table or field name gives -1, and the type is then 0.
  const int field = table != nullptr && !cell.field.empty() ? dblayer::FieldNum(table, cell.field) : -1;
  return field > 0 ? dblayer::FieldType(table, field) : 0;
}

std::string tDiagram::WWNameFld(uint16_t row, uint16_t column) {
  const tFldDef* def = Definitions().Find(KeyFld(row, column));
  return def != nullptr ? def->display : std::string();
}

bool tDiagram::LinkFld(uint16_t row, uint16_t column, std::string& name) {
  const std::string own = FieldNameFromIndex(column, row);
  for (int i = 0; i < Definitions().Count(); ++i) {
    const tFldDef& d = Definitions().At(i);
    // Headings and the cell itself are passed over, so a formula that names itself does not bring
    // up the second question in DeleteFld.
    if (d.kind != fkFormula || d.row <= 1 || d.column <= 1 || (d.row == row && d.column == column)) continue;
    if (d.display.find(own) != std::string::npos) {
      name = FieldNameFromIndex(d.column, d.row);
      return true;
    }
  }
  return false;
}

bool tDiagram::DeleteFld(uint16_t row, uint16_t column) {
  const std::string own = FieldNameFromIndex(column, row);
  // Both questions come before any change, so a No at either leaves the diagram as it was.
  if (core::MessageBox("Очистить поле " + Quoted(own) + "?", kMbYesNo) != kCmYes) return false;
  std::string referring;
  if (LinkFld(row, column, referring) &&
      core::MessageBox("Очистить поле " + Quoted(own) + " ( поле " + Quoted(referring) + " имеет на него ссылку )?",
                       kMbYesNo) != kCmYes)
    return false;
  tElForm::DeleteFld(row, column);
  // The deleted cell may have been the last in its row or column.
  DefMax();
  SetModified();
  return true;
}

std::unique_ptr<dblayer::tMemRecord> tDiagram::MakeRecord() {
  // The definition count is an upper limit, as headings and text cells add no field. CalcForm
  // finds the fields by these names and allocates the record itself.
  auto record = std::make_unique<dblayer::tMemRecord>(Definitions().Count(), "", "");
  for (int i = 0; i < Definitions().Count(); ++i) {
    const tFldDef& d = Definitions().At(i);
    if (d.kind != fkText && d.row > 1 && d.column > 1) record->AddField(18, 10, FieldNameFromIndex(d.column, d.row));
  }
  return record;
}

void tDiagram::Save() {
  if (ReadOnly()) core::RaiseLogged("Форма открыта только для чтения");
  // The data object has to go into the container before the copy, or changes made through Data()
  // would not reach the file.
  Put(data_.get(), kDiagramDataKey);
  CopyToOriginal();
}

void tDiagram::SaveAs(std::string_view name) {
  if (ReadOnly()) core::RaiseLogged("Форма открыта только для чтения");
  Put(data_.get(), kDiagramDataKey);
  // The new file gets the project's own identification, whatever `id` the diagram was opened with.
  SaveAsFile(name, GetFileID());
}

// Files ----------------------------------------------------------------------------------------

std::string GetFileID() {
  std::string id = core::ProjectName() + " Diagram File\n\r";
  // Cuts or pads as needed. The fixed part is 15 characters, so a project name of 8 fits exactly,
  // one of 5 is followed by three zero bytes, and one of 10 loses the LF CR.
  id.resize(kDiagramIdSize, '\0');
  return id;
}

std::unique_ptr<tDiagram> OpenDiagram(std::string_view name, bool editing, std::string_view id, int& code) {
  code = kDiagramOpened;
  std::string signature(id.substr(0, kDiagramIdSize));
  const bool exists = core::FileExists(name);
  if (!exists && !editing) {
    code = kDiagramNoFile;
    return nullptr;
  }
  // A missing file gets here only for editing, and is stamped with the identification before the
  // form is built on it.
  auto stream = std::make_unique<core::tDosStream>(name, !exists ? kFlagsCreate : editing ? kFlagsReadWrite : kFlagsRead);
  if (!exists) {
    stream->SetConfigID(signature.data(), static_cast<uint8_t>(signature.size()));
  } else if (!stream->CheckConfigID(signature.data(), static_cast<uint8_t>(signature.size()))) {
    code = kDiagramNotOurs;
    return nullptr;
  }
  auto diagram = std::make_unique<tDiagram>(std::move(stream), editing);
  // The name is known only once the form has read its data. A new file passes, because fresh data
  // takes the open database's name.
  if (diagram->Data().database != OpenDatabaseName()) {
    code = kDiagramOtherDatabase;
    return nullptr;
  }
  return diagram;
}

void InitDiagramTypes() {
  // The test lets this be called more than once without registering the type again.
  if (core::IsRegistred(kIdDiagramData, "") == nullptr) core::RegisterTypes({tDiagramData::StaticClass()});
}

}  // namespace forms

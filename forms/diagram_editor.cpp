// The diagram editor: the position browser, its cell dialogs and its indicator.
#include "forms/diagram_editor.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "forms/ext_expr_calc.h"
#include "requests/requests.h"

namespace forms {

VT_DEFINE_CLASS(tPosInd, tElfFieldInd, 0)
VT_DEFINE_CLASS(tPosBrws, tElFormBr, 0)

namespace {

constexpr uint16_t kMbYesNo = 0x0304;
constexpr uint16_t kMbErrorOk = 0x0402;
constexpr int kCmYes = 12;
constexpr uint16_t kCmAccept = 10, kCmRefuse = 11, kCmHelpButton = 9;
constexpr char kHLine = char(0xC4);

std::string UpperLatin(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

cellui::tGroup* DialogOwner(cellui::tView* from) {
  if (cellui::Desktop() != nullptr) return cellui::Desktop();
  cellui::tGroup* top = from != nullptr ? from->Owner : nullptr;
  while (top != nullptr && top->Owner != nullptr) top = top->Owner;
  return top;
}

cellui::tView* g_dialog_from = nullptr;  // the browser whose dialog runs

// The kind buttons of the value cell's dialog: every change of kind shows the controls of that
// kind.
class tKindButtons : public cellui::tRadioButtons {
 public:
  using cellui::tRadioButtons::tRadioButtons;
  void Press(int item) override {
    cellui::tRadioButtons::Press(item);
    if (OnChange) OnChange();
  }
  void MovedTo(int item) override {
    cellui::tRadioButtons::MovedTo(item);
    if (OnChange) OnChange();
  }
  std::function<void()> OnChange;
};

// The table's line: Ctrl+Enter edits the cell's request on that table.
class tTableInput : public cellui::tInputLine {
 public:
  using cellui::tInputLine::tInputLine;
  void HandleEvent(cellui::TEvent& e) override {
    if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbCtrlEnter && OnRequest) {
      ClearEvent(e);
      OnRequest();
      return;
    }
    cellui::tInputLine::HandleEvent(e);
  }
  std::function<void()> OnRequest;
};

// Shows and enables the views when `on`, else hides and disables them.
void ShowViews(std::initializer_list<cellui::tView*> views, bool on) {
  for (cellui::tView* v : views) {
    if (v == nullptr) continue;
    if (on) v->Show();
    else v->Hide();
  }
}

// A labelled input line at row y; its label in `label_view` when asked.
template <class Input = cellui::tInputLine>
Input* AddInput(cellui::tDialog& d, int y, const char* label, int x, int width, int max_length, const std::string& text,
                cellui::tView** label_view = nullptr) {
  auto* input = new Input(cellui::tRect{{int16_t(x), int16_t(y + 1)}, {int16_t(x + width), int16_t(y + 2)}}, max_length);
  input->fSetData(text);
  d.Insert(input);
  if (*label != '\0') {
    auto* l = new cellui::tLabel(cellui::tRect{{int16_t(x - 1), int16_t(y)}, {int16_t(x + 56), int16_t(y + 1)}}, label, input);
    d.Insert(l);
    if (label_view != nullptr) *label_view = l;
  }
  return input;
}

void AddButtons(cellui::tDialog& d, int y) {
  d.Insert(new cellui::tButton(cellui::tRect{{3, int16_t(y)}, {17, int16_t(y + 2)}}, "~П~ринять", kCmAccept, cellui::bfDefault));
  d.Insert(new cellui::tButton(cellui::tRect{{20, int16_t(y)}, {32, int16_t(y + 2)}}, "~О~тказ", kCmRefuse, cellui::bfNormal));
  d.Insert(new cellui::tButton(cellui::tRect{{35, int16_t(y)}, {47, int16_t(y + 2)}}, "Помощь", kCmHelpButton, cellui::bfNormal));
}

void ReadTable(tCellData& data, const std::string& table_name, const std::string& field_name) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* table = db != nullptr && !table_name.empty() ? db->Schema()->FindSubSchemaAddr(table_name) : nullptr;
  if (table == nullptr) table = data.table;
  data.field = data.kind_index == 0 ? std::string() : field_name;
  data.field_number = table != nullptr && !data.field.empty() ? static_cast<int16_t>(dblayer::FieldNum(table, data.field)) : -1;
  if (table != data.table || data.request == nullptr) {
    data.table = table;
    data.SetRequest(MakeNilReq(table, data.diagram));
  }
}

// The value cell's and the headings' dialog: the kind (radio buttons), the formula, the table and
// field by name, the restriction boxes; for a series its options.
bool RunCellDialog(const std::string& title, tCellData& data, int kind, int error_at) {
  cellui::tGroup* owner = DialogOwner(g_dialog_from);
  if (owner == nullptr) return false;
  const bool value = kind == 0, series = kind == 1;
  auto* d = new cellui::tDialog(cellui::tRect{{4, 2}, {66, int16_t(value ? 20 : 19)}}, title);
  d->HelpCtx = static_cast<uint16_t>(value ? 1017 : series ? 1015 : 1016);
  tKindButtons* kinds = nullptr;
  cellui::tView* formula_label = nullptr;
  cellui::tView* table_label = nullptr;
  cellui::tView* uses_label = nullptr;
  cellui::tInputLine* formula = nullptr;
  cellui::tCheckBoxes* uses = nullptr;
  cellui::tCheckBoxes* hidden = nullptr;
  cellui::tInputLine* comparison = nullptr;
  cellui::tInputLine* decimals = nullptr;
  cellui::tInputLine* name = nullptr;
  int y = 1;
  if (value) {
    kinds = new tKindButtons(cellui::tRect{{3, 2}, {59, 5}},
                             cellui::NewSItems({"количество", "сумма", "среднее", "максимум", "минимум", "формула"}, 5, nullptr));
    kinds->SetValue(data.kind_index);
    d->Insert(kinds);
    d->Insert(new cellui::tLabel(cellui::tRect{{2, 1}, {30, 2}}, "~Ф~ункционал ", kinds));
    formula = AddInput(*d, 5, "Фор~м~ула", 3, 56, 255, data.text, &formula_label);
    y = 7;
  } else {
    name = AddInput(*d, 1, series ? "~И~мя серии" : "~И~мя метки", 3, 56, 255, data.text);
    y = 3;
  }
  auto* table = AddInput<tTableInput>(*d, y, series ? "~Д~ополнительные ограничения для серии по таблице"
                                                 : value ? "Об~р~абатываемое поле (таблица)"
                                                         : "~Д~ополнительные ограничения для колонки по таблице",
                                       3, 27, 32, data.table != nullptr ? dblayer::GetName(data.table) : std::string(), &table_label);
  cellui::tInputLine* field = AddInput(*d, y, "", 32, 27, 32, data.field);
  // The request on the chosen table, checked against it, in the request editor (on a copy).
  table->OnRequest = [&data, table, field]() {
    ReadTable(data, table->Data, field->Data);
    if (data.request == nullptr) return;
    data.request->SetGParam({&tElForm::ParamFI, data.diagram});
    data.request->ValidateRequest();
    requests::tRequest* edited = data.request;
    if (requests::ExecReqInspector(requests::kRiSameTable | requests::kRiGlobalParams | requests::kRiCopy, "Запрос", edited)) {
      // The editor freed the old request and handed back the edited one.
      data.request = dynamic_cast<requests::tRootReq*>(edited);
      if (data.request == nullptr && edited != nullptr) requests::FreeReqHandle(edited);
      data.table = data.request != nullptr ? data.request->GetTable() : data.table;
      table->fSetData(data.table != nullptr ? dblayer::GetName(data.table) : std::string());
      table->DrawView();
    }
  };
  y += 3;
  if (value) {
    uses = new cellui::tCheckBoxes(cellui::tRect{{3, int16_t(y + 1)}, {59, int16_t(y + 3)}},
                                   cellui::NewSItems({"~с~ерий ", "~к~олонок", "об~щ~ие ", "~в~нешние"}, 3, nullptr));
    uses->SetValue(static_cast<uint16_t>(data.flags & 0x000F));
    d->Insert(uses);
    uses_label = new cellui::tLabel(cellui::tRect{{2, int16_t(y)}, {40, int16_t(y + 1)}}, "Исполь~з~овать ограничения ", uses);
    d->Insert(uses_label);
    y += 4;
  } else if (series) {
    hidden = new cellui::tCheckBoxes(cellui::tRect{{3, int16_t(y)}, {59, int16_t(y + 1)}},
                                     cellui::NewSItems({"~Н~евизуализируемая серия(только для расчетов)"}, 0, nullptr));
    hidden->SetValue(static_cast<uint16_t>(data.flags & kSeriesHidden));
    d->Insert(hidden);
    comparison = AddInput(*d, y + 1, "~С~равнимость с другими сериями(номер сравнения)", 3, 3, 1, std::to_string(data.comparison));
    decimals = AddInput(*d, y + 3, "~Ч~исло десятичных знаков при визуализации серии", 3, 3, 1, std::to_string(data.decimals));
    y += 6;
  } else {
    y += 1;
  }
  AddButtons(*d, y);
  if (value) {
    // A formula shows its line; the other kinds their table, field and restrictions.
    kinds->OnChange = [=]() {
      const bool is_formula = kinds->Value == 5;
      // Showing or hiding a control moves the dialog's focus: the kinds keep it.
      cellui::tView* current = d->Current;
      ShowViews({formula, formula_label}, is_formula);
      ShowViews({table, table_label, field, uses, uses_label}, !is_formula);
      if (current != nullptr && (current->State & cellui::sfVisible) != 0) current->Select();
    };
    kinds->OnChange();
  }
  if (value && error_at > 0) {
    formula->Select();
    formula->SelectAll(true);
    formula->CursorPos = static_cast<uint16_t>(std::min<int>(error_at, int(formula->Data.size())));
  } else if (value) {
    kinds->Select();
  } else {
    name->Select();
  }
  const uint16_t answer = owner->ExecView(d);
  if (answer == kCmAccept) {
    if (value) {
      data.kind_index = static_cast<uint8_t>(std::min<uint16_t>(kinds->Value, 5));
      data.text = formula->Data;
      data.flags = static_cast<uint16_t>(uses->Value & 0x000F);
    } else {
      data.text = name->Data;
      if (series) {
        data.flags = static_cast<uint16_t>(hidden->Value & kSeriesHidden);
        data.comparison = static_cast<uint8_t>(std::clamp(std::atoi(comparison->Data.c_str()), 0, 9));
        data.decimals = static_cast<uint8_t>(std::clamp(std::atoi(decimals->Data.c_str()), 0, 9));
      }
    }
    if (data.kind_index != 5) ReadTable(data, table->Data, field->Data);
  }
  cellui::DestroyView(d);
  return answer == kCmAccept;
}

// "Настройка диаграммы": the numbers of series and positions, each 1 to 50.
bool RunSetupDialog(int& series, int& positions) {
  cellui::tGroup* owner = DialogOwner(g_dialog_from);
  if (owner == nullptr) return false;
  auto* d = new cellui::tDialog(cellui::tRect{{8, 5}, {64, 15}}, "Настройка диаграммы");
  d->HelpCtx = 1018;
  const std::string limit = std::to_string(kDiagramMaxSeries);
  cellui::tInputLine* s = AddInput(*d, 1, ("Максимальное число ~с~ерий в диаграмме (1-" + limit + ")").c_str(), 3, 4, 2, std::to_string(series));
  cellui::tInputLine* p = AddInput(*d, 3, ("Максимальное количество по~з~иций в серии (1-" + limit + ")").c_str(), 3, 4, 2, std::to_string(positions));
  AddButtons(*d, 7);
  d->SelectNext(false);
  const uint16_t answer = owner->ExecView(d);
  if (answer == kCmAccept) {
    series = std::clamp(std::atoi(s->Data.c_str()), 1, kDiagramMaxSeries);
    positions = std::clamp(std::atoi(p->Data.c_str()), 1, kDiagramMaxPositions);
  }
  cellui::DestroyView(d);
  return answer == kCmAccept;
}

}  // namespace

tCellData::~tCellData() { SetRequest(nullptr); }

void tCellData::SetRequest(requests::tRootReq* r) {
  if (r == request) return;
  requests::tRequest* old = std::exchange(request, r);
  if (old != nullptr) {
    try {
      requests::FreeReqHandle(old);
    } catch (...) {
    }
  }
}

tCellDialogs& CellDialogs() {
  static tCellDialogs dialogs{&RunCellDialog, &RunSetupDialog};
  return dialogs;
}

void tPosInd::Draw() {
  const uint8_t attr = uint8_t(GetColor(GetState(cellui::sfActive) ? 2 : 1));
  std::vector<uint16_t> cells(size_t(std::max<int>(Width, 1)));
  for (uint16_t& c : cells) c = uint16_t((attr << 8) | uint8_t(kHLine));
  if (Marked && Width > 0) cells[0] = uint16_t((attr << 8) | 15);
  const std::string text = " " + ColumnLetters(ColumnIndex) + std::to_string(Row) + " ";
  for (size_t i = 0; i < text.size() && 2 + int(i) < Width; ++i) cells[2 + i] = uint16_t((attr << 8) | uint8_t(text[i]));
  WriteLine(0, 0, Width, Height, cells.data());
}

tPosBrws::tPosBrws(const cellui::tRect& bounds, std::string file_name, std::unique_ptr<tDiagram> diagram,
                   dblayer::TSubSchema* table, std::string field, tPosInd* indicator, cellui::tScrollBar* h_bar,
                   cellui::tScrollBar* v_bar)
    : tElFormBr(bounds, std::move(file_name), std::move(diagram), indicator, h_bar, v_bar),
      DefaultTable(table),
      DefaultField(std::move(field)) {}

void tPosBrws::Draw() {
  // The grid is at least as wide as its columns in the default width.
  if (form_ && Limit.X < form_->columns * form_->default_width) Limit.X = form_->columns * form_->default_width;
  tElFormBr::Draw();
}

bool tPosBrws::Setup(uint16_t rows, uint16_t columns) {
  tDiagram* d = Diagram();
  if (rows < d->max_row || columns < d->max_column) {
    core::MessageBox(
        "Нельзя изменить настройку с данными значениями ( уже заданы поля со значениями, превышающими новые )!",
        kMbErrorOk);
    return false;
  }
  d->Setup(rows, columns);
  SetLimit(columns, rows);
  Changed();
  return true;
}

void tPosBrws::EditRec(uint16_t operation, uint16_t) {
  tDiagram* d = Diagram();
  if (d == nullptr) return;
  const uint16_t r = CurrentRow(), c = CurrentColumn;
  if (r == 1 && c == 1) return;
  if (operation == browsers::eoDelete) {
    if (d->PresFld(r, c) && d->DeleteFld(r, c)) Changed();
    return;
  }
  if (operation != browsers::eoAdd && operation != browsers::eoChange) return;
  const bool value = r > 1 && c > 1;
  std::unique_ptr<tAElField> cell = d->PresFld(r, c) ? d->GetFld(r, c) : nullptr;
  if (!cell && value) {
    const uint16_t hr = d->PresFld(r, 1) ? r : 1, hc = d->PresFld(r, 1) ? 1 : c;
    if (d->PresFld(hr, hc)) {
      // A copy of the series' heading, or else of the position's, on its table.
      cell = d->GetFld(hr, hc);
      if (cell) {
        cell->text.clear();
        dblayer::TSubSchema* table = cell->Request() != nullptr ? cell->Request()->GetTable() : nullptr;
        cell->SetRequest(MakeNilReq(table, d));
        cell->flags = kUseSeries | kUseColumn | kUseCommon | kUseOutside;
      }
    }
    if (!cell) {
      cell = std::make_unique<tAElField>(r, d->default_width, fkCount, c);
      cell->field = DefaultField;
      cell->flags = kUseSeries | kUseColumn | kUseCommon | kUseOutside;
      cell->SetRequest(MakeNilReq(DefaultTable, d));
    }
  } else if (!cell) {
    cell = std::make_unique<tAElField>(r, d->default_width, fkCount, c);
    cell->field = DefaultField;
    cell->SetRequest(MakeNilReq(DefaultTable, d));
  }
  tCellData data;
  data.diagram = d;
  data.kind_index = static_cast<uint8_t>(cell->kind >= 1 ? cell->kind - 1 : 0);
  data.field = cell->field;
  data.table = cell->Request() != nullptr ? cell->Request()->GetTable() : nullptr;
  data.field_number = data.table != nullptr && !data.field.empty() ? static_cast<int16_t>(dblayer::FieldNum(data.table, data.field)) : -1;
  data.SetRequest(cell->Request() != nullptr ? requests::CopyReq(cell->Request()) : nullptr);
  data.flags = cell->flags;
  if (value) {
    data.text = UpperLatin(cell->text);
  } else {
    data.text = cell->text;
    data.comparison = static_cast<uint8_t>(cell->decimals / 10 % 10);
    data.decimals = static_cast<uint8_t>(cell->decimals % 10);
  }
  const std::string own = FieldNameFromIndex(c, r);
  const std::string title = value ? "Позиция " + own : c == 1 ? "Серия " + std::to_string(r - 1) : "Метка " + std::to_string(c - 1);
  int error_at = 0;
  g_dialog_from = this;
  for (;;) {
    if (CellDialogs().Cell == nullptr || !CellDialogs().Cell(title, data, value ? 0 : c == 1 ? 1 : 2, error_at)) {
      g_dialog_from = nullptr;
      return;
    }
    if (!value || data.kind_index != 5) break;
    const std::string formula = UpperLatin(data.text);
    std::unique_ptr<dblayer::tMemRecord> record = d->MakeRecord();
    record->AllocateRecord();
    uint16_t code = 0, position = 0;
    if (!formula.empty() && !CheckFormula(formula, record.get(), code, position)) {
      core::MessageBox(CalcErrMessage(code) + "!", kMbErrorOk);
      error_at = position > 2 ? position - 2 : 0;
      continue;
    }
    const size_t at = formula.find(own);
    if (at != std::string::npos) {
      core::MessageBox("Нельзя делать ссылку на это же поле!", kMbErrorOk);
      error_at = static_cast<int>(at + 1);
      continue;
    }
    break;
  }
  g_dialog_from = nullptr;
  if (value) {
    cell->text = data.kind_index == 5 ? UpperLatin(data.text) : std::string();
    if (data.kind_index == 5 && cell->text.empty()) cell->text = "0";
    cell->decimals = 0;
  } else {
    cell->text = data.text.empty() ? "..." : data.text;
    cell->decimals = static_cast<uint8_t>(data.comparison * 10 + data.decimals);
  }
  cell->kind = static_cast<uint8_t>(data.kind_index + 1);
  cell->field = data.field;
  cell->SetRequest(data.request != nullptr ? requests::CopyReq(data.request) : nullptr);
  cell->flags = data.flags;
  cell->width = d->default_width;
  d->PutFld(r, c, *cell);
  Changed();
}

bool tPosBrws::CngCol(int direction) {
  tDiagram* d = Diagram();
  const uint16_t r = CurrentRow(), c = CurrentColumn;
  if ((direction < 0 && c <= 2) || (direction > 0 && c == 1)) return false;
  const int target = int(c) + direction;
  if (target < 1 || target > d->columns || !d->PresFld(r, c)) return false;
  const auto to = static_cast<uint16_t>(target);
  auto ask = [&](uint16_t row, uint16_t column) {
    std::string referring;
    if (!d->LinkFld(row, column, referring)) return true;
    return core::MessageBox("Переместить поле " + Quoted(FieldNameFromIndex(column, row)) + " ( поле " + Quoted(referring) +
                                " имеет на него ссылку )?",
                            kMbYesNo) == kCmYes;
  };
  if (!ask(r, c)) return false;
  if (d->PresFld(r, to) && !ask(r, to)) return false;
  std::unique_ptr<tAElField> cell = d->GetFld(r, c);
  if (!cell) return false;
  std::unique_ptr<tAElField> other = d->PresFld(r, to) ? d->GetFld(r, to) : nullptr;
  if (other) d->PutFld(r, c, *other);
  else d->tElForm::DeleteFld(r, c);
  d->PutFld(r, to, *cell);
  ScrollToF(direction, 0);
  Changed();
  return true;
}

void tPosBrws::ClearRows() {
  tDiagram* d = Diagram();
  uint16_t first = CurrentRow(), last = CurrentRow();
  std::string question;
  if (BlockShown) {
    first = static_cast<uint16_t>(std::max(BlockStartLine, 1));
    last = static_cast<uint16_t>(std::max(BlockEndLine, 1));
    question = "Очистить все поля выделенного блока?";
  } else {
    if (first == 1) return;
    question = "Очистить все поля " + std::to_string(first - 1) + "-й серии?";
  }
  if (core::MessageBox(question, kMbYesNo) != kCmYes) return;
  core::SetStatusText("Очистка полей");
  for (uint16_t r = first; r <= last; ++r) {
    for (uint16_t c = 1; c <= d->columns; ++c) {
      if (d->PresFld(r, c)) d->tElForm::DeleteFld(r, c);
    }
  }
  core::HideStatusText();
  d->SetModified();
  Changed();
}

void tPosBrws::CutField() {
  pocket_block_ = BlockShown != 0;
  pocket_full_ = true;
  if (!pocket_block_) {
    pocket_first_ = CurrentColumn;
    pocket_second_ = CurrentRow();
  } else {
    pocket_first_ = BlockStartLine;
    pocket_second_ = BlockEndLine;
  }
}

void tPosBrws::PutField() {
  if (!pocket_full_) return;
  tDiagram* d = Diagram();
  const uint16_t row = CurrentRow(), column = CurrentColumn;
  core::SetStatusText("Вставка полей");
  struct Hide {
    ~Hide() { core::HideStatusText(); }
  } hide;
  if (pocket_block_) {
    std::vector<std::unique_ptr<tAElField>> cells;
    for (int32_t r = pocket_first_; r <= pocket_second_; ++r) {
      const int32_t target = row + (r - pocket_first_);
      if (target > d->rows) {
        core::MessageBox("Попытка поместить поле в " + std::to_string(target - 1) + "-ю серию " + "при наличии " +
                             std::to_string(d->rows - 1) + "-й(-х,-и) серии(-й)!",
                         kMbErrorOk);
        break;
      }
      for (uint16_t c = 1; c <= d->columns; ++c) {
        if (!d->PresFld(static_cast<uint16_t>(r), c)) continue;
        std::unique_ptr<tAElField> cell = d->GetFld(static_cast<uint16_t>(r), c);
        if (cell) {
          cell->row = static_cast<uint16_t>(target);
          cells.push_back(std::move(cell));
        }
      }
    }
    for (auto& cell : cells) d->PutFld(cell->row, cell->column, *cell);
    Changed();
    return;
  }
  const auto from_column = static_cast<uint16_t>(pocket_first_), from_row = static_cast<uint16_t>(pocket_second_);
  auto place = [](uint16_t r, uint16_t c) { return r == 1 ? 2 : c == 1 ? 1 : 0; };  // label, series, value
  if (!d->PresFld(from_row, from_column)) return;
  if (place(from_row, from_column) != place(row, column) || (row == 1 && column == 1)) {
    core::MessageBox("Несовместимость типов полей!", kMbErrorOk);
    return;
  }
  std::unique_ptr<tAElField> cell = d->GetFld(from_row, from_column);
  if (!cell) return;
  d->PutFld(row, column, *cell);
  Changed();
}

void tPosBrws::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evKeyDown && form_) {
    const bool shift = (e.ShiftState & cellui::kbShift) != 0;
    const uint16_t row = CurrentRow();
    switch (e.KeyCode) {
      case cellui::kbShiftDel:
        ClearRows();
        ClearEvent(e);
        break;
      case cellui::kbCtrlLeft:
      case cellui::kbCtrlRight:
        CngCol(e.KeyCode == cellui::kbCtrlLeft ? -1 : 1);
        ClearEvent(e);
        break;
      case cellui::kbLeft:
      case cellui::kbRight:
        // Widths are not changed by hand in a diagram: Shift acts as the plain key.
        if (shift) e.ShiftState = static_cast<uint16_t>(e.ShiftState & ~cellui::kbShift);
        if (e.KeyCode == cellui::kbLeft && row == 1 && CurrentColumn == 2) {
          Delta.X = 0;
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbUp:
      case cellui::kbDown:
        // Blocks are whole series rows, marked in column 1.
        if (shift && CurrentColumn != 1) e.ShiftState = static_cast<uint16_t>(e.ShiftState & ~cellui::kbShift);
        if (e.KeyCode == cellui::kbUp && row == 2 && CurrentColumn == 1) {
          TopLine = 1;
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbHome:
        if (row == 1) {
          Delta.X = 0;
          ScrollToF(2 - CurrentColumn, 0);
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbPgUp:
        if (CurrentColumn == 1 && row - 1 <= Height) {
          GoToLine(2);
          TopLine = 1;
          Changed();
          ClearEvent(e);
        }
        break;
      case cellui::kbCtrlPgUp:
        GoToLine(CurrentColumn == 1 ? 2 : 1);
        TopLine = 1;
        Changed();
        ClearEvent(e);
        break;
      default: break;
    }
  }
  if (e.What == cellui::evMouseDown && e.Double && form_) {
    int series = Diagram()->rows - 1, positions = Diagram()->columns - 1;
    const int old_series = series, old_positions = positions;
    g_dialog_from = this;
    const bool accepted = CellDialogs().Setup != nullptr && CellDialogs().Setup(series, positions);
    g_dialog_from = nullptr;
    if (accepted && (series != old_series || positions != old_positions))
      Setup(static_cast<uint16_t>(series + 1), static_cast<uint16_t>(positions + 1));
    ClearEvent(e);
  }
  if (e.What == cellui::evCommand && form_) {
    if (e.Command == cmElfCut) {
      CutField();
      ClearEvent(e);
    } else if (e.Command == cmElfPaste) {
      PutField();
      ClearEvent(e);
    } else if (e.Command == cmElfSave) {
      Diagram()->Save();
      Changed();
      ClearEvent(e);
    }
  }
  if (e.What == cellui::evKeyDown && form_ && (e.KeyCode == cellui::kbCtrlIns || e.KeyCode == cellui::kbShiftIns)) {
    if (e.KeyCode == cellui::kbCtrlIns) CutField();
    else PutField();
    ClearEvent(e);
  }
  if (e.What == cellui::evKeyDown && form_ && e.KeyCode == cellui::kbF2) {
    Diagram()->Save();
    Changed();
    ClearEvent(e);
  }
  tElFormBr::HandleEvent(e);
}

cellui::TMenuItem* tPosBrws::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  return NewItem(
      "~Н~овое поле...", "INS", cellui::kbIns, browsers::cmBrwAdd, 615,
      NewItem("~И~зменить поле...", "CTRL+ENTER", cellui::kbCtrlEnter, browsers::cmBrwChange, 616,
              NewItem("~О~чистить поле", "CTRL+DEL", cellui::kbCtrlDel, browsers::cmBrwDelete, 617,
                      NewItem("~П~оместить поле в карман", "CTRL+INS", cellui::kbCtrlIns, cmElfCut, 618,
                              NewItem("~В~ставить поле из кармана", "SHIFT+INS", cellui::kbShiftIns, cmElfPaste, 619,
                                      NewItem("Па~р~аметры формы", "", 0, cmElfParams, 620,
                                              browsers::tBrowser::BuildMenuStep(next)))))));
}

}  // namespace forms

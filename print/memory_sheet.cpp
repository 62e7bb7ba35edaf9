// The in-memory spreadsheet.
#include "print/memory_sheet.h"

#include <cstdlib>

#include "core/core.h"

namespace print {

bool SheetNumber(std::string_view text, double* value) {
  // Only plain decimals: a leading zero ("007"), an exponent or a sign alone keep the text,
  // so codes and dates are never changed into other numbers.
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  const size_t int_start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  const size_t int_digits = at - int_start;
  if (int_digits == 0 || int_digits > 15) return false;
  if (int_digits > 1 && text[int_start] == '0') return false;
  size_t frac_digits = 0;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++frac_digits;
    if (frac_digits == 0) return false;
  }
  if (at != text.size() || int_digits + frac_digits > 15) return false;
  std::string plain(text);
  for (char& c : plain)
    if (c == ',') c = '.';
  *value = std::strtod(plain.c_str(), nullptr);
  return true;
}

std::string tMemorySheet::CellText(int32_t row, int32_t column) const {
  const tMemoryCell* cell = Cell(row, column);
  return cell == nullptr || cell->formula ? std::string() : cell->text;
}

void tMemorySheet::SetCellText(int32_t row, int32_t column, std::string_view text) {
  tMemoryCell& cell = rows_[row][column];
  double number = 0;
  cell.text = std::string(text);
  cell.formula = false;
  cell.number = SheetNumber(text, &number);
}

bool tMemorySheet::NextTextCell(int32_t* row, int32_t* column, int32_t last_row,
                                int32_t last_column) const {
  for (auto r = rows_.lower_bound(*row); r != rows_.end() && r->first <= last_row; ++r) {
    const int32_t from = r->first == *row ? *column : 1;
    for (auto c = r->second.lower_bound(from); c != r->second.end() && c->first <= last_column;
         ++c) {
      if (c->second.formula || c->second.text.empty()) continue;
      *row = r->first;
      *column = c->first;
      return true;
    }
  }
  return false;
}

void tMemorySheet::InsertRows(int32_t at, int32_t count) {
  ShiftRowMap(rows_, at, count);
  std::set<int32_t> breaks;
  for (const int32_t b : breaks_) breaks.insert(b >= at ? b + count : b);
  breaks_ = std::move(breaks);
}

void tMemorySheet::DeleteRows(int32_t first, int32_t last) {
  RemoveRowMap(rows_, first, last);
  std::set<int32_t> breaks;
  for (const int32_t b : breaks_) {
    if (b <= first) breaks.insert(b);
    else if (b > last) breaks.insert(b - (last - first + 1));
  }
  breaks_ = std::move(breaks);
}

void tMemorySheet::CopyRows(const tSheet& from, int32_t first, int32_t last, int32_t at) {
  const auto& source = dynamic_cast<const tMemorySheet&>(from);
  for (int32_t r = first; r <= last; ++r) {
    const auto it = source.rows_.find(r);
    if (it == source.rows_.end()) rows_.erase(at + r - first);
    else rows_[at + r - first] = it->second;
  }
}

void tMemorySheet::SetCell(int32_t row, int32_t column, tMemoryCell cell) {
  rows_[row][column] = std::move(cell);
}

const tMemoryCell* tMemorySheet::Cell(int32_t row, int32_t column) const {
  const auto r = rows_.find(row);
  if (r == rows_.end()) return nullptr;
  const auto c = r->second.find(column);
  return c == r->second.end() ? nullptr : &c->second;
}

std::string tMemorySheet::Dump() const {
  std::string out;
  for (const auto& [row, cells] : rows_) {
    std::string line;
    for (const auto& [column, cell] : cells) {
      if (cell.text.empty() && !cell.formula) continue;
      line += line.empty() ? "" : "|";
      line += "C" + std::to_string(column) + (cell.formula ? "=f:" : cell.number ? "=n:" : "=") +
              cell.text;
    }
    if (!line.empty()) out += "R" + std::to_string(row) + ": " + line + "\n";
  }
  for (const int32_t b : breaks_) out += "break " + std::to_string(b) + "\n";
  return out;
}

tSheet& tMemoryWorkbook::AddSheetCopy(const tSheet& source) {
  const auto& from = dynamic_cast<const tMemorySheet&>(source);
  tMemorySheet& sheet = AddSheet(from.name_);
  sheet.rows_ = from.rows_;
  sheet.breaks_ = from.breaks_;
  return sheet;
}

void tMemoryWorkbook::DeleteSheet(size_t index) {
  sheets_.erase(sheets_.begin() + std::ptrdiff_t(index));
}

void tMemoryWorkbook::Save(std::string_view file_name) {
  if (app_ == nullptr) core::Raise(core::EError("Книга не связана с приложением."));
  tMemoryWorkbook& copy = app_->Put(file_name);
  for (const auto& sheet : sheets_) copy.AddSheetCopy(*sheet);
}

tMemorySheet& tMemoryWorkbook::AddSheet(std::string name) {
  sheets_.push_back(std::make_unique<tMemorySheet>(std::move(name)));
  return *sheets_.back();
}

std::unique_ptr<tWorkbook> tMemorySpreadsheet::NewWorkbook() {
  auto book = std::make_unique<tMemoryWorkbook>();
  book->app_ = this;
  book->AddSheet("Лист1");
  return book;
}

std::unique_ptr<tWorkbook> tMemorySpreadsheet::OpenWorkbook(std::string_view file_name) {
  const auto it = files_.find(std::string(file_name));
  if (it == files_.end())
    core::Raise(core::EError(core::Format("Файл \"%s\" не найден.", std::string(file_name).c_str())));
  ++open_count_;
  auto book = std::make_unique<tMemoryWorkbook>();
  book->app_ = this;
  for (const auto& sheet : it->second->sheets_) book->AddSheetCopy(*sheet);
  return book;
}

tMemoryWorkbook& tMemorySpreadsheet::Put(std::string_view file_name) {
  auto book = std::make_unique<tMemoryWorkbook>();
  book->app_ = this;
  tMemoryWorkbook& ref = *book;
  files_[std::string(file_name)] = std::move(book);
  return ref;
}

tMemoryWorkbook* tMemorySpreadsheet::Saved(std::string_view file_name) {
  const auto it = files_.find(std::string(file_name));
  return it == files_.end() ? nullptr : it->second.get();
}

}  // namespace print

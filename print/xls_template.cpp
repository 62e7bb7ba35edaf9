// The spreadsheet template report: indexing a sheet's markers and blocks, placing the data
// file's items, and the run over the workbooks.
#include "print/xls_template.h"

#include <algorithm>

#include "core/core.h"
#include "print/ooxml_sheet.h"
#include "print/result_files.h"

namespace print {

namespace {

// A "#" written into a cell by the report (a value's own, or the one "##" stands for) is kept
// as this byte until the sheet is finished, so that no later search takes it for a marker.
constexpr char kHashStandIn = '\x01';
// The size limit for the data file; up to 1 GiB the byte count also fits the int32_t that
// WriteBuffer is given.
constexpr int64_t kMaxDataBytes = 1LL << 30;

std::string Escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == kHashStandIn) continue;
    out += c == '#' ? kHashStandIn : c;
  }
  return out;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

bool DigitsLevel(std::string_view digits, int16_t* level) {
  // At most five digits reach std::stoi, so it cannot overflow; 32767 is the highest level
  // accepted.
  if (!AllDigits(digits) || digits.size() > 5) return false;
  const int value = std::stoi(std::string(digits));
  if (value > INT16_MAX) return false;
  *level = int16_t(value);
  return true;
}

// "D" followed by digits begins a block of that level.
bool BeginLevel(std::string_view name, int16_t* level) {
  return name.size() >= 2 && name[0] == 'D' && DigitsLevel(name.substr(1), level);
}

// Digits followed by "D" end the open block.
bool EndLevel(std::string_view name, int16_t* level) {
  return name.size() >= 2 && name.back() == 'D' &&
         DigitsLevel(name.substr(0, name.size() - 1), level);
}

// Replaces the first marker of the name among the cell's pairs of "#"; false when none.
bool ReplaceMarker(std::string& text, std::string_view name, std::string_view value) {
  // Signs are paired from the left, as FindNext pairs them: in "#A#x#B#" the pairs are "#A#" and
  // "#B#", and the "x" between them is not taken for a marker.
  size_t from = 0;
  while (true) {
    const size_t open = text.find('#', from);
    if (open == std::string::npos) return false;
    const size_t close = text.find('#', open + 1);
    if (close == std::string::npos) return false;
    if (std::string_view(text).substr(open + 1, close - open - 1) == name) {
      text.replace(open, close - open + 1, value);
      return true;
    }
    from = close + 1;
  }
}

}  // namespace

bool tCellPosition::Step() {
  if (++Col > LastCol) {
    Col = 1;
    ++Row;
  }
  return Row <= LastRow;
}

// A name may stand in several cells of a block, or several times in one. The pointers lead into
// the map itself, so marking a cell filled through them is seen by FirstUnfilled.
std::vector<tCell*> tLevelMap::CellsOf(std::string_view name) {
  std::vector<tCell*> cells;
  auto [first, last] = cells_.equal_range(name);
  for (auto it = first; it != last; ++it) cells.push_back(&it->second);
  return cells;
}

tCell* tLevelMap::FirstUnfilled() {
  for (auto& [name, cell] : cells_)
    if (!cell.Filled) return &cell;
  return nullptr;
}

void tLevelMap::ClearFilled() {
  for (auto& [name, cell] : cells_) cell.Filled = false;
}

// Indexes the blocks in one pass over the output, which is still a row-for-row copy of the
// template; the rows noted here therefore serve later as template rows for CopyRows. Blocks do not
// nest: a new begin marker replaces the open block, and the next end marker closes it. With the
// begin in row 5 and the end in row 8, the body is rows 6 to 7.
tXLSParameterSearcher::tXLSParameterSearcher(tSheet& template_sheet, tSheet& output_sheet)
    : template_(template_sheet), output_(output_sheet) {
  Restart();
  std::unique_ptr<tLevelMap> open;
  std::vector<tCell> cells;
  while (FindNext()) {
    if (ApplySpecial(marker_)) continue;
    int16_t level = 0;
    if (BeginLevel(marker_, &level)) {
      open = std::make_unique<tLevelMap>();
      open->Level = level;
      open->FirstRow = pos_.Row + 1;
      cells.clear();
      continue;
    }
    if (EndLevel(marker_, &level)) {
      if (open == nullptr) {
        core::Raise(EXLSParameterSearcher_BOLExpected(core::Format(
            kMsgXlsBolExpected, int(pos_.Row), int(pos_.Col), output_.Name().c_str())));
      }
      // Begin and end on one row leave an empty body.
      open->LastRow = std::max(pos_.Row - 1, open->FirstRow - 1);
      // Markers on the begin row have offset -1 and those on the end row lie past the body;
      // neither row is copied, so both are left out.
      for (tCell& cell : cells)
        if (cell.RowOffset >= 0 && cell.RowOffset < open->Height()) open->Add(std::move(cell));
      blocks_.push_back(std::move(open));
      continue;
    }
    if (open != nullptr) cells.push_back({marker_, pos_.Col, pos_.Row - open->FirstRow, false});
  }
}

void tXLSParameterSearcher::Restart() {
  pos_.Row = 1;
  pos_.Col = 1;
  in_cell_ = false;
  offset_ = 0;
}

// Moves to the next pair of "#" in reading order and leaves its name in `marker_` and its place in
// `open_` and `close_`. While `in_cell_` is true the search goes on in `text_`, so code that
// changes cells or rows by another way must reset the flag. A lone "#" is no marker.
bool tXLSParameterSearcher::FindNext() {
  while (pos_.Row <= pos_.LastRow) {
    if (!in_cell_) {
      int32_t row = pos_.Row, column = pos_.Col;
      // An "EOC" marker may have narrowed the area to the left of the cursor; the search then goes
      // on in the next row.
      if (column > pos_.LastCol) {
        ++row;
        column = 1;
      }
      if (!output_.NextTextCell(&row, &column, pos_.LastRow, pos_.LastCol)) {
        // Parks the cursor below the area, so that further calls answer false until Restart.
        pos_.Row = pos_.LastRow + 1;
        pos_.Col = 1;
        return false;
      }
      pos_.Row = row;
      pos_.Col = column;
      text_ = output_.CellText(row, column);
      offset_ = 0;
      in_cell_ = true;
    }
    const size_t open = text_.find('#', offset_);
    if (open != std::string::npos) {
      const size_t close = text_.find('#', open + 1);
      if (close != std::string::npos) {
        open_ = open;
        close_ = close;
        marker_ = text_.substr(open + 1, close - open - 1);
        offset_ = close + 1;
        return true;
      }
    }
    in_cell_ = false;
    if (!pos_.Step()) return false;
  }
  return false;
}

// Replaces the marker FindNext has just found and sets the search to go on behind the new text. In
// "Sum #A# of #B#" the value "12" replaces positions 4 to 6, and `offset_` becomes 6.
void tXLSParameterSearcher::SetValue(std::string_view value) {
  const std::string escaped = Escaped(value);
  text_.replace(open_, close_ - open_ + 1, escaped);
  output_.SetCellText(pos_.Row, pos_.Col, text_);
  offset_ = open_ + escaped.size();
}

// Carries out the markers that need no data and answers true for them. False leaves the marker in
// place for the caller: a block's begin or end, or a name to be filled.
bool tXLSParameterSearcher::ApplySpecial(const std::string& name) {
  if (name == "EOR") {
    RemoveMarker();
    // The area ends above the marker's row, so the next FindNext stops at once.
    pos_.LastRow = pos_.Row - 1;
  } else if (name == "EOC") {
    RemoveMarker();
    pos_.LastCol = pos_.Col - 1;
  } else if (name == "EOP") {
    RemoveMarker();
    // AddPageBreak breaks above the row it is given, so the break falls below the marker's row.
    output_.AddPageBreak(pos_.Row + 1);
  } else if (name == "DATE" || name == "TIME") {
    const core::CivilTime now = core::Now();
    SetValue(name == "DATE" ? core::Format("%02d.%02d.%04d", now.day, now.month, now.year)
                            : core::Format("%02d:%02d:%02d", now.hour, now.minute, now.second));
  } else if (name.empty()) {
    SetValue("#");
  } else if (!IsTemplateName(name)) {
    RemoveMarker();
  } else {
    return false;
  }
  return true;
}

// Puts a fresh copy of the block's body right below the current one. `row_offset_` is the first
// output row of the current copy: with a height of 2 and a copy at row 5, the next one goes to row
// 7.
void tXLSParameterSearcher::NewCopy(tLevelMap& block) {
  block.ClearFilled();
  row_offset_ += block.Height();
  if (block.Height() > 0) {
    output_.InsertRows(row_offset_, block.Height());
    // Taken from the template, where the markers still stand, and not from the copy above, where
    // they are already filled.
    output_.CopyRows(template_, block.FirstRow, block.LastRow, row_offset_);
    pos_.LastRow += block.Height();
  }
}

void tXLSParameterSearcher::FillCell(tCell& cell, std::string_view value) {
  // A cell filled before means that its name has come round again, so a new copy begins. When a
  // name has two cells, the first one starts the copy and clears the flags, and the second then
  // fills in the same copy.
  if (cell.Filled) NewCopy(*current_);
  const int32_t row = row_offset_ + cell.RowOffset;
  std::string text = output_.CellText(row, cell.Col);
  if (ReplaceMarker(text, cell.Name, Escaped(value))) output_.SetCellText(row, cell.Col, text);
  // Set even when no marker was replaced, as the flag tells where the next copy begins.
  cell.Filled = true;
  in_cell_ = false;
}

// Expects the cursor on a begin marker. Deletes from its row through the row of the next end
// marker: for rows 5 to 8 `LastRow` drops by 4, and the search goes on at row 5, column 1, where
// the rows below have moved up.
void tXLSParameterSearcher::DeleteBlockHere() {
  const int32_t begin = pos_.Row;
  int16_t level = 0;
  while (FindNext()) {
    if (!EndLevel(marker_, &level)) continue;
    const int32_t end = pos_.Row;
    output_.DeleteRows(begin, end);
    pos_.LastRow -= end - begin + 1;
    pos_.Row = begin;
    pos_.Col = 1;
    in_cell_ = false;
    return;
  }
  core::Raise(EXLSParameterSearcher_LevelEndNotFound(kMsgXlsLevelEndNotFound));
}

// Makes a block of the level current and places its first copy. A block already started since the
// last level 0 item is repeated below the copy just left, so levels 1, 2, 1 come out in the order
// of the data. Otherwise the first unused block of the level is sought in the output, and its
// marked rows give way to the body.
void tXLSParameterSearcher::StartLevel(int16_t level) {
  if (prev_level_ != 0 && current_ != nullptr) {
    current_->ClearFilled();
    row_offset_ += current_->Height();
  }
  for (tLevelMap* started : started_) {
    if (started->Level != level) continue;
    current_ = started;
    started->ClearFilled();
    if (started->Height() > 0) {
      output_.InsertRows(row_offset_, started->Height());
      output_.CopyRows(template_, started->FirstRow, started->LastRow, row_offset_);
      pos_.LastRow += started->Height();
    }
    return;
  }
  tLevelMap* block = nullptr;
  for (const auto& b : blocks_) {
    // After a level 0 item `started_` is empty, so a level that comes again takes the next block
    // of that level in the template.
    if (b->Level == level && !b->Used) {
      block = b.get();
      break;
    }
  }
  if (block != nullptr) {
    Restart();
    while (FindNext()) {
      int16_t found = 0;
      if (!BeginLevel(marker_, &found)) continue;
      // The data passed over this block, so it leaves the report with its rows.
      if (found != level) {
        DeleteBlockHere();
        continue;
      }
      const int32_t begin = pos_.Row;
      DeleteBlockHere();
      row_offset_ = begin;
      if (block->Height() > 0) {
        output_.InsertRows(begin, block->Height());
        output_.CopyRows(template_, block->FirstRow, block->LastRow, begin);
        pos_.LastRow += block->Height();
      }
      block->Used = true;
      block->ClearFilled();
      started_.push_back(block);
      current_ = block;
      in_cell_ = false;
      return;
    }
  }
  core::Raise(EXLSParameterSearcher_LevelNotFound(
      core::Format(kMsgXlsLevelNotFound, int(level), output_.Name().c_str())));
}

// Level 0 values go to the markers of that name outside the blocks, wherever they stand on the
// sheet. Other levels fill the current block; a name the block lacks changes no cell.
void tXLSParameterSearcher::Replace(int16_t level, std::string_view name, bool end_of_record,
                                    std::string_view value) {
  level_ = level;
  if (level == 0) {
    // Forgetting the started blocks closes the group: the next item of a level has to begin an
    // unused block.
    if (prev_level_ != 0) {
      current_ = nullptr;
      started_.clear();
    }
    Restart();
    bool inside = false;
    while (FindNext()) {
      int16_t found = 0;
      if (BeginLevel(marker_, &found)) inside = true;
      else if (EndLevel(marker_, &found)) inside = false;
      else if (!inside && marker_ == name) SetValue(value);
    }
    row_offset_ = std::min(pos_.Row, pos_.LastRow);
  } else {
    if (level != prev_level_ || current_ == nullptr) StartLevel(level);
    for (tCell* cell : current_->CellsOf(name)) FillCell(*cell, value);
  }
  if (end_of_record && level != 0 && current_ != nullptr) {
    // Markers the record gave no value are emptied and count as filled. With cells A and B, a
    // record holding A alone blanks B, and the next record's A then finds its cell filled and
    // begins a new copy.
    while (tCell* cell = current_->FirstUnfilled()) {
      const int32_t row = row_offset_ + cell->RowOffset;
      std::string text = output_.CellText(row, cell->Col);
      if (ReplaceMarker(text, cell->Name, "")) output_.SetCellText(row, cell->Col, text);
      // The loop ends by this flag, so it is set whether or not the marker was found.
      cell->Filled = true;
    }
    in_cell_ = false;
  }
  prev_level_ = level;
}

// Finishes the sheet: carries out the special markers that came in with the copies, deletes blocks
// the data never started and removes markers left without a value.
void tXLSParameterSearcher::Clear() {
  if (cleared_) return;
  // Set before the work, so that when clearing raises, the second call from `finish` returns at
  // once and the save still takes place.
  cleared_ = true;
  Restart();
  while (FindNext()) {
    if (ApplySpecial(marker_)) continue;
    int16_t level = 0;
    if (BeginLevel(marker_, &level)) {
      DeleteBlockHere();
      continue;
    }
    RemoveMarker();
  }
  // The report's own "#" signs go in as what they are.
  int32_t row = 1, column = 1;
  // Runs after the marker search, which would take the restored signs for markers, and over the
  // full sheet, since "EOR" and "EOC" may have narrowed the area after values were written outside
  // it.
  while (output_.NextTextCell(&row, &column, kSheetMaxRows, kSheetMaxColumns)) {
    std::string text = output_.CellText(row, column);
    if (text.find(kHashStandIn) != std::string::npos) {
      std::replace(text.begin(), text.end(), kHashStandIn, '#');
      output_.SetCellText(row, column, text);
    }
    if (++column > kSheetMaxColumns) {
      column = 1;
      ++row;
    }
  }
}

// Each "|SHEET:" item finishes the sheet before it and adds a copy of the named template sheet;
// the items after it are placed there by the searcher. A failed run still saves the part made.
void CreateXLSByTemplate(tSpreadsheetApp& app, std::string_view data_file,
                         const std::vector<std::string>& template_files,
                         std::string_view result_file) {
  if (template_files.empty()) core::Raise(EReportXLS(kMsgXlsNoTemplate));
  core::Owned<core::tProgress> progress(
      core::CreateProgressWindowDef(kXlsProgressTitle, kXlsProgressText));
  std::unique_ptr<tWorkbook> book = app.NewWorkbook();
  std::unique_ptr<tWorkbook> template_book;
  std::unique_ptr<tXLSParameterSearcher> searcher;
  // Steps that also run when the report fails: the searcher's clearing, then the save; an
  // error of the clearing goes on after the part made is saved.
  auto finish = [&]() {
    std::exception_ptr clearing;
    if (searcher != nullptr) {
      try {
        searcher->Clear();
      } catch (...) {
        clearing = std::current_exception();
      }
      searcher.reset();
    }
    // The searcher refers to a sheet of this workbook, so it has to go first.
    template_book.reset();
    // Sheet 0 is the empty one a new workbook comes with. It stays when no sheet was added, so the
    // workbook is not left without any.
    if (book->SheetCount() > 1) book->DeleteSheet(0);
    book->Save(result_file);
    if (clearing) std::rethrow_exception(clearing);
  };
  try {
    // The data file is read whole, and only when it is a regular file.
    std::string bytes;
    if (const uint32_t rc = ReadInputFile(platform::GetEnv(), core::OsFileName(data_file),
                                          kMaxDataBytes, &bytes))
      core::RaiseFileStreamError(data_file, -2, int(rc));
    core::Objects2::tMemoryStream data;
    data.WriteBuffer(bytes.data(), int32_t(bytes.size()));
    data.SetPosition(0);
    bytes = std::string();
    if (progress != nullptr) {
      progress->SetRatio(0);
      progress->Show(true);
    }
    tTXTParameterSearcher items(data, progress.get());
    while (items.Next()) {
      if (items.IsSheet()) {
        if (items.Name().empty()) {
          core::Raise(EReportXLS(core::Format(kMsgXlsEmptySheetName, int(items.LineCount()))));
        }
        if (searcher != nullptr) {
          searcher->Clear();
          searcher.reset();
        }
        template_book.reset();
        tSheet* source = nullptr;
        // The first workbook holding a sheet of that name wins, and it stays open because `source`
        // points into it.
        for (const std::string& file : template_files) {
          template_book = app.OpenWorkbook(file);
          for (size_t i = 0; i < template_book->SheetCount() && source == nullptr; ++i)
            if (template_book->Sheet(i).Name() == items.Name()) source = &template_book->Sheet(i);
          if (source != nullptr) break;
          template_book.reset();
        }
        if (source == nullptr)
          core::Raise(EReportXLS(core::Format(kMsgXlsNoSheet, items.Name().c_str())));
        tSheet& output = book->AddSheetCopy(*source);
        searcher = std::make_unique<tXLSParameterSearcher>(*source, output);
        continue;
      }
      if (searcher == nullptr) core::Raise(EReportXLS(kMsgXlsSheetFirst));
      searcher->Replace(items.Level(), items.Name(), items.EndOfLine(), items.Value());
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The report's own error is the one to tell.
    }
    throw;
  }
  // Outside the try block, so an error in clearing or saving reaches the caller without `finish`
  // running twice.
  finish();
}

void CreateXLSByTemplate(std::string_view data_file, const std::vector<std::string>& template_files,
                         std::string_view result_file) {
  // All names are checked before any work, so a refused template leaves no result file. ".XLSX"
  // does not end with ".XLS" and passes.
  for (const std::string& file : template_files) {
    // Workbooks of the old binary kind cannot be read here.
    if (core::UpperCase(file).ends_with(".XLS"))
      core::Raise(EReportXLS(core::Format(kMsgXlsBinaryTemplate, file.c_str())));
  }
  tOoxmlSpreadsheet app;
  CreateXLSByTemplate(app, data_file, template_files, result_file);
}

}  // namespace print

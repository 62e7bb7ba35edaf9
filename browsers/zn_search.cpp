// The table browser's text search. The lines searched are the lines the browser shows, but a
// plain table browser forms them without going through the line events: the rows are read
// from the table's row stream in batches, and the cells of integer and text columns are laid
// out straight from the field's bytes the way the record's display text lays them out (the
// general display text is used for every other column and for records whose format is on).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "browsers/zn_search.h"

#include "browsers/br_views.h"
#include "browsers/zn_browser.h"
#include "core/clock.h"
#include "core/owned.h"
#include "core/progress.h"
#include "dblayer/field_types.h"

namespace browsers {

namespace {

// Rows read from the row stream at a time.
constexpr int32_t kSearchBatch = 256;
// Rows between two looks at the clock (the progress window and its cancel button).
constexpr int32_t kSearchClockStep = 64;

bool IsNumericType(uint8_t type) { return type >= 9 && type <= 18; }

// Appends `v` right-aligned in at least `width` characters, as "%*lld" does.
void AppendInteger(std::string& out, int64_t v, int width) {
  char digits[24];
  int n = 0;
  uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) digits[n++] = '-';
  if (width > n) out.append(size_t(width - n), ' ');
  while (n > 0) out += digits[--n];
}

int64_t LoadInteger(uint8_t type, const uint8_t* p) {
  switch (type) {
    case dblayer::ftShortInt: return int8_t(p[0]);
    case dblayer::ftByte: return p[0];
    case dblayer::ftInteger: return int16_t(uint16_t(p[0] | p[1] << 8));
    case dblayer::ftWord: return uint16_t(p[0] | p[1] << 8);
    default:
      return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                     uint32_t(p[3]) << 24);
  }
}

bool IsIntegerType(uint8_t type) {
  return type == dblayer::ftShortInt || type == dblayer::ftByte || type == dblayer::ftInteger ||
         type == dblayer::ftWord || type == dblayer::ftLongInt;
}

}  // namespace

tCellFormer::tCellFormer(tZnBrowser* browser, int column) : browser_(browser), column_(column) {
  field_ = browser->GetColNum(column);
  width_ = browser->GetColSize(column);
  separated_ = (browser->DisplayFlags & dfSeparated) != 0;
  dblayer::tTable* table = browser->GetData();
  if (field_ == 0 || table == nullptr || table->Rec() == nullptr ||
      field_ > table->Rec()->FieldNum()) {
    kind_ = kEmpty;
    return;
  }
  rec_ = table->Rec();
  type_ = rec_->FieldType(field_) & 0x7F;
  // A record with its format on pads, groups and cuts its texts by the field's flags: those
  // cells take the general way.
  if (rec_->GetFormat() != 0) return;
  const uint32_t length = rec_->FieldLen(field_);
  if (IsIntegerType(type_)) {
    kind_ = kInteger;
    // The display text of a number is as wide as the column (a byte's worth of it); other
    // columns show it as it is.
    number_width_ = IsNumericType(type_) ? uint8_t(width_) : 0;
    show_zero_ = (rec_->FieldViz(field_) & dblayer::kVizShowZero) != 0;
    raw_.assign(17, 0);
  } else if (type_ == dblayer::ftAsciz) {
    kind_ = kAsciz;
    length_ = length;
    raw_.assign(std::max<uint32_t>(length, 16) + 1, 0);
  }
}

void tCellFormer::Append(std::string& line) {
  const size_t start = line.size();
  line += ' ';
  switch (kind_) {
    case kEmpty: break;
    case kGeneral:
      line.resize(start);
      line += browser_->tZnBrowser::GetColStr(column_);
      return;
    case kInteger: {
      rec_->GetField(field_, raw_.data());
      const int64_t v = LoadInteger(type_, raw_.data());
      if (v != 0 || show_zero_) AppendInteger(line, v, number_width_);
      break;
    }
    case kAsciz: {
      rec_->GetField(field_, raw_.data());
      const char* text = reinterpret_cast<const char*>(raw_.data());
      line.append(text, std::min<size_t>(strnlen(text, length_), 255));
      break;
    }
  }
  // The cell: the text cut or padded to the column's width, a blank on either side.
  const size_t cell_end = start + 1 + size_t(std::max(width_, 0));
  line.resize(cell_end, ' ');
  line += ' ';
  if (separated_) line += kColumnSeparator;
}

std::vector<tCellFormer> CellFormersOf(tZnBrowser* browser) {
  std::vector<tCellFormer> cells;
  for (int c = 1; c <= browser->ColCount(); ++c) cells.emplace_back(browser, c);
  return cells;
}

void FormSearchLine(std::vector<tCellFormer>& cells, std::string& text) {
  text.clear();
  for (tCellFormer& cell : cells) cell.Append(text);
  if (int(text.size()) > kMaxLineWidth) text.resize(kMaxLineWidth);
}

bool tZnBrowser::MakeSearch(int32_t line, uint16_t options, int32_t limit, int32_t column) {
  // Lines another handler forms, a derived browser's lines, and tables whose rows are more
  // than a stream of their own records are searched line by line as they are shown.
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  core::tStream* stream = z != nullptr ? z->RecStream() : nullptr;
  if (typeid(*this) != typeid(tZnBrowser) || stream == nullptr || z->IsRelation() ||
      !z->MergedTables().empty() || z->OwnPIRec() == nullptr ||
      stream->ElemSize() != z->OwnPIRec()->RecordLen() ||
      core::GetEventInfo(this, kEvBrwGetFullStr) != nullptr)
    return tBrowser::MakeSearch(line, options, limit, column);
  const size_t elem = stream->ElemSize();
  const bool backwards = (options & soBackwards) != 0;
  const int32_t step = backwards ? -1 : 1;
  const uint32_t started = core::GetTickCount();
  core::Owned<core::tProgress> progress;
  bool progress_asked = false;
  const int64_t span = std::abs(int64_t(limit) - line) + 1;

  std::vector<tCellFormer> cells = CellFormersOf(this);
  std::vector<uint8_t> rows;
  std::string text;
  const int32_t count = z->tItemNum();
  int32_t l = line;
  int32_t since_clock = 0;
  while (backwards ? l >= limit : l <= limit) {
    // The lines of this batch that show rows; the others are empty and hold nothing.
    const int32_t row = RecordOfLine(l);
    if (l < 1 || l > Limit.Y || row < 1 || row > count) {
      l += step;
      continue;
    }
    // A batch runs from `l` towards the limit, inside the shown lines and the table's rows.
    int32_t n = 1;
    if (!backwards) {
      const int32_t last = std::min({limit, Limit.Y, l + (count - row)});
      n = std::clamp(last - l + 1, 1, kSearchBatch);
    } else {
      const int32_t first = std::max({limit, 1, l - (row - 1)});
      n = std::clamp(l - first + 1, 1, kSearchBatch);
    }
    const int32_t first_row = backwards ? row - n + 1 : row;
    z->AccessOp();
    rows.resize(elem * size_t(n));
    stream->Seek(first_row - 1);
    stream->Read(rows.data(), uint16_t(n));
    z->tGotoNum(first_row + n);
    for (int32_t k = 0; k < n; ++k, l += step) {
      if (since_clock++ >= kSearchClockStep) {
        since_clock = 0;
        if (!progress_asked && core::GetTickCount() - started >= kSearchProgressDelayMillis) {
          progress_asked = true;
          progress.reset(core::CreateProgressWindowDef(
              kSearchProgressTitle, kSearchProgressText + ("\"" + Search.Text + "\"")));
        }
        // A cancelled search has found nothing.
        if (progress != nullptr &&
            !progress->UpdateRatio(float(std::abs(int64_t(l) - line)) / float(span)))
          return false;
      }
      const size_t at = size_t(backwards ? n - 1 - k : k);
      std::memcpy(z->Buffer(), rows.data() + at * elem, elem);
      FormSearchLine(cells, text);
      const bool first = l == line;
      const int from = first && !backwards ? column : 0;
      const int to = first && backwards ? column : int(text.size());
      size_t which = 0;
      const int hit = FindAlternative(text, SearchAlternatives, options, from, to, which);
      if (hit < 0) continue;
      FoundStartLine = FoundEndLine = l;
      FoundStartCol = hit + 1;
      FoundEndCol = hit + int(SearchAlternatives[which].size());
      return true;
    }
  }
  return false;
}

}  // namespace browsers

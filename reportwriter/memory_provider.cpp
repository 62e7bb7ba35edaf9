// The in-memory data provider and its JSON reader.
#include "reportwriter/memory_provider.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/case_tables.h"
#include "core/dates.h"
#include "reportwriter/node_refs.h"

namespace reportwriter {

// Serves a report's nodes with rows from a JSON tree held in memory. ParseJsonRows builds such a
// tree; Attach hooks the provider to an executor, and every node state created there gets the
// handlers below. For a state, hnd_BuildData finds the rows, hnd_ItemScan steps through them and
// fills the record, and hnd_CalcAggr works out totals from the tree itself. A child's rows lie
// inside its parent's current row, so the parent must be scanned before the child is built. The
// handlers share data_, keyed by state, whose row pointers lead into the tree, so the tree must
// not change while they are in use.
VT_DEFINE_CLASS(tMemoryDataProvider, core::tSObject, 0)

namespace {

constexpr int kMaxJsonDepth = 64;

// A recursive descent reader: Value calls itself for nested values, and at_ is the one position
// all methods move. An error raises through Fail, so no partly read tree is returned.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  tJsonValue Document() {
    tJsonValue v = Value(0);
    Blanks();
    if (at_ != s_.size()) Fail("лишние символы после данных");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    core::RaiseLogged(core::Format("Ошибка в данных узлов, позиция %zu: ", at_ + 1) + what);
  }
  void Blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  // Blanks are skipped even when the character isn't there, so a failed Take may still move at_.
  bool Take(char c) {
    Blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("ожидается \"") + c + "\"");
  }
  // Doesn't look at what follows the word: "truex" passes here and is refused by the caller, which
  // finds "x" where a comma, a bracket or the end is due.
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  tJsonValue Value(int depth) {
    // Bounds the recursion, and with it the stack: depths 0 to 63 are read, the next one is
    // refused.
    if (depth >= kMaxJsonDepth) Fail("слишком глубокая вложенность");
    Blanks();
    if (at_ >= s_.size()) Fail("неожиданный конец данных");
    tJsonValue v;
    const char c = s_[at_];
    if (c == '{') {
      ++at_;
      v.Type = tJsonValue::kObject;
      if (Take('}')) return v;
      do {
        // String takes the opening quote for granted, so it is checked here. This also refuses a
        // comma right before the closing brace.
        Blanks();
        if (at_ >= s_.size() || s_[at_] != '"') Fail("ожидается имя в кавычках");
        std::string name = String();
        Expect(':');
        v.Members.emplace_back(std::move(name), Value(depth + 1));
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at_;
      v.Type = tJsonValue::kArray;
      if (Take(']')) return v;
      do v.Items.push_back(Value(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.Type = tJsonValue::kString;
      v.Text = String();
    } else if (Word("true")) {
      v.Type = tJsonValue::kBool;
      v.Bool = true;
    } else if (Word("false")) {
      v.Type = tJsonValue::kBool;
    } else if (Word("null")) {
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = at_;
      if (s_[at_] == '-') ++at_;
      // At least one digit is required at each place, so "-", "1." and "1e" are refused.
      const auto digits = [&] {
        const size_t from = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        if (at_ == from) Fail("некорректное число");
      };
      digits();
      if (at_ < s_.size() && s_[at_] == '.') {
        ++at_;
        digits();
      }
      if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
        ++at_;
        if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
        digits();
      }
      v.Type = tJsonValue::kNumber;
      // The spelling is kept beside the number, so that a text field shows 1.50 as written and not
      // 1.5.
      v.Text.assign(s_.substr(start, at_ - start));
      // Digits by hand: the C library's reading follows the locale's decimal sign.
      long double value = 0, scale = 1;
      bool fraction = false, negative = false;
      int exponent = 0, exp_sign = 1;
      bool in_exp = false;
      // For "-12.5e1" the digits give 12, then 12.5, the exponent 1 makes it 125 and the sign
      // -125. A plus sign matches no branch and changes nothing.
      for (char d : v.Text) {
        if (d == '-' && !in_exp) negative = true;
        else if (d == '.') fraction = true;
        else if (d == 'e' || d == 'E') in_exp = true;
        else if (d == '-' && in_exp) exp_sign = -1;
        else if (d >= '0' && d <= '9') {
          if (in_exp) {
            // The cap keeps the int from overflowing and bounds the loop below, however long the
            // exponent is.
            exponent = std::min(exponent * 10 + (d - '0'), 4000);
          } else if (fraction) {
            scale /= 10;
            value += (d - '0') * scale;
          } else {
            value = value * 10 + (d - '0');
          }
        }
      }
      for (int i = 0; i < exponent; ++i) value = exp_sign > 0 ? value * 10 : value / 10;
      v.Number = negative ? -value : value;
    } else {
      Fail("некорректное значение");
    }
    return v;
  }

  // Three bytes are enough, since the code comes from four hex digits and is at most 0xFFFF.
  // 0x0416 becomes D0 96.
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    ++at_;  // the opening quote
    std::string utf8;
    for (;;) {
      if (at_ >= s_.size()) Fail("незакрытая строка");
      const char c = s_[at_++];
      if (c == '"') break;
      // Control characters are accepted only in escaped form; a raw line break inside a string is
      // an error.
      if (static_cast<uint8_t>(c) < 0x20) Fail("управляющий символ в строке");
      if (c != '\\') {
        utf8 += c;
        continue;
      }
      if (at_ >= s_.size()) Fail("незакрытая строка");
      const char e = s_[at_++];
      switch (e) {
        case '"': utf8 += '"'; break;
        case '\\': utf8 += '\\'; break;
        case '/': utf8 += '/'; break;
        case 'b': utf8 += '\b'; break;
        case 'f': utf8 += '\f'; break;
        case 'n': utf8 += '\n'; break;
        case 'r': utf8 += '\r'; break;
        case 't': utf8 += '\t'; break;
        case 'u': {
          // Checked before the loop, which reads four characters without looking at the end.
          if (at_ + 4 > s_.size()) Fail("некорректная последовательность \\u");
          uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
            else Fail("некорректная последовательность \\u");
          }
          PutUtf8(utf8, cp);
          break;
        }
        default: Fail("некорректная последовательность в строке");
      }
    }
    // Converted once, as a whole: raw bytes and escapes gather as UTF-8 first, so no character is
    // split. Member names pass through here too and can be compared with field names.
    return core::Utf8ToOem(utf8);
  }

  std::string_view s_;
  size_t at_ = 0;
};

bool IsNumericType(uint8_t type) { return type >= dblayer::ftShortInt && type <= dblayer::ftExtended; }

// What a value reads as in a field of text: a string itself, a number as written, true and
// false as 1 and 0.
std::string ValueText(const tJsonValue& v) {
  if (v.Type == tJsonValue::kBool) return v.Bool ? "1" : "0";
  return v.Text;
}

// The value as a 10-byte real converted into the type.
void PutNumber(long double value, uint8_t type, void* out) {
  // Relies on long double being the x87 80-bit format, whose value takes the first 10 bytes.
  uint8_t raw[16] = {};
  std::memcpy(raw, &value, 10);
  dblayer::NumericConvert(raw, dblayer::ftExtended, out, type);
}

// "DD.MM.YYYY" or "HH:MM:SS" into its numbers; false for another form.
bool ThreeNumbers(const std::string& text, char sep, int& a, int& b, int& c) {
  // Each number has one to four digits and nothing may follow the third: "1.2.2024" gives 1, 2 and
  // 2024, while "1.2.20245" is refused for its last digit. Ranges are left to the caller, and
  // after a false the outputs may be partly set.
  int* out[3] = {&a, &b, &c};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && (at >= text.size() || text[at++] != sep)) return false;
    const size_t from = at;
    int v = 0;
    while (at < text.size() && at - from < 4 && text[at] >= '0' && text[at] <= '9') v = v * 10 + (text[at++] - '0');
    if (at == from) return false;
    *out[k] = v;
  }
  return at == text.size();
}

// A date's day number or a time's second of the day: a number as it stands, or the text
// "DD.MM.YYYY" or "HH:MM:SS"; anything else is refused.
int32_t DayOrSecond(const tJsonValue& value, uint8_t type) {
  const std::string text = ValueText(value);
  int a = 0, b = 0, c = 0;
  if (type == dblayer::ftDate) {
    // The limit is what fits in 16 bits, the size in which hnd_CalcAggr stores a day. A fraction
    // is cut off.
    if (value.Type == tJsonValue::kNumber && value.Number >= 0 && value.Number <= 0xFFFF)
      return static_cast<int32_t>(value.Number);
    // A day the calendar lacks (31.02) gives the empty date, which would print blank.
    if (value.Type == tJsonValue::kString && ThreeNumbers(text, '.', a, b, c) &&
        core::DMYtoDate(a, b, c) != core::kEmptyDate)
      return core::DMYtoDate(a, b, c);
    core::RaiseLogged("Ошибка в данных узлов: некорректная дата \"" + text + "\"");
  }
  if (value.Type == tJsonValue::kNumber && value.Number >= 0 && value.Number < 86400)
    return static_cast<int32_t>(value.Number);
  // HMStoTime wraps round the day: "25:00:00" would print as 01:00:00, "23:60:60" as 00:01:00.
  if (value.Type == tJsonValue::kString && ThreeNumbers(text, ':', a, b, c) && core::ValidTime(a, b, c) &&
      a * 3600 + b * 60 + c < 86400)
    return core::HMStoTime(a, b, c);
  core::RaiseLogged("Ошибка в данных узлов: некорректное время \"" + text + "\"");
}

}  // namespace

// Gives the first member whose name matches, and null both for a missing name and for a value that
// isn't an object, so callers needn't check the type first.
const tJsonValue* tJsonValue::Member(std::string_view name) const {
  if (Type != kObject) return nullptr;
  for (const auto& m : Members)
    if (core::SameText(m.first, name)) return &m.second;
  return nullptr;
}

tJsonValue ParseJsonRows(std::string_view text) { return JsonReader(text).Document(); }

tMemoryDataProvider::~tMemoryDataProvider() = default;

// One key serves to find the rows inside the parent's row, to count calls and to name the node in
// errors. Unnamed sibling nodes of the same table therefore read the same rows.
std::string tMemoryDataProvider::Key(const tFDItem* node) {
  if (!node->Name.empty()) return node->Name;
  if (node->Table() != nullptr) return std::string(node->Table()->GetSubSchemaName());
  return "root";
}

void tMemoryDataProvider::Attach(tRWFExec* exec) {
  core::InstallEventHandler(exec, kEvNodeStateCreated,
                            core::tEventHandler::Of<&tMemoryDataProvider::hnd_NodeStateCreated>(this));
  core::InstallEventHandler(exec, kEvNestedCreated,
                            core::tEventHandler::Of<&tMemoryDataProvider::hnd_NestedCreated>(this));
}

void tMemoryDataProvider::hnd_NestedCreated(core::tEventCall& call) {
  // The event is passed on first, so that an executor put into Nested by another handler is seen.
  // Attaching to it covers deeper nesting in the same way.
  core::PassEvent(call);
  auto* data = static_cast<tEvent_NestedExec*>(call.Data);
  if (data->Nested != nullptr) Attach(data->Nested);
}

void tMemoryDataProvider::hnd_NodeStateCreated(core::tEventCall& call) {
  auto* state = static_cast<tFDItemDS*>(call.Data);
  const auto on = [&](const char* id, auto handler) { core::InstallEventHandler(state, id, handler); };
  using H = core::tEventHandler;
  on(kEvBuildData, H::Of<&tMemoryDataProvider::hnd_BuildData>(this));
  on(kEvItemScan, H::Of<&tMemoryDataProvider::hnd_ItemScan>(this));
  on(kEvItemNum, H::Of<&tMemoryDataProvider::hnd_ItemNum>(this));
  on(kEvGetRowId, H::Of<&tMemoryDataProvider::hnd_GetRowId>(this));
  on(kEvCalcAggr, H::Of<&tMemoryDataProvider::hnd_CalcAggr>(this));
  on(kEvFreeData, H::Of<&tMemoryDataProvider::hnd_FreeData>(this));
  on(kEvGetDataAddr, H::Of<&tMemoryDataProvider::hnd_GetDataAddr>(this));
  // A state that goes takes its data along.
  on(core::kEvClose, H::Of<&tMemoryDataProvider::hnd_StateClosed>(this));
  call.Handled = true;
}

// Null until the first scan, after the data is freed and for a state never built. Once the scan
// has run out it is still the last row, because the index stays there.
const tJsonValue* tMemoryDataProvider::CurrentRow(tFDItemDS* state) const {
  if (state == nullptr) return nullptr;
  auto it = data_.find(state);
  if (it == data_.end() || it->second.Rows == nullptr) return nullptr;
  const tNodeData& d = it->second;
  if (d.Index < 0 || d.Index >= static_cast<int>(d.Rows->size())) return nullptr;
  return &(*d.Rows)[static_cast<size_t>(d.Index)];
}

void tMemoryDataProvider::hnd_StateClosed(core::tEventCall& call) {
  data_.erase(static_cast<tFDItemDS*>(core::EventObject(call)));
}

void tMemoryDataProvider::hnd_BuildData(core::tEventCall& call) {
  auto* state = static_cast<tFDItemDS*>(call.Data);
  call.Handled = true;
  ++counts_[Key(state->Node)].Builds;
  tNodeData& d = data_[state];
  // A rebuild starts before the first row. The record is not reset, as it depends on the table
  // alone and is used again.
  d.Index = -1;
  d.Rows = nullptr;
  d.Own.clear();
  tFDItemDS* parent = state->ParentState();
  if (parent == nullptr) {
    if (rows_.Type == tJsonValue::kArray) {
      d.Rows = &rows_.Items;
    } else {
      tJsonValue empty;
      empty.Type = tJsonValue::kObject;
      // A single object counts as one row and anything else as one empty row, so the root is
      // scanned once even without data. Own holds the copy because Rows needs a vector to point
      // at.
      d.Own.push_back(rows_.Type == tJsonValue::kObject ? rows_ : empty);
      d.Rows = &d.Own;
    }
  } else if (const tJsonValue* row = CurrentRow(parent)) {
    // If the parent has no current row, or the member is missing or not an array, Rows stays null
    // and the node reads as having no rows.
    const tJsonValue* rows = row->Member(Key(state->Node));
    if (rows != nullptr && rows->Type == tJsonValue::kArray) d.Rows = &rows->Items;
  }
  // Made once for a state. The field numbers run from 1, and all definitions are copied before the
  // record is allocated.
  if (state->Node->Table() != nullptr && !d.Record) {
    dblayer::tSRecord defs(state->Node->Table());
    const int count = defs.FieldNum();
    d.Record.reset(new dblayer::tMemRecord(count, defs.DataFName(), defs.DataName()));
    for (int n = 1; n <= count; ++n) d.Record->CopyFieldDef(defs, n);
    d.Record->AllocateRecord();
  }
  // The record still belongs to data_; the state gets a bare pointer, good until hnd_StateClosed
  // erases the entry. A node without a table gets null.
  state->Record = d.Record.get();
}

void FillRecord(dblayer::tMemRecord& record, const tJsonValue& row, std::string_view node) {
  dblayer::tMemRecord* rec = &record;
  // Clears what the previous row left: members that are absent or null are not written below and
  // stay zero.
  std::memset(rec->Data(), 0, rec->AreaLen());
  if (row.Type != tJsonValue::kObject) core::RaiseLogged("Ошибка в данных узлов: запись узла " + std::string(node) + " не объект");
  for (const auto& [name, value] : row.Members) {
    // Nested arrays are the rows of child nodes, not fields, and are read when those nodes are
    // built.
    if (value.Type == tJsonValue::kArray || value.Type == tJsonValue::kObject || value.Type == tJsonValue::kNull) continue;
    const int n = rec->FieldFromName(name);
    // An unknown name stops the report instead of being skipped, so a misspelt field shows at
    // once.
    if (n <= 0)
      core::RaiseLogged("Ошибка в данных узлов: поле \"" + name + "\" не найдено в таблице " + std::string(node));
    const uint8_t type = rec->FieldType(n) & 0x7F;
    const std::string text = ValueText(value);
    std::vector<uint8_t> buf(rec->FieldLen(n) + 16, 0);
    switch (type) {
      case dblayer::ftAsciz:
      case dblayer::ftMemo:
        // The copy is cut to the field's length, the 16 extra bytes being left out of the limit. A
        // shorter text is followed by zeros from the buffer.
        std::memcpy(buf.data(), text.data(), std::min<size_t>(text.size(), buf.size() - 16));
        rec->SetField(n, buf.data());
        break;
      case dblayer::ftString:
      case dblayer::ftChar: rec->SetAsStringByNumber(n, text); break;
      case dblayer::ftBoolean:
        buf[0] = value.Type == tJsonValue::kBool ? value.Bool : value.Number != 0;
        rec->SetField(n, buf.data());
        break;
      case dblayer::ftDate:
      case dblayer::ftTime: rec->SetAsIntegerByNumber(n, DayOrSecond(value, type)); break;
      default:
        if (!IsNumericType(type) || value.Type != tJsonValue::kNumber)
          core::RaiseLogged("Ошибка в данных узлов: значение поля \"" + name + "\" не подходит к его типу");
        PutNumber(value.Number, type, buf.data());
        rec->SetField(n, buf.data());
        break;
    }
  }
}


// The index must already point at a row; hnd_ItemScan sees to that. A node without a table has no
// record and nothing is filled.
void tMemoryDataProvider::Fill(tFDItemDS* state, tNodeData& data) {
  if (data.Record) FillRecord(*data.Record, (*data.Rows)[static_cast<size_t>(data.Index)], Key(state->Node));
}

void tMemoryDataProvider::hnd_ItemScan(core::tEventCall& call) {
  auto* scan = static_cast<tEvent_ItemScan*>(call.Data);
  call.Handled = true;
  ++counts_[Key(scan->State->Node)].Scans;
  auto it = data_.find(scan->State);
  // The end is tested before the index moves. With 3 rows the calls give indexes 0, 1 and 2, the
  // third with Last set; the fourth gives None and leaves the index at 2. An empty array gives
  // None at once.
  if (it == data_.end() || it->second.Rows == nullptr ||
      it->second.Index + 1 >= static_cast<int>(it->second.Rows->size())) {
    scan->None = 1;
    scan->Last = 1;
    return;
  }
  tNodeData& d = it->second;
  ++d.Index;
  Fill(scan->State, d);
  scan->Last = d.Index + 1 == static_cast<int>(d.Rows->size());
}

void tMemoryDataProvider::hnd_ItemNum(core::tEventCall& call) {
  auto* num = static_cast<tEvent_ItemNum*>(call.Data);
  call.Handled = true;
  auto it = data_.find(num->State);
  // The number of all rows, whatever the scan has reached; 0 when nothing is built.
  num->Count = it != data_.end() && it->second.Rows != nullptr ? static_cast<int32_t>(it->second.Rows->size()) : 0;
}

void tMemoryDataProvider::hnd_GetRowId(core::tEventCall& call) {
  auto* id = static_cast<tEvent_GetRowId*>(call.Data);
  call.Handled = true;
  auto it = data_.find(id->State);
  // Rows are numbered from 1, so 0 means that no row has been scanned yet.
  id->RowId = it != data_.end() ? it->second.Index + 1 : 0;
}

void tMemoryDataProvider::hnd_FreeData(core::tEventCall& call) {
  auto* state = static_cast<tFDItemDS*>(call.Data);
  call.Handled = true;
  auto it = data_.find(state);
  if (it == data_.end()) return;
  // Only the rows go. The entry and its record stay, so the pointer in state->Record remains good
  // and the next build can use it again.
  it->second.Rows = nullptr;
  it->second.Own.clear();
  it->second.Index = -1;
}

void tMemoryDataProvider::hnd_GetDataAddr(core::tEventCall& call) {
  auto* ask = static_cast<tEvent_GetDataAddr*>(call.Data);
  call.Handled = true;
  auto* state = static_cast<tFDItemDS*>(ask->Node != nullptr ? ask->Node->DataState : nullptr);
  // Without a current row Address is left alone, so the cleared or old contents of the record are
  // not offered as data.
  if (state == nullptr || state->Record == nullptr || CurrentRow(state) == nullptr) return;
  if (ask->Field >= 1 && ask->Field <= state->Record->FieldNum()) ask->Address = state->Record->GetFieldAddr(ask->Field);
}

void tMemoryDataProvider::hnd_CalcAggr(core::tEventCall& call) {
  auto* agg = static_cast<tEvent_CalcAggr*>(call.Data);
  call.Handled = true;
  tFDItem* source = agg->Source->Node;
  dblayer::TSubSchema* table = source->Table();
  if (table == nullptr || agg->Field == 0) return;
  // The path from the managing node down to the source node.
  std::vector<const tFDItem*> path;
  const tFDItem* managing = agg->Managing != nullptr ? agg->Managing->Node : nullptr;
  const tFDItem* n = source;
  // Climbs from the source to the managing node, which itself stays out of the path. If the climb
  // ends elsewhere, the source isn't under that node and Value is left alone.
  for (; n != nullptr && n != managing; n = n->Owner()) path.push_back(n);
  if (n != managing) return;
  std::reverse(path.begin(), path.end());
  std::vector<const tJsonValue*> level;
  // The total covers just the managing node's current row. Without one the level stays empty:
  // counts come to 0 and the other kinds leave Value untouched.
  if (const tJsonValue* row = CurrentRow(agg->Managing)) level.push_back(row);
  // Each step replaces the rows by all their children for the next node: one row with 2 children
  // of 3 rows each goes from 1 to 2 to 6. The scan positions of the nodes in between play no part.
  for (const tFDItem* step : path) {
    std::vector<const tJsonValue*> next;
    for (const tJsonValue* row : level)
      if (const tJsonValue* rows = row->Member(Key(step)); rows != nullptr && rows->Type == tJsonValue::kArray)
        for (const tJsonValue& r : rows->Items) next.push_back(&r);
    level = std::move(next);
  }
  const std::string field = dblayer::FieldName(table, agg->Field);
  const uint8_t type = dblayer::FieldType(table, agg->Field) & 0x7F;
  const uint8_t result = dblayer::FieldFunType(type, agg->Kind);
  std::vector<long double> numbers;
  std::vector<std::string> texts;
  for (const tJsonValue* row : level) {
    const tJsonValue* v = row->Member(field);
    if (v == nullptr || v->Type == tJsonValue::kNull) continue;
    // Only JSON numbers take part in arithmetic, while texts collects every value that isn't null,
    // for distinct counts and text comparison.
    if (v->Type == tJsonValue::kNumber) numbers.push_back(v->Number);
    texts.push_back(ValueText(*v));
  }
  if (agg->Kind == kTotCount || agg->Kind == kTotDistinct) {
    // A plain count takes rows, even those where the field is null; a distinct count takes
    // different spellings. For 5, 5 and null they are 3 and 1, and 1 and 1.0 count as two.
    const size_t count = agg->Kind == kTotCount ? level.size() : std::set<std::string>(texts.begin(), texts.end()).size();
    PutNumber(static_cast<long double>(count), result, agg->Value);
    return;
  }
  if ((result == dblayer::ftDate || result == dblayer::ftTime) && (agg->Kind == kTotMin || agg->Kind == kTotMax)) {
    // Days and seconds order as their numbers, as they do in the tables.
    std::vector<int32_t> values;
    // Dates written as text are turned into days first: compared as text, 31.01.2024 would come
    // after 01.02.2024.
    for (const tJsonValue* row : level)
      if (const tJsonValue* v = row->Member(field); v != nullptr && v->Type != tJsonValue::kNull)
        values.push_back(DayOrSecond(*v, result));
    if (values.empty()) return;
    const int32_t pick = agg->Kind == kTotMax ? *std::max_element(values.begin(), values.end())
                                              : *std::min_element(values.begin(), values.end());
    if (result == dblayer::ftDate) {
      // A date takes 2 bytes of Value and a time 4, so the two are copied separately.
      const auto day = static_cast<uint16_t>(pick);
      std::memcpy(agg->Value, &day, sizeof day);
    } else {
      std::memcpy(agg->Value, &pick, sizeof pick);
    }
    return;
  }
  if (IsNumericType(result)) {
    // With no numbers Value stays as the caller set it, which also keeps the average from dividing
    // by zero.
    if (numbers.empty()) return;
    long double r = 0;
    switch (agg->Kind) {
      case kTotSum:
      case kTotAverage:
        for (long double x : numbers) r += x;
        // Divided by the values found, not by the rows: 10, null and 20 average 15.
        if (agg->Kind == kTotAverage) r /= static_cast<long double>(numbers.size());
        break;
      case kTotMax: r = *std::max_element(numbers.begin(), numbers.end()); break;
      case kTotMin: r = *std::min_element(numbers.begin(), numbers.end()); break;
      default: return;
    }
    PutNumber(r, result, agg->Value);
  } else if (!texts.empty() && (result == dblayer::ftAsciz || result == dblayer::ftMemo)) {
    const auto less = [](const std::string& a, const std::string& b) { return core::CompareText(a, b) < 0; };
    const std::string& pick = agg->Kind == kTotMax ? *std::max_element(texts.begin(), texts.end(), less)
                                                   : *std::min_element(texts.begin(), texts.end(), less);
    // Cut to the field's length; no terminator is added, and the bytes after a shorter text keep
    // what the caller put there.
    std::memcpy(agg->Value, pick.data(), std::min<size_t>(pick.size(), dblayer::FieldLength(table, agg->Field)));
  }
}

}  // namespace reportwriter

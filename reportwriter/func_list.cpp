// The function list's items and the import block of the common functions.
#include "reportwriter/func_list.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/short_strings.h"
#include "core/strings.h"
#include "core/words.h"

namespace reportwriter {

// Holds the help items as texts of words separated by "|" and applies a chosen one to a formula.
// CreateHelpRWF fills the collection with the built-in items and then lets event handlers add
// theirs. Searching, call templates and module names all read an item through HelpWord, so the
// word order is a contract between them. InsertFunctionCall changes two texts together: the
// formula receives the call, and the common functions receive the module's import line through
// InsertModuleName, which cuts out the import block, completes it and puts it back.
VT_DEFINE_CLASS(tHelpCollection, core::tStringCollection, 0)

namespace {

struct BuiltIn {
  const char* name;
  const char* description;
  const char* call;
};

// The array bound is kBuiltInHelpItems, so the constant must change along with the rows. With too
// few rows the remaining pointers would be null, and CreateHelpRWF builds strings from them. No
// field may contain "|", which would shift the words after it.
constexpr BuiltIn kBuiltIn[kBuiltInHelpItems] = {
    {"+", "сложение", "+"},
    {"-", "вычитание", "-"},
    {"*", "умножение", "*"},
    {"/", "деление", "/"},
    {"abs()", "модуль", "abs()"},
    {"min(,)", "минимум", "min(,)"},
    {"max(,)", "максимум", "max(,)"},
    {"round()", "округление", "round()"},
    {"sdiv(\"\",\"\")", "вычисление с проверкой", "sdiv(\"\",\"\")"},
    {"int()", "целая часть", "int()"},
    {"==", "равно", "=="},
    {"<", "меньше", "<"},
    {">", "больше", ">"},
    {"<>", "не равно", "<>"},
    {"<=", "меньше или равно", "<="},
    {">=", "больше или равно", ">="},
    {"and", "и", "and"},
    {"not", "не", "not"},
    {"or", "или", "or"},
    {"mod(,)", "остаток от деления", "mod(,)"},
    {"case(,,)", "выбор", "case(,,)"},
    {"nodevalue(n, f)", "возвращает значение поля f из узла отчета n", "nodevalue(\"\",\"\")"},
};


}  // namespace

// CutImportBlock looks for this text byte for byte. If any character of it changes, blocks in
// forms already saved are no longer recognised, and InsertModuleName puts a second block in front
// of them.
const char* const kImportHeader =
    "# Этот блок сформирован автоматически для обеспечения работоспособности\r\n"
    "# функций Python, использованных в формулах отчёта. Его изменение может\r\n"
    "# привести к невозможности вызова этих функций.\r\n"
    "# <IMPORT>\r\n";

std::string tHelpCollection::Item(int i) const {
  return std::string(core::ShortStrView(static_cast<core::PString>(At(i))));
}

void tHelpCollection::Add(std::string_view item) {
  core::PString s = core::NewShortStr(item);
  // A negative result means the collection did not take the string, so it still belongs to this
  // method and is freed here.
  if (Insert(const_cast<uint8_t*>(s)) < 0) core::DisposeShortStr(s);
}

// Skips n - 1 bars and takes the text up to the next bar or the end. For "a||b" word 2 is empty
// and word 3 is "b"; a word past the last one is empty as well, which is how an item without a
// module is told.
std::string HelpWord(std::string_view item, int n) {
  // Words may be empty ("a||b"): split by hand rather than by runs of delimiters.
  size_t start = 0;
  for (int k = 1; k < n; ++k) {
    const size_t bar = item.find('|', start);
    if (bar == std::string_view::npos) return {};
    start = bar + 1;
  }
  const size_t end = item.find('|', start);
  return core::TrimSp(item.substr(start, end == std::string_view::npos ? item.size() - start : end - start));
}

core::Owned<tHelpCollection> CreateHelpRWF() {
  core::Owned<tHelpCollection> items(new tHelpCollection());
  for (const BuiltIn& b : kBuiltIn) items->Add(std::string(b.name) + "|" + b.description + "|" + b.call);
  // Handlers get a bare pointer to the list while it is still owned here; ownership then passes to
  // the caller.
  tEvent_HelpCreated rec;
  rec.Items = items.get();
  core::SendEvent(core::GetAppEventList(), kEvHelpCreated, &rec);
  return items;
}

std::string ExtractTemplateOfCall(std::string_view item) {
  const std::string call = HelpWord(item, 3);
  const std::string module = HelpWord(item, 4);
  if (module.empty()) return call;
  return core::Format("%s.%s", module.c_str(), call.c_str());
}

int CallCaretAdvance(std::string_view call) {
  const size_t open = call.find('(');
  if (open == std::string_view::npos) return int(call.size());
  // For sdiv("","") the bracket is at 4 and a quote follows, so the caret moves 6, to between the
  // first quotes. For abs() it moves 4, to between the brackets.
  return int(open) + 1 + (open + 1 < call.size() && call[open + 1] == '"' ? 1 : 0);
}

void InsertFunctionCall(std::string& formula, int& caret, std::string& common_funcs, std::string_view item) {
  const std::string call = ExtractTemplateOfCall(item);
  // insert throws for a position past the end, so the caret is brought into range first. With
  // "ab", caret 1 and abs() the formula becomes "aabs()b" and the caret 5.
  caret = std::clamp(caret, 0, int(formula.size()));
  formula.insert(size_t(caret), call);
  caret += CallCaretAdvance(call);
  InsertModuleName(common_funcs, item);
}

bool FindPattern(std::string_view pattern, std::string_view text) {
  if (pattern.empty() || pattern == "*") return true;
  const std::string up_text = core::UpperCase(text);
  // Only a leading star is special. Elsewhere it is an ordinary character, so "ab*" asks for a
  // text beginning with "AB*".
  if (pattern.front() == '*') return up_text.find(core::UpperCase(pattern.substr(1))) != std::string::npos;
  return up_text.starts_with(core::UpperCase(pattern));
}

std::vector<int> FilterHelpItems(const tHelpCollection& items, int column, std::string_view text) {
  std::vector<int> rows;
  // An empty result has two meanings, no filter and no match. The caller has to tell them apart by
  // looking at the search text again.
  if (text.empty() || text == "*") return rows;
  for (int i = 0; i < items.Count(); ++i)
    if (FindPattern(text, HelpWord(items.Item(i), column))) rows.push_back(i);
  return rows;
}

void CutImportBlock(std::string& text, std::string& block) {
  block.clear();
  const size_t head = text.find(kImportHeader);
  if (head == std::string::npos) return;
  // A closing line standing before the header closes nothing.
  const size_t close = text.find(kImportCloser, head);
  if (close == std::string::npos) return;
  // The end takes in the closing line's own CR LF, so cutting the block leaves no blank line
  // behind.
  const size_t end = close + std::string_view(kImportCloser).size();
  block = text.substr(head, end - head);
  text.erase(head, end - head);
}

void InsertModuleName(std::string& text, std::string_view item) {
  const std::string module = HelpWord(item, 4);
  if (module.empty()) return;
  std::string block;
  CutImportBlock(text, block);
  if (!block.empty()) {
    const size_t header = std::string_view(kImportHeader).size();
    bool found = false;
    for (size_t at = header; at < block.size();) {
      size_t eol = block.find("\r\n", at);
      if (eol == std::string::npos) eol = block.size();
      const std::string_view line(block.data() + at, eol - at);
      // The search for "import" minds case, so the closing line with its uppercase IMPORT does not
      // count as an import.
      if (line.find("import") != std::string_view::npos && line.find(module) != std::string_view::npos) {
        found = true;
        break;
      }
      at = eol + 2;
    }
    if (!found) {
      // A block that was cut out always ends with the closing line, so its length can be
      // subtracted. The new import goes after the existing ones, just before that line.
      const std::string body = block.substr(0, block.size() - std::string_view(kImportCloser).size());
      block = core::Format("%s%s %s\r\n%s", body.c_str(), "import", module.c_str(), kImportCloser);
    }
  } else {
    block = core::Format("%simport %s\r\n%s", kImportHeader, module.c_str(), kImportCloser);
  }
  // Needed even when the module was already listed, because the block has been cut out of the text
  // by now. A block that stood further down thus moves to the beginning.
  text = block + text;
}

}  // namespace reportwriter

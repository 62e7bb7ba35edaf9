// The list of functions a report formula may use and the import block that the form's common
// functions keep for the Python modules those functions come from.
//
// A help item is one text of words separated by "|": the name shown, its description, the call
// template put into the input and, optionally, the Python module defining the function.
#ifndef REPORTWRITER_FUNC_LIST_H_
#define REPORTWRITER_FUNC_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/owned.h"

namespace reportwriter {

// Application event: the help list was built; data: tEvent_HelpCreated. A handler may append
// items of its own (those that name a module).
inline constexpr const char* kEvHelpCreated = "651CSSQSM";

// The help items, kept in byte order as every string collection.
class tHelpCollection : public core::tStringCollection {
  VT_CLASS(tHelpCollection)
 public:
  tHelpCollection() : core::tStringCollection(24, 8) {}
  std::string Item(int i) const;
  // Inserts a copy of the text.
  void Add(std::string_view item);
};

struct tEvent_HelpCreated {
  tHelpCollection* Items = nullptr;
};

// The number of built-in items.
inline constexpr int kBuiltInHelpItems = 22;

// Word n (from 1) of a help item, trimmed.
std::string HelpWord(std::string_view item, int n);
// The 22 built-in items, then the application event through which others may be added.
core::Owned<tHelpCollection> CreateHelpRWF();
// The template of the item's call; "module.template" when the item names a module.
std::string ExtractTemplateOfCall(std::string_view item);

// How far the caret moves past an inserted call: to just after its first "(" (past a double
// quote right after it), past the whole text when it has none.
int CallCaretAdvance(std::string_view call);
// A chosen item into a formula: its call inserted at the caret (a 0-based position, kept
// inside the text), the caret moved by CallCaretAdvance, its module entered into the common
// functions' import block.
void InsertFunctionCall(std::string& formula, int& caret, std::string& common_funcs, std::string_view item);

// Whether the text matches the pattern: empty or "*" matches all, "*rest" the rest anywhere,
// any other pattern the text's beginning; case-blind in the program's code page.
bool FindPattern(std::string_view pattern, std::string_view text);
// The indexes of the items whose word `column` (1 or 2) matches; empty for an empty or "*"
// text, meaning every item.
std::vector<int> FilterHelpItems(const tHelpCollection& items, int column, std::string_view text);

// The block's header lines, each ending with CR LF, and its closing line.
extern const char* const kImportHeader;
inline constexpr const char* kImportCloser = "# </IMPORT>\r\n";

// Takes the import block (from the header to its closing line) out of the text. Without a
// whole header, or without a closing line after it, the text stays and the block is empty.
void CutImportBlock(std::string& text, std::string& block);
// Puts "import module" of the item's module into the block at the very beginning of the text;
// nothing for an item without a module.
void InsertModuleName(std::string& text, std::string_view item);

}  // namespace reportwriter

#endif  // REPORTWRITER_FUNC_LIST_H_

// The record browser over the texts linked to its records: searching them for a fragment and
// going to the next record whose text has it, narrowing the shown records to those whose texts
// have it, and opening the window of the current record's text.
#ifndef BROWSERS_MEMO_SEARCH_H_
#define BROWSERS_MEMO_SEARCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/find_memo_dialog.h"
#include "browsers/zn_browser.h"

namespace browsers {

inline constexpr const char* kMsgTextNotFound = "Текст не найден.";
inline constexpr const char* kMsgMemoLinkDenied = "Связка запрещена.";
inline constexpr const char* kMemoSearchTitle = "Поиск по тексту";
inline constexpr const char* kMemoSelectTitle = "Выборка по тексту";
// A search over more candidates than this shows its progress.
inline constexpr int32_t kMemoProgressFrom = 20;
inline constexpr const char* kMemoProgressText = "Ищем подстроку - \"%s\"";
inline constexpr const char* kMemoListTitle = "Список текстовых полей";
inline constexpr const char* kMemoListLabel = "Поле связи         |  Подсхема ( текстовое поле )";
inline constexpr uint16_t kMemoListHelp = 1083;
// The field flags of the fields whose texts the browser offers.
inline constexpr uint32_t kMemoLinkFlags = 0xF000;
// A text field a window may show.
inline constexpr uint32_t kMemoFieldShown = 0x4000;

// The text search's settings: what the find-in-text dialog answered and the chosen text's link.
struct tMemoSearchRec {
  tFindMemoRec Find{{}, 0, 5, 0, 0, 0};
  uint16_t OwnField = 0;   // the link field of the browser's record
  std::string Table;       // the text table's data name
  std::string LinkField;   // its link field
  std::string TextField;   // its text field; empty for a table whose text is its binary data
};

// The link of a text to the record: its link field in the record and the text table's text
// field. False when the record has no such field.
bool DescribeMemoLink(dblayer::tIARecord* record, const tLinkedText& link, tMemoSearchRec& s);

// Visits the lines from `line` to `limit` (either way) and answers whether one's linked text
// has the fragment; `line` then holds it. A fragment without wildcards is looked for anywhere
// in a line of the text; one between slashes is an expression.
bool MakeSearchMemo(tZnBrowser* browser, const tMemoSearchRec& s, int32_t& line, int32_t limit);
// Narrows the shown records to those whose linked texts have the fragment; without one it
// keeps them and says "Текст не найден.". Answers whether it narrowed.
bool MakeSelMemo(tZnBrowser* browser, const tMemoSearchRec& s);
// The find-in-text dialog over the current record and `s`; on OK either narrows (option bit 2)
// or goes to the first record found, highlighting its row. False when nothing was run.
bool DoSearchMemo(tZnBrowser* browser, tMemoSearchRec& s);
// The repeat of the text search: from the line after the cursor's when the cursor stands on
// the row found last.
void SearchMemoAgain(tZnBrowser* browser, const tMemoSearchRec& s);

// The texts the current record links to that a window may show.
std::vector<tLinkedText> MemoLinksOf(dblayer::tIARecord* record);

// What opening a text's window asks outside: the text table (open kind 2) and its window for
// the record's key value, the browser being the window's chief. Data entry replaces them.
struct tMemoWindowServices {
  std::function<dblayer::tTable*(const tLinkedText& link)> OpenTable;
  std::function<cellui::tView*(tZnBrowser* browser, dblayer::tTable* table, const tMemoSearchRec& link,
                               dblayer::tIARecord* record)>
      MemoWindow;
};
tMemoWindowServices& MemoWindowServices();
// Puts the parts given (those set) in force for its life.
class ScopedMemoWindowServices {
 public:
  explicit ScopedMemoWindowServices(const tMemoWindowServices& services);
  ~ScopedMemoWindowServices();
  ScopedMemoWindowServices(const ScopedMemoWindowServices&) = delete;
  ScopedMemoWindowServices& operator=(const ScopedMemoWindowServices&) = delete;

 private:
  tMemoWindowServices saved_;
};

// Opens the window of the current record's text: the one link, or the link the user chooses
// from the list of several; the window follows the browser's record. Without the right to
// merge it says "Связка запрещена.". Answers the window, none when nothing opened.
cellui::tView* MakeViewMemo(tZnBrowser* browser, bool merge_allowed);

}  // namespace browsers

#endif  // BROWSERS_MEMO_SEARCH_H_

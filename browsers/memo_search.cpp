// The record browser's search over linked texts and the window of a record's text.
#include "browsers/memo_search.h"

#include <algorithm>
#include <cctype>

#include "browsers/link_win_info.h"
#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/progress.h"
#include "dblayer/bin_data.h"
#include "dblayer/db_api.h"
#include "requests/tbd_names.h"

namespace browsers {

namespace {

// Selection operations of the layer's search results: in place, and into a new object.
constexpr int kAnd = 1;
constexpr int kEqual = 2;
constexpr int kMaskCase = 13, kMaskNoCase = 14;

// The group that runs dialogs and receives windows: the desktop, or the root of the owner chain
// when no desktop exists. Null when that root is not a group.
cellui::tGroup* Host(cellui::tView* view) {
  if (cellui::tGroup* desk = cellui::Desktop()) return desk;
  cellui::tView* top = view;
  while (top->Owner != nullptr) top = top->Owner;
  return dynamic_cast<cellui::tGroup*>(top);
}

// Messages go through a replaceable service; with none installed the text is dropped and the
// caller carries on.
void Say(const char* text) {
  if (BrowserDialogs().Say) BrowserDialogs().Say(text);
}

// The search options' bit for matching whole words only.
constexpr uint16_t kWholeWords = 2;

// The fragment as an expression of its own that matches it only as whole words: an
// expression between slashes kept as it is, wildcards of a mask made the expression's, every
// other character taken literally.
std::string WholeWordsOf(const std::string& t) {
  std::string inner;
  // An expression is wrapped in a non-capturing group so that the word boundaries apply to the
  // whole of it: "/a|b/" becomes "/\b(?:a|b)\b/", where without the group each boundary would bind
  // to one alternative only.
  if (t.size() >= 2 && t.front() == '/' && t.back() == '/') {
    inner = "(?:" + t.substr(1, t.size() - 2) + ")";
  } else {
    for (char c : t) {
      // std::isalnum is undefined for negative values, which a plain char may hold for bytes from
      // 0x80 up. Those bytes are passed on unescaped; an ASCII sign gets a backslash, so "a.b*"
      // becomes "/\ba\.b.*\b/".
      const auto u = static_cast<unsigned char>(c);
      if (c == '*') inner += ".*";
      else if (c == '?') inner += ".";
      else if (u < 0x80 && !std::isalnum(u)) inner += std::string("\\") + c;
      else inner += c;
    }
  }
  return "/\\b" + inner + "\\b/";
}

// The fragment as a mask of the layer: an expression between slashes or a mask with
// wildcards as typed; a plain fragment is looked for anywhere in a line.
std::string MaskOf(const std::string& text, uint16_t options) {
  std::string t = text;
  // Trailing blanks are cut. For a text of blanks only, find_last_not_of gives npos, and npos + 1
  // wraps to 0, so the whole string goes and the empty mask makes Start refuse the search.
  t.erase(t.find_last_not_of(' ') + 1);
  if (t.empty()) return t;
  // This test comes first because WholeWordsOf handles expressions and wildcards itself. Without
  // the option, "abc" becomes "*abc*", while "ab*" stays as typed and is not widened.
  if (options & kWholeWords) return WholeWordsOf(t);
  if (t.front() == '/') return t;
  if (t.find_first_of("*?") != std::string::npos) return t;
  return "*" + t + "*";
}

// One run of a search: the text table and how its texts are tested.
class tTextSearch {
 public:
  // False when the search cannot start (no table, no fields, no mask).
  bool Start(const tMemoSearchRec& s) {
    // The checks run from the database down to the mask, and the first failure ends them. Narrow,
    // All and Link may be used only after Start has answered true, since they rely on the table,
    // field numbers and mask set here.
    dblayer::tASubd* db = dblayer::GetMainSUBD();
    if (db == nullptr || s.Table.empty()) return false;
    dblayer::tAHandler* handler = db->SubSchemaOpen(s.Table);
    if (handler == nullptr) return false;
    // table_ owns the opened table; z_ is the same object seen as a TAZnTable and must not be
    // deleted or used beyond the life of this search.
    table_.reset(handler->GetNotVirtTable());
    z_ = dynamic_cast<dblayer::TAZnTable*>(table_.get());
    if (z_ == nullptr || z_->Rec() == nullptr) return false;
    schema_ = handler->Schema();
    link_ = z_->Rec()->FieldFromName(s.LinkField);
    if (link_ <= 0) return false;
    if (!s.TextField.empty()) {
      text_ = z_->Rec()->FieldFromName(s.TextField);
      if (text_ <= 0) return false;
    } else if (!requests::IsTBDTable(schema_)) {
      return false;
    }
    // Option bit 0 asks for matching case, so a clear bit means that case is ignored.
    mask_ = MaskOf(s.Find.Text, s.Find.Options);
    ignore_case_ = (s.Find.Options & 1) == 0;
    return !mask_.empty();
  }
  // The set keeps the records whose texts pass the mask.
  void Narrow(dblayer::tSAB* set) {
    // text_ stays 0 when the link names no text field. Start lets that pass only for a table whose
    // text is its binary data, which needs TBDMaskSelect in place of a selection by field.
    if (text_ > 0)
      set->Select(kAnd, ignore_case_ ? kMaskNoCase : kMaskCase, text_, mask_.c_str(), nullptr);
    else
      dblayer::TBDMaskSelect(set, kAnd, schema_, mask_, ignore_case_);
  }
  // A fresh set over the whole text table for each call. Callers hold it in an Owned and narrow it
  // in place, so one record's selection does not affect the next.
  dblayer::tSAB* All() { return dblayer::DBTableToRel(z_); }
  int Link() const { return link_; }

 private:
  core::Owned<dblayer::tTable> table_;
  dblayer::TAZnTable* z_ = nullptr;
  dblayer::TSubSchema* schema_ = nullptr;
  int link_ = 0, text_ = 0;
  std::string mask_;
  bool ignore_case_ = true;
};

// The progress window of a long search, showing the text looked for.
core::tProgress* ProgressOf(const char* title, const tMemoSearchRec& s) {
  // Trimmed in the same way as in MaskOf, so that the window quotes the fragment without its
  // trailing blanks.
  std::string text = s.Find.Text;
  text.erase(text.find_last_not_of(' ') + 1);
  return core::CreateProgressWindowDef(title, core::Format(kMemoProgressText, text.c_str()));
}

// Takes the first memo field in index order, comparing the low seven bits of the type. The answer
// is empty when the table has none.
std::string FirstMemoField(dblayer::TSubSchema* table) {
  for (int f = 0; f < table->GetFieldsNumber(); ++f) {
    const dblayer::tpSubSchemaField* sf = table->FindFieldIndexSub(f);
    if (sf != nullptr && sf->SchemaField() != nullptr &&
        (sf->SchemaField()->GetFieldType() & 0x7F) == dblayer::ftMemo)
      return std::string(sf->SchemaField()->GetFieldName());
  }
  return {};
}

}  // namespace

bool DescribeMemoLink(dblayer::tIARecord* record, const tLinkedText& link, tMemoSearchRec& s) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (record == nullptr || db == nullptr || db->Schema() == nullptr) return false;
  // The same field name is looked up in the browser's record here and in the text table by
  // tTextSearch::Start: the two sides of a link share it. `s` is written only after both checks
  // pass, so a false answer leaves it as it was.
  const int own = record->FieldFromName(link.Field);
  dblayer::TSubSchema* table = db->Schema()->FindSubSchemaAddr(link.Table);
  if (own <= 0 || table == nullptr) return false;
  s.OwnField = uint16_t(own);
  s.Table = link.Table;
  s.LinkField = link.Field;
  s.TextField = requests::IsTBDTable(table) ? std::string() : FirstMemoField(table);
  return true;
}

// For each line, reads the record, selects the texts whose link field equals its key, and tests
// only those against the mask. `line` changes only on success. The table is left positioned on the
// last record read, so a caller cannot count on the earlier current record.
bool MakeSearchMemo(tZnBrowser* browser, const tMemoSearchRec& s, int32_t& line, int32_t limit) {
  dblayer::tTable* t = browser != nullptr ? browser->GetData() : nullptr;
  if (t == nullptr || t->Rec() == nullptr || s.OwnField == 0) return false;
  tTextSearch search;
  if (!search.Start(s)) return false;
  dblayer::tIARecord* rec = t->Rec();
  std::vector<uint8_t> key(rec->FieldLen(s.OwnField) + 256);
  const int step = limit >= line ? 1 : -1;
  const int32_t candidates = (limit - line) * step + 1;
  core::Owned<core::tProgress> progress;
  if (candidates >= kMemoProgressFrom) progress.reset(ProgressOf(kMemoSearchTitle, s));
  int32_t tried = 0;
  for (int32_t l = line; step > 0 ? l <= limit : l >= limit; l += step) {
    // A cancelled progress ends the search.
    if (progress != nullptr && !progress->UpdateRatio(float(tried++) / float(candidates))) return false;
    // Lines outside the table are skipped without ending the walk; they still count in the
    // progress ratio.
    if (l < 1 || l > t->tItemNum()) continue;
    t->ItemGet(l);
    // Cleared for each record so that no bytes of a longer key read before remain behind a shorter
    // one.
    std::fill(key.begin(), key.end(), 0);
    rec->GetField(s.OwnField, key.data());
    core::Owned<dblayer::tSAB> texts(search.All());
    // The link is compared before the mask so that the text test runs over one record's texts
    // only, and a record without texts skips it altogether.
    texts->Select(kAnd, kEqual, search.Link(), key.data(), nullptr);
    if (texts->ItemNum() == 0) continue;
    search.Narrow(texts.get());
    if (texts->ItemNum() > 0) {
      line = l;
      return true;
    }
  }
  return false;
}

// Works on sets instead of line by line: the shown records are carried over the link to their
// texts, the texts are narrowed by the mask, and the survivors are carried back to the records.
// The table is filtered only when something remains, so each failing path leaves the browser's
// rows as they were.
bool MakeSelMemo(tZnBrowser* browser, const tMemoSearchRec& s) {
  auto* z = browser != nullptr ? dynamic_cast<dblayer::TAZnTable*>(browser->GetData()) : nullptr;
  tTextSearch search;
  if (z == nullptr || s.OwnField == 0 || !search.Start(s)) {
    Say(kMsgTextNotFound);
    return false;
  }
  // Only the texts of the records shown are tested.
  core::Owned<dblayer::tSAB> shown(dblayer::DBTableToRel(z));
  core::Owned<dblayer::tSAB> texts(search.All());
  texts->Transfer(kAnd, search.Link(), shown.get(), s.OwnField);
  core::Owned<core::tProgress> progress;
  if (texts->ItemNum() >= kMemoProgressFrom) progress.reset(ProgressOf(kMemoSelectTitle, s));
  // A cancel at this point ends the selection before the mask is applied, and gives the same
  // message as an empty result.
  if (progress != nullptr && !progress->UpdateRatio(0)) {
    Say(kMsgTextNotFound);
    return false;
  }
  search.Narrow(texts.get());
  core::Owned<dblayer::tSAB> kept(dblayer::DBTableToRel(z));
  // The link is followed the other way here. Starting from the records shown keeps an earlier
  // narrowing in force, so repeated selections add up.
  kept->Transfer(kAnd, s.OwnField, texts.get(), search.Link());
  if (kept->ItemNum() == 0) {
    Say(kMsgTextNotFound);
    return false;
  }
  dblayer::FilterTable(kept.get(), z);
  browser->SetLimit_FromData();
  browser->GoToLine(1);
  browser->ChangeFlags |= chData;
  browser->RedrawAll = 1;
  browser->DrawView();
  return true;
}

namespace {

// Works out the range of lines, runs the search in it and shows the outcome. Both the first search
// and its repeat end here, so they share the highlighting and the "not found" message.
void ShowMemoFound(tZnBrowser* browser, const tMemoSearchRec& s, int32_t start) {
  const bool backwards = s.Find.Direction != 0;
  int32_t lo = 1, hi = browser->Limit.Y;
  if (s.Find.Scope != 0) {
    // A search limited to a block with no block marked gets the empty range 1 to 0, which the lo
    // <= hi test below turns into "not found".
    if (!browser->BlockShown) lo = 1, hi = 0;
    else lo = browser->BlockStartLine, hi = std::min(browser->BlockEndLine, browser->Limit.Y);
  }
  int32_t line = backwards ? std::min(start, hi) : std::max(start, lo);
  const bool found =
      lo <= hi && (backwards ? line >= lo : line <= hi) &&
      MakeSearchMemo(browser, s, line, backwards ? lo : hi);
  if (!found) {
    // A failed search also removes the mark of the previous hit, so the next repeat starts on the
    // cursor's own line.
    browser->FoundStartLine = browser->FoundEndLine = -1;
    browser->FoundShown = 0;
    browser->DrawView();
    Say(kMsgRecordNotFound);
    return;
  }
  // The whole row is the text found.
  browser->FoundStartLine = browser->FoundEndLine = line;
  browser->FoundStartCol = 1;
  browser->FoundEndCol = browser->Width;
  browser->GoToLine(line);
  browser->FoundShown = 1;
  browser->DrawView();
}

}  // namespace

// Beyond running one search, this fills `s` with the answers and the link, which SearchMemoAgain
// needs: a record without OwnField finds nothing.
bool DoSearchMemo(tZnBrowser* browser, tMemoSearchRec& s) {
  dblayer::tTable* t = browser != nullptr ? browser->GetData() : nullptr;
  cellui::tGroup* host = browser != nullptr ? Host(browser) : nullptr;
  if (t == nullptr || host == nullptr) return false;
  std::vector<tLinkedText> items;
  core::Owned<tFindMemoDialog> d(CreateFindMemoDialog(t->Rec(), s.Find, items));
  if (d == nullptr) return false;
  const uint16_t result = host->ExecView(d.get());
  if (result == cellui::cmCancel) {
    cellui::DestroyView(d.release());
    return false;
  }
  // The answers must be taken before the dialog is destroyed. `items` was handed to the dialog's
  // creation, and Linked is an index into it, checked below before use.
  d->GetRec(s.Find);
  cellui::DestroyView(d.release());
  if (s.Find.Linked >= items.size() || !DescribeMemoLink(t->Rec(), items[s.Find.Linked], s))
    return false;
  // True here means that the selection was run, even if it kept the rows because no text matched;
  // MakeSelMemo has then given its own message.
  if (s.Find.Options & 4) {
    MakeSelMemo(browser, s);
    return true;
  }
  const bool backwards = s.Find.Direction != 0;
  int32_t start = browser->CurrentLine();
  // An origin other than 0 starts from an end of the list instead of the cursor: the last line
  // when going backwards, the first otherwise.
  if (s.Find.Origin != 0) start = backwards ? browser->Limit.Y : 1;
  ShowMemoFound(browser, s, start);
  return true;
}

void SearchMemoAgain(tZnBrowser* browser, const tMemoSearchRec& s) {
  if (browser == nullptr) return;
  const bool backwards = s.Find.Direction != 0;
  // The search does not wrap round: a repeat from a hit on the last line starts one past it and
  // reports nothing found.
  int32_t start = browser->CurrentLine();
  // On the row found last the search goes on from the next one.
  if (browser->FoundShown && browser->FoundStartLine == start) start += backwards ? -1 : 1;
  ShowMemoFound(browser, s, start);
}

std::vector<tLinkedText> MemoLinksOf(dblayer::tIARecord* record) {
  std::vector<tLinkedText> links = BuildMemoRecCollection(record, kMemoLinkFlags);
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr || db->Schema() == nullptr) return {};
  // A text field a window may not show leaves its link out; a text in binary data is shown.
  std::erase_if(links, [&](const tLinkedText& l) {
    dblayer::TSubSchema* table = db->Schema()->FindSubSchemaAddr(l.Table);
    if (table == nullptr) return true;
    if (requests::IsTBDTable(table)) return false;
    // The flag tested is that of the field DescribeMemoLink would choose, as both take it from
    // FirstMemoField; changing the choice in one place alone would let the check and the opened
    // text differ.
    const std::string text = FirstMemoField(table);
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      const dblayer::tpSubSchemaField* sf = table->FindFieldIndexSub(f);
      if (sf != nullptr && sf->SchemaField() != nullptr &&
          dblayer::NameCompare(sf->SchemaField()->GetFieldName(), text) == 0)
        return (sf->GetFieldFlag() & kMemoFieldShown) == 0;
    }
    return true;
  });
  return links;
}

}  // namespace browsers

namespace browsers {

namespace {

using cellui::tRect;

tRect Rc(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

std::string ChoiceLine(dblayer::tIARecord* record, const tMemoSearchRec& link,
                       dblayer::TSubSchema* table) {
  std::string line = record->FullFieldName(link.OwnField);
  // The name is padded or cut to exactly 20 bytes so that the bars of all rows stand at the same
  // offset, under the list's heading.
  line.resize(20, ' ');
  line += "| ";
  line += std::string(table->GetSubSchemaTitle());
  if (!link.TextField.empty()) line += " ( " + core::LowerCase(link.TextField) + " )";
  return line;
}

// The list of the texts to choose from; false when cancelled.
bool ChooseMemoLink(cellui::tGroup* host, const std::vector<std::string>& lines, size_t& chosen) {
  auto* d = new cellui::tDialog(Rc(0, 0, 60, 14), kMemoListTitle);
  core::Owned<cellui::tDialog> owned(d);
  d->Options |= (cellui::ofCenterX | cellui::ofCenterY);
  d->HelpCtx = kMemoListHelp;
  auto* bar = new cellui::tScrollBar(Rc(57, 3, 58, 10));
  d->Insert(bar);
  auto* list = new cellui::tListBox(Rc(2, 3, 57, 10), 1, bar);
  // Each row is added at the end, so a row's index equals its index in `lines`, and the focused
  // item can be used directly as the choice.
  auto* strings = new core::tStringCollection(16, 16);
  for (const std::string& t : lines)
    strings->AtInsert(strings->Count(), const_cast<uint8_t*>(core::NewShortStr(t)));
  list->NewList(strings);
  d->Insert(list);
  d->Insert(new cellui::tLabel(Rc(2, 2, 57, 3), kMemoListLabel, list));
  d->Insert(new cellui::tButton(Rc(3, 11, 17, 13), "~П~ринять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(Rc(20, 11, 34, 13), "Отказ", cellui::cmCancel, cellui::bfNormal));
  d->Insert(new cellui::tButton(Rc(37, 11, 51, 13), "Помощь", cellui::cmHelp, cellui::bfNormal));
  list->Select();
  const uint16_t result = host->ExecView(d);
  // Read before the dialog goes, and set on a cancel as well, so it counts only with a true
  // answer. A negative focused item turns into a huge size_t, which the caller's range check
  // rejects.
  chosen = size_t(list->FocusedItem);
  cellui::DestroyView(owned.release());
  return result == cellui::cmOK;
}

}  // namespace

// One set of services for the whole program, created at the first call. By default only the table
// can be opened; MemoWindow is empty, and MakeViewMemo opens nothing until one is supplied.
tMemoWindowServices& MemoWindowServices() {
  static tMemoWindowServices services{
      [](const tLinkedText& link) -> dblayer::tTable* {
        dblayer::tASubd* db = dblayer::GetMainSUBD();
        dblayer::tAHandler* h = db != nullptr ? db->SubSchemaOpen(link.Table) : nullptr;
        return h != nullptr ? h->GetNotVirtTable() : nullptr;
      },
      nullptr};
  return services;
}

// The complete set is saved before any part is replaced, and the destructor puts all of it back.
// Nested scopes therefore have to end in the reverse order of their creation.
ScopedMemoWindowServices::ScopedMemoWindowServices(const tMemoWindowServices& services)
    : saved_(MemoWindowServices()) {
  if (services.OpenTable) MemoWindowServices().OpenTable = services.OpenTable;
  if (services.MemoWindow) MemoWindowServices().MemoWindow = services.MemoWindow;
}

ScopedMemoWindowServices::~ScopedMemoWindowServices() { MemoWindowServices() = saved_; }

// Finds the links that may be shown, lets the user choose if there are several, opens the text
// table and has the service build the window. A null answer does not always mean that nothing was
// shown: a modal window is already closed by the time this returns.
cellui::tView* MakeViewMemo(tZnBrowser* browser, bool merge_allowed) {
  if (!merge_allowed) {
    Say(kMsgMemoLinkDenied);
    return nullptr;
  }
  dblayer::tTable* t = browser != nullptr ? browser->GetData() : nullptr;
  cellui::tGroup* host = browser != nullptr ? Host(browser) : nullptr;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (t == nullptr || t->Rec() == nullptr || host == nullptr || db == nullptr) return nullptr;
  dblayer::tIARecord* rec = t->Rec();
  const std::vector<tLinkedText> links = MemoLinksOf(rec);
  std::vector<tMemoSearchRec> described;
  std::vector<std::string> lines;
  for (const tLinkedText& l : links) {
    tMemoSearchRec s;
    // A link that cannot be described gets no row either, which keeps `lines` and `described` in
    // step for the chosen index.
    if (!DescribeMemoLink(rec, l, s)) continue;
    lines.push_back(ChoiceLine(rec, s, db->Schema()->FindSubSchemaAddr(l.Table)));
    described.push_back(std::move(s));
  }
  if (described.empty()) return nullptr;
  size_t chosen = 0;
  if (described.size() > 1 && (!ChooseMemoLink(host, lines, chosen) || chosen >= described.size()))
    return nullptr;
  const tMemoSearchRec& link = described[chosen];
  tMemoWindowServices& services = MemoWindowServices();
  if (!services.OpenTable || !services.MemoWindow) return nullptr;
  core::Owned<dblayer::tTable> table(services.OpenTable({link.Table, link.LinkField}));
  if (table == nullptr) return nullptr;
  // Brings the record to the cursor's line, because the window is built for the key value that
  // `rec` holds at that moment.
  if (browser->CurrentLine() <= t->tItemNum()) t->ItemGet(browser->CurrentLine());
  // Ownership of the text table passes to the service with this call. Up to here the Owned frees
  // it on an early return.
  cellui::tView* window = services.MemoWindow(browser, table.release(), link, rec);
  if (window == nullptr) return nullptr;
  if (dynamic_cast<cellui::tDialog*>(browser->Owner) != nullptr) {
    // A browser inside a modal dialog shows the text modally.
    host->ExecView(window);
    cellui::DestroyView(window);
    return nullptr;
  }
  host->Insert(window);
  // Each name is a pair joined by a zero byte, a field name followed by a table's data name. The
  // string has to be built by length, since a C string would end at the first part.
  std::string own_name = rec->FieldName(link.OwnField);
  own_name += '\0';
  own_name += rec->GetOwnRecFromNum(link.OwnField)->DataFName();
  // A text kept as binary data has no text field to name, so the link field stands in for it.
  std::string win_name = link.TextField.empty() ? link.LinkField : link.TextField;
  win_name += '\0';
  win_name += link.Table;
  // Only a window that stays open is registered with the browser; the modal one above is destroyed
  // first and must not be left in the list.
  browser->AddLinkedWindow(new tLinkWinInfo(window, link.OwnField, 0, 0, own_name, win_name));
  return window;
}

}  // namespace browsers

// The selecting browser: marks, the link applied again, the export's page heads and frames,
// the stored form and the window of a table.
#include "browsers/sel_browser.h"

#include <algorithm>

#include "browsers/br_views.h"
#include "browsers/code_browser.h"
#include "browsers/edit_rec.h"
#include "browsers/link_manager.h"
#include "core/exceptions.h"
#include "core/line_buffers.h"
#include "core/object_stream.h"
#include "core/progress.h"
#include "core/rectangles.h"
#include "dblayer/codifier.h"
#include "dblayer/dblayer.h"
#include "dblayer/tab_select.h"
#include "dialogs/desktop_file.h"
#include "project/user_passwords.h"
#include "requests/request_tree.h"

namespace browsers {

// Gives a table browser its own columns, record marks, links to other browsers, framed export and
// stored form on top of tDynamic_Browser. CreateBrowser sends an application event,
// hnd_CreateBrowser answers it with a new browser, and GetZnSBrWindow sets that browser in a
// window. Marks live in MarkTable by physical record number, so SetMark turns a screen line into
// such a number first. A browser read by Load is not ready for use until the desktop sends
// cmWindowsLoaded: only then does HandleEvent apply its link, and LoadedLine carries the stored
// cursor line until rows exist.
VT_DEFINE_CLASS(tZnSBrowser, tDynamic_Browser, kIdZnSBrowser)
VT_DEFINE_CLASS(tZnSBrWindow, cellui::tWindow, kIdZnSBrWindow)

namespace {

constexpr uint8_t kSep = 179;
constexpr uint16_t kKeySpace = 0x3920;
// Search options a loaded or new browser starts with.
constexpr uint16_t kTextSearchOptions = 5, kLineSearchOptions = 1;
// The headerless form's format bytes: from 240 the column lines are string collections, from
// 241 the link number, links and restrictions follow.
constexpr uint8_t kFormCollections = 240, kFormLinks = 241;
// An entry of a raw column line: the field (2 bytes) and its decimals (1).
constexpr uint16_t kRawColumnSize = 3;

// One record of a table as a result.
dblayer::ResultPtr OneRecord(engine::tTableHandle table, uint32_t number) {
  // Starts from an empty result and fills it through a one-number array. Each engine step runs
  // only if the one before succeeded, so one check at the end covers them all and a failed result
  // is never returned.
  dblayer::ResultPtr result = dblayer::GetEmptyBCB(table);
  std::unique_ptr<engine::tZnVArray> array;
  int rc = engine::znCreateVArray(nullptr, array, 4, 1);
  if (rc >= 0) rc = engine::znWriteVArray(array.get(), &number, 1);
  if (rc >= 0) rc = engine::znVArrayToResults(array, result.get());
  if (rc < 0) dblayer::RaiseSabError(rc, result.get());
  return result;
}

// Builds a rule as long as the given line: 196 everywhere, the cross where the line has a
// separator, and the corner in the last place, even over a cross. With cross 194 and last 191, a
// line "ab", 179, "cd", 179 gives 196 196 194 196 196 191. An empty line stays empty.
std::string Frame(const std::string& line, char cross, char last) {
  std::string out(line.size(), char(196));
  for (size_t i = 0; i < line.size(); ++i)
    if (uint8_t(line[i]) == kSep) out[i] = cross;
  if (!out.empty()) out.back() = last;
  return out;
}

// Inserting at Count keeps the order of the texts. The new collection belongs to the caller; Store
// holds it in core::Owned.
core::tStringCollection* TextsToCollection(const std::vector<std::string>& texts) {
  auto* c = new core::tStringCollection(int16_t(texts.size() + 1), 1);
  for (const std::string& t : texts)
    c->AtInsert(c->Count(), const_cast<void*>(static_cast<const void*>(core::NewShortStr(t))));
  return c;
}

// A column line of the oldest stored form: a line buffer of 3-byte entries.
std::vector<tBrwColumn> ReadRawColumns(core::tStream& s) {
  core::PLine line = core::ReadPLine(s);
  std::vector<tBrwColumn> columns;
  const uint16_t count = line != nullptr ? core::LineCount(line) : 0;
  // Entries of another size cannot be split into field and decimals, so the stream is refused. The
  // buffer is disposed of before the error is raised, because nothing else would free it.
  if (count > 0 && core::LineItemSize(line) != kRawColumnSize) {
    core::DisposePLine(line);
    s.RaiseException(core::stReadError, 0);
  }
  for (uint16_t i = 1; i <= count; ++i) {
    // Entries count from 1 and keep the low byte of the field first: bytes 5, 1, 2 give field 5 +
    // 256 = 261 with 2 decimals.
    const uint8_t* item = core::LineItem(line, i);
    columns.push_back({uint16_t(item[0] | item[1] << 8), item[2]});
  }
  core::DisposePLine(line);
  return columns;
}

// Null, or an object that is no string collection, gives an empty list and not an error. The
// object stays with the caller.
std::vector<std::string> CollectionToTexts(core::tSObject* object) {
  std::vector<std::string> texts;
  auto* c = dynamic_cast<core::tStringCollection*>(object);
  if (c == nullptr) return texts;
  for (int i = 0; i < c->Count(); ++i)
    texts.emplace_back(core::ShortStrView(static_cast<core::PString>(c->At(i))));
  return texts;
}

// Reads the next object and requires its type. A stored null is valid and comes back as null; an
// object of another type is disposed of and raises a stream error. The caller owns what it gets.
template <class T>
T* TakeAs(core::tStream& s) {
  core::tSObject* object = s.Get();
  if (object == nullptr) return nullptr;
  T* typed = dynamic_cast<T*>(object);
  if (typed == nullptr) {
    core::DisposeObject(object);
    s.RaiseException(core::stGetError, 0);
  }
  return typed;
}

}  // namespace

tZnSBrowser::tZnSBrowser() { EventMask |= cellui::evIdle | dialogs::evInterWindow; }

tZnSBrowser::tZnSBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                         cellui::tScrollBar* v_bar, dblayer::tTable* table)
    : tDynamic_Browser(bounds, h_bar, v_bar, nullptr) {
  if (table == nullptr) core::RaiseLogged(kMsgBadBrowserTable);
  HelpCtx = 1400;
  EventMask |= cellui::evIdle | dialogs::evInterWindow;
  // The table must be set first, since both OpenMarkTable and FormLine read it. The null check
  // above comes earlier still, before the table is used for anything.
  SetData(table);
  OpenMarkTable();
  FormLine();
  MemoSearch.Find.Options = kTextSearchOptions;
  Search.Options = kLineSearchOptions;
}

void tZnSBrowser::AfterConstruction() {
  // Links the browser to kEvBrwReflectLink, so that ReapplyLink runs when the event is sent.
  // Whoever creates a browser with new must call this afterwards, as hnd_CreateBrowser does.
  tDynamic_Browser::AfterConstruction();
  core::InstallEventHandler(this, kEvBrwReflectLink,
                            core::tEventHandler::Of<&tZnSBrowser::ReapplyLink>(this));
}

void tZnSBrowser::OpenMarkTable() {
  // May be called again without harm to existing marks, because a table is opened only while
  // MarkTable is null. If the handler is no TZnHandler, MarkTable stays null; SetMark then returns
  // false and the count is 0.
  auto* h = dynamic_cast<dblayer::TZnHandler*>(Table != nullptr ? Table->Handler() : nullptr);
  if (h != nullptr && MarkTable == nullptr) SetMarkTable(h->GetEmptyTable());
}

// Chooses the columns from the field flags of the record: bit 0x04 puts a field in the columns,
// bit 0x08 in the info columns, and a field may be in both. Does nothing while the table or its
// record is missing.
void tZnSBrowser::FormLine() {
  if (Table == nullptr || Table->Rec() == nullptr) return;
  dblayer::tIARecord* rec = Table->Rec();
  std::vector<tBrwColumn> columns, info;
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    const uint32_t spec = rec->FieldSpecific(n);
    // The high bit of the type is masked off before the comparison. A memo field never becomes a
    // column here, though bit 0x08 can still make it an info column.
    if ((spec & 0x04) && (rec->FieldType(n) & 0x7F) != dblayer::ftMemo) {
      columns.push_back({uint16_t(n), rec->GetFieldDecimals(n)});
      const int name = int(rec->FieldName(n).size());
      // Widens a column narrower than its name, so that the heading fits: a field 3 wide with an
      // 8-character name becomes 8 wide. kMaxLineWidth caps the new width.
      if (rec->FullSize(n) < name) rec->SetFullSize(n, uint8_t(std::min(name, kMaxLineWidth)));
    }
    if (spec & 0x08) info.push_back({uint16_t(n), rec->GetFieldDecimals(n)});
  }
  // A description that shows nothing keeps every field as a column.
  if (!columns.empty()) Columns = std::move(columns);
  InfoColumns = std::move(info);
  // Must follow the filling of both lists, because it filters Columns and InfoColumns in place.
  DropSecretColumns();
  SetTop();
  SetLimit_FromData();
}

void tZnSBrowser::DropSecretColumns() {
  if (Table == nullptr || Table->Rec() == nullptr) return;
  dblayer::tIARecord* rec = Table->Rec();
  // The question is asked with the file name of the record that really holds the field, since in a
  // joined table the field may come from another file. Field numbers outside the record are not
  // looked up, and their columns stay.
  auto secret = [rec](const tBrwColumn& c) {
    return c.Field >= 1 && c.Field <= rec->FieldNum() &&
           project::IsSecretField(rec->GetOwnRecFromNum(c.Field)->DataFName(), rec->FieldName(c.Field));
  };
  std::erase_if(Columns, secret);
  std::erase_if(InfoColumns, secret);
  // Fewer columns may be left than the cursor's number, so it is pulled back to the last one; with
  // none left it becomes 0.
  ColCursor = int16_t(std::min<int>(ColCursor, ColCount()));
  SetLimit_FromData();
}

void tZnSBrowser::DrawAfterEdit(uint16_t operation) {
  Lock();
  // Pairs the Lock above with an Unlock on every way out, an exception from the redraw included.
  struct Unlocking {
    tZnSBrowser* b;
    ~Unlocking() { b->Unlock(); }
  } unlocking{this};
  // A changed record can alter anything shown, sums too, so all change flags are set. Adding and
  // deleting only add chData to the flags already there, and a deletion renews the limit before
  // drawing because the table has fewer rows.
  if (operation == eoChange) {
    ChangeFlags = chAll;
    PendingSums = 1;
  }
  if (operation == eoDelete) SetLimit_FromData();
  if (operation == eoAdd || operation == eoAddCopy || operation == eoDelete) ChangeFlags |= chData;
  RedrawAll = 1;
  DrawView();
}

// ---- Marks ----------------------------------------------------------------------------------

bool tZnSBrowser::GetMark(int32_t line) { return LineMarked(line); }

// Returns true when the line ends in the wanted state, also when it was there already, and false
// when there is no mark table, the line is outside 1..Limit.Y, the change is refused or the record
// has no physical number.
bool tZnSBrowser::SetMark(int32_t line, int how) {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  auto* marks = dynamic_cast<dblayer::TAZnTable*>(MarkTable);
  if (z == nullptr || marks == nullptr || line < 1 || line > Limit.Y) return false;
  const bool marked = GetMark(line);
  // Any value of how other than kMarkOn and kMarkOff flips the present state.
  const bool wanted = how == kMarkOn ? true : how == kMarkOff ? false : !marked;
  if (wanted == marked) return true;
  // Asks before changing: the request goes to all views, and one that clears the event makes
  // Message return non-null, which counts as a refusal. Nothing has been altered by then.
  tMarkAsk ask{this, line, uint8_t(wanted ? 1 : 0)};
  cellui::tView* desk = cellui::Desktop();
  // Without a desktop the topmost owner takes its place, so the question still reaches the views
  // around this browser.
  if (desk == nullptr)
    for (desk = this; desk->Owner != nullptr;) desk = desk->Owner;
  if (cellui::Message(desk, cellui::evBroadcast, kMsgMarkChange,
                      reinterpret_cast<uintptr_t>(&ask)) != nullptr)
    return false;
  // The table has to stand on the record before ConvPosToFiz can give its physical number. Marks
  // are kept by that number because a line number changes with the order and selection of the
  // rows.
  z->tGotoNum(RecordOfLine(line));
  const int32_t physical = z->ConvPosToFiz();
  if (physical <= 0) return false;
  dblayer::ResultPtr one = OneRecord(marks->TableHandle(), uint32_t(physical));
  // Or adds the record, and-not removes it. With marks {3, 7}, switching 9 on gives {3, 7, 9};
  // switching 7 off then gives {3, 9}.
  marks->ChangeResetClearBCB(
      marks->AddResult(one.get(), wanted ? engine::kLogicOr : engine::kLogicAndNot));
  RedrawAll = 1;
  DrawView();
  SendIndParams(kMsgMarkedCount, GetMarkedCount());
  return true;
}

void tZnSBrowser::StartMark(dblayer::tTable* marks) {
  auto* source = dynamic_cast<dblayer::tTabSelect*>(marks);
  // Works from what CopyTable returns, not from the table passed in. If that table is no
  // tTabSelect, the present marks stay, but the mark column is still switched on and the view
  // rebuilt.
  if (source != nullptr) SetMarkTable(source->CopyTable());
  DisplayFlags |= dfMarkColumn;
  MakeReBuild(1);
  SendIndParams(kMsgMarkedCount, GetMarkedCount());
}

dblayer::tTable* tZnSBrowser::GetAllMarked() {
  auto* marks = dynamic_cast<dblayer::tTabSelect*>(MarkTable);
  return marks != nullptr ? marks->CopyTable() : nullptr;
}

namespace {
dblayer::ResultPtr Combined(engine::tReqResult* a, engine::tReqResult* b, int operation) {
  dblayer::ResultPtr out;
  // A missing operand gives an empty pointer, not an empty set, so callers must test the result
  // before using it.
  if (a == nullptr || b == nullptr) return out;
  const int rc = engine::znLogicResults(out, a, b, operation);
  if (rc < 0) dblayer::RaiseSabError(rc, a);
  return out;
}
}  // namespace

// The marks that are not in the given set: marks {2, 5, 9} and set {5} give {2, 9}.
dblayer::ResultPtr tZnSBrowser::GetMarkedNow(engine::tReqResult* set) {
  auto* marks = dynamic_cast<dblayer::TAZnTable*>(MarkTable);
  return Combined(marks != nullptr ? marks->GetRelBCB() : nullptr, set, engine::kLogicAndNot);
}

// The same operation with the operands swapped, so it gives the members of the set that bear no
// mark: set {5, 6} and marks {2, 5, 9} give {6}.
dblayer::ResultPtr tZnSBrowser::GetUnmarked(engine::tReqResult* set) {
  auto* marks = dynamic_cast<dblayer::TAZnTable*>(MarkTable);
  return Combined(set, marks != nullptr ? marks->GetRelBCB() : nullptr, engine::kLogicAndNot);
}

int32_t tZnSBrowser::GetMarkedCount() { return MarkTable != nullptr ? MarkTable->tItemNum() : 0; }

// ---- Events ---------------------------------------------------------------------------------

void tZnSBrowser::HandleEvent(cellui::TEvent& e) {
  // The desktop's messages to every window: numbers for storing the links, and the links
  // bound again once the windows are loaded.
  if (e.What == dialogs::evInterWindow) {
    // Clearing the event is the answer "yes" to the sender. TableVanished is set by Load when the
    // table comes back without its own record.
    if (e.Command == dialogs::cmWindowVanished) {
      if (TableVanished) ClearEvent(e);
      return;
    }
    if (e.Command == dialogs::cmNumberWindows && e.Info != 0) {
      // The counter is shared by all who receive the message: each browser takes the present value
      // and raises it for the next. A counter at 4 gives this one LinkNumber 4 and leaves 5.
      auto* counter = reinterpret_cast<int32_t*>(e.Info);
      LinkNumber = uint16_t((*counter)++);
    } else if (e.Command == dialogs::cmWindowsLoaded) {
      core::tMessage m;
      m.MessageId = kMsgAfterLoad;
      Dispatch(m);
      // A loaded table holds no rows yet: the restrictions and the link give them. The line
      // is the one stored: reading the browser already cut its cursor to the empty table.
      const int32_t line = LoadedLine > 0 ? LoadedLine : CurrentLine();
      // Cleared before the link is applied, because ReapplyLink would otherwise use up the stored
      // line itself. The line is held in the local variable and placed below, or put back to wait
      // for rows.
      LoadedLine = 0;
      ReflectLink();
      // A window that takes its rows from others may get them only once those have theirs:
      // the line waits for the first rows its link gives.
      if (line <= Limit.Y)
        GoToLine(line);
      else
        LoadedLine = line;
      // The marks are not stored: a restored mark column starts with none, and says so.
      if (DisplayFlags & dfMarkColumn) SendIndParams(kMsgMarkedCount, GetMarkedCount());
    }
    return;
  }
  // A mark of the multiple choice is asked of the handlers first; a refusal answers it.
  if (e.What == cellui::evBroadcast && e.Command == kMsgMarkChange && e.Info != 0 && MultiBrowser != nullptr) {
    const auto* ask = reinterpret_cast<const tMarkAsk*>(e.Info);
    // Only questions about the multiple-choice browser are checked here. Clearing the event makes
    // Message in SetMark return non-null, so SetMark leaves the mark as it was.
    if (ask->Browser == MultiBrowser &&
        !SendMultiSenseMark(this, MultiBrowser->GetData(), MultiBrowser->RecordOfLine(ask->Line), ask->State)) {
      ClearEvent(e);
      return;
    }
  }
  // Inside a dialog, Enter, OK and Cancel are left uncleared, so that the dialog can act on them
  // and the browser does not use them up.
  const bool in_dialog = dynamic_cast<cellui::tDialog*>(Owner) != nullptr;
  if (in_dialog && ((e.What == cellui::evKeyDown && e.KeyCode == cellui::kbEnter) ||
                    (e.What == cellui::evCommand &&
                     (e.Command == cellui::cmOK || e.Command == cellui::cmCancel))))
    return;
  // Space marks the current record only while the mark column is shown and there are rows. Any key
  // code whose low byte is a space counts, whatever its scan code.
  if (e.What == cellui::evKeyDown && (e.KeyCode == kKeySpace || (e.KeyCode & 0xFF) == ' ') &&
      (DisplayFlags & dfMarkColumn) && PlainOrCode() && Limit.Y > 0) {
    MarkRecord(CurrentLine());
    ClearEvent(e);
    return;
  }
  tDynamic_Browser::HandleEvent(e);
}

void tZnSBrowser::Prepare() {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  const bool on_line = z != nullptr && CurrentLine() >= 1 && CurrentLine() <= Limit.Y;
  // The base Prepare may change the order or choice of rows, so the current record is remembered
  // by its physical number and looked up again afterwards. With no valid line the value is -1 and
  // the cursor is left alone.
  const int32_t physical = on_line ? CurrentPhysical() : -1;
  tDynamic_Browser::Prepare();
  if (physical <= 0 || CurrentPhysical() == physical) return;
  const int32_t row = z->ConvFizToPoz(physical);
  if (row > 0) GoToLine(LimitStart > 0 ? row - LimitStart + 1 : row);
}

void tZnSBrowser::FormEmptyStr(std::string& text) {
  text.clear();
  if (!(DisplayFlags & dfSeparated) || TopHeading == nullptr || TopHeading->Lines == nullptr ||
      TopHeading->Lines->Count() == 0)
    return;
  // The first heading line serves as the pattern for an empty row: separators stay in place and
  // every other character becomes a space, so the column lines run on below the data.
  text = std::string(core::ShortStrView(static_cast<core::PString>(TopHeading->Lines->At(0))));
  for (char& c : text)
    if (uint8_t(c) != 179) c = ' ';
}

bool tZnSBrowser::Valid(uint16_t command) {
  if (command != cellui::cmClose) return tDynamic_Browser::Valid(command);
  // The windows that depend on this browser close first; one that refuses keeps this one.
  cellui::TDeskTop* desk = cellui::Desktop();
  cellui::tView* own = Owner;
  std::vector<cellui::tView*> dependents;
  for (cellui::tView* v = desk != nullptr ? desk->First() : nullptr; v != nullptr;
       v = v->NextView()) {
    // Dependents are gathered first and closed in a second loop, since closing a window changes
    // the chain of views being walked. This browser's own window is skipped.
    if (v != own && v != desk->Background) {
      core::tMessage m;
      m.MessageId = kMsgDependsOn;
      m.Info = this;
      if (SendToViews(v, m)) dependents.push_back(v);
    }
    if (v == desk->Last) break;
  }
  for (cellui::tView* w : dependents) {
    // A dependent that is not a window cannot be closed and counts as a refusal. Windows closed
    // before the refusal stay closed.
    auto* window = dynamic_cast<cellui::tWindow*>(w);
    if (window == nullptr || !window->Close()) return false;
  }
  return tDynamic_Browser::Valid(command);
}

void tZnSBrowser::ReapplyLink(core::tEventCall& call) {
  // Selects this table's rows anew from the provider's current state. By key, the provider's
  // current record supplies one value; by transfer, its whole selection is carried over through
  // the two linked fields. Without a provider only the limit and the view are renewed.
  Recovery();
  auto* own = dynamic_cast<dblayer::tTabSelect*>(Table);
  if (Provider.Browser != nullptr && own != nullptr) {
    dblayer::tTable* theirs = Provider.Browser->GetData();
    if (Provider.Kind == plByKey && theirs != nullptr) {
      const int32_t record = Provider.Browser->CurrentLine();
      // A provider that stands on no record leaves this browser empty, instead of showing the rows
      // of the previous key.
      if (record < 1 || record > theirs->tItemNum()) {
        own->ChangeResetClearBCB(dblayer::GetEmptyBCB(own->TableHandle()));
      } else {
        theirs->ItemGet(Provider.Browser->RecordOfLine(record));
        // The key is copied as raw bytes, FieldLen long, after ItemGet has brought the provider's
        // record into its buffer.
        const std::vector<uint8_t> value(
            theirs->Rec()->GetFieldAddr(Provider.Field),
            theirs->Rec()->GetFieldAddr(Provider.Field) + theirs->Rec()->FieldLen(Provider.Field));
        own->KeySelect(1, 0, value.data(), Table->Rec()->FieldName(Provider.OwnField));
      }
    } else if (Provider.Kind == plByTransfer) {
      if (auto* other = dynamic_cast<dblayer::tTabSelect*>(theirs))
        own->TransferPrim(1, Table->Rec()->FieldName(Provider.OwnField), other,
                          theirs->Rec()->FieldName(Provider.Field));
    }
  }
  ChangeFlags |= chData;
  SetLimit_FromData();
  // The stored line is used once, with the first rows that arrive. If it is 12 and only 5 rows
  // come, it is dropped and not tried again later.
  if (LoadedLine > 0 && Limit.Y > 0) {
    if (LoadedLine <= Limit.Y) GoToLine(LoadedLine);
    LoadedLine = 0;
  }
  SelectState = 0;
  DrawView();
  // Passes the event on, so that other handlers of the same event also run.
  core::PassEvent(call);
}

// ---- Export ---------------------------------------------------------------------------------

bool tZnSBrowser::ExportFrame(grTAbsDoc& doc, const std::string& line, char first, char cross,
                              char last) {
  // The space and first corner take the same two places that InSideImport puts before each heading
  // line, so crosses fall exactly under or over the separators.
  doc.PutLine(std::string(" ") + first + Frame(line, cross, last));
  return doc.ErrorCode == 0;
}

bool tZnSBrowser::InSideImport(uint16_t part, grTAbsDoc& doc, cellui::tExport* target,
                               cellui::tAbsExportProtocoler* protocol) {
  const bool separated = (DisplayFlags & dfSeparated) != 0;
  std::vector<std::string> head;
  if (TopHeading != nullptr)
    for (int i = 0; TopHeading->Lines != nullptr && i < TopHeading->Lines->Count(); ++i) {
      std::string l;
      TopHeading->GetString(i, l);
      head.push_back(l);
    }
  auto cut = [&](std::string l) {
    // Limits a line to the marked block, end column excluded: from 4 to 10 takes 6 characters
    // starting at position 4. A line that ends before the block gives an empty text.
    if (BlockShown) {
      const size_t from = size_t(std::max(BlockStartCol, 0));
      const size_t to = size_t(std::max(BlockEndCol, BlockStartCol));
      l = from < l.size() ? l.substr(from, to - from) : std::string();
    }
    return l;
  };
  auto prefixed = [&](const std::string& l) {
    if (!separated) return l;
    // A heading line that starts with 196 is a horizontal rule, so its left edge needs the
    // branching character 195 and not the plain 179.
    const bool rule = !l.empty() && uint8_t(l[0]) == 196;
    return std::string(" ") + char(rule ? 195 : 179) + l;
  };
  // Separated output is two characters wider because of the space and the left edge.
  const int width = Limit.X + (separated ? 2 : 0);
  if (part == kDocPageHead) {
    // Page one carries the window's title, centred; later pages carry their number, moved to the
    // right edge. A 20-character title in a width of 80 gets (80 - 20) / 2 = 30 spaces. A text
    // wider than the page gets none.
    ++export_page_;
    std::string first;
    if (export_page_ > 1) {
      first = "Страница " + std::to_string(export_page_);
      first.insert(0, size_t(std::max(width - int(first.size()), 0)), ' ');
    } else if (auto* w = dynamic_cast<cellui::tWindow*>(Owner)) {
      first = w->Title;
      first.insert(0, size_t(std::max((width - int(first.size())) / 2, 0)), ' ');
    }
    doc.PutLine(first);
    if (separated && !head.empty() && !ExportFrame(doc, cut(head[0]), char(218), char(194), char(191)))
      return false;
    for (const std::string& l : head) doc.PutLine(prefixed(cut(l)));
    return doc.ErrorCode == 0;
  }
  if (part == kDocPageFoot) {
    if (BottomHeading != nullptr && BottomHeading->Lines != nullptr)
      for (int i = 0; i < BottomHeading->Lines->Count(); ++i) {
        std::string l;
        BottomHeading->GetString(i, l);
        doc.PutLine(prefixed(cut(l)));
      }
    // The lower frame is drawn from the first heading line too, which gives it the same column
    // positions as the upper one.
    if (separated && !head.empty() && !ExportFrame(doc, cut(head[0]), char(192), char(193), char(217)))
      return false;
    return doc.ErrorCode == 0;
  }
  const bool ok = tDynamic_Browser::InSideImport(part, doc, target, protocol);
  // Page numbers start over once the body is done, so that the next export begins again with the
  // title page.
  if (part == kDocBody) export_page_ = 0;
  return ok;
}

// ---- Stored form ----------------------------------------------------------------------------

void tZnSBrowser::Store(core::tStream& s) {
  // The order of the writes below is the stored format and must match the reads in Load. A change
  // to it needs a new kZnSBrowserVersion and a branch for the older ones.
  const int32_t start = core::PrepareDataWrite(s);
  // Cut here because Load raises an error on a longer title.
  std::string title = Title.substr(0, kMaxBrowserTitle);
  s.WriteStr(title);
  tBrowser::Store(s);
  PutPeerViewPtr(s, TopHeading);
  PutPeerViewPtr(s, BottomHeading);
  s.Put(Table);
  s.WriteU16(LinkNumber);
  Links->StoreLinks(s);
  s.Put(AdminReq);
  s.Put(UserReq);
  core::Owned<core::tStringCollection> columns(TextsToCollection(LineToCollection()));
  s.Put(columns.get());
  {
    // LineToCollection works on Columns, so the info columns take their place for the moment and
    // the real columns are put back right after.
    std::vector<tBrwColumn> saved = Columns;
    Columns = InfoColumns;
    core::Owned<core::tStringCollection> info(TextsToCollection(LineToCollection()));
    Columns = std::move(saved);
    s.Put(info.get());
  }
  core::Owned<core::tCollection> linked(new core::tCollection(int16_t(LinkedWindows.size() + 1), 2));
  for (tLinkWinInfo* i : LinkedWindows) linked->AtInsert(linked->Count(), i);
  s.Put(linked.get());
  // The collection only borrowed the entries of LinkedWindows. Emptying it keeps them alive when
  // the collection itself is disposed of.
  linked->DeleteAll();
  // The index is renewed only while the window is open inside an owner; otherwise the value
  // already held is written.
  if (FullInfoWindow != nullptr && FullInfoWindow->Owner != nullptr)
    FullInfoDeskIndex = int16_t(FullInfoWindow->Owner->IndexOf(FullInfoWindow));
  s.WriteI16(FullInfoDeskIndex);
  s.WriteI16(EditParam);
  s.WriteI16(FirstCol);
  s.WriteI16(LastCol);
  s.WriteI16(ColCursor);
  s.WriteI16(FirstColOffset);
  s.WriteU8(DisplayFlags);
  core::CommitDataWrite(s, start, kZnSBrowserVersion);
}

void tZnSBrowser::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  // A version 0 or newer than this code knows is skipped as a whole, leaving the stream at the end
  // of the record for the next object. kNoVersion goes on as the headerless form.
  if (version.Version == 0 || (version.Version > kZnSBrowserVersion &&
                               version.Version != core::stream_format::kNoVersion)) {
    s.Seek(version.End);
    return;
  }
  const bool headerless = version.Version == core::stream_format::kNoVersion;
  // Records with a version always have links and collections; only the headerless form states its
  // own format byte, which decides what is read further down.
  uint8_t format = kFormLinks;
  if (headerless) format = s.ReadU8();
  s.ReadShortStr(Title);
  if (Title.size() > kMaxBrowserTitle) s.RaiseException(core::stReadError, 0);
  core::SetStatusText(std::string(kStatusRestoring + Title).substr(0, 53));
  struct Off {
    ~Off() { core::HideStatusText(); }
  } off;
  tBrowser::Load(s);
  // Taken before anything cuts the cursor to the rows present, since a table just loaded may have
  // none yet.
  LoadedLine = CurrentLine();
  if (headerless) core::ReadVersion(s, version);  // a version 1 header, or none
  GetPeerViewPtr(s, TopHeading);
  GetPeerViewPtr(s, BottomHeading);
  dblayer::tTable* table = TakeAs<dblayer::tTable>(s);
  core::DisposeObject(Table);
  Table = table;
  const bool old_link = headerless || version.Version == 1;
  if (format >= kFormLinks) {
    LinkNumber = s.ReadU16();
    Links->LoadLinks(s);
    // Older forms hold one more object here. It is read and discarded only to bring the stream to
    // the requests that follow.
    if (old_link) {
      core::tSObject* former = s.Get();
      core::DisposeObject(former);
    }
    AdminReq = TakeAs<requests::tRootReq>(s);
    UserReq = TakeAs<requests::tRootReq>(s);
    // The requests are reached both through their own fields and through the list in Links, so the
    // list gets the same pointers.
    for (requests::tRootReq* r : {AdminReq, UserReq})
      if (r != nullptr) Links->Requests.push_back(r);
  }
  std::vector<std::string> quick, info;
  std::vector<tBrwColumn> raw_quick, raw_info;
  if (format >= kFormCollections) {
    core::Owned<core::tSObject> a(s.Get()), b(s.Get());
    quick = CollectionToTexts(a.get());
    info = CollectionToTexts(b.get());
  } else {
    // The oldest form keeps the column lines as they were in memory: field and decimals.
    raw_quick = ReadRawColumns(s);
    raw_info = ReadRawColumns(s);
  }
  core::Owned<core::tCollection> linked(TakeAs<core::tCollection>(s));
  if (linked != nullptr) {
    for (int i = 0; i < linked->Count(); ++i) {
      auto* w = dynamic_cast<tLinkWinInfo*>(static_cast<core::tSObject*>(linked->At(i)));
      if (w != nullptr) LinkedWindows.push_back(w);
    }
    // The entries now belong to LinkedWindows, so the collection must let go of them before it is
    // disposed of.
    linked->DeleteAll();
  }
  FullInfoDeskIndex = s.ReadI16();
  EditParam = s.ReadI16();
  FirstCol = s.ReadI16();
  LastCol = s.ReadI16();
  ColCursor = s.ReadI16();
  FirstColOffset = s.ReadI16();
  DisplayFlags = s.ReadU8();
  // Versions 1 and 2 end with one more word, which is read and ignored.
  if (version.Version == 1 || version.Version == 2) s.ReadU16();
  if (!headerless && version.Version != core::stream_format::kNoVersion && s.GetPos() > version.End)
    s.RaiseException(core::stReadError, 0);
  if (Table == nullptr) s.RaiseException(core::stReadError, 0);
  // Without its own record the table cannot be shown. Loading ends here without an error, and the
  // flag lets HandleEvent report it when cmWindowVanished arrives.
  if (Table->OwnPIRec() == nullptr) {
    TableVanished = true;
    return;
  }
  if (!info.empty()) {
    // CollectionToLine leaves its result in Columns, so the info columns go first and are copied
    // away before the real columns overwrite them.
    CollectionToLine(true, info);
    InfoColumns = Columns;
  }
  if (!quick.empty()) CollectionToLine(true, quick);
  else SetData(Table);
  if (!raw_quick.empty() || !raw_info.empty()) {
    // Fields the record no longer has are left out.
    const int fields = Table->Rec() != nullptr ? Table->Rec()->FieldNum() : 0;
    auto fit = [&](std::vector<tBrwColumn> columns) {
      const size_t before = columns.size();
      std::erase_if(columns, [&](const tBrwColumn& c) { return c.Field < 1 || c.Field > fields; });
      // Notes that the columns now differ from the stored ones.
      if (columns.size() != before) ColumnsChanged = 1;
      return columns;
    };
    InfoColumns = fit(raw_info);
    if (!raw_quick.empty()) Columns = fit(raw_quick);
  }
  DropSecretColumns();
  AfterLoadState();
}

void tZnSBrowser::AfterLoadState() {
  EventMask |= cellui::evIdle | dialogs::evInterWindow;
  ColCursor = int16_t(std::clamp<int>(ColCursor, 0, ColCount()));
  // FirstCol is settled before LastCol because it is the lower bound there. With 5 columns, a
  // stored pair 9 and 3 becomes 5 and 5; with none, both become 1.
  FirstCol = int16_t(std::clamp<int>(FirstCol, 1, std::max(ColCount(), 1)));
  LastCol = int16_t(std::clamp<int>(LastCol, FirstCol, std::max(ColCount(), 1)));
  SetLimit_FromData();
  TopLine = std::min(TopLine, Limit.Y + 1);
  MemoSearch.Find.Options = kTextSearchOptions;
  Search.Options = kLineSearchOptions;
  OpenMarkTable();
}

// ---- The window -----------------------------------------------------------------------------

tZnBrowser* CreateBrowser(const cellui::tRect& box, cellui::tScrollBar* h_bar,
                          cellui::tScrollBar* v_bar, dblayer::tTable* table) {
  // Takes over the table in either case. If no handler supplies a browser, the table is disposed
  // of here, so the caller must not use it after a null return.
  tEvent_CreateBrowser ask{box, h_bar, v_bar, table, nullptr};
  core::SendEvent(core::GetAppEventList(), kEvCreateBrowser, &ask);
  if (ask.Browser == nullptr) core::DisposeObject(table);
  return ask.Browser;
}

void hnd_CreateBrowser(core::tEventCall& call) {
  auto* ask = static_cast<tEvent_CreateBrowser*>(call.Data);
  // A request without a table, or one already answered, is passed on unchanged, so a handler that
  // ran earlier can supply its own browser.
  if (ask == nullptr || ask->Table == nullptr || ask->Browser != nullptr) {
    core::PassEvent(call);
    return;
  }
  // Code tables (data kind 4) are browsed as trees.
  tZnSBrowser* b =
      ask->Table->WhatData() == dblayer::kTableKindCodifier &&
              dynamic_cast<dblayer::tCode*>(ask->Table) != nullptr
          ? new tCodeBrowser(ask->Box, ask->HBar, ask->VBar, ask->Table)
          : new tZnSBrowser(ask->Box, ask->HBar, ask->VBar, ask->Table);
  // Called only once the object is complete, and before the browser is handed out, so that it
  // already responds to kEvBrwReflectLink.
  b->AfterConstruction();
  ask->Browser = b;
  call.Handled = true;
}

namespace {

// The table under `table` (itself included) whose own record is `record`.
dblayer::tTable* PartOfRecord(dblayer::tTable* table, dblayer::tIARecord* record) {
  // Searches depth first through the merged tables and returns the first match, or null.
  if (table->OwnPIRec() == record) return table;
  for (dblayer::tTable* part : table->MergedTables())
    if (dblayer::tTable* found = PartOfRecord(part, record)) return found;
  return nullptr;
}

// Field n of a record in the numbering of the record that holds it.
int InHoldingRecord(dblayer::tIARecord* record, int n) {
  auto* merged = dynamic_cast<dblayer::tGRecord*>(record);
  return merged != nullptr ? merged->FieldInSubRec(n) : n;
}

dblayer::TSubSchema* SchemaOf(dblayer::tTable* table) {
  return table->Handler() != nullptr ? table->Handler()->Schema() : nullptr;
}

// Appends the steps from the root to `part`, ending in `field` of the part; false when a part
// on the way has no owner or its owner's field is not in its record.
bool StepsToPart(dblayer::tTable* root, dblayer::tTable* part, int field,
                 std::vector<dblayer::TransStep>& steps) {
  // The root ends the recursion and has no link field, hence -1. Callers add their own step after
  // the recursive call returns, so the list runs from the root to the part.
  if (part == root) {
    steps.push_back({SchemaOf(root), -1, int16_t(field)});
    return true;
  }
  dblayer::tTable* owner = part->OwnerTable();
  if (owner == nullptr || owner->Rec() == nullptr || steps.size() >= size_t(dblayer::kMaxSubRecords))
    return false;
  // A relation names its owner's field in the owner's own record (the engine joins by it, and
  // the joined record's parts may change places); a merge in the owner's whole record.
  const int by = part->OwnerField();
  dblayer::tIARecord* numbering = owner->IsRelation() ? owner->OwnPIRec() : owner->Rec();
  if (numbering == nullptr || by < 1 || by > numbering->FieldNum()) return false;
  // In a merge the linking field may itself belong to another part, so the path has to lead to the
  // table holding that field, not simply to the owner.
  dblayer::tTable* before =
      owner->IsRelation() ? owner : PartOfRecord(root, numbering->GetOwnRecFromNum(by));
  if (before == nullptr || !StepsToPart(root, before, InHoldingRecord(numbering, by), steps))
    return false;
  // The step before ends in the owner's linking field, and this one enters through the part's link
  // field. If field 3 of the root leads to a part and its field 2 is wanted, the steps are root,
  // -1, 3 and then part, link field, 2.
  steps.push_back({SchemaOf(part), int16_t(part->LinkField()), int16_t(field)});
  return true;
}

}  // namespace

dblayer::PTransInfo LinksREQ(tZnBrowser* browser, int field) {
  dblayer::tTable* table = browser != nullptr ? browser->GetData() : nullptr;
  dblayer::tIARecord* rec = table != nullptr ? table->Rec() : nullptr;
  if (rec == nullptr || field < 1 || field > rec->FieldNum()) return nullptr;
  dblayer::tIARecord* holder = rec->GetOwnRecFromNum(field);
  // A field of the table's own record needs no path, so null here means "no links to follow" as
  // well as "no such field".
  if (holder == table->OwnPIRec()) return nullptr;
  dblayer::tTable* part = PartOfRecord(table, holder);
  std::vector<dblayer::TransStep> steps;
  if (part == nullptr || !StepsToPart(table, part, InHoldingRecord(rec, field), steps)) return nullptr;
  dblayer::PTransInfo path = dblayer::NewTransInfo(int(steps.size()));
  path->steps = std::move(steps);
  return path;
}

// Extra width for the record indicator, growing with the count: 500 gives 0, 501 gives 2, 12000
// gives 4. GetZnSBrWindow shifts the horizontal scroll bar by the same amount.
int IndicatorExtra(int32_t count) {
  if (count <= 500) return 0;
  if (count < 5001) return 2;
  if (count < 50001) return 4;
  if (count < 500001) return 6;
  return 8;
}

tZnSBrowser* ZnSBrowserOf(cellui::tView* window) {
  auto* group = dynamic_cast<cellui::tGroup*>(window);
  // Returns the first matching view of the group. The test against Last ends the walk after one
  // round, and a window that is no group gives null.
  for (cellui::tView* v = group != nullptr ? group->First() : nullptr; v != nullptr; v = v->NextView()) {
    if (auto* b = dynamic_cast<tZnSBrowser*>(v)) return b;
    if (v == group->Last) break;
  }
  return nullptr;
}

cellui::tWindow* GetZnSBrWindow(const cellui::tRect& bounds, const std::string& title,
                                int16_t number, dblayer::tTable* table) {
  // Holds the table from the start, so an exception before CreateBrowser does not lose it. The
  // window is held likewise until it is returned.
  core::Owned<dblayer::tTable> held(table);
  auto* w = new tZnSBrWindow(bounds, title, number);
  core::Owned<cellui::tWindow> window(w);
  w->Options |= 0x80;
  w->EventMask |= cellui::evIdle | dialogs::evInterWindow;
  cellui::tScrollBar* v = w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  const int c = IndicatorExtra(table != nullptr ? table->tItemNum() : 0);
  const int16_t width = int16_t(bounds.B.X - bounds.A.X);
  const int16_t bottom = int16_t(bounds.B.Y - bounds.A.Y - 1);
  // Starts two columns right of the indicator's end: for 12000 records c is 4, the indicator ends
  // at 21 and the bar begins at 23. In a narrow window the bar still keeps a width of one.
  auto* h = new cellui::tScrollBar(
      cellui::tRect{{int16_t(c + 19), bottom}, {int16_t(std::max<int>(width - 2, c + 20)), int16_t(bottom + 1)}});
  h->Hide();
  w->Insert(h);
  auto* ind = new tBrNumInd(cellui::tRect{{2, bottom}, {int16_t(c + 17), int16_t(bottom + 1)}}, 0, v);
  w->Insert(ind);
  cellui::tRect r;
  w->GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  tZnBrowser* made = CreateBrowser(r, h, v, held.release());
  auto* b = dynamic_cast<tZnSBrowser*>(made);
  // Another handler may have supplied a different kind of browser, or none. It is destroyed here,
  // and the held window goes with the return.
  if (b == nullptr) {
    cellui::DestroyView(made);
    return nullptr;
  }
  b->Title = title.substr(0, kMaxBrowserTitle);
  w->Insert(b);
  b->SetLimit_FromData();
  b->SendIndParams(1595, b->GetData()->tItemNum());
  cellui::tRect size = bounds;
  // Fits the window to the rows plus 3 lines, at least 7 high but never beyond the given bounds: 2
  // rows give 5, raised to 7; 30 rows in bounds 20 high give 20. The width is at least 23, again
  // within the bounds.
  const int height = std::min<int>(b->Limit.Y + 3, bounds.B.Y - bounds.A.Y);
  size.B.Y = int16_t(size.A.Y + std::max(height, 7));
  size.B.Y = std::min<int16_t>(size.B.Y, bounds.B.Y);
  size.B.X = int16_t(size.A.X + std::min<int>(std::max<int>(b->Limit.X + 2, 23), width));
  w->Locate(size);
  b->InitTop();
  b->Select();
  return window.release();
}

}  // namespace browsers

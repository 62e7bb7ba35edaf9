// Browser preparation from stored descriptions.
#include "browsers/prep_brw.h"

#include "browsers/value_list.h"

#include <algorithm>
#include <set>
#include <typeinfo>
#include <vector>

#include "browsers/dyn_browser.h"
#include "core/case_tables.h"
#include "core/embedded_resources.h"
#include "core/owned.h"
#include "core/short_strings.h"
#include "project/project.h"

namespace browsers {

VT_DEFINE_CLASS(tShowListItem, core::tSObject, int16_t(45809))
VT_DEFINE_CLASS(tPrepBrwInfo, core::tSObject, int16_t(45810))

namespace {

// Field specific bits of showing.
constexpr uint32_t kSpecHidden = 0x8, kSpecShown = 0x4;
constexpr uint8_t kWindowFitsBrowser = 2;

// Copies the strings out, so the callers need no test for a missing list. The copy goes by the
// counted length, which keeps a zero byte inside a string; the titles rely on that.
std::vector<std::string> Texts(core::tStringCollection* c) {
  std::vector<std::string> out;
  if (c == nullptr) return out;
  for (int i = 0; i < c->Count(); ++i)
    out.emplace_back(core::ShortStrView(static_cast<core::PString>(c->At(i))));
  return out;
}

template <class T>
T* LoadOptional(core::tStream& s) {
  // The owner holds the object until its class is known, so an object of the wrong class is freed
  // when the error is thrown. A stored null is valid and comes back as null.
  core::Owned<core::tSObject> read(s.Get());
  if (read == nullptr) return nullptr;
  auto* typed = dynamic_cast<T*>(read.get());
  if (typed == nullptr) s.RaiseException(core::stReadError, 0);
  read.release();
  return typed;
}

// The field of the record named so in the table `data` (any table when empty); 0 when none.
int FieldOf(dblayer::tIARecord* rec, std::string_view data, std::string_view name) {
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    if (dblayer::NameCompare(rec->FieldName(n), name) != 0) continue;
    // After a join two tables may each bring a field of the same name; the name of the table the
    // field came from tells them apart.
    if (!data.empty() && dblayer::NameCompare(rec->GetOwnRecFromNum(n)->DataFName(), data) != 0)
      continue;
    return n;
  }
  return 0;
}

bool Prepared(tZnBrowser* browser) {
  core::Owned<core::tStringArray> names(browser->GetAttrList());
  if (names == nullptr) return false;
  for (int i = 0; i < names->Count(); ++i)
    if (names->Get(i) == kAttrPrepared) return true;
  return false;
}

}  // namespace

void tShowListItem::Store(core::tStream& s) {
  // Name first, then the width: Load reads in the same order, and the two must change together.
  s.WriteStr(std::string_view(Name));
  s.WriteU8(Width);
}

void tShowListItem::Load(core::tStream& s) {
  s.ReadShortStr(Name);
  Width = s.ReadU8();
}

tPrepBrwInfo::~tPrepBrwInfo() {
  core::DisposeObject(MergeItems);
  core::DisposeObject(Titles);
  core::DisposeObject(ShowItems);
}

void tPrepBrwInfo::Store(core::tStream& s) {
  s.Put(MergeItems);
  s.Put(Titles);
  s.Put(ShowItems);
  s.WriteI32(BlockCursor);
}

void tPrepBrwInfo::Load(core::tStream& s) {
  // Each list goes into its member as soon as it is read, so when a later read fails the
  // destructor still frees the earlier ones. The order is that of Store.
  MergeItems = LoadOptional<core::tStringCollection>(s);
  Titles = LoadOptional<core::tStringCollection>(s);
  ShowItems = LoadOptional<core::tCollection>(s);
  // Show items are show-list items and nothing else: a collection of another kind (strings,
  // records) holds items that are no objects.
  if (ShowItems != nullptr && typeid(*ShowItems) != typeid(core::tCollection))
    s.RaiseException(core::stReadError, 0);
  // PrepareBrowser casts these items without a check, so each one is verified here.
  if (ShowItems != nullptr)
    for (int i = 0; i < ShowItems->Count(); ++i)
      if (dynamic_cast<tShowListItem*>(static_cast<core::TObject*>(ShowItems->At(i))) == nullptr)
        s.RaiseException(core::stReadError, 0);
  BlockCursor = s.ReadI32();
}

std::string QualifiedName(std::string_view qualifier, std::string_view field) {
  if (qualifier.empty()) return std::string(field);
  return std::string(qualifier) + "^" + std::string(field);
}

// Splits at the first "^": "A^B" gives "A" and "B", "A^B^C" gives "A" and "B^C", and a name
// without "^" is all field with an empty qualifier.
void ParseQualifiedName(std::string_view name, std::string& qualifier, std::string& field) {
  const size_t hat = name.find('^');
  if (hat == std::string_view::npos) {
    qualifier.clear();
    field = std::string(name);
    return;
  }
  qualifier = std::string(name.substr(0, hat));
  field = std::string(name.substr(hat + 1));
}

// The caller owns the result. A resource of another class is freed here and answered as null, like
// a missing one.
tPrepBrwInfo* GetPrepBrwItem(std::string_view name) {
  const std::string key = std::string(kPrepBrwPrefix) + std::string(name);
  core::Owned<core::tSObject> object(core::Get(core::kMainInstance, key, false));
  auto* info = dynamic_cast<tPrepBrwInfo*>(object.get());
  if (info != nullptr) object.release();
  return info;
}

bool tZnValueListBrowser::PrepareAs(std::string_view name) {
  return PrepareBrowserAs(Browser(), name);
}

bool IsBrowserPrepared(tZnBrowser* browser) { return browser != nullptr && Prepared(browser); }

bool PrepareBrowserAs(tZnBrowser* browser, std::string_view name) {
  if (browser == nullptr || IsBrowserPrepared(browser)) return false;
  core::Owned<tPrepBrwInfo> info(GetPrepBrwItem(name));
  if (info == nullptr) return false;
  PrepareBrowser(browser, *info);
  return true;
}

// The order matters: joins come first because titles and columns are looked up among the joined
// fields, and the size comes after the columns and the line limit it is computed from. Without a
// table nothing is done and the browser is not marked, so it can be prepared later.
void PrepareBrowser(tZnBrowser* browser, tPrepBrwInfo& info) {
  dblayer::tTable* table = browser->GetData();
  if (table == nullptr || table->Rec() == nullptr) return;
  // A table that already has joins keeps them and its columns; titles, block cursor and window
  // size are still applied.
  const bool joined_before = table->HasSubjectsTable();
  bool joined = false;
  if (!joined_before) {
    // Aliases of the joins made here; a table joined under an alias once is not joined again.
    std::set<std::string> done;
    std::vector<std::pair<std::string, std::string>> aliases;  // alias, table
    for (const std::string& item : Texts(info.MergeItems)) {
      // An item reads "owner^field~joinfield^table:alias". "K^Code~Id^Cities:C" joins Cities as C,
      // matching its Id with Code of the table known as K. In the short form "Code~Cities" the
      // join field comes out empty and is taken to be Code as well.
      const size_t tilde = item.find('~');
      if (tilde == std::string::npos) continue;
      std::string qualifier, field, join_field, right;
      ParseQualifiedName(item.substr(0, tilde), qualifier, field);
      ParseQualifiedName(item.substr(tilde + 1), join_field, right);
      // ParseQualifiedName puts the part before "^" first: the join field.
      std::string join_table = right, alias;
      const size_t colon = right.find(':');
      if (colon != std::string::npos) {
        join_table = right.substr(0, colon);
        alias = right.substr(colon + 1);
      }
      if (join_field.empty()) join_field = field;
      if (field.empty() || join_table.empty()) continue;
      // Table and alias together make the key, so "CITIES:A" and "CITIES:B" are two joins, while a
      // repeat of either is skipped.
      const std::string key = core::UpperCase(join_table) + ":" + core::UpperCase(alias);
      if (done.count(key) != 0) continue;
      // Only tables the session may use are joined.
      if (!SubAccessible(join_table)) continue;
      // The qualifier names a table joined before, by its alias or its name.
      std::string owner_data;
      if (!qualifier.empty()) {
        owner_data = qualifier;
        for (const auto& [a, t] : aliases)
          if (dblayer::NameCompare(a, qualifier) == 0) owner_data = t;
      }
      // Without a qualifier the join starts from the browser's own table; with one, the owner must
      // be among the tables merged so far, so items have to follow the joins they build on.
      dblayer::tTable* owner = table;
      if (!owner_data.empty()) {
        owner = nullptr;
        for (dblayer::tTable* t : table->MergedTables())
          if (dblayer::NameCompare(t->DataFName(), owner_data) == 0) owner = t;
        if (owner == nullptr) continue;
      }
      if (FieldOf(owner->OwnPIRec(), "", field) == 0) continue;
      dblayer::tAHandler* handler = table->Handler();
      if (handler == nullptr) continue;
      try {
        if (handler->MergePrimitive(owner, field, join_table, join_field) == nullptr) continue;
      } catch (const core::Exception&) {
        // A join that cannot be made leaves the data as it was.
        continue;
      }
      // Recorded after success, so a failed item does not block a later one with the same table
      // and alias.
      done.insert(key);
      if (!alias.empty()) aliases.emplace_back(alias, join_table);
      joined = true;
    }
    // One renewal after all joins makes the browser take up the widened data.
    if (joined) browser->SetData(table);
  }
  // Fetched after the joins, so that the lookups below see the joined fields.
  dblayer::tIARecord* rec = table->Rec();
  for (const std::string& item : Texts(info.Titles)) {
    // A title item is the field name, a zero byte and the title; one without the zero byte is
    // ignored.
    const size_t nul = item.find('\0');
    if (nul == std::string::npos) continue;
    const int field = FieldOf(rec, "", item.substr(0, nul));
    if (field > 0) browser->SetColName(uint16_t(field), item.substr(nul + 1));
  }
  if (info.ShowItems != nullptr && info.ShowItems->Count() > 0 && !joined_before) {
    std::vector<tBrwColumn> columns;
    for (int i = 0; i < info.ShowItems->Count(); ++i) {
      auto* show = static_cast<tShowListItem*>(static_cast<core::TObject*>(info.ShowItems->At(i)));
      std::string qualifier, name;
      ParseQualifiedName(show->Name, qualifier, name);
      const int field = FieldOf(rec, qualifier, name);
      // A field may be absent because its join was skipped above; its column is then left out.
      if (field == 0) continue;
      if (show->Width > 0) rec->SetFullSize(field, show->Width);
      columns.push_back({uint16_t(field), rec->GetFieldDecimals(field)});
    }
    // When none of the listed fields exists the old columns stay, rather than a browser with none.
    if (!columns.empty()) {
      HideFields(rec);
      for (const tBrwColumn& c : columns)
        rec->SetSpecific(c.Field, (rec->FieldSpecific(c.Field) & ~kSpecHidden) | kSpecShown);
      browser->Columns = std::move(columns);
      // The new list may be shorter than the old one, so the cursor is brought back to an existing
      // column.
      browser->ColCursor = int16_t(std::min<int>(browser->ColCursor, browser->ColCount()));
      browser->TopLine = 1;
      browser->SetLimit_FromData();
    }
  }
  SetBlockCursor(browser, std::max(info.BlockCursor, 0));
  ResetWindowSize(browser);
  browser->AddAttr(kAttrPrepared);
}

void ResetWindowSize(tZnBrowser* browser) {
  auto* w = dynamic_cast<cellui::tWindow*>(browser->Owner);
  cellui::tGroup* desk = w != nullptr ? w->Owner : nullptr;
  if (w == nullptr || desk == nullptr || (w->Flags & kWindowFitsBrowser) == 0) return;
  cellui::tRect r;
  w->GetBounds(r);
  const int room_down = desk->Height - r.A.Y, room_right = desk->Width - r.A.X;
  // Three rows are added to the lines: 10 lines want 13 rows, but with 8 rows left below the
  // window's top the height is 8.
  int height = std::min<int>(browser->Limit.Y + 3, room_down);
  if (browser->GetData() == nullptr || browser->GetData()->WhatData() != 2)
    height = std::max(height, 7);
  // The upper bound is raised to 23 because clamp needs its bounds in order. With 15 columns of
  // room it yields 23, and the min below brings that down to 15.
  const int width = std::clamp<int>(browser->Width + 2, 23, std::max(room_right, 23));
  r.B.Y = int16_t(r.A.Y + height);
  r.B.X = int16_t(r.A.X + std::min(width, room_right));
  w->Locate(r);
}

void SetBlockCursor(tZnBrowser* browser, int32_t mode) {
  core::tMessage m;
  m.MessageId = kMsgSetBlockCursor;
  // The message carries the address of the parameter, which is valid just until this function
  // returns; a receiver must not keep it.
  m.Extra = &mode;
  browser->Dispatch(m);
}

void HideFields(dblayer::tIARecord* record) {
  if (record == nullptr) return;
  for (int n = 1; n <= record->FieldNum(); ++n)
    record->SetSpecific(n, (record->FieldSpecific(n) | kSpecHidden) & ~kSpecShown);
}

bool EnableChangeRec(dblayer::tIARecord* record, int operation) {
  // Allowed starts at 1, so a change is permitted unless a handler of the event clears it.
  tEvent_EnableChangeRec data{record, operation, 1};
  core::SendEvent(core::GetAppEventList(), kEvEnableChangeRec, &data);
  return data.Allowed != 0;
}

bool SubAccessible(std::string_view table) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return false;
  dblayer::TSubSchema* sub = db->Schema()->FindSubSchemaAddr(core::UpperCase(table));
  // The session's level as the record browsers know it (the login's unless replaced).
  const uint8_t level = DynBrowserServices().AccessLevel ? DynBrowserServices().AccessLevel() : 0;
  // A lower session level reaches more: a table of level 3 is open to sessions of level 3 and
  // below, not to level 4. An unknown table is refused.
  return sub != nullptr && sub->GetSubSchemaAccessLevel() >= level;
}

}  // namespace browsers

// brwtool's record windows, their restrictions, links and the saved desktop.
#include "tools/brwtool/record_windows.h"

#include <cstdlib>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "dialogs/desktop_file.h"
#include "project/project.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"

namespace brwtool {

namespace {

// Filled by StartRecordSession and read later by the DatabaseName callback. That lambda captures
// nothing, so the name has to outlive the call at namespace scope.
std::string g_database;
// The desktop file named could not be read: the run ends, and the file stays as it was.
bool g_desktop_refused = false;

// Narrowing to a byte loses nothing: ParseRecordOption refuses levels above 255, and
// StartRecordSession installs this function only for a level that is not negative.
uint8_t ToolLevel() { return uint8_t(RecordOptions().level); }

// The cap of three digits keeps the atoi calls that follow far from overflow. Callers still check
// their own upper limit, since 999 passes here.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 3 && s.find_first_not_of("0123456789") == std::string::npos;
}

// "TABLE.FIELD=rest" split; false when it is not of that form.
bool SplitSpec(const std::string& spec, std::string& table, std::string& field, std::string& rest) {
  const size_t dot = spec.find('.'), eq = spec.find('=');
  // All three parts must be non-empty and the first dot must come before the first equals sign. In
  // "AB.CD=7" the dot is at 2 and the sign at 5, which gives "AB", "CD" and "7"; "AB.=7" and
  // "AB.CD=" are refused.
  if (dot == std::string::npos || eq == std::string::npos || dot > eq || dot == 0 ||
      eq == dot + 1 || eq + 1 >= spec.size())
    return false;
  table = core::Utf8ToOem(spec.substr(0, dot));
  field = core::Utf8ToOem(spec.substr(dot + 1, eq - dot - 1));
  rest = core::Utf8ToOem(spec.substr(eq + 1));
  return true;
}

// Answers the first record browser directly inside the window, or null when the window is null, is
// not a group or holds none.
browsers::tZnSBrowser* BrowserOf(cellui::tView* window) {
  auto* g = dynamic_cast<cellui::tGroup*>(window);
  for (cellui::tView* v = g != nullptr ? g->First() : nullptr; v != nullptr; v = v->NextView()) {
    if (auto* b = dynamic_cast<browsers::tZnSBrowser*>(v)) return b;
    // The walk ends after Last has been looked at, and does not count on NextView giving null
    // there.
    if (v == g->Last) break;
  }
  return nullptr;
}

// The first match in the desktop's order wins, so with two windows on one table a restriction or
// link reaches only one of them. Browsers without data are passed over.
browsers::tZnSBrowser* BrowserOfTable(const std::string& table) {
  cellui::tGroup* desk = cellui::Desktop();
  for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView()) {
    browsers::tZnSBrowser* b = BrowserOf(v);
    if (b != nullptr && b->GetData() != nullptr &&
        dblayer::NameCompare(b->GetData()->DataFName(), table) == 0)
      return b;
    if (v == desk->Last) break;
  }
  return nullptr;
}

}  // namespace

tRecordOptions& RecordOptions() {
  static tRecordOptions options;
  return options;
}

// The option's name is matched in upper case, but its value is cut from the argument as typed.
// False means either a foreign option or a malformed value; the caller then offers it to the
// screen options and at last reports it as unknown.
bool ParseRecordOption(const std::string& arg, const std::string& upper) {
  tRecordOptions& o = RecordOptions();
  if (upper == "/RECORDS") {
    o.records = true;
  } else if (upper == "/MARKS") {
    o.marks = true;
  } else if (upper == "/SAVESEL") {
    o.saved_selections = true;
  } else if (upper.rfind("/DESKTOP:", 0) == 0 && arg.size() > 9) {
    o.desktop = arg.substr(9);
  } else if (upper.rfind("/LEVEL:", 0) == 0 && AllDigits(arg.substr(7)) &&
             std::atoi(arg.c_str() + 7) <= 255) {
    o.level = std::atoi(arg.c_str() + 7);
  } else if (upper.rfind("/DENY:", 0) == 0 && arg.size() > 6) {
    std::string rest = arg.substr(6);
    // The bound is inclusive so that an empty last entry is seen and refused: "0,8" gives 0 and 8,
    // while "0," fails on the empty text after the comma.
    for (size_t at = 0; at <= rest.size();) {
      const size_t comma = std::min(rest.find(',', at), rest.size());
      const std::string entry = rest.substr(at, comma - at);
      if (!AllDigits(entry) || std::atoi(entry.c_str()) >= project::kItemRightsCount) return false;
      o.denied.push_back(std::atoi(entry.c_str()));
      at = comma + 1;
    }
  } else if (upper.rfind("/RESTRICT:", 0) == 0) {
    std::string t, f, v;
    // The split only checks the form here. The text is kept whole and split again in
    // OpenRecordWindows, which therefore ignores the result.
    if (!SplitSpec(arg.substr(10), t, f, v)) return false;
    o.restrict_.push_back(arg.substr(10));
  } else if (upper.rfind("/LINK:", 0) == 0) {
    std::string t, f, p;
    if (!SplitSpec(arg.substr(6), t, f, p)) return false;
    o.links.push_back(arg.substr(6));
  } else {
    return false;
  }
  // A desktop file implies record windows, because the application looks at the desktop only in
  // that mode.
  o.records = o.records || !o.desktop.empty();
  return true;
}

void StartRecordSession(const std::string& database_name) {
  tRecordOptions& o = RecordOptions();
  // The index is in range because parsing refused entries of kItemRightsCount and above.
  for (int entry : o.denied) project::CurrentItemRights()[size_t(entry)] = 0;
  if (o.level >= 0) browsers::DynBrowserServices().AccessLevel = ToolLevel;
  g_database = database_name;
  dialogs::DesktopServices().DatabaseName = [] { return g_database; };
}

// True tells the caller not to open the tables, so the restrictions, links and marks that
// OpenRecordWindows applies are not applied to a restored desktop.
bool RestoreDesktop() {
  const tRecordOptions& o = RecordOptions();
  if (o.desktop.empty() || !core::FileExists(core::Utf8ToOem(o.desktop))) return false;
  try {
    dialogs::LoadDesktopFromFile(core::Utf8ToOem(o.desktop));
  } catch (...) {
    g_desktop_refused = true;
    throw;
  }
  return true;
}

void OpenRecordWindows(dblayer::TSubd* db, const std::vector<std::string>& tables) {
  cellui::tRect desk;
  cellui::Desktop()->GetExtent(desk);
  // The windows share the desktop's height, the first on top.
  const int count = int(tables.size());
  // Three tables on 24 rows get 8 rows each; with five, 24 / 5 = 4 is raised to 7. The inner max
  // avoids a division by zero for an empty list.
  const int16_t height = int16_t(std::max<int>(desk.B.Y / std::max(count, 1), 7));
  // Goes backwards so that the first table's window is inserted last, while its number stays 1.
  for (int i = count - 1; i >= 0; --i) {
    const std::string& name = tables[size_t(i)];
    dblayer::TSubSchema* sub = db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name));
    if (sub == nullptr)
      core::RaiseLogged(core::Format("Не найден описатель таблицы \"%s\".", name.c_str()));
    const cellui::tRect r{{0, int16_t(i * height)}, {desk.B.X, int16_t((i + 1) * height)}};
    cellui::tWindow* w = browsers::GetZnSBrWindow(r, std::string(sub->GetSubSchemaTitle()),
                                                  int16_t(i + 1),
                                                  db->SubSchemaOpen(name)->GetNotVirtTable());
    if (w != nullptr) cellui::Desktop()->Insert(w);
  }
  const tRecordOptions& o = RecordOptions();
  // Restrictions and links come after all windows are inserted, since BrowserOfTable finds a table
  // only through its window on the desktop. A table without one ends in an exception.
  for (const std::string& spec : o.restrict_) {
    std::string table, field, value;
    SplitSpec(spec, table, field, value);
    browsers::tZnSBrowser* b = BrowserOfTable(table);
    if (b == nullptr) core::RaiseLogged(core::Format("Нет окна таблицы \"%s\".", table.c_str()));
    requests::tRootReq* r = requests::NewRootReq(b->GetData()->Handler()->Schema(), 0);
    requests::nNewRequest(r, requests::kOpEqual, table,
                          {requests::tReqValue::Of(requests::kArgInteger, std::atoi(value.c_str()))},
                          field);
    b->SetUserRestriction(r);
  }
  for (const std::string& spec : o.links) {
    std::string table, field, provider;
    SplitSpec(spec, table, field, provider);
    browsers::tZnSBrowser* b = BrowserOfTable(table);
    browsers::tZnSBrowser* p = BrowserOfTable(provider);
    // When both windows are absent, the message names the restricted table, not the provider.
    if (b == nullptr || p == nullptr)
      core::RaiseLogged(core::Format("Нет окна таблицы \"%s\".", (b == nullptr ? table : provider).c_str()));
    b->RestrictToProvider(p, field);
  }
  if (o.marks || o.saved_selections) {
    cellui::tGroup* d = cellui::Desktop();
    for (cellui::tView* v = d->First(); v != nullptr; v = v->NextView()) {
      browsers::tZnSBrowser* b = BrowserOf(v);
      if (b != nullptr && o.marks) b->StartMark(nullptr);
      // The store lies in the folder SAVESEL of the directory the program started in.
      if (b != nullptr && o.saved_selections) browsers::BrwInstallSaveSelect(b);
      if (v == d->Last) break;
    }
  }
}

void SaveDesktop() {
  const tRecordOptions& o = RecordOptions();
  // Without a desktop option nothing is written.
  if (!o.desktop.empty() && !g_desktop_refused) dialogs::SaveDesktopToFile(core::Utf8ToOem(o.desktop));
}

}  // namespace brwtool

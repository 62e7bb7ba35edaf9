// dbltool open: records by key (get), link paths in a file (transinfo-write, transinfo-read),
// the access statistics (stat) and selections by date (by-date) and by the keys of another
// table (keyin), so that tests can drive them from another program.
#include <algorithm>
#include <vector>

#include "core/file_streams.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "dblayer/dblayer.h"
#include "tools/dbltool/commands.h"
#include "tools/dbltool/session.h"

namespace dbltool {

using namespace dblayer;

namespace {

// "TABLE:IN:OUT" with field names, either may be empty.
std::string StepText(const TransStep& step) {
  // Steps count fields from 1 and the lookup from 0, hence n - 1. A number below 1 means no field
  // and gives empty text, and an alias is preferred to the field's own name.
  auto name = [&](int n) -> std::string {
    if (step.table == nullptr || n < 1) return {};
    tpSubSchemaField* f = step.table->FindFieldIndexSub(n - 1);
    if (f == nullptr) return {};
    if (!f->GetAliasName().empty()) return std::string(f->GetAliasName());
    return f->SchemaField() != nullptr ? std::string(f->SchemaField()->GetFieldName()) : "";
  };
  const std::string table = step.table != nullptr ? std::string(step.table->GetSubSchemaName()) : "";
  return table + ":" + name(step.incoming) + ":" + name(step.outgoing);
}

// The cast holds only for the invalid notice, so this handler must not be installed for another
// event.
void PrintNotice(core::tEventCall& call) {
  Print("invalid: " + static_cast<tEvent_NotifyInvalid*>(call.Data)->Reason);
}

void WritePath(TSubd* db, const std::string& file, const std::vector<std::string>& steps) {
  PTransInfo path = NewTransInfo(static_cast<int>(steps.size()));
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string s = Arg(steps[i]);
    // Without a first colon the second search starts at npos and finds nothing. In "T:A:B" the
    // colons are at 1 and 3, so the incoming name is "A" and the outgoing name is "B".
    const size_t a = s.find(':'), b = s.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos)
      throw std::runtime_error("TABLE:IN:OUT expected: " + steps[i]);
    TSubSchema* t = db->Schema()->FindSubSchemaAddr(FoldName(s.substr(0, a)));
    if (t == nullptr) throw std::runtime_error("no table " + steps[i]);
    const std::string in = s.substr(a + 1, b - a - 1), out = s.substr(b + 1);
    path->steps[i].table = t;
    // An empty name is stored as -1, which StepText shows as empty again, so a path written and
    // read back keeps its form.
    path->steps[i].incoming = static_cast<int16_t>(in.empty() ? -1 : t->FindField(in));
    path->steps[i].outgoing = static_cast<int16_t>(out.empty() ? -1 : t->FindField(out));
  }
  // The file is created only after every step has been resolved. A malformed step or an unknown
  // table throws earlier and leaves an existing file untouched.
  core::tDosStream s(file, core::kStreamCreateMode);
  WriteTransInfo(s, path.get());
  Print("written " + std::to_string(s.GetSize()));
}

void ReadPath(const std::string& file) {
  core::tDosStream s(file, core::kShareDenyNone);
  // The handler has to be in place before the read, since the notices are raised during it. Their
  // lines therefore come before the result line.
  core::InstallEventHandler(&s, kEvNotifyInvalid, core::Proc2EventHandler(PrintNotice));
  PTransInfo path;
  const bool ok = ReadTransInfo(s, path);
  // Success and the presence of a path are separate: a successful read without a path prints "path
  // none", and a failed one still lists the steps if a path was returned.
  std::string text = ok ? "path" : "failed";
  if (path)
    for (const TransStep& step : path->steps) text += " " + StepText(step);
  else if (ok)
    text += " none";
  Print(text);
}

void StatCommand(const std::string& what) {
  // The hooks send the statistics' messages and files to this program's output. They are set
  // before the action is chosen, because the action may call them, and stay in force while
  // `printed` lives.
  tDBStatHooks hooks;
  hooks.message = [](const std::string& text) { Print(text); };
  hooks.view_file = [](const std::string& file) {
    core::tDosStream s(file, core::kShareDenyNone);
    std::string text(static_cast<size_t>(s.GetSize()), '\0');
    // An empty file skips the read and prints an empty line.
    if (!text.empty()) s.ReadRaw(text.data(), text.size());
    Print(text);
  };
  core::ScopedHook<&SetDBStatHooks> printed(hooks);
  if (what == "start") {
    DBStatAction(kCmDBStatStart);
  } else if (what == "stop") {
    DBStatAction(kCmDBStatStop);
  } else if (what == "clear") {
    DBStatAction(kCmDBStatClear);
  } else if (what == "report") {
    DBStatAction(kKeyShowSinceStart);
  } else if (what == "show") {
    // The show action runs before the STAT table is opened and its rows are listed.
    DBStatAction(kCmDBStatShow);
    tTable* stat = StatDataBase() != nullptr ? StatDataBase()->GetSubTable("STAT") : nullptr;
    if (stat == nullptr) throw std::runtime_error("no statistics");
    // The table object is owned here, so it is freed even if reading a row throws.
    core::Owned<tTable> free(stat);
    for (int32_t i = 1; i <= stat->tItemNum(); ++i) {
      stat->ItemGet(i);
      tIARecord& r = *stat->Rec();
      // The table, then the session counters that are not zero.
      std::string text = "stat " + FieldText(r, r.FieldFromNameE("Таблица"));
      // The counters run from this field to the last one, so the loop depends on the field order
      // of the STAT table. Fields of type ftDouble are left out, and zero is recognised by its
      // text "0".
      const int session = r.FieldFromNameE("СКолОткАсс");
      for (int n = session; n <= r.FieldNum(); ++n) {
        if (r.FieldType(n) == ftDouble) continue;
        const std::string value = FieldText(r, n);
        if (value != "0") text += " " + r.FieldName(n) + "=" + value;
      }
      Print(text);
    }
    Print("stat rows " + std::to_string(stat->tItemNum()));
  } else {
    throw std::runtime_error("stat start|stop|clear|show|report");
  }
}

// by-date T CODE D1 [D2] [--subtables]: bounds as DAY or DAY:SECONDS (day numbers); every
// moment pair is chosen.
void SelectByDate(TSubd* db, const std::string& name, const std::vector<std::string>& rest,
                  bool subtables) {
  // "45000:3600" gives day 45000 and 3600 seconds; "45000" alone gives 0 seconds. The day is kept
  // in 16 bits, so numbers above 65535 wrap, and text that doesn't start with a number throws.
  auto bound = [](const std::string& text, uint16_t& day, int32_t& time) {
    const size_t colon = text.find(':');
    day = static_cast<uint16_t>(std::stoul(text.substr(0, colon)));
    time = colon == std::string::npos ? 0 : std::stoi(text.substr(colon + 1));
  };
  uint16_t d1 = 0, d2 = 0;
  int32_t t1 = 0, t2 = 0;
  bound(rest[1], d1, t1);
  // The code is the first word, so three words mean that D2 was given. Without it the second bound
  // stays 0:0.
  if (rest.size() == 3) bound(rest[2], d2, t2);
  tTable* table = db->GetSubTable(name);
  if (table == nullptr) throw std::runtime_error("no table " + name);
  core::Owned<tTable> free(table);
  // The selection is made in the table object itself, so its record count afterwards is the number
  // chosen. The moment kinds are joined as flags.
  const bool ok = SelectByDateTime(dynamic_cast<TTabSelect1*>(table), std::stoi(rest[0]),
                                   kMomentChange | kMomentEntry | kMomentReceipt, d1, t1, d2, t2,
                                   subtables);
  Print(std::string(ok ? "selected " : "unchanged ") + std::to_string(table->tItemNum()));
}

}  // namespace

// The key value is given as the field's text.
bool Session::Get(const std::string& name, const Args& rest) {
  TSubSchema* table = GetTableDescr(db_, name);
  if (table == nullptr) throw std::runtime_error("no table " + name);
  // This empty record only turns the typed text into the key's stored bytes: the text is set as a
  // field and the field is read back raw into a buffer of its length.
  tSimTable* buffer = GetDBRecord(table);
  core::Owned<tSimTable> free_buffer(buffer);
  tIARecord& key = *buffer->Rec();
  const std::string field = Arg(rest[0]);
  SetFieldText(key, rest[0] + "=" + rest[1]);
  std::vector<uint8_t> value(key.FieldLen(key.FieldFromNameE(field)), 0);
  key.GetField(key.FieldFromNameE(field), value.data());
  tSimTable* record = nullptr;
  // The record comes back through the last argument and is owned here from then on; the return
  // value is its number.
  const int32_t number = GetRecByKeyE(db_, name, field, value.data(), record);
  core::Owned<tSimTable> free(record);
  std::string text = "found " + std::to_string(number);
  tIARecord& r = *record->Rec();
  for (int n = 1; n <= r.FieldNum(); ++n) text += " " + r.FieldName(n) + "=" + FieldText(r, n);
  Print(text);
  return true;
}

// For this verb and transinfo-read the first word is a file path, not a table name, and the
// remaining words are the steps.
bool Session::TransInfoWrite(const std::string& file, const Args& rest) {
  WritePath(db_, file, rest);
  return true;
}

bool Session::TransInfoRead(const std::string& file, const Args&) {
  ReadPath(file);
  return true;
}

bool Session::ByDate(const std::string& name, const Args& rest) {
  // The option is taken off before the bounds are counted. In "1 45000 --subtables" it would
  // otherwise pass for D2 and fail as a number.
  if (!rest.empty() && rest.back() == "--subtables" && (rest.size() == 3 || rest.size() == 4)) {
    SelectByDate(db_, name, Args(rest.begin(), rest.end() - 1), true);
    return true;
  }
  if (rest.size() != 2 && rest.size() != 3) return false;
  SelectByDate(db_, name, rest, false);
  return true;
}

// keyin A B F[;F...] [--by-year] [--no-prefilter]
bool Session::KeyIn(const std::string& name, const Args& rest) {
  tKeyInParams params;
  for (size_t i = 2; i < rest.size(); ++i) {
    if (rest[i] == "--by-year") params.by_year = true;
    else if (rest[i] == "--no-prefilter") params.no_prefilter = true;
    else throw std::runtime_error("unknown option " + rest[i]);
  }
  std::string names = Arg(rest[1]);
  // The field names are passed on as one string separated by zero characters: "A;B" stays three
  // characters long with a zero in the middle. It must travel as std::string, since a C string
  // would end at the first name.
  std::replace(names.begin(), names.end(), ';', '\0');
  tTable* a = db_->GetSubTable(name);
  core::Owned<tTable> free_a(a);
  tTable* b = db_->GetSubTable(Arg(rest[0]));
  core::Owned<tTable> free_b(b);
  // Table A is the one narrowed, by the keys of B, so the count printed is that of A.
  SelectKeyIn(dynamic_cast<TTabSelect1*>(a), dynamic_cast<TTabSelect1*>(b), names, params);
  Print("selected " + std::to_string(a->tItemNum()));
  return true;
}

// The first word is the action here, not a table, and any further words are ignored.
bool Session::Stat(const std::string& what, const Args&) {
  StatCommand(what);
  return true;
}

}  // namespace dbltool

// dbltool open: the engine started shared for a database that is then opened as the program's
// main database; commands on standard input create tables, add, change and list records in
// transactions, so that tests can play a second program working with the same tables.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "core/file_streams.h"
#include "core/format.h"
#include "dblayer/dblayer.h"
#include "engine/seams.h"
#include "core/date_pictures.h"
#include "dblayer/value_convert.h"
#include "platform/testing/crash_steps.h"
#include "tools/dbltool/commands.h"

namespace dbltool {

using namespace dblayer;

namespace {

// A whole number in decimal or 0x hexadecimal; anything else is refused, not read in part.
long WholeNumber(const std::string& value, const std::string& pair) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 0);
  if (value.empty() || end == nullptr || *end != 0) throw std::runtime_error("not a whole number: " + pair);
  return v;
}

}  // namespace

void SetFieldText(tIARecord& r, const std::string& pair) {
  const size_t eq = pair.find('=');
  if (eq == std::string::npos) throw std::runtime_error("KEY=VALUE expected: " + pair);
  const std::string key = Arg(pair.substr(0, eq)), value = Arg(pair.substr(eq + 1));
  const int n = r.FieldFromNameE(key);
  switch (r.FieldType(n)) {
    case ftAsciz:
    case ftString: r.SetAsStringByNumber(n, value); break;
    case ftBoolean: {
      const uint8_t b = value == "1" || value == "true" ? 1 : 0;
      r.SetField(n, &b);
      break;
    }
    case ftCode: {
      // Levels as 1.2.3.
      std::vector<uint8_t> code(r.FieldLen(n) + 1, 0);
      size_t i = 0;
      for (const char* p = value.c_str(); *p != 0 && i < code.size() - 1; ++i) {
        char* end = nullptr;
        code[i] = static_cast<uint8_t>(std::strtoul(p, &end, 10));
        p = *end == '.' ? end + 1 : end;
      }
      r.SetField(n, code.data());
      break;
    }
    case ftDate: {
      // A date as people write it (01.02.2024, 01/02/2024) or a day number; never a date
      // read as its first number.
      if (value.find_first_of("./") == std::string::npos) {
        r.SetAsIntegerByNumber(n, static_cast<int32_t>(WholeNumber(value, pair)));
        break;
      }
      std::string text = value;
      std::replace(text.begin(), text.end(), '.', '/');
      const uint16_t day = core::DateStringToDate("dd/mm/yyyy", text);
      if (day == 0xFFFF || std::count(text.begin(), text.end(), '/') != 2)
        throw std::runtime_error("not a date (dd.mm.yyyy or a day number): " + pair);
      r.SetField(n, &day);
      break;
    }
    case ftSingle:
    case ftReal:
    case ftComp:
    case ftDouble:
    case ftExtended: {
      char* end = nullptr;
      const long double x = std::strtold(value.c_str(), &end);
      if (value.empty() || end == nullptr || *end != 0) throw std::runtime_error("not a number: " + pair);
      std::vector<uint8_t> bytes(std::max<size_t>(r.FieldLen(n), 16), 0);
      if (!NumericConvert(&x, ftExtended, bytes.data(), r.FieldType(n)))
        throw std::runtime_error("out of the field's range: " + pair);
      r.SetField(n, bytes.data());
      break;
    }
    default: r.SetAsIntegerByNumber(n, static_cast<int32_t>(WholeNumber(value, pair)));
  }
}

std::string FieldText(tIARecord& r, int n) {
  switch (r.FieldType(n)) {
    case ftAsciz:
    case ftString: {
      std::string text = r.GetAsStringByNumber(n);
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    }
    case ftBoolean: return std::to_string(r.GetAsBooleanByNumber(n));
    case ftSingle:
    case ftReal:
    case ftComp:
    case ftDouble:
    case ftExtended: {
      std::string text = r.FieldToStr(n);
      text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    }
    default: return std::to_string(r.GetAsIntegerByNumber(n));
  }
}

namespace {

std::optional<platform::CrashSteps> g_crash;

// The time-out of a put's transaction, in the transaction manager's quanta.
constexpr uint32_t kChangeTimeOut = 30;

// A step of this program's own between a put and the store of its record.
void Step(const char* step) {
  if (g_crash) g_crash->Step(step);
}

// The session's table objects, one per table name, freed before the leak report.
class Session {
 public:
  explicit Session(TSubd* db) : db_(db), sab_(db) {}
  ~Session() {
    SetQuestionRoutine(nullptr);
    for (auto& [name, table] : tables_) core::DisposeObject(table);
  }

  tTable* Table(const std::string& name) {
    tTable*& t = tables_[FoldName(name)];
    if (t == nullptr) t = db_->GetSubTable(name);
    if (t == nullptr) throw std::runtime_error("no table object for " + name);
    return t;
  }
  tTabSelect& Selection(const std::string& name) {
    auto* t = dynamic_cast<tTabSelect*>(Table(name));
    if (t == nullptr) throw std::runtime_error("not a selection table: " + name);
    return *t;
  }
  // The field's stored value of the text; a 32-bit number for a position or a record number.
  // Field and text as typed (UTF-8).
  static std::vector<uint8_t> Value(tTabSelect& t, const std::string& field, const std::string& text) {
    tIARecord& r = *t.Rec();
    const int n = t.GetExistFieldFN(Arg(field));
    if (n <= 0) {
      const auto v = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0));
      std::vector<uint8_t> bytes(4);
      for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
      return bytes;
    }
    SetFieldText(r, field + "=" + text);
    std::vector<uint8_t> bytes(r.FieldLen(n) + 1, 0);
    r.GetField(n, bytes.data());
    return bytes;
  }
  tBinDataDef& BinData(const std::string& name) {
    TSubSchema& table = Description(name);
    if (!SubContainsBinData(table)) throw std::runtime_error("no binary data in " + name);
    if (tBinDataDef* prepared = GetBinDataDef(&table)) return *prepared;
    core::Owned<tBinDataDef>& def = bin_data_[FoldName(name)];
    if (def == nullptr) def.reset(new tBinDataDef(&table));
    return *def;
  }
  TSubSchema& Description(const std::string& name) {
    TSubSchema* s = db_->Schema()->FindSubSchemaAddr(FoldName(name));
    if (s == nullptr) core::Raise(EDBException(1, name));
    return *s;
  }

  // One command line; false ends the session.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string verb, name;
    in >> verb >> name;
    std::vector<std::string> rest;
    for (std::string w; in >> w;) rest.push_back(w);
    const std::string table_name = Arg(name);
    if (verb == "quit") return false;
    if (verb == "create") {
      const int code = CreateTable(true, Description(table_name));
      Print(code < 0 ? core::Format("create failed %d", code) : "created " + table_name);
    } else if (verb == "add") {
      tTable* t = Table(table_name);
      tSimTable* change = t->CreateChangeTab(0);
      Finally free{change};
      for (const std::string& pair : rest) SetFieldText(*change->Rec(), pair);
      Print("added " + std::to_string(t->AddSimDomain(change)));
    } else if (verb == "change" && !rest.empty()) {
      tTable* t = Table(table_name);
      const int32_t position = std::atoi(rest[0].c_str());
      tSimTable* change = t->CreateChangeTab(position);
      Finally free{change};
      for (size_t i = 1; i < rest.size(); ++i) SetFieldText(*change->Rec(), rest[i]);
      t->EditSimDomain(change, position);
      Print("changed " + std::to_string(position));
    } else if (verb == "list") {
      tTable* t = Table(table_name);
      tIARecord& r = *t->Rec();
      const int32_t count = t->tItemNum();
      for (int32_t i = 1; i <= count; ++i) {
        t->ItemGet(i);
        std::string text = std::to_string(i);
        if (rest.empty())
          for (int n = 1; n <= r.FieldNum(); ++n) text += " " + r.FieldName(n) + "=" + FieldText(r, n);
        for (const std::string& f : rest) text += " " + Arg(f) + "=" + FieldText(r, r.FieldFromNameE(Arg(f)));
        Print(text);
      }
      Print("end");
    } else if ((verb == "select" && rest.size() == 4) || (verb == "range" && rest.size() == 5)) {
      tTabSelect& t = Selection(table_name);
      const auto mode = static_cast<uint8_t>(std::atoi(rest[0].c_str()));
      const auto kind = static_cast<uint8_t>(std::atoi(rest[1].c_str()));
      const std::string field = Arg(rest[2]);
      const std::vector<uint8_t> value = Value(t, rest[2], rest[3]);
      if (verb == "select") {
        t.KeySelect(mode, kind, value.data(), field);
      } else {
        const std::vector<uint8_t> lower = Value(t, rest[2], rest[4]);
        t.KeyRange(mode, kind, value.data(), lower.data(), field);
      }
      Print("selected " + std::to_string(t.tItemNum()));
    } else if (verb == "mask" && rest.size() >= 3) {
      tTabSelect& t = Selection(table_name);
      const auto mode = static_cast<uint8_t>(std::atoi(rest[0].c_str()));
      t.KeyWildCard(mode, Arg(rest[1]), rest.size() > 3 && rest[3] == "i", Arg(rest[2]));
      Print("selected " + std::to_string(t.tItemNum()));
    } else if (verb == "sort") {
      tTabSelect& t = Selection(table_name);
      t.UnSort();
      for (const std::string& f : rest) {
        const bool descending = !f.empty() && f.back() == '-';
        t.SetSortField(Arg(descending ? f.substr(0, f.size() - 1) : f), descending);
      }
      t.Sort();
      Print("sorted " + std::to_string(t.tItemNum()));
    } else if (verb == "delete" && rest.size() == 1) {
      tTabSelect& t = Selection(table_name);
      if (rest[0] == "all")
        t.AbsDeleteRec(0);
      else
        t.DeleteDomain(std::atoi(rest[0].c_str()));
      Print("deleted, left " + std::to_string(t.tItemNum()));
    } else if (verb == "count") {
      Print("count " + std::to_string(Table(table_name)->tItemNum()));
    } else if (verb == "touch") {
      auto* t = dynamic_cast<TAZnTable*>(Table(table_name));
      Print(t != nullptr && t->Touch() ? "changed" : "unchanged");
    } else if (verb == "batch-add" && !rest.empty()) {
      BatchAdd(table_name, std::atoi(rest[0].c_str()), rest.size() > 1 && rest[1] == "--skip-odd");
    } else if (verb == "batch-modify" && !rest.empty()) {
      BatchModify(table_name, rest[0]);
    } else if (verb == "join" && rest.size() >= 3) {
      JoinCommand(table_name, rest);
    } else if (verb == "bin-put" && rest.size() >= 2) {
      tTable* t = Table(table_name);
      const int32_t position = std::atoi(rest[0].c_str());
      tSimTable* change = t->CreateChangeTab(position);
      Finally free{change};
      core::tDosStream source(Arg(rest[1]), core::kOpenReadShareAll);
      const bool compress = rest.size() > 2 && rest[2] == "--compress";
      InTransaction(table_name, [&] {
        BinData(table_name).PutData(&source, source.GetSize(), compress, change->Rec());
        Step("bin-data put");
        t->EditSimDomain(change, position);
      });
      Print("put " + std::to_string(position));
    } else if (verb == "bin-get" && rest.size() >= 2) {
      tTable* t = Table(table_name);
      const int32_t position = std::atoi(rest[0].c_str());
      if (t->ItemGet(position) < 0) throw std::runtime_error("no record " + rest[0]);
      core::Owned<core::tStream> data = BinData(table_name).GetData(t->Rec(), true);
      core::tDosStream target(Arg(rest[1]), core::kStreamCreateMode);
      const int32_t size = data->GetSize();
      if (size > 0) target.CopyFrom(*data, size);
      Print("got " + std::to_string(size));
    } else if (verb == "bin-find" && !rest.empty()) {
      // The positions of the records whose data hold the text.
      tTable* t = Table(table_name);
      const std::string text = Arg(rest[0]);
      tTBDSearchRec search(&Description(table_name), 0, [&](int32_t, const uint8_t* buffer, int32_t count) {
        return std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count)).find(text) !=
               std::string_view::npos;
      });
      std::string found = "found";
      for (int32_t i = 1; i <= t->tItemNum(); ++i)
        if (t->ItemGet(i) >= 0 && search.TestBinData(t->Rec())) found += " " + std::to_string(i);
      Print(found);
    } else if ((verb == "keyed-put" && rest.size() >= 2) || (verb == "keyed-delete" && rest.size() == 1)) {
      Keyed(verb, table_name, rest);
    } else if (verb == "bin-pack") {
      BinData(table_name).PackBinData();
      // The pack changed the records through a table object of its own: the session's page
      // cache of the table is stale.
      auto it = tables_.find(FoldName(table_name));
      if (it != tables_.end()) {
        core::DisposeObject(it->second);
        tables_.erase(it);
      }
      Print("packed " + table_name);
    } else if (sab_.Run(verb, table_name, rest)) {
    } else if (Maintenance(verb, table_name, rest)) {
    } else if (verb == "begin") {
      ClearTrans();
      if (!name.empty()) AddTransSub(db_, table_name);
      for (const std::string& other : rest) AddTransSub(db_, Arg(other));
      StartTransaction(level_);
      Print("begun");
    } else if (verb == "commit") {
      Commit(level_, true);
      Print("committed");
    } else if (verb == "rollback") {
      RollBack();
      Print("rolled back");
    } else if (CodeCommand(db_, [this](const std::string& n) { return Table(n); }, verb, table_name, rest)) {
    } else if (UtilCommand(db_, verb, table_name, rest)) {
    } else {
      Print("unknown: " + line);
    }
    return true;
  }

 private:
  // Records numbered from 1: text fields "b<n>", number fields n.
  static void FillRecord(core::tEventCall& call) {
    auto* e = static_cast<tBatchRecordEvent*>(call.Data);
    auto* state = static_cast<std::pair<int, bool>*>(e->data);
    const int n = ++state->first;
    tIARecord& r = *e->record;
    for (int f = 1; f <= r.FieldNum(); ++f) {
      const uint8_t type = r.FieldType(f);
      if (type == ftAsciz || type == ftString) r.SetAsStringByNumber(f, "b" + std::to_string(n));
      if (type >= 9 && type <= 13 && r.FieldSelfName(f).rfind("Кто", 0) != 0 &&
          r.FieldSelfName(f) != "Ответств.")
        r.SetAsIntegerByNumber(f, n);
    }
    if (state->second && n % 2 == 1) e->status = kBatchSkip;
  }
  void BatchAdd(const std::string& name, int count, bool skip_odd) {
    tTable* t = Table(name);
    tBatchAdd* batch = CreateBatchAdd(t);
    core::InstallEventHandler(batch, kEvBatchAddRecord, core::Proc2EventHandler(&FillRecord));
    std::pair<int, bool> state{0, skip_odd};
    try {
      batch->AppendRecords(count, &state);
    } catch (...) {
      core::DisposeObject(batch);
      throw;
    }
    core::DisposeObject(batch);
    if (auto* z = dynamic_cast<TAZnTable*>(t)) z->Touch();
    Print("batch added " + std::to_string(t->tItemNum()));
  }
  static void ModifyRecord(core::tEventCall& call) {
    auto* e = static_cast<tBatchRecordEvent*>(call.Data);
    SetFieldText(*e->record, *static_cast<const std::string*>(e->data));
  }
  void BatchModify(const std::string& name, const std::string& pair) {
    auto* t = dynamic_cast<TAZnTable*>(Table(name));
    if (t == nullptr) throw std::runtime_error("no engine table " + name);
    tBatchModify* batch = CreateBatchModify(t);
    core::InstallEventHandler(batch, kEvBatchModifyRecord, core::Proc2EventHandler(&ModifyRecord));
    try {
      batch->ModifyRecords(const_cast<std::string*>(&pair));
    } catch (...) {
      core::DisposeObject(batch);
      throw;
    }
    core::DisposeObject(batch);
    Print("batch modified " + std::to_string(t->tItemNum()));
  }
  // join A FA B FB [--group F --count]: the joined rows (every field of both tables) or one
  // line per group.
  void JoinCommand(const std::string& a_name, const std::vector<std::string>& rest) {
    auto* a = dynamic_cast<TAZnTable*>(Table(a_name));
    auto* b = dynamic_cast<TAZnTable*>(Table(Arg(rest[1])));
    tJoinResult* j = JoinTables(a, b, Arg(rest[0]), 0, Arg(rest[2]));
    struct Free {
      tJoinResult* j;
      ~Free() { core::DisposeObject(j); }
    } free{j};
    if (rest.size() >= 5 && rest[3] == "--group") {
      const std::string group = Arg(rest[4]);
      int field = j->fnFromName(a->TableHandle(), group);
      if (field < 0) field = j->fnFromName(b->TableHandle(), group);
      if (field <= 0) throw std::runtime_error("no field " + group);
      j->AddGroupField(field, true);
      if (rest.size() >= 6 && rest[5] == "--count")
        j->AddFuncField(j->fnFromName(a->TableHandle(), Arg(rest[0])), kGrpCount);
      j->Grouping();
    } else {
      for (auto* t : {a, b})
        for (int f = 1; f <= t->OwnPIRec()->FieldNum(); ++f) j->AddAccessField(j->fnFromIndex(t->TableHandle(), f));
    }
    j->OpenAccess();
    tMemRecord& r = *j->AccessRecord();
    for (int32_t i = 1; i <= j->ItemsCount(); ++i) {
      j->ItemGet(i);
      std::string text;
      for (int f = 1; f <= r.FieldNum(); ++f)
        text += (f > 1 ? " " : "") + r.FieldName(f) + "=" + FieldText(r, f);
      Print(text);
    }
    Print("end");
  }

  // The table's files maintained in place: pack, check, restore, repair; "answers" scripts
  // the questions (Y or N each, then No), each shown as "question: " and its text.
  bool Maintenance(const std::string& verb, const std::string& name, const std::vector<std::string>& rest) {
    if (verb == "answers") {
      answers_ = name;
      SetQuestionRoutine([this](const std::string& text, bool) {
        Print("question: " + text);
        const bool yes = !answers_.empty() && (answers_[0] == 'Y' || answers_[0] == 'y');
        if (!answers_.empty()) answers_.erase(0, 1);
        return yes;
      });
      Print("answers set");
      return true;
    }
    if (verb != "pack" && verb != "check" && verb != "restore" && verb != "repair") return false;
    (void)rest;
    TSubSchema& table = Description(name);
    // The maintenance opens the table alone: this program's own handles go first.
    auto it = tables_.find(FoldName(name));
    if (it != tables_.end()) {
      core::DisposeObject(it->second);
      tables_.erase(it);
    }
    db_->SubSchemaClose(FoldName(name));
    if (verb == "pack") {
      UpdateTableEx(true, table, 1);
      Print("packed " + name);
      return true;
    }
    const int code = verb == "check"     ? CheckTab(true, table)
                     : verb == "restore" ? RestoreTable(true, table)
                                         : RepareTable(true, table);
    std::string text = verb + " " + name + " " + std::to_string(code);
    if (const std::string message = ProjErrMes(code); !message.empty()) text += " " + message;
    Print(text);
    return true;
  }

  struct Finally {
    tSimTable* change;
    ~Finally() { core::DisposeObject(change); }
  };

  // The data put and their record stored in one transaction over the table (joining the
  // session's own, when one runs): a pack of the table, which runs in a transaction over it,
  // then never finds data whose record is still to come.
  template <class Body>
  void InTransaction(const std::string& name, Body&& body) {
    ClearTrans();
    AddTransSub(db_, name);
    // As the layer's own record changes have it; a pack before may have left none.
    SetTransTimeOut(kChangeTimeOut);
    int16_t level = 0;
    StartTransaction(level);
    try {
      body();
    } catch (...) {
      try {
        RollBack();
      } catch (...) {
      }
      throw;
    }
    Commit(level, true);
    // The change was made inside the transaction: the table shows it once it is committed.
    if (auto* z = dynamic_cast<TAZnTable*>(Table(name))) z->Touch();
  }

  // keyed-put T F=V FILE|- [F=V...]: the record whose field F reads V changed, or added when
  // there is none, its data from the file ("-" keeps them); keyed-delete T F=V.
  void Keyed(const std::string& verb, const std::string& name, const std::vector<std::string>& rest) {
    tTabSelect& t = Selection(name);
    const size_t eq = rest[0].find('=');
    if (eq == std::string::npos) throw std::runtime_error("KEY=VALUE expected: " + rest[0]);
    const std::string value = Arg(rest[0].substr(eq + 1));
    const int field = t.Rec()->FieldFromNameE(Arg(rest[0].substr(0, eq)));
    if (auto* z = dynamic_cast<TAZnTable*>(static_cast<tTable*>(&t))) z->Touch();
    int32_t at = 0;
    for (int32_t i = 1; i <= t.tItemNum() && at == 0; ++i) {
      t.ItemGet(i);
      if (FieldText(*t.Rec(), field) == value) at = i;
    }
    if (verb == "keyed-delete") {
      if (at == 0) throw std::runtime_error("no record " + value);
      t.DeleteDomain(at);
      Print("deleted " + value);
      return;
    }
    tSimTable* change = t.CreateChangeTab(at);
    Finally free{change};
    SetFieldText(*change->Rec(), rest[0]);
    for (size_t i = 2; i < rest.size(); ++i) SetFieldText(*change->Rec(), rest[i]);
    InTransaction(name, [&] {
      if (rest[1] != "-") {
        core::tDosStream source(Arg(rest[1]), core::kOpenReadShareAll);
        BinData(name).PutData(&source, source.GetSize(), false, change->Rec());
        Step("bin-data put");
      }
      if (at > 0)
        t.EditSimDomain(change, at);
      else if (t.AddSimDomain(change) <= 0)
        throw std::runtime_error("not added " + value);
    });
    Print("put " + value);
  }

  TSubd* db_;
  SabSession sab_;
  std::map<std::string, tTable*> tables_;
  std::map<std::string, core::Owned<tBinDataDef>> bin_data_;
  int16_t level_ = 0;
  std::string answers_;
};

}  // namespace

int Open(const Args& args) {
  const bool exclusive = TakeStationOptions(args);
  const std::string file = Arg(args[0]);
  struct Leave {
    ~Leave() {
      try {
        CloseStatDataBase();
        ShowLeakObjects();
        znUnInstall();
      } catch (...) {
      }
    }
  } leave;
  znInstallEx(file, exclusive ? 0 : 1, 1);
  TSubd* db = DataBaseOpen(file, true);
  if (db == nullptr) {
    Print("not opened");
    return 1;
  }
  BinData_PrepareSUBD(db);
  Print("opened");
  // A crash test stops the process dead at the chosen step of a volume switch.
  std::optional<engine::tScopedSeams> seams;
  if (g_stop_at > 0 || g_pause_at > 0) {
    g_crash.emplace(g_stop_at, g_pause_at, Print);
    engine::tSeams stop = engine::Seams();
    stop.maintenance_step = [](const char* step) { g_crash->Step(step); };
    seams.emplace(stop);
  }
  Session session(db);
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      if (!session.Run(line)) break;
    } catch (const core::Exception& e) {
      Print(e.Message());
    } catch (const std::exception& e) {
      Print(e.what());
    }
  }
  return 0;
}

}  // namespace dbltool

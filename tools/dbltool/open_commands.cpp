// dbltool open: the engine started shared for a database that is then opened as the program's
// main database; commands on standard input create tables, add, change and list records in
// transactions, so that tests can play a second program working with the same tables.
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "core/format.h"
#include "dblayer/dblayer.h"
#include "tools/dbltool/commands.h"

namespace dbltool {

using namespace dblayer;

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
    default: r.SetAsIntegerByNumber(n, static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0)));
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
    default: return std::to_string(r.GetAsIntegerByNumber(n));
  }
}

namespace {

// The session's table objects, one per table name, freed before the leak report.
class Session {
 public:
  explicit Session(TSubd* db) : db_(db) {}
  ~Session() {
    for (auto& [name, table] : tables_) core::DisposeObject(table);
  }

  tTable* Table(const std::string& name) {
    tTable*& t = tables_[FoldName(name)];
    if (t == nullptr) t = db_->GetSubTable(name);
    if (t == nullptr) throw std::runtime_error("no table object for " + name);
    return t;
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

  struct Finally {
    tSimTable* change;
    ~Finally() { core::DisposeObject(change); }
  };

  TSubd* db_;
  std::map<std::string, tTable*> tables_;
  int16_t level_ = 0;
};

}  // namespace

int Open(const Args& args) {
  const bool exclusive = TakeStationOptions(args);
  const std::string file = Arg(args[0]);
  struct Leave {
    ~Leave() {
      try {
        ShowLeakObjects();
        znUnInstall();
      } catch (...) {
      }
    }
  } leave;
  znInstallEx(file, exclusive ? 0 : 1, 1);
  TransPrep();
  TSubd* db = DataBaseOpen(file, true);
  if (db == nullptr) {
    Print("not opened");
    return 1;
  }
  Print("opened");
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

// dbltool open: the engine started shared for a database that is then opened as the program's
// main database; commands on standard input create tables, add, change and list records in
// transactions, so that tests can play a second program working with the same tables.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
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
#include "tools/dbltool/session.h"

namespace dbltool {

using namespace dblayer;

namespace {

// A whole number in decimal or 0x hexadecimal; anything else is refused, not read in part.
// The fields it goes into hold at most 32 bits: a number past them is refused, not cut to
// its low bits. `pair` is the command's word in the code page the messages are printed from.
int32_t WholeNumber(const std::string& value, const std::string& pair) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(value.c_str(), &end, 0);
  if (value.empty() || end == nullptr || *end != 0) throw std::runtime_error("not a whole number: " + pair);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw std::runtime_error("out of the field's range: " + pair);
  return static_cast<int32_t>(v);
}

}  // namespace

void SetFieldText(tIARecord& r, const std::string& pair) {
  const size_t eq = pair.find('=');
  if (eq == std::string::npos) throw std::runtime_error("KEY=VALUE expected: " + Arg(pair));
  const std::string key = Arg(pair.substr(0, eq));
  std::string value = Arg(pair.substr(eq + 1));
  // The messages below are printed as the system's texts are, from its code page.
  const std::string word = Arg(pair);
  // Blanks come as "%20", as list writes them.
  for (size_t at; (at = value.find("%20")) != std::string::npos;) value.replace(at, 3, " ");
  const int n = r.FieldFromNameE(key);
  switch (r.FieldType(n)) {
    case ftAsciz:
    case ftString: {
      // The record would keep only what its width holds: a longer text is refused, not cut.
      const size_t room = r.FieldLen(n) > 0 ? size_t(r.FieldLen(n)) - 1 : 0;
      if (value.size() > room)
        throw std::runtime_error("too long for the field (at most " + std::to_string(room) +
                                 " characters): " + word);
      r.SetAsStringByNumber(n, value);
      break;
    }
    case ftChar: {
      // One character, or nothing for an empty field; the layer refuses more.
      if (value.empty()) {
        const char none = 0;
        r.SetField(n, &none);
      } else {
        r.SetAsStringByNumber(n, value);
      }
      break;
    }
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
        const unsigned long level = std::strtoul(p, &end, 10);
        // A level is a byte: a word that is no number, or past 255, is refused, not cut.
        if (end == p || level > 255 || (*end != '.' && *end != 0))
          throw std::runtime_error("not a code (levels 1.2.3, each at most 255): " + word);
        code[i] = static_cast<uint8_t>(level);
        p = *end == '.' ? end + 1 : end;
      }
      r.SetField(n, code.data());
      break;
    }
    case ftDate: {
      // A date as people write it (01.02.2024, 01/02/2024) or a day number; never a date
      // read as its first number.
      if (value.find_first_of("./") == std::string::npos) {
        r.SetAsIntegerByNumber(n, static_cast<int32_t>(WholeNumber(value, word)));
        break;
      }
      std::string text = value;
      std::replace(text.begin(), text.end(), '.', '/');
      const uint16_t day = core::DateStringToDate("dd/mm/yyyy", text);
      if (day == 0xFFFF || std::count(text.begin(), text.end(), '/') != 2)
        throw std::runtime_error("not a date (dd.mm.yyyy or a day number): " + word);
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
      if (value.empty() || end == nullptr || *end != 0) throw std::runtime_error("not a number: " + word);
      std::vector<uint8_t> bytes(std::max<size_t>(r.FieldLen(n), 16), 0);
      const uint8_t type = r.FieldType(n);
      if (type == ftComp) {
        if (!NumericConvert(&x, ftExtended, bytes.data(), type))
          throw std::runtime_error("out of the field's range: " + word);
      } else {
        // A decimal fraction such as 0.1 has no exact binary value: the field keeps its nearest
        // one. Only a number the field's type cannot come near (past its range, or so small
        // that it would become zero) is refused.
        NumericConvert(&x, ftExtended, bytes.data(), type);
        const int mantissa = type == ftSingle ? 24 : type == ftReal ? 40 : type == ftDouble ? 53 : 64;
        if (!(std::fabs(Ext(bytes.data(), type) - x) <= std::ldexp(std::fabs(x), -mantissa + 1)))
          throw std::runtime_error("out of the field's range: " + word);
      }
      r.SetField(n, bytes.data());
      break;
    }
    default: r.SetAsIntegerByNumber(n, static_cast<int32_t>(WholeNumber(value, word)));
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
    case ftChar: {
      const std::string text = r.GetAsStringByNumber(n);
      return text == std::string(1, '\0') ? std::string() : text;
    }
    case ftCode: {
      // Levels as 1.2.3, the way add takes them.
      std::vector<uint8_t> code(r.FieldLen(n) + 1, 0);
      r.GetField(n, code.data());
      std::string text;
      for (size_t i = 0; i < code.size() - 1 && code[i] != 0; ++i)
        text += (i == 0 ? "" : ".") + std::to_string(code[i]);
      return text;
    }
    case ftSingle:
    case ftReal:
    case ftComp:
    case ftDouble:
    case ftExtended: {
      // With the field's decimals, as the layer's own texts of the record show it.
      std::string text = r.NumFieldToStr(n, 0, r.GetFieldDecimals(n));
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

// Records numbered from 1: text fields "b<n>", number fields n.
void FillRecord(core::tEventCall& call) {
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

void ModifyRecord(core::tEventCall& call) {
  auto* e = static_cast<tBatchRecordEvent*>(call.Data);
  SetFieldText(*e->record, *static_cast<const std::string*>(e->data));
}

// The field's stored value of the text; a 32-bit number for a position or a record number.
// Field and text as typed (UTF-8).
std::vector<uint8_t> Value(tTabSelect& t, const std::string& field, const std::string& text) {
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

constexpr size_t kAny = SIZE_MAX;

}  // namespace

// One verb: the words it takes after itself (the table first), its help, its method.
struct Session::Verb {
  const char* name;
  size_t min_words, max_words;
  const char* syntax;
  const char* text;  // lines separated by '\n'
  Method run;
};

// A verb whose table is not given goes on to the layer, which names what it could not find.
const Session::Verb Session::kVerbs[] = {
    {"create", 0, kAny, "T", "create the table's files", &Session::Create},
    {"add", 0, kAny, "T F=V...", "add a record: \"added POS\"", &Session::Add},
    {"change", 2, kAny, "T POS F=V...", "change the record at POS: \"changed POS\"",
     &Session::Change},
    {"list", 0, kAny, "T [F...]", "the records, one a line (the fields named, or all),\nthen \"end\"",
     &Session::List},
    {"count", 0, kAny, "T", "\"count N\"", &Session::Count},
    {"touch", 0, kAny, "T", "take what other stations changed: \"changed\" or\n\"unchanged\"",
     &Session::Touch},
    {"select", 5, 5, "T MODE KIND F V",
     "select by the key F (MODE 1 narrow, 2 add, 3 exclusive or,\n4 remove; F RowPos is the "
     "position from 0): \"selected N\"",
     &Session::Select},
    {"range", 6, 6, "T MODE KIND F UPPER LOWER", "select a range of the key F, as select",
     &Session::Range},
    {"mask", 4, kAny, "T MODE F MASK [i]", "select by a mask of F (i: any case), as select",
     &Session::Mask},
    {"sort", 0, kAny, "T F[-]...", "sort by the fields (F- descending): \"sorted N\"",
     &Session::Sort},
    {"delete", 2, 2, "T POS|all", "delete a record or all: \"deleted, left N\"", &Session::Delete},
    {"batch-add", 2, kAny, "T N [--skip-odd]",
     "add N records in one batch (text fields \"b1\"..., numbers\n1...): \"batch added N\"",
     &Session::BatchAdd},
    {"batch-modify", 2, kAny, "T F=V", "set F=V in every record in one batch", &Session::BatchModify},
    {"join", 4, kAny, "A FA B FB [--group F [--count]]",
     "the rows of A joined with B by FA = FB, then \"end\"", &Session::Join},
    {"bin-put", 3, kAny, "T POS FILE [--compress]", "put the file as the record's binary data",
     &Session::BinPut},
    {"bin-get", 3, kAny, "T POS OUT", "write the record's binary data to OUT", &Session::BinGet},
    {"bin-find", 2, kAny, "T TEXT", "the positions of the records whose data hold TEXT",
     &Session::BinFind},
    {"bin-pack", 0, kAny, "T", "pack the table's binary data", &Session::BinPack},
    {"keyed-put", 3, kAny, "T F=V FILE|- [F=V...]",
     "change the record whose F reads V, or add it; its data from\nFILE (- keeps them)",
     &Session::KeyedPut},
    {"keyed-delete", 2, 2, "T F=V", "delete the record whose F reads V", &Session::KeyedDelete},
    {"pack", 0, kAny, "T", "pack the table's files in place", &Session::Pack},
    {"check", 0, kAny, "T", "check the table's files", &Session::Check},
    {"restore", 0, kAny, "T", "restore the table's files", &Session::Restore},
    {"repair", 0, kAny, "T", "repair the table's files", &Session::Repair},
    {"answers", 0, kAny, "YN...", "the answers to the next questions (then No)", &Session::Answers},
    {"sab", 2, kAny, "T COND F V1 [V2] [--op N]",
     "a condition 1-32 on the table's search result (codes as\n1.2.3; \"-\" for no value); "
     "sab T reset starts it again",
     &Session::Sab},
    {"fun", 3, 3, "T F FUNC", "an aggregate of F over the search result", &Session::Fun},
    {"code-add", 2, kAny, "T CODE [F=V...]", "add a record of a codifier", &Session::CodeAdd},
    {"code-move", 3, 3, "T FROM TO", "move a code", &Session::CodeMove},
    {"code-list", 0, kAny, "T [F...]", "the codes in their order, then \"end\"", &Session::CodeList},
    {"code-defrag", 0, kAny, "T", "close the gaps between codes", &Session::CodeDefrag},
    {"changer", 2, kAny, "T OP [POS] [F=V...]",
     "one change through a controller (OP 1 add, 2 correct,\n3 duplicate, 4 delete); prints "
     "the state word",
     &Session::Changer},
    {"get", 3, 3, "T F V", "the record by key", &Session::Get},
    {"transinfo-write", 0, kAny, "FILE T:IN:OUT...", "write a link path by names",
     &Session::TransInfoWrite},
    {"transinfo-read", 0, 1, "FILE", "read a link path", &Session::TransInfoRead},
    {"by-date", 3, 5, "T CODE D1[:S1] [D2[:S2]] [--subtables]",
     "select by the moments of changes (day numbers,\nseconds)", &Session::ByDate},
    {"keyin", 3, kAny, "A B F[;F...] [--by-year] [--no-prefilter]",
     "select the records of A whose keys B holds", &Session::KeyIn},
    {"stat", 0, 1, "start|stop|clear|show|report", "the access statistics", &Session::Stat},
    {"begin", 0, kAny, "T...", "start a transaction over the tables", &Session::Begin},
    {"commit", 0, kAny, "", "commit it", &Session::Commit},
    {"rollback", 0, kAny, "", "roll it back", &Session::Rollback},
    {"quit", 0, kAny, "", "end", &Session::Quit},
};

std::string Session::VerbsHelp() {
  std::string text;
  for (const Verb& v : kVerbs) text += HelpEntry(6, 27, v.name, v.syntax, v.text);
  return text;
}

Session::Session(TSubd* db) : db_(db) {}

Session::~Session() {
  questions_.reset();
  for (auto& [name, table] : tables_) core::DisposeObject(table);
}

bool Session::Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb, name;
  in >> verb >> name;
  std::vector<std::string> rest;
  for (std::string w; in >> w;) rest.push_back(w);
  const size_t words = name.empty() ? 0 : 1 + rest.size();
  for (const Verb& v : kVerbs) {
    if (verb != v.name) continue;
    if (words >= v.min_words && words <= v.max_words && (this->*v.run)(Arg(name), rest))
      return !done_;
    break;
  }
  Print("unknown: " + line);
  failed_ = true;
  return true;
}

tTable* Session::Table(const std::string& name) {
  tTable*& t = tables_[FoldName(name)];
  if (t == nullptr) t = db_->GetSubTable(name);
  if (t == nullptr) throw std::runtime_error("no table object for " + name);
  return t;
}

tTabSelect& Session::Selection(const std::string& name) {
  auto* t = dynamic_cast<tTabSelect*>(Table(name));
  if (t == nullptr) throw std::runtime_error("not a selection table: " + name);
  return *t;
}

tBinDataDef& Session::BinData(const std::string& name) {
  TSubSchema& table = Description(name);
  if (!SubContainsBinData(table)) throw std::runtime_error("no binary data in " + name);
  if (tBinDataDef* prepared = GetBinDataDef(&table)) return *prepared;
  core::Owned<tBinDataDef>& def = bin_data_[FoldName(name)];
  if (def == nullptr) def.reset(new tBinDataDef(&table));
  return *def;
}

TSubSchema& Session::Description(const std::string& name) {
  TSubSchema* s = db_->Schema()->FindSubSchemaAddr(FoldName(name));
  if (s == nullptr) core::Raise(EDBException(1, name));
  return *s;
}

void Session::Forget(const std::string& name) {
  auto it = tables_.find(FoldName(name));
  if (it == tables_.end()) return;
  core::DisposeObject(it->second);
  tables_.erase(it);
}

bool Session::Quit(const std::string&, const Args&) {
  done_ = true;
  return true;
}

bool Session::Create(const std::string& name, const Args&) {
  const int code = CreateTable(true, Description(name));
  Print(code < 0 ? core::Format("create failed %d", code) : "created " + name);
  if (code < 0) failed_ = true;
  return true;
}

bool Session::Add(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  tSimTable* change = t->CreateChangeTab(0);
  core::Owned<tSimTable> free(change);
  for (const std::string& pair : rest) SetFieldText(*change->Rec(), pair);
  Print("added " + std::to_string(t->AddSimDomain(change)));
  return true;
}

bool Session::Change(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  const int32_t position = std::atoi(rest[0].c_str());
  // A position past the table's records is refused as the layer refuses one below 1; reading
  // it failed on the stream of positions.
  if (position > t->tItemNum())
    throw std::runtime_error(core::Format("Неверный номер записи для изменения. Номер %d, таблица %s",
                                          position, name.c_str()));
  tSimTable* change = t->CreateChangeTab(position);
  core::Owned<tSimTable> free(change);
  for (size_t i = 1; i < rest.size(); ++i) SetFieldText(*change->Rec(), rest[i]);
  t->EditSimDomain(change, position);
  Print("changed " + std::to_string(position));
  return true;
}

bool Session::List(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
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
  return true;
}

bool Session::Select(const std::string& name, const Args& rest) {
  tTabSelect& t = Selection(name);
  const auto mode = static_cast<uint8_t>(std::atoi(rest[0].c_str()));
  const auto kind = static_cast<uint8_t>(std::atoi(rest[1].c_str()));
  const std::vector<uint8_t> value = Value(t, rest[2], rest[3]);
  t.KeySelect(mode, kind, value.data(), Arg(rest[2]));
  Print("selected " + std::to_string(t.tItemNum()));
  return true;
}

bool Session::Range(const std::string& name, const Args& rest) {
  tTabSelect& t = Selection(name);
  const auto mode = static_cast<uint8_t>(std::atoi(rest[0].c_str()));
  const auto kind = static_cast<uint8_t>(std::atoi(rest[1].c_str()));
  const std::vector<uint8_t> value = Value(t, rest[2], rest[3]);
  const std::vector<uint8_t> lower = Value(t, rest[2], rest[4]);
  t.KeyRange(mode, kind, value.data(), lower.data(), Arg(rest[2]));
  Print("selected " + std::to_string(t.tItemNum()));
  return true;
}

bool Session::Mask(const std::string& name, const Args& rest) {
  tTabSelect& t = Selection(name);
  const auto mode = static_cast<uint8_t>(std::atoi(rest[0].c_str()));
  t.KeyWildCard(mode, Arg(rest[1]), rest.size() > 3 && rest[3] == "i", Arg(rest[2]));
  Print("selected " + std::to_string(t.tItemNum()));
  return true;
}

bool Session::Sort(const std::string& name, const Args& rest) {
  tTabSelect& t = Selection(name);
  t.UnSort();
  for (const std::string& f : rest) {
    const bool descending = !f.empty() && f.back() == '-';
    t.SetSortField(Arg(descending ? f.substr(0, f.size() - 1) : f), descending);
  }
  t.Sort();
  Print("sorted " + std::to_string(t.tItemNum()));
  return true;
}

bool Session::Delete(const std::string& name, const Args& rest) {
  tTabSelect& t = Selection(name);
  if (rest[0] == "all")
    t.AbsDeleteRec(0);
  else
    t.DeleteDomain(std::atoi(rest[0].c_str()));
  Print("deleted, left " + std::to_string(t.tItemNum()));
  return true;
}

bool Session::Count(const std::string& name, const Args&) {
  Print("count " + std::to_string(Table(name)->tItemNum()));
  return true;
}

bool Session::Touch(const std::string& name, const Args&) {
  auto* t = dynamic_cast<TAZnTable*>(Table(name));
  Print(t != nullptr && t->Touch() ? "changed" : "unchanged");
  return true;
}

bool Session::BatchAdd(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  core::Owned<tBatchAdd> batch(CreateBatchAdd(t));
  core::InstallEventHandler(batch.get(), kEvBatchAddRecord, core::Proc2EventHandler(&FillRecord));
  std::pair<int, bool> state{0, rest.size() > 1 && rest[1] == "--skip-odd"};
  batch->AppendRecords(std::atoi(rest[0].c_str()), &state);
  batch.reset();
  if (auto* z = dynamic_cast<TAZnTable*>(t)) z->Touch();
  Print("batch added " + std::to_string(t->tItemNum()));
  return true;
}

bool Session::BatchModify(const std::string& name, const Args& rest) {
  auto* t = dynamic_cast<TAZnTable*>(Table(name));
  if (t == nullptr) throw std::runtime_error("no engine table " + name);
  core::Owned<tBatchModify> batch(CreateBatchModify(t));
  core::InstallEventHandler(batch.get(), kEvBatchModifyRecord, core::Proc2EventHandler(&ModifyRecord));
  batch->ModifyRecords(const_cast<std::string*>(&rest[0]));
  batch.reset();
  Print("batch modified " + std::to_string(t->tItemNum()));
  return true;
}

// join A FA B FB [--group F --count]: the joined rows (every field of both tables) or one
// line per group.
bool Session::Join(const std::string& a_name, const Args& rest) {
  auto* a = dynamic_cast<TAZnTable*>(Table(a_name));
  auto* b = dynamic_cast<TAZnTable*>(Table(Arg(rest[1])));
  core::Owned<tJoinResult> j(JoinTables(a, b, Arg(rest[0]), 0, Arg(rest[2])));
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
  return true;
}

bool Session::BinPut(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  const int32_t position = std::atoi(rest[0].c_str());
  // A position past the table's records is refused as the layer refuses one below 1; reading
  // it failed on the stream of positions.
  if (position > t->tItemNum())
    throw std::runtime_error(core::Format("Неверный номер записи для изменения. Номер %d, таблица %s",
                                          position, name.c_str()));
  tSimTable* change = t->CreateChangeTab(position);
  core::Owned<tSimTable> free(change);
  core::tDosStream source(Arg(rest[1]), core::kOpenReadShareAll);
  const bool compress = rest.size() > 2 && rest[2] == "--compress";
  InTransaction(name, [&] {
    BinData(name).PutData(&source, source.GetSize(), compress, change->Rec());
    Step("bin-data put");
    t->EditSimDomain(change, position);
  });
  Print("put " + std::to_string(position));
  return true;
}

bool Session::BinGet(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  const int32_t position = std::atoi(rest[0].c_str());
  if (t->ItemGet(position) < 0) throw std::runtime_error("no record " + rest[0]);
  core::Owned<core::tStream> data = BinData(name).GetData(t->Rec(), true);
  core::tDosStream target(Arg(rest[1]), core::kStreamCreateMode);
  const int32_t size = data->GetSize();
  if (size > 0) target.CopyFrom(*data, size);
  Print("got " + std::to_string(size));
  return true;
}

// The positions of the records whose data hold the text.
bool Session::BinFind(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  const std::string text = Arg(rest[0]);
  tTBDSearchRec search(&Description(name), 0, [&](int32_t, const uint8_t* buffer, int32_t count) {
    return std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count)).find(text) !=
           std::string_view::npos;
  });
  std::string found = "found";
  for (int32_t i = 1; i <= t->tItemNum(); ++i)
    if (t->ItemGet(i) >= 0 && search.TestBinData(t->Rec())) found += " " + std::to_string(i);
  Print(found);
  return true;
}

bool Session::BinPack(const std::string& name, const Args&) {
  BinData(name).PackBinData();
  // The pack changed the records through a table object of its own: the session's page
  // cache of the table is stale.
  Forget(name);
  Print("packed " + name);
  return true;
}

bool Session::KeyedPut(const std::string& name, const Args& rest) {
  Keyed(false, name, rest);
  return true;
}

bool Session::KeyedDelete(const std::string& name, const Args& rest) {
  Keyed(true, name, rest);
  return true;
}

// keyed-put T F=V FILE|- [F=V...]: the record whose field F reads V changed, or added when
// there is none, its data from the file ("-" keeps them); keyed-delete T F=V.
void Session::Keyed(bool remove, const std::string& name, const Args& rest) {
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
  if (remove) {
    if (at == 0) throw std::runtime_error("no record " + value);
    t.DeleteDomain(at);
    Print("deleted " + value);
    return;
  }
  tSimTable* change = t.CreateChangeTab(at);
  core::Owned<tSimTable> free(change);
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

// "answers" scripts the questions of the maintenance (Y or N each, then No), each shown as
// "question: " and its text.
bool Session::Answers(const std::string& name, const Args&) {
  answers_ = name;
  if (!questions_) {
    questions_.emplace([this](const std::string& text, bool) {
      Print("question: " + text);
      const bool yes = !answers_.empty() && (answers_[0] == 'Y' || answers_[0] == 'y');
      if (!answers_.empty()) answers_.erase(0, 1);
      return yes;
    });
  }
  Print("answers set");
  return true;
}

bool Session::Pack(const std::string& name, const Args&) {
  Maintain("pack", name);
  return true;
}
bool Session::Check(const std::string& name, const Args&) {
  Maintain("check", name);
  return true;
}
bool Session::Restore(const std::string& name, const Args&) {
  Maintain("restore", name);
  return true;
}
bool Session::Repair(const std::string& name, const Args&) {
  Maintain("repair", name);
  return true;
}

void Session::Maintain(const std::string& verb, const std::string& name) {
  TSubSchema& table = Description(name);
  // The maintenance opens the table alone: this program's own handles go first.
  Forget(name);
  db_->SubSchemaClose(FoldName(name));
  if (verb == "pack") {
    UpdateTableEx(true, table, 1);
    Print("packed " + name);
    return;
  }
  const int code = verb == "check"     ? CheckTab(true, table)
                   : verb == "restore" ? RestoreTable(true, table)
                                       : RepareTable(true, table);
  std::string text = verb + " " + name + " " + std::to_string(code);
  if (const std::string message = ProjErrMes(code); !message.empty()) text += " " + message;
  Print(text);
}

bool Session::Begin(const std::string& name, const Args& rest) {
  ClearTrans();
  if (!name.empty()) AddTransSub(db_, name);
  for (const std::string& other : rest) AddTransSub(db_, Arg(other));
  StartTransaction(level_);
  Print("begun");
  return true;
}

bool Session::Commit(const std::string&, const Args&) {
  dblayer::Commit(level_, true);
  Print("committed");
  return true;
}

bool Session::Rollback(const std::string&, const Args&) {
  RollBack();
  Print("rolled back");
  return true;
}

// The data put and their record stored in one transaction over the table (joining the
// session's own, when one runs): a pack of the table, which runs in a transaction over it,
// then never finds data whose record is still to come.
template <class Body>
void Session::InTransaction(const std::string& name, Body&& body) {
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
  dblayer::Commit(level, true);
  // The change was made inside the transaction: the table shows it once it is committed.
  if (auto* z = dynamic_cast<TAZnTable*>(Table(name))) z->Touch();
}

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
  // A failed command says why and the next ones still run; the program then ends with 1, as
  // a failed command of its own would, so that a script sees it.
  bool failed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      if (!session.Run(line)) break;
    } catch (const core::Exception& e) {
      Print(e.Message());
      failed = true;
    } catch (const std::exception& e) {
      Print(e.what());
      failed = true;
    }
  }
  return failed || session.Failed() ? 1 : 0;
}

}  // namespace dbltool

// reqtool: builds a request over a real database, shows its lines, applies it, and stores and
// loads it, so that tests and scripts can drive requests from outside a test program.
//
//   reqtool DB.ZST
// opens the database (the engine started as one station) and reads commands from standard
// input, one a line, words separated by blanks (UTF-8; %20 in a word stands for a blank).
// Output is UTF-8; a failure prints the system's message and ends the program with 1.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "requests/requests.h"
#include "tools/help_entry.h"
#include "tools/program_start/program_start.h"
#include "tools/reqtool/ui.h"

namespace reqtool {

using Args = std::vector<std::string>;

// Flushed line by line, so that a script reading through a pipe has each answer before it sends
// the next command.
void Print(const std::string& cp866) {
  std::string text = core::OemToUtf8(cp866);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A word of the input as CP866, %20 as a blank.
std::string Arg(const std::string& utf8) {
  std::string text = utf8;
  // Each replacement shortens the text by two characters and brings in no new "%", so the loop
  // ends. "My%20name" becomes "My name".
  for (size_t at; (at = text.find("%20")) != std::string::npos;) text.replace(at, 3, " ");
  return core::Utf8ToOem(text);
}

// Declared noreturn, which lets functions such as TableOf and JoinFieldOf use a pointer after the
// check, or end without a return.
[[noreturn]] void Fail(const std::string& cp866) { core::RaiseLogged(cp866); }

// Keeps one current request between the commands, besides a join and a chain being built up for
// later ones. Run finds the verb in kVerbs and calls its method; the methods print the answer
// themselves and report failure by throwing, which ends the whole session.
class Session {
 public:
  explicit Session(dblayer::TSubd* db) : db_(db) {}

  // One line; false ends the session.
  bool Run(const std::string& line);
  static std::string VerbsHelp();

 private:
  struct Verb {
    const char* name;
    // Counted without the verb itself. The methods index their words on the strength of these
    // limits, so a lowered minimum needs a check in the method.
    size_t min_words, max_words;
    const char* syntax;
    const char* help;
    void (Session::*run)(const Args& words);
  };
  static const Verb kVerbs[];

  void Root(const Args& w);
  void Logic(const Args& w);
  void Cond(const Args& w);
  void Join(const Args& w);
  void Group(const Args& w);
  void Param(const Args& w);
  void List(const Args& w);
  void Lines(const Args& w);
  void Validate(const Args& w);
  void Exec(const Args& w);
  void Store(const Args& w);
  void Load(const Args& w);
  void Kind(const Args& w);
  void Merge(const Args& w);
  void Copy(const Args& w);
  void LoadReq(const Args& w);
  void StoreReq(const Args& w);
  void Defaults(const Args& w);
  void Compare(const Args& w);
  void Chain(const Args& w);
  void ChainRoot(const Args& w);
  void ResReq(const Args& w);

  // The way to the request for verbs that need one: it raises while none has been made or loaded,
  // so callers get a valid reference.
  requests::tRootReq& RootReq() {
    if (root_ == nullptr) Fail("Запрос не задан.");
    return *root_;
  }
  // Looks the table up by its folded name and raises when there is none, so the result needs no
  // null check.
  dblayer::TSubSchema* TableOf(const std::string& name) {
    dblayer::TSubSchema* t = db_->Schema()->FindSubSchemaAddr(dblayer::FoldName(name));
    if (t == nullptr) Fail(core::Format("Не найден описатель таблицы \"%s\".", name.c_str()));
    return t;
  }
  // The logic node of a dotted number ("*" the root).
  requests::tLogicReq& NodeOf(const std::string& number);
  // A limit of the field's type from a word: @NAME a request parameter, $NAME a global one.
  requests::tLimit* LimitOf(dblayer::TSubSchema* table, int field, int operation, const std::string& word);
  // Listens for the texts the root and the streams are told.
  void Listen(core::TObject* object);
  void SayNotices();

  // A field of the join being given (TABLE.FIELD), as its join field number.
  int JoinFieldOf(const std::string& word);

  // Not owned: main disposes of the database after the session has ended.
  dblayer::TSubd* db_;
  // Null until a verb makes or loads a request. Whoever puts in another one must call Listen
  // again, because the handler hangs on the object and not on the session.
  core::Owned<requests::tRootReq> root_;
  // The tables joined so far for the next grouping condition.
  core::Owned<requests::tRSCollection> join_;
  // The conditions made so far for the next chained root; the last made.
  requests::tLimitReq* chain_ = nullptr;
  // Frees the conditions that no chainroot took over. It refers to chain_ itself, so it sees the
  // latest value, and it must stay declared after chain_ so that the pointer still exists when
  // this destructor runs.
  struct ChainKeeper {
    requests::tLimitReq*& last;
    ~ChainKeeper() { requests::FreeReqChain(last); }
  } chain_keeper_{chain_};
  // Static because the handler that fills it is a lambda without captures and so has no session to
  // reach.
  static std::vector<std::string> notices_;
};

std::vector<std::string> Session::notices_;

// Drives both the dispatch and the help, in this order. A new verb needs a row here and a method;
// word limits, syntax and help text all come from the row.
const Session::Verb Session::kVerbs[] = {
    {"root", 1, 2, "TABLE [and|or]", "a new request over the table", &Session::Root},
    {"logic", 2, 3, "NODE and|or [not]", "a logic node under NODE (\"*\" the root, 1.2 ...)", &Session::Logic},
    {"cond", 3, 5, "NODE OP FIELD [V1 [V2]]",
     "a field condition under NODE: operation 1-32 on the field;\n"
     "values typed like the field (a date as 01.02.2024 or a day\nnumber, a real as 12.5), @NAME a request parameter,\n$NAME a global parameter",
     &Session::Cond},
    {"join", 2, 2, "FROM.FIELD TO.FIELD",
     "joins table TO on for the next group condition, reached from\nthe joined table FROM (the first: the node's table)",
     &Session::Join},
    {"group", 3, 7, "NODE OP FIELDS [GFIELD max|min|distinct] [V1 V2]",
     "a condition 25, 26 or 29 under NODE over the fields (a,b;\nTABLE.FIELD over a join), "
     "grouped with the function on\nGFIELD; V1 V2 the counts",
     &Session::Group},
    {"param", 2, 5, "NAME TYPE [VALUE] [/AUTO] [/HIDDEN]",
     "a request parameter of the field type (1-22), its value typed\nlike the field's; asked before the request runs unless /HIDDEN,\npreset from the session's parameter of its name (or today,\nnow) with /AUTO",
     &Session::Param},
    {"list", 0, 0, "", "the nodes: number, class, \"invalid\" where it does not match", &Session::List},
    {"lines", 0, 0, "", "the nodes' lines as the request inspector shows them", &Session::Lines},
    {"validate", 0, 0, "", "removes what does not match; the texts told, then\n\"valid\" or \"invalid\"", &Session::Validate},
    {"exec", 0, 0, "", "applies the request: \"N records:\" and the first field of each", &Session::Exec},
    {"store", 1, 1, "FILE", "writes the request's stored form", &Session::Store},
    {"load", 1, 1, "FILE", "reads a stored request; the texts told, then \"loaded\"", &Session::Load},
    {"kind", 2, 2, "NODE ID", "a special request of the registered kind ID under NODE,\nwith its defaults", &Session::Kind},
    {"merge", 1, 2, "FILE [and|or|notand|notor]", "merges the stored request of FILE into this one", &Session::Merge},
    {"copy", 0, 0, "", "replaces the request by a copy of it", &Session::Copy},
    {"loadreq", 1, 8, "FILE - NAME", "loads the request NAME of the resource file FILE for\nthe table of this request", &Session::LoadReq},
    {"storereq", 3, 8, "FILE - NAME", "stores the request as NAME in the resource file FILE,\nreplacing one of that name",
     &Session::StoreReq},
    {"defaults", 1, 1, "TABLE", "the fields a new record of TABLE takes from this request", &Session::Defaults},
    {"compare", 4, 6, "NODE OP A B [MODE N]",
     "a record request under NODE: operand A against B by OP\n(0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=); an operand is FIELD of\n"
     "the table or a path LINK=TABLE.FIELD/.../FIELD; MODE 1 exactly,\n2 at least, 3 at most by N (a date's years)",
     &Session::Compare},
    {"chain", 4, 4, "TABLE OP FIELD V", "a condition on TABLE's field for the next chained root", &Session::Chain},
    {"chainroot", 1, 2, "TABLE [and|or]", "a new request over the table holding the chained\nconditions, the last first",
     &Session::ChainRoot},
    {"resreq", 1, 2, "NAME [TABLE]", "loads the program's stored request NAME (for TABLE)", &Session::ResReq},
};

std::string Session::VerbsHelp() {
  std::string out;
  for (const Verb& v : kVerbs) out += tools::HelpEntry(4, 30, v.name, v.syntax, v.help);
  // Run handles "quit" outside the table, so its help entry is added by hand.
  out += tools::HelpEntry(4, 30, "quit", "", "ends the program");
  return out;
}

// Splits the line at blanks; an empty line is accepted and does nothing. A wrong word count or an
// unknown verb throws, and since main catches outside its reading loop, the first failure ends the
// program.
bool Session::Run(const std::string& line) {
  std::istringstream in(line);
  Args words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return true;
  if (words[0] == "quit") return false;
  for (const Verb& v : kVerbs) {
    if (words[0] != v.name) continue;
    // The verb is dropped, so w[0] in a method is the first word after it: "cond * 2 F 1" hands
    // over four words, within the 3 to 5 allowed.
    Args rest(words.begin() + 1, words.end());
    if (rest.size() < v.min_words || rest.size() > v.max_words)
      throw std::runtime_error(std::string("wrong words; ") + v.name + " " + v.syntax);
    (this->*v.run)(rest);
    return true;
  }
  throw std::runtime_error("unknown command: " + words[0] + "; see reqtool --help");
}

void Session::Listen(core::TObject* object) {
  // Texts left from an earlier object are thrown away here, so callers that want them shown call
  // SayNotices first.
  notices_.clear();
  core::InstallEventHandler(object, dblayer::kEvNotifyInvalid, core::Proc2EventHandler([](core::tEventCall& call) {
                              notices_.push_back(static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason);
                            }));
}

void Session::SayNotices() {
  for (const std::string& text : notices_) Print(text);
  // Emptied after printing, so that the next verb does not repeat these texts.
  notices_.clear();
}

// Walks down from the root, one part of the number at a time. For "1.2" it takes Children()[0] of
// the root and then Children()[1] of that node. Every part must lead to a logic node, the last one
// too, because callers insert under the result.
requests::tLogicReq& Session::NodeOf(const std::string& number) {
  requests::tLogicReq* node = &RootReq();
  if (number == "*") return *node;
  std::istringstream parts(number);
  for (std::string part; std::getline(parts, part, '.');) {
    // The parts count from 1 and the children from 0. A part that is not a number reads as 0,
    // becomes -1 and is refused by the next test.
    const long index = std::strtol(part.c_str(), nullptr, 10) - 1;
    if (index < 0 || index >= static_cast<long>(node->Children().size()))
      throw std::runtime_error("no node " + number);
    node = dynamic_cast<requests::tLogicReq*>(node->Children()[static_cast<size_t>(index)]);
    if (node == nullptr) throw std::runtime_error("not a logic node: " + number);
  }
  return *node;
}

void Session::Root(const Args& w) {
  // Without the second word, or with any word other than "or", the root joins its conditions by
  // "and".
  const uint8_t op = w.size() > 1 && w[1] == "or" ? requests::kOpOr : requests::kOpAnd;
  root_.reset(new requests::tRootReq(TableOf(Arg(w[0])), op));
  Listen(root_.get());
  Print("root " + Arg(w[0]));
}

void Session::Logic(const Args& w) {
  requests::tLogicReq& owner = NodeOf(w[0]);
  auto* node = new requests::tLogicReq(w[1] == "or" ? requests::kOpOr : requests::kOpAnd, w.size() > 2 && w[2] == "not");
  // The owner holds the node from here on. Number is asked after the insertion because it tells
  // the node's place in the tree.
  owner.InsertBefore(node, nullptr);
  Print("node " + node->Number());
}

namespace {

// "DD.MM.YYYY" (or with "/") into its numbers; false for another form.
bool DateNumbers(const std::string& text, int& day, int& month, int& year) {
  // Lets the loop fill day, month and year in turn. On a false return some of them may already be
  // set, so callers must not use them then.
  int* out[3] = {&day, &month, &year};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && (at >= text.size() || (text[at] != '.' && text[at] != '/'))) return false;
    if (k > 0) ++at;
    const size_t from = at;
    // At most two digits for the day and the month and four for the year. In "1.2.20245" the year
    // stops at 2024 and the leftover "5" fails the final test.
    const size_t most = k < 2 ? 2 : 4;
    int v = 0;
    while (at < text.size() && at - from < most && text[at] >= '0' && text[at] <= '9') v = v * 10 + (text[at++] - '0');
    // A part without a digit, as in "1..2024", is no date.
    if (at == from) return false;
    *out[k] = v;
  }
  return at == text.size();
}

// A value typed like a field of the type (not a text) into field n of the record: a real as
// 12.5, a date as 1.2.2024, a whole number in the type's range; anything else is refused.
void SetTyped(dblayer::tMemRecord& record, int n, uint8_t type, const std::string& word) {
  switch (type) {
    case dblayer::ftBoolean: {
      const uint8_t b = word == "1" || word == "true" ? 1 : 0;
      record.SetField(n, &b);
      break;
    }
    case dblayer::ftDate: {
      // A day the calendar lacks is refused with the system's words, never taken for the empty
      // date, nor a short form ("1.2.2024") for some other day.
      if (!word.empty() && word.size() <= 5 && word.find_first_not_of("0123456789") == std::string::npos) {
        // A day number, as the tools take it.
        const long v = std::strtol(word.c_str(), nullptr, 10);
        // Up to five digits can spell 99999, more than 16 bits hold, so the limit is tested before
        // the cast: 65534 passes and 65535 does not.
        if (v > 0xFFFE) throw std::runtime_error("out of the field's range: " + word);
        const uint16_t number = static_cast<uint16_t>(v);
        record.SetField(n, &number);
        break;
      }
      // An empty word arrives here as well, since the day-number branch asks for at least one
      // digit, and DateNumbers refuses it.
      int day = 0, month = 0, year = 0;
      if (!DateNumbers(word, day, month, year))
        throw std::runtime_error("not a date (dd.mm.yyyy or a day number): " + word);
      // Must precede the conversion: DateNumbers checks the form alone and would let 31.02.2024
      // through.
      core::ValidDateE(day, month, year, word);
      const uint16_t number = core::DMYtoDate(day, month, year);
      record.SetField(n, &number);
      break;
    }
    case dblayer::ftSingle:
    case dblayer::ftReal:
    case dblayer::ftDouble:
    case dblayer::ftExtended: {
      char* end = nullptr;
      const long double x = std::strtold(word.c_str(), &end);
      // The end pointer must stand at the end of the word, so "12.5x" is refused instead of being
      // read as 12.5.
      if (word.empty() || *end != 0) throw std::runtime_error("not a number: " + word);
      // A decimal fraction has no exact binary value: the nearest one stands; only a number the
      // type cannot come near is refused.
      std::vector<uint8_t> bytes(16, 0);
      // Converts into the field's own format; the next lines read the result back and compare it
      // with the typed number.
      dblayer::NumericConvert(&x, dblayer::ftExtended, bytes.data(), type);
      // The precision of each type in bits. The allowed error is |x| times 2 to the power 1 -
      // mantissa: 0.1 as a single is off by about 1.5e-9, where about 1.2e-8 is allowed. Zero must
      // come back exactly.
      const int mantissa = type == dblayer::ftSingle ? 24 : type == dblayer::ftReal ? 40 : type == dblayer::ftDouble ? 53 : 64;
      // Written as "not less or equal" so that a NaN, for which every such comparison is false, is
      // refused too.
      if (!(std::fabs(dblayer::Ext(bytes.data(), type) - x) <= std::ldexp(std::fabs(x), -mantissa + 1)))
        throw std::runtime_error("out of the field's range: " + word);
      record.SetField(n, bytes.data());
      break;
    }
    default: {
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // refuse a good number.
      errno = 0;
      // Base 0 reads the usual prefixes: "0x10" is 16 and "010" is 8.
      const long long v = std::strtoll(word.c_str(), &end, 0);
      if (word.empty() || *end != 0) throw std::runtime_error("not a whole number: " + word);
      // A number past the type's range is refused, not wrapped round into another one.
      if (errno == ERANGE) throw std::runtime_error("out of the field's range: " + word);
      if (type == dblayer::ftComp) {
        const long double x = static_cast<long double>(v);
        std::vector<uint8_t> bytes(16, 0);
        if (!dblayer::NumericConvert(&x, dblayer::ftExtended, bytes.data(), type))
          throw std::runtime_error("out of the field's range: " + word);
        record.SetField(n, bytes.data());
      } else {
        // The setter below takes 32 bits, so a larger number has to be stopped before the cast
        // cuts it.
        if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error("out of the field's range: " + word);
        record.SetAsIntegerByNumber(n, static_cast<int32_t>(v));
      }
    }
  }
}

}  // namespace

requests::tLimit* Session::LimitOf(dblayer::TSubSchema* table, int field, int operation, const std::string& word) {
  // The name follows without its sign: "@FROM" refers to the parameter FROM. A reference is
  // returned before the type is looked at, since no value is converted.
  if (!word.empty() && word[0] == '@') return new requests::tParamLimit(0, word.substr(1));
  if (!word.empty() && word[0] == '$') return new requests::tGParamLimit(0, word.substr(1));
  // The top bit of the field's type is masked off, so that the comparisons below see the bare type
  // number.
  const uint8_t field_type = requests::IsTBDField(table, field) ? dblayer::ftAsciz : dblayer::FieldType(table, field) & 0x7F;
  // The operation has a say in the limit's type as well as the field, so the word is read by this
  // type and not by the field's.
  const uint8_t type = requests::LimitType(operation, field_type, true);
  // The value typed through a record of one field of the type.
  core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord(1, "V", "V"));
  // A text may be longer than the field it is compared with: it gets at least 255 bytes, and a
  // word of 300 bytes gets 300.
  const uint32_t length = type == dblayer::ftAsciz ? std::max<uint32_t>(255, word.size()) : dblayer::FieldLength(table, field);
  record->AddField(type, static_cast<uint16_t>(type == dblayer::ftAsciz ? length : dblayer::DefaultDisplayWidth(type)), "V");
  record->AllocateRecord();
  switch (type) {
    case dblayer::ftAsciz:
    case dblayer::ftString:
      record->SetAsStringByNumber(1, word);
      break;
    // A memo bypasses the one-field record; its limit is made from the word's bytes directly.
    case dblayer::ftMemo:
      return new requests::tLimit(0, word.c_str(), static_cast<uint32_t>(word.size()), dblayer::ftMemo);
    default:
      SetTyped(*record, 1, type, word);
  }
  const uint32_t spec = type == dblayer::ftAsciz ? static_cast<uint32_t>(word.size()) : dblayer::FieldSpec(table, field);
  // One zero byte more than the field, so that a text filling it completely still ends in a zero.
  std::vector<uint8_t> value(record->FieldLen(1) + 1, 0);
  std::memcpy(value.data(), record->GetFieldAddr(1), record->FieldLen(1));
  // A size of 0, as an empty text gives, is passed as 1, which covers the zero byte in the buffer.
  return new requests::tLimit(0, value.data(), spec == 0 ? 1 : spec, type);
}

void Session::Cond(const Args& w) {
  requests::tLogicReq& owner = NodeOf(w[0]);
  const int op = std::atoi(w[1].c_str());
  // Another number would make a condition every record passes.
  if (op < 1 || op > 32 || w[1] != std::to_string(op)) throw std::runtime_error("not an operation 1-32: " + w[1]);
  dblayer::TSubSchema* table = owner.GetTable();
  const int field = requests::FieldNumEx(table, Arg(w[2]));
  // The two operations on a linked record's presence may go without a field; for the others an
  // unknown field raises.
  if (field < 1 && op != requests::kOpPresent && op != requests::kOpAbsent)
    Fail(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", Arg(w[2]).c_str(),
                      table != nullptr ? std::string(table->GetSubSchemaName()).c_str() : ""));
  // Limits not typed stay null. Both are made before the condition, so a word that cannot be read
  // leaves the tree as it was.
  requests::tLimit* first = w.size() > 3 ? LimitOf(table, field, op, Arg(w[3])) : nullptr;
  requests::tLimit* second = w.size() > 4 ? LimitOf(table, field, op, Arg(w[4])) : nullptr;
  auto* node = new requests::tLimitReq(static_cast<uint8_t>(op), field, first, second);
  owner.InsertBefore(node, nullptr);
  Print("node " + node->Number());
}

namespace {

// "TABLE.FIELD" split at its last dot.
std::pair<std::string, std::string> Qualified(const std::string& word) {
  // The last dot splits, so a table name may contain dots: "A.B.C" is the field C of the table
  // "A.B".
  const size_t dot = word.rfind('.');
  if (dot == std::string::npos) throw std::runtime_error("not TABLE.FIELD: " + word);
  return {word.substr(0, dot), word.substr(dot + 1)};
}

}  // namespace

// Numbers the fields straight through the joined tables in the order they were joined: if the
// first table has 5 fields, field 2 of the second is 7. Needs a join begun, as join_ is used
// unchecked; when a table occurs twice, its first place counts.
int Session::JoinFieldOf(const std::string& word) {
  const auto [table_name, field_name] = Qualified(word);
  int before = 0;
  for (int i = 0; i < join_->Count(); ++i) {
    dblayer::TSubSchema* table = join_->Item(i)->GetTableDescr();
    if (dblayer::FoldName(table->GetSubSchemaName()) == dblayer::FoldName(table_name)) {
      const int field = requests::FieldNumEx(table, field_name);
      if (field < 1)
        Fail(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", field_name.c_str(),
                          table_name.c_str()));
      return before + field;
    }
    // The tables passed over push the numbers of the following ones up by their field counts.
    before += table->GetFieldsNumber();
  }
  Fail(core::Format("Не найден описатель таблицы \"%s\".", table_name.c_str()));
}

void Session::Join(const Args& w) {
  const auto [from_name, from_field] = Qualified(Arg(w[0]));
  const auto [to_name, to_field] = Qualified(Arg(w[1]));
  dblayer::TSubSchema* from = TableOf(from_name);
  dblayer::TSubSchema* to = TableOf(to_name);
  // The first join also puts in its starting table, as an item whose path has one step and no link
  // fields.
  if (join_ == nullptr) {
    join_.reset(new requests::tRSCollection());
    auto* base = new requests::tRSItem();
    dblayer::PTransInfo alone = dblayer::NewTransInfo(1);
    alone->steps[0].table = from;
    base->SetPath(std::move(alone));
    join_->Insert(base);
  }
  requests::tRSItem* owner = nullptr;
  // Searched from the end, so that of two entries of the same table the one joined last is linked
  // on. Comparing addresses works because both come from the database's schema.
  for (int i = join_->Count() - 1; i >= 0 && owner == nullptr; --i)
    if (join_->Item(i)->GetTableDescr() == from) owner = join_->Item(i);
  if (owner == nullptr) Fail(core::Format("Не найден описатель таблицы \"%s\".", from_name.c_str()));
  // The link as two steps: FROM is left through its `outgoing` field and TO is entered through its
  // `incoming` field.
  dblayer::PTransInfo path = dblayer::NewTransInfo(2);
  path->steps[0].table = from;
  path->steps[0].outgoing = static_cast<int16_t>(requests::FieldNumEx(from, from_field));
  path->steps[1].table = to;
  path->steps[1].incoming = static_cast<int16_t>(requests::FieldNumEx(to, to_field));
  // Both fields are checked before the item is made; the message names the FROM side first if both
  // are wrong.
  if (path->steps[0].outgoing < 1 || path->steps[1].incoming < 1)
    Fail(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".",
                      (path->steps[0].outgoing < 1 ? from_field : to_field).c_str(),
                      (path->steps[0].outgoing < 1 ? from_name : to_name).c_str()));
  auto* item = new requests::tRSItem();
  item->SetPath(std::move(path));
  item->SetOwnerItem(owner);
  join_->Insert(item);
  Print("joined " + to_name);
}

void Session::Group(const Args& w) {
  requests::tLogicReq& owner = NodeOf(w[0]);
  const int op = std::atoi(w[1].c_str());
  if (op != requests::kOpRepeats && op != requests::kOpNoRepeats && op != requests::kOpUnique)
    throw std::runtime_error("not a grouping operation: " + w[1]);
  dblayer::TSubSchema* table = owner.GetTable();
  // While a join is under construction, fields must be given as TABLE.FIELD and get join-wide
  // numbers; otherwise they are plain fields of the node's table.
  auto field_of = [&](const std::string& name) {
    if (join_ != nullptr) return JoinFieldOf(name);
    const int field = requests::FieldNumEx(table, name);
    if (field < 1)
      Fail(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", name.c_str(),
                        table != nullptr ? std::string(table->GetSubSchemaName()).c_str() : ""));
    return field;
  };
  std::vector<int16_t> fields;
  std::istringstream names(Arg(w[2]));
  for (std::string name; std::getline(names, name, ',');) fields.push_back(static_cast<int16_t>(field_of(name)));
  int group_field = -1;
  uint8_t function = 0;
  size_t at = 3;
  // The fifth word decides how the rest is read. "group * 25 A B max 2 5" has the function there,
  // so the counts start at index 5; in "group * 25 A 2 5" they start at 3.
  if (w.size() > 4 && (w[4] == "max" || w[4] == "min" || w[4] == "distinct")) {
    group_field = field_of(Arg(w[3]));
    function = w[4] == "max" ? requests::kGroupMax : w[4] == "min" ? requests::kGroupMin : requests::kGroupDistinct;
    at = 5;
  }
  // The counts become limits of 4 bytes, the size of the int32_t they are read into.
  auto count = [](const std::string& word) {
    const int32_t v = std::atoi(word.c_str());
    return new requests::tLimit(0, &v, 4, dblayer::ftLongInt);
  };
  requests::tLimit* first = w.size() > at ? count(w[at]) : nullptr;
  requests::tLimit* second = w.size() > at + 1 ? count(w[at + 1]) : nullptr;
  // The single field number is -1 because this condition takes its fields from the list set below.
  auto* node = new requests::tLimitReq(static_cast<uint8_t>(op), -1, first, second);
  dblayer::PFieldList list = dblayer::NewFieldList(nullptr, static_cast<int>(fields.size()));
  list->fields = fields;
  node->SetFieldList(std::move(list));
  node->SetGroup(group_field, function);
  auto* sub = new requests::tReqLimit(requests::kOpAnd, false);
  // Hands the join over and leaves join_ null, so the next "join" starts afresh. Without a join,
  // null is passed.
  sub->SetRSList(join_.release());
  node->SetSubRequest(sub);
  owner.InsertBefore(node, nullptr);
  Print("node " + node->Number());
}

void Session::Param(const Args& w) {
  requests::tRootReq& root = RootReq();
  dblayer::tMemRecord* old = root.ParamRec();
  // A record cannot simply grow here, so a new one is built: old definitions first, then the added
  // field, then the memory, then the old values. The old fields keep their numbers.
  core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord(8, "PARAMS", "PARAMS"));
  if (old != nullptr)
    for (int n = 1; n <= old->FieldNum(); ++n) record->CopyFieldDef(*old, n);
  const uint8_t type = static_cast<uint8_t>(std::atoi(w[1].c_str()));
  // As the parameter dialog makes a new one: shown and changeable before the request runs.
  uint32_t flags = requests::kPfVisible;
  std::vector<std::string> values;
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string up = core::UpperCase(w[i]);
    if (up == "/AUTO") flags |= requests::kPfAutoSet;
    else if (up == "/HIDDEN") flags &= ~uint32_t(requests::kPfVisible);
    else if (!w[i].empty() && w[i][0] == '/') Fail("unknown parameter flag " + w[i]);
    else values.push_back(w[i]);
  }
  // Words that are no flags gather in `values`, wherever they stand among the flags; more than one
  // is an error.
  if (values.size() > 1) Fail("a parameter takes one value");
  record->AddField(type, dblayer::DefaultDisplayWidth(type), Arg(w[0]));
  record->AllocateRecord();
  // Waits for AllocateRecord, since the field addresses it copies to belong to the allocated
  // record.
  if (old != nullptr)
    for (int n = 1; n <= old->FieldNum(); ++n) std::memcpy(record->GetFieldAddr(n), old->GetFieldAddr(n), old->FieldLen(n));
  // The added field is the last one, so its number is the field count.
  const int n = record->FieldNum();
  record->SetSpecific(n, flags);
  if (!values.empty()) {
    if (type == dblayer::ftAsciz || type == dblayer::ftString)
      record->SetAsStringByNumber(n, Arg(values[0]));
    else
      SetTyped(*record, n, type, Arg(values[0]));
  }
  // The request takes the new record in place of the old; `old` must not be used after this.
  root.SetParamRec(record.release());
  Print("param " + Arg(w[0]));
}

void Session::List(const Args&) {
  requests::tRootReq& root = RootReq();
  // Run before the nodes are asked whether they are invalid.
  root.Setup();
  auto say = [](requests::tRequest* node) {
    Print(node->Number() + " " + node->ClassName() + (node->Invalid() ? " invalid" : ""));
  };
  // The root is printed on its own and ForBranch then supplies the nodes below it; Lines does the
  // same.
  say(&root);
  root.ForBranch(say);
}

void Session::Lines(const Args&) {
  requests::tRootReq& root = RootReq();
  auto say = [](requests::tRequest* node) {
    std::string text;
    node->GetStrRepresentation(text);
    // The marks of the elements shown as one blank between them.
    std::string shown;
    // Turns true at the first mark and stays so. Until then runs of blanks are kept; afterwards
    // they shrink to one. With | for a mark, "|A||B" comes out as "A B".
    bool marked = false;
    for (char c : text) {
      const bool mark = c == requests::kMarkNext || c == requests::kMarkOpen || c == requests::kMarkClose;
      marked = marked || mark;
      const bool blank = mark || c == ' ';
      // A mark at the very start would show as a stray leading blank.
      if (mark && shown.empty()) continue;
      if (blank && marked && !shown.empty() && shown.back() == ' ') continue;
      shown += mark ? ' ' : c;
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    Print(shown);
  };
  say(&root);
  root.ForBranch(say);
}

void Session::Validate(const Args&) {
  const bool valid = RootReq().ValidateRequest();
  // The reasons come before the verdict, in the order they were told.
  SayNotices();
  Print(valid ? "valid" : "invalid");
}

void Session::Exec(const Args&) {
  requests::tRootReq& root = RootReq();
  // What does not match is removed first, and the texts about it are printed ahead of the records.
  root.ValidateRequest();
  SayNotices();
  requests::SetPtr set = root.GetResult();
  const std::string name(root.GetTable()->GetSubSchemaName());
  core::Owned<dblayer::tTable> t(db_->SubSchemaOpen(name)->GetNotVirtTable());
  // The same table seen through another class; `t` remains the owner.
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
  // From here the table counts and numbers just the records of the result, so the loop runs from 1
  // to the filtered count.
  dblayer::FilterTable(set.get(), z);
  std::string text = std::to_string(z->tItemNum()) + " records:";
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    text += " " + z->Rec()->FieldToStr(1);
  }
  Print(text);
}

void Session::Store(const Args& w) {
  core::tDosStream s(Arg(w[0]), core::kStreamCreateMode);
  s.Put(&RootReq());
  Print("stored " + std::to_string(s.GetSize()));
}

void Session::Load(const Args& w) {
  core::tDosStream s(Arg(w[0]), core::kOpenReadShareAll);
  // The root does not exist while it is being read, so the stream is what is listened to.
  Listen(&s);
  core::tSObject* object = s.Get();
  auto* root = dynamic_cast<requests::tRootReq*>(object);
  // Covers both an empty result and a stored object of another class. The object is freed before
  // the failure is raised, and the current request stays.
  if (root == nullptr) {
    core::DisposeObject(object);
    Fail("Ошибка чтения запроса.");
  }
  root_.reset(root);
  // Must stand before Listen, which clears the collected texts.
  SayNotices();
  Listen(root_.get());
  Print("loaded");
}

void Session::Kind(const Args& w) {
  requests::tLogicReq& owner = NodeOf(w[0]);
  auto* user = new requests::tUserReq(Arg(w[1]));
  owner.InsertBefore(user, nullptr);
  // The node is already in the tree when its kind is looked up. For an unregistered kind it is
  // taken out again and freed, so that the owner keeps no dangling child.
  if (!requests::PrepareUserReq(user) || user->EventList() == nullptr) {
    owner.Delete(user);
    core::DisposeObject(user);
    Fail(core::Format("Вид запроса \"%s\" не зарегистрирован.", Arg(w[1]).c_str()));
  }
  user->InitInstance();
  Print("node " + user->Number());
}

void Session::Merge(const Args& w) {
  core::tDosStream s(Arg(w[0]), core::kOpenReadShareAll);
  core::Owned<core::tSObject> object(s.Get());
  auto* source = dynamic_cast<requests::tRootReq*>(object.get());
  // Stands when the second word is missing or is none of the three below.
  int code = requests::kCodeAnd;
  if (w.size() > 1) {
    if (w[1] == "or") code = requests::kCodeOr;
    else if (w[1] == "notand") code = requests::kCodeNotAnd;
    else if (w[1] == "notor") code = requests::kCodeNotOr;
  }
  requests::tRootReq* destination = root_.release();
  // The merge frees the source when it succeeds; on failure both stay as they were.
  try {
    requests::AttachRequest(source, destination, code);
  } catch (...) {
    // The root was released for the call, so it has to return to its owner before the exception
    // travels on, or it would leak.
    root_.reset(destination);
    throw;
  }
  // Gives up ownership because the merge has freed the source; keeping it would free it twice.
  object.release();
  root_.reset(destination);
  Listen(root_.get());
  Print("merged");
}

void Session::Copy(const Args&) {
  // The copy is complete before reset frees the original, and it is a new object, hence the Listen
  // below.
  root_.reset(requests::CopyReq(&RootReq()));
  Listen(root_.get());
  Print("copied");
}

void Session::LoadReq(const Args& w) {
  std::string text;
  // Run has split the text at blanks, so it is put together again with single ones: "R.REQ - My
  // name" arrives as four words.
  for (const std::string& word : w) text += (text.empty() ? "" : " ") + Arg(word);
  // With no request yet, the table name is left empty.
  const std::string table =
      root_ != nullptr && root_->GetTable() != nullptr ? std::string(root_->GetTable()->GetSubSchemaName()) : "";
  root_.reset(requests::LoadRequest(table, text));
  Listen(root_.get());
  Print("loaded");
}

void Session::StoreReq(const Args& w) {
  std::string text;
  for (const std::string& word : w) text += (text.empty() ? "" : " ") + Arg(word);
  // The first " - " splits, so a name may contain another: "R.REQ - A - B" is the name "A - B" in
  // the file "R.REQ". Both sides must have at least one character.
  const size_t at = text.find(" - ");
  if (at == std::string::npos || at == 0 || at + 3 >= text.size()) Fail("Ожидается \"ФАЙЛ - ИМЯ\".");
  const requests::tPutOutcome outcome =
      requests::StoreReqInFile(text.substr(0, at), text.substr(at + 3), &RootReq(), true);
  Print(outcome == requests::tPutOutcome::kCreated ? "stored in a new file" : "stored");
}

void Session::Defaults(const Args& w) {
  requests::tRootReq& root = RootReq();
  root.ValidateRequest();
  // Called for its error message alone; the result is not used.
  TableOf(Arg(w[0]));
  // The record of a new record of the table.
  core::Owned<dblayer::tTable> table(db_->GetSubTable(Arg(w[0])));
  core::Owned<dblayer::tSimTable> change(table->CreateChangeTab(0));
  dblayer::tIARecord* record = change->Rec();
  // Marks the fields first and fills them second; the loop below then prints the fields that carry
  // the mark, as NAME=value.
  requests::MarkDefaultFields(record, &root);
  requests::SetDefaultFields(record, &root);
  std::string text = "defaults:";
  for (int n = 1; n <= record->FieldNum(); ++n)
    if ((record->FieldSpecific(n) & requests::kFieldDefaultFromRequest) != 0)
      text += " " + record->FieldName(n) + "=" + record->FieldToStr(n);
  Print(text);
}

// One operand of a record request: FIELD of the table, or LINK=TABLE.FIELD steps separated by
// "/" ending with the field of the last table.
dblayer::PTransInfo OperandPath(dblayer::TSubSchema* own, const std::string& word,
                                const std::function<dblayer::TSubSchema*(const std::string&)>& table_of) {
  // Take "Client=CLIENTS.Code/Name": two parts make two steps. Step 0 is the own table, left
  // through Client; step 1 is CLIENTS, entered through Code, and its outgoing field is Name. A
  // single FIELD makes one step.
  std::vector<std::string> parts;
  std::istringstream in(word);
  for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
  if (parts.empty()) throw std::runtime_error("no operand");
  dblayer::PTransInfo path = dblayer::NewTransInfo(static_cast<int>(parts.size()));
  dblayer::TSubSchema* table = own;
  auto field_of = [](dblayer::TSubSchema* t, const std::string& name) {
    const int n = requests::FieldNumEx(t, name);
    if (n < 1)
      Fail(core::Format("Не найдено поле \"%s\" в описателе таблицы \"%s\".", name.c_str(),
                        std::string(t->GetSubSchemaName()).c_str()));
    return static_cast<int16_t>(n);
  };
  for (size_t k = 0; k < parts.size(); ++k) {
    path->steps[k].table = table;
    if (k + 1 == parts.size()) {
      path->steps[k].outgoing = field_of(table, parts[k]);
      break;
    }
    const size_t eq = parts[k].find('=');
    if (eq == std::string::npos) throw std::runtime_error("not LINK=TABLE.FIELD: " + parts[k]);
    const std::string target = parts[k].substr(eq + 1);
    const size_t dot = target.rfind('.');
    if (dot == std::string::npos) throw std::runtime_error("not LINK=TABLE.FIELD: " + parts[k]);
    path->steps[k].outgoing = field_of(table, parts[k].substr(0, eq));
    // Moves on to the target table before its field is looked up, so `incoming` and the next part
    // are both resolved there. Step k + 1 exists because the last part has left the loop above.
    table = table_of(target.substr(0, dot));
    path->steps[k + 1].incoming = field_of(table, target.substr(dot + 1));
  }
  return path;
}

void Session::Compare(const Args& w) {
  requests::tLogicReq& owner = NodeOf(w[0]);
  auto table_of = [&](const std::string& name) { return TableOf(name); };
  // Both operands are resolved before the node is made, so a wrong path leaves the request as it
  // was.
  dblayer::PTransInfo a = OperandPath(owner.GetTable(), Arg(w[2]), table_of);
  dblayer::PTransInfo b = OperandPath(owner.GetTable(), Arg(w[3]), table_of);
  core::Owned<requests::tUserReq> user(new requests::tUserReq(requests::kKindRecord));
  requests::PrepareUserReq(user.get());
  requests::tRecordRequestHnd* hnd = requests::GetRecRequest(user.get());
  // The node is still owned locally here, so this failure frees it; after the insertion below
  // ownership passes to the tree.
  if (hnd == nullptr) Fail(core::Format("Вид запроса \"%s\" не зарегистрирован.", requests::kKindRecord));
  owner.InsertBefore(user.get(), nullptr);
  requests::tUserReq* node = user.release();
  // The defaults go in first, so that the operands, operation and interval set afterwards are what
  // stands.
  node->InitInstance();
  hnd->SetOperand(1, std::move(a));
  hnd->SetOperand(2, std::move(b));
  hnd->SetOperation(static_cast<uint8_t>(std::atoi(w[1].c_str())));
  // MODE and N work as a pair and are read when both are given.
  if (w.size() > 5) {
    hnd->SetInterval(static_cast<uint8_t>(std::atoi(w[4].c_str())));
    hnd->SetConstant(0, std::atoi(w[5].c_str()));
  }
  // Comes last because it looks at the comparison as a whole, after both operands and the
  // operation are set.
  hnd->CheckCompareType();
  Print("node " + node->Number());
}

void Session::Chain(const Args& w) {
  dblayer::TSubSchema* table = TableOf(Arg(w[0]));
  const int op = std::atoi(w[1].c_str());
  const int field = requests::FieldNumEx(table, Arg(w[2]));
  // Without a known field there is no type to read the value by, so the limit stays null and
  // CreateRequest gets the field's name to deal with.
  requests::tLimit* value = field > 0 ? LimitOf(table, field, op, Arg(w[3])) : nullptr;
  // The earlier conditions go in as the previous link, and the returned one becomes the new end of
  // the chain.
  chain_ = requests::CreateRequest(nullptr, op, Arg(w[0]), chain_, nullptr, value, Arg(w[2]));
  Print("chained " + Arg(w[2]));
}

void Session::ChainRoot(const Args& w) {
  const int code = w.size() > 1 && w[1] == "or" ? requests::kCodeOr : requests::kCodeAnd;
  root_.reset(requests::CreateRootReq(Arg(w[0]), code, chain_));
  // The root holds the conditions now; a pointer left here would make the chain keeper free them a
  // second time.
  chain_ = nullptr;
  Listen(root_.get());
  Print("root " + Arg(w[0]) + " of " + std::to_string(root_->Children().size()));
}

void Session::ResReq(const Args& w) {
  // Without the second word the table name is empty.
  root_.reset(requests::LoadRequestRF(core::kMainInstance, w.size() > 1 ? Arg(w[1]) : std::string(), Arg(w[0])));
  Listen(root_.get());
  Print("loaded");
}

void Help() {
  std::puts(
      "reqtool - requests over a database\n\nUsage: reqtool DB.ZST\n\n"
      "Opens the database as one station and reads commands from standard input, one a line:");
  std::fputs(Session::VerbsHelp().c_str(), stdout);
  std::puts(
      "\nOperations: 1 between (open), 2 equal, 3 greater, 4 greater or equal, 5 between,\n"
      "6 less, 7 less or equal, 8-12 their negations, 13/14 pattern with/without case,\n"
      "15-20 code trees, 21/22 in list, 23/24 a linked record exists/not, 25/26 repeats,\n"
      "27 user test, 28 sounds like, 29 unique, 30 person-name code, 31/32 least/greatest.");
  // The example is typed at a terminal: UTF-8, not the program's own code page.
  std::fputs(reinterpret_cast<const char*>(
                 u8"\nExample:\n  printf 'root PCMDS\\ncond * 2 Спецсимвол 1\\nlines\\nexec\\nstore "
                 u8"R.REQ\\n' | reqtool MORVINA.ZST\n"),
             stdout);
  std::puts(
      "\nA failure prints the system's message and exits with 1.\n"
      "\n  reqtool ui DB.ZST /SHOW:what ...  runs a picker or dialog; see reqtool ui --help");
}

}  // namespace reqtool

int main(int argc, char** argv) {
  using namespace reqtool;
  // Tested ahead of the word count, because the ui form has more words, and before any start-up,
  // since RunUi gets the plain arguments.
  if (argc >= 2 && std::strcmp(argv[1], "ui") == 0) return RunUi(argc, argv);
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Help();
    // Two arguments at this point mean that help was asked for, which is a success; any other
    // count is a wrong command line.
    return argc == 2 ? 0 : 1;
  }
  core::InitRuntime();
  program_start::StartProgram(program_start::ToolVersionInfo("REQTOOL", "", 0, __DATE__), {});
  requests::InitRequests();
  int status = 0;
  try {
    const std::string file = Arg(argv[1]);
    // Declared before the engine is installed, so its destructor runs on every way out of the
    // block, after an exception too and before the handlers below print.
    program_start::tEngineLeave leave;
    dblayer::znInstallEx(file, 1, 1);
    dblayer::TSubd* db = dblayer::DataBaseOpen(file, true);
    if (db == nullptr) Fail("База данных не открыта.");
    Print("opened");
    {
      // Lives in a block of its own so that the request, the join and the chain are gone before
      // the database they refer to is disposed of.
      Session session(db);
      std::string line;
      // Ends at the end of the input as well as at "quit"; both leave status 0.
      while (std::getline(std::cin, line)) {
        if (!session.Run(line)) break;
      }
    }
    core::DisposeObject(db);
  } catch (const core::Exception& e) {
    Print(e.Message());
    status = 1;
  } catch (const std::exception& e) {
    Print(e.what());
    status = 1;
  }
  // Reached after success and failure alike; ends the units in the reverse order of their start.
  requests::DoneRequests();
  program_start::EndProgram(true);
  core::DoneRuntime();
  return status;
}

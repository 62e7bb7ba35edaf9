// dbltool open's session: the database opened as the program's main database, the table
// objects and search results its commands made, and one method for each verb of standard
// input. The verbs are one table (names, word counts, help, method) in open_commands.cpp; the
// methods live in the file of their area.
#ifndef TOOLS_DBLTOOL_SESSION_H_
#define TOOLS_DBLTOOL_SESSION_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned.h"
#include "core/scoped_hook.h"
#include "dblayer/dblayer.h"
#include "tools/dbltool/commands.h"

namespace dbltool {

class Session {
 public:
  explicit Session(dblayer::TSubd* db);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One command line; false ends the session.
  bool Run(const std::string& line);
  // Whether a command said it failed without raising (an unknown verb, a table not created).
  bool Failed() const { return failed_; }
  // The lines of --help that name the verbs.
  static std::string VerbsHelp();

  // A verb's method: the table named by the first word (CP866) and the words after it; false
  // when the words are none of the verb's forms.
  using Method = bool (Session::*)(const std::string& table, const Args& rest);

 private:
  struct Verb;
  static const Verb kVerbs[];

  // The session's object of the table, made on first use.
  dblayer::tTable* Table(const std::string& name);
  dblayer::tTabSelect& Selection(const std::string& name);
  dblayer::TSubSchema& Description(const std::string& name);
  dblayer::tBinDataDef& BinData(const std::string& name);
  // Drops the session's object of the table (its cache is stale, or the table must be alone).
  void Forget(const std::string& name);
  template <class Body>
  void InTransaction(const std::string& name, Body&& body);

  // open_commands.cpp: records, selections, binary data, maintenance, transactions.
  bool Quit(const std::string&, const Args&);
  bool Create(const std::string& name, const Args& rest);
  bool Add(const std::string& name, const Args& rest);
  bool Change(const std::string& name, const Args& rest);
  bool List(const std::string& name, const Args& rest);
  bool Select(const std::string& name, const Args& rest);
  bool Range(const std::string& name, const Args& rest);
  bool Mask(const std::string& name, const Args& rest);
  bool Sort(const std::string& name, const Args& rest);
  bool Delete(const std::string& name, const Args& rest);
  bool Count(const std::string& name, const Args& rest);
  bool Touch(const std::string& name, const Args& rest);
  bool BatchAdd(const std::string& name, const Args& rest);
  bool BatchModify(const std::string& name, const Args& rest);
  bool Join(const std::string& name, const Args& rest);
  bool BinPut(const std::string& name, const Args& rest);
  bool BinGet(const std::string& name, const Args& rest);
  bool BinFind(const std::string& name, const Args& rest);
  bool BinPack(const std::string& name, const Args& rest);
  bool KeyedPut(const std::string& name, const Args& rest);
  bool KeyedDelete(const std::string& name, const Args& rest);
  bool Answers(const std::string& name, const Args& rest);
  bool Pack(const std::string& name, const Args& rest);
  bool Check(const std::string& name, const Args& rest);
  bool Restore(const std::string& name, const Args& rest);
  bool Repair(const std::string& name, const Args& rest);
  bool Begin(const std::string& name, const Args& rest);
  bool Commit(const std::string& name, const Args& rest);
  bool Rollback(const std::string& name, const Args& rest);
  // sab_commands.cpp: conditions on a table's search result, aggregates over it.
  bool Sab(const std::string& name, const Args& rest);
  bool Fun(const std::string& name, const Args& rest);
  // code_commands.cpp: codifiers and the record change controller.
  bool CodeAdd(const std::string& name, const Args& rest);
  bool CodeMove(const std::string& name, const Args& rest);
  bool CodeList(const std::string& name, const Args& rest);
  bool CodeDefrag(const std::string& name, const Args& rest);
  bool Changer(const std::string& name, const Args& rest);
  // util_commands.cpp: records by key, link paths, access statistics, selections by date
  // and by the keys of another table.
  bool Get(const std::string& name, const Args& rest);
  bool TransInfoWrite(const std::string& name, const Args& rest);
  bool TransInfoRead(const std::string& name, const Args& rest);
  bool ByDate(const std::string& name, const Args& rest);
  bool KeyIn(const std::string& name, const Args& rest);
  bool Stat(const std::string& name, const Args& rest);

  // The table's files maintained in place by `verb` (pack, check, restore, repair).
  void Maintain(const std::string& verb, const std::string& name);
  void Keyed(bool remove, const std::string& name, const Args& rest);

  // The table's search result for sab and fun, made over the whole table on first use.
  dblayer::tSAB& SabResult(const std::string& name);

  dblayer::TSubd* db_;
  std::map<std::string, core::Owned<dblayer::tSAB>> sab_results_;
  std::map<std::string, dblayer::tTable*> tables_;
  std::map<std::string, core::Owned<dblayer::tBinDataDef>> bin_data_;
  int16_t level_ = 0;
  std::string answers_;
  // The maintenance's questions answered from answers_, from the first "answers" on.
  std::optional<core::ScopedHook<&dblayer::SetQuestionRoutine>> questions_;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace dbltool

#endif  // TOOLS_DBLTOOL_SESSION_H_

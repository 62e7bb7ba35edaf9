// dbltool's commands: each takes its arguments (UTF-8 as given) and answers the exit status;
// texts go to standard output through Print.
#ifndef TOOLS_DBLTOOL_COMMANDS_H_
#define TOOLS_DBLTOOL_COMMANDS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "dblayer/table.h"

namespace dbltool {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  size_t min_args;
  size_t max_args;
  const char* usage;  // the line of --help
  int (*run)(const Args& args);
};

// A CP866 text as UTF-8, one line; carriage returns become line ends.
void Print(const std::string& cp866);
// --stop-at N of the station options: the step of a volume switch to stop dead at; 0 none.
extern long g_stop_at;
// --pause-at N: the step to wait at until a line comes on standard input; 0 none.
extern long g_pause_at;
// An argument (UTF-8) as the system's text.
std::string Arg(const std::string& utf8);

// KEY=VALUE (UTF-8) into the record: numbers for the number fields, text for the rest.
void SetFieldText(dblayer::tIARecord& record, const std::string& pair);
// A field's value as SetFieldText takes it (CP866).
std::string FieldText(dblayer::tIARecord& record, int n);

// The search results of dbltool open: one per table, made over the whole table on first use;
// "sab" selects in it (in place, or as a new object that is shown and freed), "fun"
// aggregates a field over it. Run answers false for a verb of its own it does not know.
class SabSession {
 public:
  explicit SabSession(dblayer::TSubd* db);
  ~SabSession();
  bool Run(const std::string& verb, const std::string& table, const std::vector<std::string>& rest);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The options after the database of install and open: --station N, --netcnf FILE and
// --exclusive (the answer), put in place for the engine's start.
bool TakeStationOptions(const Args& args);

// The codifier and controller commands of open; false when the verb is none of them.
bool CodeCommand(dblayer::TSubd* db, const std::function<dblayer::tTable*(const std::string&)>& table,
                 const std::string& verb, const std::string& name, const std::vector<std::string>& rest);

// Records by key, link paths and the access statistics of open; false when the verb is none.
bool UtilCommand(dblayer::TSubd* db, const std::string& verb, const std::string& name,
                 const std::vector<std::string>& rest);

int ZstCreate(const Args& args);
int ZstShow(const Args& args);
int ZstCopy(const Args& args);
int Conv(const Args& args);
int NetCnfWrite(const Args& args);
int NetCnfShow(const Args& args);
int Users(const Args& args);
int Install(const Args& args);
int Open(const Args& args);

}  // namespace dbltool

#endif  // TOOLS_DBLTOOL_COMMANDS_H_

// dbltool's commands: each takes its arguments (UTF-8 as given) and answers the exit status;
// texts go to standard output through Print.
#ifndef TOOLS_DBLTOOL_COMMANDS_H_
#define TOOLS_DBLTOOL_COMMANDS_H_

#include <memory>
#include <string>
#include <vector>

#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "dblayer/table.h"
#include "tools/help_entry.h"

namespace dbltool {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  size_t min_args;
  size_t max_args;
  const char* usage;  // the line of --help
  std::string (*details)();  // more lines of help under it (open's verbs); null none
  int (*run)(const Args& args);
};

using tools::HelpEntry;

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

// The options after the database of install and open: --station N, --netcnf FILE and
// --exclusive (the answer), put in place for the engine's start.
bool TakeStationOptions(const Args& args);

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

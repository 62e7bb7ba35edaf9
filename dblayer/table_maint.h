// The maintenance of one table's files: the in-place pack, its verification and repair, the
// restore of a damaged table, the recovery of a table left under its temporary name and the
// finish of a maintenance that was broken off. Records the engine rejects go into the
// database's "Problem" directory as a table of their own, beside a copy of the description
// that carries no keys.
//
// Each routine takes the table's description and, where it names files, whether the table's
// own directory counts (else the database's). Only kinds 0 and 4 have engine files; for any
// other kind the routines do nothing and answer 0. Answers are the engine's codes: 0, a
// positive count of rejected records, or -N for error N.
#ifndef DBLAYER_TABLE_MAINT_H_
#define DBLAYER_TABLE_MAINT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dblayer/schema.h"

namespace dblayer {

// Asks the user; true for Yes. `yes_no` false: a notice with OK alone.
using tQuestionRoutine = std::function<bool(const std::string& text, bool yes_no)>;
// The window system installs its message box here; without a routine every question is
// answered as "stop". Answers the routine installed before.
tQuestionRoutine SetQuestionRoutine(tQuestionRoutine routine);
const tQuestionRoutine& QuestionRoutine();

// Whether the directory names a drive or a share of its own (":" anywhere or "\" second).
bool PathWithDrive(std::string_view directory);
// The table's name while maintenance rebuilds it: "_" appended, or in place of the eighth
// character.
std::string ChangeName(std::string_view name);
// The engine's reject table in its work directory.
std::string FindProblem();
// Whether a field of the table is of type 5.
bool Exist_Memo(const TSubSchema& table);

// Kinds 0 and 4: whether the head ".ZNB" exists; kind 1: whether ".TVS" exists.
bool ExistTable(bool own_directory, const TSubSchema& table);
// CreateTable with the table's own directory; a failure raises EZNException.
void CreateTableE(const TSubSchema& table);
// The constant part's record count and the change log's size (additions, changes and
// deletions) of the table opened on its own.
int Analize(bool own_directory, const TSubSchema& table, int32_t& records, int32_t& log_size);
// Folds the change log into the constant part; a table whose log is empty is left alone.
int UpdateTable(bool own_directory, const TSubSchema& table);
// The same, always, with the data file repacked.
int CompressTable(bool own_directory, const TSubSchema& table);
// The maintenance utility's pack: bit 0 of `operations` packs the binary data first, bit 1
// compresses. A failure raises, the binary data's message in front of the table's.
void UpdateTableEx(bool own_directory, const TSubSchema& table, int operations);
// The verification code (after a repair of a damaged log); a duplicate unique key packs the
// table and answers the pack's code.
int CheckTab(bool own_directory, const TSubSchema& table);
// Repairs the change log (mode 1: committed versions only); its temporaries always go.
int RestoreJornal(bool own_directory, const TSubSchema& table, bool check_after, int mode);
// Log and table repaired, then packed and checked: the rejected records, or a negative code.
int RestoreTable(bool own_directory, const TSubSchema& table);
// Renames a table left under its temporary name back, with its binary data.
int RepareTable(bool own_directory, const TSubSchema& table);
// RepareTable, then the finish of a broken maintenance; a finish that fails raises.
int RenameZdt(bool own_directory, const TSubSchema& table);
// Finishes the broken maintenance of the table of that full name; a new constant part that
// conflicts with the change log is settled by the questions, -51 when the user stops.
int TryRenameZDT(const std::string& full_name);
// A positive engine result moves the rejects into "Problem" and answers -25.
int TransferToProblemIfNeed(int result, const TSubSchema& table);
// Renames the engine's reject table to `directory` + `name` (the directory ends with its
// separator), or, when a table lies there already, to the first free name of the name's first
// six characters and two digits (01 to 99); the engine's answer of the last rename.
int RenameProblemTable(const std::string& directory, const std::string& name, const std::string& table_key,
                       const std::string& db_key);
// The text of a result, as it follows "Таблица %s :".
std::string ProjErrMes(int result);
// Writes a copy of the description without the database's and the tables' keys; true when
// written.
bool StoreSchemaWithOutKeys(const TSchemaDef& def, std::string_view file_name);

}  // namespace dblayer

#endif  // DBLAYER_TABLE_MAINT_H_

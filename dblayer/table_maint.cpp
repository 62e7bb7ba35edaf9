// Table-file maintenance over the engine's whole-table routines.
#include "dblayer/table_maint.h"

#include <algorithm>

#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/case_tables.h"
#include "dblayer/bin_data.h"
#include "dblayer/configuration.h"
#include "dblayer/db_errors.h"
#include "dblayer/dbms.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/table_api.h"
#include "engine/table_pack.h"
#include "engine/table_repair.h"
#include "engine/table_verify.h"

namespace dblayer {

namespace {

// May be empty. Ask then answers false without showing anything.
tQuestionRoutine g_question;
// Rejected records were collected in "Problem"; the restore found the table beyond repair.
bool g_collected = false;
// Both flags carry news to the next ProjErrMes call. RestoreTable sets this one, and it is cleared
// once the text for kDamaged has used it.
bool g_cannot_restore = false;

constexpr int kDuplicateKey = -25;
constexpr int kNoIndexes = -33;
constexpr int kDamaged = -51;
constexpr int kLogDamaged = -80;

bool HasEngineFiles(const TSubSchema& table) {
  return table.GetSubSchemaKind() == 0 || table.GetSubSchemaKind() == 4;
}

std::string TableKey(const TSubSchema& table) {
  return table.GetSubSchCryptoKey();
}

std::string DataBaseKey(const TSubSchema& table) {
  return table.Owner() != nullptr ? std::string(table.Owner()->GetDBCryptoKey()) : "";
}

std::string DataBaseDir(const TSubSchema& table) {
  std::string dir = table.Owner() != nullptr ? std::string(table.Owner()->GetDataBasePath()) : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Keeps the final slash, so a file name can be appended directly.
std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// For the ways back and the clean-up: a failure there must not hide the first one.
void DeleteQuietly(const std::string& name) {
  try {
    bool exists = false;
    if (core::SFileExists(name, exists) && exists) core::DeleteFileE(name);
  } catch (const core::Exception&) {
  }
}

void RenameQuietly(const std::string& from, const std::string& to) {
  try {
    core::RenameFileE(from, to);
  } catch (const core::Exception&) {
  }
}

bool Ask(const std::string& text, bool yes_no) {
  return g_question ? g_question(text, yes_no) : false;
}

// The rejects' directory of the table's database, made when missing.
std::string ProblemDirectory(const TSubSchema& table) {
  const std::string dir = DataBaseDir(table) + "Problem";
  if (!core::PathExists(dir)) core::SCreateDir(dir);
  return dir + "/";
}

// The storage files of a lock-file name: the lock file and every volume that exists.
std::vector<std::string> StorageFiles(const std::string& lock_name) {
  std::vector<std::string> names;
  if (core::SFileExistsE(lock_name)) names.push_back(lock_name);
  // Every volume number is tried, so a gap in the numbering does not hide later volumes.
  for (int n = 0; n < kBinDataVolumes; ++n)
    if (const std::string part = GetPartName(lock_name, n); core::SFileExistsE(part)) names.push_back(part);
  return names;
}

// Moves the binary data stored under the temporary name to the table's own name. The
// table's current files become ".$" backups first and go only once the move has worked; a
// move that fails goes back, backups included.
void MoveBinDataBack(const TSubSchema& table, const std::string& temp_lock, const std::string& own_lock) {
  const std::vector<std::string> current = StorageFiles(own_lock);
  std::vector<std::string> saved;
  // The order matters: volumes and lock file leave the table's own names first, since the backups
  // need those names free to return. A file goes back only if its temporary name is unoccupied, so
  // a source that is still there is not overwritten.
  auto restore = [&] {
    for (int n = 0; n < kBinDataVolumes; ++n) {
      const std::string own = GetPartName(own_lock, n), temp = GetPartName(temp_lock, n);
      if (core::SFileExistsE(own) && !core::SFileExistsE(temp)) RenameQuietly(own, temp);
    }
    if (core::SFileExistsE(own_lock) && !core::SFileExistsE(temp_lock)) RenameQuietly(own_lock, temp_lock);
    for (const std::string& name : saved) RenameQuietly(BakBinDataFileName(name), name);
  };
  try {
    for (const std::string& name : current) {
      core::RenameFileE(name, BakBinDataFileName(name));
      // Noted only after its rename has worked, so restore() looks for no backup that was never
      // made.
      saved.push_back(name);
    }
    tBinDataStorage storage;
    storage.Reset(temp_lock, false, true);
    storage.Copy(own_lock, true);
    // Closed before the backups are deleted, so an exception from closing still leads to
    // restore().
    storage.Close();
  } catch (...) {
    restore();
    throw;
  }
  for (const std::string& name : saved) DeleteQuietly(BakBinDataFileName(name));
  // The files under the table's name have been replaced, so a definition that already exists must
  // let go of the storage it holds.
  if (tBinDataDef* def = GetBinDataDef(const_cast<TSubSchema*>(&table))) def->FreeStorage();
}

// Only the file name is capitalised. The directory keeps its letters, which matter on a
// case-sensitive file system.
std::string Capitals(const std::string& full_name) {
  const std::string dir = DirectoryOf(full_name);
  return dir + core::UpperCase(full_name.substr(dir.size()));
}

}  // namespace

// After the swap the parameter holds the previous routine. Returning it lets a caller put it back
// later.
tQuestionRoutine SetQuestionRoutine(tQuestionRoutine routine) {
  std::swap(g_question, routine);
  return routine;
}

const tQuestionRoutine& QuestionRoutine() {
  return g_question;
}

bool PathWithDrive(std::string_view directory) {
  return directory.find(':') != std::string_view::npos || (directory.size() > 1 && directory[1] == '\\');
}

// Builds the temporary name that RepareTable looks for, within eight characters for names of up to
// eight: "ORDERS" becomes "ORDERS_", and "CUSTOMER" becomes "CUSTOME_".
std::string ChangeName(std::string_view name) {
  std::string out(name);
  if (out.size() < 8)
    out += '_';
  else
    out[7] = '_';
  return out;
}

// The engine's reject table in the temporary directory, without an extension. RenameProblemTable
// renames it from here.
std::string FindProblem() {
  std::string dir;
  engine::znTempPath(nullptr, dir);
  return dir + "PROBLEM";
}

bool Exist_Memo(const TSubSchema& table) {
  for (int i = 0; i < table.GetFieldsNumber(); ++i) {
    const tpSchemaField* f = table.GetSchFieldFN(i);
    // Bit 7 is dropped first, so both 0x05 and 0x85 count as type 5. Pack asks for the engine's
    // space check only when no such field is found.
    if (f != nullptr && (f->GetFieldType() & 0x7F) == 5) return true;
  }
  return false;
}

bool ExistTable(bool own_directory, const TSubSchema& table) {
  const uint8_t kind = table.GetSubSchemaKind();
  // Kinds other than 0, 1 and 4 are reported as absent without touching the disk.
  if (kind != 0 && kind != 4 && kind != 1) return false;
  return core::SFileExistsE(SubSchFullName(own_directory, table) + (kind == 1 ? ".TVS" : ".ZNB"));
}

void CreateTableE(const TSubSchema& table) {
  // Any code other than 0 raises, positive ones included.
  if (const int code = CreateTable(true, table); code != 0)
    RaiseZnResult(code, table.GetSubSchemaName());
}

int Analize(bool own_directory, const TSubSchema& table, int32_t& records, int32_t& log_size) {
  records = 0;
  log_size = 0;
  if (const int r = RenameZdt(true, table); r < 0) return r;
  engine::tTableHandle handle = nullptr;
  int rc = engine::znTableOpen(SubSchFullName(own_directory, table), TableKey(table), DataBaseKey(table), handle,
                               engine::kOmSecondFails);
  if (rc < 0) return rc;
  engine::tTableState state;
  rc = engine::znTableState(handle, state);
  // Closed before the code is checked, so a failed state query does not leave the table open.
  engine::znTableClose(handle);
  if (rc < 0) return rc;
  records = static_cast<int32_t>(state.const_records);
  // Counts log entries, not bytes. With 100 constant records, 3 added, 2 changed and 1 deleted,
  // `records` is 100 and `log_size` is 6. On an error both stay 0.
  log_size = static_cast<int32_t>(state.added + state.changed + state.deleted);
  return rc;
}

namespace {

// The common body of UpdateTable and CompressTable. It settles an interrupted maintenance, runs
// the engine's pack and hands any rejects on to "Problem".
int Pack(bool own_directory, const TSubSchema& table, bool compress) {
  if (!HasEngineFiles(table)) return 0;
  const int renamed = RenameZdt(own_directory, table);
  if (renamed < 0) return renamed;
  if (!compress) {
    int32_t records = 0, log_size = 0;
    // A plain update has nothing to merge when the log is empty, so it ends here. If the analysis
    // itself fails, the pack still runs and gives its own code.
    if (Analize(own_directory, table, records, log_size) >= 0 && log_size == 0) return renamed;
  }
  uint32_t flags = compress ? engine::kPackCopyRejects | engine::kPackRepack
                            : engine::kPackCopyRejects | engine::kPackRebuildIndexes;
  if (!Exist_Memo(table)) flags |= engine::kPackSpaceCheck;
  const int rc = engine::znUpdateTable(SubSchFullName(own_directory, table), TableKey(table), DataBaseKey(table), flags);
  // A positive code is a number of rejected records, which the transfer turns into kDuplicateKey:
  // 3 rejects make this method return -25, not 3.
  const int moved = TransferToProblemIfNeed(rc, table);
  return moved < 0 ? moved : renamed;
}

}  // namespace

int UpdateTable(bool own_directory, const TSubSchema& table) {
  return Pack(own_directory, table, false);
}

int CompressTable(bool own_directory, const TSubSchema& table) {
  return Pack(own_directory, table, true);
}

// Bit 1 of `operations` packs the binary data first, and bit 2 chooses compression over a plain
// update. So 0 only updates, and 3 packs the binary data and then compresses.
void UpdateTableEx(bool own_directory, const TSubSchema& table, int operations) {
  // A broken maintenance is settled once, before either pack touches the table.
  RenameZdt(own_directory, table);
  std::string kept;
  if ((operations & 1) != 0 && SubContainsBinData(table)) {
    auto* subject = const_cast<TSubSchema*>(&table);
    try {
      if (tBinDataDef* def = GetBinDataDef(subject)) {
        def->PackBinData();
      } else {
        // Without an existing definition a local one does the work and ends with this block.
        tBinDataDef own(subject);
        own.PackBinData();
      }
    } catch (const core::Exception& e) {
      // A failure in the binary data does not stop the table's own pack. The message is kept and
      // raised at the end, or passed along with the table's error if that fails too.
      kept = e.Message();
    }
    // The binary-data pack reads the records through the database: the table's own pack
    // needs it alone.
    if (tASubd* db = GetOwnDataBase(subject)) db->SubSchemaClose(table.GetSubSchemaName());
  }
  const int rc = (operations & 2) != 0 ? CompressTable(own_directory, table) : UpdateTable(own_directory, table);
  if (rc != 0) RaiseZnResult(rc, table.GetSubSchemaName(), kept);
  if (!kept.empty()) core::Raise(core::EError(kept, true));
}

int CheckTab(bool own_directory, const TSubSchema& table) {
  const std::string name = SubSchFullName(own_directory, table);
  int rc = engine::znTableVerify(name, TableKey(table), DataBaseKey(table), engine::kVerifyUnique);
  // The log is repaired with `check_after` false, because with true RestoreJornal would call this
  // method again. The second verification runs only if the repair returned 0, that is, without
  // error or rejects.
  if (rc == kLogDamaged && RestoreJornal(own_directory, table, false, 1) == 0)
    rc = engine::znTableVerify(name, TableKey(table), DataBaseKey(table), engine::kVerifyUnique);
  // Every other code is the answer: a damage the pack cannot mend is never reported as none.
  if (rc == kDuplicateKey) return UpdateTable(own_directory, table);
  // Reached by every code but kDuplicateKey, which is answered by an update of the table instead.
  return rc;
}

int RestoreJornal(bool own_directory, const TSubSchema& table, bool check_after, int mode) {
  if (!HasEngineFiles(table)) return 0;
  const std::string name = SubSchFullName(own_directory, table);
  // A negative code is an error, and a positive one is the number of rejected entries, which
  // RestoreTable adds to its total.
  const int rc = engine::znRepairTableLog(name, TableKey(table), DataBaseKey(table), mode != 0);
  // The repair's side files are removed whatever its code was.
  DeleteQuietly(name + ".~dn");
  DeleteQuietly(name + ".~dr");
  if (check_after && rc == 0) return CheckTab(own_directory, table);
  return rc;
}

// Repairs the log, then the table, updates it if records were rejected, and verifies it at the
// end. Rejects are summed along the way: 2 from the log and 3 from the table, with a clean update
// and check, give the answer 5. A negative code at the end takes the place of the sum.
int RestoreTable(bool own_directory, const TSubSchema& table) {
  if (!HasEngineFiles(table)) return 0;
  int rc = RenameZdt(own_directory, table);
  if (rc < 0) return rc;
  int32_t rejected = 0;
  rc = RestoreJornal(own_directory, table, false, 1);
  if (rc < 0) return rc;
  rejected += rc;
  const std::string name = SubSchFullName(own_directory, table);
  rc = engine::znRepairTable(name, TableKey(table), DataBaseKey(table), true, true);
  // The table repair may still report a damaged log. The log is then repaired once more and the
  // table tried a second time, with no further retries.
  if (rc == kLogDamaged) {
    const int log = RestoreJornal(own_directory, table, false, 1);
    if (log < 0) {
      rc = log;
    } else {
      rejected += log;
      rc = engine::znRepairTable(name, TableKey(table), DataBaseKey(table), true, true);
    }
  }
  if (rc > 0) {
    rejected += rc;
    rc = UpdateTable(own_directory, table);
    if (rc > 0) rejected += rc;
  }
  if (rc == 0) rc = CheckTab(own_directory, table);
  const int answer = rc >= 0 ? rejected : rc;
  // The returned code has no room for the count when the restore fails, so the user is told of it
  // here. The reply to Ask is ignored.
  if (rc < 0 && rejected > 0)
    Ask(core::Format("Таблица %s :", std::string(table.GetSubSchemaName()).c_str()) + ProjErrMes(rejected), false);
  // Comes after the message above, because ProjErrMes clears g_collected. Set here, the flag is
  // still there for the caller's own message.
  if (rejected > 0) TransferToProblemIfNeed(rejected, table);
  if (answer == kDamaged) g_cannot_restore = true;
  return answer;
}

int RepareTable(bool own_directory, const TSubSchema& table) {
  if (ExistTable(own_directory, table)) return 0;
  const std::string full = SubSchFullName(own_directory, table);
  const std::string temp = DirectoryOf(full) + ChangeName(table.GetSubSchemaName());
  if (!core::SFileExistsE(temp + ".ZNB")) return 0;
  // The binary data must move before the table is renamed. If work stops in between, the temporary
  // ".ZNB" is still there and the next call finishes the job. The other way round, ExistTable
  // would answer true next time and the data would stay under the temporary name.
  if (SubContainsBinData(table) && core::SFileExistsE(temp + ".ZVL"))
    MoveBinDataBack(table, temp + ".ZVL", full + ".ZVL");
  return engine::znTableRename(Capitals(temp), TableKey(table), DataBaseKey(table), Capitals(full));
}

int RenameZdt(bool own_directory, const TSubSchema& table) {
  // A table left under its temporary name is brought back first, since the test below works on the
  // table's proper name. A failure here is returned, whereas one from TryRenameZDT is raised, so
  // callers meet both.
  if (const int rc = RepareTable(own_directory, table); rc != 0) return rc;
  const std::string full = SubSchFullName(own_directory, table);
  if (engine::znIsTableMaintenanceBreaked(full)) {
    if (const int rc = TryRenameZDT(full); rc != 0) RaiseZnResult(rc, full);
  }
  return 0;
}

int TryRenameZDT(const std::string& full_name) {
  const int32_t start = engine::znGetTableZDNStart(full_name);
  if (start < 0) return start;
  // Only a start of 1 is the conflict that needs a decision. Other non-negative values are
  // repaired with mode 1, without asking.
  if (start != 1) return engine::znRepairBreakedMaintenance(full_name, 1);
  // With no routine each question would count as "no" and also end in kDamaged. This leaves before
  // the text is built.
  if (!g_question) return kDamaged;
  std::string part;
  engine::znTableTechFileName(full_name, part);
  // Here "yes" means stop. The choices that lose data come only after a "no", each with its own
  // question.
  if (Ask(core::Format("Обнаружен файл новой постоянной части \"%s\" построенный регламентной процедурой, "
                       "конфликтующий с журналами изменений таблицы \"%s\". Вероятно, после неудачной "
                       "процедуры регламента не были произведены действия по восстановлению, а "
                       "производилось изменение таблицы. Возможные варианты действий : прекратить работу, "
                       "удалить постоянную часть (потеря основных данных до сбоя), удалить журнал таблицы и "
                       "использовать постоянную часть(потеря журналов изменений, созданных до "
                       "сбоя).Прекратить все действия?",
                       part.c_str(), full_name.c_str()),
          true))
    return kDamaged;
  // Mode 2 gives up the new constant part. Mode 0 below keeps it and gives up the log. Refusing
  // both ends in kDamaged with no repair made.
  if (Ask("Удалить новую постоянную часть?", true)) return engine::znRepairBreakedMaintenance(full_name, 2);
  if (Ask("Удалить журнал таблицы и использовать новую постоянную часть?", true))
    return engine::znRepairBreakedMaintenance(full_name, 0);
  return kDamaged;
}

int TransferToProblemIfNeed(int result, const TSubSchema& table) {
  // Zero and error codes pass through unchanged, so callers can hand in any engine result.
  if (result <= 0) return result;
  const std::string dir = ProblemDirectory(table);
  const int rc = RenameProblemTable(dir, std::string(table.GetSubSchemaName()), TableKey(table), DataBaseKey(table));
  // The code is the same as after a successful move. The difference is that g_collected stays
  // unset, so ProjErrMes does not say the rejects are in "Problem".
  if (rc < 0) return kDuplicateKey;
  if (table.Owner() != nullptr)
    StoreSchemaWithOutKeys(*table.Owner(), dir + std::string(table.Owner()->GetDataBaseName()) + ".ZST");
  g_collected = true;
  return kDuplicateKey;
}

int RenameProblemTable(const std::string& directory, const std::string& name, const std::string& table_key,
                       const std::string& db_key) {
  // Rejects kept earlier stay: the new ones take the first free numbered name. The engine's
  // reject table is overwritten by the next one, so this is their only keeping. A name is
  // passed over as well when files of a transfer that was cut off lie under it.
  int rc = -engine::kZnTableExists;
  // `rc` starts as "table exists" so that the first pass runs. Any other code, success or failure,
  // ends the loop. If all hundred names are taken, that same code is returned.
  for (int n = 0; n < 100 && rc == -engine::kZnTableExists; ++n) {
    // For "CUSTOMER" the names tried are "CUSTOMER", then "CUSTOM01" up to "CUSTOM99". Cutting to
    // six characters leaves room for the two digits.
    const std::string target = directory + (n == 0 ? name : name.substr(0, 6) + core::Format("%02d", n));
    rc = engine::znTableRename(FindProblem(), table_key, db_key, target);
  }
  return rc;
}

std::string ProjErrMes(int result) {
  // Chosen before g_collected is cleared at the end. The flag is cleared on every call, even for
  // result 0, so a second call for the same result no longer mentions the directory.
  const char* collected = g_collected ? " Отвергнутые собраны в директории Problem" : "";
  std::string text;
  if (result == kDuplicateKey) {
    text = std::string("Отвергнута часть записей!") + collected;
  } else if (result == kNoIndexes) {
    text = "не имеет индексов! Необходимо индексирование.";
  } else if (result == kDamaged) {
    text = g_cannot_restore ? "повреждена! Восстановление невозможно" : "повреждена! Необходимо восстановление";
    g_cannot_restore = false;
  } else if (result < 0) {
    engine::znMessage(result, text);
  } else if (result > 0) {
    text = "Отвергнуто " + std::to_string(result) + " записей." + collected;
  }
  g_collected = false;
  return text;
}

bool StoreSchemaWithOutKeys(const TSchemaDef& def, std::string_view file_name) {
  // A configuration's projects are its own: the copy is taken from a full description.
  core::Owned<TSchemaDef> full;
  const TSchemaDef* source = &def;
  if (const auto* config = dynamic_cast<const TcSchemaDef*>(&def)) {
    full.reset(new TSchemaDef);
    // Nothing has been written yet at this point or at the later PutProject, so a false result
    // leaves the target file untouched.
    if (!PutProject(*config, *full)) return false;
    source = full.get();
  }
  TcSchemaDef copy;
  GetConfiguration(copy, *source);
  // The copy keeps no key of its own whatever the copy routine carries over.
  copy.PutDBCryptoKey("");
  for (int i = 0; i < copy.GetSubSchemasNumber(); ++i) {
    TSubSchema* t = copy.FindSubSchemaIndex(i);
    t->PutSubSchCryptoKey("");
    t->PutProtectLevel(0);
    // Kind 4 becomes 0 before the test below, so such tables get the same treatment as kind 0. The
    // remaining kinds keep their path, flags and fields.
    if (t->GetSubSchemaKind() == 4) t->PutSubSchemaKind(0);
    if (t->GetSubSchemaKind() != 0) continue;
    t->PutSubSchemaPath("");
    // Clears one bit and leaves the others: 0x0A becomes 0x02. The open mode on the next line
    // gains its two lowest bits instead: 0x04 becomes 0x07.
    t->PutSubFlag(static_cast<uint8_t>(t->GetSubFlag() & ~0x08));
    t->PutModeOpen(static_cast<uint16_t>(t->StoredModeOpen() | 0x03));
    for (int f = 0; f < t->GetFieldsNumber(); ++f) {
      tpSubSchemaField* field = t->FindFieldIndexSub(f);
      // Clears bit 5 and bits 13 to 17 of the field's flags and keeps the rest: 0x2021 becomes
      // 0x0001.
      field->PutFieldFlag(field->GetFieldFlag() & ~0x3E020u);
    }
  }
  // The stripped copy is a configuration, so it is turned back into a full description before it
  // is written.
  TSchemaDef out;
  if (!PutProject(copy, out)) return false;
  SchemaDefWrite(file_name, out);
  return true;
}

}  // namespace dblayer

// Access statistics of the engine: the counters, the table logs, STAT and the text report.
#include "dblayer/db_stat.h"

#include <algorithm>
#include <cctype>

#include "core/case_tables.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_services.h"
#include "dblayer/engine_start.h"
#include "dblayer/field_types.h"
#include "dblayer/schema.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "dblayer/zn_table.h"
#include "engine/table_api.h"
#include "platform/env.h"

namespace dblayer {

namespace {

// Turns engine notifications into counters and shows them as a text report or as rows of a table.
// Proto receives the notifications once InstallZnProto has put it into the engine's start record,
// so InitZnProto has to run before the engine is configured. Program-wide counters grow with each
// notification of a known kind, the per-table logs only while collecting is on. DBStatShow copies
// the logs into STAT and lets tSUBDExchanger make the statistics database current while its
// windows are open. All parts share the one State returned by S(), which DoneZnProto takes down.
struct State {
  tZnCounters counters{};
  // The counters as they stood at the last znpClearStats; znpShowStats subtracts it, so clearing
  // leaves the totals since the start intact.
  tZnCounters snapshot{};
  std::unique_ptr<tDBLog> log;
  bool collecting = false;
  bool reporting = false;
  TSubd* database = nullptr;
  tTable* stat = nullptr;
  // The handler found in the engine's start record before Proto replaced it; Proto passes each
  // notification on to it.
  engine::tEventNotifyMethod previous;
  tDBStatHooks hooks;
  // Not owned: the exchanger enters itself here when constructed and takes itself out in Done.
  tSUBDExchanger* exchanger = nullptr;
};

State& S() {
  static State state;
  return state;
}

bool EngineDescriber(engine::tTableHandle handle, std::string& full_name) {
  engine::tTableInfo info;
  if (engine::znTableInfo(handle, info) < 0) return false;
  full_name = info.directory + info.base_name;
  return true;
}

StatTableDescriber g_describer = EngineDescriber;

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path;
}

std::string StatDirectory() {
  return WithSlash(WithSlash(core::GetTempDirName()) + kStatDirName);
}

// A file in the statistics directory, compared without regard to case.
bool IsStatTab(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) return false;
  // The whole directory part must match, last slash included, so a file in a subdirectory of the
  // statistics directory does not count.
  return core::UpperCase(name.substr(0, slash + 1)) == core::UpperCase(StatDirectory());
}

// Looks up the base name, cut at its first dot, in each database of the master, and lets the full
// path decide, since several databases may have a table of that name. The result is empty when
// none fits.
std::string FindTabTitle(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
  base = base.substr(0, base.find('.'));
  const std::string wanted = core::UpperCase(name);
  tDBMaster* master = DBMaster();
  for (int i = 0; i < master->Count(); ++i) {
    auto* db = dynamic_cast<tASubd*>(master->At(i));
    TSubSchema* t = db != nullptr ? db->Schema()->FindSubSchemaAddr(FoldName(base)) : nullptr;
    if (t == nullptr) continue;
    const std::string full = core::UpperCase(SubSchFullName(true, *t));
    // The table's full name must be all of the wanted name or be followed by a dot: D/ABC fits
    // D/ABC and D/ABC.X, but not D/ABCD.
    if (wanted.compare(0, full.size(), full) == 0 &&
        (wanted.size() == full.size() || wanted[full.size()] == '.'))
      return std::string(t->GetSubSchemaTitle());
  }
  return {};
}

// Creates the record on first use. That is also how a current record comes back after ClearStat
// has freed it.
tTabStatRec& Made(std::unique_ptr<tTabStatRec>& rec) {
  if (!rec) rec = std::make_unique<tTabStatRec>();
  return *rec;
}

// Adds one file operation to the slot's counters. Each retry counts as a failure and the operation
// itself counts only if it ended with os_code 0: success after two retries adds 1 to the count and
// 2 to the failures. Time and bytes are added in either case.
void AddFileStat(tTabStatRec& rec, int slot, const engine::tInfo_DataIO& io) {
  if (!rec.file[slot]) rec.file[slot] = std::make_unique<tFileStat>();
  tFileStat& f = *rec.file[slot];
  // Negative values are raised to 0 first, because converting -1 to uint64_t would add a huge
  // number to the sum.
  const uint64_t failed = static_cast<uint64_t>(std::max(io.retries, 0));
  const uint64_t millis = static_cast<uint64_t>(std::max(io.millis, 0));
  const uint64_t bytes = static_cast<uint64_t>(std::max(io.length, 0));
  const uint64_t done = io.os_code == 0 ? 1 : 0;
  switch (io.operation) {
    case 2: f.read_count += done, f.read_failed += failed, f.read_millis += millis, f.read_bytes += bytes; break;
    case 3: f.write_count += done, f.write_failed += failed, f.write_millis += millis, f.write_bytes += bytes; break;
    case 6: f.open_count += done, f.open_failed += failed, f.open_millis += millis; break;
    case 7: f.close_count += done, f.close_failed += failed, f.close_millis += millis; break;
    default: break;
  }
}

void AddCacheStat(tTabStatRec& rec, int slot, int32_t bytes) {
  if (!rec.cache[slot]) rec.cache[slot] = std::make_unique<tCacheStat>();
  rec.cache[slot]->count += 1;
  rec.cache[slot]->bytes += static_cast<uint64_t>(std::max(bytes, 0));
}

void HandleDataIO(const engine::tInfo_DataIO& io) {
  tZnCounters& c = S().counters;
  const uint64_t bytes = static_cast<uint64_t>(std::max(io.length, 0));
  switch (io.operation) {
    case 2: c[kZnBytesRead] += bytes; break;
    case 3: c[kZnBytesWritten] += bytes; break;
    // Program-wide, opens and closes are counted as requests, whatever their result; AddFileStat
    // counts only the successful ones.
    case 6: c[kZnOpenRequests] += 1; break;
    case 7: c[kZnCloseRequests] += 1; break;
    default: break;
  }
}

void HandleTabRawIO(const engine::tInfo_TableIO& io) {
  if (io.data == nullptr) return;
  // The program-wide counters are fed before the checks on collecting, so they grow even when no
  // table log is kept.
  HandleDataIO(*io.data);
  // Kinds 1 to 4 become slots 0 to 3 of tTabStatRec::file, so anything outside that range has to
  // stop here.
  if (!S().collecting || !S().log || io.kind < 1 || io.kind > 4) return;
  tTabLog* log = S().log->GetTabLogByHandle(io.handle);
  if (log == nullptr) return;
  AddFileStat(Made(log->session), io.kind - 1, *io.data);
  AddFileStat(Made(log->current), io.kind - 1, *io.data);
}

void HandleTableCacheIO(const engine::tInfo_CacheRead& io) {
  if (io.kind < 1 || io.kind > 3) return;
  // The cache kinds follow the order of the enum: kind 2 gives kZnCacheConstBytes + 1, which is
  // kZnCacheIndexBytes. The range check above keeps the index inside the array.
  S().counters[kZnCacheConstBytes + io.kind - 1] += static_cast<uint64_t>(std::max(io.bytes, 0));
  if (!S().collecting || !S().log) return;
  tTabLog* log = S().log->GetTabLogByHandle(static_cast<engine::tTableHandle>(const_cast<void*>(io.table)));
  if (log == nullptr) return;
  AddCacheStat(Made(log->session), io.kind - 1, io.bytes);
  AddCacheStat(Made(log->current), io.kind - 1, io.bytes);
}

// Runs on each configuration of the engine. The program-wide counters and their snapshot start
// again from zero together, while an existing table log is kept, so the per-table figures carry on
// across an engine restart.
void InstallZnProto(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ConfigureZnInit*>(call.Data);
  S().counters = {};
  S().snapshot = {};
  if (!S().log) S().log = std::make_unique<tDBLog>();
  if (e == nullptr) return;
  // If the record already holds Proto, it must not be saved as the previous handler, or Proto
  // would call itself without end.
  if (e->Init.event_handler.routine != Proto) S().previous = e->Init.event_handler;
  e->Init.event_handler = {Proto, nullptr};
}

void Message(const std::string& text) {
  if (S().hooks.message != nullptr) S().hooks.message(text);
}

// --- STAT ------------------------------------------------------------------------------------------

const char* const kQuantity[] = {"Кол", "Неу", "Вр", "Объ"};
// The order is that of the slots of tTabStatRec::file. CounterFields names the slots by these
// indexes and CounterValues reads them, so the order may change only in all of them together.
const char* const kObjects[] = {"Асс", "Пос", "ЗЖр", "СЖр"};
const char* const kObjectTitles[] = {"ассоциатора", "пост. части", "заголовка журнала",
                                     "содержимого журнала"};
const char* const kCaches[] = {"ККон", "КИнд", "КЖур"};
const char* const kCacheTitles[] = {"конст. справочника", "оглавления индексов", "журнала"};

struct StatField {
  std::string name;
  std::string title;
  uint8_t type;
};

// The 62 counter fields in their order, with the getter's index into a flat array of values.
std::vector<StatField> CounterFields() {
  struct Op {
    const char* code;
    const char* count_title;
    const char* failed_title;
    const char* bytes_title;  // null: no byte field
    const char* time_title;
  };
  static const Op ops[] = {
      {"Отк", "Открытий", "Неудачн. открытий", nullptr, "Время на открытие"},
      {"Зак", "Закрытий", "Неудачн. закрытий", nullptr, "Время на закрытие"},
      {"Чт", "Чтений", "Неудачн. чтений", "Объем прочитан. из", "Время на чтение"},
      {"Зап", "Записей", "Неудачн. записей", "Объем записан. в", "Время на запись"},
  };
  std::vector<StatField> fields;
  // Each of the four files gives 14 fields: count, failures and time for four operations, plus
  // bytes for reading and writing. That makes 56, and the three caches add two each, 62 in all.
  for (int o = 0; o < 4; ++o) {
    for (const Op& op : ops) {
      const std::string object = kObjects[o];
      const std::string of = std::string(" ") + kObjectTitles[o];
      // A name is quantity, operation and object joined together: "Кол", "Чт" and "Асс" give
      // "КолЧтАсс", the reads of the associator.
      fields.push_back({kQuantity[0] + std::string(op.code) + object, op.count_title + of, ftLongInt});
      fields.push_back({kQuantity[1] + std::string(op.code) + object, op.failed_title + of, ftLongInt});
      // Bytes come before time here; CounterValues lists read_bytes before read_millis to match.
      if (op.bytes_title != nullptr)
        fields.push_back({kQuantity[3] + std::string(op.code) + object, op.bytes_title + of, ftDouble});
      fields.push_back({kQuantity[2] + std::string(op.code) + object, op.time_title + of, ftTime});
    }
  }
  for (int c = 0; c < 3; ++c) {
    fields.push_back({std::string("КолЧт") + kCaches[c], std::string("Чтений кэша ") + kCacheTitles[c], ftLongInt});
    fields.push_back({std::string("ОбъЧт") + kCaches[c], std::string("Объем из кэша ") + kCacheTitles[c], ftDouble});
  }
  return fields;
}

// The 62 values of a record in the order of CounterFields.
std::vector<uint64_t> CounterValues(const tTabStatRec* rec) {
  std::vector<uint64_t> v;
  for (int o = 0; o < 4; ++o) {
    // A missing record or slot is read as zeros, so the result has the same length for any input
    // and FillCounters can index it by field position.
    const tFileStat f = rec != nullptr && rec->file[o] ? *rec->file[o] : tFileStat{};
    for (uint64_t x : {f.open_count, f.open_failed, f.open_millis, f.close_count, f.close_failed,
                       f.close_millis, f.read_count, f.read_failed, f.read_bytes, f.read_millis,
                       f.write_count, f.write_failed, f.write_bytes, f.write_millis})
      v.push_back(x);
  }
  for (int c = 0; c < 3; ++c) {
    const tCacheStat k = rec != nullptr && rec->cache[c] ? *rec->cache[c] : tCacheStat{};
    v.push_back(k.count);
    v.push_back(k.bytes);
  }
  return v;
}

// Builds the description of the statistics database in memory: one table with a key, two name
// fields and two sets of counters. OpenStatDataBase writes it to a file and opens the database
// from that.
void DBStatZst(TSchemaDef& def) {
  def.PutDataBaseName("DBSTAT");
  def.PutDataBaseTitle("Статистика операций с БД");
  TSubSchema* stat = CreateSubSchema(&def, "STAT", "Статистика", "");
  stat->PutModeOpen(3);
  auto add = [&](const std::string& name, const std::string& title, uint8_t type, uint16_t size,
                 uint32_t flags) {
    CreateSubSchemaField(stat, CreateSchemaField(&def, name, title, type, size, 0, ""), flags, "", "");
  };
  add("КодСтат", "Код", ftLongInt, 4, kFieldData | kFieldUnique | kFieldMain);
  add("Таблица", "Таблица", ftAsciz, 8, kFieldData);
  add("ИмяТаблицы", "Имя таблицы", ftAsciz, 30, kFieldData);
  // The counters are added twice, plain for the current record and with the prefix "С" for the
  // session: 3 + 2 * 62 = 127 fields. FillCounters finds them by the same prefixes.
  const std::vector<StatField> fields = CounterFields();
  for (const char* prefix : {"", "С"})
    for (const StatField& f : fields)
      add(prefix + f.name, (*prefix != 0 ? "Сеанс: " : "") + f.title, f.type,
          f.type == ftDouble ? 8 : 4, kFieldData);
}

void FillCounters(tIARecord& r, const std::string& prefix, const tTabStatRec* rec) {
  const std::vector<StatField> fields = CounterFields();
  const std::vector<uint64_t> values = CounterValues(rec);
  for (size_t i = 0; i < fields.size(); ++i) {
    const int n = r.FieldFromNameE(prefix + fields[i].name);
    // SetField gets a bare pointer, so the variable's type must fit the field: 8 bytes for
    // ftDouble, 4 for the others, as declared in DBStatZst.
    if (fields[i].type == ftDouble) {
      const double bytes = static_cast<double>(values[i]);
      r.SetField(n, &bytes);
    } else {
      // Times are collected in milliseconds and stored in whole seconds, rounded down: 2500
      // becomes 2. Counts keep their low 32 bits.
      const int32_t value = fields[i].type == ftTime ? static_cast<int32_t>(values[i] / 1000)
                                                     : static_cast<int32_t>(static_cast<uint32_t>(values[i]));
      r.SetField(n, &value);
    }
  }
}

void StatToRec(const tTabLog& log, int32_t code, tIARecord& r) {
  std::vector<uint8_t> zero;
  // Every field is zeroed first, so none keeps what the record held before. Field numbers start at
  // 1.
  for (int n = 1; n <= r.FieldNum(); ++n) {
    zero.assign(r.FieldLen(n), 0);
    r.SetField(n, zero.data());
  }
  r.SetAsIntegerByNumber(r.FieldFromNameE("КодСтат"), code);
  const size_t slash = log.name.find_last_of("/\\");
  // The cuts to 8 and 30 are the sizes of these two fields in DBStatZst. The directory is left
  // out, so tables of different databases can show the same short name.
  r.SetAsString("Таблица", log.name.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 8));
  r.SetAsString("ИмяТаблицы", log.title.substr(0, 30));
  FillCounters(r, "", log.current.get());
  FillCounters(r, "С", log.session.get());
}

using core::RaiseLogged;

// The database went with its tables (a leak report at the end of a run frees it).
void ForgetStatDataBase(core::tEventCall&) {
  // Runs on the close event of the statistics database. Both pointers are cleared so that
  // CloseStatDataBase does not dispose of them a second time and GetAndClearStatTab builds the
  // database anew.
  S().database = nullptr;
  S().stat = nullptr;
}

// Builds the statistics database from nothing: description file, directory, table. State is set
// only after the last step that raises an error here, so a failure leaves it empty and the next
// show tries again.
void OpenStatDataBase() {
  platform::Env& env = platform::GetEnv();
  const std::string dir = StatDirectory();
  const std::string file = dir + kStatFileName;
  core::GetTempDir();
  // Removes the description left by an earlier run. The result is ignored, as there may be no such
  // file.
  env.DeleteFile(core::OsFileName(file));
  platform::FileInfo info;
  if (env.GetFileInfo(core::OsFileName(dir), &info) != 0 &&
      env.CreateDirectory(core::OsFileName(dir)) != 0)
    RaiseLogged(core::Format("Не удалось создать каталог %s", dir.c_str()));
  TSchemaDef def;
  DBStatZst(def);
  def.PutDataBasePath(dir);
  SchemaDefWrite(file, def);
  TSubd* db = DataBaseOpen(file, false);
  if (db == nullptr) RaiseLogged(core::Format("Не удалось открыть БД статистики %s.", file.c_str()));
  TSubSchema* stat = db->Schema()->FindSubSchemaAddr("STAT");
  if (stat == nullptr) {
    core::DisposeObject(db);
    RaiseLogged("В БД статистики отстутствует таблица статистики.");
  }
  // A table file may be left from an earlier run, so it is deleted before CreateTable; the result
  // does not matter when there was none.
  DeleteTable(true, *stat);
  if (const int code = CreateTable(true, *stat); code != 0) {
    core::DisposeObject(db);
    // The sign of the code is dropped before raising, so -5 and 5 are reported alike. The database
    // is disposed of first because nothing else refers to it yet.
    RaiseZnResult(code < 0 ? -code : code, "STAT");
  }
  S().database = db;
  // The handler is installed as soon as State refers to the database, so that closing it from
  // elsewhere clears the pointer.
  core::InstallEventHandler(db, core::kEvClose, core::Proc2EventHandler(ForgetStatDataBase));
  S().stat = db->GetSubNotVirtTable("STAT");
}

}  // namespace

// --- The switch of the current database ----------------------------------------------------------

VT_DEFINE_CLASS(tSUBDExchanger, core::tSObject, 0)

tSUBDExchanger::tSUBDExchanger(tASubd* statistics, const std::vector<core::tSObject*>& windows)
    : statistics_(statistics),
      statistics_schema_(statistics != nullptr ? statistics->Schema() : nullptr),
      remembered_(GetMainSUBD()),
      remembered_schema_(MainDatabase()),
      windows_(windows) {
  // Checked before any handler is installed or the main database is changed, so raising the error
  // leaves nothing to undo.
  if (windows_.empty() || statistics_ == nullptr)
    RaiseLogged("Замена СУБД для статистики: в рабочем столе нет видимых элементов.");
  using H = core::tEventHandler;
  for (core::tSObject* w : windows_)
    core::InstallEventHandler(w, core::kEvClose, H::Of<&tSUBDExchanger::WindowClosed>(this));
  // There may have been no current database; then only the statistics database and the application
  // get handlers.
  if (remembered_ != nullptr) {
    core::InstallEventHandler(remembered_, core::kEvClose, H::Of<&tSUBDExchanger::RememberedClosed>(this));
    core::InstallEventHandler(remembered_, kEvIsMainSubd, H::Of<&tSUBDExchanger::AnswerIsNotMain>(this));
  }
  core::InstallEventHandler(statistics_, core::kEvClose, H::Of<&tSUBDExchanger::StatisticsClosed>(this));
  core::InstallEventHandler(statistics_, kEvIsMainSubd, H::Of<&tSUBDExchanger::AnswerIsMain>(this));
  // The answers have to agree: the application names the statistics database as the main one, that
  // database says yes about itself and the remembered one says no.
  core::InstallAppEventHandler(kEvWhichMainSubd, H::Of<&tSUBDExchanger::AnswerCurrent>(this));
  SetMainDatabase(statistics_schema_);
  S().exchanger = this;
}

void tSUBDExchanger::Done() {
  if (S().exchanger == this) S().exchanger = nullptr;
  // The handlers go with the exchanger; the description reference is put back unless someone
  // else has made another database current meanwhile.
  if (MainDatabase() == statistics_schema_ || MainDatabase() == nullptr) SetMainDatabase(remembered_schema_);
  tSObject::Done();
}

// The exchanger no longer exists when this returns, so a caller must not touch its members
// afterwards; the handlers that call it do so as their last step.
void tSUBDExchanger::End() {
  tSObject* self = this;
  core::DisposeObject(self);
}

void tSUBDExchanger::WindowClosed(core::tEventCall& call) {
  // The closing window leaves the list first, so the list becomes empty exactly when the last
  // window goes.
  std::erase(windows_, core::EventObject(call));
  if (windows_.empty()) End();
}

void tSUBDExchanger::StatisticsClosed(core::tEventCall&) { End(); }

void tSUBDExchanger::RememberedClosed(core::tEventCall&) {
  // Both references are dropped, so Done puts back null and not the description of a database that
  // has closed.
  remembered_ = nullptr;
  remembered_schema_ = nullptr;
}

void tSUBDExchanger::AnswerCurrent(core::tEventCall& call) {
  *static_cast<tASubd**>(call.Data) = statistics_;
  call.Handled = true;
}

void tSUBDExchanger::AnswerIsMain(core::tEventCall& call) {
  *static_cast<uint8_t*>(call.Data) = 1;
  call.Handled = true;
}

void tSUBDExchanger::AnswerIsNotMain(core::tEventCall& call) {
  *static_cast<uint8_t*>(call.Data) = 0;
  call.Handled = true;
}

tSUBDExchanger* DBStatExchanger() { return S().exchanger; }

bool DBStatDesktopCheck(std::string_view db_file_name) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is taken
  // whole. "TMP/dbstat.ZST" becomes "dbstat" after the next line and is accepted.
  std::string base(db_file_name.substr(db_file_name.find_last_of("/\\") + 1));
  base = base.substr(0, base.find_last_of('.'));
  if (core::UpperCase(base) == "DBSTAT") return true;
  Message("Обстановка создана не для БД статистики.");
  return false;
}

// --- Table logs ------------------------------------------------------------------------------------

tTabLog* tDBLog::GetTabLogByName(const std::string& name) {
  if (auto it = logs_.find(name); it != logs_.end()) return it->second.get();
  // The statistics database's own tables get no log; otherwise filling STAT would itself appear in
  // the statistics.
  if (IsStatTab(name)) return nullptr;
  auto log = std::make_unique<tTabLog>();
  log->name = name;
  log->title = FindTabTitle(name);
  // The map owns the log through a unique_ptr, so its address stays the same as the map grows, and
  // handles_ can keep plain pointers to it.
  return logs_.emplace(name, std::move(log)).first->second.get();
}

tTabLog* tDBLog::GetTabLogByHandle(engine::tTableHandle handle) {
  std::string name;
  // The name is asked for on each call, even for a known handle, because the engine may have given
  // the same handle to another table since.
  if (!g_describer(handle, name)) return nullptr;
  if (auto it = handles_.find(handle); it != handles_.end()) {
    if (it->second->name == name) return it->second;
    // The handle now means another table. Only the pairing is removed; the old table's log keeps
    // its figures in logs_.
    handles_.erase(it);
  }
  tTabLog* log = GetTabLogByName(name);
  if (log != nullptr) handles_[handle] = log;
  return log;
}

void tDBLog::ClearStat() {
  // Only the current records are freed. The logs stay in place, so the pointers in handles_ remain
  // valid and the session records go on growing.
  for (auto& [name, log] : logs_) log->current.reset();
}

StatTableDescriber SetStatTableDescriber(StatTableDescriber describer) {
  StatTableDescriber old = g_describer;
  // Null restores the engine's own describer, so g_describer can be called without a check.
  g_describer = describer != nullptr ? describer : EngineDescriber;
  return old;
}

tDBStatHooks SetDBStatHooks(const tDBStatHooks& hooks) {
  tDBStatHooks old = S().hooks;
  S().hooks = hooks;
  return old;
}

// --- Engine side -----------------------------------------------------------------------------------

void Proto(void*, const engine::tEventNotify& notify) {
  if (notify.payload != nullptr) {
    // The event id decides which structure the payload points to, so each cast belongs to exactly
    // one id; other ids are not counted.
    if (notify.event_id == engine::kIoEventId)
      HandleDataIO(*static_cast<const engine::tInfo_DataIO*>(notify.payload));
    else if (notify.event_id == engine::kTableIoEventId)
      HandleTabRawIO(*static_cast<const engine::tInfo_TableIO*>(notify.payload));
    else if (notify.event_id == engine::kCacheReadEventId)
      HandleTableCacheIO(*static_cast<const engine::tInfo_CacheRead*>(notify.payload));
  }
  // The earlier handler gets every notification with its own data pointer, including those without
  // a payload or with an unknown id.
  if (S().previous) S().previous.routine(S().previous.data, notify);
}

const tZnCounters& ZnCounters() { return S().counters; }
tDBLog* DBLog() { return S().log.get(); }
bool DBStatCollecting() { return S().collecting; }
TSubd* StatDataBase() { return S().database; }

void InitZnProto() {
  core::InstallAppEventHandler(kEvConfigureZnInit, core::Proc2EventHandler(InstallZnProto));
}

void CloseStatDataBase() {
  // The table object goes before the database it belongs to.
  if (S().stat != nullptr) core::DisposeObject(S().stat);
  S().stat = nullptr;
  if (S().database != nullptr) core::DisposeObject(S().database);
  S().database = nullptr;
}

void DoneZnProto() {
  // The exchanger has to end first: it refers to the statistics database, which is closed below,
  // and puts the earlier main database back.
  if (S().exchanger != nullptr) S().exchanger->End();
  core::RemoveAppEventHandler(kEvConfigureZnInit, core::Proc2EventHandler(InstallZnProto));
  CloseStatDataBase();
  // The I/O handlers test the log before using it, so a notification that arrives after this
  // changes only the program-wide counters.
  S().log.reset();
  S().collecting = false;
  S().reporting = false;
  S().previous = {};
  S().counters = {};
  S().snapshot = {};
}

// --- The report ------------------------------------------------------------------------------------

void znpClearStats() { S().snapshot = S().counters; }

std::string znpStatsText(std::string_view title, const tZnCounters& v) {
  // The cast gives each value the type that %20lld expects. Indexes 0 to 6 in the call below
  // follow the order of the counter enum.
  auto n = [&](int i) { return static_cast<long long>(v[static_cast<size_t>(i)]); };
  return std::string(title) + "\r\n" +
         core::Format(
             "Файловые операции:\r\n  Прочитано байт              %20lld\r\n  Записано байт        "
             "       %20lld\r\n  Запросов на открытие файла  %20lld\r\n  Запросов на закрытие файла  "
             "%20lld\r\nПрочитано байт из кэша:\r\n  Константные справочники     %20lld\r\n  "
             "Оглавления индексов         %20lld\r\n  Записи из журналов          %20lld\r\n",
             n(0), n(1), n(2), n(3), n(4), n(5), n(6));
}

void znpShowStats(std::string_view title) {
  tZnCounters d{};
  // With 500 bytes counted and 300 in the snapshot, the report shows 200. InstallZnProto zeroes
  // both arrays together, so the difference does not drop below zero.
  for (size_t i = 0; i < d.size(); ++i) d[i] = S().counters[i] - S().snapshot[i];
  znpShowStatsEx(title, d);
}

bool znpShowStatsEx(std::string_view title, const tZnCounters& values) {
  // The viewer hook runs until the viewer closes, and a second report may be asked for meanwhile.
  // It would need the same file name, so it is refused.
  if (S().reporting) return false;
  S().reporting = true;
  const std::string dir = core::GetTempDir();
  const std::string file = WithSlash(dir) + kReportFileName;
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.write = true;
  // An existing file of this name makes the open fail, so nothing already there is overwritten.
  // With permissions 0600 only the owner can read the report.
  mode.creation = platform::Creation::kCreateNew;
  mode.no_follow = true;
  mode.permissions = 0600;
  platform::FileHandle handle = platform::kInvalidHandle;
  bool ok = !dir.empty() && env.OpenFile(core::OsFileName(file), mode, &handle) == 0;
  if (ok) {
    const std::string text = znpStatsText(title, values);
    size_t done = 0;
    // A short write counts as a failure too, and a partly written report is not shown.
    ok = env.WriteFile(handle, text.data(), text.size(), &done) == 0 && done == text.size();
    // Closed before the hook runs, so the viewer opens a finished file.
    env.CloseFile(handle);
    try {
      if (ok && S().hooks.view_file != nullptr) S().hooks.view_file(file);
    } catch (...) {
      env.DeleteFile(core::OsFileName(file));
      // Reset before rethrowing, otherwise the flag would stay set and every later report would be
      // refused.
      S().reporting = false;
      throw;
    }
    // Also reached after a failed write, so the file does not outlive the call. If the open
    // failed, nothing is deleted, since the file is not this call's.
    env.DeleteFile(core::OsFileName(file));
  }
  S().reporting = false;
  return ok;
}

// --- Commands --------------------------------------------------------------------------------------

void DBStatStart() {
  // Earlier records are not cleared, so starting again after a stop adds to them.
  S().collecting = true;
  Message("Начат сбор статистики работы с БД");
}

void DBStatStop() {
  S().collecting = false;
  Message("Прекращен сбор статистики работы с БД");
}

void DBStatClear() {
  // There is no log until the engine has been configured for the first time; the command then does
  // nothing and shows no message.
  if (!S().log) return;
  S().log->ClearStat();
  Message("Очищена статистика работы с БД");
}

tTable* GetAndClearStatTab() {
  if (S().stat == nullptr) {
    OpenStatDataBase();
  } else if (auto* t = dynamic_cast<TAZnTable*>(S().stat)) {
    // Deletes from the last row to the first, so removing one does not shift the numbers of those
    // still to go. Rows are numbered from 1.
    for (int32_t p = t->tItemNum(); p >= 1; --p) t->DeleteDomain(p);
  }
  return S().stat;
}

void DBStatShow() {
  if (!S().log) return;
  tTable* stat = GetAndClearStatTab();
  if (stat == nullptr) RaiseLogged("Запись статистики в таблицу: Таблица не задана.");
  int32_t code = 0;
  // The logs come in the order of their names and are numbered 1, 2, 3, so the code of a table may
  // differ from one show to the next.
  for (const auto& [name, log] : S().log->Logs()) {
    core::Owned<tSimTable> change(stat->CreateChangeTab(0));
    StatToRec(*log, ++code, *change->Rec());
    stat->AddSimDomain(change.get());
    core::DisposeObject(change);
  }
  if (S().hooks.load_desktop == nullptr) return;
  // A desktop shown before goes back first, so that the directory is the working database's.
  if (S().exchanger != nullptr) S().exchanger->End();
  std::string dir = GetDBPath(GetMainSUBD());
  // The desktop's folder name is appended directly, so the path needs a closing separator; an
  // empty path stays empty and gives a relative folder.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '\\';
  const std::vector<core::tSObject*> windows = S().hooks.load_desktop(dir + kStatDesktopName);
  // Loading the desktop may have closed the statistics database, which clears the pointer, so it
  // is tested again. No windows means no switch, as the constructor would raise an error. The new
  // object is not stored here: it registers itself in State and frees itself in End.
  if (!windows.empty() && S().database != nullptr) new tSUBDExchanger(S().database, windows);
}

// True means that the code was recognised, not that anything was shown: kCmDBStatShow answers true
// even when there is no log yet.
bool DBStatAction(int code) {
  switch (code) {
    case kKeyClearStats: znpClearStats(); return true;
    case kKeyShowSinceClear: znpShowStats("От последнего сброса статистики:"); return true;
    case kKeyShowSinceStart: znpShowStatsEx("От старта программы:", S().counters); return true;
    case kCmDBStatStart: DBStatStart(); return true;
    case kCmDBStatStop: DBStatStop(); return true;
    case kCmDBStatClear: DBStatClear(); return true;
    case kCmDBStatShow: DBStatShow(); return true;
    case kCmQuit:
      if (S().exchanger != nullptr) S().exchanger->End();
      return false;
    default: return false;
  }
}

}  // namespace dblayer

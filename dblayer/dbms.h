// The objects between a program and its open tables: the master owns one DBMS object per open
// database, a DBMS object owns the database description and one handler per open table, and a
// handler owns the open engine table. Opening a database enters its DBMS object in the master,
// lets the application refuse or prepare it through named events and marks one database main.
//
// Kind words: master 4, DBMS object 20 (16 | 4), handler 68 (64 | 4).
#ifndef DBLAYER_DBMS_H_
#define DBLAYER_DBMS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/named_events.h"
#include "core/subjects.h"
#include "dblayer/key_cache.h"
#include "core/owned.h"
#include "dblayer/schema.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"

namespace dblayer {

inline constexpr uint16_t kKindDBMaster = 4;
inline constexpr uint16_t kKindSubd = 20;
inline constexpr uint16_t kKindHandler = 68;

// Opening events, sent to the application with a tEvent_DataBaseOpen; a handler refuses by
// setting Refuse to 1.
inline constexpr const char* kEvDataBaseOpen = "7ALHGNDW";
inline constexpr const char* kEvDataBaseOpenCheck = "E12USDLFZ";
inline constexpr const char* kEvMainDataBaseOpen = "5V7O0GKKY";
// Sent to a database with a uint8_t: 1 comes back when it is the main one.
inline constexpr const char* kEvIsMainSubd = "2VIFHWU2A";
// Sent to the application with a tASubd* cell that the main database fills.
inline constexpr const char* kEvWhichMainSubd = "85WL0OT2Q";
// Sent on a table description before its handler is freed; the data is the description.
inline constexpr const char* kEvCloseSubSchemaHandler = "GQC2YH4F8";
// Sent to a database with a tTableByHandle: the handler of that engine table answers with its
// table's name.
inline constexpr uint16_t kMsgTableByHandle = 46742;

struct tTableByHandle {
  engine::tTableHandle Handle = nullptr;
  std::string Name;
};

class tASubd;
class tIARecord;
class tTable;
class TAZnTable;

struct tEvent_DataBaseOpen {
  tASubd* DataBase = nullptr;
  uint8_t Refuse = 0;
};

// One open table file.
class tAHandler : public core::tMaster {
  VT_CLASS(tAHandler)
 public:
  // Raises the logged EError of a missing description; the description points back here.
  explicit tAHandler(TSubSchema* schema);
  // Frees the table objects and clears the description's back pointer.
  void Done() override;

  TSubSchema* Schema() const { return schema_; }
  virtual engine::tTableHandle GetHandle() const { return nullptr; }
  // The table's name (8 characters).
  std::string GetFileName() const;
  [[noreturn]] void RaiseZnError(int code) const;
  // Set while a result turns into a table object; such a handler is never idle.
  bool Building() const { return building_; }

  // A new record over the table's description; the caller owns it.
  virtual tIARecord* CreateRec();
  // A table object over the record (taken over); raises here.
  virtual tTable* InitTable(tIARecord* record);
  // A new table object of the handler, not page-cached.
  virtual tTable* GetNotVirtTable();
  virtual tTable* GetTable() { return GetNotVirtTable(); }
  virtual int32_t DataCount();
  // Merges a new table of the named table of the same database into `table` (one of this
  // handler's) by the owner field to the link field; the new table.
  tTable* fnMergePrimitive(tTable* table, int owner_field, std::string_view table_name,
                           int link_field);
  // The same by field names.
  tTable* MergePrimitive(tTable* table, std::string_view owner_field,
                         std::string_view table_name, std::string_view link_field);

 protected:
  TSubSchema* schema_ = nullptr;
  bool building_ = false;
};

// The handler of an engine table.
class TZnHandler : public tAHandler {
  VT_CLASS(TZnHandler)
 public:
  // Opens the table: repeated through the access hook while the engine answers −1 with
  // information 2, idle handlers of every database closed while it answers −60.
  explicit TZnHandler(TSubSchema* schema);
  // Frees the table objects, then closes the engine table.
  void Done() override;
  ~TZnHandler() override;
  engine::tTableHandle GetHandle() const override { return handle_; }

  // For a value list a record of the one column field, else over the description.
  tIARecord* CreateRec() override;
  // A tTabSelect for a selection of records, a TAZnTable for a value list, else none.
  tTable* InitTable(tIARecord* record) override;
  // A table over the result (taken over); none when it has no table form.
  tTable* GetTablePrimitive(std::unique_ptr<engine::tReqResult> result);
  // Over all records.
  tTable* GetNotVirtTable() override;
  // Over all records, page-cached.
  tTable* GetTable() override;
  tTable* GetEmptyTable();
  // Live records: constant part, plus added, less deleted.
  int32_t DataCount() override;
  void SetColumnField(uint16_t field) { column_field_ = field; }
  // A unique key's record through the handler's key cache: its number, 0, or an engine error.
  int32_t GetFromKey(int field, const void* key, uint8_t* buffer, tIARecord* record,
                     engine::tTableHandle table, engine::tReqResult* selection,
                     bool all_records = false) {
    return CachedKeyLookup(key_cache_, field, key, buffer, record, table, selection, all_records);
  }
  tRecKeyCache& KeyCache() { return key_cache_; }
  // Joins `table` (one of this handler's) with a new table of the named table by the owner
  // field to the link field through the engine (join kind 0): the table becomes a relation
  // whose rows are the joined records side by side. The new table, merged into `table`.
  tTable* fnZnMergePrimitive(tTable* table, std::string_view owner_field,
                             std::string_view table_name, std::string_view link_field) {
    return TabSubJoin(table, owner_field, table_name, link_field, 0);
  }
  tTable* TabSubJoin(tTable* table, std::string_view owner_field, std::string_view table_name,
                     std::string_view link_field, int kind);
  // The result a table is being built over (set while a join makes a relation).
  engine::tReqResult* PendingResult() const { return pending_.get(); }
  // Puts another engine handle of the table in place; the previous one.
  engine::tTableHandle ExchangeHandle(engine::tTableHandle handle) {
    engine::tTableHandle previous = handle_;
    handle_ = handle;
    return previous;
  }
  // Passes messages to the tables, then answers kMsgTableByHandle for its own handle.
  void DispatchById(core::tMessage& message) override;

 protected:
  // The table object over a selection of records; a tTabSelect here.
  virtual TAZnTable* NewSelectionTable(tIARecord* record);

 private:
  void CloseTable() noexcept;
  tRecKeyCache key_cache_;
  std::unique_ptr<engine::tReqResult> pending_;
  uint16_t column_field_ = 0;
  engine::tTableHandle handle_ = nullptr;
};

// One open database.
class tASubd : public core::tMaster {
  VT_CLASS(tASubd)
 public:
  // Takes over the description; a missing one raises the logged EError.
  explicit tASubd(TSchemaDef* schema);
  // Frees the handlers, then the description; the main-database reference goes with it.
  void Done() override;
  ~tASubd() override;

  TSchemaDef* Schema() const { return schema_; }
  // The handler of the named table, opened on first use; nothing when the factory makes none.
  virtual tAHandler* SubSchemaOpen(std::string_view name) = 0;
  // Closes the table's handler; false when the database has no such table.
  bool SubSchemaClose(std::string_view name);
  // Closes handlers without table objects (those of tables in a running transaction stay),
  // until no more are idle or the keep-limit is reached.
  void CloseUnusedHandlers();
  // A new table object of the named table (first 8 characters): page-cached, not cached, or
  // over no records; none when the table has no handler.
  tTable* GetSubTable(std::string_view name);
  tTable* GetSubNotVirtTable(std::string_view name);
  tTable* GetSubEmptyTable(std::string_view name);

 protected:
  TSchemaDef* schema_ = nullptr;
};

class TSubd : public tASubd {
  VT_CLASS(TSubd)
 public:
  explicit TSubd(TSchemaDef* schema, uint32_t value = 0) : tASubd(schema), value_(value) {}
  tAHandler* SubSchemaOpen(std::string_view name) override;
  uint32_t Value() const { return value_; }

 private:
  uint32_t value_;
};

// The owner of every DBMS object.
class tDBMaster : public core::tMaster {
  VT_CLASS(tDBMaster)
 public:
  tDBMaster() : tMaster(kKindDBMaster) {}
  // The first database whose name equals the name (cut to 8), letter case ignored.
  tASubd* GetSubdFromName(std::string_view name) const;
  TSchemaDef* GetSubdDefFromName(std::string_view name) const;
  // CloseUnusedHandlers of every database.
  void CloseHandles();
};

// The program's master, made on first use.
tDBMaster* DBMaster();
// Ends an open transaction, reports what is left open (the leak report) and frees the
// master; the count of objects that were still open.
int ShowLeakObjects();

// Reports the databases' table objects and working objects still open to the program log and
// frees them; the count of such objects.
int WarnAndCloseOpenedTables();

// The handler factory chain; the default is GetMyHandler.
using HandlerFactory = tAHandler* (*)(TSubSchema& table);
HandlerFactory SetHandlerFactory(HandlerFactory factory);
// By the table's kind: 0 a TZnHandler, 4 and above nothing, others refused.
tAHandler* GetMyHandler(TSubSchema& table);

// The name of the table a database has open under the engine handle; empty when none.
std::string TableNameByHandle(tASubd* database, engine::tTableHandle handle);

// Sends the close event on the description and frees its handler.
void CloseSubSchemaHandler(TSubSchema& table);

// The access-repeat hook: asked with 1 whether to try an inaccessible table again, and with 0
// once the repeats end. The default answers no.
using AccessRepeatHook = bool (*)(int arg);
AccessRepeatHook SetAccessRepeatHook(AccessRepeatHook hook);
// The engine's table open, replaceable so that a test can play the engine's limits.
using ZnTableOpener = int (*)(const std::string& path, const std::string& key,
                              const std::string& second_key, engine::tTableHandle& handle,
                              uint32_t flags);
ZnTableOpener SetZnTableOpener(ZnTableOpener opener);

// Opening a database.
TSubd* DataBaseOpen(std::string_view description_file, bool main);
TSubd* ProjectOpenEx(std::string_view description_file, bool main, std::string_view name,
                     uint32_t value);
// Takes over the description.
TSubd* ProjectOpenBySchema(core::Owned<TSchemaDef> schema, bool main, std::string_view name,
                           uint32_t value);
// False when a handler refused; the database is then disposed of.
bool SendOpenEvent(tASubd*& database, std::string_view id);

tASubd* GetMainSUBD();
// The database of a table description (the open one holding it), or the nearest owner of
// kind 16 of any other object; none for none.
tASubd* GetOwnDataBase(core::TObject* object);
tASubd* GetOwnDataBase(TSubSchema* table);
bool IsMainSUBD(core::TObject* object);
tASubd* GetMainDataBase();

}  // namespace dblayer

#endif  // DBLAYER_DBMS_H_

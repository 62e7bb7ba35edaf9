// The export log: each report or export a producer logs becomes an RPT_MAIN record holding the
// text as binary data, the records it was made from go to RPT_OBJ, and every export to a
// user's target leaves an EXP_PRN record (written by the targets' close hook). The logger
// (`tExportProtocoler`) sits between the producer and the user's target: the producer feeds a
// temporary target, the logger stores its text in one transaction and then feeds the stored
// copy to the user's target. Included by print/print.h.
#ifndef PRINT_EXPORT_LOG_H_
#define PRINT_EXPORT_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "print/export_targets.h"

namespace print {

// Events of the logger and of the tables' export codes.
inline constexpr const char* kEvFinishExport = "1UHY4T0DD";     // tEvent_FinishExport, on the logger
inline constexpr const char* kEvSetExporter = "FZ12KTSDF";      // the logger, on a target
inline constexpr const char* kEvNeedSaveFile = "B5H6A8XFL";     // uint8_t, on the logger
inline constexpr const char* kEvFindTablesInfo = "2M2C96W6P";   // tDBMSTablesExportInfo*, on a DBMS
inline constexpr const char* kEvTableExportCode = "2YTQFDEGH";  // tEvent_TableExportCode, on a DBMS
inline constexpr const char* kEvTableNameByCode = "518807K0H";  // tEvent_TableExportCode, on a DBMS
// Asked of a data changer: the handler that stores a file as its record's binary data.
inline constexpr const char* kEvFindBinDataChnHandler = "L3F68CQF3";

inline constexpr uint16_t kFileTypeText = 8;
inline constexpr const char* kMsgBadProtocolObject =
    "ProtocolObjects:\r\nВызов для недопустимого класса объекта (имя класса: %s)";
// The time-out of the log's transaction, in the layer's units.
inline constexpr uint32_t kLogTimeOutMin = 30, kLogTimeOutMax = 65500;

struct tEvent_FinishExport {
  uint8_t Refused = 0;
};
struct tEvent_TableExportCode {
  std::string Name;  // at most 8 characters
  uint16_t Code = 0;
};

// What data entry's binary-data handler of a data changer offers the logger.
class tBinDataFileStore {
 public:
  virtual ~tBinDataFileStore() = default;
  // Stores the whole stream as the record's binary data when the change is made.
  virtual void SetFileToStore(core::tStream* data) = 0;
};
struct tEvent_FindBinDataChnHandler {
  tBinDataFileStore* Handler = nullptr;
};

// Whether the database keeps the log tables with the fields the logger writes.
bool BinDataExportSupported(dblayer::tASubd* db);
// Reads the tables' export codes from S_TABLES (without "НеПротокол"); true when done or when
// S_TABLES is absent.
bool BinDataExportPrepare(dblayer::tASubd* db);
// 0 for none; null: the main database.
uint16_t GetTableExportCodeByName(dblayer::tASubd* db, std::string_view name);
std::string GetTableNameByExportCode(dblayer::tASubd* db, uint16_t code);

// The export codes of one database's tables, sorted by name; it goes with its database.
class tDBMSTablesExportInfo : public core::tSObject {
  VT_CLASS(tDBMSTablesExportInfo)
 public:
  explicit tDBMSTablesExportInfo(dblayer::tASubd* db);
  // A name already there keeps its first code.
  void Add(uint16_t code, std::string_view name);
  uint16_t CodeOf(std::string_view name) const;
  std::string NameOf(uint16_t code) const;
  const std::vector<std::pair<std::string, uint16_t>>& Entries() const { return entries_; }

 private:
  void OnFind(core::tEventCall& call);
  void OnCode(core::tEventCall& call);
  void OnName(core::tEventCall& call);
  void OnClose(core::tEventCall& call);
  std::vector<std::pair<std::string, uint16_t>> entries_;
};

// The records a report was made from: 6-byte entries (16-bit table code, 32-bit key,
// little-endian) in a temporary stream made on first use, written 5461 at a time.
class tProtocolObjectList : public core::tSObject {
  VT_CLASS(tProtocolObjectList)
 public:
  ~tProtocolObjectList() override;
  // Nothing for a table without a code.
  void Add(dblayer::tASubd* db, std::string_view table, int32_t key);
  void AddEntry(uint16_t code, int32_t key);
  void AddList(tProtocolObjectList& other);
  bool HasStream() const { return stream_ != nullptr; }
  // The stored entries (Entries writes the held ones first).
  core::tStream* Stream() const { return stream_; }
  int32_t Count() const;
  // Every entry in order.
  std::vector<std::pair<uint16_t, int32_t>> Entries();
  void DropStream();

  static constexpr int32_t kBufferEntries = 5461;

 private:
  void FlushBuffer();
  core::tStream* stream_ = nullptr;
  int32_t stored_ = 0;
  std::string buffer_;
  std::string cached_name_;
  uint16_t cached_code_ = 0;
  dblayer::tASubd* cached_db_ = nullptr;
};

// The target a logged export is fed into first: it keeps the text for the log, and shows
// itself by the user's target's names.
class tTempExport : public tStreamExport {
  VT_CLASS(tTempExport)
 public:
  tTempExport(std::string name, std::string in_name);
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  // Only hides the progress: the text stays for the log.
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return in_name_; }
  std::string Name() override { return name_; }
  core::tSObject* Source = nullptr;

 private:
  std::string name_;
  std::string in_name_;
};

class tExportProtocoler : public cellui::tAbsExportProtocoler {
  VT_CLASS(tExportProtocoler)
 public:
  // Takes the first lock.
  tExportProtocoler();
  ~tExportProtocoler() override;

  std::string GetSourceName() override { return source_name_; }
  void SetSourceName(std::string_view name) override;
  core::tSObject* GetSource() override { return source_; }
  void SetSource(core::tSObject* source) override;
  void Lock() override { ++locks_; }
  // Frees the logger at the last lock.
  void Unlock() override;
  void SetExporter(cellui::tExport* target) override;
  cellui::tExport* GetExporter() override;
  bool StartExport() override;
  bool OpenExport(int32_t content_code) override;
  bool FinishExport() override;
  bool FinishExportData(core::tStream* data) override;
  bool FinishExportFile(std::string_view file_name) override;
  void CancelExport() override;
  void ProtocolObjects(core::tSObject* object) override;
  void ProtocolObjectByKey(core::tSObject* database, std::string_view table, int32_t key) override;
  void CreateReportWindow() override {}
  bool NeedSaveFile() override;
  int32_t GetContentCode() override { return ContentCode; }
  // What RPT_MAIN keeps under ContentCode, read from its start; null when the main database
  // holds no such record.
  core::tStream* ReadStoredContent();
  // The desk-menu item the report comes from: its name becomes the source name, its code
  // goes into "КодМеню", its flags say whether the file is kept and objects are logged. None
  // drops it.
  void SetDeskmenuItem(const dialogs::tDeskMenuItemRec* item);
  const dialogs::tDeskMenuItemRec* DeskmenuItem() const { return item_.get(); }

  // The time-out count of a write with these parts.
  static uint32_t TimeOutCount(bool main_record, int32_t objects, int64_t data_bytes);

  uint16_t FileType = 0;
  int32_t ContentCode = 0;
  uint8_t Quiet = 0;
  uint8_t State = 0;  // 0 idle, 1 started, 2 open
  uint8_t Phase = 0;  // 1 the temporary copy is written, 2 the stored copy is fed
  cellui::tExport* UserTarget() const { return user_; }
  tTempExport* TempTarget() const { return temp_.get(); }
  tProtocolObjectList& Objects() { return *objects_; }

 private:
  bool NeedProtocol();
  bool ObjectsNotLogged();
  void UpdateTemp();
  void Attach(cellui::tExport* target);
  void Detach();
  bool FlushExportData();
  void DefaultFinish(core::tEventCall& call);
  void DefaultSetExporter(core::tEventCall& call);
  void DefaultNeedSaveFile(core::tEventCall& call);
  // Handlers on the user's target.
  void UserFind(core::tEventCall& call);
  void UserVisible(core::tEventCall& call);
  void UserStep(core::tEventCall& call);
  void UserSetExporter(core::tEventCall& call);
  void UserClosed(core::tEventCall& call);
  // Handlers on the temporary target.
  void TempPrepare(core::tEventCall& call);
  void TempVisible(core::tEventCall& call);
  void TempStep(core::tEventCall& call);
  void SourceClosed(core::tEventCall& call);

  int32_t locks_ = 1;
  cellui::tExport* user_ = nullptr;
  std::unique_ptr<tTempExport> temp_;
  uint8_t showing_ = 0;
  core::tStream* data_ = nullptr;
  core::tSObject* source_ = nullptr;
  std::string source_name_;
  std::unique_ptr<tProtocolObjectList> objects_;
  std::unique_ptr<dialogs::tDeskMenuItemRec> item_;
  cellui::tExport* attaching_ = nullptr;
};

// Made when a logged export finished into the program's own clipboard, so that pasting it
// later is logged too (the stored-report layer above installs it). None by default.
using tClipContextMaker = void (*)(core::tSObject* source, cellui::tExport* clip);
// Answers the maker installed before (core::ScopedHook takes it).
tClipContextMaker SetClipContextMaker(tClipContextMaker maker);

// The application's answer to "6HX79CNU9": a logger for the source when the main database
// keeps the log. Installed by InitExportLog.
void InitExportLog();
void DoneExportLog();

}  // namespace print

#endif  // PRINT_EXPORT_LOG_H_

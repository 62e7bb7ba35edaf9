// Photos in the database: the photo map of an open database (PHOTOTAB), the file types of
// photos (S_FILETP), the photo changer that keeps "Тип файла" in step with the file stored,
// saving a photo into a file, the export log of photo exports, the session driver's store over
// the photo table, and the JPEG compression of a selection's photos in one transaction.
#ifndef DATAENTRY_PHOTO_STORE_H_
#define DATAENTRY_PHOTO_STORE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/object_stream.h"
#include "dataentry/photo_driver.h"
#include "dataentry/photo_jpeg.h"
#include "dataentry/photo_tables.h"
#include "dataentry/project_changer.h"
#include "dblayer/dblayer.h"

namespace dataentry {

inline constexpr const char* kPhotoMapTable = "PHOTOTAB";
inline constexpr const char* kFileTypeTable = "S_FILETP";
inline constexpr const char* kEvFindPhotoInfo = "HDDT6HOG";
inline constexpr const char* kEvGetPhotoSubInfo = "7XCNEZ5DS";
// The file type a compression writes.
inline constexpr int32_t kJpegFileType = 1;
inline constexpr int32_t kBmpFileType = 2;
inline constexpr int64_t kDefaultJpegLimit = 60 * 1024;
// Export kinds of the image application and their codes in the export log.
inline constexpr uint32_t kPhotoExportPrint = 1;
inline constexpr uint32_t kPhotoExportFile = 2;

inline constexpr const char* kMsgNotBinDataTable =
    "Программа обнаружила, что таблица \"%s\"не обрабатывается как хранилице заголовковбинарных "
    "данных. Возможно, нарушена структура БД.\rОбратитесь к администратору.";
inline constexpr const char* kMsgNoPhotoFile = "Необходимо указать имя сохраняемого файла.";
inline constexpr const char* kMsgSavePhotoFailed =
    "При попытке сохранения фото в файле произошла внутренняя ошибка.";
inline constexpr const char* kSavePhotoTitle = "Сохранить фото в файле...";
inline constexpr const char* kCompressProtocolTitle = "Протокол сжатия фото.";
inline constexpr const char* kCompressProtocolDate = "Дата: %s, Время: %s";
inline constexpr const char* kMsgCompressDone = "Операция успешно завершена. Сжато %d фото из %d.";
inline constexpr const char* kMsgCompressErrors =
    "Внимание! В процессе сжатия фото возникли ошибки. Сжато %d фото из %d. Показать протокол "
    "выполнения операции?";

// The photo map of one open database; it goes with the database object.
class tDBMSPhotoInfo : public core::tSObject {
 public:
  explicit tDBMSPhotoInfo(dblayer::tASubd* db);
  tPhotoSubInfoColl& Entries() { return entries_; }
  dblayer::tASubd* Database() const { return db_; }

 private:
  void AnswerFind(core::tEventCall& call);
  void AnswerInfo(core::tEventCall& call);
  dblayer::tASubd* db_;
  tPhotoSubInfoColl entries_;
};

// The data of kEvGetPhotoSubInfo.
struct tEvent_GetPhotoSubInfo {
  std::string Table;
  int Result = kPhotoNotInMap;
  tPhotoSubInfo Entry;
};

// The title of a photo record: asked of the application (a project may answer), else empty.
inline constexpr const char* kEvAppGetPhotoTitle = "14ZCPW6V4";
struct tEvent_GetPhotoTitle {
  dblayer::tIARecord* Record = nullptr;
  std::string Title;
};
std::string GetPhotoTitle(dblayer::tIARecord* record);

// The photo options of the configuration: whether photos go to the image application as JPEG,
// and at what quality. The options word holds the first in its low byte, the second in its high.
inline constexpr const char* kCfgJpegFormat = "ФорматJPEG";
inline constexpr const char* kCfgJpegQuality = "СжатиеJPEG";
inline constexpr uint8_t kDefaultJpegFormat = 1;
inline constexpr uint8_t kDefaultJpegQuality = 65;
void SectionPhotoAdd(dblayer::tRecord* record);
void SectionPhotoDefaults();
// The defaults, then what the configuration holds.
void PhotoOptionsFromConfig(uint16_t& options);
void PhotoOptionsToConfig(uint16_t options);

// Whether the database describes PHOTOTAB with its four fields.
bool IsPhotoSupport(dblayer::tASubd* db);
// Builds the map from PHOTOTAB: a row whose tables lack the named fields is passed over, a
// second row of one object table is dropped; none when nothing stays.
tDBMSPhotoInfo* MakePhotoSubInfo(dblayer::tASubd* db);
tDBMSPhotoInfo* FindDBMSPhotoInfo(core::tSObject* object);
// What the table is in the database's map (null: the main database); `entry` gets the row.
int GetPhotoSubInfo(dblayer::tASubd* db, std::string_view table, tPhotoSubInfo* entry);
// A photo table of the map that keeps binary data: its link field and its photo key field
// (the first field of the table flagged main).
bool PhotoInfoBySub(dblayer::tASubd* db, std::string_view table, std::string* link_field,
                    std::string* key_field);

// "Тип файла" of the record from the file's whole extension through S_FILETP; cleared for an
// extension S_FILETP lacks, left as it is for a name without one.
void SetFileType(dblayer::tASubd* db, dblayer::tIARecord* record, std::string_view file_name);
// The extension S_FILETP gives the record's "Тип файла"; empty when none.
std::string GetPhotoExtension(dblayer::tASubd* db, dblayer::tIARecord* record);
// The current record's binary data written whole into a new file; false without data.
bool ExtractBinDataToFile(dblayer::tTable* table, const std::string& file_name);

// The photo changer: on the changer of a photo table it keeps "Тип файла" in step with the file
// chosen for the record.
class tdchPhoto : public core::tSObject {
 public:
  explicit tdchPhoto(tdcProject* changer);

 private:
  void FinishStep(core::tEventCall& call);
  tdcProject* changer_;
};
// Puts a photo changer on a changer whose table is a photo table of its database.
tdchPhoto* AttachPhoto(tdcProject* changer);
// The unit's application handlers: the photo map built when the main database opens, the
// photo changer on every new changer of a photo table.
void InstallPhotoHandlers();
void RemovePhotoHandlers();

// Logs one export of a photo (kind 1 print, 2 file, 3 other; the time in milliseconds since
// midnight) in the export log, the table's current record as its object; without a table the
// export is logged with no object. True when logged.
bool DoExportProtocol(dblayer::tTable* table, uint32_t kind, uint32_t millis,
                      const std::string& file_name, bool success);

// Saves the photo at the physical record into the file the question answers (given the mask,
// empty: nothing), and logs the save. A photo of no known type is written under the name typed.
using tAskSaveFile = std::function<std::string(const std::string& mask, const std::string& title)>;
bool SavePhotoAs(dblayer::tASubd* db, std::string_view table, int32_t number, const tAskSaveFile& ask);

// The link field's value in the record as its stored bytes (empty without the field).
std::string PhotoLinkValue(dblayer::tIARecord* record, std::string_view field);
// The driver's store over a photo table: new photos linked to one object (the link field's
// stored bytes, PhotoLinkValue).
class tDBPhotoStore : public tPhotoStore {
 public:
  tDBPhotoStore(dblayer::tASubd* db, std::string table, std::string link_value);
  bool AddPhoto(const std::string& file, const tPhotoData& data, uint32_t* key) override;
  bool ChangePhoto(const std::string& file, uint32_t key) override;
  bool DeletePhoto(uint32_t key) override;
  bool TableRight(uint32_t right) override;
  bool PhotoExists(uint32_t key) override;
  bool LogExport(const tVimoraExportInfo& notice, bool with_photo) override;
  // The table positioned on the photo, or none.
  core::Owned<dblayer::tTable> PhotoTable(uint32_t key);

 private:
  bool Store(const std::string& file, uint32_t* key, const tPhotoData* data);
  dblayer::tASubd* db_;
  std::string table_;
  std::string link_field_;
  std::string key_field_;
  std::string link_value_;
};

// The session's permission bits from those asked: without a table name no change, delete or
// adding more; without an object (the photos of several objects, or none) no adding; then
// each bit only with its table right (`right` answers TabRightExist for 1 add, 2 change,
// 4 delete).
uint32_t SessionPermissions(uint32_t asked, bool table_named, bool has_object,
                            const std::function<bool(uint32_t right)>& right);
// One line of the photo list file (CP866, CR LF): "*" for the current photo, the key, a blank
// and the photo's title.
std::string PhotoListLine(bool current, uint32_t key, std::string_view title);

// One compression run over a selection of photos.
struct tCompressRun {
  int64_t Limit = kDefaultJpegLimit;
  core::tStream* Protocol = nullptr;  // errors are written here; may be none
  // Called after each record with the count done and the total; false cancels.
  std::function<bool(int32_t done, int32_t total)> Progress;
  tJpegEncoder Encode = LibJpegEncode;
  int32_t Selected = 0, Processed = 0, Compressed = 0, Errors = 0;
  bool Cancelled = false;
};
// The protocol's heading, centred in 79 columns (CP866, CR LF).
std::string CompressProtocolHeading(const std::string& date, const std::string& time);
// The photos of the table's records whose "Тип файла" is 1 or 2 and whose stored size is not
// 0, each re-encoded as JPEG and kept when smaller, in one transaction; a cancel commits what
// was done, a picture that cannot be read is counted and written to the protocol.
void CompressPhotos(dblayer::tASubd* db, std::string_view table, tCompressRun& run);
// The same over the records of a table object of the photo table (a browser's shown set).
void CompressPhotoTable(dblayer::tTable* table, tCompressRun& run);
// The message at the end of a run.
std::string CompressResultText(const tCompressRun& run, bool protocol_written);

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_STORE_H_

// Photos from a browser of a photo table: its three local-menu commands (work on the pictures
// in the image application, save one photo into a file, compress the photos shown), the photo
// list of the browser's records, the session started over them and the driver that serves it
// on the application. Only one session exists at a time.
#ifndef DATAENTRY_PHOTO_BROWSER_H_
#define DATAENTRY_PHOTO_BROWSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browsers/sel_browser.h"
#include "core/progress.h"
#include "dataentry/photo_driver.h"
#include "dataentry/photo_store.h"

namespace dataentry {

// The browser's photo commands and their help contexts.
inline constexpr uint16_t cmPhotoWork = 1903;
inline constexpr uint16_t cmPhotoSave = 1904;
inline constexpr uint16_t cmPhotoCompress = 1906;
inline constexpr uint16_t kHelpPhotoWork = 636;
inline constexpr uint16_t kHelpPhotoSave = 637;
inline constexpr uint16_t kHelpPhotoCompress = 644;
inline constexpr const char* kItemPhotoSave = "Сохранить в файле...";
inline constexpr const char* kItemPhotoWork = "~Р~абота с изображением...";
// The first letter is the Latin C.
inline constexpr const char* kItemPhotoCompress = "Cжатие фото...";
// Every permission a menu start asks for.
inline constexpr uint32_t kPhotoAllPermissions = 31;

inline constexpr const char* kEvFindPhotoDriver = "77YL8F41S";
inline constexpr const char* kMsgCloseImageDialogs =
    "В окне \"Работа с изображениями\" закройте все диалоговые окна, сохраните или закройте "
    "измененные и добавленные изображения и повторите попытку.";
inline constexpr const char* kPhotoListTitle = "Подождите...";
inline constexpr const char* kPhotoListText = "Подготовка к просмотру...";
inline constexpr const char* kJpegSizeTitle = "Параметры сжатия";
inline constexpr const char* kJpegSizeText =
    "Все фото в выборке будут преобразованы в формат JPEG.\rУкажите размер, до которого Вы хотите "
    "сжать каждое фото выборки:";
inline constexpr const char* kJpegSizeField = "РазмерJPEG";
inline constexpr const char* kJpegSizeFieldTitle = "Размер JPEG";
inline constexpr int32_t kJpegSizeDefaultKb = 60;
inline constexpr const char* kCompressTitle = "Сжатие фото";
inline constexpr const char* kCompressPreparing = "Подготовка выборки";
inline constexpr const char* kCompressConverting = "Преобразование в формат JPEG:";
inline constexpr const char* kCompressProtocolWindow = "Протокол сжатия фото";

// The driver of the running session, attached to the application: on idle, every 2 seconds, it
// logs the application's export notices and carries out its actions; it answers
// kEvFindPhotoDriver while the session is active and frees itself once it is not.
class tPhotoDriverHandler : public core::tSObject {
 public:
  // Over the photo table of the main database; `object` (the record of the link field holding
  // the one object whose photos are shown, or none) becomes the driver's.
  tPhotoDriverHandler(core::tSObject* app, std::string table, std::unique_ptr<dblayer::tMemRecord> object);
  ~tPhotoDriverHandler() override;

  TPhotoClient& Client();
  const std::string& Table() const { return table_; }
  dblayer::tMemRecord* Object() const { return object_.get(); }
  // Checks on from now, under the session's permission bits, over the keys of its photo list and
  // its exchange folder (which goes with the driver).
  void StartChecking(uint32_t permissions, std::vector<uint32_t> listed, std::string exchange);
  bool Checking() const { return request_ != nullptr; }
  // The server closed when the session is active, the driver freed.
  void Terminate();

 private:
  void hnd_Idle(core::tEventCall& call);
  // The application closes.
  void hnd_ViewTerminate(core::tEventCall& call);
  void Respond(core::tEventCall& call);
  core::tSObject* app_;
  std::string table_;
  std::unique_ptr<dblayer::tMemRecord> object_;
  std::unique_ptr<tDBPhotoStore> store_;
  std::unique_ptr<TPhotoClient> client_;  // until the checks start
  std::unique_ptr<tPhotoRequestDriverHandler> request_;  // owns the session's folder
};

// The object the session's driver is attached to: the application, else its event list.
core::tSObject* PhotoDriverHost();
// The driver attached to the object while its session is active; none otherwise (a driver
// whose session ended frees itself on being asked).
tPhotoDriverHandler* FindPhotoDriverHandler(core::tSObject* object);
// Ends the running session when it may end; true when no session stands in the way. A session
// that may not end yet asks the user to close the application's dialogs, then asks it once
// more; still refused, the application is brought forward and the answer is false.
bool ClosePrevVimoraSeance();
// Frees the driver at the end of the program.
void ReleasePhotoDriver();

// The photo list of the browser's records, in browser order, one line each ("*" for the
// current photo, the key, a blank, the title), written into a new file (0600, ".txt") of the
// folder `exchange` with a progress window; `list_file` gets its name. `object` gets the record
// of the one object the browser shows, or none; without one the adding bits are cleared from
// `permissions`. False when cancelled or when the file cannot be written.
bool MakePhotoList(browsers::tZnSBrowser* browser, const std::string& link_field, const std::string& key_field,
                   std::unique_ptr<dblayer::tMemRecord>* object, uint32_t* permissions,
                   const std::string& exchange, std::string* list_file);
// The keys of a photo list file, in its order.
std::vector<uint32_t> PhotoListKeys(const std::string& list_file);

// A session of the photo table of the main database: the permission bits narrowed by the
// object and the table rights, the photo options from the configuration, the driver made and
// the session opened, set up and run. `object` is taken. True when the session runs.
bool LaunchVimoraParam(const std::string& table, std::unique_ptr<dblayer::tMemRecord> object, tVimoraParams params);
// A session over the browser's records under the permission bits; the caption given, or the
// title of the browser's current photo. True when the session runs.
bool LaunchVimora(browsers::tZnSBrowser* browser, uint32_t permissions, const std::string* caption);
bool LaunchVimoraPage(browsers::tZnSBrowser* browser);

// The size limit of the compression asked in its dialog (KB times 1024); false when refused.
bool AskJPEGSize(int64_t* limit);
// The progress window of a compression.
core::tProgress* CreateCompressProgress();
// The compression of the browser's shown photos: the limit asked, the photos whose type is
// JPEG or BMP with a stored size compressed in one transaction with a progress window, the
// result told (the protocol offered when there were errors), the browser redrawn.
void CompressPhoto(browsers::tZnSBrowser* browser);

// The three items on a selecting browser of a photo table.
void UpgradePhotoBrowserMenu(cellui::tView* browser);
// The items' commands; a handled command is cleared.
void MenuAction(browsers::tZnSBrowser* browser, uint16_t& command);

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_BROWSER_H_

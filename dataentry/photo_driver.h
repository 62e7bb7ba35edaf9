// The driver of a photo session: on idle, every interval, it logs the application's export
// notices and carries out one of its actions (add, change, delete a photo) and answers it.
// What touches the photo table and the export log goes through a store, so that the
// database's own (the binary-data changer's) and a test's are alike to the driver.
#ifndef DATAENTRY_PHOTO_DRIVER_H_
#define DATAENTRY_PHOTO_DRIVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataentry/photo_client.h"

namespace dataentry {

// Permission bits of a session.
inline constexpr uint32_t kPhotoMayView = 0x01;
inline constexpr uint32_t kPhotoMayAdd = 0x02;
inline constexpr uint32_t kPhotoMayChange = 0x04;
inline constexpr uint32_t kPhotoMayDelete = 0x08;
inline constexpr uint32_t kPhotoMayAddMore = 0x10;
// Table rights as the project checks them (TabRightExist).
inline constexpr uint32_t kRightAdd = 1;
inline constexpr uint32_t kRightChange = 2;
inline constexpr uint32_t kRightDelete = 4;

// Kind of photo, note and date and time of a new photo.
struct tPhotoData {
  uint32_t Kind = 0;
  std::string Note;  // CP866
  double DateTime = 0;
};

class tPhotoStore {
 public:
  virtual ~tPhotoStore() = default;
  // Stores the file as a new photo linked to the session's object; `key` gets its key.
  virtual bool AddPhoto(const std::string& file, const tPhotoData& data, uint32_t* key) = 0;
  // Only the picture and its file type change.
  virtual bool ChangePhoto(const std::string& file, uint32_t key) = 0;
  virtual bool DeletePhoto(uint32_t key) = 0;
  // Whether the user holds the table right now.
  virtual bool TableRight(uint32_t right) = 0;
  // Whether the photo is in the table (a notice of a photo gone is logged without it).
  virtual bool PhotoExists(uint32_t key) = 0;
  // Logs one export of the notice (the photo left out when `with_photo` is false); false when
  // the export log refuses it.
  virtual bool LogExport(const tVimoraExportInfo& notice, bool with_photo) = 0;
};

// A folder of the session's own inside the user's private folder (0700, ours), for the files
// the application hands over; empty when it cannot be made.
std::string MakePhotoExchangeFolder();
// Deletes the folder and what it holds (links removed, never followed).
void RemovePhotoExchangeFolder(const std::string& folder);
// Whether `file` is a regular file (not a link) directly inside `folder`, names resolved.
bool PhotoFileInExchange(const std::string& folder, const std::string& file);

class tPhotoRequestDriverHandler {
 public:
  // The client is the driver's; `listed` are the keys of the session's photo list.
  tPhotoRequestDriverHandler(std::unique_ptr<TPhotoClient> client, tPhotoStore* store,
                             uint32_t permissions, std::vector<uint32_t> listed,
                             std::string exchange);
  ~tPhotoRequestDriverHandler();
  tPhotoRequestDriverHandler(const tPhotoRequestDriverHandler&) = delete;
  tPhotoRequestDriverHandler& operator=(const tPhotoRequestDriverHandler&) = delete;

  TPhotoClient& Client() { return *client_; }
  void StartChecking() { checking_ = true; }
  // The idle step: a check when checking is on and the interval (2 s, on the clock) has
  // passed. False once the session is no longer active: the owner frees the driver then.
  bool OnIdle();
  // Notices, then one action; false when the application handed out neither.
  bool DoCheck();
  // Logs the queued notices from the first, each entry counted down as it is logged, so that a
  // refusal leaves only the rest queued.
  void ExportProtocol();
  // Carries the action out under the session's rules and answers it (unless its kind is 0).
  void ExecutePhotoAction(const tVimoraActionInfo& action);

 private:
  bool Allowed(uint32_t bit, uint32_t right) const;
  bool Listed(uint32_t key) const;
  std::unique_ptr<TPhotoClient> client_;
  tPhotoStore* store_;
  uint32_t permissions_;
  std::vector<uint32_t> listed_;
  std::string exchange_;
  bool checking_ = false;
  bool in_check_ = false;
  bool checked_ = false;  // the first idle checks at once
  uint64_t last_check_ = 0;
};

inline constexpr uint32_t kPhotoCheckMillis = 2000;

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_DRIVER_H_

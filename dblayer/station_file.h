// The station file "users.lst" in the transaction directory: one slot per working station,
// taken by holding a lock on the slot's first byte for as long as the station works, so that a
// station that dies frees its slot with its process. Little-endian:
//
//   offset      size  content
//   0           4     zero
//   4           4     reserved, not interpreted (zero in a new file)
//   8           256   the transaction directory's network name: length byte, up to 255
//                     characters, the rest zero
//   264 + 14k   14    slot k: lock byte (its value is not interpreted), station name as a length
//                     byte (at most 12) and 12 characters, zero-filled
//
// A new file is the header and one empty slot, 278 bytes. Bytes 0-263 are locked while a
// station registers, which serialises registrations.
#ifndef DBLAYER_STATION_FILE_H_
#define DBLAYER_STATION_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_open.h"
#include "core/sobject.h"

namespace dblayer {

inline constexpr const char* kStationFileName = "users.lst";
inline constexpr int kStationHeaderSize = 264;
inline constexpr int kStationPathOffset = 8;
inline constexpr int kStationSlotSize = 14;
inline constexpr int kStationNameLength = 12;

// This station's registration.
class tLockFileData : public core::tSObject {
 public:
  tLockFileData() = default;
  // Unlocks the own slot and closes the file.
  ~tLockFileData() override;

  // Opens the station file of the directory, creating it when missing (a file no station has
  // open is made anew). The new file appears whole or not at all: it is written under another
  // name and renamed into place, never over an existing one.
  void CreateLockFile(std::string_view trans_directory);
  // Takes a free slot (or appends one) and keeps it locked. `already` is 1 when a working
  // station has the name: the system's message is raised then.
  void RegisterStationName(std::string_view station, uint8_t& already);

  uint16_t Slot() const { return slot_; }
  const std::string& FileName() const { return file_name_; }
  const std::string& NetworkPath() const { return path_; }

 private:
  core::FileHandle handle_ = core::kInvalidHandle;
  uint16_t slot_ = 0;
  std::string path_;
  std::string file_name_;
};

// Registers the station; on success the new registration replaces the current one, on failure
// the current one stays and the exception goes on.
void LogInZn(std::string_view trans_directory, std::string_view station, uint8_t& already);
// Drops the current registration (slot lock released, file closed).
void LogOutZN();
// Null when the station is not registered.
tLockFileData* CurrentRegistration();

}  // namespace dblayer

#endif  // DBLAYER_STATION_FILE_H_

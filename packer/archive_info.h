// The description files an archive of a database carries beside its files: "backup.inf"
// (where the database lived and what the archive holds), "files.inf" (every archived file
// by its full name, the database description first) and "service.inf" (the desk-menu
// entries with their service files). Written and read byte for byte; a reader refuses a
// damaged file (false) and never reads past its end.
#ifndef PACKER_ARCHIVE_INFO_H_
#define PACKER_ARCHIVE_INFO_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

inline constexpr const char* kBackupInfName = "backup.inf";
inline constexpr const char* kFilesInfName = "files.inf";
inline constexpr const char* kServiceInfName = "service.inf";
inline constexpr uint8_t kBackupInfVersion = 1;
// Flags of "backup.inf".
inline constexpr uint8_t kArchiveHasIndexes = 0x01;  // the ".ZAS" files are in the archive
inline constexpr uint8_t kArchiveHasService = 0x02;  // the service files are in the archive

// "backup.inf": version byte 1, the database folder and its name as length-prefixed
// strings (capitals, the folder without a trailing backslash), the flags byte.
struct tArchiveInfo {
  std::string folder;
  std::string name;
  uint8_t flags = 0;
};
// False when a text does not fit its length byte.
bool StoreArchiveInfo(const tArchiveInfo& info, std::string& bytes);
bool RestoreArchiveInfo(std::string_view bytes, tArchiveInfo& info);

// "files.inf": one length-prefixed name per file.
bool StoreFilesInfo(const std::vector<std::string>& names, std::string& bytes);
bool RestoreFilesInfo(std::string_view bytes, std::vector<std::string>& names);

// "service.inf": the 16-bit code length L, then per desk-menu record its code (L bytes)
// and a length-prefixed text (empty when its file was not archived).
struct tServiceEntry {
  std::string code;
  std::string text;
};
bool StoreServiceInfo(uint16_t code_length, const std::vector<tServiceEntry>& entries,
                      std::string& bytes);
bool RestoreServiceInfo(std::string_view bytes, uint16_t& code_length,
                        std::vector<tServiceEntry>& entries);

}  // namespace packer

#endif  // PACKER_ARCHIVE_INFO_H_

// Archiving the current database into one archive through the outside archiver: the files of
// every table (and optionally its indexes and the desk menu's service files), the database
// description and the three description files. The archive is made under a temporary name in
// its folder and takes the place of an archive of the same name only when it is whole.
#ifndef PACKER_ARCHIVE_STORE_H_
#define PACKER_ARCHIVE_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/schema.h"
#include "packer/archive_info.h"

namespace packer {

inline constexpr const char* kMsgArchiveNoDatabase = "База данных не загружена!";
inline constexpr const char* kMsgArchiveTableMissing = "Файл базы данных не найден! %s";
inline constexpr const char* kMsgArchiving = "Архивация данных...";
inline constexpr const char* kMsgArchiveNoList = "Нет списка файлов на архивацию!\rОбратитесь к администратору.";

// Options of tPacker.
inline constexpr uint8_t kPackAnnounce = 1;     // a box says the archive is done
inline constexpr uint8_t kPackShowWarnings = 2;  // warnings in a box, not handed back
inline constexpr uint8_t kPackRaise = 4;         // archiver problems raise instead of showing

// Compression: 0 normal, 1 fast, 2 best, 3 stored.
const char* ArchiveMethodSwitch(uint8_t compression);

// The files an archive of the database holds, by their full names: the description first,
// then per table of kinds 0 and 4 its engine files (".ZNB" required: logged EError
// kMsgArchiveTableMissing), its index when `flags` asks for indexes or it is "DESKMENU", its
// binary data; kind 1 its ".TVS" (required as the head is). `description` is the ".ZST" file.
std::vector<std::string> CollectArchiveFiles(const dblayer::TSchemaDef& schema,
                                             const std::string& description, uint8_t flags);

class tPacker {
 public:
  // The current database is archived into `archive` (a full name, as the system names it).
  tPacker(std::string archive, uint8_t compression, uint8_t flags);
  ~tPacker();
  // True when the archive is in place; the warnings come back unless shown.
  bool Exec(std::string* warnings);
  uint8_t GetOption() const { return options_; }
  void SetOption(uint8_t options) { options_ = options; }
  // Names in the lists, as the last Exec wrote them (for tests and the log).
  const std::vector<std::string>& Files() const { return files_; }

 private:
  void CreateDescription();
  void CreateListFiles();
  bool Archivate();

  uint8_t options_ = kPackAnnounce;
  std::string arj_;
  std::string archive_;
  std::string description_;
  tArchiveInfo info_;
  uint8_t compression_ = 0;
  std::string work_;  // the run's own folder: lists, description files, the archiver's output
  std::vector<std::string> files_;
  int64_t relative_count_ = 0;
  int64_t absolute_count_ = 0;
};

// Archives the current database with the given parameters; returns success. The service
// files come from the "1J539D2NO" handlers when the flags ask for them.
bool StoreDataBase(const std::string& archive, uint8_t compression, uint8_t flags,
                   uint8_t options, std::string* warnings);

}  // namespace packer

#endif  // PACKER_ARCHIVE_STORE_H_

// The older storages of binary data that conversion reads: clusters in a second table of the
// database, one file ".ZBD" beside the table, and the multi-volume storage of version 2.
// Numbers are little-endian.
//   ".ZBD"            "KELVO+"; resources at the records' "НачДанных": "bd", flags (1, non-zero:
//                     compressed), stored data; "СохрРазмер" counts the 3 header bytes
//   version-2 lock    CRC (4) of the next 1024 bytes, from 0xFFFFFFFF without final inversion;
//                     256 volume sizes (4 each); no signature: 1028 bytes
//   version-2 volume  "Kelvo+" 02 00 00 00; resources as in ".ZBD" at "Нач.Данных"
//   cluster table     the main table's reference field, "N кластера" (signed 32-bit, from 1),
//                     "РазмДанных" (unsigned 16-bit), a binary data field holding at most its
//                     length - 1 bytes; the clusters of one key in consecutive records
// Nothing here writes an old storage but an empty volume made anew.
#ifndef PACKER_OLD_BIN_DATA_H_
#define PACKER_OLD_BIN_DATA_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "dblayer/bin_data.h"
#include "core/owned.h"
#include "dblayer/schema.h"
#include "dblayer/table.h"

namespace packer {

class EClustBinCorrupted : public core::ESException {
 public:
  using core::ESException::ESException;
  const char* ClassName() const noexcept override { return "EClustBinCorrupted"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

class EBinData4Error : public core::ESException {
 public:
  using core::ESException::ESException;
  const char* ClassName() const noexcept override { return "EBinData4Error"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

inline constexpr int32_t kBinData4LockFileSize = 1028;
inline constexpr int32_t kBinData4SignatureSize = 10;
inline constexpr int32_t kOldResourceHeaderSize = 3;
inline constexpr int32_t kOneFileSignatureSize = 6;
extern const std::array<uint8_t, kBinData4SignatureSize> kBinData4Signature;
extern const std::array<uint8_t, kOneFileSignatureSize> kOneFileSignature;

// Field names of the old reference fields.
inline constexpr const char* kOneFileStartField = "НачДанных";
inline constexpr const char* kClusterNumberField = "N кластера";
inline constexpr const char* kClusterSizeField = "РазмДанных";

// --- The one-file storage -------------------------------------------------------------------
// The four fields "НачДанных", "Размер", "СохрРазмер" and "CRCресурса", all signed 32-bit.
bool IsOldOneFileBinData(const dblayer::TSubSchema& table);
// The table's full file name with the extension ".ZBD".
std::string OldOneFileBinDataFileName(std::string_view table_file_name);
// Whether the stream starts with "KELVO+"; its position is kept.
bool CheckOldOneFileBinDataFileHeader(core::tStream* stream);

// One stored resource of an old storage: its 3-byte header checked against the file.
struct tOldResource {
  int32_t data_size = 0;  // stored bytes after the header
  bool compressed = false;
};
// Reads the header at `start` of a ".ZBD" whose record gives `stored_size` (header counted);
// the stream is left at the data. A resource that does not lie inside the file raises.
tOldResource GetOldOneFileResource(core::tStream& stream, int32_t start, int32_t stored_size);

// --- The version-2 storage ------------------------------------------------------------------
bool IsBinData4(std::string_view name);
bool IsBinData4Stream(core::tStream& stream);
// The first ".z" of the extension, in any case, becomes ".$".
std::string BakBinData4FileName(std::string_view name);
// True when the file exists; a missing volume whose backup holds the version-2 signature gets
// its name back, and the answer is whether that worked.
bool BinData4FileExists(std::string_view name);

class tBinData4Storage : public core::tSObject {
  VT_CLASS(tBinData4Storage)
 public:
  tBinData4Storage() = default;
  ~tBinData4Storage() override;

  void Reset(std::string_view lock_name, bool keeps_volume_numbers);
  void SetVirtual(bool read_only);
  void Lock();
  void Unlock();
  void Close();
  void CheckValid(bool for_writing);
  // Checks the lock file's size and CRC; the 256 sizes go to `sizes`.
  void ReadVolumeSizes(std::array<int32_t, dblayer::kBinDataVolumes>& sizes);
  void CheckVolumeNumber(int volume, bool count_limit);
  core::tStream* GetStream(int volume, int32_t position, bool may_create);
  // The stream positioned at the data of the resource at `position`, its 3-byte header in
  // `header`; none for volume 0 at 0 (no data).
  core::tStream* GetExistentStream(int volume, int32_t position, uint8_t (&header)[3]);

  const std::string& LockFileName() const { return lock_name_; }
  bool KeepsVolumeNumbers() const { return keeps_volume_numbers_ != 0; }
  std::string PartName(int volume) const { return dblayer::GetPartName(lock_name_, volume); }

 private:
  [[noreturn]] void Fail(std::string message) const;
  void CloseVolumes();

  uint8_t keeps_volume_numbers_ = 0;
  uint8_t mode_set_ = 0;
  uint8_t read_only_ = 0;
  std::array<core::Owned<core::tDosStream>, dblayer::kBinDataVolumes> volumes_;
  core::Owned<core::tDosStream> lock_stream_;
  std::string lock_name_;
  int32_t lock_count_ = 0;
};

// --- Clusters ---------------------------------------------------------------------------------
// A main table (a field flagged 0x8000: the reference) and the table of its clusters.
struct tClustBinDataInfo {
  std::string main_table;
  std::string cluster_table;
  std::string reference_field;
  std::string data_field;  // empty when the cluster table has no description
};
// Whether the cluster table has the main table's reference field (the same schema field),
// "N кластера" (signed 32-bit), "РазмДанных" (unsigned 16-bit) and a binary data field; its
// name goes to `data_field` when asked.
bool SubsContainsBinData(dblayer::tASubd* db, std::string_view main_table, std::string_view cluster_table,
                         std::string* data_field = nullptr);
// Registers the pairs of the open database once; the entry goes when the database closes.
void MakeClustBinDataSubsInfo(dblayer::tASubd* db);
// 1 for a main table, 2 for a cluster table, 0 otherwise (the main database when none).
int GetClustBinDataSubInfo(dblayer::tASubd* db, std::string_view table, tClustBinDataInfo& info);
int GetClustBinDataTabInfo(dblayer::tTable* table, tClustBinDataInfo& info);

// The data of one key read across its clusters; read-only. The table is not owned and stays
// on the record it stood on.
class tClustBinDataStream : public core::tStream {
  VT_CLASS(tClustBinDataStream)
 public:
  // `reference_field` names the key field in the cluster table; the data field is its first
  // binary field of another name. Missing fields raise the logged EError.
  tClustBinDataStream(dblayer::tTable* cluster_table, std::string_view reference_field,
                      const void* reference_value);

  int32_t ClusterCount() const { return count_; }
  // The record of the first cluster; 0 without clusters.
  int32_t FirstRecord() const { return first_; }
  int32_t Capacity() const { return capacity_; }

  void Read(void* buffer, uint16_t count) override;
  void Reset() override;
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

 private:
  void GetCluster(int32_t n);
  bool IsKey(int32_t record);
  [[noreturn]] void Corrupted(const std::string& what) const;

  std::string table_name_;
  std::string reference_name_;
  int reference_field_ = 0, data_field_ = 0, size_field_ = 0, number_field_ = 0;
  std::vector<uint8_t> value_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  dblayer::tTable* table_ = nullptr;
  int32_t first_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace packer

#endif  // PACKER_OLD_BIN_DATA_H_

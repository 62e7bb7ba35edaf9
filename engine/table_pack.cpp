// The pack: the empty-log branch (number table head, index rebuild), the table that lost all
// its records, and the new constant part loaded from the live records.
#include "engine/table_pack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/byte_order.h"
#include "engine/cipher.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/data_repack.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/index_builder.h"
#include "engine/log_snapshot.h"
#include "engine/number_table.h"
#include "engine/record_load.h"
#include "engine/result_set.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_pack_swap.h"
#include "engine/table_verify.h"
#include "engine/table_views.h"
#include "platform/last_error.h"
#include "platform/name_cache.h"

namespace engine {

namespace {

constexpr uint32_t kPackOpenMode = kOmWriteConst | kOmSecondFails;
constexpr uint32_t kTechOpenMode = kOmDeleteFirst | kOmSecondFails | kOmWriteAll;
constexpr int kProgressPack = 12;
// How a change counter that overflowed is stored.
constexpr uint32_t kNegativeChanges = 0x3FFFFFFF;

// The source of the load: the live records of the old table in record-number order.
class tUTData : public tStoredSource {
 public:
  tUTData(tReqResult& result, tTab& table) : result_(result), table_(table) {
    const uint32_t length = table.RecordLength();
    buffer_.resize(std::max<size_t>(1, 65536 / length) * length);
    amStartPI(kProgressPack, static_cast<int32_t>(result.row_count),
              FormatEngineText("Обновление таблицы %s . . .", {table.FullTabName()}));
    draws_ = amDrawsPI();
  }
  ~tUTData() {
    data_.reset();
    bits_.reset();
    amCloseVile(bits_holder_);
    result_.reader.reset();
    amStopPI();
  }
  tZnResult Open() {
    if (OpenDirect()) return 0;
    return amOpenWholeRecords(result_, table_);
  }

  // Reading the files straight, the source knows which records come unchanged from the
  // constant part and tells `origin`, and what they are stored as.
  bool Direct() const { return direct_; }
  const tStoredSource* Stored() const { return direct_ && data_ ? this : nullptr; }
  const tPVArray& StoredIn() const override { return *data_; }
  const uint8_t* LastStored(size_t& size) const override {
    size = stored_size_;
    return stored_;
  }
  void SetOrigin(tIndexOrigin* origin) { origin_ = origin; }

  static int16_t AddRec(void* user, uint8_t* record) {
    return static_cast<tUTData*>(user)->Add(record);
  }

  // The loader takes any negative answer of its source for a user break and records one:
  // the failure of the source is kept here with its error information, to be reported in
  // place of the break. 0 when the source did not fail.
  tZnResult Failure() const { return failure_; }
  void RestoreFailureInfo() const { table_.IO().ErrorInfo().Restore(failure_info_); }

 private:
  int16_t Fail(tZnResult rc) {
    amSetErrorName(table_.FullTabName());
    failure_ = rc;
    failure_info_ = table_.IO().ErrorInfo().Info();
    return static_cast<int16_t>(rc);
  }
  // The live records straight from the files, without the result reader's columns: the
  // constant part read in order, the versions in the log from its images.
  bool OpenDirect() {
    auto* photo = dynamic_cast<tPhoto*>(result_.snapshot.get());
    if (photo == nullptr || photo->table != &table_ || result_.tables.size() != 1 ||
        !result_.IsBitSet() || amBuildResultVile(result_, bits_holder_) < 0)
      return false;
    bits_ = VileToVA(bits_holder_);
    bits_->StartScan(kScanRead, 0);
    changed_ = photo->changed.get();
    if (changed_ != nullptr) {
      changed_->StartScan(kScanRead, 0);
      entry_ = changed_->GetNext();
    }
    images_end_ = photo->state.ImagesEnd(table_.RecordLength());
    if (table_.ConstRecords() > 0) {
      data_ = table_.BuildZdtAr();
      data_->StartScan(false);
    }
    direct_ = true;
    return true;
  }
  // The next set bit of the live records, 0 after the last.
  uint32_t NextLive() {
    while (true) {
      if (byte_ == 0) {
        // Whole bytes of dropped records are passed at once; the bytes come a block at a
        // time.
        if (bits_at_ == bits_end_) {
          int64_t got = 0;
          bits_at_ = bits_->GetBlock(kBitsBlock, got);
          if (bits_at_ == nullptr) {
            bits_end_ = nullptr;
            return 0;
          }
          bits_end_ = bits_at_ + got;
        }
        base_ += base_started_ ? 8 : 0;
        base_started_ = true;
        byte_ = *bits_at_++;
        continue;
      }
      const auto b = static_cast<uint32_t>(std::countr_zero(byte_));
      byte_ &= static_cast<uint8_t>(byte_ - 1);  // the bits still to be visited
      // Bit 0 stands for record 0, which does not exist.
      if (base_ + b != 0) return base_ + b;
    }
  }
  // The image at `position` (1-based) of the log, deciphered.
  tZnResult ReadImage(uint32_t position, uint8_t* record) {
    const uint32_t length = table_.RecordLength();
    const int64_t at = kLogHeaderSize + (int64_t{position} - 1) * length;
    if (position == 0 || at + length > images_end_) return Fail(-kZnBadLog);
    if (images_.empty() && images_end_ - kLogHeaderSize <= kWholeImages) {
      images_.resize(static_cast<size_t>(images_end_ - kLogHeaderSize));
      const auto n = static_cast<int32_t>(images_.size());
      if (n > 0 && amReadFile(table_.File(kTfImages), kLogHeaderSize, images_.data(), n) != n)
        return Fail(-1);
    }
    if (!images_.empty()) {
      std::memcpy(record, &images_[static_cast<size_t>(at - kLogHeaderSize)], length);
    } else if (amReadFile(table_.File(kTfImages), static_cast<int32_t>(at), record,
                          static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
      return Fail(-1);
    }
    CryptLogRecord(record, length, &table_.DataKey());
    return 0;
  }
  int16_t AddDirect(uint8_t* record) {
    try {
      return ReadDirect(record);
    } catch (const std::exception& e) {
      return Fail(ZnCaught(e));
    }
  }
  // The record goes straight into the loader's buffer: the loader puts its own number over
  // the one read.
  int16_t ReadDirect(uint8_t* record) {
    const uint32_t number = NextLive();
    if (number == 0) return 0;
    if (number > table_.LogState().total) return Fail(-kZnBadRecordNumber);
    while (entry_ != nullptr && DifferToNum(entry_) < number) entry_ = changed_->GetNext();
    const bool changed = entry_ != nullptr && DifferToNum(entry_) == number;
    stored_ = nullptr;
    if (changed) {
      if (tZnResult rc = ReadImage(DifferToPos(entry_), record); rc < 0) return Fail(rc);
    } else {
      const uint8_t* stored = nullptr;
      while (data_ && data_->Done() < number && (stored = data_->GetNext(record)) != nullptr) {
      }
      // Each record of the constant part carries its own number: any other is damage.
      if (stored == nullptr || data_->Done() != number || ReadRecNum(stored) != number)
        return Fail(-kZnBadDataFile);
      stored_ = data_->LastStored(stored_size_);
    }
    // As the rows of the result reader: a version must carry a number of the table.
    if (const uint32_t own = ReadRecNum(record); own == 0 || own > table_.LogState().total)
      return Fail(-kZnBadRecordNumber);
    if (origin_ != nullptr) origin_->Next(number, !changed);
    ++done_;
    if (draws_) amDrawPI(static_cast<int32_t>(done_));
    return 1;
  }
  int16_t Add(uint8_t* record) {
    if (direct_) return AddDirect(record);
    const uint32_t length = table_.RecordLength();
    if (at_ >= filled_) {
      const int32_t got =
          amReadResults(result_, buffer_.data(), static_cast<int32_t>(buffer_.size()));
      if (got < 0) return Fail(got);
      if (got == 0) return 0;
      filled_ = static_cast<size_t>(got);
      at_ = 0;
    }
    const uint8_t* row = &buffer_[at_];
    const uint32_t number = ReadRecNum(row);
    if (number == 0 || number > table_.LogState().total) return Fail(-kZnBadRecordNumber);
    std::memcpy(record + kRecNumSize, row + kRecNumSize, length - kRecNumSize);
    at_ += length;
    ++done_;
    if (draws_) amDrawPI(static_cast<int32_t>(done_));
    return 1;
  }

  // Log images up to this many bytes are read in one go.
  static constexpr int64_t kWholeImages = 16 << 20;

  tReqResult& result_;
  tTab& table_;
  bool direct_ = false;
  tVile bits_holder_;
  std::unique_ptr<tVArray> bits_;
  static constexpr int64_t kBitsBlock = 4096;
  const uint8_t* bits_at_ = nullptr;
  const uint8_t* bits_end_ = nullptr;
  uint8_t byte_ = 0;
  uint32_t base_ = 0;
  bool base_started_ = false;
  tVArray* changed_ = nullptr;
  const uint8_t* entry_ = nullptr;
  int64_t images_end_ = 0;
  std::vector<uint8_t> images_;
  std::unique_ptr<tPVArray> data_;
  const uint8_t* stored_ = nullptr;
  size_t stored_size_ = 0;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, filled_ = 0;
  uint32_t done_ = 0;
  bool draws_ = false;
  tZnResult failure_ = 0;
  tErrorInfo failure_info_;
  tIndexOrigin* origin_ = nullptr;
};

tZnResult MakeTechFolder(const std::string& tech) {
  const std::string folder = tech.substr(0, tech.find_last_of("/\\"));
  tFileSystem& fs = FileSystem();
  if (fs.DirectoryExists(folder) || fs.MakeDirectory(folder)) return 0;
  const uint32_t code = platform::GetLastError();
  CurrentIO()->ErrorInfo().IOError(folder, kOpMakeDir,
                                   code != 0 ? code : platform::kErrorGenFailure);
  return -1;
}

// The indexes of an unchanged constant part, rebuilt in place.
int32_t BuildIndexes(tTableHandle handle, uint32_t flags) {
  tTab& t = **handle;
  t.ClearState(kTsIndexed);
  if (tZnResult rc = t.VetlanAssoHead(false); rc < 0) return rc;
  tVile dups;
  tRepackStats stats;
  tZnResult rc =
      (flags & kPackRepack) ? BuildTableIndexes(t, &dups, stats) : BuildTableIndexes(t, 0, &dups);
  if (rc < 0) {
    amDeleteVile(dups);
    // No half-built index stays in the associator.
    amSetSize(t.File(kTfAssoc), static_cast<int32_t>(t.KeyHeadListPos()));
    return rc;
  }
  if (flags & kPackRepack) {
    if (rc = PackDataIfNeed(t, stats); rc < 0) {
      amDeleteVile(dups);
      return rc;
    }
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, dups.size)));
  if (!bytes.empty()) amReadPosVile(dups, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
  int32_t count = static_cast<int32_t>(amCountBits(bytes.data(), bytes.size()));
  if (count > 0 && !(flags & kPackNumberTable))
    rc = DelAndOutDenyRecs(handle, dups, count, (flags & kPackCopyRejects) != 0);
  amDeleteVile(dups);
  return rc < 0 ? rc : count;
}

// Every record was deleted: the table ends without a constant part and with an empty log
// that keeps the last surrogate value. The empty log and a stand-in constant part are made
// in "$TECHTAB" first, so that the swap can be crashed anywhere.
tZnResult HandleEmptyTable(tTableHandle& handle, tReqResult& result, uint32_t flags) {
  tTab& t = **handle;
  if (tZnResult rc = amBuildNumberTable(t, &result, (flags & kPackNumberTable) != 0); rc < 0)
    return rc;
  const std::string name = t.FullTabName();
  std::string tech_path;
  tTableHandle tech = nullptr;
  tZnResult rc = t.CreateSameTempTable(tech_path, t.DataPasswordText(), tech, kTechOpenMode);
  if (rc == 0) {
    (*tech)->LogState().surrogate = t.LogState().surrogate;
    rc = (*tech)->WriteLogHead();
  }
  if (rc == 0) rc = amWriteEmptyConstPart(t, TechTableName(name));
  if (tech != nullptr) amTableClose(tech);
  if (rc == 0) {
    t.CloseFiles(false);
    rc = amSwapTableFiles({name, TechTableName(name), false, false});
  } else {
    for (int k = kFkHead; k <= kFkReservedLL; ++k)
      amUnlinkIfExists(amSysFileName(TechTableName(name), k));
  }
  return rc;
}

int32_t BuildNewFiles(tTableHandle& handle, std::unique_ptr<tReqResult>& result, uint32_t flags,
                      const std::string& access_password, const std::string& second_password,
                      std::vector<tDBFile*>& deleted_open) {
  tTab& t = **handle;
  const std::string name = t.FullTabName();
  const std::string tech_name = TechTableName(name);
  std::string tech_path;
  tTableHandle tech = nullptr;
  int32_t rc = t.CreateSameTempTable(tech_path, t.DataPasswordText(), tech, kTechOpenMode);
  int32_t rejected = 0;
  if (rc == 0) {
    // The packed table goes on from the old one's last surrogate value.
    (*tech)->LogState().surrogate = t.LogState().surrogate;
    const uint32_t n = result->row_count;
    uint32_t load_flags = flags & (kPackLoaderBits | kPackCopyRejects | kPackSpaceCheck |
                                   kPackNumberTable | kPackRebuildIndexes);
    // The counter goes on from the old table's, as a signed 32-bit value that may overflow.
    const auto changes = static_cast<int32_t>(t.ChangesFolded() + t.LogState().Entries());
    const bool repack = n >= 500 && uint64_t{n} * t.RecordLength() >= 16384 &&
                        (flags & kPackRepackLarge) &&
                        !(n * 0.1 > changes && changes >= 0 && !(flags & kPackRepack));
    if (repack) load_flags |= kPackRepack;
    (*tech)->SetChangesFolded(repack        ? 0
                              : changes < 0 ? kNegativeChanges
                                            : static_cast<uint32_t>(changes));
    // The number table goes first: it is on the device by the time the packed table is.
    tDBFile* numbers = nullptr;
    rc = amWriteNumberTable(t, result.get(), (flags & kPackNumberTable) != 0, numbers);
    tUTData source(*result, t);
    if (rc == 0) rc = source.Open();
    // The old indexes already order the records kept unchanged.
    tIndexOrigin origin(t);
    if (rc == 0 && source.Direct()) source.SetOrigin(&origin);
    if (rc == 0)
      rc = amLoadRecords(**tech, n, load_flags, tUTData::AddRec, &source,
                         source.Direct() ? &origin : nullptr, source.Stored());
    if (rc < 0 && source.Failure() < 0) {
      rc = source.Failure();
      source.RestoreFailureInfo();
    }
    if (rc >= 0) {
      rejected = rc;
      rc = amFinishNumberTable(t, numbers, true);
    } else {
      amFinishNumberTable(t, numbers, false);
    }
  }
  result.reset();
  if (tech != nullptr) amTableClose(tech);
  // The new table is checked in "$TECHTAB" before the old one is touched.
  if (rc == 0 && (flags & kPackVerify))
    rc = znTableVerify(tech_path, access_password, second_password, kVerifyIndexCrc);
  if (rc == 0) {
    // The head stays open without sharing into the swap, which deletes it last of the old
    // files: until then no station can open the table and change its old log.
    t.CloseFiles(false);
    tSwapFiles files{name, tech_name, true, true};
    files.head = t.TakeFile(kTfHead);
    files.deleted_open = &deleted_open;
    rc = amSwapTableFiles(files);
    if (rc == 0) return rejected;
    if (!znIsTableMaintenanceBreaked(name)) {
      // Refused before the commit: the old table stands; the copy goes.
    } else {
      return rc;
    }
  }
  const tErrorInfo saved = t.IO().ErrorInfo().Info();
  for (int k = kFkHead; k <= kFkReservedLL; ++k) amUnlinkIfExists(amSysFileName(tech_name, k));
  t.IO().ErrorInfo().Restore(saved);
  return rc;
}

}  // namespace

tZnResult amUpdateTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, uint32_t flags) {
  // The run resolves the same few names many times.
  platform::NameCacheScope names;
  // The copy in "$TECHTAB" must be nameable before anything is made.
  std::string name;
  if (tZnResult rc = amTableName(path, name, true)) return rc;
  // Packed files waiting in "$TECHTAB" for their replace (moved there without a head, unlike
  // the copy a stopped pack leaves) are the table's pending maintenance: a pack in place
  // would make its own copy there over them.
  if (const std::string tech = TechTableName(name);
      FileSystem().FileSize(amSysFileName(tech, kFkHead)) < 0) {
    for (int k : {kFkData, kFkAssociator, kFkNumberTable}) {
      if (FileSystem().FileSize(amSysFileName(tech, k)) < 0) continue;
      amSetErrorName(amSysFileName(tech, k));
      return -kZnForbidden;
    }
  }
  tTableHandle handle = nullptr;
  if (tZnResult rc = amTableOpen(path, access_password, second_password, handle, kPackOpenMode);
      rc < 0)
    return rc;
  int32_t rc = 0;
  std::unique_ptr<tReqResult> result;
  std::vector<tDBFile*> deleted_open;
  try {
    tTab& t = **handle;
    if (t.LogState().Empty()) {
      rc = amBuildNumberTable(t, nullptr, (flags & kPackNumberTable) != 0);
      if (rc == 0 && (flags & (kPackRebuildIndexes | kPackRepack)) && t.ConstRecords() != 0)
        rc = BuildIndexes(handle, flags);
    } else {
      rc = amCreateRecPhotoSAB(nullptr, result, t);
      if (rc == 0) {
        if (result->row_count == 0)
          rc = HandleEmptyTable(handle, *result, flags);
        else
          rc = BuildNewFiles(handle, result, flags, access_password, second_password,
                             deleted_open);
      }
    }
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  result.reset();
  amTableClose(handle);
  // The old files go only now, with the table free for the stations again.
  for (tDBFile* f : deleted_open) amCloseDeleted(f);
  return static_cast<tZnResult>(rc);
}

tZnResult znUpdateTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, uint32_t flags) {
  return ZnEntry([&] {
    // A pack resolves the same few names many times.
    platform::NameCacheScope names;
    return amUpdateTable(path, access_password, second_password, flags);
  });
}

tZnResult amMovePackedFiles(const std::string& packed, const std::string& live) {
  std::string from, to;
  if (tZnResult rc = amTableName(packed, from)) return rc;
  if (tZnResult rc = amTableName(live, to, true)) return rc;
  const std::string tech = TechTableName(to);
  if (tZnResult rc = MakeTechFolder(tech); rc < 0) return rc;
  for (int k : {kFkNumberTable, kFkAssociator, kFkData}) {
    const std::string source = amSysFileName(from, k), target = amSysFileName(tech, k);
    if (FileSystem().FileSize(source) < 0) continue;  // an empty packed table has none
    MaintenanceStep(("move " + std::string(ZnKindExtension(k)).substr(1)).c_str());
    if (amUnlinkIfExists(target) < 0 || amRename(source, target) < 0) return -1;
  }
  return 0;
}

}  // namespace engine

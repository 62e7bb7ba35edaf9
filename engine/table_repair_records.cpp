// The record repair: a new associator (and, after damage, a new data file) rebuilt from the
// records of the data file in "$TECHTAB", swapped in with the data file last, then the filler
// and rejected records deleted through the change log.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/crc32.h"
#include "engine/batch_changes.h"
#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/head_file.h"
#include "engine/index_builder.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_api.h"
#include "engine/table_pack_swap.h"
#include "engine/table_repair.h"
#include "engine/table_views.h"

namespace engine {

namespace {

constexpr int kProgressRepairRecords = 10;
constexpr int kInfoRestored = 12;
constexpr uint32_t kTechOpenMode = kOmDeleteFirst | kOmSecondFails | kOmWriteAll;
constexpr size_t kWindow = 65536;

// Packs and unpacks records the way the table's data file holds them.
class tDataPacker {
 public:
  explicit tDataPacker(const tTab& t) {
    if (t.Storage() == kStoreTemplate) {
      template_ = t.CreateTemplatePacker();
      return;
    }
    std::vector<tPackField> fields;
    for (uint16_t i = 1; i <= t.Fields(); ++i)
      fields.push_back({t.Detail(i).type, t.Detail(i).length});
    // Storage kind 0 ciphers each record with its record key; the others cipher pages.
    trim_ = std::make_unique<tZDTRecUnPacker>(
        fields, t.Storage() == kStoreTrimCiphered ? &t.DataKey() : nullptr, false);
  }
  uint32_t MaxPacked() const { return template_ ? template_->MaxPacked() : trim_->MaxPacked(); }
  size_t Pack(const uint8_t* record, uint8_t* out) const {
    return template_ ? template_->Pack(record, out) : trim_->Pack(record, out);
  }
  int32_t Unpack(const uint8_t* in, const uint8_t* end, uint8_t* record) const {
    return template_ ? template_->Unpack(in, end, record) : trim_->Unpack(in, end, record);
  }

 private:
  std::unique_ptr<tZDTRecUnPacker> trim_;
  std::unique_ptr<tZDTNewRecUnPacker> template_;
};

std::shared_ptr<tFileVAStream> DataStream(tTab& t) {
  const bool paged = t.Storage() != kStoreTrimCiphered;
  return std::make_shared<tFileVAStream>(
      t.File(kTfData), t.HeaderSize(kTfData),
      paged ? tFileVAStream::Cipher::kPage : tFileVAStream::Cipher::kNone, &t.DataKey());
}

// The walk over the old data file and everything it writes into the technical table: the
// associator, the data file once damage was met, the index items, the reject and filler sets.
class tRecordRepair {
 public:
  tRecordRepair(tTab& t, tTab& tech, bool with_indexes, tBitsWriter& reject, tBitsWriter& filler)
      : t_(t),
        tech_(tech),
        reject_(reject),
        filler_(filler),
        packer_(t),
        length_(t.RecordLength()),
        min_len_(std::max<uint32_t>(1, t.MinRecordLen())),
        records_(t.ConstRecords()),
        damaged_head_((t.State() & kTsDataRepaired) != 0) {
    in_ = DataStream(t);
    const int64_t file = amFileLength(t.File(kTfData));
    // A data head that claims more than the file holds is not believed.
    data_end_ = std::clamp<int64_t>(file - t.HeaderSize(kTfData), 0, t.DataLength());
    if (with_indexes) {
      builder_ = std::make_unique<tIndexBuilder>(tech);
      builder_->Prepare(0, false);
    }
    surrogate_ = damaged_head_ ? 0 : t.ConstSurrogate();
    if (damaged_head_) {
      // A made-up head knows no surrogate value: every value passes, the highest is kept.
      t.SetConstPart(t.ConstRecords(), t.DataLength(), 0xFFFFFFFF, t.ConstCrc());
      t.LogState().surrogate = 0xFFFFFFFF;
    }
  }

  // Walks the data file; afterwards the technical table holds a whole constant part.
  tZnResult Run() {
    for (int kind : {kTfAssoc, kTfData}) {
      tech_.CloseFile(kind);
      tDBFile* f = nullptr;
      if (amCreate(tech_.SysFileName(kind), f) < 0) ZnAbort(kZnIOError);
      amClose(f);
      if (tZnResult rc = tech_.OpenWritten(kind); rc < 0) return rc;
    }
    tech_.ClearState(kTsIndexed);
    tech_.SetConstPart(0, 0, 0, 0xFFFFFFFF);
    asso_ = tech_.BuildAssoAr();
    asso_->StartScan(kScanWrite, 0);
    out_ = DataStream(tech_);
    if (min_len_ == length_ || damaged_head_) CreateNewTab();
    PutU32(asso_->PutNext(), 0);
    amStartPI(
        kProgressRepairRecords, static_cast<int32_t>(std::min<int64_t>(data_end_, INT32_MAX)),
        FormatEngineText("Восстановление пост.части таблицы %s . . .", {t_.SysFileName(kTfAssoc)}));
    Walk();
    amStopPI();
    if (last_ != records_) {
      if (damaged_head_) {
        records_ = last_;
        CreateNewTab();
      } else {
        // Fillers need a data file that holds them.
        CreateNewTab();
        expected_ = records_ + 1;
        FixDamageRec();
      }
    }
    asso_->FlushBuf();
    asso_.reset();
    return Finish();
  }

  // Records written, fillers included.
  uint32_t Written() const { return last_; }

 private:
  void Walk() {
    std::vector<uint8_t> record(length_);
    for (;;) {
      int32_t taken = ReadAt(current_, record.data());
      if (taken < 0) return;
      if (ReadRecNum(record.data()) != expected_) {
        CreateNewTab();
        if (min_len_ != length_) {
          if (!TryFindContinue(record.data(), taken)) return;
          FixDamageRec();
        } else {
          PosToRecNum(expected_, record.data());
          reject_.PutNum(expected_);
        }
      }
      previous_ = current_;
      last_ = expected_;
      if (t_.ValidRecord(record.data(), true) < 0) reject_.PutNum(expected_);
      if (damaged_head_ && t_.SurrogateOffset() != 0)
        surrogate_ = std::max(surrogate_, GetU32(&record[t_.SurrogateOffset()]));
      OutRec(record.data(), current_ + taken);
      current_ += taken;
      amDrawPI(static_cast<int32_t>(std::min<int64_t>(current_, INT32_MAX)));
      ++expected_;
      if (current_ >= data_end_) return;
      if (expected_ > records_) {
        CreateNewTab();  // the rest of the data file is not kept
        return;
      }
    }
  }

  // Unpacks the record at `position` of the data area into `record`: the bytes it takes,
  // or -1 where no whole record lies.
  int32_t ReadAt(int64_t position, uint8_t* record) {
    if (position >= data_end_) return -1;
    const int64_t want = std::min<int64_t>(packer_.MaxPacked(), data_end_ - position);
    if (position < window_at_ || position + want > window_at_ + int64_t(window_.size())) {
      window_at_ = position;
      window_.resize(static_cast<size_t>(
          std::min<int64_t>(std::max<int64_t>(kWindow, want), data_end_ - position)));
      in_->Read(position, window_.data(), window_.size());
    }
    const uint8_t* at = window_.data() + (position - window_at_);
    const int32_t got = packer_.Unpack(at, at + want, record);
    return got > 0 ? got : -1;
  }

  // Searches byte by byte for a record whose number fits after the last one written and
  // whose follower carries the next number; there the walk resumes.
  bool TryFindContinue(uint8_t* record, int32_t& taken) {
    std::vector<uint8_t> follower(length_);
    int64_t position = previous_ + min_len_;
    uint32_t lower = last_ + 1, upper = std::min(last_ + 1, records_);
    for (uint64_t failed = 1;; ++failed, ++position) {
      const int32_t got = ReadAt(position, record);
      if (got < 0) break;
      const uint32_t n = ReadRecNum(record);
      if (n >= lower && n <= upper) {
        const int32_t next = ReadAt(position + got, follower.data());
        if (next < 0 || ReadRecNum(follower.data()) == n + 1) {
          taken = got;
          current_ = position;
          expected_ = n;
          return true;
        }
      }
      if (failed % length_ == 0 && ++lower >= records_) break;
      if (failed % min_len_ == 0) upper = std::min(upper + 1, records_);
    }
    expected_ = records_ + 1;
    return false;
  }

  // Deleted fillers for the numbers between the last record written and the expected one.
  void FixDamageRec() {
    std::vector<uint8_t> filler(length_, 0);
    for (uint32_t n = last_ + 1; n < expected_; ++n) {
      PosToRecNum(n, filler.data());
      std::fill(filler.begin() + kRecNumSize, filler.end(), 0);
      OutRec(filler.data(), 0);
      reject_.PutNum(n);
      filler_.PutNum(n);
      last_ = n;
    }
  }

  // `old_end`: where the record ends in the old data file (without a new data file).
  void OutRec(uint8_t* record, int64_t old_end) {
    if (new_data_) {
      const size_t n = packer_.Pack(record, packed_.data());
      // The checksum covers the record as it reads back.
      if (packer_.Unpack(packed_.data(), packed_.data() + n, record) < 0) ZnAbort(kZnBadDataFile);
      out_buf_.insert(out_buf_.end(), packed_.begin(), packed_.begin() + static_cast<long>(n));
      new_end_ += static_cast<int64_t>(n);
      if (out_buf_.size() >= kWindow) FlushOut();
      PutU32(asso_->PutNext(), static_cast<uint32_t>(new_end_));
    } else {
      PutU32(asso_->PutNext(), static_cast<uint32_t>(old_end));
    }
    crc_ = core::UpDateCRC(crc_, record, length_);
    if (builder_ && ReadRecNum(record) > records_) builder_.reset();
    if (builder_) builder_->WriteItem(record);
  }

  // From here on the records go to a new data file; what was passed is copied into it.
  void CreateNewTab() {
    if (new_data_) return;
    new_data_ = true;
    packed_.resize(packer_.MaxPacked());
    std::vector<uint8_t> bytes;
    for (int64_t at = 0; at < current_; at += kWindow) {
      bytes.resize(static_cast<size_t>(std::min<int64_t>(kWindow, current_ - at)));
      in_->Read(at, bytes.data(), bytes.size());
      out_->Write(at, bytes.data(), bytes.size());
    }
    new_end_ = current_;
    out_at_ = current_;
  }

  void FlushOut() {
    if (out_buf_.empty()) return;
    out_->Write(out_at_, out_buf_.data(), out_buf_.size());
    out_at_ += static_cast<int64_t>(out_buf_.size());
    out_buf_.clear();
  }

  tZnResult Finish() {
    if (new_data_) {
      FlushOut();
      tech_.SetConstPart(records_, static_cast<uint32_t>(new_end_), surrogate_, crc_);
      tech_.SetChangesFolded(t_.ChangesFolded());
    } else {
      // The old data file stands as it is: a copy of it goes with the new associator.
      tDBFile* from = t_.File(kTfData);
      const int32_t size = amFileLength(from);
      if (size < 0 || amCopyFile(tech_.File(kTfData), from, size) < 0) return -1;
      tech_.SetConstPart(records_, t_.DataLength(), surrogate_, t_.ConstCrc());
      tech_.SetChangesFolded(t_.ChangesFolded());
    }
    if (tZnResult rc = tech_.VetlanDataHead(); rc < 0) return rc;
    if (builder_) {
      for (auto& e : builder_->Entries()) e.items->FlushBuf();
      builder_->BuildKeysPartition(&reject_);
      builder_.reset();
    }
    return 0;
  }

  tTab& t_;
  tTab& tech_;
  tBitsWriter& reject_;
  tBitsWriter& filler_;
  tDataPacker packer_;
  const uint32_t length_;
  const uint32_t min_len_;
  uint32_t records_;  // the constant record count
  const bool damaged_head_;
  std::unique_ptr<tIndexBuilder> builder_;

  uint32_t expected_ = 1;
  uint32_t last_ = 0;
  int64_t previous_ = 0, current_ = 0;
  uint32_t surrogate_ = 0;
  uint32_t crc_ = 0xFFFFFFFF;

  std::shared_ptr<tFileVAStream> in_;
  int64_t data_end_ = 0;
  std::vector<uint8_t> window_;
  int64_t window_at_ = 0;

  bool new_data_ = false;
  std::shared_ptr<tFileVAStream> out_;
  std::unique_ptr<tAVArray> asso_;
  std::vector<uint8_t> packed_, out_buf_;
  int64_t new_end_ = 0, out_at_ = 0;
};

void DropTech(const std::string& tech_name) {
  tDataIOManager* io = CurrentIO();
  const tErrorInfo saved = io->ErrorInfo().Info();
  for (int k = kFkHead; k <= kFkReservedLL; ++k) amUnlinkIfExists(amSysFileName(tech_name, k));
  io->ErrorInfo().Restore(saved);
}

// Steps 1 to 4 up to the swap: the new constant part built beside the table and put in its
// place. `written` gets the records written, fillers included.
tZnResult RebuildConstPart(tTab& t, bool with_indexes, tVile& reject_set, tBitsWriter& reject,
                           tBitsWriter& filler, uint32_t& written) {
  const std::string name = t.FullTabName();
  const std::string tech_name = TechTableName(name);
  std::string tech_path;
  tTableHandle tech = nullptr;
  tZnResult rc = t.CreateSameTempTable(tech_path, t.DataPasswordText(), tech, kTechOpenMode);
  try {
    if (rc == 0) {
      tRecordRepair repair(t, **tech, with_indexes, reject, filler);
      rc = repair.Run();
      written = repair.Written();
    }
    tTab* tt = tech != nullptr ? *tech : nullptr;
    if (rc == 0 && with_indexes && !(tt->State() & kTsIndexed)) {
      tVile dups;
      rc = BuildTableIndexes(*tt, 0, &dups);
      if (rc == 0 && dups.size > 0) {
        reject.Flush();
        const int32_t n = amCrossTwoBits(reject_set, dups, reject_set, amOrBits);
        if (n < 0) rc = static_cast<tZnResult>(n);
      }
      amDeleteVile(dups);
    }
    if (rc == 0 && !(tt->State() & kTsIndexed)) rc = tt->VetlanAssoHead(false);
    if (rc == 0) {
      for (int kind : {kTfAssoc, kTfData})
        if (tt->File(kind)->FileFlush() < 0) rc = -1;
    }
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  if (tech != nullptr) amTableClose(tech);
  if (rc == 0) {
    // Only the constant part travels.
    for (int k : {kFkHead, kFkLogEntries, kFkLogImages})
      if (amUnlinkIfExists(amSysFileName(tech_name, k)) < 0) rc = -1;
  }
  if (rc == 0) {
    t.CloseFiles(false);
    tSwapFiles files{name, tech_name, false, true};
    files.log_parts = false;
    rc = amSwapTableFiles(files);
    if (rc < 0 && znIsTableMaintenanceBreaked(name)) return rc;
  }
  if (rc < 0) DropTech(tech_name);
  return rc;
}

}  // namespace

tZnResult amRepairTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, bool rebuild_indexes,
                        bool copy_rejects) {
  tTableHandle handle = nullptr;
  if (tZnResult rc = amTableOpen(path, access_password, second_password, handle, kOmRepair); rc < 0)
    return rc;
  if ((*handle)->File(kTfData) == nullptr) {
    amTableClose(handle);
    return 0;
  }
  tVile reject, filler;
  tZnResult rc = 0;
  try {
    tTab& t = **handle;
    const uint32_t records = t.ConstRecords();
    auto reject_bits = CreateBitsWriter(records, reject);
    auto filler_bits = CreateBitsWriter(records, filler);
    uint32_t written = 0;
    rc = RebuildConstPart(t, rebuild_indexes, reject, *reject_bits, *filler_bits, written);
    amTableClose(handle);
    if (rc == 0) {
      reject_bits->Flush();
      filler_bits->Flush();
      int32_t r = amCrossTwoBits(reject, filler, reject, amAndNotBits);
      int32_t f = filler_bits->GetBitCount();
      if (r < 0 || f < 0) {
        rc = static_cast<tZnResult>(std::min(r, f));
      } else {
        tDataIOManager* io = CurrentIO();
        io->ErrorInfo().InfoMessage(kInfoRestored, {int64_t{written} - r - f});
        if (r > 0 || f > 0) {
          rc = amTableOpen(path, access_password, second_password, handle, kOmCheckSecond);
          if (rc == 0) rc = DelAndOutDenyRecs(handle, filler, f, false);
          if (rc == 0) rc = DelAndOutDenyRecs(handle, reject, r, copy_rejects);
          if (rc == 0) rc = static_cast<tZnResult>(r + f);
        }
      }
    }
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  amDeleteVile(reject);
  amDeleteVile(filler);
  if (handle != nullptr) amTableClose(handle);
  return rc;
}

tZnResult znRepairTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, bool rebuild_indexes,
                        bool copy_rejects) {
  return ZnEntry([&]() -> tZnResult {
    tTableHeadRec head;
    if (amTableHeadOpen(path, "", access_password, &head, 0, second_password) == 0) {
      const bool no_data = head.data_state == 0;
      amTableHeadClose(&head, nullptr);
      if (no_data) return 0;
    }
    return amRepairTable(path, access_password, second_password, rebuild_indexes, copy_rejects);
  });
}

}  // namespace engine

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
#include "engine/table_layout.h"
#include "engine/table_pack_swap.h"
#include "engine/table_repair.h"
#include "engine/table_repair_counts.h"
#include "engine/table_repair_format.h"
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

// The record count of the table's associator, when its header reads well.
bool AssocCount(const tTab& t, uint32_t& records) {
  tDataIOManager* io = CurrentIO();
  const tErrorInfo saved = io->ErrorInfo().Info();
  tDBFile* f = nullptr;
  bool ok = false;
  if (amOpen(t.SysFileName(kTfAssoc), kZnOpenShared | kZnOpenReadOnly, f) == 0) {
    uint8_t bytes[kAssocHeaderSize];
    tAssocHeader h;
    ok = amReadFile(f, 0, bytes, kAssocHeaderSize) == static_cast<int32_t>(kAssocHeaderSize) &&
         ReadAssocHeader(bytes, kAssocHeaderSize, h) == 0;
    if (ok) records = h.records;
    amClose(f);
  }
  io->ErrorInfo().Restore(saved);
  return ok;
}

// The head of a table's change log, when it reads well; its counts are not checked against
// a constant part.
bool ReadLogHead(const std::string& zdn, tLogState& s) {
  tDataIOManager* io = CurrentIO();
  const tErrorInfo saved = io->ErrorInfo().Info();
  tDBFile* f = nullptr;
  bool ok = false;
  if (amOpen(zdn, kZnOpenShared | kZnOpenReadOnly, f) == 0) {
    uint8_t bytes[kLogHeaderSize];
    ok = amReadFile(f, 0, bytes, kLogHeaderSize) == static_cast<int32_t>(kLogHeaderSize);
    // With a size that fits, -80 can only be the check against the constant part.
    if (ok) {
      const tZnResult rc = ReadLogHeader(bytes, kLogHeaderSize, 0, s);
      ok = (rc == 0 || rc == -kZnBadLog) && s.total >= s.added;
    }
    amClose(f);
  }
  io->ErrorInfo().Restore(saved);
  return ok;
}

// An empty change log carries the constant record count in its total: when a repair changed
// that count, the log follows, or the table would not open. A log with changes is left to
// the log repair.
tZnResult LogFollows(const std::string& table, uint32_t records, uint32_t surrogate) {
  const std::string zdn = amSysFileName(table, kFkLogEntries);
  tLogState s;
  if (!ReadLogHead(zdn, s) || !s.Empty() || (s.total == records && s.surrogate >= surrogate))
    return 0;
  for (uint8_t b : s.trans_id)
    if (b != 0) return 0;
  s.total = records;
  s.surrogate = std::max(s.surrogate, surrogate);
  uint8_t head[kLogHeaderSize];
  WriteLogHeader(s, head);
  tDBFile* f = nullptr;
  if (amOpen(zdn, 0, f) < 0) return -1;
  const bool ok =
      amWriteFile(f, 0, head, true, kLogHeaderSize) == static_cast<int32_t>(kLogHeaderSize);
  amClose(f);
  return ok ? 0 : -1;
}

}  // namespace

tWalkCounts WalkCounts(tTab& t) {
  tWalkCounts c;
  const int64_t file = amFileLength(t.File(kTfData));
  // A data head that claims more than the file holds is not believed.
  c.data_end = std::clamp<int64_t>(file - t.HeaderSize(kTfData), 0, t.DataLength());
  const uint32_t min_len = std::max<uint32_t>(1, t.MinRecordLen());
  c.limit = static_cast<uint32_t>(std::min<int64_t>(kMaxRecNum, c.data_end / min_len));
  // Each file that carries the count is a witness: the data head, the associator, and the
  // change log (its total less its additions).
  c.least = c.reach = std::min(t.ConstRecords(), c.limit);
  auto witness = [&](uint32_t records) {
    records = std::min(records, c.limit);
    c.least = std::min(c.least, records);
    c.reach = std::max(c.reach, records);
  };
  uint32_t records = 0;
  const bool assoc = AssocCount(t, records);
  if (assoc) witness(records);
  tLogState log;
  if (ReadLogHead(t.SysFileName(kTfLog), log)) witness(log.total - log.added);
  const bool damaged = (t.State() & kTsDataRepaired) != 0;
  if (damaged) c.reach = c.limit;
  // A sound data head the associator does not gainsay holds the constant record count: what
  // the data area lost at its end becomes fillers, written anew, so that their numbers are
  // not handed out again to the next additions.
  const uint32_t head = t.ConstRecords();
  if (!damaged && head <= kMaxRecNum && (!assoc || records == head)) {
    c.least = head;
    c.reach = std::max(c.reach, head);
    c.limit = std::max(c.limit, head);
  }
  // A data head the data area could hold stays the log's base though another witness be
  // short, as the walk follows its records up to it; past that room the log builds on what
  // the record repair keeps at least.
  c.base = !damaged && t.ConstRecords() <= c.limit ? t.ConstRecords() : c.least;
  return c;
}

namespace {

// The walk over the old data file and everything it writes into the technical table: the
// associator, the data file once damage was met, the index items, the reject and filler sets.
class tRecordRepair {
 public:
  tRecordRepair(tTab& t, tTab& tech, const tWalkCounts& counts, bool with_indexes,
                tBitsWriter& reject, tBitsWriter& filler)
      : t_(t),
        tech_(tech),
        reject_(reject),
        filler_(filler),
        packer_(t),
        length_(t.RecordLength()),
        min_len_(std::max<uint32_t>(1, t.MinRecordLen())),
        records_(counts.reach),
        least_(counts.least),
        limit_(counts.limit),
        damaged_head_((t.State() & kTsDataRepaired) != 0),
        data_end_(counts.data_end) {
    in_ = DataStream(t);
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
      if (amCreate(tech_.SysFileName(kind), f) < 0) return -kZnIOError;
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
    if (current_ < data_end_) cut_ = true;
    // A made-up head knows no count: the records found are all there is.
    const uint32_t keep = damaged_head_ ? last_ : std::max(last_, least_);
    // Fillers need a data file that holds them, and a new count a new data head.
    if (last_ < keep || keep != t_.ConstRecords()) CreateNewTab();
    if (last_ < keep) {
      expected_ = keep + 1;
      FixDamageRec();
    }
    records_ = keep;
    asso_->FlushBuf();
    asso_.reset();
    return Finish();
  }

  // Records written, fillers included.
  uint32_t Written() const { return last_; }
  // The new constant record count and highest surrogate value.
  uint32_t Records() const { return records_; }
  uint32_t Surrogate() const { return surrogate_; }
  // Bytes of the old data area are not in the new one: a record may have gone with them.
  bool Cut() const { return cut_; }

 private:
  void Walk() {
    std::vector<uint8_t> record(length_);
    for (;;) {
      int32_t taken = ReadAt(current_, record.data());
      if (taken < 0) return;
      if (ReadRecNum(record.data()) != expected_) {
        CreateNewTab();
        if (min_len_ != length_) {
          cut_ = true;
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
      if ((damaged_head_ || beyond_) && t_.SurrogateOffset() != 0)
        surrogate_ = std::max(surrogate_, GetU32(&record[t_.SurrogateOffset()]));
      OutRec(record.data(), current_ + taken);
      current_ += taken;
      amDrawPI(static_cast<int32_t>(std::min<int64_t>(current_, INT32_MAX)));
      ++expected_;
      if (current_ >= data_end_) return;
      if (expected_ > records_) {
        // Intact records beyond every count prove the counts wrong, not the records.
        if (expected_ <= limit_ && ReadAt(current_, record.data()) > 0 &&
            ReadRecNum(record.data()) == expected_) {
          records_ = expected_;
          BeyondCounts();
          continue;
        }
        CreateNewTab();  // the rest of the data file is not kept
        return;
      }
    }
  }

  // A head whose count is stale has a stale surrogate value as well: from here every value
  // passes and the highest is kept, as with a made-up head.
  void BeyondCounts() {
    if (beyond_ || damaged_head_) return;
    beyond_ = true;
    t_.SetConstPart(t_.ConstRecords(), t_.DataLength(), 0xFFFFFFFF, t_.ConstCrc());
    t_.LogState().surrogate = 0xFFFFFFFF;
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
  uint32_t records_;  // the numbers the walk follows; at the end the constant record count
  const uint32_t least_;
  const uint32_t limit_;
  const bool damaged_head_;
  std::unique_ptr<tIndexBuilder> builder_;

  uint32_t expected_ = 1;
  uint32_t last_ = 0;
  int64_t previous_ = 0, current_ = 0;
  uint32_t surrogate_ = 0;
  uint32_t crc_ = 0xFFFFFFFF;

  std::shared_ptr<tFileVAStream> in_;
  const int64_t data_end_;
  bool cut_ = false;
  bool beyond_ = false;  // the walk went past every count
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

// The old data file copied beside the table before anything of it is dropped, as the log
// repair keeps its old parts: what the walk could not read may still be read by hand.
tZnResult KeepOldData(tTab& t) {
  const std::string backup = t.FullTabName() + kOldDataExt;
  amUnlinkIfExists(backup);
  tDBFile* f = nullptr;
  if (amCreate(backup, f) < 0) return -1;
  const int32_t size = amFileLength(t.File(kTfData));
  tZnResult rc = size < 0 || amCopyFile(f, t.File(kTfData), size) < 0 || amFlush(f) < 0 ? -1 : 0;
  amClose(f);
  return rc;
}

// Steps 1 to 4 up to the swap: the new constant part built beside the table and put in its
// place. `written` gets the records written, fillers included.
tZnResult RebuildConstPart(tTab& t, const tWalkCounts& counts, bool with_indexes, tVile& reject_set,
                           tBitsWriter& reject, tBitsWriter& filler, uint32_t& written) {
  uint32_t records = 0, surrogate = 0;
  bool cut = false;
  const std::string name = t.FullTabName();
  const std::string tech_name = TechTableName(name);
  std::string tech_path;
  tTableHandle tech = nullptr;
  tZnResult rc = t.CreateSameTempTable(tech_path, t.DataPasswordText(), tech, kTechOpenMode);
  try {
    if (rc == 0) {
      tRecordRepair repair(t, **tech, counts, with_indexes, reject, filler);
      rc = repair.Run();
      written = repair.Written();
      records = repair.Records();
      surrogate = repair.Surrogate();
      cut = repair.Cut();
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
  if (rc == 0 && cut) rc = KeepOldData(t);
  if (rc == 0) {
    t.CloseFiles(false);
    tSwapFiles files{name, tech_name, false, true};
    files.log_parts = false;
    rc = amSwapTableFiles(files);
    if (rc < 0 && znIsTableMaintenanceBreaked(name)) return rc;
    if (rc == 0) return LogFollows(name, records, surrogate);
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
    const tWalkCounts counts = WalkCounts(t);
    auto reject_bits = CreateBitsWriter(counts.limit, reject);
    auto filler_bits = CreateBitsWriter(counts.limit, filler);
    uint32_t written = 0;
    rc = RebuildConstPart(t, counts, rebuild_indexes, reject, *reject_bits, *filler_bits, written);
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

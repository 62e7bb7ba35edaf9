// The transaction log file: its image, its reading and writing under the head lock, and the
// transactions it lists.
#include "engine/trans_log.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/file_open.h"
#include "core/log_hook.h"
#include "engine/byte_order.h"
#include "engine/data_io_manager.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/io_state.h"
#include "engine/table_images.h"
#include "engine/trans_log_format.h"

namespace engine {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, so a leap day is the last day of its year and needs no special
  // case. Example: 2000-01-01 becomes year 1999, era 4, yoe 399, doy 306, doe 146037, and the
  // result is 584388 + 146037 - 719468 = 10957.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Cuts at the last slash or backslash and drops it. The delimiter is therefore never stored:
// DecodeTransLog puts in the one of the system it runs on.
void SplitFullName(const std::string& full, std::string& dir, std::string& base) {
  const size_t slash = full.find_last_of("/\\");
  if (slash == std::string::npos) {
    dir.clear();
    base = full;
  } else {
    dir = full.substr(0, slash);
    base = full.substr(slash + 1);
  }
}

// A zero-terminated string at `at`; false when no zero byte follows inside the image.
bool TakeString(const uint8_t* bytes, size_t size, size_t& at, std::string_view& out) {
  // The range test comes first, so nothing is searched once `at` has reached the end. `at` moves
  // past the zero byte only on success, and `out` points into the image, so it is good only as
  // long as the image is.
  const void* zero = at < size ? std::memchr(bytes + at, 0, size - at) : nullptr;
  if (zero == nullptr) return false;
  const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
  out = std::string_view(reinterpret_cast<const char*>(bytes + at), end - at);
  at = end + 1;
  return true;
}

}  // namespace

tTransId MakeTransId(uint16_t sequence, uint32_t expiry) {
  tTransId id{};
  PutU16(id.data(), sequence);
  PutU32(id.data() + 2, expiry);
  return id;
}
uint16_t TransSequence(const tTransId& id) {
  return GetU16(id.data());
}
uint32_t TransExpiry(const tTransId& id) {
  return GetU32(id.data() + 2);
}

uint32_t TransNow() {
  const core::CivilTime t = core::Now();
  // Both dates are counted from 1970, so their difference is the days since 2000. Example:
  // 2000-01-02 00:01:00 gives 1 * 86400 + 60 = 86460.
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(2000, 1, 1);
  const int64_t s = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  // A clock set before 2000 gives 0. Cast as it is, a negative count would wrap to a huge time and
  // make every listed transaction look expired.
  return s < 0 ? 0 : static_cast<uint32_t>(s);
}

// The records are built in a buffer of their own, because only walking all the tables tells which
// directories there are. Header, directories and records are then joined in file order; an empty
// list gives the bare header.
std::vector<uint8_t> EncodeTransLog(const std::vector<tTransData>& list) {
  std::vector<std::string> dirs;
  std::vector<uint32_t> offsets;
  uint32_t next = 0;
  // Gives the offset of a directory string, adding it on first use. Offsets count from the end of
  // the header, and names must match byte for byte to be shared. Example: after "C:\data" (7
  // characters and its zero) at offset 0, the next new directory starts at 8.
  auto dir_offset = [&](const std::string& dir) {
    for (size_t i = 0; i < dirs.size(); ++i)
      if (dirs[i] == dir) return offsets[i];
    dirs.push_back(dir);
    offsets.push_back(next);
    next += static_cast<uint32_t>(dir.size() + 1);
    return offsets.back();
  };
  std::vector<uint8_t> records;
  for (const tTransData& t : list) {
    records.insert(records.end(), t.station.begin(), t.station.end());
    records.push_back(0);
    records.insert(records.end(), t.id.begin(), t.id.end());
    uint8_t word[4];
    PutU32(word, static_cast<uint32_t>(t.tables.size()));
    records.insert(records.end(), word, word + 4);
    for (const std::string& full : t.tables) {
      std::string dir, base;
      SplitFullName(full, dir, base);
      PutU32(word, dir_offset(dir));
      records.insert(records.end(), word, word + 4);
      records.insert(records.end(), base.begin(), base.end());
      records.push_back(0);
    }
  }
  std::vector<uint8_t> out(kTransLogHeaderSize, 0);
  amFormZarnexHeader(out.data(), kFkTransLog);
  PutU32(&out[kTransLogDirCount], static_cast<uint32_t>(dirs.size()));
  PutU32(&out[kTransLogTransCount], static_cast<uint32_t>(list.size()));
  for (const std::string& d : dirs) {
    out.insert(out.end(), d.begin(), d.end());
    out.push_back(0);
  }
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

tZnResult DecodeTransLog(const uint8_t* bytes, size_t size, std::vector<tTransData>& list) {
  // The length is tested before the last byte is looked at, so an image of no bytes is never
  // indexed. An empty log passes the last test too: its final byte is the high byte of a
  // transaction count of zero.
  list.clear();
  if (size < kTransLogHeaderSize || size > kTransLogMaxDecoded || bytes[size - 1] != 0)
    return -kZnBadTransLog;
  const uint32_t dir_count = GetU32(bytes + kTransLogDirCount);
  const uint32_t trans_count = GetU32(bytes + kTransLogTransCount);
  // Entries may name one long directory many times over: what the decoded log takes in
  // memory is counted and bounded, so that a damaged log cannot outgrow it.
  size_t decoded = 0;
  // The sum cannot wrap: the image itself is no longer than the limit, so one step adds little
  // more than that, and the first step to pass the limit ends the decoding.
  auto take = [&decoded](size_t bytes) { return (decoded += bytes) <= kTransLogMaxDecoded; };
  // The directory strings by where each starts (counted from the end of the header): a
  // table entry must name one of these starts, never a place inside one.
  struct Dir {
    uint32_t start, length;
  };
  std::vector<Dir> dirs;
  size_t at = kTransLogHeaderSize;
  for (uint32_t i = 0; i < dir_count; ++i) {
    const size_t start = at;
    std::string_view text;
    // The count comes from the file, so no memory is reserved by it; a count too large ends here
    // when the strings run out. Entries are added in rising order of start, which the binary
    // search below relies on.
    if (!TakeString(bytes, size, at, text) || !take(sizeof(Dir))) return -kZnBadTransLog;
    dirs.push_back({static_cast<uint32_t>(start - kTransLogHeaderSize),
                    static_cast<uint32_t>(text.size())});
  }
  const char delimiter = FileSystem().PathDelimiter();
  for (uint32_t i = 0; i < trans_count; ++i) {
    std::string_view station;
    // The fixed part after the station name, 6 bytes of identifier and 4 of table count, must lie
    // wholly inside the image before it is read.
    if (!TakeString(bytes, size, at, station) || at + kTransIdSize + 4 > size ||
        !take(sizeof(tTransData) + station.size()))
      return -kZnBadTransLog;
    tTransData& t = list.emplace_back();
    t.station = station;
    std::memcpy(t.id.data(), bytes + at, kTransIdSize);
    const uint32_t n = GetU32(bytes + at + kTransIdSize);
    at += kTransIdSize + 4;
    // Each round uses up at least five bytes (an offset and a zero byte), so a damaged count
    // cannot keep the loop going past the end of the image.
    for (uint32_t k = 0; k < n; ++k) {
      if (at + 4 > size) return -kZnBadTransLog;
      const uint32_t dir_at = GetU32(bytes + at);
      at += 4;
      const auto dir = std::lower_bound(dirs.begin(), dirs.end(), dir_at,
                                        [](const Dir& d, uint32_t v) { return d.start < v; });
      std::string_view base;
      // The search gives the first start not below `dir_at`; only an exact match is accepted. With
      // starts 0 and 8, an entry naming 3 finds 8 and is refused.
      if (dir == dirs.end() || dir->start != dir_at || !TakeString(bytes, size, at, base) ||
          !take(sizeof(std::string) + dir->length + 1 + base.size()))
        return -kZnBadTransLog;
      std::string full;
      // A table without a directory is its base name alone; a delimiter in front would turn it
      // into another path.
      if (dir->length > 0) {
        full.reserve(dir->length + 1 + base.size());
        full.append(reinterpret_cast<const char*>(bytes) + kTransLogHeaderSize + dir->start,
                    dir->length);
        full.push_back(delimiter);
      }
      full.append(base);
      t.tables.push_back(std::move(full));
    }
  }
  // Bytes after the last counted record are not looked at. That lets a shorter image written over
  // a longer one still decode before the file is cut.
  return 0;
}

// --- The file ------------------------------------------------------------------------------

tTransLog::~tTransLog() {
  Close();
}

void tTransLog::SetParam(const std::string& station, const std::string& path, uint16_t mode) {
  station_ = station;
  path_ = path;
  mode_ = mode;
}

void tTransLog::Close() {
  // All byte locks are given back while the file is still open, the head first. Path, station and
  // mode stay as they are, so Activate can open the log again after this.
  if (file_ != nullptr && locked_) amUnlock(file_, 0, kTransLogHeaderSize);
  if (file_ != nullptr) {
    for (uint16_t seq : committing_) file_->FileUnLock(kTransCommitLock + seq, 1);
    for (uint16_t seq : live_) file_->FileUnLock(kTransLiveLock + seq, 1);
  }
  live_.clear();
  finished_.clear();
  committing_.clear();
  length_ = -1;
  locked_ = false;
  depth_ = 0;
  Forget();
  tDBFile::Unmap(view_);
  view_ = nullptr;
  view_tried_ = false;
  amClose(file_);
}

void tTransLog::Remember(const uint8_t* bytes, size_t size) {
  seen_.assign(bytes, bytes + size);
  // The kept list has to match the kept bytes, so callers come here before LeaveOutFinished takes
  // entries out of `list_`.
  seen_list_ = list_;
  if (view_tried_ || size < kTransLogHeaderSize || file_ == nullptr) return;
  // Set before the attempt: a remote path or a failed mapping is not tried again until Close
  // resets it.
  view_tried_ = true;
  // The view is of the header's bytes, but a mapping covers the whole page.
  if (!IsRemotePath(path_)) view_ = file_->MapRead(0, kTransLogHeaderSize);
}

void tTransLog::Forget() {
  seen_.clear();
  seen_list_.clear();
}

bool tTransLog::SeenUnchanged() {
  // Without the head lock another station could be writing during the comparison. A log longer
  // than the viewed page cannot be compared whole, so it is always read.
  return view_ != nullptr && depth_ > 0 && !seen_.empty() && seen_.size() <= kTransLogViewBytes &&
         std::memcmp(view_, seen_.data(), seen_.size()) == 0;
}

tZnResult tTransLog::OpenAndCheck() {
  // A file already open is kept and only checked again. `file_` is set after the open succeeded,
  // so a failed open leaves it null.
  if (file_ == nullptr) {
    tDataIOManager* io = CurrentIO();
    if (io == nullptr) return -kZnNotInitialised;
    const uint32_t flags = (Exclusive() ? core::kOpenShareExclusive : core::kOpenShareAll) |
                           core::kOpenAccessReadWrite | core::kOpenCreateIfMissing;
    auto* f = new tDBFile(*io, flags, path_);
    if (f->FileReOpen() < 0) {
      delete f;
      return -1;
    }
    file_ = f;
  }
  // The check and the first write happen under the head lock, so that stations starting together
  // do not see each other's half-written header.
  if (tZnResult rc = LockTransLogHead(); rc < 0) return rc;
  tZnResult rc = 0;
  const int32_t length = amFileLength(file_);
  uint8_t header[kZnHeaderSize] = {};
  if (length < 0) {
    rc = -1;
  } else if (length < static_cast<int32_t>(kZnHeaderSize)) {
    // A file too short for the common header, such as one just created, gets the image of an empty
    // log, and its length is set to exactly that image.
    const std::vector<uint8_t> empty = EncodeTransLog({});
    if (amWriteFile(file_, 0, empty.data(), true, static_cast<int32_t>(empty.size())) < 0 ||
        amSetSize(file_, static_cast<int32_t>(empty.size())) < 0)
      rc = -1;
  } else if (amReadFile(file_, 0, header, kZnHeaderSize) < 0) {
    rc = -1;
  } else {
    // Only the common header is tested here. Damage further in shows when ReadTransLog decodes the
    // file.
    rc = amTestZnHeader(header, kZnHeaderSize, kFkTransLog);
  }
  UnLockTransLogHead();
  return rc;
}

tZnResult tTransLog::Activate() {
  if (!Available()) return 0;
  if (!IsPlainStationName(station_)) {
    amSetErrorName(station_);
    return -kZnBadStationName;
  }
  for (int attempt = 0;; ++attempt) {
    const tZnResult rc = OpenAndCheck();
    if (rc >= 0) return 0;
    // These two codes tell of a failed system call or a missing setup, not of bad content, so the
    // file is left where it is. A second failure of any kind is final.
    if (rc == -1 || rc == -kZnNotInitialised || attempt > 0) {
      amSetErrorName(path_);
      return rc;
    }
    // Not a transaction log: keep it aside for inspection and start a fresh one.
    Close();
    // Tries the names in order until a rename succeeds. If none does, the next round meets the
    // same file again and returns its error.
    for (int n = 0; n < kAsideNames; ++n) {
      const std::string aside = AsideName(n);
      if (FileSystem().FileSize(aside) >= 0) continue;
      if (amRename(path_, aside) == 0) {
        core::LogPrintLn("ZARNEX.TRT: " + path_ + " -> " + aside);
        break;
      }
    }
    // The failed check may have left an error in the context; it must not outlive a recovery that
    // works.
    if (tContext* c = CurrentContext()) c->error_info.Clear();
  }
}

std::string tTransLog::AsideName(int n) const {
  // Replaces what follows the last dot: "data/ZARNEX.TRT" with n = 7 gives "data/ZARNEX.B07".
  const std::string stem = path_.substr(0, path_.find_last_of('.'));
  return stem + ".B" + (n < 10 ? "0" : "") + std::to_string(n);
}

void tTransLog::KeepAside() {
  const int32_t length = file_ != nullptr ? amFileLength(file_) : -1;
  if (length < 0) return;
  const uint8_t none = 0;
  for (int n = 0; n < kAsideNames; ++n) {
    const std::string aside = AsideName(n);
    tDBFile* copy = nullptr;
    const int32_t made = amCreateTout(aside, &none, 0, copy, false);
    if (made == 1) continue;  // taken
    if (made < 0) return;
    // The copy counts only when it is both written and flushed; otherwise the incomplete file is
    // removed. Either way no further name is tried.
    const bool copied = amCopyFile(copy, file_, length) == 0 && amFlush(copy) == 0;
    amClose(copy);
    if (copied) {
      core::LogPrintLn("ZARNEX.TRT: " + path_ + " => " + aside);
    } else {
      amUnlinkIfExists(aside);
    }
    return;
  }
}

tZnResult tTransLog::ReadTransLog() {
  // Changes not yet written are dropped with the old list. Nothing here takes the head lock: the
  // caller holds it from this read to WriteTransLog, or another station's change in between would
  // be overwritten.
  list_.clear();
  changed_ = false;
  const int32_t seen = length_;
  // Unknown until a read succeeds, so that after a failure the next write sets the file's size
  // whatever it was.
  length_ = -1;
  if (!Available() || file_ == nullptr) return 0;
  // The view shows the first page but not where the file ends, so the last known length must also
  // agree with the remembered bytes. The finished entries are then left out afresh, as the kept
  // list still has them.
  if (seen >= 0 && static_cast<size_t>(seen) == seen_.size() && SeenUnchanged()) {
    list_ = seen_list_;
    length_ = seen;
    LeaveOutFinished();
    return 0;
  }
  Forget();
  {
    // One read asking for more than the log held when last seen: under the head lock nobody
    // writes it, so a short answer is the whole file and its length. A log that fills the
    // read, or does not decode, is read again by its length, which then tells.
    const int32_t ask = static_cast<int32_t>(std::min<int64_t>(
        std::max<int64_t>(kTransLogReadAhead, seen < 0 ? 0 : int64_t{2} * seen),
        int64_t{kTransLogMaxDecoded} + 1));
    // Example: with no known length `ask` is 4096, after a log of 3000 bytes it is 6000. The upper
    // bound is one byte over the limit, so that a log of exactly the limit still gives a short
    // answer.
    std::vector<uint8_t> bytes(static_cast<size_t>(ask));
    file_->FFileSeek(0, 0);
    const int32_t got = file_->FileReadUpTo(bytes.data(), ask);
    if (got < 0) return -1;
    if (got < ask && DecodeTransLog(bytes.data(), static_cast<size_t>(got), list_) == 0) {
      length_ = got;
      Remember(bytes.data(), static_cast<size_t>(got));
      LeaveOutFinished();
      return 0;
    }
    // A failed decode leaves the entries it got through; they would otherwise be mixed with those
    // of the second read.
    list_.clear();
  }
  const int32_t length = amFileLength(file_);
  if (length < 0) return -1;
  length_ = length;
  // Refused before memory is taken for it. `length_` is already set, so a later write of a shorter
  // list cuts the file.
  if (static_cast<size_t>(length) > kTransLogMaxDecoded) {
    amSetErrorName(path_);
    return -kZnBadTransLog;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (length > 0 && amReadFile(file_, 0, bytes.data(), length) < 0) return -1;
  const tZnResult rc = DecodeTransLog(bytes.data(), bytes.size(), list_);
  // On damage the list keeps what was read, and nothing is remembered, so the next call reads the
  // file again.
  if (rc < 0) {
    amSetErrorName(path_);
  } else {
    Remember(bytes.data(), bytes.size());
    LeaveOutFinished();
  }
  return rc;
}

void tTransLog::Finished(const tTransData& entry) {
  finished_.push_back(entry);
}

void tTransLog::LeaveOutFinished() {
  // An entry must match in station, identifier and tables. One left out of the list stays in
  // `finished_`, because the write that should remove it may fail again; WriteTransLog drops it
  // after a success.
  std::erase_if(finished_, [&](const tTransData& f) {
    const auto it = std::find(list_.begin(), list_.end(), f);
    if (it == list_.end()) return true;  // gone from the file
    // A sequence byte held by another process means the entry is that process's.
    if (!Exclusive() && !OwnerGone(f.id)) return true;
    list_.erase(it);
    // Makes the next WriteTransLog rewrite the file even if the caller changes nothing itself.
    changed_ = true;
    return false;
  });
}

tZnResult tTransLog::WriteTransLog() {
  if (!Available() || !changed_ || file_ == nullptr) return 0;
  const std::vector<uint8_t> bytes = EncodeTransLog(list_);
  const auto n = static_cast<int32_t>(bytes.size());
  // Not flushed: the log only coordinates live stations, which share the system's cache. After
  // a power cut no station is alive, so every entry and label counts as its owner's gone, and
  // a torn log is kept aside and started afresh on activation. The image goes first and the
  // file is cut only when it was longer: a log that grows costs no resize, and one whose
  // writer was killed in between still reads as the new image (the header counts it).
  if (amWriteFile(file_, 0, bytes.data(), false, n) < 0) {
    // After a failed write the file may hold part of either image. The unknown length makes the
    // next write set the size, and `changed_` stays true so that it does write.
    length_ = -1;
    Forget();
    return -1;
  }
  // Example: going from 300 bytes to 200 cuts the file, going from 200 to 300 does not.
  if ((length_ < 0 || length_ > n) && amSetSize(file_, n) < 0) {
    length_ = -1;
    Forget();
    return -1;
  }
  length_ = n;
  changed_ = false;
  Remember(bytes.data(), bytes.size());
  std::erase_if(finished_, [&](const tTransData& f) { return !Exists(f.id); });
  return 0;
}

tZnResult tTransLog::LockTransLogHead() {
  if (file_ == nullptr) return 0;
  // The depth is counted in exclusive mode too, where no byte lock is needed, so HeadLocked and
  // SeenUnchanged work alike in both modes. Each successful call needs its own UnLockTransLogHead.
  if (depth_++ > 0 || Exclusive()) return 0;
  if (amLock(file_, 0, kTransLogHeaderSize) < 0) {
    depth_ = 0;
    return -1;
  }
  locked_ = true;
  return 0;
}

void tTransLog::UnLockTransLogHead() {
  if (file_ == nullptr || depth_ == 0) return;
  // Only the outermost holder gives the bytes back; an inner one must not end the lock of its
  // caller.
  if (--depth_ > 0) return;
  if (locked_) amUnlock(file_, 0, kTransLogHeaderSize);
  locked_ = false;
}

void tTransLog::UnLockTransLogHeadAndRelease(const tTransId& id) {
  const uint16_t seq = TransSequence(id);
  // The single call is used only when the head has one holder and this transaction is the only one
  // with bytes held. Otherwise the locks go one after another, the head first.
  const bool own_only = file_ != nullptr && depth_ == 1 && locked_ && live_.size() == 1 &&
                        live_[0] == seq && committing_.size() <= 1 &&
                        (committing_.empty() || committing_[0] == seq);
  if (!own_only) {
    UnLockTransLogHead();
    ReleaseLive(id);
    return;
  }
  // The head below the commit byte below the sequence byte, and nothing else of ours between.
  int32_t regions[3][2] = {{0, int32_t{kTransLogHeaderSize}}, {kTransLiveLock + seq, 1}};
  // Example: sequence 5 gives the header's 18 bytes, the byte at 0x7FFF0005 and, during a commit,
  // the one at 0x7FFE0005.
  size_t count = 2;
  if (!committing_.empty()) {
    regions[2][0] = kTransCommitLock + seq;
    regions[2][1] = 1;
    count = 3;
  }
  file_->FileUnLockTogether(regions, count);
  depth_ = 0;
  locked_ = false;
  // Clearing whole lists is right only because `own_only` proved that they hold nothing but this
  // sequence number.
  live_.clear();
  committing_.clear();
}

const tTransData* tTransLog::UsedInTrans(const std::string& full_name) const {
  // The result points into `list_` and does not outlast a read, a new transaction or a deletion.
  for (const tTransData& t : list_)
    for (const std::string& name : t.tables)
      if (core::CompareText(name, full_name) == 0) return &t;
  return nullptr;
}

tZnResult tTransLog::CreateTrans(uint32_t time_out, tTransId& id) {
  const bool locks = file_ != nullptr && !Exclusive();
  // Wider than the 16-bit number it counts, so it can pass 0xFFFF and end the search instead of
  // wrapping to 0.
  uint32_t seq = 0;
  for (;; ++seq) {
    if (seq > 0xFFFF) {
      amSetErrorName(path_);
      return -1;
    }
    // Example: with 0 and 1 listed, 2 is tried; if another station holds byte 2, the search goes
    // on to 3. Numbers in `finished_` are skipped because their entries may still be in the file.
    const auto uses = [&](const tTransData& t) { return TransSequence(t.id) == seq; };
    if (std::any_of(list_.begin(), list_.end(), uses) ||
        std::any_of(finished_.begin(), finished_.end(), uses))
      continue;
    // In exclusive mode no byte is taken and `live_` stays as it was, so HoldsLive is false for
    // such a transaction and BeginCommit refuses it.
    if (!locks) break;
    // A byte still held belongs to a live station whose entry was taken from the log.
    const int32_t got = file_->FileLockOnce(kTransLiveLock + static_cast<int32_t>(seq), 1, 0);
    if (got < 0) return -1;
    if (got == 0) {
      live_.push_back(static_cast<uint16_t>(seq));
      break;
    }
  }
  tTransData t;
  t.station = station_;
  t.id = MakeTransId(static_cast<uint16_t>(seq), TransNow() + time_out);
  id = t.id;
  list_.push_back(std::move(t));
  // The entry is only in memory so far, without tables; other stations see it after WriteTransLog.
  changed_ = true;
  return 0;
}

void tTransLog::ReleaseLive(const tTransId& id) {
  // The commit byte goes first, so a number in `committing_` is also in `live_`. The log entry
  // itself is not touched; Delete removes that.
  EndCommit(id);
  const auto it = std::find(live_.begin(), live_.end(), TransSequence(id));
  if (it == live_.end()) return;
  if (file_ != nullptr) file_->FileUnLock(kTransLiveLock + *it, 1);
  live_.erase(it);
}

bool tTransLog::HoldsLive(const tTransId& id) const {
  return std::find(live_.begin(), live_.end(), TransSequence(id)) != live_.end();
}

bool tTransLog::OwnerGone(const tTransId& id) {
  if (file_ == nullptr || Exclusive()) return false;
  const uint16_t seq = TransSequence(id);
  // Our own bytes are answered from memory: a probe that got the byte would finish by unlocking
  // it, and so give up the transaction's own hold.
  if (std::find(live_.begin(), live_.end(), seq) != live_.end()) return false;
  tContext* c = CurrentContext();
  const tErrorInfo saved = c != nullptr ? c->error_info.Info() : tErrorInfo();
  // Taking the byte proves that nobody held it, and it is given back at once. A failed probe
  // counts as not gone, and the context's earlier error is put back.
  const int32_t got = file_->FileLockOnce(kTransLiveLock + seq, 1, 0);
  if (got == 0) file_->FileUnLock(kTransLiveLock + seq, 1);
  if (got < 0 && c != nullptr) c->error_info.Restore(saved);
  return got == 0;
}

bool tTransLog::WaitTransEnd(const tTransId& id, uint32_t millis) {
  const uint16_t seq = TransSequence(id);
  if (file_ == nullptr || Exclusive() ||
      std::find(live_.begin(), live_.end(), seq) != live_.end()) {
    // There is no byte to wait on here, so it pauses for at most 55 ms and reports no end; the
    // caller has to look at the log again.
    EngineSleep(std::min<uint32_t>(millis, 55));
    return false;
  }
  tContext* c = CurrentContext();
  const tErrorInfo saved = c != nullptr ? c->error_info.Info() : tErrorInfo();
  // The lock serves only as a signal: it is waited for up to `millis` and released as soon as it
  // is obtained.
  const int32_t got = file_->FileLockOnce(kTransLiveLock + seq, 1, millis);
  if (got == 0) file_->FileUnLock(kTransLiveLock + seq, 1);
  if (got < 0 && c != nullptr) c->error_info.Restore(saved);
  return got == 0;
}

bool tTransLog::BeginCommit(const tTransId& id) {
  const uint16_t seq = TransSequence(id);
  // Only a transaction whose sequence byte is held here can begin a commit. Calling this again
  // during the commit is harmless and returns true.
  if (file_ == nullptr || Exclusive() || !HoldsLive(id)) return false;
  if (std::find(committing_.begin(), committing_.end(), seq) != committing_.end()) return true;
  tContext* c = CurrentContext();
  const tErrorInfo saved = c != nullptr ? c->error_info.Info() : tErrorInfo();
  // Others test this byte under the head; taken without it, a test under way loses nothing.
  const int32_t got = file_->FileLockOnce(kTransCommitLock + seq, 1, 0);
  // A byte held elsewhere and a failed call are treated alike: nothing is noted in `committing_`,
  // and the earlier error is put back.
  if (got != 0) {
    if (c != nullptr) c->error_info.Restore(saved);
    return false;
  }
  committing_.push_back(seq);
  return true;
}

void tTransLog::EndCommit(const tTransId& id) {
  const auto it = std::find(committing_.begin(), committing_.end(), TransSequence(id));
  // Doing nothing when no commit byte is held lets ReleaseLive call this for every transaction.
  if (it == committing_.end()) return;
  if (file_ != nullptr) file_->FileUnLock(kTransCommitLock + *it, 1);
  committing_.erase(it);
}

bool tTransLog::Committing(const tTransId& id) {
  if (file_ == nullptr || Exclusive()) return false;
  const uint16_t seq = TransSequence(id);
  if (std::find(committing_.begin(), committing_.end(), seq) != committing_.end()) return true;
  tContext* c = CurrentContext();
  const tErrorInfo saved = c != nullptr ? c->error_info.Info() : tErrorInfo();
  const int32_t got = file_->FileLockOnce(kTransCommitLock + seq, 1, 0);
  if (got == 0) file_->FileUnLock(kTransCommitLock + seq, 1);
  if (got < 0 && c != nullptr) c->error_info.Restore(saved);
  // Only 1, the byte being held elsewhere, means a commit is under way; 0 means the probe got the
  // byte and has already returned it.
  return got == 1;
}

tTransData* tTransLog::FindTrans(const tTransId& id, const std::string& station) {
  // Both identifier and station must match. The pointer leads into `list_`, so changes through it
  // need MarkChanged to reach the file.
  for (tTransData& t : list_)
    if (t.id == id && core::CompareText(t.station, station) == 0) return &t;
  return nullptr;
}

bool tTransLog::Exists(const tTransId& id) const {
  return std::any_of(list_.begin(), list_.end(), [&](const tTransData& t) { return t.id == id; });
}

void tTransLog::Delete(const tTransId& id) {
  const size_t before = list_.size();
  std::erase_if(list_, [&](const tTransData& t) { return t.id == id; });
  // An identifier that is not listed leaves the flag alone and so causes no needless write.
  if (list_.size() != before) changed_ = true;
}

}  // namespace engine

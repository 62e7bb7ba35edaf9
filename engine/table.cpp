// The table object: mode, files, head description, constant-part values and the open and
// create routines of the table API.
#include "engine/table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/file_open.h"
#include "core/files.h"
#include "engine/byte_order.h"
#include "engine/cache_dictionary.h"
#include "engine/data_io_manager.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/head_file.h"
#include "engine/key_compare.h"
#include "engine/log_snapshot.h"
#include "engine/table_images.h"
#include "engine/table_index.h"
#include "engine/table_manager.h"

namespace engine {

namespace {

// Longest directory part Assign accepts, closing separator included: 129 characters pass, 130 give
// -kZnNameTooLong.
constexpr size_t kMaxDirectory = 129;
constexpr uint32_t kMaxRecordBytes = 65518;  // the running record length may not reach it

}  // namespace

// Registers the table and makes its first handle at once, so even a table whose opening fails
// later is known to the manager; the destructor undoes the registration.
tTab::tTab(tTableManager& manager) : manager_(manager) {
  manager_.AddTable(this);
  AddHandle();
}

// The order matters: the rollback runs while the files and the log state are still there, the log
// head is unlocked before its file closes, and the manager forgets the table last.
tTab::~tTab() {
  if (state_ & kTsInTrans) manager_.RollBackTableTrans(*this);
  for (auto& p : photos_) DetachPhoto(*p);
  photos_.clear();
  if (state_ & kTsLogLocked) UnLockLogHead();
  FreeIndexes();
  CloseFiles(true);
  manager_.RemoveTable(this);
}

tDataIOManager& tTab::IO() const {
  return manager_.IO();
}

// A handle is the address of a small heap cell that points to the table. The vector may move its
// unique_ptrs as it grows, but the cells stay put, so handles given out earlier remain valid.
tTableHandle tTab::AddHandle() {
  handles_.push_back(std::make_unique<tTab*>(this));
  return handles_.back().get();
}

// Returns how many handles are left. An unknown handle changes nothing, and reaching 0 does not
// delete the table; amTableClose decides that beforehand.
size_t tTab::RemoveHandle(tTableHandle handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [&](const std::unique_ptr<tTab*>& h) { return h.get() == handle; });
  if (it != handles_.end()) handles_.erase(it);
  return handles_.size();
}

// --- Mode ------------------------------------------------------------------------------------

tZnResult tTab::Assign(const std::string& path, const std::string& access_password, uint32_t mode,
                       const std::string& second_password) {
  std::string name;
  if (tZnResult rc = amTableName(path, name)) return rc;
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: the directory is then
  // empty and the whole name is the base name. For "data/sales" slash is 4, giving "data/" and
  // "sales".
  const size_t slash = name.find_last_of("/\\");
  if (slash + 1 > kMaxDirectory) {
    amSetErrorName(path);
    return -kZnNameTooLong;
  }
  directory_ = name.substr(0, slash + 1);
  base_name_ = name.substr(slash + 1);
  SetMode(mode);
  access_password_ = access_password;
  second_password_ = second_password;
  PreparePasswords();
  return 0;
}

// Turns the stored passwords into the keys that ReadHead compares with those in the head;
// OpenTable repeats it before the files open.
void tTab::PreparePasswords() {
  amPreparePswd(access_key_, access_password_);
  amPreparePswd(second_key_, second_password_);
}

// The steps must keep their order, because later ones clear bits that earlier ones set. With
// kOmConstOnly and kOmCheckSecond, step 3 sets kTsReadOnly and kTsNoLocks and step 6 clears both,
// while mode_ still keeps kOmReadOnly. Likewise step 3 puts back the kOmShared that step 1 may
// have removed. Other state bits are only added, so a second call does not undo the first.
void tTab::SetMode(uint32_t mode) {
  if (mode & (kOmWriteConst | kOmRepair | kOmNoLog | kOmWriteAll)) mode &= ~kOmShared;  // 1
  if (mode & kOmReadOnly) state_ |= kTsReadOnly;                                        // 2
  if (mode & kOmConstOnly) {                                                            // 3
    state_ |= kTsReadOnly | kTsNoLocks;
    mode |= kOmShared | kOmReadOnly;
  }
  if (mode & kOmState4) state_ |= kTsState4;             // 4
  if (mode & kOmWriteConst) state_ |= kTsNoIndexNeeded;  // 5
  if (mode & kOmCheckSecond) {                           // 6
    state_ |= kTsNoIndexNeeded;
    state_ &= ~(kTsReadOnly | kTsNoLocks);
  }
  if (mode & kOmRepair) state_ |= kTsNoLocks | kTsNoIndexNeeded2;  // 7
  if (mode & kOmWriteAll) {                                        // 8
    state_ |= kTsNoIndexNeeded | kTsNoIndexNeeded2;
    state_ &= ~kTsNoLocks;
  }
  if (mode & kOmNoLog) state_ |= kTsNoLog;  // 9
  if (mode & kOmNoAccessCheck) {            // 10
    state_ |= kTsRestricted;
    state_ &= ~(kTsReadOnly | kTsNoLocks);
  }
  if (mode & kOmNoAdd) state_ |= kTsNoAdd;  // 11
  if (mode & kOmState20000) state_ |= kTsState20000;
  if (mode & kOmNoModify) state_ |= kTsNoModify;
  mode_ = mode;
}

// --- Files -----------------------------------------------------------------------------------

std::string tTab::SysFileName(int kind) const {
  return FullTabName() + std::string(ZnKindExtension(kind));
}

// Only the data header varies in size: template storage adds record_length_ + fields_ + 1 bytes,
// for example 106 for a 100-byte record with 5 fields. The result is therefore right only once the
// head and the storage kind are known.
int32_t tTab::HeaderSize(int kind) const {
  switch (kind) {
    case kTfHead:
      return kHeadHeaderSize;
    case kTfAssoc:
      return kAssocHeaderSize;
    case kTfData:
      return static_cast<int32_t>(kDataHeaderSize +
                                  (storage_ == kStoreTemplate ? record_length_ + fields_ + 1 : 0));
    default:
      return kLogHeaderSize;
  }
}

// Images and views are let go before the file they read from, and the log head is unlocked while
// its file is still open.
void tTab::CloseFile(int kind) {
  DropCacheImage(kind);
  DropViews(kind);
  if (kind == kTfLog && (state_ & kTsLogLocked)) UnLockLogHead();
  amClose(files_[kind]);
}

// Detaches the file as CloseFile does but leaves it open and hands it to the caller, who owns it
// from then on. The result is null if the file was not open.
tDBFile* tTab::TakeFile(int kind) {
  DropCacheImage(kind);
  DropViews(kind);
  if (kind == kTfLog && (state_ & kTsLogLocked)) UnLockLogHead();
  tDBFile* f = files_[kind];
  files_[kind] = nullptr;
  return f;
}

// Relies on the file kinds being consecutive from head to images. Without the head, the head file
// stays open, yet kTsFilesOpen is cleared, so the next OpenFiles runs in full and finds the head
// already there.
void tTab::CloseFiles(bool with_head) {
  for (int k = with_head ? kTfHead : kTfAssoc; k <= kTfImages; ++k) CloseFile(k);
  state_ &= ~kTsFilesOpen;
}

tZnResult tTab::DropFile(int kind) {
  CloseFile(kind);
  // Taken after the close and put back after the unlink, so a failed unlink neither shows up as an
  // error nor hides one recorded earlier.
  const tErrorInfo saved = IO().ErrorInfo().Info();
  amUnlinkIfExists(SysFileName(kind));
  IO().ErrorInfo().Restore(saved);  // best effort: a file that stays is no failure
  return 0;
}

tZnResult tTab::DropFiles(bool with_head) {
  for (int k = with_head ? kTfHead : kTfAssoc; k <= kTfImages; ++k) DropFile(k);
  state_ &= ~kTsFilesOpen;
  return 0;
}

// A locked log or a raised busy count keeps the files open. AttachConstImage raises busy for as
// long as it holds its image, and amFreeHandles raises it around its request for handles.
bool tTab::IsDeactivateable() const {
  return (state_ & kTsFilesOpen) && !(state_ & (kTsLogLocked | kTsLogLocked2)) && busy <= 0;
}

// Unlike CloseFiles this keeps the head file open and the images file's cache image alive, so a
// later OpenFiles can go on with both.
void tTab::Deactivate() {
  if (!IsDeactivateable()) return;
  if (zdr_image_) zdr_image_->SetFile(nullptr);  // bound again when the files reopen
  for (int k = kTfAssoc; k <= kTfImages; ++k) {
    DropViews(k);
    amClose(files_[k]);
  }
  state_ &= ~kTsFilesOpen;
}

// Upper bound on the handles OpenFiles may take: files already open are left out, but an optional
// file that does not exist is still counted. With kTsNoLocks the log and images files do not
// count.
int32_t tTab::FileHandleCount() const {
  int32_t n = 0;
  for (int k = kTfHead; k <= kTfData; ++k)
    if (files_[k] == nullptr) ++n;
  if (!(state_ & kTsNoLocks))
    for (int k = kTfLog; k <= kTfImages; ++k)
      if (files_[k] == nullptr) ++n;
  return n;
}

// Returns 0 in three cases: the file was open already, it has just been opened, or it is optional
// and absent. In the last case files_[kind] stays null, so callers must test the pointer and not
// just the result.
tZnResult tTab::OpenOne(int kind, bool write, bool shared, bool must_exist) {
  if (files_[kind] != nullptr) return 0;
  const std::string name = SysFileName(kind);
  if (!must_exist && !core::FileExists(name)) return 0;
  const uint32_t flags = (shared ? core::kOpenShareAll : core::kOpenShareExclusive) |
                        (write ? core::kOpenAccessReadWrite : 0u);
  auto* f = new tDBFile(IO(), flags, name);
  // The table's files report their I/O as the table's event.
  f->SetIOEventHandler(
      {[](void* data, const tInfo_DataIO& info) { static_cast<tTab*>(data)->IOEventNotify(info); },
       this});
  // The object is stored in files_ only after a successful open; until then it belongs to this
  // method and must be deleted here.
  if (f->FileReOpen() < 0) {
    delete f;
    return -1;
  }
  files_[kind] = f;
  return 0;
}

// Records the file name for the error report and passes the code through, so a check can fail in
// one return statement. An empty name leaves the recorded one alone.
tZnResult tTab::Fail(tZnResult rc, const std::string& name) {
  if (!name.empty()) amSetErrorName(name);
  return rc;
}

tZnResult tTab::ReadHead() {
  tDBFile* f = files_[kTfHead];
  const std::string name = SysFileName(kTfHead);
  uint8_t bytes[kHeadHeaderSize] = {};
  const int32_t length = amFileLength(f);
  if (length < 0) return -1;
  // A file shorter than the header is read as far as it goes; the rest of `bytes` stays zero, and
  // `got` tells the parser how much is real.
  const int32_t got = std::min<int32_t>(length, kHeadHeaderSize);
  if (got > 0 && amReadFile(f, 0, bytes, got) < 0) return -1;
  tHeadHeader hh;
  if (tZnResult rc = ReadHeadHeader(bytes, static_cast<size_t>(got), hh)) return Fail(rc, name);
  // Passwords.
  if ((mode_ & kOmCheckSecond) && hh.second_pswd != second_key_) {
    // A wrong second password refuses the table only with kOmSecondFails. Otherwise the table
    // opens with less: SetMode had cleared kTsReadOnly for kOmCheckSecond, and here it comes back,
    // or kTsRestricted is set when the access check is off.
    if (mode_ & kOmSecondFails) return -kZnBadPassword;
    state_ |= (mode_ & kOmNoAccessCheck) ? kTsRestricted : kTsReadOnly;
  }
  if (!(mode_ & kOmNoAccessCheck) && hh.access_pswd != access_key_) return -kZnBadPassword;
  data_key_ = hh.data_pswd;
  code_page_ = hh.code_page;
  if (code_page_ == kCodePagePlatform) state_ |= kTsCodePage160;
  // The count is bounded before it sizes the buffers below, so a damaged head cannot ask for a
  // huge allocation.
  if (hh.elements < 1 || hh.elements > kMaxElements) return Fail(-kZnTooManyFields, name);
  if (hh.elements < hh.keyed) return Fail(-kZnBadTableFile, name);
  std::vector<uint8_t> raw(size_t{hh.elements} * kHeadDescSize);
  if (amReadFile(f, kHeadHeaderSize, raw.data(), static_cast<int32_t>(raw.size())) < 0) return -1;
  std::vector<tElemDesc> elements(hh.elements);
  uint32_t running = 0;
  for (size_t i = 0; i < elements.size(); ++i)
    if (tZnResult rc = ParseHeadDesc(&raw[i * kHeadDescSize], running, elements[i]))
      return Fail(rc, name);
  return BuildDescriptors(elements, hh);
}

tZnResult tTab::BuildDescriptors(const std::vector<tElemDesc>& elements, const tHeadHeader& hh) {
  const std::string name = SysFileName(kTfHead);
  descs_ = elements;
  checks_.clear();
  canonized_.clear();
  word_checks_.clear();
  word_canons_.clear();
  checks_in_words_ = canons_in_words_ = false;
  // details_ is one longer than descs_: entry 0 stands for the record number and element i has its
  // detail at i + 1.
  details_.assign(elements.size() + 1, tElemDetail());
  tElemDetail& rn = details_[0];
  rn.length = kRecNumSize;
  rn.type = kFtRecNum;
  rn.key_kind = kKeyUnique;
  amBuildKeyRank(kFtRecNum, 3, rn.key_compare);
  amBuildIndexRank(kFtRecNum, 3, rn.index_compare);
  // Offsets count from the start of the record number, so the first field lies at kRecNumSize and
  // each further field follows the one before without a gap.
  uint32_t record = kRecNumSize;
  uint16_t fields = 0, keyed = 0, keys = 0;
  surrogate_offset_ = 0;
  surrogate_field_ = 0;
  flagged80_ = 0;
  for (size_t i = 0; i < descs_.size(); ++i) {
    tElemDesc& e = descs_[i];
    tElemDetail& d = details_[i + 1];
    const bool is_field = e.kind == kElemField;
    // Fields must come first and keys after them: with hh.fields = 5, elements 0 to 4 have to be
    // fields and the rest must not be. The key branch below depends on this, as it looks up fields
    // already laid out.
    if (is_field != (i < hh.fields)) return Fail(-kZnBadTableFile, name);
    d.kind = e.kind;
    d.key_kind = e.KeyKind();
    // A name may fill all ten bytes with no terminator, hence the bounded length.
    d.name.assign(e.name, strnlen(e.name, 10));
    if (d.key_kind != kKeyNone) ++keyed;
    if (is_field) {
      // Values of a fixed-size type are read at the type's width: a head giving the field
      // another length, or a type the engine does not know, is damaged (creation writes
      // neither).
      const uint32_t fixed = FixedTypeLength(e.type);
      if (e.type > kFtLastEngineType || (fixed != 0 && e.size != fixed))
        return Fail(-kZnBadTableFile, name);
      if (d.key_kind != kKeyNone && e.size > kMaxKeyFieldLength) return Fail(-kZnKeyTooLong, name);
      // Flag 0x40 survives only on a unique key or on a type from kFtByte to kFtLongWord, and a
      // surrogate key loses 0x80. The flags are cleared in descs_ itself, so d.flags and
      // flagged80_ below agree with it.
      if (d.key_kind != kKeyUnique && (e.type < kFtByte || e.type > kFtLongWord)) e.flags &= ~0x40;
      if (d.key_kind == kKeySurrogate) e.flags &= ~0x80;
      d.offset = record;
      d.length = e.size;
      d.type = e.type;
      d.flags = e.flags & 0xC0;
      d.first_field = static_cast<uint16_t>(i);
      // Only the first surrogate key is remembered. Its number is one-based, so that
      // surrogate_field_ = 0 can mean none.
      if (d.key_kind == kKeySurrogate && surrogate_field_ == 0) {
        surrogate_field_ = static_cast<uint16_t>(i + 1);
        surrogate_offset_ = record;
      }
      if (d.flags & 0x80) ++flagged80_;
      // The limit is tested after each addition and includes the record number: a total of 65517
      // passes, 65518 fails.
      record += e.size;
      if (record >= kMaxRecordBytes) return Fail(-kZnRecordTooLong, name);
      ++fields;
      amBuildKeyRank(d.type, static_cast<int32_t>(d.length), d.key_compare);
      amBuildIndexRank(d.type, static_cast<int32_t>(d.length), d.index_compare);
      continue;
    }
    ++keys;
    // For a key, e.offset is the one-based number of its first field. A 0 wraps to a huge value
    // here, and the next test rejects it before it is used as an index.
    const uint32_t first = e.offset - 1u;
    if (e.offset < 1 || first >= fields) return Fail(-kZnBadTableFile, name);
    const tElemDetail& f = details_[first + 1];
    d.first_field = static_cast<uint16_t>(first);
    if (e.kind == kElemCompound) {
      if (first + e.size > fields || e.size < 1) return Fail(-kZnBadTableFile, name);
      // In a compound key e.size is the number of consecutive fields it spans. Fields of 10, 4 and
      // 3 bytes give one key of 17 bytes that starts at the first field's offset.
      d.field_count = e.size;
      d.offset = f.offset;
      d.length = 0;
      d.type = 0;
      for (uint32_t k = first; k < first + e.size; ++k) {
        d.length += details_[k + 1].length;
        // One field that is not kFtText is enough for type 12; a key of text fields alone keeps
        // type 0. In both cases the key is ranked as a single binary string over its whole length.
        if (details_[k + 1].type != kFtText) d.type = 12;
      }
      amBuildKeyRank(kFtBinary, static_cast<int32_t>(d.length), d.key_compare);
      amBuildIndexRank(kFtBinary, static_cast<int32_t>(d.length), d.index_compare);
    } else {
      // Here e.size is the one-based start inside the field and e.type the key's length. In a
      // 20-byte field at offset 13, start 5 and length 6 give offset 17, and 4 + 6 = 10 stays
      // within the field. Start 0 is refused below, before the wrapped offset is used.
      d.offset = f.offset + e.size - 1u;
      d.length = e.type;
      d.type = kFtText;
      if (e.size < 1 || e.size - 1u + e.type > f.length) return Fail(-kZnBadTableFile, name);
      amBuildKeyRank(kFtText, static_cast<int32_t>(d.length), d.key_compare);
      amBuildIndexRank(kFtText, static_cast<int32_t>(d.length), d.index_compare);
    }
    if (d.length > kMaxKeyFieldLength) return Fail(-kZnKeyTooLong, name);
  }
  // The counts gathered from the elements must match the header's. Its field_length leaves out the
  // record number, which is why kRecNumSize is added. Up to here only the descriptor lists and
  // surrogate values have changed; the counts and record_length_ are set after this test.
  if (keyed != hh.keyed || fields != hh.fields || record != hh.field_length + kRecNumSize)
    return Fail(-kZnBadTableFile, name);
  elements_ = static_cast<uint16_t>(descs_.size());
  fields_ = fields;
  keyed_ = keyed;
  keys_ = keys;
  record_length_ = record;
  PlanFieldChecks();
  return 0;
}

// Reads the header at the front and compares it with the copy at the end of the file. Outside
// repair any disagreement fails. Repair takes the front header if it reads, else the copy, else a
// made-up one, and marks the table with kTsDataRepaired in all three cases.
tZnResult tTab::ReadDataHead(tDataHeader& h) {
  tDBFile* f = files_[kTfData];
  const bool repair = (mode_ & kOmRepair) != 0;
  const int32_t length = amFileLength(f);
  if (length < 0) return -1;
  auto read_at = [&](int64_t at, int32_t count, std::vector<uint8_t>& out) -> tZnResult {
    out.assign(static_cast<size_t>(std::max(0, count)), 0);
    if (count <= 0) return 0;
    return amReadFile(f, static_cast<int32_t>(at), out.data(), count) < 0 ? -1 : 0;
  };
  // The copy at the end of the file, found through the trailer; its bytes go to `copy`.
  auto read_copy = [&](std::vector<uint8_t>& copy) -> tZnResult {
    // Keeps the trailer's position from going negative in a very short file.
    if (length < static_cast<int32_t>(kDataTrailerSize)) return -kZnBadDataFile;
    std::vector<uint8_t> trailer;
    if (tZnResult rc = read_at(length - kDataTrailerSize, kDataTrailerSize, trailer)) return rc;
    int64_t at = 0;
    if (tZnResult rc = LocateDataHeaderCopy(trailer.data(), length, at)) return rc;
    return read_at(at, static_cast<int32_t>(GetU32(&trailer[kDataHeaderLen])), copy);
  };
  std::vector<uint8_t> first;
  // The header's size depends on the storage kind, unknown so far, so the largest possible header
  // is read, or the whole file if that is shorter.
  const int32_t n = std::min<int32_t>(length, kMaxDataHeaderSize);
  tZnResult rc = read_at(0, n, first);
  if (rc == 0) rc = ReadDataHeader(first.data(), first.size(), length, h);
  if (rc == 0) rc = amTestZnHeader(first.data(), first.size(), kFkData);
  if (rc == 0) {
    // In this storage kind the front header alone decides and the copy is not read.
    if (h.storage == kStoreTrimCiphered) return 0;
    std::vector<uint8_t> copy;
    // The sizes are compared before the bytes, so memcmp stays within both buffers.
    tZnResult crc = read_copy(copy);
    if (crc == 0 && (copy.size() != h.header_size ||
                     std::memcmp(copy.data(), first.data(), h.header_size) != 0))
      crc = -kZnBadDataFile;
    if (crc == 0) return 0;
    if (!repair) return crc;
    state_ |= kTsDataRepaired;
    return 0;
  }
  // -1 means that the read itself failed. Repair works around bad content, not around failed I/O,
  // so this goes back to the caller in every mode.
  if (rc == -1 || !repair) return rc;
  state_ |= kTsDataRepaired;
  std::vector<uint8_t> copy;
  tZnResult crc = read_copy(copy);
  if (crc == 0) crc = ReadDataHeader(copy.data(), copy.size(), length, h);
  if (crc == 0) return 0;
  if (crc == -1) return crc;
  // Neither header reads: make one up so that repair can walk the data area.
  h = tDataHeader();
  h.storage = kStoreTrim;
  h.record_length = static_cast<uint16_t>(record_length_);
  h.data_pswd = data_key_;
  // Clamped at 0: a 40-byte file would otherwise give a negative length, which turns into a huge
  // unsigned one.
  h.data_length = static_cast<uint32_t>(std::max(0, length - 52));
  // At least 1, so that the division below is defined. The record count is an upper bound from the
  // largest int32_t length: a minimum of 20 bytes allows 107374182 records, unless kMaxRecNum is
  // smaller.
  const uint32_t min_len = std::max<uint32_t>(1, MinRecordLen());
  h.records = std::min<uint32_t>(kMaxRecNum, 2147483647u / min_len);
  h.changes_folded = kMaxRecNum;
  return 0;
}

tZnResult tTab::OpenFiles() {
  if (state_ & kTsFilesOpen) return 0;
  // Room is made before the first open, so that opening this table's files does not run into the
  // handle limit halfway.
  if (tZnResult rc = manager_.FreeHandles(FileHandleCount()); rc < 0) return rc;
  const bool shared = (mode_ & kOmShared) != 0;
  if (tZnResult rc = OpenOne(kTfHead, (mode_ & kOmWriteConst) != 0, shared, true); rc < 0)
    return rc;
  if (tZnResult rc = ReadHead(); rc < 0) {
    CloseFiles(false);
    return rc;
  }
  // The other files stay closed in this mode although kTsFilesOpen is set, so their files_ entries
  // must be expected to be null.
  if (mode_ & kOmHeadOnly) {
    state_ |= kTsFilesOpen;
    return 0;
  }
  const tZnResult rc = CheckFiles();
  if (rc < 0) {
    CloseFiles(false);
    return rc;
  }
  // Only a reopening after Deactivate finds an image here; on the first opening OpenTable attaches
  // it later.
  if (zdr_image_ && files_[kTfImages] != nullptr) {
    zdr_image_->SetFile(files_[kTfImages]);
    files_[kTfImages]->SetCacheImage(zdr_image_.get(), 0);
  }
  // Set last: an opening that failed on the way leaves the bit clear, and the next Activate tries
  // again from the start.
  state_ |= kTsFilesOpen;
  return 0;
}

tZnResult tTab::CheckFiles() {
  const bool shared = (mode_ & kOmShared) != 0;
  const bool repair = (mode_ & kOmRepair) != 0;
  const bool write_const = (mode_ & (kOmWriteConst | kOmWriteAll)) != 0;
  // The log files are writable unless the mode is read-only; kOmWriteAll overrides that.
  const bool write_log = !((mode_ & kOmReadOnly) && !(mode_ & kOmWriteAll));
  const bool open_log = !(mode_ & (kOmConstOnly | kOmRepair | kOmNoLog));
  const bool in_trans = (state_ & kTsInTrans) != 0;
  if (!repair) {
    // The constant part is optional, so a missing file is no error yet; whether the pair is
    // complete is tested after the headers are read.
    if (tZnResult rc = OpenOne(kTfAssoc, write_const, shared, false); rc < 0) return rc;
  }
  if (tZnResult rc = OpenOne(kTfData, write_const, shared, false); rc < 0) return rc;
  if (open_log) {
    // The log is opened shared whatever the mode says, while the images file follows the table's
    // own sharing.
    if (tZnResult rc = OpenOne(kTfLog, write_log, true, true); rc < 0) return rc;
    if (tZnResult rc = OpenOne(kTfImages, write_log, shared, true); rc < 0) return rc;
  }
  // Headers.
  tDataHeader dh;
  if (files_[kTfData] != nullptr) {
    if (tZnResult rc = ReadDataHead(dh); rc < 0) return Fail(rc, SysFileName(kTfData));
  }
  tAssocHeader ah;
  if (files_[kTfAssoc] != nullptr) {
    uint8_t bytes[kAssocHeaderSize] = {};
    const int32_t len = amFileLength(files_[kTfAssoc]);
    if (len < 0) return -1;
    const int32_t got = std::min<int32_t>(len, kAssocHeaderSize);
    if (got > 0 && amReadFile(files_[kTfAssoc], 0, bytes, got) < 0) return -1;
    if (tZnResult rc = ReadAssocHeader(bytes, static_cast<size_t>(got), ah))
      return Fail(rc, SysFileName(kTfAssoc));
  }
  // The constant part is both files or neither. The error names the one that is missing. Repair is
  // exempt, as it does not open the assoc file at all.
  if (!repair && (files_[kTfAssoc] != nullptr) != (files_[kTfData] != nullptr))
    return Fail(-kZnMissingFile, SysFileName(files_[kTfAssoc] == nullptr ? kTfAssoc : kTfData));
  if (files_[kTfAssoc] != nullptr) state_ |= kTsHasConst;
  if ((mode_ & kOmConstOnly) && !repair && !(state_ & kTsHasConst)) return -kZnNoConstPart;
  // Files may be reopened in the middle of a transaction; the values in memory then belong to it
  // and must not be overwritten from disk.
  if (!in_trans) {
    if (files_[kTfData] != nullptr) {
      if (!repair && (dh.data_pswd != data_key_ || dh.record_length != record_length_))
        return Fail(-kZnSystemMismatch, SysFileName(kTfData));
      // The minor version goes into the low byte and the major into the high one: major 2 with
      // minor 3 would give 0x0203.
      version_ = static_cast<uint16_t>(dh.minor | (kZnMajorVersion << 8));
      changes_folded_ = dh.changes_folded;
      const_crc_ = dh.const_crc;
      const_surrogate_ = dh.surrogate;
      const_records_ = dh.records;
      storage_ = dh.storage;
      data_length_ = dh.data_length;
      record_template_ = dh.record_template;
      slot_flags_ = dh.slot_flags;
    } else {
      const_records_ = const_surrogate_ = storage_ = data_length_ = 0;
    }
    open_records_ = const_records_;
    open_surrogate_ = const_surrogate_;
  }
  if (files_[kTfAssoc] != nullptr) {
    // `dh` has been read by now, because the assoc file is open only outside repair, where the
    // pair test has made sure of the data file.
    if (ah.records != dh.records) return Fail(-kZnSystemMismatch, SysFileName(kTfAssoc));
    if (!(mode_ & (kOmCheckSecond | kOmWriteConst | kOmWriteAll))) {
      if (ah.elements != elements_) return Fail(-kZnSystemMismatch, SysFileName(kTfAssoc));
      if (keyed_ > 0 && !ah.indexed) return Fail(-kZnNotIndexed, SysFileName(kTfAssoc));
    }
    // The bit is cleared as well as set, since state_ may still hold the answer of an earlier
    // opening.
    if (ah.indexed)
      state_ |= kTsIndexed;
    else
      state_ &= ~kTsIndexed;
  }
  if (files_[kTfLog] != nullptr && !in_trans) {
    tLogState s;
    if (tZnResult rc = ReadLogHead(s); rc < 0) return rc;
    log_ = s;
  } else if (files_[kTfLog] == nullptr) {
    // With no log open, the table's totals are those of the constant part alone.
    log_ = tLogState();
    log_.total = const_records_;
    log_.surrogate = const_surrogate_;
  }
  if (files_[kTfImages] != nullptr) {
    uint8_t bytes[kLogHeaderSize] = {};
    const std::string name = SysFileName(kTfImages);
    const int32_t len = amFileLength(files_[kTfImages]);
    if (len < 0) return -1;
    const int32_t got = std::min<int32_t>(len, kLogHeaderSize);
    if (got > 0 && amReadFile(files_[kTfImages], 0, bytes, got) < 0) return -1;
    uint16_t rl = 0;
    tPswdKey key{};
    if (tZnResult rc = ReadImagesHeader(bytes, static_cast<size_t>(got), rl, key))
      return Fail(rc, name);
    if (rl != record_length_ || key != data_key_) return Fail(-kZnSystemMismatch, name);
    // The images file must hold at least what the log head accounts for; extra bytes at its end
    // are accepted. This needs log_, so the log head is read first.
    if (len < log_.ImagesEnd(record_length_)) return Fail(-kZnBadLog, name);
  }
  return 0;
}

tZnResult tTab::OpenTable() {
  PreparePasswords();
  if (tZnResult rc = OpenFiles(); rc < 0) return rc;
  if (mode_ & kOmHeadOnly) return 0;
  // A table without keys has nothing to index and counts as indexed. With keys, a missing index is
  // an error unless the mode has set one of the two no-index bits.
  if ((state_ & kTsHasConst) && keyed_ == 0) state_ |= kTsIndexed;
  if ((state_ & kTsHasConst) && keyed_ > 0 && !(state_ & kTsIndexed) &&
      !(state_ & (kTsNoIndexNeeded | kTsNoIndexNeeded2)))
    return Fail(-kZnNotIndexed, SysFileName(kTfAssoc));
  // A failure here is not passed on; cluster_size_ just keeps its value. An empty directory means
  // the current one.
  uint32_t cluster = 0;
  if (IO().DefineClusterSize(directory_.empty() ? std::string(".") : directory_, cluster) == 0)
    cluster_size_ = cluster;
  // Both bits are required: the shared image of the constant part is used only by a table that
  // neither writes nor takes locks.
  if ((state_ & (kTsReadOnly | kTsNoLocks)) == (kTsReadOnly | kTsNoLocks)) AttachConstImage();
  if (tZnResult rc = CreateIndexDefs(); rc < 0) return rc;
  if (!(mode_ & (kOmWriteConst | kOmRepair | kOmNoLog)) && files_[kTfImages] != nullptr &&
      IO().CacheSizeKB() > 0)
    AttachZDRImage();
  return 0;
}

// An optional speed-up: whenever something is lacking, the method returns and the table goes on
// reading its files. On success the files_ entries stay set although their files are closed, with
// the reads going to the image; busy then keeps Deactivate away.
void tTab::AttachConstImage() {
  auto* dictionary = dynamic_cast<tCRDictionary*>(IO().Dictionary());
  tDBFile* data = files_[kTfData];
  tDBFile* assoc = files_[kTfAssoc];
  if (dictionary == nullptr || data == nullptr || assoc == nullptr) return;
  try {
    const tTableManagerSettings& s = manager_.Settings();
    auto image = std::make_unique<tTabConstImage>(*dictionary, FullTabName(), *data, *assoc,
                                                  s.image_limit, s.pool_limit, FirstHandle());
    // Nothing is bound to the files yet, so leaving here simply frees the image.
    if (!image->CanUpLoad() || !image->AddToCache()) return;
    data->SetKnownLength(static_cast<int32_t>(image->DataLength()));
    assoc->SetKnownLength(static_cast<int32_t>(image->AssocLength()));
    data->SetCacheImage(image.get(), kSelData);
    assoc->SetCacheImage(image.get(), kSelAssoc);
    data->FileClose();
    assoc->FileClose();
    const_image_ = std::move(image);
    ++busy;  // its files stay as they are while the image reads them
  } catch (const std::exception& e) {
    IO().ErrorInfo().SaveException(e);
  }
}

void tTab::AttachZDRImage() {
  auto* dictionary = dynamic_cast<tCRDictionary*>(IO().Dictionary());
  if (dictionary == nullptr) return;
  try {
    // Evaluated at each call, so the image follows a growing log. During a transaction the end
    // comes from saved_log_, so changes to log_ made meanwhile do not move it.
    auto end = [this] {
      const tLogState& s = (state_ & kTsInTrans) ? saved_log_ : log_;
      return static_cast<uint32_t>(s.ImagesEnd(record_length_));
    };
    zdr_image_ = std::make_unique<tZDRImage>(*dictionary, FullTabName(), *files_[kTfImages], end,
                                             FirstHandle());
    files_[kTfImages]->SetCacheImage(zdr_image_.get(), 0);
  } catch (const std::exception&) {
    zdr_image_.reset();  // the table reads its file
  }
}

void tTab::DropCacheImage(int kind) {
  // One image serves both the data and the assoc file, so dropping it for either unbinds both
  // before it is freed. The known lengths are reset to -1, and --busy balances the increment in
  // AttachConstImage.
  if ((kind == kTfData || kind == kTfAssoc) && const_image_) {
    for (int k : {kTfData, kTfAssoc}) {
      if (files_[k] == nullptr) continue;
      files_[k]->SetCacheImage(nullptr, 0);
      files_[k]->SetKnownLength(-1);
    }
    const_image_.reset();
    --busy;
  }
  if (kind == kTfImages && zdr_image_) {
    if (files_[kTfImages] != nullptr) files_[kTfImages]->SetCacheImage(nullptr, 0);
    zdr_image_.reset();
  }
}

// Brings the files back after a Deactivate and costs only a test when they are open. A cut
// transaction blocks the table here, before any file is touched.
tZnResult tTab::Activate() {
  if (state_ & kTsTransCut) return -kZnTransCut;
  return OpenFiles();
}

// --- Creating ------------------------------------------------------------------------------

tZnResult tTab::Initialize(const std::string& data_password, std::vector<tElemDesc> elements) {
  uint16_t flags = kHeadWrite | kHeadCreate;
  // DropFiles reports success even if a file stays, so a left-over head can only come to light in
  // amTableHeadOpen, which gets kHeadFailIfExists for this case.
  if (mode_ & kOmDeleteFirst) {
    DropFiles(true);
    flags |= kHeadFailIfExists;
  }
  tTableHeadRec rec;
  if (tZnResult rc = amTableHeadOpen(FullTabName(), data_password, access_password_, &rec, flags,
                                     second_password_))
    return rc;
  // The remaining files of an earlier table go only after the head has opened, so a refused head
  // leaves them alone.
  for (int k = kTfAssoc; k <= kTfImages; ++k) amUnlinkIfExists(SysFileName(k));
  int32_t failing = -1;
  const int32_t n = amTableHeadWrite(&rec, elements.data(), static_cast<int32_t>(elements.size()),
                                     failing, kHeadAll);
  if (n < 0) {
    amTableHeadClose(&rec, nullptr);
    return static_cast<tZnResult>(n);
  }
  // InitializeLog writes this length into the images header, before any ReadHead has set it.
  record_length_ = rec.field_length + kRecNumSize;
  if (tZnResult rc = amTableHeadClose(&rec, nullptr); rc < 0) return rc;
  amPreparePswd(data_key_, data_password);
  const_records_ = const_surrogate_ = 0;
  log_ = tLogState();
  return InitializeLog();
}

tZnResult tTab::InitializeLog() {
  const std::string zdn = SysFileName(kTfLog), zdr = SysFileName(kTfImages);
  // An existing log is never overwritten; the error names the file found, the log first.
  if (core::FileExists(zdn) || core::FileExists(zdr)) return Fail(-kZnLogNotEmpty, core::FileExists(zdn) ? zdn : zdr);
  tLogState s;
  s.surrogate = log_.surrogate;
  s.total = const_records_;
  uint8_t header[kLogHeaderSize];
  WriteLogHeader(s, header);
  tDBFile* f = nullptr;
  if (amCreate(zdn, f) < 0) return -1;
  // The result is kept until the file is closed, so a failed write does not leave it open.
  int32_t rc = amWriteFile(f, 0, header, true, kLogHeaderSize);
  amClose(f);
  if (rc < 0) return -1;
  WriteImagesHeader(static_cast<uint16_t>(record_length_), data_key_, header);
  if (amCreate(zdr, f) < 0) return -1;
  rc = amWriteFile(f, 0, header, true, kLogHeaderSize);
  amClose(f);
  return rc < 0 ? -1 : 0;
}

// --- Open and close entries ------------------------------------------------------------------

tZnResult amTableOpen(const std::string& path, const std::string& access_password,
                      const std::string& second_password, tTableHandle& handle, uint32_t mode) {
  handle = nullptr;
  tTableManager* tm = CurrentTableManager();
  if (tm == nullptr) return -kZnNotInitialised;
  if (tm->TableExists(path)) {
    amSetErrorName(path);
    return -kZnTableOpen;
  }
  // Until release() the unique_ptr owns the table: on any failure its destructor closes what was
  // opened and takes the table off the manager's list. Afterwards the table lives until
  // amTableClose drops its last handle.
  auto table = std::make_unique<tTab>(*tm);
  tZnResult rc = table->Assign(path, access_password, mode, second_password);
  if (rc == 0) rc = table->OpenTable();
  if (rc < 0) return rc;
  handle = table.release()->FirstHandle();
  return 0;
}

tZnResult amTableCreate(const std::string& path, const std::string& data_password,
                        const std::string& access_password, tTableHandle& handle,
                        const std::vector<tElemDesc>& elements, uint32_t mode,
                        const std::string& second_password) {
  handle = nullptr;
  tTableManager* tm = CurrentTableManager();
  if (tm == nullptr) return -kZnNotInitialised;
  if (tm->TableExists(path)) {
    amSetErrorName(path);
    return -kZnTableOpen;
  }
  // Both tests come before the table object exists, so a bad element list touches no file.
  if (elements.empty()) return -kZnBadOperand;
  if (elements.size() > kMaxElements) return -kZnTooManyFields;
  auto table = std::make_unique<tTab>(*tm);
  // A new table has no constant part, so with kOmConstOnly the OpenTable below would end in
  // -kZnNoConstPart; the bit is removed.
  tZnResult rc = table->Assign(path, access_password, mode & ~kOmConstOnly, second_password);
  if (rc == 0) rc = table->Initialize(data_password, elements);
  if (rc == 0) rc = table->OpenTable();
  if (rc < 0) return rc;
  handle = table.release()->FirstHandle();
  return 0;
}

tZnResult amTableClose(tTableHandle& handle) {
  if (handle == nullptr || *handle == nullptr) return -kZnBadTableHandle;
  // The table pointer is copied first, because RemoveHandle frees the cell that `handle` points
  // to. Closing the last handle deletes the table, which also rolls back an open transaction.
  tTab* table = *handle;
  if (table->HandleCount() <= 1)
    delete table;
  else
    table->RemoveHandle(handle);
  handle = nullptr;
  return 0;
}

// Checks the handle, reopens the files if needed and then asks for `count` more handles. `table`
// is null for a bad handle but is set even when a later step fails, so callers must go by the
// result.
tZnResult amTestTableHandle(tTableHandle handle, int32_t count, tTab*& table) {
  table = handle != nullptr ? *handle : nullptr;
  if (table == nullptr) return -kZnBadTableHandle;
  if (tZnResult rc = table->Activate(); rc < 0) return rc;
  return amFreeHandles(count, table);
}

tZnResult amFreeHandles(int32_t count, tTab* table) {
  tTableManager* tm = CurrentTableManager();
  if (tm == nullptr) return -kZnNotInitialised;
  // While busy is raised IsDeactivateable is false, so making room for new handles cannot close
  // the files of the table that needs them.
  if (table != nullptr) ++table->busy;
  const tZnResult rc = tm->FreeHandles(count);
  if (table != nullptr) --table->busy;
  return rc;
}

// Does nothing when NDEBUG is defined. The second rule is why CloseFile and TakeFile unlock the
// log head before they give up its file.
void tTab::CheckInvariants() const {
#ifndef NDEBUG
  if (!(state_ & kTsInTrans)) {
    assert(!(state_ & kTsTransCut) && "a cut transaction is still a transaction");
  }
  if (state_ & kTsLogLocked) assert(files_[kTfLog] != nullptr);
#endif
}

}  // namespace engine

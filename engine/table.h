// One open engine table (`tTab`): its five files, the description read from its head, the
// constant-part values of its data header, its change-log state, its open mode and the state
// flags the mode and the files give, and the handles callers reach it through. The table
// manager (table_manager.h) owns every table of a context.
//
// Change-log head protocol between stations: bytes 0..31 of ".ZDN" are byte-locked around
// every read-modify-write of the log head; a station that also needs the transaction log
// locks "ZARNEX.TRT" bytes 0..17 first (lock order: transaction log, then table log heads).
// A read of the head of a shared table on this machine looks at it through a view first and
// takes the lock only when its bytes are not those it last read or wrote (LookLogHead).
//
// Table transaction states (checked by CheckInvariants):
//   outside      no 0x400, no 0x800, log state trans_id empty, no saved state
//   in trans     0x400, saved state kept, trans_id = the transaction's identifier
//   cut off      0x400 | 0x800: must be rolled back; operations asking for it get -71
// Transitions: StartTrans/AddTab outside -> in trans; amLockDiffHead (label cleared by
// another station) in trans -> cut off; FinishTrans (commit or rollback) -> outside.
#ifndef ENGINE_TABLE_H_
#define ENGINE_TABLE_H_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "engine/db_file.h"
#include "engine/record_packer.h"
#include "engine/result_codes.h"
#include "engine/sort_search.h"
#include "engine/table_layout.h"

namespace engine {

class tTab;
class tTableManager;
class tDataIOManager;
class tTableIndex;
class tPVArray;
class tAVArray;
class tTabConstImage;
class tZDRImage;
struct tPhoto;
struct tInfo_DataIO;

// A table handle: a small heap cell holding the table's address.
using tTableHandle = tTab**;
using tTransId = std::array<uint8_t, 6>;

// Open mode bits (znTableOpen, znTableCreate).
enum : uint32_t {
  kOmShared = 0x1,
  kOmReadOnly = 0x2,
  kOmConstOnly = 0x4,
  kOmState4 = 0x8,
  kOmCheckSecond = 0x10,
  kOmNoAccessCheck = 0x20,
  kOmDeleteFirst = 0x80,
  kOmWriteConst = 0x100,
  kOmSecondFails = 0x200,
  kOmRepair = 0x400,
  kOmNoLog = 0x800,
  kOmWriteAll = 0x1000,
  kOmNoAdd = 0x2000,
  kOmNoModify = 0x4000,
  kOmState20000 = 0x8000,
  kOmHeadOnly = 0x10000,
};

// State flags.
enum : uint32_t {
  kTsIndexed = 0x1,
  kTsHasConst = 0x2,
  kTsState4 = 0x4,
  kTsReadOnly = 0x10,
  kTsNoLocks = 0x20,
  kTsFilesOpen = 0x40,
  kTsRestricted = 0x80,
  kTsNoIndexNeeded = 0x100,
  kTsNoIndexNeeded2 = 0x200,
  kTsInTrans = 0x400,
  kTsTransCut = 0x800,
  kTsCodePage160 = 0x1000,
  kTsNoLog = 0x2000,
  kTsLogLocked = 0x4000,
  kTsLogLocked2 = 0x8000,
  kTsNoAdd = 0x10000,
  kTsState20000 = 0x20000,
  kTsNoModify = 0x40000,
  kTsDataRepaired = 0x80000,
};

// File kinds of a table, as SysFileName takes them.
enum : int { kTfHead = 0, kTfAssoc = 1, kTfData = 2, kTfLog = 3, kTfImages = 4 };

// The byte that marks a NULL value in the tables of this engine (first byte of a text, last
// of a binary field, the whole of a byte field). Not 0 and not a blank, so that the trimming
// packer keeps it.
inline constexpr uint8_t kTableNullByte = 0xFF;

// Payload of the table I/O event "BCHSPFDUR".
struct tInfo_TableIO {
  tTableHandle handle = nullptr;  // the table's first handle
  int32_t kind = 0;               // 0 head, 1 associator, 2 data, 3 and 4 log parts
  const tInfo_DataIO* data = nullptr;
};
inline constexpr const char* kTableIoEventId = "BCHSPFDUR";

// One element (index 0: the record number) with what comparisons need.
struct tElemDetail {
  uint32_t offset = 0;  // in the record, after the 3-byte record number counted
  uint32_t length = 0;
  uint8_t type = 0;
  uint8_t kind = 0;          // kElemField, kElemCompound, kElemPart
  uint8_t key_kind = 0;      // kKeyNone .. kKeySurrogate
  uint8_t flags = 0;         // 0x40, 0x80 of the element
  uint16_t first_field = 0;  // 0-based; a field: itself
  uint16_t field_count = 1;  // compound key: its fields
  std::string name;
  tCmpMethod key_compare;
  tCmpMethod index_compare;
};
// The shared pseudo-elements -2 and -1: 4-byte signed integer columns of result sets.
const tElemDetail& PseudoElement(int number);

// Field parameters of an element (amFetchFieldParm).
struct tFieldParm {
  int32_t number = 0;  // negative when the element has no key kind
  uint32_t length = 0;
  uint32_t offset = 0;  // with the record number
  uint8_t kind = 0;
  uint8_t type = 0;
  uint8_t flags = 0;  // key kind | 0x40 | 0x80
  uint8_t cipher_char = 0;
  std::string name;
};

class tTab {
 public:
  // Registers with the manager and makes the first handle.
  explicit tTab(tTableManager& manager);
  // Rolls back a transaction the table is in, frees its snapshots, closes every file and
  // leaves the manager.
  ~tTab();
  tTab(const tTab&) = delete;
  tTab& operator=(const tTab&) = delete;

  // --- Opening and creating ---
  // Directory and base name from `path`, SetMode, both passwords prepared. -62 for a path
  // too long.
  tZnResult Assign(const std::string& path, const std::string& access_password, uint32_t mode,
                   const std::string& second_password);
  void SetMode(uint32_t mode);
  tZnResult OpenTable();
  // Opens and checks the files the mode allows; nothing when they are open. On failure the
  // associator, data file and log parts are closed again.
  tZnResult OpenFiles();
  // OpenFiles after checking the transaction: -71 for a table whose transaction was cut.
  tZnResult Activate();
  // Creates the head and the two log parts of a new table.
  tZnResult Initialize(const std::string& data_password, std::vector<tElemDesc> elements);
  tZnResult InitializeLog();
  // Back to the constant part: counts zero, both log parts cut to their headers. Only for a
  // table opened without shared access.
  tZnResult TruncateLog();
  // The kept state of TruncateLog, nothing written: for work on a new constant part before
  // its log is cut.
  void ResetLogState();

  // --- Files ---
  std::string FullTabName() const { return directory_ + base_name_; }
  std::string SysFileName(int kind) const;
  int32_t HeaderSize(int kind) const;
  void CloseFile(int kind);
  void CloseFiles(bool with_head);
  // Hands the open file of `kind` over to the caller, who closes it; the table forgets it.
  tDBFile* TakeFile(int kind);
  // Close and delete; deleting is best effort and never fails the call.
  tZnResult DropFile(int kind);
  tZnResult DropFiles(bool with_head);
  bool IsDeactivateable() const;
  // Closes the associator, data file and log parts when IsDeactivateable.
  void Deactivate();
  int32_t FileHandleCount() const;
  tDBFile* File(int kind) const { return files_[kind]; }
  // The constant part cached whole in the shared page cache, or null.
  tTabConstImage* ConstImage() const { return const_image_.get(); }
  tZDRImage* RecordImagesImage() const { return zdr_image_.get(); }

  // --- Change-log head ---
  tZnResult LockLogHead();
  tZnResult UnLockLogHead();
  // The head as stored (a shared table) or as kept (any other); -80 for a damaged head.
  tZnResult ReadLogHead(tLogState& state);
  // The head of a shared table without a lock or a system call: true with the state last
  // read or written here when the stored head still holds exactly those bytes, which no
  // station's change leaves as they were (the counts of published changes only grow). False
  // when it cannot tell (another station wrote, no view of the head, never read): the caller
  // reads it as ReadLogHead does.
  bool LookLogHead(tLogState& state);
  // The entry this table appended last, when it lies at `at` of ".ZDN" and no read of it can
  // tell more: the head that published it was written here and every head met under the lock
  // since held the bytes last read or written here. Null otherwise.
  const uint8_t* KeptEntry(int64_t at) const;
  // An entry appended here at `at`, to be kept once a head written here publishes it; a
  // negative `at` forgets it.
  void KeepEntry(int64_t at, const uint8_t* entry);
  // Publishes the kept state: the images and entries written so far reach the device first,
  // then the head, flushed.
  tZnResult WriteLogHead();
  // WriteLogHead without the head's own flush, which is left to the caller (the log part's
  // FileFlushWritten): the head's lock can go first, as every head written counts only what
  // is already on the device.
  tZnResult PublishLogHead();
  // Writes the head without flushing anything: a transaction's label, which only live stations
  // read (after a power cut none is alive and every label counts as its owner's gone).
  tZnResult WriteLogLabel();
  // Writes the head unless the table is in a transaction.
  tZnResult CommitLog();
  // CommitLog whose head, while this table holds the head's lock, is flushed by UnLockLogHead
  // once the lock went (see PublishLogHead); UnLockLogHead then answers the flush's failure.
  tZnResult CommitLogFlushedOnUnlock();
  void RollBackLog(const tLogState& saved) { log_ = saved; }
  // Runs `op` on a log part of a shared table under the log-head lock (taken unless held),
  // flushing the file after success.
  template <class Op>
  int32_t IOSynchronize(tDBFile* file, Op op);

  // Record `number` of the constant part unpacked from views of the data file and the
  // associator, without a system call once the views are made: true when read. False when
  // no view serves it (the files are cached elsewhere, an Env that does not map, a table on
  // another machine) or the record's place or bytes are damaged: the caller reads the files,
  // which reports the damage.
  bool ReadConstMapped(uint32_t number, uint8_t* record);
  // The stored bytes (not deciphered) of record image `place` of ".ZDR" copied from a view
  // of the file, made again when images newer than it are read again: false when no view
  // serves it (as ReadConstMapped, or an image newer than the view); the caller reads the
  // file.
  bool ReadImageMapped(uint32_t place, uint8_t* image);

  // --- Elements ---
  tZnResult GetElements(std::vector<tElemDesc>& out) const;
  // 1..elements, else -5.
  tZnResult GetElement(tElemDesc& out, int number) const;
  tZnResult FetchFieldParm(int number, tFieldParm& out) const;
  void MaxKeyValue(uint8_t* buffer, const tFieldParm& parm) const;
  uint32_t MinRecordLen() const;
  std::unique_ptr<tZDTRecUnPacker> CreateRecUnPacker(bool fixed) const;
  std::unique_ptr<tZDTNewRecUnPacker> CreateTemplatePacker() const;

  // --- Headers of the constant part ---
  // Each written head is flushed to the device unless `flush` is false (the caller then
  // flushes the file itself).
  tZnResult VetlanDataHead(bool flush = true);
  tZnResult VetlanAssoHead(bool cut, bool flush = true);
  int64_t KeyHeadListPos() const { return 4 * int64_t{const_records_} + 32; }
  int64_t KeyHeadPos(int i) const { return KeyHeadListPos() + 12 * int64_t{i - 1}; }
  int64_t KeyHeadListSize() const { return 12 * int64_t{elements_}; }
  tZnResult WriteIndexesDef();
  // One index object per keyed element; an indexed table reads its key heads into them.
  tZnResult CreateIndexDefs();
  // Lays the index areas out one after another after the key heads.
  void AssignIndexesDef();
  // The index of element `number`, or null.
  tTableIndex* Index(int number) const;
  // Index objects register and leave here.
  void SetIndex(int number, tTableIndex* index);
  void FreeIndexes();

  // --- Records ---
  // -13 a value outside its type's domain, -108 a NULL not in canonical form, -109 a
  // surrogate above the highest value given out (`constant_part`: of the constant part).
  tZnResult ValidRecord(const uint8_t* record, bool constant_part) const {
    // A record of a table without a surrogate that passes every check at a glance: every
    // record a pack loads goes through here.
    if (checks_in_words_ && surrogate_offset_ == 0 && PassesWords(word_checks_, record))
      return 0;
    return CheckRecord(record, constant_part);
  }
  // NULL fields in their canonical form, string fields padded with blanks after their end
  // (`unpacked`: the record is known to hold no zero byte in its string fields). True when
  // it changed (or may have changed) a byte.
  bool CanonizeFields(uint8_t* record, bool unpacked = false) const {
    // Unpacked, a record changes only where a NULL is to be put in form.
    if (unpacked && canons_in_words_ && PassesWords(word_canons_, record)) return false;
    return CanonizeRecord(record, unpacked);
  }

  // --- Sequential views of the files (for verification, pack and repair) ---
  // Each raises EDBFileStream when its file is not open or cannot be read.
  std::unique_ptr<tPVArray> BuildZdtAr();
  std::unique_ptr<tAVArray> BuildAssoAr();
  std::unique_ptr<tAVArray> BuildZdnAr();
  std::unique_ptr<tPVArray> BuildZdrAr();

  // --- Copies ---
  // Creates a table of the same name, elements and passwords in "$TECHTAB" beside this one
  // (the folder is made when missing); the copy takes over the storage kind, template and
  // slot flags. `path` gets its name.
  tZnResult CreateSameTempTable(std::string& path, const std::string& data_password,
                                tTableHandle& handle, uint32_t mode);
  // The data password as text, rebuilt from the prepared key; the same key prepares from it.
  std::string DataPasswordText() const;
  const std::string& AccessPassword() const { return access_password_; }
  const std::string& SecondPassword() const { return second_password_; }

  // Sends "BCHSPFDUR" through the user-info handler for an I/O event of one of its files.
  void IOEventNotify(const tInfo_DataIO& data);
  // Whether the table's directory has `path_need` bytes free (and the work directory
  // `work_need`).
  tZnResult TestSpace(uint64_t path_need, uint64_t work_need, bool& enough);

  // --- Snapshots ---
  std::vector<std::shared_ptr<tPhoto>>& Photos() { return photos_; }
  void CommitPhoto(const tTransId& id);
  void RollBackPhoto(const tLogState& saved, const tTransId& id);

  // Debug builds check the transaction states above.
  void CheckInvariants() const;

  // --- Attributes ---
  tTableManager& Manager() const { return manager_; }
  tDataIOManager& IO() const;
  tTableHandle FirstHandle() { return handles_.front().get(); }
  tTableHandle AddHandle();
  // Removes the handle; answers the handles left.
  size_t RemoveHandle(tTableHandle handle);
  size_t HandleCount() const { return handles_.size(); }
  bool HasHandle(tTableHandle handle) const {
    for (const auto& h : handles_)
      if (h.get() == handle) return true;
    return false;
  }
  uint32_t Mode() const { return mode_; }
  uint32_t State() const { return state_; }
  void SetState(uint32_t bits) { state_ |= bits; }
  void ClearState(uint32_t bits) { state_ &= ~bits; }
  bool IsShared() const { return (mode_ & kOmShared) != 0 && !(state_ & kTsNoLocks); }
  const std::string& BaseName() const { return base_name_; }
  const std::string& Directory() const { return directory_; }
  tLogState& LogState() { return log_; }
  const tLogState& LogState() const { return log_; }
  tLogState& SavedLogState() { return saved_log_; }
  const tPswdKey& DataKey() const { return data_key_; }
  uint32_t RecordLength() const { return record_length_; }
  uint32_t ConstRecords() const { return const_records_; }
  uint32_t ConstSurrogate() const { return const_surrogate_; }
  uint32_t Storage() const { return storage_; }
  uint16_t Elements() const { return elements_; }
  uint16_t Fields() const { return fields_; }
  uint16_t Keyed() const { return keyed_; }
  uint32_t SurrogateOffset() const { return surrogate_offset_; }
  uint32_t ClusterSize() const { return cluster_size_; }
  const tElemDetail& Detail(int number) const { return details_[number]; }
  const std::vector<tKeyHead>& KeyHeads() const { return key_heads_; }
  uint32_t DataLength() const { return data_length_; }
  uint32_t ConstCrc() const { return const_crc_; }
  uint32_t ChangesFolded() const { return changes_folded_; }
  // The changes folded in since the last repack, written with the next data head.
  void SetChangesFolded(uint32_t changes) { changes_folded_ = changes; }
  const std::vector<uint8_t>& RecordTemplate() const { return record_template_; }
  const std::vector<uint8_t>& SlotFlags() const { return slot_flags_; }
  // A new constant part written by a bulk writer (pack, load): its counts and values, as
  // the data header is then written from them.
  void SetConstPart(uint32_t records, uint32_t data_length, uint32_t surrogate, uint32_t crc);
  void SetStorage(uint32_t storage, std::vector<uint8_t> record_template,
                  std::vector<uint8_t> slot_flags);
  // Opens the file of `kind` after a bulk writer made it (no header checks).
  tZnResult OpenWritten(int kind);
  int32_t busy = 0;  // while above zero the files stay open

 private:
  tZnResult OpenOne(int kind, bool write, bool shared, bool must_exist);
  tZnResult ReadHead();
  tZnResult BuildDescriptors(const std::vector<tElemDesc>& elements, const tHeadHeader& head);
  // The checks of ValidRecord and CanonizeFields, made with the fields they look at.
  void PlanFieldChecks();
  void PlanWordChecks();
  // The checks of ValidRecord one field after another: the first refusal's result.
  tZnResult WalkFieldChecks(const uint8_t* record) const;
  tZnResult CheckRecord(const uint8_t* record, bool constant_part) const;
  bool CanonizeRecord(uint8_t* record, bool unpacked) const;
  // The record check of one field, whatever its type and flags: 0 or the refusal.
  tZnResult CheckField(const tElemDetail& d, const uint8_t* record) const;
  tZnResult ReadDataHead(tDataHeader& h);
  tZnResult CheckFiles();
  tZnResult Fail(tZnResult rc, const std::string& name);
  void PreparePasswords();
  // The shared page cache: the constant part of a read-only lock-free table, and the record
  // images. A failure leaves the table reading its files.
  void AttachConstImage();
  void AttachZDRImage();
  // Clears the cache image of the file of `kind` and frees the image that reads it.
  void DropCacheImage(int kind);
  // Views of the files, made on first use where the files lie on this machine (another
  // machine's writes need not show through a view). Dropped with their file, and the
  // constant part's also when it is replaced.
  const uint8_t* HeadView();
  bool MakeConstViews();
  void DropViews(int kind);
  // The head bytes last read under the lock or written here, and their state.
  void SeeLogHead(const uint8_t* bytes, const tLogState& state);
  // The head's bytes through its view; false without one.
  bool ViewLogHead(uint8_t* bytes);
  // Writes the kept state as the head (the lock held or the table not shared).
  tZnResult WriteHeadBytes();

  tTableManager& manager_;
  uint32_t mode_ = 0;
  uint32_t state_ = 0;
  bool head_due_ = false;  // a head written under the lock, to be flushed when it goes
  tPswdKey data_key_{};
  tPswdKey access_key_{};
  tPswdKey second_key_{};
  std::string access_password_;  // kept for creating the head
  std::string second_password_;
  std::string base_name_;
  std::string directory_;  // with its trailing delimiter

  std::vector<tElemDesc> descs_;      // as the head gives them, fields first
  std::vector<tElemDetail> details_;  // elements + 1
  // Of the fields, in their order, only those with something to check or canonize: a
  // record's checks walk these and not every field.
  struct tFieldCheck {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t value = 0;  // the refused value of a kCheckU* check
    uint16_t field = 0;  // element number
    uint8_t op = 0;
  };
  std::vector<tFieldCheck> checks_, canonized_;
  // The same checks, where each looks at one to four bytes, as one word each: the four bytes
  // that end with those looked at, masked, equal `value` when the field is refused (or, of
  // the canonized ones, when its NULL is to be put in form). A record passing them all
  // passes the walk, which then need not run; else the walk gives the answer.
  struct tWordCheck {
    uint32_t at = 0;
    uint32_t mask = 0;
    uint32_t value = 0;
  };
  std::vector<tWordCheck> word_checks_, word_canons_;
  static bool PassesWords(const std::vector<tWordCheck>& checks, const uint8_t* record) {
    bool hit = false;
    for (const tWordCheck& w : checks) {
      uint32_t word;
      std::memcpy(&word, record + w.at, 4);
      hit |= (LittleEndianWord(word) & w.mask) == w.value;
    }
    return !hit;
  }
  // The word as the bytes give it least significant first.
  static uint32_t LittleEndianWord(uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(word);
    return word;
  }
  bool checks_in_words_ = false, canons_in_words_ = false;
  uint16_t elements_ = 0, fields_ = 0, keyed_ = 0, keys_ = 0;
  uint32_t record_length_ = 3;
  uint32_t surrogate_offset_ = 0;
  uint16_t surrogate_field_ = 0;  // 1-based; 0 none
  uint16_t flagged80_ = 0;
  uint8_t code_page_ = 0;

  // The constant part.
  uint32_t const_records_ = 0;
  uint32_t const_surrogate_ = 0;
  uint32_t storage_ = 0;
  uint32_t data_length_ = 0;
  uint16_t version_ = 0;
  uint32_t const_crc_ = 0;
  uint32_t changes_folded_ = 0;
  uint32_t open_records_ = 0;
  uint32_t open_surrogate_ = 0;
  std::vector<uint8_t> record_template_;
  std::vector<uint8_t> slot_flags_;

  tLogState log_;
  tLogState saved_log_;
  uint32_t cluster_size_ = 0;
  std::array<tDBFile*, 5> files_{};
  std::vector<std::unique_ptr<tTab*>> handles_;
  std::vector<tKeyHead> key_heads_;              // per element; zero where none
  std::vector<std::shared_ptr<tPhoto>> photos_;  // newest (largest log end) first
  std::vector<tTableIndex*> indexes_;            // per element (index 0: element 1)
  std::unique_ptr<tTabConstImage> const_image_;  // reads the data file and associator
  std::unique_ptr<tZDRImage> zdr_image_;         // reads ".ZDR"

  // See HeadView and LookLogHead.
  int8_t local_ = -1;  // whether the files lie on this machine; -1 not asked yet
  const uint8_t* head_view_ = nullptr;
  bool head_view_tried_ = false;
  const uint8_t* assoc_view_ = nullptr;  // the associator up to its record offsets' end
  const uint8_t* data_view_ = nullptr;   // the data file's header and data area
  const uint8_t* images_view_ = nullptr;  // ".ZDR" as long as it was when mapped
  int64_t images_viewed_ = 0;
  int images_missed_ = 0;  // reads past the view since it was made
  bool images_unmappable_ = false;
  bool const_views_tried_ = false;
  bool seen_valid_ = false;
  std::array<uint8_t, 32> seen_head_{};
  tLogState seen_state_;
  int64_t kept_entry_at_ = -1;  // see KeptEntry
  std::array<uint8_t, 6> kept_entry_{};
  bool kept_entry_published_ = false;
  std::unique_ptr<tZDTRecUnPacker> view_trim_;
  std::unique_ptr<tZDTNewRecUnPacker> view_template_;
  std::vector<uint8_t> view_buffer_;  // a deciphered copy of a record's bytes
};

// The guarded log-head access of every change. Locks the head (and, when asked to wait for
// transactions and the table is in none, the transaction log head around taking it), reads
// the state into `state` and answers 0 with the head locked. A head held by another
// station's transaction is waited for (dead transactions are rolled back) up to the time-out,
// then -72 naming the table. A table whose own label was cleared is marked 0x800; with
// `fail_if_cut` that gives -71. On an error the lock is released.
tZnResult amLockDiffHead(tTab& table, tLogState& state, bool wait_for_trans, bool fail_if_cut);
// Lets the head go; -1 when a head written by CommitLogFlushedOnUnlock failed to flush.
tZnResult amUnlockDiffHead(tTab& table);

template <class Op>
int32_t tTab::IOSynchronize(tDBFile* file, Op op) {
  const bool take = IsShared() && !(state_ & kTsLogLocked);
  if (take) {
    if (tZnResult rc = LockLogHead(); rc < 0) return rc;
  }
  int32_t rc = op();
  if (rc >= 0 && file != nullptr && file->FileFlush() < 0) rc = -1;
  if (take) UnLockLogHead();
  return rc;
}

// Open and close entries of the table API.
tZnResult amTableOpen(const std::string& path, const std::string& access_password,
                      const std::string& second_password, tTableHandle& handle, uint32_t mode);
tZnResult amTableCreate(const std::string& path, const std::string& data_password,
                        const std::string& access_password, tTableHandle& handle,
                        const std::vector<tElemDesc>& elements, uint32_t mode,
                        const std::string& second_password);
// Frees the table with its last handle; the reference is cleared in both cases.
tZnResult amTableClose(tTableHandle& handle);
// -7 without a handle; else activates the table and frees `count` handles while it stays busy.
tZnResult amTestTableHandle(tTableHandle handle, int32_t count, tTab*& table);
tZnResult amFreeHandles(int32_t count, tTab* table);
tZnResult amFetchFieldParm(tTab& table, int number, tFieldParm& out);
// Creates, with mode 0x80, the table "PROBLEM" of the work directory with the elements of
// `table`, every flags byte cleared (no key kinds), and the same three passwords. A table
// with key elements cannot be copied so: creation refuses them (-17).
tZnResult amCreateProblemTable(tTab& table, tTableHandle& handle);

}  // namespace engine

#endif  // ENGINE_TABLE_H_

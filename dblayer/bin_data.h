// Binary data of a table: long values kept as resources in volume files beside the table, and
// the records' reference fields that address them.
//
// Files share the table's base name: the lock file ".ZVL", volumes ".z00" to ".zff", a new
// volume while packing ".~NN", the old one ".$NN". Numbers are little-endian.
//   signature  "Kelvo+" 03 00 00 00 (10 bytes), at the start of lock files and volumes
//   lock file  signature; CRC of the next 1024 bytes (4); 256 volume sizes (4 each, 0 unused)
//   volume     signature; size (4): the offset past the last resource, 14 when empty;
//              resources one after another
//   resource   "bd"; start (4): its own offset; length (4): header and stored data; CRC of the
//              stored data (4); flags (1): bit 0 compressed, bit 1 enciphered; check byte (1)
// CRCs run the reflected 0xEDB88320 table from 0xFFFFFFFF without a final inversion; a data
// CRC of 0x80000000 is kept as 0x80000001.
//
// Every size is read and written under the byte lock of the whole lock file, so two stations
// never share a range of a volume. Reading takes no lock: a stored resource moves only when
// the volumes are packed. A volume file is held open only while it is used (a locked period,
// a read), since a file held open cannot be renamed by a pack. A pack switches a volume under
// the lock, inside a transaction over the table; its note beside the lock file lets the next
// lock of any station finish or undo a switch that was cut off.
#ifndef DBLAYER_BIN_DATA_H_
#define DBLAYER_BIN_DATA_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/named_events.h"
#include "core/object_stream.h"
#include "core/owned.h"
#include "dblayer/records.h"
#include "dblayer/schema.h"
#include "dblayer/table.h"

namespace dblayer {

class EBinDataError : public core::ESException {
 public:
  using core::ESException::ESException;
  const char* ClassName() const noexcept override { return "EBinDataError"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

inline constexpr int kBinDataVolumes = 256;
inline constexpr int32_t kBinDataLockFileSize = 1038;
inline constexpr int32_t kBinDataSignatureSize = 10;
inline constexpr int32_t kEmptyVolumeSize = 14;
inline constexpr int32_t kResourceHeaderSize = 16;
inline constexpr uint32_t kMultiVolumeLimit = 0x1F400000;   // 524 288 000
inline constexpr uint32_t kSingleVolumeLimit = 0x7FFFFFD8;  // 2 147 483 608
inline constexpr uint8_t kBinCompressed = 1;
inline constexpr uint8_t kBinEnciphered = 2;

extern const std::array<uint8_t, kBinDataSignatureSize> kBinDataSignature;

using tVolumeSizes = std::array<uint32_t, kBinDataVolumes>;

// A resource header; `length` counts the header too.
struct tBinResHeader {
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
  uint8_t flags = 0;
  uint8_t rcv = 0;
};

// Where a put left its resource; all zero for no data.
struct tBinDataAddress {
  int32_t volume = 0;
  int32_t start = 0;
  int32_t length = 0;
  uint32_t crc = 0;
};

// --- Names and files --------------------------------------------------------------------------
// The name with its extension replaced by `ext` (which carries its dot).
std::string ChangeBinDataExt(std::string_view name, std::string_view ext);
// Volume n of the base name; empty for n outside 0-255.
std::string GetPartName(std::string_view base, int n);
// The first ".z" of the extension, in any case, becomes ".$"; empty stays empty.
std::string BakBinDataFileName(std::string_view name);
// True when the file exists; a missing file whose backup carries the signature is restored
// from the backup, and the answer is whether that rename worked.
bool BinDataFileExists(std::string_view name);
bool IsBinDataStream(core::tStream& stream);
bool IsBinDataFile(std::string_view name);
// The upper-cased full names of the files named like the base name with any extension.
std::vector<std::string> BuildFilesColl(std::string_view base);

// Deletes the lock file and every volume of its base name that exists.
void RemoveBinDataFiles(std::string_view lock_name);

// The note a volume switch leaves beside the lock file while it runs (extension ".ZSW"):
// signature; volume (4); new size (4); the engine's record number (4), old start (4) and new
// start (4) of the first record the switch moved, record 0 when it moved none. It is written,
// read and deleted only under the storage's lock.
struct tSwitchNote {
  int32_t volume = 0;
  uint32_t new_size = 0;
  int32_t record = 0;
  int32_t old_start = 0;
  int32_t new_start = 0;
};
std::string SwitchNoteName(std::string_view lock_name);
void WriteSwitchNote(std::string_view lock_name, const tSwitchNote& note);
// False when there is no note; a damaged note raises.
bool ReadSwitchNote(std::string_view lock_name, tSwitchNote& note);

// --- CRCs and headers ---------------------------------------------------------------------------
uint32_t StoredCRC(uint32_t crc);
uint32_t CRCOfStream(core::tStream& stream, int32_t position, int32_t count);
uint32_t CopyCountingCRC(core::tStream& target, core::tStream& source, int32_t count, uint32_t crc);
void EncodeResourceHeader(const tBinResHeader& header, uint8_t (&bytes)[kResourceHeaderSize]);
uint8_t HeaderRCV(const uint8_t (&bytes)[kResourceHeaderSize]);
// Reads the header at the stream's position (zeros past its end) and checks it.
void GetResourceHeader(core::tStream& stream, tBinResHeader& header);

// --- The lock file ------------------------------------------------------------------------------
// Creates or overwrites the lock file; no sizes means all zero.
void CreateBinDataLockFile(std::string_view name, const tVolumeSizes* sizes);
void ReadVolumeSizesFromLockFile(core::tStream& stream, std::string_view name, tVolumeSizes& sizes);
void WriteVlumeSizesToLockFile(core::tStream& stream, const tVolumeSizes& sizes);

// --- Streams ------------------------------------------------------------------------------------
// A stream of size 0.
class tEmptyStream : public core::tStream {
  VT_CLASS(tEmptyStream)
 public:
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t position) override;
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override {}
};

// Passes reads and writes to the inner stream (not owned) and runs the CRC over their bytes.
class tCRCCountingStream : public core::tStream {
  VT_CLASS(tCRCCountingStream)
 public:
  explicit tCRCCountingStream(core::tStream* inner) : inner_(inner) {}
  void ResetCRC() { crc_ = 0xFFFFFFFF; }
  uint32_t GetCRC() const { return StoredCRC(crc_); }

  int32_t GetSize() override { return inner_->GetSize(); }
  int32_t GetPos() override { return inner_->GetPos(); }
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t position) override { inner_->Seek(position); }
  void Truncate() override { inner_->Truncate(); }
  void Write(const void* buffer, uint16_t count) override;

 private:
  core::tStream* inner_;
  uint32_t crc_ = 0xFFFFFFFF;
};

// Deciphers on read and enciphers on write with the page cipher; pages of 4096 bytes count
// from the inner stream's position when the stream was made. Read-only unless writable.
class tCryptoStream : public core::tStream {
  VT_CLASS(tCryptoStream)
 public:
  tCryptoStream(core::tStream* inner, std::string_view key, bool writable);
  void ResetOffsetPosition() { origin_ = inner_->GetPos(); }

  int32_t GetSize() override { return inner_->GetSize(); }
  int32_t GetPos() override { return inner_->GetPos(); }
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t position) override { inner_->Seek(position); }
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;

 private:
  core::tStream* inner_;
  std::array<uint8_t, 8> key_{};  // the page cipher's prepared key
  int32_t origin_ = 0;
  bool writable_ = false;
  std::vector<uint8_t> work_;
};

// --- The storage --------------------------------------------------------------------------------
// The cipher key asked of a storage: the payload is a 9-byte buffer for at most 8 characters
// and their zero.
inline constexpr const char* kEvGetCryptoKey = "3UJP66JDC";

class tBinDataStorage : public core::tSObject {
  VT_CLASS(tBinDataStorage)
 public:
  tBinDataStorage();
  // Closes quietly.
  ~tBinDataStorage() override;

  // Opens the lock file (created empty when missing and asked) and reads the sizes.
  void Reset(std::string_view lock_name, bool create, bool multi_volume);
  void Close();
  // Closes and deletes the lock file and every possible volume.
  void Remove();
  // Copies or moves every non-empty volume and the lock file under the target lock name.
  void Copy(std::string_view target_lock_name, bool move);

  void Lock();
  void Unlock(bool keep = true);
  // Runs `body` under the lock, which is let go whether the body raises or not.
  template <class Body>
  auto Locked(Body&& body) -> decltype(body()) {
    Lock();
    if constexpr (std::is_void_v<decltype(body())>) {
      try {
        body();
      } catch (...) {
        UnlockQuietly();
        throw;
      }
      Unlock();
    } else {
      decltype(body()) result{};
      try {
        result = body();
      } catch (...) {
        UnlockQuietly();
        throw;
      }
      Unlock();
      return result;
    }
  }
  // Unlock for a path that is already raising: its own failures are dropped.
  void UnlockQuietly() noexcept;
  bool IsLocked() const { return lock_count_ > 0; }
  // Called under every outermost lock while a volume switch's note lies beside the lock file,
  // before anything else is read: it finishes or undoes that switch.
  void SetSwitchHandler(std::function<void(tBinDataStorage&)> handler) { switch_handler_ = std::move(handler); }
  // Writes the changed sizes into the lock file and the volume headers now; under the lock.
  void WriteSizes();
  // Lets the volume's file go, and its header lock, so that it can be renamed; its size must
  // have been written.
  void CloseVolume(int n);
  // Lets every volume's file go while the storage is neither locked nor virtual. Volume files
  // are held only while they are used: a file held open cannot be renamed by a pack.
  void ReleaseIdleVolumes();
  // Fails without a lock file, and for writing while read-only.
  void CheckValid(bool for_writing);

  // Virtual mode: while its counter is above 0 the volumes are read through a page cache.
  // Entered with the lock it may write (the cache writes through); entered without, the
  // storage is read-only.
  void SetVirtual(bool without_lock);
  void ClearVirtual(bool without_lock);
  bool fVirtualize() const { return virtual_ > 0; }
  bool fIsReadOnly() const { return virtual_ > 0 && virtual_locked_ == 0; }

  // The volume's size under the lock; its header must agree with the lock file.
  uint32_t GetVolumeSize(int n);
  // Recorded in the lock file and the volume header at the outermost unlock.
  void SetVolumeSize(int n, uint32_t size);
  // Volumes with a size whose file exists, in increasing order; a volume the lock file gives
  // a size whose file is missing fails.
  std::vector<int> GetNonEmptyVolumeNumbers();
  // The same, skipping such a volume.
  std::vector<int> GetNonEmptyVolumeNumbers1();
  // Cuts each volume to its recorded size; deletes the files of volumes without one.
  void DeleteUnusedVolumes();
  // The volume's stream (kept by the storage) positioned at `position`.
  core::tStream* GetVolumeStream(int n, int32_t position, bool create);
  uint32_t CrcOfResource(int n, int32_t start);
  // The source data of a resource; volume 0 at 0 is an empty stream. Outside virtual mode the
  // stream reads through a handle of its own; in virtual mode through the storage's cache,
  // and it must go before virtual mode ends.
  core::Owned<core::tStream> GetReadStream(int n, int32_t start);
  int GetSuitableVolumeNumber(uint32_t count);
  // Stores `count` bytes from the source's position; a count of 0 stores nothing.
  void PutData(core::tStream* source, int32_t count, tBinDataAddress& address, uint8_t flags = 0);
  // Stores bytes already in stored form; the header gives their length, CRC and flags.
  void PutResource(core::tStream* source, tBinResHeader& header, tBinDataAddress& address,
                   bool check_crc);

  // The cipher key asked of whoever answers kEvGetCryptoKey on the storage (its definition);
  // unanswered, the key set here.
  std::string GetCryptoKey();
  void SetCryptoKey(std::string_view key) { key_ = key; }
  const std::string& LockFileName() const { return lock_name_; }
  bool MultiVolume() const { return multi_volume_ != 0; }
  bool IsOpen() const { return lock_stream_ != nullptr; }
  std::string PartName(int n) const { return GetPartName(lock_name_, n); }

 private:
  void ReadVolumeSizesCache();
  void WriteVolumeSizesCache();
  // After a failed write of the sizes: the lock file and the changed volumes get back the
  // sizes last read or written.
  void RollBackSizes() noexcept;
  void LockVolumeHeader(int n);
  void CloseAllStreams();
  // The volume's stream, through its page cache in virtual mode, at the position.
  core::tStream* Positioned(int n, int32_t position);
  // Drops the page caches, their pages written back.
  void DropCaches();
  // Reserves room, writes through `write`, which answers the data CRC, and records the size.
  void Put(uint32_t choose_by, uint8_t flags, tBinDataAddress& address,
           const std::function<uint32_t(core::tStream& volume, int32_t start)>& write);

  uint8_t multi_volume_ = 0;
  uint8_t sizes_read_ = 0;
  uint8_t sizes_changed_ = 0;
  std::array<core::Owned<core::tDosStream>, kBinDataVolumes> volumes_;
  // Page caches over the volumes in virtual mode; they do not own the volumes.
  std::array<core::Owned<core::tStream>, kBinDataVolumes> cached_;
  int32_t virtual_ = 0;
  int32_t virtual_locked_ = 0;
  core::Owned<core::tDosStream> lock_stream_;
  std::string lock_name_;
  int32_t lock_count_ = 0;
  std::function<void(tBinDataStorage&)> switch_handler_;
  tVolumeSizes sizes_{};
  // The sizes as the lock file holds them.
  tVolumeSizes recorded_{};
  std::array<uint8_t, kBinDataVolumes> states_{};
  std::string key_;
};

// --- A table's binary data ----------------------------------------------------------------------
// Whether the table's description holds the reference fields.
bool SubContainsBinData(const TSubSchema& table);

// The definition asked of a table description: the payload is a tBinDataDef* cell.
inline constexpr const char* kEvGetBinDataDef = "G4N0Q4ZGI";

class tBinDataDef;
class tASubd;
// A definition for every table of the open database that holds binary data, living as long as
// the table's description.
void BinData_PrepareSUBD(tASubd* dbms);
// The definition of the table, or of the record's table; none without one.
tBinDataDef* GetBinDataDef(TSubSchema* table);
tBinDataDef* GetBinDataDef(tIARecord* record);
// By table name in the database, or in the main database when none is given.
tBinDataDef* GetBinDataDefByName(tASubd* dbms, std::string_view table_name);
// The record's data in memory, at position 0; a record without a definition fails.
core::Owned<core::tStream> GetBinDataStream(tIARecord* record);

class tBinDataDef : public core::tSObject {
  VT_CLASS(tBinDataDef)
 public:
  // Answers the description's questions for its definition and frees its storage when the
  // database closes the table.
  explicit tBinDataDef(TSubSchema* table);
  ~tBinDataDef() override = default;
  // The definition is freed together with its description.
  void AttachToTable();

  TSubSchema* Table() const { return table_; }
  // The table's file name with the extension ".ZVL".
  std::string FileName() const;
  tBinDataStorage& GetStorage();
  core::Owned<tBinDataStorage> GetNewStorage() const;
  // Frees the storage, closing the table's volumes and lock file.
  void FreeStorage() { storage_.reset(); }
  bool HasStorage() const { return storage_ != nullptr; }

  // The record's data; buffered, a memory copy checked against the record's CRC.
  core::Owned<core::tStream> GetData(tIARecord* record, bool buffered);
  // Stores the data and sets the record's reference fields; the caller stores the record.
  void PutData(core::tStream* stream, int32_t count, bool compress, tIARecord* record);

  // 14 plus the stored sizes of the records referencing each volume; 0 for the others.
  void GetDesiredVolumeSizes(tTable& table, tVolumeSizes& sizes);
  // Rewrites every volume longer than its records need with just what they reference, in
  // record order, one transaction over the table per volume; empty volumes go.
  void PackBinData();
  // Packs volume n of the storage inside a transaction over the table without time-out. The
  // records are taken after the transaction started and the storage's lock is held, and the
  // lock is held until the switch is finished; a switch note lets an interrupted switch be
  // finished or undone by the next access. `checked` is the volume's recorded size when it
  // was found worth packing: what was put past it since must belong to a record, else the
  // volume is left as it is (false).
  bool PackPart(int n, uint32_t checked, tBinDataStorage& storage);

  int StartField() const { return start_; }
  int VolumeField() const { return volume_; }
  int SizeField() const { return size_; }
  int StoredSizeField() const { return stored_size_; }
  int CrcField() const { return crc_; }

 private:
  void CheckRecord(tIARecord* record, const char* routine) const;
  void AnswerDef(core::tEventCall& call);
  void TableClosesHandler(core::tEventCall& call);
  void TableGoes(core::tEventCall& call);
  void AnswerCryptoKey(core::tEventCall& call);
  // Finishes or undoes a volume switch that a note says was interrupted; under the lock.
  void CompleteSwitch(tBinDataStorage& storage) const;
  // The table's records as they are now (a table object of its own).
  core::Owned<tTable> OpenTable() const;
  // Starts a transaction over the table alone without time-out.
  int16_t StartPackTransaction() const;
  // When no record references data any longer, every volume goes and the lock file says so;
  // under a transaction, with the lock, checked against the sizes found before.
  void EmptyStorage(tBinDataStorage& storage, const tVolumeSizes& checked);
  int32_t VolumeOf(tIARecord& record) const { return volume_ > 0 ? record.GetAsIntegerByNumber(volume_) : 0; }
  [[noreturn]] void RaiseDamaged(tIARecord& record) const;

  TSubSchema* table_;
  int start_ = -1, volume_ = -1, size_ = -1, stored_size_ = -1, crc_ = -1;
  core::Owned<tBinDataStorage> storage_;
};

// A record-by-record search over the stored data of a table. Each record's data are handed to
// the test in windows of at most 4096 bytes; the bytes after a window's last CR LF are carried
// to the front of the next window, so that a line crossing a window border is seen whole.
class tTBDSearchRec : public core::tSObject {
  VT_CLASS(tTBDSearchRec)
 public:
  // Answers a positive number for a match.
  using Test = std::function<int(int32_t user, const uint8_t* buffer, int32_t count)>;
  static constexpr int32_t kWindow = 4096;

  // A missing table or one without binary data raises the logged EError.
  tTBDSearchRec(TSubSchema* table, int32_t user, Test test);
  ~tTBDSearchRec() override = default;

  // 1 when the record's data match, else 0; records without data never match.
  int TestBinData(tIARecord* record);
  // Which fields of the table's records address the data.
  const tBinDataDef& Def() const { return *def_; }

 private:
  core::Owned<tBinDataDef> def_;
  core::Owned<tBinDataStorage> storage_;
  int32_t user_;
  Test test_;
  std::vector<uint8_t> buffer_;
};

class tSAB;
// Narrows `set` (by `operation`, as Select does) to the records of the table whose stored text
// has a line that passes the mask of the layer's mask selection: a wildcard mask or an
// expression between slashes, matched under the mask's limits; with `ignore_case` letter case
// does not count. An empty mask takes the records without text. Lines end with CR LF; their
// trailing blanks do not count. A table without binary data raises the logged EError.
tSAB* TBDMaskSelect(tSAB* set, int operation, TSubSchema* table, std::string_view mask, bool ignore_case);

}  // namespace dblayer

#endif  // DBLAYER_BIN_DATA_H_

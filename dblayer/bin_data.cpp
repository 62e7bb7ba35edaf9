/*
 * Keeps large record values outside their table, in numbered volume files beside a lock file that
 * records every volume's size. A put appends a headed resource to a volume under the storage lock;
 * the address it returns goes into the record's fields, and a read follows those fields back
 * through deciphering and unpacking. The sizes are cached for one lock period: read after the
 * first lock, written before the last unlock. Packing copies the resources that records still name
 * into a new volume, swaps the files inside a table transaction, and leaves a note from which the
 * next lock settles an interrupted swap.
 */
#include "dblayer/bin_data.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/compressed_streams.h"
#include "core/crc32.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/part_stream.h"
#include "core/stream_cache.h"
#include "dblayer/bound_record.h"
#include "dblayer/dbms.h"
#include "dblayer/trans_man.h"
#include "engine/engine.h"
#include "dblayer/field_types.h"
#include "dblayer/net_config.h"
#include "dblayer/zn_table.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace dblayer {

VT_DEFINE_CLASS(tEmptyStream, core::tStream, 0)
VT_DEFINE_CLASS(tCRCCountingStream, core::tStream, 0)
VT_DEFINE_CLASS(tCryptoStream, core::tStream, 0)
VT_DEFINE_CLASS(tBinDataStorage, core::tSObject, 0)
VT_DEFINE_CLASS(tBinDataDef, core::tSObject, 0)
VT_DEFINE_CLASS(tTBDSearchRec, core::tSObject, 0)

const std::array<uint8_t, kBinDataSignatureSize> kBinDataSignature = {'K', 'e', 'l', 'v', 'o',
                                                                      '+', 3,   0,   0,   0};

namespace {

// Stream reads and writes take a 16-bit count, so a block must stay below 65536 bytes; the copy
// loops cast the block length to uint16_t on the strength of this value.
constexpr int32_t kCopyBlock = 32768;
constexpr int32_t kLockFileBytes = kBinDataLockFileSize;
// A storage lock held longer than this by another station is reported, not waited out.
constexpr uint32_t kLockWaitLimitMillis = 300000;
// One wait inside the file layer lasts at most this long; LockBytes repeats it until the limit
// above is used up.
constexpr uint32_t kLockWaitSliceMillis = 1000;

// The pointer is good only while the string lives, so it belongs in the argument list of a call
// and not in a variable that outlasts the string.
const char* C(const std::string& s) {
  return s.c_str();
}

// The page cache of virtual mode.
constexpr int32_t kVirtualPages = 32;
// Together with the page count this gives each cached volume 32 * 2048 = 65536 bytes of pages.
constexpr uint16_t kVirtualPageSize = 2048;

[[noreturn]] void RaiseBin(std::string message) {
  core::Raise(EBinDataError(std::move(message)));
}

using core::RaiseLogged;

// The byte order is fixed here, lowest byte first, whatever the machine: 0x12345678 is stored as
// 78 56 34 12. GetU32 is the exact inverse, and both the lock file and the resource headers depend
// on the pair.
void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Covers the size table alone, not the signature or the CRC field itself. The raw CRC is stored,
// without the replacement StoredCRC makes for data, so reader and writer must both come through
// here.
uint32_t SizesCRC(const uint8_t* sizes) {
  return core::UpDateCRC(0xFFFFFFFF, sizes, kBinDataVolumes * 4);
}

std::array<uint8_t, kBinDataVolumes * 4> SizesBytes(const tVolumeSizes& sizes) {
  std::array<uint8_t, kBinDataVolumes * 4> bytes{};
  for (int n = 0; n < kBinDataVolumes; ++n) PutU32(&bytes[static_cast<size_t>(n) * 4], sizes[n]);
  return bytes;
}

// Opened for reading and writing with full sharing, because several stations keep the same files
// open at once. Exclusion comes from the byte-range locks, not from the open mode. The caller owns
// the stream.
core::Owned<core::tDosStream> OpenShared(std::string_view name) {
  return core::Owned<core::tDosStream>(new core::tDosStream(name, core::kOpenReadWriteShareAll));
}

// Waits for the byte range as long as another station may reasonably hold it.
void LockBytes(core::tDosStream& stream, int32_t offset, int32_t count) {
  // The unsigned difference of ticks stays right when the counter wraps: from 0xFFFFFF00 to
  // 0x00000100 it gives 512 ms.
  const uint32_t start = core::GetTickCount();
  for (;;) {
    const uint32_t rc = core::FileLockWait(stream.Handle(), static_cast<uint64_t>(offset),
                                           static_cast<uint64_t>(count), kLockWaitSliceMillis);
    if (rc == 0) return;
    // Only a lock held by someone else is worth another try. Any other error is raised at once,
    // and so is a lock violation once 300000 ms have gone by.
    if (rc != platform::kErrorLockViolation || core::GetTickCount() - start >= kLockWaitLimitMillis)
      stream.RaiseException(core::stError, static_cast<int>(rc));
    platform::GetEnv().SleepMillis(10);
  }
}

// Bytes written to the tail of a volume that a failed put may leave are free space: the file
// may be longer than its recorded size.
std::string SizeMismatch(int n, const std::string& name, uint32_t header, uint32_t recorded,
                         int32_t os_size) {
  return core::Format(
             "Несоответствие размера тома №%d в хранилище бинарных данных \"%s\". \r\nВ томе "
             "размер %d, в файле блокировок -- %d",
             n, C(name), static_cast<int>(header), static_cast<int>(recorded)) +
         core::Format(", по данным ОС -- %d.", os_size);
}

// The source data of a resource over the volume: the chain of streams it needs, topmost last.
class tBinReadStream : public core::tStream {
 public:
  // Takes ownership. Streams must be added from the volume upwards, since the one added last is
  // the one that reads and sizes go to.
  void Add(core::tStream* stream) { chain_.emplace_back(stream); }
  // The volume stream under the chain, when the read stream has one of its own.
  void Keep(core::Owned<core::tStream> base) { base_ = std::move(base); }
  // Needs at least one stream in the chain; BuildReadStream guarantees that by ending with either
  // an unpacking stream or a part stream.
  core::tStream& Top() { return *chain_.back(); }

  int32_t GetSize() override { return Top().GetSize(); }
  int32_t GetPos() override { return Top().GetPos(); }
  void Read(void* buffer, uint16_t count) override { Top().Read(buffer, count); }
  void Seek(int32_t position) override { Top().Seek(position); }
  void Write(const void*, uint16_t) override { RaiseException(core::stWriteError, 0); }
  void Truncate() override { RaiseException(core::stWriteError, 0); }

 private:
  core::Owned<core::tStream> base_;  // goes after the chain over it
  std::vector<core::Owned<core::tStream>> chain_;
};

// Reads and checks the header at the volume's position and builds the stream of its data.
core::Owned<core::tStream> BuildReadStream(core::tStream& volume, const std::string& key,
                                     tBinResHeader* header_out = nullptr) {
  tBinResHeader header;
  GetResourceHeader(volume, header);
  if (header_out != nullptr) *header_out = header;
  // The owner is set up before the chain grows, so that an exception from a later step frees the
  // streams built so far.
  auto* stream = new tBinReadStream;
  core::Owned<core::tStream> owner(stream);
  core::tStream* base = &volume;
  // Reading undoes the order of writing: PutData packs first and enciphers the packed bytes, so
  // the deciphering stream must lie directly over the volume and the unpacking one over it.
  if (header.flags & kBinEnciphered) {
    base = new tCryptoStream(&volume, key, false);
    stream->Add(base);
  }
  // The length in a header counts the header itself. A shorter length would give a negative data
  // size, which the part stream must not get.
  const int32_t data_length = static_cast<int32_t>(header.length) - kResourceHeaderSize;
  if (data_length < 0)
    RaiseBin("Ошибка при работе с ресурсом бинарных данных. Некорректный заголовок ресурса.");
  if (header.flags & kBinCompressed)
    stream->Add(new core::TDecompressionStream(base, false));
  else
    stream->Add(new core::tPartStream(base, data_length, base->GetPos()));
  return owner;
}

}  // namespace

// --- Names and files ------------------------------------------------------------------------------

std::string ChangeBinDataExt(std::string_view name, std::string_view ext) {
  // A dot counts as the start of an extension only after the last slash. "dir.x/data" with ".ZVL"
  // becomes "dir.x/data.ZVL", while "dir/data.dat" becomes "dir/data.ZVL".
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  std::string base(name);
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) base.resize(dot);
  return base + std::string(ext);
}

std::string GetPartName(std::string_view base, int n) {
  // An impossible number gives an empty name instead of an error. For valid ones the extension is
  // hexadecimal: volume 10 of "T.ZVL" is "T.z0a".
  if (n < 0 || n >= kBinDataVolumes) return {};
  return ChangeBinDataExt(base, core::Format(".z%.2x", n));
}

// Turns the first letter of the extension into '$', so "T.z0a" gives "T.$0a", the same name a pack
// gives the old volume. A name whose extension does not begin with z comes back unchanged, which
// BinDataFileExists takes to mean that there is no backup.
std::string BakBinDataFileName(std::string_view name) {
  if (name.empty()) return {};
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  std::string bak(name);
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
      dot + 1 < name.size() && (name[dot + 1] == 'z' || name[dot + 1] == 'Z'))
    bak[dot + 1] = '$';
  return bak;
}

// Moves the stream: after a successful check it stands just behind the 10 signature bytes.
// ReadSwitchNote relies on that and reads its numbers from there without a seek.
bool IsBinDataStream(core::tStream& stream) {
  if (stream.GetSize() < kBinDataSignatureSize) return false;
  std::array<uint8_t, kBinDataSignatureSize> bytes{};
  stream.Seek(0);
  stream.ReadRaw(bytes.data(), bytes.size());
  return bytes == kBinDataSignature;
}

bool IsBinDataFile(std::string_view name) {
  if (!BinDataFileExists(name)) return false;
  core::Owned<core::tDosStream> stream = OpenShared(name);
  return IsBinDataStream(*stream);
}

// Not a pure test: when the file is missing but its backup name holds a file with the right
// signature, the backup is renamed into place and the answer is true. Code that has to know which
// of the two names exists must ask SFileExistsE instead, as CompleteSwitch does.
bool BinDataFileExists(std::string_view name) {
  if (core::SFileExistsE(name)) return true;
  const std::string bak = BakBinDataFileName(name);
  if (bak.empty() || bak == name || !core::SFileExistsE(bak)) return false;
  {
    // The braces close this handle before the rename below, which an open handle could block.
    core::Owned<core::tDosStream> stream = OpenShared(bak);
    if (!IsBinDataStream(*stream)) return false;
  }
  try {
    core::RenameFileE(bak, name);
  } catch (const core::Exception&) {
    return false;
  }
  return true;
}

// Lists every file with the base name and any extension, not only volumes. The names come back in
// upper case and with the folder of the base, so comparisons must use upper case too.
std::vector<std::string> BuildFilesColl(std::string_view base) {
  std::vector<std::string> names;
  const std::string pattern = ChangeBinDataExt(base, ".*");
  const size_t slash = pattern.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  core::TSearchRec rec;
  for (uint32_t rc = core::SFindFirst(pattern, core::faAnyFile, rec); rc == 0;
       rc = core::SFindNext(rec))
    if ((rec.Attr & core::faDirectory) == 0) names.push_back(core::UpperCase(dir + rec.Name));
  core::SFindClose(rec);
  return names;
}

void RemoveBinDataFiles(std::string_view lock_name) {
  // Volumes go first and the lock file last, so a removal that stops halfway leaves a storage that
  // is still recognised by its lock file and can be removed again.
  for (int n = 0; n < kBinDataVolumes; ++n) {
    const std::string name = GetPartName(lock_name, n);
    if (core::SFileExistsE(name)) core::DeleteFileE(name);
  }
  if (core::SFileExistsE(lock_name)) core::DeleteFileE(lock_name);
}

std::string SwitchNoteName(std::string_view lock_name) {
  return ChangeBinDataExt(lock_name, ".ZSW");
}

// The note is the signature and five 32-bit numbers, 30 bytes in all. ReadSwitchNote checks that
// exact length and reads the numbers in this order, so the two must change together.
void WriteSwitchNote(std::string_view lock_name, const tSwitchNote& note) {
  core::tDosStream stream(SwitchNoteName(lock_name), core::kStreamCreateMode);
  stream.WriteRaw(kBinDataSignature.data(), kBinDataSignature.size());
  stream.WriteI32(note.volume);
  stream.WriteU32(note.new_size);
  stream.WriteI32(note.record);
  stream.WriteI32(note.old_start);
  stream.WriteI32(note.new_start);
  stream.Flush();
}

bool ReadSwitchNote(std::string_view lock_name, tSwitchNote& note) {
  const std::string name = SwitchNoteName(lock_name);
  // No note is the normal case and is answered with false; a note of the wrong length, signature
  // or volume number raises instead, because guessing from it could discard the wrong volume.
  if (!core::SFileExistsE(name)) return false;
  core::Owned<core::tDosStream> stream = OpenShared(name);
  if (stream->GetSize() != kBinDataSignatureSize + 20 || !IsBinDataStream(*stream))
    RaiseBin(core::Format("Запись о переключении тома хранилища бинарных данных повреждена.\rФайл \"%s\".",
                          C(name)));
  note.volume = stream->ReadI32();
  note.new_size = stream->ReadU32();
  note.record = stream->ReadI32();
  note.old_start = stream->ReadI32();
  note.new_start = stream->ReadI32();
  if (note.volume < 0 || note.volume >= kBinDataVolumes)
    RaiseBin(core::Format("Запись о переключении тома хранилища бинарных данных повреждена.\rФайл \"%s\".",
                          C(name)));
  return true;
}

// --- CRCs and headers -----------------------------------------------------------------------------

uint32_t StoredCRC(uint32_t crc) {
  // Both CRC routines below end here, so 0x80000000 never comes out of them. A data CRC obtained
  // another way must pass through this step before it is compared with theirs.
  return crc == 0x80000000u ? 0x80000001u : crc;
}

uint32_t CRCOfStream(core::tStream& stream, int32_t position, int32_t count) {
  stream.Seek(position);
  uint32_t crc = 0xFFFFFFFF;
  // A range reaching past the end is cut to what the stream holds: with size 100, position 80 and
  // count 50, 20 bytes are counted. A start beyond the end or a negative count reads nothing and
  // gives the CRC of no data.
  int32_t left = std::min<int64_t>(count, int64_t{stream.GetSize()} - position) > 0
                     ? static_cast<int32_t>(std::min<int64_t>(count, int64_t{stream.GetSize()} - position))
                     : 0;
  std::vector<uint8_t> block(static_cast<size_t>(std::min(left, kCopyBlock)));
  while (left > 0) {
    const uint16_t n = static_cast<uint16_t>(std::min(left, kCopyBlock));
    stream.Read(block.data(), n);
    crc = core::UpDateCRC(crc, block.data(), n);
    left -= n;
  }
  return StoredCRC(crc);
}

// Copies from where both streams stand and leaves both behind the copied bytes. The size is
// checked before the first write, in 64 bits so that position plus count cannot overflow; a source
// that is too short therefore leaves the target untouched.
uint32_t CopyCountingCRC(core::tStream& target, core::tStream& source, int32_t count, uint32_t crc) {
  const int32_t position = source.GetPos();
  if (int64_t{source.GetSize()} < int64_t{position} + count)
    RaiseLogged(core::Format("CopyCountingCRC: Невозможно выполнить копирование %d байт с позиции "
                             "%d, поскольку размер потока равен %d.",
                             count, position, source.GetSize()));
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp(count, 0, kCopyBlock)));
  for (int32_t left = count; left > 0;) {
    const uint16_t n = static_cast<uint16_t>(std::min(left, kCopyBlock));
    source.Read(block.data(), n);
    crc = core::UpDateCRC(crc, block.data(), n);
    target.Write(block.data(), n);
    left -= n;
  }
  return StoredCRC(crc);
}

// The layout is "bd" at 0, start at 2, length at 6, CRC at 10, flags at 14 and the check byte at
// 15. The check byte is computed from the other fifteen, so it comes last, and header.rcv is
// ignored: a caller that wants it takes bytes[15], as PutResource does.
void EncodeResourceHeader(const tBinResHeader& header, uint8_t (&bytes)[kResourceHeaderSize]) {
  bytes[0] = 'b';
  bytes[1] = 'd';
  PutU32(bytes + 2, header.start);
  PutU32(bytes + 6, header.length);
  PutU32(bytes + 10, header.crc);
  bytes[14] = header.flags;
  bytes[15] = HeaderRCV(bytes);
}

uint8_t HeaderRCV(const uint8_t (&bytes)[kResourceHeaderSize]) {
  // The CRC is taken as signed and the remainder keeps its sign, so abs is needed to bring it to 0
  // .. 254. A CRC of -256, for example, leaves -1 and gives 1. An unsigned remainder would give
  // other values and make existing headers unreadable.
  const auto crc = static_cast<int32_t>(core::UpDateCRC(0xFFFFFFFF, bytes, 15));
  return static_cast<uint8_t>(std::abs(crc % 255));
}

void GetResourceHeader(core::tStream& stream, tBinResHeader& header) {
  // The zeroed buffer serves streams that end early: the missing bytes stay zero, so an empty tail
  // is reported as "no header" and not as a read error. On success the stream stands on the first
  // data byte, which BuildReadStream and PackPart count on.
  uint8_t bytes[kResourceHeaderSize] = {};
  const int64_t left = int64_t{stream.GetSize()} - stream.GetPos();
  if (left > 0) stream.ReadRaw(bytes, static_cast<size_t>(std::min<int64_t>(left, kResourceHeaderSize)));
  if (bytes[0] != 'b' || bytes[1] != 'd')
    core::Raise(EBinDataError(
        "Ошибка при работе с ресурсом бинарных данных. Не найден заголовок ресурса.", false));
  if (HeaderRCV(bytes) != bytes[15])
    core::Raise(EBinDataError(
        "Ошибка при работе с ресурсом бинарных данных. Некорректный заголовок ресурса.", false));
  header.start = GetU32(bytes + 2);
  header.length = GetU32(bytes + 6);
  header.crc = GetU32(bytes + 10);
  header.flags = bytes[14];
  header.rcv = bytes[15];
}

// --- The lock file --------------------------------------------------------------------------------

void CreateBinDataLockFile(std::string_view name, const tVolumeSizes* sizes) {
  const tVolumeSizes zero{};
  const auto bytes = SizesBytes(sizes != nullptr ? *sizes : zero);
  core::tDosStream stream(name, core::kStreamCreateMode);
  uint8_t crc[4];
  PutU32(crc, SizesCRC(bytes.data()));
  stream.WriteRaw(kBinDataSignature.data(), kBinDataSignature.size());
  stream.WriteRaw(crc, 4);
  stream.WriteRaw(bytes.data(), bytes.size());
  stream.Flush();
}

void ReadVolumeSizesFromLockFile(core::tStream& stream, std::string_view name, tVolumeSizes& sizes) {
  // Length, signature and CRC are all checked before the first size is handed out, so on an
  // exception the caller's array is unchanged. The CRC lies at offset 10 and the sizes from offset
  // 14, four bytes for each volume.
  const int32_t size = stream.GetSize();
  if (size != kLockFileBytes)
    RaiseBin(core::Format("Файл блокировок бинарных данных повреждён: имеет некорректный размер - "
                          "%d, должен быть %d.\rФайл \"%s\".",
                          size, kLockFileBytes, std::string(name).c_str()));
  std::array<uint8_t, kLockFileBytes> bytes{};
  stream.Seek(0);
  stream.ReadRaw(bytes.data(), bytes.size());
  if (!std::equal(kBinDataSignature.begin(), kBinDataSignature.end(), bytes.begin()))
    RaiseBin(core::Format("Заголовок в файле блокировок бинарных данных повреждён.\rФайл \"%s\".",
                          std::string(name).c_str()));
  if (GetU32(&bytes[10]) != SizesCRC(&bytes[14]))
    RaiseBin(core::Format("Блок размеров в файле блокировок бинарных данных повреждён.\rФайл \"%s\".",
                          std::string(name).c_str()));
  for (int n = 0; n < kBinDataVolumes; ++n) sizes[n] = GetU32(&bytes[14 + static_cast<size_t>(n) * 4]);
}

void WriteVlumeSizesToLockFile(core::tStream& stream, const tVolumeSizes& sizes) {
  // The CRC and the sizes go in one write: a failure between two writes would leave a CRC
  // that matches neither the old sizes nor the new ones.
  std::array<uint8_t, 4 + kBinDataVolumes * 4> block{};
  const auto bytes = SizesBytes(sizes);
  PutU32(block.data(), SizesCRC(bytes.data()));
  std::copy(bytes.begin(), bytes.end(), block.begin() + 4);
  // The signature never changes, so writing begins just behind it.
  stream.Seek(10);
  stream.WriteRaw(block.data(), block.size());
}

// --- Streams --------------------------------------------------------------------------------------

void tEmptyStream::Read(void*, uint16_t count) {
  // Reading nothing and seeking to 0 are allowed, so that code which treats every resource alike
  // can run over an empty one.
  if (count != 0) RaiseException(core::stReadError, 0);
}

void tEmptyStream::Seek(int32_t position) {
  if (position != 0) RaiseException(core::stReadError, 0);
}

void tEmptyStream::Write(const void*, uint16_t) {
  RaiseException(core::stWriteError, 0);
}

// The CRC follows the bytes in the order they pass, whatever their place in the stream. It equals
// the CRC of a stored range only if that range went through once, from start to end.
void tCRCCountingStream::Read(void* buffer, uint16_t count) {
  inner_->Read(buffer, count);
  crc_ = core::UpDateCRC(crc_, buffer, count);
}

void tCRCCountingStream::Write(const void* buffer, uint16_t count) {
  inner_->Write(buffer, count);
  crc_ = core::UpDateCRC(crc_, buffer, count);
}

tCryptoStream::tCryptoStream(core::tStream* inner, std::string_view key, bool writable)
    : inner_(inner), writable_(writable), work_(engine::kCipherPageSize) {
  engine::amPreparePswd(key_, key);
  ResetOffsetPosition();
}

// The position is taken before the read, which moves it. The cipher works by the offset from
// origin_ and not by the place in the volume, because a pack moves enciphered bytes to another
// start without deciphering them.
void tCryptoStream::Read(void* buffer, uint16_t count) {
  const int32_t at = inner_->GetPos();
  inner_->Read(buffer, count);
  engine::CryptStreamData(buffer, static_cast<uint32_t>(at - origin_), count, &key_);
}

void tCryptoStream::Truncate() {
  if (!writable_) RaiseException(core::stWriteError, 0);
  inner_->Truncate();
}

void tCryptoStream::Write(const void* buffer, uint16_t count) {
  if (!writable_) RaiseException(core::stWriteError, 0);
  const auto* in = static_cast<const uint8_t*>(buffer);
  // The caller's buffer is const, so each piece is enciphered in the work page. The offset is
  // asked for anew with every piece, since the write before it moved the inner stream.
  for (uint16_t done = 0; done < count;) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(count - done, work_.size()));
    std::memcpy(work_.data(), in + done, n);
    engine::CryptStreamData(work_.data(), static_cast<uint32_t>(inner_->GetPos() - origin_), n, &key_);
    inner_->Write(work_.data(), n);
    done = static_cast<uint16_t>(done + n);
  }
}

// --- The storage ----------------------------------------------------------------------------------

tBinDataStorage::tBinDataStorage() = default;

// A destructor may not throw, so errors of the last write are lost here. A caller that wants to
// know of them calls Close itself.
tBinDataStorage::~tBinDataStorage() {
  try {
    Close();
  } catch (...) {
  }
}

// Closes what was open, then opens the lock file and reads the sizes once, so that a damaged file
// is found now and not at the first put. With create unset a missing lock file raises. The first
// lock also runs the switch handler, which therefore has to be set before this call.
void tBinDataStorage::Reset(std::string_view lock_name, bool create, bool multi_volume) {
  Close();
  lock_name_ = std::string(lock_name);
  multi_volume_ = multi_volume ? 1 : 0;
  if (!BinDataFileExists(lock_name_)) {
    if (!create) RaiseBin(core::Format("Файл \"%s\" не найден.", C(lock_name_)));
    CreateBinDataLockFile(lock_name_, nullptr);
  }
  lock_stream_ = OpenShared(lock_name_);
  try {
    Locked([&] { ReadVolumeSizesCache(); });
  } catch (...) {
    lock_stream_.reset();
    throw;
  }
}

// Goes on after a failure and raises the collected errors only when everything is released, so a
// storage is closed even if its last write failed.
void tBinDataStorage::Close() {
  std::string errors;
  try {
    DropCaches();
  } catch (const std::exception& e) {
    errors = e.what();
  }
  // Both counts go to zero before the unlock: Unlock refuses to release a storage that virtual
  // mode holds locked, and it keeps volumes open while virtual_ is set.
  virtual_ = 0;
  virtual_locked_ = 0;
  if (lock_count_ > 0) {
    // However deep the locks are nested, one Unlock now does the whole release with its writing of
    // the sizes.
    lock_count_ = 1;
    try {
      Unlock();
    } catch (const std::exception& e) {
      errors += e.what();
    }
  }
  lock_count_ = 0;
  CloseAllStreams();
  lock_stream_.reset();
  if (!errors.empty()) RaiseBin(errors);
}

void tBinDataStorage::CloseAllStreams() {
  // A page cache sits on its volume without owning it, so the caches must go before the volumes.
  for (auto& c : cached_) c.reset();
  for (auto& v : volumes_) v.reset();
}

void tBinDataStorage::DropCaches() {
  for (auto& c : cached_) {
    if (c == nullptr) continue;
    // Taken out of the array before the flush, so that the cache is freed even when the flush
    // raises.
    core::Owned<core::tStream> cache = std::move(c);
    cache->Flush();
  }
}

// Calls nest and each needs a ClearVirtual with the same argument: virtual_ counts all of them,
// virtual_locked_ only those that took the lock.
void tBinDataStorage::SetVirtual(bool without_lock) {
  CheckValid(false);
  if (!without_lock) {
    Lock();
    ++virtual_locked_;
  }
  ++virtual_;
}

void tBinDataStorage::ClearVirtual(bool without_lock) {
  if (virtual_ <= 0) return;
  --virtual_;
  // The cached pages reach the volumes before the lock that guards them goes.
  if (virtual_ == 0) DropCaches();
  if (!without_lock && virtual_locked_ > 0) {
    // Lowered before Unlock, which would otherwise take the lock for one still guarding cached
    // pages and raise.
    --virtual_locked_;
    Unlock();
  }
}

void tBinDataStorage::Remove() {
  Close();
  RemoveBinDataFiles(lock_name_);
}

std::string tBinDataStorage::GetCryptoKey() {
  // Eight characters and a closing zero. The stored key is only the starting value: a handler of
  // the event may overwrite the buffer, and the zero is put back afterwards in case it filled all
  // nine bytes.
  char key[9] = {};
  key_.copy(key, 8);
  core::SendEvent(this, kEvGetCryptoKey, key);
  key[8] = 0;
  return key;
}

void tBinDataStorage::Lock() {
  if (lock_stream_ == nullptr) RaiseBin("Попытка работы с неинициализированным хранилищем.");
  // Only the outermost lock touches the file. The size cache is dropped at that moment, because
  // other stations may have changed the sizes since the last period; inner locks keep what has
  // been read.
  if (lock_count_ == 0) {
    sizes_read_ = 0;
    sizes_changed_ = 0;
    LockBytes(*lock_stream_, 0, kLockFileBytes);
  }
  ++lock_count_;
  // An interrupted switch is settled before this station reads any size or volume. The note
  // has the name its writer gave it: one look at that name, not a search of the folder.
  platform::FileInfo note{};
  // The count is already 1 when the handler runs, so locks it takes on this storage are inner ones
  // and do not start the handler again. If it fails, the lock is given back and the caller gets
  // the error; the note is still there for the next attempt.
  if (lock_count_ == 1 && switch_handler_ &&
      platform::GetEnv().GetFileInfo(core::OsFileName(SwitchNoteName(lock_name_)), &note) == 0) {
    try {
      switch_handler_(*this);
    } catch (...) {
      UnlockQuietly();
      throw;
    }
  }
}

// Puts the sizes on disk while the lock stays held. PackPart and CompleteSwitch need that: the
// note may be deleted only after the new size is safely recorded.
void tBinDataStorage::WriteSizes() {
  WriteVolumeSizesCache();
  for (int n = 0; n < kBinDataVolumes; ++n)
    if (states_[n] != 0 && volumes_[n] != nullptr) volumes_[n]->Flush();
  lock_stream_->Flush();
}

// After this a file can be renamed or deleted by its name. Setting the state to 0 makes the next
// GetVolumeSize lock and check the header again through the new handle.
void tBinDataStorage::CloseVolume(int n) {
  if (n < 0 || n >= kBinDataVolumes) return;
  if (cached_[n] != nullptr) {
    core::Owned<core::tStream> cache = std::move(cached_[n]);
    cache->Flush();
  }
  volumes_[n].reset();
  states_[n] = 0;
}

// Does nothing under a lock or in virtual mode. Otherwise every pointer obtained earlier from
// GetVolumeStream is dead after this call.
void tBinDataStorage::ReleaseIdleVolumes() {
  if (lock_count_ == 0 && virtual_ == 0) CloseAllStreams();
}

void tBinDataStorage::UnlockQuietly() noexcept {
  try {
    Unlock();
  } catch (...) {
  }
}

// The outermost release writes the sizes, flushes, and only then frees the bytes of the lock file.
// An inner release with keep changes nothing but the count; without keep it lets the volume
// headers go and reads the sizes again.
void tBinDataStorage::Unlock(bool keep) {
  if (lock_count_ <= 0) RaiseBin("Попытка снятия блокировки со свободного хранилища бинарных данных.");
  --lock_count_;
  std::string errors;
  // Collects the error and goes on, because a step that fails must not keep the later ones from
  // freeing the locks. Exceptions that may not be swallowed are passed on at once.
  auto keep_error = [&](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      if (!core::RemovableException(e)) throw;
      errors += '\r';
      errors += e.what();
    }
  };
  // Asked before the sizes are written, since that step clears sizes_changed_.
  const bool period_used = sizes_read_ != 0 || sizes_changed_ != 0;
  auto release_headers = [&] {
    for (int n = 0; n < kBinDataVolumes; ++n) {
      if (states_[n] == 0 || volumes_[n] == nullptr) continue;
      keep_error([&] { volumes_[n]->Flush(); });
      keep_error([&] { volumes_[n]->Unlock(0, kEmptyVolumeSize); });
      states_[n] = 0;
    }
  };
  if (lock_count_ == 0 && virtual_locked_ > 0) {
    // The count is put back before raising, so the storage stays locked just as it was and
    // ClearVirtual can still release it.
    ++lock_count_;
    RaiseBin("Попытка снятия блокировки с хранилища с кэшем на запись.");
  }
  if (lock_count_ == 0) {
    keep_error([&] {
      // WriteVolumeSizesCache refuses to run without a lock, though the file range is in fact
      // still held. The count is therefore raised for its duration, and the guard lowers it again
      // even when the write fails.
      ++lock_count_;
      struct Down {
        int32_t& count;
        ~Down() { --count; }
      } down{lock_count_};
      WriteVolumeSizesCache();
    });
    keep_error([&] { lock_stream_->Flush(); });
    keep_error([&] { lock_stream_->Unlock(0, kLockFileBytes); });
    if (period_used) release_headers();
    if (virtual_ == 0) {
      CloseAllStreams();
      states_.fill(0);
    }
  } else if (!keep) {
    release_headers();
    sizes_read_ = 0;
    keep_error([&] { ReadVolumeSizesCache(); });
  }
  if (!errors.empty())
    core::Raise(core::EError("При разблокировке хранилища произошла(-и) ошибка(-и):" + errors));
}

void tBinDataStorage::CheckValid(bool for_writing) {
  if (lock_stream_ == nullptr) RaiseBin("Попытка работы с неинициализированным хранилищем.");
  if (for_writing && fIsReadOnly()) RaiseBin("Попытка записи в хранилище, открытое только для чтения.");
}

void tBinDataStorage::ReadVolumeSizesCache() {
  if (lock_count_ == 0)
    RaiseBin(core::Format("Невозможно получить размеры томов хранилища \"%s\", поскольку оно не "
                          "заблокировано.",
                          C(lock_name_)));
  // At most one read in a lock period. recorded_ keeps the sizes as the file has them, the state
  // RollBackSizes returns to. In states_, 0 means a header not yet looked at, 1 one that is locked
  // and checked, 2 one whose new size is still to be written.
  if (sizes_read_) return;
  ReadVolumeSizesFromLockFile(*lock_stream_, lock_name_, sizes_);
  recorded_ = sizes_;
  states_.fill(0);
  sizes_read_ = 1;
  sizes_changed_ = 0;
}

void tBinDataStorage::WriteVolumeSizesCache() {
  if (lock_count_ == 0)
    RaiseBin(core::Format("Невозможно записать размеры томов хранилища \"%s\", поскольку оно не "
                          "заблокировано.",
                          C(lock_name_)));
  // A period that changed nothing writes nothing, so a reader needs no write access here.
  if (!sizes_changed_) return;
  CheckValid(true);
  try {
    WriteVlumeSizesToLockFile(*lock_stream_, sizes_);
  } catch (const std::exception& e) {
    RollBackSizes();
    core::Raise(core::EConcat(
        e,
        core::EError(core::Format("Не удалось записать размеры тмомов в файл блокировок. Хранилище \"%s\".",
                                  C(lock_name_))),
        0));
  }
  // Each size is held twice, in the lock file and at offset 10 of its volume, and GetVolumeSize
  // compares them. If a header cannot be written, both sides are rolled back, because a volume
  // whose two sizes differ would be refused from then on.
  for (int n = 0; n < kBinDataVolumes; ++n) {
    if (states_[n] != 2) continue;
    try {
      core::tStream* volume = cached_[n] != nullptr ? cached_[n].get() : volumes_[n].get();
      volume->Seek(10);
      volume->WriteU32(sizes_[n]);
    } catch (const std::exception& e) {
      RollBackSizes();
      core::Raise(core::EConcat(
          e, core::EError(core::Format("Не удалось записать размер в том %d. Хранилище \"%s\".", n,
                                       C(lock_name_))),
          0));
    }
    states_[n] = 1;
  }
  recorded_ = sizes_;
  sizes_changed_ = 0;
}

void tBinDataStorage::RollBackSizes() noexcept {
  // What was put since the sizes were read is given up: the lock file gets its sizes back and
  // every volume whose size changed its header and its length, so that the next lock of any
  // station finds the files as they were. Each step is tried even when one before failed.
  try {
    WriteVlumeSizesToLockFile(*lock_stream_, recorded_);
  } catch (...) {
  }
  for (int n = 0; n < kBinDataVolumes; ++n) {
    if (states_[n] == 0 || volumes_[n] == nullptr || sizes_[n] == recorded_[n]) continue;
    // A recorded 0 stands for a volume without data, but its header never says less than the
    // length of an empty volume, the form GetVolumeSize accepts beside a recorded 0.
    const auto size = static_cast<int32_t>(recorded_[n] != 0 ? recorded_[n] : kEmptyVolumeSize);
    try {
      core::tStream* volume = cached_[n] != nullptr ? cached_[n].get() : volumes_[n].get();
      volume->Seek(10);
      volume->WriteU32(static_cast<uint32_t>(size));
      // A page cache would keep what is cut off: its volume keeps its tail, which lies past the
      // recorded size and is taken by the next put.
      if (cached_[n] == nullptr && recorded_[n] < sizes_[n] && volumes_[n]->GetSize() > size) {
        volumes_[n]->Seek(size);
        volumes_[n]->Truncate();
      }
    } catch (...) {
    }
    // The header is still locked but has nothing left to write.
    states_[n] = 1;
  }
  sizes_ = recorded_;
  sizes_changed_ = 0;
}

void tBinDataStorage::LockVolumeHeader(int n) {
  LockBytes(*volumes_[n], 0, kEmptyVolumeSize);
}

// Answers 0 when the volume has neither a recorded size nor a file, and the length of an empty
// volume when a file without data exists. The first question in a lock period locks the header and
// compares it with the lock file; later ones use the cache. An impossible number is left to
// GetVolumeStream, which raises.
uint32_t tBinDataStorage::GetVolumeSize(int n) {
  if (lock_count_ == 0) return Locked([&] { return GetVolumeSize(n); });
  ReadVolumeSizesCache();
  if (n < 0 || n >= kBinDataVolumes) GetVolumeStream(n, 10, false);
  uint32_t size = sizes_[n];
  if (states_[n] == 0 && (size != 0 || volumes_[n] != nullptr || BinDataFileExists(PartName(n)))) {
    GetVolumeStream(n, 10, false);
    // The header itself, never a cached copy of it.
    core::tStream* volume = volumes_[n].get();
    volume->Seek(10);
    // The header is read only under its own lock, which then stays until Unlock or until the
    // volume is closed.
    LockVolumeHeader(n);
    states_[n] = 1;
    const uint32_t header = volume->ReadU32();
    if (!(header == static_cast<uint32_t>(kEmptyVolumeSize) && size == 0) && header != size)
      RaiseBin(SizeMismatch(n, lock_name_, header, size, volume->GetSize()));
    size = header;
  } else if (states_[n] != 0 && size == 0) {
    size = kEmptyVolumeSize;
  }
  return size;
}

// Changes the cache only. The files follow at WriteSizes or at the outermost Unlock. The volume
// must already exist, because it is opened here without leave to create it.
void tBinDataStorage::SetVolumeSize(int n, uint32_t size) {
  if (lock_count_ == 0) return Locked([&] { SetVolumeSize(n, size); });
  ReadVolumeSizesCache();
  GetVolumeStream(n, 10, false);
  sizes_[n] = size;
  if (states_[n] == 0) LockVolumeHeader(n);
  states_[n] = 2;
  sizes_changed_ = 1;
}

// sizes_ is tested beside GetVolumeSize because the latter gives a nonzero answer for a file that
// holds no data. A single-volume storage is asked about volume 0 only.
std::vector<int> tBinDataStorage::GetNonEmptyVolumeNumbers() {
  return Locked([&] {
    std::vector<int> numbers;
    ReadVolumeSizesCache();
    const int last = multi_volume_ ? kBinDataVolumes - 1 : 0;
    for (int n = 0; n <= last; ++n)
      if (GetVolumeSize(n) != 0 && sizes_[n] != 0 && BinDataFileExists(PartName(n))) numbers.push_back(n);
    return numbers;
  });
}

// Looks at every number whatever the kind of storage, testing for the file first, so GetVolumeSize
// is not called for a number without one.
std::vector<int> tBinDataStorage::GetNonEmptyVolumeNumbers1() {
  return Locked([&] {
    std::vector<int> numbers;
    ReadVolumeSizesCache();
    for (int n = 0; n < kBinDataVolumes; ++n)
      if (BinDataFileExists(PartName(n)) && GetVolumeSize(n) != 0 && sizes_[n] != 0) numbers.push_back(n);
    return numbers;
  });
}

void tBinDataStorage::DeleteUnusedVolumes() {
  Locked([&] {
    ReadVolumeSizesCache();
    for (int n = 0; n < kBinDataVolumes; ++n) {
      const std::string name = PartName(n);
      if (sizes_[n] != 0) {
        core::tStream* volume = GetVolumeStream(n, static_cast<int32_t>(sizes_[n]), false);
        // The stream stands at the recorded size, and that is where the cut falls: with 5000
        // recorded and a file of 5200 bytes, the last 200 go. They are the tail of a put that was
        // never recorded.
        if (volume->GetSize() > static_cast<int32_t>(sizes_[n])) volume->Truncate();
      } else if (volumes_[n] != nullptr || core::SFileExistsE(name)) {
        // Our own handle is closed first so that it does not hinder the deletion.
        volumes_[n].reset();
        states_[n] = 0;
        core::DeleteFileE(name);
      }
    }
  });
}

// The storage keeps the stream and the caller only borrows it; the next call for the same volume
// moves its position. A missing file is created only on request and only if the position lies
// inside an empty volume.
core::tStream* tBinDataStorage::GetVolumeStream(int n, int32_t position, bool create) {
  if (n < 0) RaiseBin(core::Format("Неверный номер тома: %d. Хранилище \"%s\".", n, C(lock_name_)));
  // A single-volume storage has volume 0 only: its records cannot name another.
  const int bound = multi_volume_ ? kBinDataVolumes - 1 : 0;
  if (n > bound)
    RaiseBin(core::Format("Невозможно получить том %d хранилища \"%s\". Превышено максимальное число "
                          "томов (%d)",
                          n, C(lock_name_), bound));
  CheckValid(false);
  if (volumes_[n] != nullptr) return Positioned(n, position);
  const std::string name = PartName(n);
  if (!BinDataFileExists(name)) {
    if (!create)
      RaiseBin(core::Format("Невозможно открыть поток на том %d хранилища \"%s\": файл \"%s\" не существует.",
                            n, C(lock_name_), C(name)));
    if (position > kEmptyVolumeSize)
      RaiseBin(core::Format("Невозможно открыть поток на том %d хранилища \"%s\": файл \"%s\" не "
                            "существует. Попытка позиционирования за конец файла: позиция %d, размер %d.",
                            n, C(lock_name_), C(name), position, kEmptyVolumeSize));
    // This handle is closed at the end of the block, before the new file is opened again for
    // sharing and checked like any other.
    core::tDosStream fresh(name, core::kStreamCreateMode);
    fresh.WriteRaw(kBinDataSignature.data(), kBinDataSignature.size());
    fresh.WriteU32(kEmptyVolumeSize);
    fresh.Flush();
  }
  core::Owned<core::tDosStream> stream = OpenShared(name);
  if (!IsBinDataStream(*stream))
    RaiseBin(core::Format("Невоможно получить том %d хранилища \"%s\": Файл \"%s\" не является файлом "
                          "бинарных данных или повреждён.",
                          n, C(lock_name_), C(name)));
  volumes_[n] = std::move(stream);
  return Positioned(n, position);
}

core::tStream* tBinDataStorage::Positioned(int n, int32_t position) {
  // Brings the cache into line with the current mode before use: it is built on the first access
  // in virtual mode and flushed and dropped on the first one after it. All access by position
  // comes through here, so cached and direct access do not mix unnoticed.
  if (fVirtualize() && cached_[n] == nullptr) {
    core::tStream* cache = volumes_[n].get();
    core::BuildStream(cache, kVirtualPages, kVirtualPageSize);
    // Writes go through at once: the volume header is also written past the cache.
    cache->SetStreamMode(cache->GetStreamMode() | core::kVABaseNotOwned | core::kVAWriteThrough);
    cached_[n].reset(cache);
  } else if (!fVirtualize() && cached_[n] != nullptr) {
    core::Owned<core::tStream> cache = std::move(cached_[n]);
    cache->Flush();
  }
  core::tStream* stream = cached_[n] != nullptr ? cached_[n].get() : volumes_[n].get();
  if (stream->GetPos() != position) stream->Seek(position);
  return stream;
}

// Counts the stored bytes behind the header as they lie, still packed and enciphered, which is
// also how the CRC is formed when they are put. May close the volume at the end, so streams taken
// from it earlier must not be used afterwards.
uint32_t tBinDataStorage::CrcOfResource(int n, int32_t start) {
  core::tStream* volume = GetVolumeStream(n, start, false);
  tBinResHeader header;
  GetResourceHeader(*volume, header);
  const uint32_t crc = CRCOfStream(*volume, start + kResourceHeaderSize,
                                   static_cast<int32_t>(header.length) - kResourceHeaderSize);
  ReleaseIdleVolumes();
  return crc;
}

core::Owned<core::tStream> tBinDataStorage::GetReadStream(int n, int32_t start) {
  // No resource can begin at 0, where the signature lies, so volume 0 with start 0 is free to mean
  // "no data".
  if (n == 0 && start == 0) return core::Owned<core::tStream>(new tEmptyStream);
  const std::string key = GetCryptoKey();
  core::tStream* volume = GetVolumeStream(n, start, false);
  // In virtual mode the result reads through the storage's own cached volume. It must not outlive
  // the storage, and two such streams on one volume disturb each other's position.
  if (fVirtualize()) return BuildReadStream(*volume, key);
  // The storage lets its volumes go at its next unlock: the stream, which may live longer,
  // reads through a handle of its own.
  core::Owned<core::tStream> own(OpenShared(PartName(n)).release());
  own->Seek(start);
  core::Owned<core::tStream> data = BuildReadStream(*own, key);
  static_cast<tBinReadStream*>(data.get())->Keep(std::move(own));
  ReleaseIdleVolumes();
  return data;
}

// Takes the first volume with enough room, so volumes fill from 0 upwards and a new file is begun
// only when those before it are too full. The count is the size asked for, without the resource
// header and before packing; that is why Put checks a single volume again after writing.
int tBinDataStorage::GetSuitableVolumeNumber(uint32_t count) {
  const uint32_t limit = multi_volume_ ? kMultiVolumeLimit : kSingleVolumeLimit;
  const char* head = "Ошибка при поиске тома для записи записи %d байт в хранилище \"%s\".\r\n";
  if (count > limit)
    RaiseBin(core::Format(head, static_cast<int>(count), C(lock_name_)) +
             core::Format("Превышен максимальный размер тома (%d).", static_cast<int>(limit)));
  return Locked([&] {
    int found = -1;
    if (!multi_volume_) {
      const uint32_t used = GetVolumeSize(0);
      if (count + used >= kSingleVolumeLimit)
        RaiseBin(core::Format("В однотомном хранилище %s недостаточно свободного места для записи %d "
                              "байт. Занято %d байт.",
                              C(lock_name_), static_cast<int>(count), static_cast<int>(used)));
      found = 0;
    } else {
      // The sum is made in 64 bits, so a nearly full volume cannot wrap round and look empty.
      for (int n = 0; n < kBinDataVolumes && found < 0; ++n)
        if (uint64_t{GetVolumeSize(n)} + count <= kMultiVolumeLimit) found = n;
      if (found < 0)
        RaiseBin(core::Format(head, static_cast<int>(count), C(lock_name_)) +
                 "Не найден том с подходящим объёмом свободного места.");
    }
    return found;
  });
}

void tBinDataStorage::Put(uint32_t choose_by, uint8_t flags, tBinDataAddress& address,
                          const std::function<uint32_t(core::tStream&, int32_t)>& write) {
  // Cleared first, so after a failure the caller holds the address that means "no data".
  address = {};
  Locked([&] {
    CheckValid(true);
    const int n = GetSuitableVolumeNumber(choose_by);
    const uint32_t size = GetVolumeSize(n);
    const auto start = static_cast<int32_t>(size == 0 ? kEmptyVolumeSize : size);
    core::tStream& volume = *GetVolumeStream(n, start, n == 0 || multi_volume_);
    int64_t length = 0;
    uint32_t crc = 0;
    try {
      const uint8_t zero[kResourceHeaderSize] = {};
      // Holds the place of the header, whose length and CRC are known only after the data. With an
      // empty volume of 14 bytes, a 16-byte header and 100 data bytes, the start is 14, the length
      // 116 and the new size 130.
      volume.Write(zero, kResourceHeaderSize);
      crc = write(volume, start);
      length = int64_t{volume.GetPos()} - start;
      // A single volume is addressed by signed 32-bit starts: what passes them is cut off.
      if (!multi_volume_ && start + length > 0x7FFFFFFF)
        RaiseBin(core::Format("В однотомном хранилище %s недостаточно свободного места для записи %d "
                              "байт. Занято %d байт.",
                              C(lock_name_), static_cast<int>(length), start));
      tBinResHeader header{static_cast<uint32_t>(start), static_cast<uint32_t>(length), crc, flags, 0};
      uint8_t bytes[kResourceHeaderSize];
      EncodeResourceHeader(header, bytes);
      volume.Seek(start);
      volume.Write(bytes, kResourceHeaderSize);
    } catch (...) {
      // What the failed put wrote is cut off: it lies past the recorded size in any case.
      try {
        volume.Seek(start);
        volume.Truncate();
      } catch (...) {
      }
      throw;
    }
    // The size is the last thing to change. Until then the new bytes lie behind the recorded end,
    // where the next put simply writes over them.
    SetVolumeSize(n, static_cast<uint32_t>(start + length));
    address = {n, start, static_cast<int32_t>(length), crc};
  });
}

// Reads count bytes from where the source stands. Nothing is written for a count of 0, and the
// address stays zero. The source is checked before the storage is locked, so a short source costs
// no lock.
void tBinDataStorage::PutData(core::tStream* source, int32_t count, tBinDataAddress& address,
                              uint8_t flags) {
  address = {};
  if (count == 0) return;
  if (source == nullptr) RaiseBin("Ошибка при записи бинарных данных. Нет потока для получения данных.");
  const int32_t position = source->GetPos();
  if (count < 0 || int64_t{source->GetSize()} < int64_t{position} + count)
    RaiseBin(core::Format("Ошибка при записи бинарных данных. Невозможно выполнить копирование %d байт "
                          "с позиции %d, потому что размер потока равен %d.",
                          count, position, source->GetSize()));
  Put(static_cast<uint32_t>(count), flags, address, [&](core::tStream& volume, int32_t start) {
    std::vector<core::Owned<core::tStream>> chain;
    tCRCCountingStream* counting = nullptr;
    core::tStream* top = &volume;
    // Data run from the packer through the cipher and the counter to the volume, so the CRC
    // belongs to the bytes as stored. The counter is used only for unpacked data; a packed
    // resource is read back for its CRC below.
    if (!(flags & kBinCompressed)) {
      counting = new tCRCCountingStream(top);
      chain.emplace_back(counting);
      top = counting;
    }
    if (flags & kBinEnciphered) {
      chain.emplace_back(new tCryptoStream(top, GetCryptoKey(), true));
      top = chain.back().get();
    }
    core::TCompressionStream* packer = nullptr;
    if (flags & kBinCompressed) {
      packer = new core::TCompressionStream(core::TCompressionLevel::clMax, false, top);
      chain.emplace_back(packer);
      top = packer;
    }
    std::vector<uint8_t> block(static_cast<size_t>(std::min(count, kCopyBlock)));
    for (int32_t left = count; left > 0;) {
      const uint16_t n = static_cast<uint16_t>(std::min(left, kCopyBlock));
      source->Read(block.data(), n);
      top->Write(block.data(), n);
      left -= n;
    }
    // The packer's last bytes must be in the volume before the end is measured and the CRC is
    // read.
    if (packer != nullptr) packer->Finish();
    if (counting != nullptr) return counting->GetCRC();
    const int32_t end = volume.GetPos();
    const uint32_t crc = CRCOfStream(volume, start + kResourceHeaderSize, end - start - kResourceHeaderSize);
    // Reading the CRC back moves the volume, and Put takes the resource's length from the position
    // it finds, so the end must be restored.
    volume.Seek(end);
    return crc;
  });
}

// Stores a resource taken from elsewhere without unpacking or deciphering it. On entry
// header.length counts the data alone, on return the whole resource: 100 goes in and 116 comes
// back with a 16-byte header. The source must stand on the first data byte.
void tBinDataStorage::PutResource(core::tStream* source, tBinResHeader& header,
                                  tBinDataAddress& address, bool check_crc) {
  address = {};
  if (header.length == 0) return;
  if (source == nullptr) RaiseBin("Ошибка при записи бинарных данных. Нет потока для получения данных.");
  Put(header.length, header.flags, address, [&](core::tStream& volume, int32_t) {
    const uint32_t crc = CopyCountingCRC(volume, *source, static_cast<int32_t>(header.length), 0xFFFFFFFF);
    if (check_crc && crc != header.crc)
      RaiseBin("Ошибка при размещении ресурса в хранилище: неверно указана CRC в заголовке ресурса.");
    return crc;
  });
  header = {static_cast<uint32_t>(address.start), static_cast<uint32_t>(address.length), address.crc,
            header.flags, 0};
  uint8_t bytes[kResourceHeaderSize];
  EncodeResourceHeader(header, bytes);
  header.rcv = bytes[15];
}

void tBinDataStorage::Copy(std::string_view target_lock_name, bool move) {
  const std::string target(target_lock_name);
  // Asked before anything is closed, because the question needs the open lock file.
  const std::vector<int> volumes = GetNonEmptyVolumeNumbers1();
  if (move) {
    Close();
  } else {
    Lock();
    // The copies read the files whole: our own handles may not stand in their way.
    CloseAllStreams();
    // The header locks went with the handles just closed, so no volume may still count as checked.
    states_.fill(0);
  }
  try {
    for (int n : volumes) {
      if (move)
        core::RenameFileE(PartName(n), GetPartName(target, n));
      else
        core::CopyFileE(PartName(n), GetPartName(target, n), false);
    }
    if (move) {
      // The lock file follows its volumes, here as in the copying branch, so a target whose lock
      // file exists already has all its volumes. Reset then opens the storage under its new name.
      core::RenameFileE(lock_name_, target);
      Reset(target, false, multi_volume_ != 0);
    } else {
      sizes_read_ = 0;
      ReadVolumeSizesCache();
      CreateBinDataLockFile(target, &sizes_);
    }
  } catch (...) {
    if (!move) UnlockQuietly();
    throw;
  }
  if (!move) Unlock();
}

// --- A table's binary data -----------------------------------------------------------------------

namespace {

const char* const kStartField = "Нач.Данных";
const char* const kVolumeField = "N файла";
const char* const kSizeField = "Размер";
const char* const kStoredSizeField = "СохрРазмер";
const char* const kCrcField = "CRCресурса";

// The field's type, 0 when the table has no such field.
uint8_t FieldTypeOf(const TSubSchema& table, std::string_view name, int* number = nullptr) {
  const int n = table.FindField(name);
  if (number != nullptr) *number = n;
  // Field numbers begin at 1 while the schema access counts from 0. A missing field still reports
  // its number, which is not positive, and this is why the code below tests numbers such as
  // volume_ > 0 to see whether the field exists.
  if (n <= 0) return 0;
  const tpSchemaField* f = table.GetSchFieldFN(n - 1);
  return f == nullptr ? 0 : f->GetFieldType();
}

}  // namespace

// Start, stored size and CRC must be present as long integers. The volume field may be absent,
// which means a single-volume storage, and so may the field for the original size; if present,
// they must have a suitable type.
bool SubContainsBinData(const TSubSchema& table) {
  const uint8_t volume = FieldTypeOf(table, kVolumeField), size = FieldTypeOf(table, kSizeField);
  return FieldTypeOf(table, kStartField) == ftLongInt && FieldTypeOf(table, kStoredSizeField) == ftLongInt &&
         FieldTypeOf(table, kCrcField) == ftLongInt &&
         (volume == 0 || volume == ftByte || volume == ftWord || volume == ftLongInt) &&
         (size == 0 || size == ftLongInt);
}

tBinDataDef::tBinDataDef(TSubSchema* table) : table_(table) {
  FieldTypeOf(*table, kStartField, &start_);
  FieldTypeOf(*table, kVolumeField, &volume_);
  FieldTypeOf(*table, kSizeField, &size_);
  FieldTypeOf(*table, kStoredSizeField, &stored_size_);
  FieldTypeOf(*table, kCrcField, &crc_);
  // Both handlers point at this object, so it must live as long as the table can send them events,
  // or be removed as a handler first.
  core::InstallEventHandler(table, kEvGetBinDataDef, core::tEventHandler::Of<&tBinDataDef::AnswerDef>(this));
  core::InstallEventHandler(table, kEvCloseSubSchemaHandler,
                            core::tEventHandler::Of<&tBinDataDef::TableClosesHandler>(this));
}

// Hands the object's life to the table, whose closing event then deletes it. An owner of its own,
// such as tTBDSearchRec, must not call this, or the object would be deleted twice.
void tBinDataDef::AttachToTable() {
  core::InstallEventHandler(table_, core::kEvClose, core::tEventHandler::Of<&tBinDataDef::TableGoes>(this));
}

void tBinDataDef::AnswerDef(core::tEventCall& call) {
  *static_cast<tBinDataDef**>(call.Data) = this;
  call.Handled = true;
}

void tBinDataDef::TableClosesHandler(core::tEventCall& call) {
  FreeStorage();
  core::PassEvent(call);
}

void tBinDataDef::TableGoes(core::tEventCall& call) {
  // The other handlers come first: after DisposeObject this object is gone, and no member may be
  // touched.
  core::PassEvent(call);
  tBinDataDef* self = this;
  core::DisposeObject(self);
}

void tBinDataDef::AnswerCryptoKey(core::tEventCall& call) {
  char* key = static_cast<char*>(call.Data);
  const std::string own = table_->GetSubSchCryptoKey();
  // The buffer has nine bytes, the one GetCryptoKey sends. Clearing it all and copying at most
  // eight keeps the closing zero and leaves nothing of a longer earlier value.
  std::fill(key, key + 9, '\0');
  own.copy(key, 8);
  call.Handled = true;
}

void BinData_PrepareSUBD(tASubd* dbms) {
  if (dbms == nullptr || dbms->Schema() == nullptr) return;
  TSchemaDef& def = *dbms->Schema();
  for (int i = 0; i < def.GetSubSchemasNumber(); ++i) {
    TSubSchema* table = def.FindSubSchemaIndex(i);
    // Tables that already answer are passed over, so a repeated call for the same database adds
    // nothing.
    if (table == nullptr || !SubContainsBinData(*table) || GetBinDataDef(table) != nullptr) continue;
    (new tBinDataDef(table))->AttachToTable();
  }
}

// The table itself is asked by an event, and its definition object writes its own address into
// def. Without such a handler the variable stays null, which callers must expect.
tBinDataDef* GetBinDataDef(TSubSchema* table) {
  tBinDataDef* def = nullptr;
  if (table != nullptr) core::SendEvent(table, kEvGetBinDataDef, &def);
  return def;
}

tBinDataDef* GetBinDataDef(tIARecord* record) {
  auto* own = dynamic_cast<tSRecord*>(record);
  // A record that wraps another is asked for the one it owns, since only a tSRecord knows its
  // table.
  if (own == nullptr && record != nullptr) own = dynamic_cast<tSRecord*>(record->GetOwnRec());
  return own != nullptr ? GetBinDataDef(own->Table()) : nullptr;
}

tBinDataDef* GetBinDataDefByName(tASubd* dbms, std::string_view table_name) {
  if (dbms == nullptr) dbms = GetMainSUBD();
  if (dbms == nullptr || dbms->Schema() == nullptr) return nullptr;
  return GetBinDataDef(dbms->Schema()->FindSubSchemaAddr(FoldName(table_name)));
}

core::Owned<core::tStream> GetBinDataStream(tIARecord* record) {
  tBinDataDef* def = GetBinDataDef(record);
  if (def == nullptr) RaiseLogged("Ошибка получения информации о бинарных данных по записи.");
  return def->GetData(record, true);
}

std::string tBinDataDef::FileName() const {
  return ChangeBinDataExt(SubSchFullName(*table_), ".ZVL");
}

core::Owned<tBinDataStorage> tBinDataDef::GetNewStorage() const {
  core::Owned<tBinDataStorage> storage(new tBinDataStorage);
  core::InstallEventHandler(storage.get(), kEvGetCryptoKey,
                            core::tEventHandler::Of<&tBinDataDef::AnswerCryptoKey>(const_cast<tBinDataDef*>(this)));
  // Set before Reset, whose first lock may already find a note. The handlers capture this object,
  // so the storage must not outlive it.
  storage->SetSwitchHandler([this](tBinDataStorage& s) { CompleteSwitch(s); });
  storage->Reset(FileName(), false, volume_ > 0);
  return storage;
}

core::Owned<tTable> tBinDataDef::OpenTable() const {
  tASubd* db = GetOwnDataBase(table_);
  tTable* table = db != nullptr ? db->GetSubTable(table_->GetSubSchemaName()) : nullptr;
  if (table == nullptr) RaiseLogged("tBinDataDef.OpenTable: Не удалось получить СУБД.");
  return core::Owned<tTable>(table);
}

namespace {

// Announces a step of a binary-data pack to whoever stops or pauses processes there.
void SwitchStep(const char* step) {
  if (engine::tMaintenanceStepHook hook = engine::Seams().maintenance_step) hook(step);
}

// The transaction manager counts its time-out in quanta that the engine adds to the clock in
// seconds: this many seconds never run out within a run and never wrap the engine's clock.
constexpr uint32_t kNoTimeOutSeconds = 0x7FFFFFFF;

std::string SwitchFileName(const std::string& volume, const char* mark, int n) {
  return ChangeBinDataExt(volume, core::Format(mark, n));
}

// Whether the volume file holds at `start` the resource a record names: its header in place,
// of the record's stored length and CRC.
bool HoldsResource(core::tStream* volume, int32_t start, int32_t length, bool check_crc, uint32_t crc) {
  if (volume == nullptr || start < kEmptyVolumeSize || length < kResourceHeaderSize ||
      int64_t{start} + length > volume->GetSize())
    return false;
  // A header that is missing or broken means that the resource is not here, which is an answer for
  // CompleteSwitch and not an error.
  try {
    volume->Seek(start);
    tBinResHeader header;
    GetResourceHeader(*volume, header);
    return header.start == static_cast<uint32_t>(start) && header.length == static_cast<uint32_t>(length) &&
           (!check_crc || header.crc == crc);
  } catch (const core::Exception&) {
    return false;
  }
}

// The size a volume's own header holds, 0 when it cannot be read.
uint32_t HeaderSize(const std::string& name) {
  // The answer 0 also has a meaning of its own: PackPart writes 0 into a new volume, and it stays
  // there until the size is recorded.
  if (!core::SFileExistsE(name)) return 0;
  core::Owned<core::tDosStream> stream = OpenShared(name);
  if (stream->GetSize() < kEmptyVolumeSize) return 0;
  stream->Seek(kBinDataSignatureSize);
  return stream->ReadU32();
}

}  // namespace

void tBinDataDef::CompleteSwitch(tBinDataStorage& storage) const {
  tSwitchNote note;
  // Read under the lock only: a note that is gone means the switch is settled.
  if (!ReadSwitchNote(storage.LockFileName(), note)) return;
  const int n = note.volume;
  const std::string z = storage.PartName(n);
  const std::string bak = SwitchFileName(z, ".$%.2x", n), fresh = SwitchFileName(z, ".~%.2x", n);
  // Our own handle would hinder the renames below.
  storage.CloseVolume(n);
  // Asked by exact name. BinDataFileExists would rename the backup into place and so destroy the
  // very evidence the decision rests on.
  const bool has_z = core::SFileExistsE(z), has_bak = core::SFileExistsE(bak), has_fresh = core::SFileExistsE(fresh);
  // Where the old and the new contents lie: the new one is renamed in place only after the
  // old one went to its backup name.
  const std::string new_at = has_fresh ? fresh : has_bak && has_z ? z : "";
  // With both new and old present there are three stages: fresh and z before the first rename,
  // fresh and bak between the renames, z and bak after both. A lone z leaves both names empty;
  // nothing is then moved and only the note goes.
  const std::string old_at = has_fresh ? (has_z ? z : has_bak ? bak : "") : has_bak ? bak : "";
  bool committed = false;
  if (!new_at.empty() && !old_at.empty()) {
    // The transaction's outcome as the records have it: the noted record by its number, its
    // start old or new; when it is gone or holds neither, the records of the volume decide.
    core::Owned<tTable> table = OpenTable();
    auto* zn = dynamic_cast<TAZnTable*>(table.get());
    bool decided = false;
    if (note.record > 0 && zn != nullptr) {
      const int32_t row = zn->ConvFizToPoz(note.record);
      // The conversion gives a row counted from 0, while ItemGet counts from 1.
      if (row >= 0 && table->ItemGet(row + 1) >= 0) {
        tIARecord& r = *table->Rec();
        const int32_t start = r.GetAsIntegerByNumber(start_);
        // If the note says start 900 became 14, a record now at 14 proves the commit and one still
        // at 900 proves the rollback. Any other start means the record has changed since, and the
        // scan below decides.
        if (VolumeOf(r) == n && start == note.new_start) decided = committed = true;
        else if (VolumeOf(r) == n && start == note.old_start) decided = true;
      }
    }
    if (!decided) {
      // Records that fit one side only tell; those that fit both did not move, and one that
      // fits neither is damaged whichever side stays.
      core::Owned<core::tDosStream> old_volume = OpenShared(old_at), new_volume = OpenShared(new_at);
      int32_t old_only = 0, new_only = 0;
      const int32_t count = table->tItemNum();
      for (int32_t i = 1; i <= count; ++i) {
        if (table->ItemGet(i) < 0) continue;
        tIARecord& r = *table->Rec();
        const int32_t length = r.GetAsIntegerByNumber(stored_size_);
        if (VolumeOf(r) != n || length == 0) continue;
        const int32_t start = r.GetAsIntegerByNumber(start_);
        const auto crc = crc_ > 0 ? static_cast<uint32_t>(r.GetAsIntegerByNumber(crc_)) : 0;
        const bool in_old = HoldsResource(old_volume.get(), start, length, crc_ > 0, crc);
        const bool in_new = HoldsResource(new_volume.get(), start, length, crc_ > 0, crc);
        if (in_old != in_new) ++(in_old ? old_only : new_only);
      }
      // Raised before any file is moved or deleted. The note stays as well, so nothing is lost and
      // each later lock meets the same refusal until the table is put right.
      if (old_only > 0 && new_only > 0)
        RaiseBin(core::Format("Не удалось завершить переключение тома %d хранилища бинарных данных \"%s\": "
                              "одни записи таблицы ссылаются на старый том, другие -- на новый.",
                              n, C(storage.LockFileName())));
      // With no record telling, the side already in place stays.
      committed = new_only > 0 || (old_only == 0 && new_at == z);
    }
  } else {
    // One side only is left: the switch went that way.
    committed = old_at.empty() && !new_at.empty();
  }
  if (committed) {
    // The same two renames as in PackPart, picked up wherever they stopped.
    if (has_fresh) {
      if (has_z) {
        if (has_bak) core::DeleteFileE(bak);
        core::RenameFileE(z, bak);
      }
      core::RenameFileE(fresh, z);
    }
    // A new volume's header says 0 until its size is recorded; once recorded, stations may
    // have put past it, and the size is never set back.
    if (HeaderSize(z) == 0) {
      // Recorded and written out before the note is deleted below; an interruption in between
      // leads to the same check once more.
      storage.SetVolumeSize(n, note.new_size);
      storage.WriteSizes();
      storage.CloseVolume(n);
    }
  } else {
    // A backup found here belongs to this switch, because PackPart deletes any older one before it
    // writes the note. So z, if it exists beside the backup, is the new volume and can go.
    if (has_bak) {
      if (core::SFileExistsE(z)) core::DeleteFileE(z);
      core::RenameFileE(bak, z);
    }
  }
  if (core::SFileExistsE(fresh)) core::DeleteFileE(fresh);
  if (core::SFileExistsE(bak)) {
    try {
      core::DeleteFileE(bak);
    } catch (const core::Exception&) {
      // A reader may still hold the old volume; the next switch deletes it.
    }
  }
  // The note goes last: until then an interruption only means that all this runs again.
  core::DeleteFileE(SwitchNoteName(storage.LockFileName()));
}

void tBinDataDef::GetDesiredVolumeSizes(tTable& table, tVolumeSizes& sizes) {
  // The size each volume would have if it held just what the records name. Stored lengths of 116
  // and 216 in one volume give 14 + 116 + 216 = 346. A volume that no record names stays 0.
  sizes.fill(0);
  const int32_t count = table.tItemNum();
  for (int32_t i = 1; i <= count; ++i) {
    if (table.ItemGet(i) < 0) continue;
    tIARecord& r = *table.Rec();
    const int32_t stored = r.GetAsIntegerByNumber(stored_size_);
    if (stored == 0) continue;
    const int32_t volume = VolumeOf(r);
    if (volume < 0 || volume >= kBinDataVolumes)
      RaiseLogged(core::Format("В таблице \"%s\" есть ссылка на запись в томе с номером %d. Допустимыми "
                               "являются номера с 0 по %d.",
                               std::string(table_->GetSubSchemaName()).c_str(), volume, kBinDataVolumes - 1));
    if (sizes[volume] == 0) sizes[volume] = kEmptyVolumeSize;
    sizes[volume] += static_cast<uint32_t>(stored);
  }
}

int16_t tBinDataDef::StartPackTransaction() const {
  ClearTrans();
  AddTransSub(GetOwnDataBase(table_), table_->GetSubSchemaName());
  // The limit is given in quanta, so the seconds are divided by the quantum: a quantum of 5 gives
  // 429496729. The maximum with 1 guards the division when the quantum is configured as 0.
  SetTransTimeOut(kNoTimeOutSeconds / std::max<uint32_t>(1, CurrentNetValues().trans_kvant));
  int16_t level = 0;
  StartTransaction(level);
  return level;
}

void tBinDataDef::PackBinData() {
  RenameZdt(true, *table_);
  // Our own storage is closed first, so that its open volumes do not stand in the way of the
  // renames.
  FreeStorage();
  tASubd* db = GetOwnDataBase(table_);
  if (db == nullptr) RaiseLogged("Ошибка упаковки бинарных данных. Не найдена СУБД");
  const std::string lock_name = FileName();
  if (!BinDataFileExists(lock_name))
    RaiseBin(core::Format("Ошибка упаковки бинарных данных. Файл блокировок \"%s\" хранилища не найден.",
                          C(lock_name)));
  core::Owned<tBinDataStorage> storage = GetNewStorage();
  tVolumeSizes desired{}, checked{};
  std::vector<int> listed;
  bool empty = false;
  {
    // A first look, outside any transaction: which volumes are worth packing.
    core::Owned<tTable> table = OpenTable();
    storage->Lock();
    try {
      GetDesiredVolumeSizes(*table, desired);
      empty = std::all_of(desired.begin(), desired.end(), [](uint32_t size) { return size == 0; });
      for (int n = 0; n < kBinDataVolumes; ++n) {
        if (empty) {
          // When no record names any data, all volumes are to be emptied, so the present size of
          // each is remembered for the comparison in EmptyStorage.
          if (n == 0 || volume_ > 0) checked[n] = storage->GetVolumeSize(n);
          continue;
        }
        if (desired[n] == 0) continue;
        if (n != 0 && volume_ <= 0)
          RaiseLogged("Функция GetFileSizes вернула ошибочный результат для таблицы, в которой нет поля "
                      "\"N файла\".");
        const std::string name = storage->PartName(n);
        if (!BinDataFileExists(name))
          RaiseLogged(core::Format("Ошибка упаковки бинарных данных. Нет файла \"%s\".", C(name)));
        if (!IsBinDataFile(name))
          RaiseLogged(core::Format("Ошибка упаковки бинарных данных. Некорректный заголовок тома \"%s\".", C(name)));
        const int32_t length = core::FileGetSize(name);
        if (length < static_cast<int32_t>(desired[n]))
          RaiseLogged(core::Format("Ошибка упаковки бинарных данных. Неверный размер тома \"%s\".", C(name)));
        // A volume is worth packing only if it is longer than its records need, say 500 bytes for
        // 346. Its recorded size is kept so that PackPart can tell what was put after this look.
        if (length > static_cast<int32_t>(desired[n])) {
          listed.push_back(n);
          checked[n] = storage->GetVolumeSize(n);
        }
      }
    } catch (...) {
      storage->UnlockQuietly();
      throw;
    }
    storage->Unlock();
  }
  if (empty) {
    SwitchStep("bin-data volumes checked");
    EmptyStorage(*storage, checked);
    return;
  }
  if (listed.empty()) return;
  SwitchStep("bin-data volumes checked");
  for (int n : listed) PackPart(n, checked[n], *storage);
  storage->DeleteUnusedVolumes();
}

void tBinDataDef::EmptyStorage(tBinDataStorage& storage, const tVolumeSizes& checked) {
  // The transaction begins before the storage lock and is committed after the unlock; PackPart
  // also takes them in this order, which keeps two packs from waiting for each other.
  const int16_t level = StartPackTransaction();
  try {
    storage.Lock();
    try {
      core::Owned<tTable> table = OpenTable();
      tVolumeSizes desired{};
      GetDesiredVolumeSizes(*table, desired);
      bool unchanged = std::all_of(desired.begin(), desired.end(), [](uint32_t size) { return size == 0; });
      for (int n = 0; n < kBinDataVolumes && unchanged; ++n)
        if (n == 0 || volume_ > 0) unchanged = storage.GetVolumeSize(n) == checked[n];
      // Data put since the look belong to somebody: the volumes stay for the next pack.
      if (unchanged) {
        for (int n = 0; n < kBinDataVolumes; ++n)
          if ((n == 0 || volume_ > 0) && checked[n] != 0) storage.SetVolumeSize(n, 0);
        // The zeros reach the disk before the files go, and DeleteUnusedVolumes goes by them. In
        // the other order an interruption would leave sizes recorded for volumes that no longer
        // exist.
        storage.WriteSizes();
        storage.DeleteUnusedVolumes();
      }
    } catch (...) {
      storage.UnlockQuietly();
      throw;
    }
    storage.Unlock();
  } catch (...) {
    try {
      // An error of the rollback itself is dropped, so that the caller sees the one that caused
      // it.
      RollBack();
    } catch (...) {
    }
    throw;
  }
  Commit(level, true);
}

// Returns true when the volume was replaced and false when data without a record were found and
// the volume was left alone. On an exception the transaction is rolled back and the files are put
// back, or the note is left to finish that.
bool tBinDataDef::PackPart(int n, uint32_t checked, tBinDataStorage& storage) {
  if (start_ <= 0)
    RaiseLogged("Ошибка при упаковке тома бинарных данных. Неверное начало элемента данных.");
  if (stored_size_ <= 0)
    RaiseLogged("Ошибка при упаковке тома бинарных данных. Неверный размер элемента данных.");
  const std::string z = storage.PartName(n);
  const std::string bak = SwitchFileName(z, ".$%.2x", n), fresh = SwitchFileName(z, ".~%.2x", n);
  const std::string note_name = SwitchNoteName(storage.LockFileName());
  // No station can store a record of the table from here to the commit, and none can put
  // data while the lock is held: the records taken below are all there are.
  const int16_t level = StartPackTransaction();
  bool locked = false, old_away = false, new_in = false, noted = false;
  tSwitchNote note{n, 0, 0, 0, 0};
  try {
    storage.Lock();
    locked = true;
    SwitchStep("bin-data transaction started");
    core::Owned<tTable> table = OpenTable();
    auto* zn = dynamic_cast<TAZnTable*>(table.get());
    struct Taken {
      int32_t position, number, start, length;
      uint32_t crc;
    };
    std::vector<Taken> records;
    const int32_t count = table->tItemNum();
    for (int32_t i = 1; i <= count; ++i) {
      if (zn != nullptr) zn->tGotoNum(i);
      // The lasting record number goes into the note, since a position can mean another record by
      // the time the note is read. CompleteSwitch turns it back into a position.
      const int32_t number = zn != nullptr ? zn->ConvPosToFiz() : 0;
      if (table->ItemGet(i) < 0) continue;
      tIARecord& r = *table->Rec();
      const int32_t length = r.GetAsIntegerByNumber(stored_size_);
      if (VolumeOf(r) != n || length == 0) continue;
      records.push_back({i, number, r.GetAsIntegerByNumber(start_), length,
                         crc_ > 0 ? static_cast<uint32_t>(r.GetAsIntegerByNumber(crc_)) : 0});
    }
    // What was put since the volume was looked at must belong to a record taken here: a
    // station that put data and stores its record later keeps the volume as it is.
    const uint32_t recorded = storage.GetVolumeSize(n);
    // A volume smaller than at the first look has been changed by someone else meanwhile, and the
    // list of what to keep can no longer be trusted to match it.
    bool accounted = recorded >= checked;
    if (accounted && recorded > checked) {
      core::tStream& volume = *storage.GetVolumeStream(n, static_cast<int32_t>(checked), false);
      // Walks from header to header over the new part. With 500 seen before and 732 recorded now,
      // resources of 116 bytes at 500 and 616 must both be the start of a taken record. A length
      // below the header's own size ends the walk, which could otherwise stay on one spot for
      // ever.
      for (uint32_t at = checked; accounted && at < recorded;) {
        volume.Seek(static_cast<int32_t>(at));
        tBinResHeader header;
        GetResourceHeader(volume, header);
        accounted = header.length >= static_cast<uint32_t>(kResourceHeaderSize) &&
                    std::any_of(records.begin(), records.end(), [&](const Taken& m) {
                      return m.start == static_cast<int32_t>(at);
                    });
        at += header.length;
      }
    }
    storage.CloseVolume(n);
    if (!accounted) {
      // Cleared before the call, so that the handler below does not unlock a second time if Unlock
      // raises.
      locked = false;
      storage.Unlock();
      RollBack();
      return false;
    }
    {
      core::Owned<core::tDosStream> old = OpenShared(z);
      core::Owned<core::tDosStream> neu(new core::tDosStream(fresh, core::kStreamCreateMode));
      neu->WriteRaw(kBinDataSignature.data(), kBinDataSignature.size());
      // The size stays 0 until after the commit; CompleteSwitch reads it as "size not yet
      // recorded".
      neu->WriteU32(0);
      for (const Taken& m : records) {
        if (m.start < 0 || m.start > old->GetSize())
          RaiseBin("Ошибка при упаковке бинарных данных. Некорректное значение поля \"Нач.Данных\" в таблице.");
        old->Seek(m.start);
        tBinResHeader header;
        GetResourceHeader(*old, header);
        // Resources are laid one behind another in table order: the first starts at 14, and after
        // a length of 116 the next starts at 130. Only the start in the header changes; the data
        // are copied as they are, so their CRC must still equal the one in the record.
        const int32_t new_start = neu->GetPos();
        header.start = static_cast<uint32_t>(new_start);
        uint8_t bytes[kResourceHeaderSize];
        EncodeResourceHeader(header, bytes);
        neu->Write(bytes, kResourceHeaderSize);
        const uint32_t crc = CopyCountingCRC(*neu, *old, static_cast<int32_t>(header.length) - kResourceHeaderSize,
                                             0xFFFFFFFF);
        if (crc_ > 0 && crc != m.crc)
          RaiseBin(core::Format("Ошибка при упаковке бинарных данных. CRC ресурса (%sначало даных: %d, значение: "
                                "%d) не совпадает с CRC в подсхеме (значение: %d).",
                                volume_ > 0 ? core::Format("номер файла: %d, ", n).c_str() : "", new_start,
                                static_cast<int32_t>(header.crc), static_cast<int32_t>(m.crc)));
        tSimTable* change = table->CreateChangeTab(m.position);
        core::Owned<tSimTable> change_owner(change);
        change->Rec()->SetAsIntegerByNumber(start_, new_start);
        change->Rec()->SetAsIntegerByNumber(stored_size_, static_cast<int32_t>(header.length));
        // The record's new start belongs to the open transaction, so a rollback takes it back
        // together with the rest.
        table->EditSimDomain(change, m.position);
        // Notes the first record that really moved, because only such a record can show later
        // whether the commit took place. If none moved, the number stays 0 and CompleteSwitch
        // looks through the whole volume.
        if (note.record == 0 && new_start != m.start) note = {n, 0, m.number, m.start, new_start};
      }
      note.new_size = static_cast<uint32_t>(neu->GetSize());
      neu->Flush();
    }
    // A backup left by an earlier switch that could not delete it.
    if (core::SFileExistsE(bak)) core::DeleteFileE(bak);
    // Written when the new volume is complete and flushed but before the first rename. From here
    // on an interruption at any point can be settled from the files, the note and the records.
    WriteSwitchNote(storage.LockFileName(), note);
    noted = true;
    SwitchStep("bin-data note written");
    auto move_file = [](const std::string& from, const std::string& to) {
      try {
        core::RenameFileE(from, to);
      } catch (const core::Exception&) {
        RaiseLogged(core::Format("Ошибка при упаковке тома бинарных данных. Ошибка переименования файла \"%s\" "
                                 "в \"%s\".",
                                 C(from), C(to)));
      }
    };
    move_file(z, bak);
    old_away = true;
    SwitchStep("bin-data old volume renamed");
    move_file(fresh, z);
    new_in = true;
    SwitchStep("bin-data new volume renamed");
    // Commits only after the new volume is in place, so the records never point to starts in a
    // file that is still under its temporary name.
    Commit(level, true);
  } catch (...) {
    // Also when the layer rolled back already: the level is closed so.
    try {
      RollBack();
    } catch (...) {
    }
    // The old volume back in place; the note goes only when everything is as before, else it
    // lets the next access finish the undoing.
    bool restored = true;
    auto undo = [&](auto&& step) {
      try {
        step();
      } catch (...) {
        restored = false;
      }
    };
    // The flags tell how far the swap came, and the steps are undone in reverse. The backup
    // returns only if the new volume could be removed, since both want the same name.
    if (new_in) undo([&] { core::DeleteFileE(z); });
    if (old_away && restored) undo([&] { core::RenameFileE(bak, z); });
    if (core::SFileExistsE(fresh)) undo([&] { core::DeleteFileE(fresh); });
    if (noted && restored) undo([&] { core::DeleteFileE(note_name); });
    if (locked) storage.UnlockQuietly();
    throw;
  }
  // Committed: the pack is done whatever follows. The size, the backup and the note are
  // settled before the lock goes; what fails here is left to the note for the next access.
  SwitchStep("bin-data committed");
  try {
    // Opens the new volume under the usual name and replaces the 0 in its header. If this fails,
    // the note is still there and CompleteSwitch finds the 0.
    storage.SetVolumeSize(n, note.new_size);
    storage.WriteSizes();
    storage.CloseVolume(n);
    SwitchStep("bin-data size recorded");
    try {
      core::DeleteFileE(bak);
    } catch (const core::Exception&) {
      // A reader still holds the old volume: the next switch deletes it.
    }
    core::DeleteFileE(note_name);
  } catch (const core::Exception&) {
  }
  storage.UnlockQuietly();
  return true;
}

tBinDataStorage& tBinDataDef::GetStorage() {
  // Opened at the first use and kept; FreeStorage lets it go when the table closes or a pack
  // begins.
  if (storage_ == nullptr) storage_ = GetNewStorage();
  return *storage_;
}

void tBinDataDef::CheckRecord(tIARecord* record, const char* routine) const {
  // Field numbers belong to one table's schema. Used on a record of another table they would read
  // or overwrite unrelated fields, hence the check before any of them is used.
  auto* own = dynamic_cast<tSRecord*>(record);
  if (own == nullptr && record != nullptr) own = dynamic_cast<tSRecord*>(record->GetOwnRec());
  if (own == nullptr || own->Table() != table_)
    RaiseLogged(core::Format("%s: вызов для записи по другой таблице.", routine));
}

void tBinDataDef::RaiseDamaged(tIARecord& record) const {
  std::string message = core::Format("Бинарные данные повреждены. Таблица: \"%s\".",
                                     std::string(table_->GetSubSchemaName()).c_str());
  try {
    for (int n = 1; n <= record.FieldNum(); ++n) {
      // Only the first field with this bit is considered. Its trimmed value is added to the
      // message to show which record is meant; if it is blank, the plain message stays.
      if ((record.FieldSpecific(n) & 0x8000) == 0) continue;
      std::string value = record.FieldToStr(n);
      const size_t first = value.find_first_not_of(' ');
      value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(' ') - first + 1);
      if (!value.empty())
        message = core::Format("Бинарные данные повреждены. Таблица: \"%s\". %s: %s.",
                               std::string(table_->GetSubSchemaName()).c_str(), record.FieldName(n).c_str(),
                               value.c_str());
      break;
    }
  } catch (const std::exception&) {
  }
  // Reached even if building the longer text failed: trouble with a field must not hide the report
  // of the damage.
  core::Raise(core::ELog(EBinDataError(message), 3));
}

// Buffered, the data are read whole into memory and checked on the way. Otherwise the stored bytes
// are checked first in a pass of their own, and the caller gets a stream that reads from the
// volume. In both cases a record without data gives an empty stream.
core::Owned<core::tStream> tBinDataDef::GetData(tIARecord* record, bool buffered) {
  CheckRecord(record, "GetData");
  const int32_t volume = volume_ > 0 ? record->GetAsIntegerByNumber(volume_) : 0;
  const int32_t start = record->GetAsIntegerByNumber(start_);
  if (volume == 0 && start == 0) return core::Owned<core::tStream>(new tEmptyStream);
  tBinDataStorage& storage = GetStorage();
  // The volume is let go when the read is done: a file held open cannot be renamed by a pack.
  struct Release {
    tBinDataStorage& storage;
    ~Release() { storage.ReleaseIdleVolumes(); }
  } release{storage};
  // Declared after the guard, as is the counting stream, so the volume is let go only when nothing
  // reads through it any more.
  core::tStream* stream = storage.GetVolumeStream(volume, start, false);
  const bool has_crc = crc_ > 0;
  const auto expected = has_crc ? static_cast<uint32_t>(record->GetAsIntegerByNumber(crc_)) : 0;
  if (!buffered) {
    if (has_crc && storage.CrcOfResource(volume, start) != expected) RaiseDamaged(*record);
    return storage.GetReadStream(volume, start);
  }
  tCRCCountingStream counting(stream);
  core::Owned<core::tStream> copy(new core::tRamStream(2, kCopyBlock));
  try {
    core::Owned<core::tStream> data = BuildReadStream(counting, storage.GetCryptoKey());
    // Building the chain read the resource header through the counter. The stored CRC covers only
    // the data behind the header, so counting starts afresh.
    counting.ResetCRC();
    const int32_t size = data->GetSize();
    std::vector<uint8_t> block(static_cast<size_t>(std::clamp(size, 0, kCopyBlock)));
    for (int32_t left = size; left > 0;) {
      const uint16_t n = static_cast<uint16_t>(std::min(left, kCopyBlock));
      data->Read(block.data(), n);
      copy->Write(block.data(), n);
      left -= n;
    }
  } catch (const core::EDecompressionException&) {
    // Data that cannot be unpacked are reported as damage to this record, with its table named,
    // instead of as an error of the unpacking stream.
    RaiseDamaged(*record);
  }
  // The counter saw the bytes the chain happened to read. If its CRC differs, a straight pass over
  // the stored range decides, so an error is raised only when the stored bytes themselves do not
  // match.
  if (has_crc && counting.GetCRC() != expected && storage.CrcOfResource(volume, start) != expected)
    RaiseDamaged(*record);
  copy->Seek(0);
  return copy;
}

// Fills only the record in memory; the caller must still store it. The data are already in the
// volume by then, and a pack drops them if no record names them. A count of 0 writes zeros into
// the address fields, which GetData reads as "no data".
void tBinDataDef::PutData(core::tStream* stream, int32_t count, bool compress, tIARecord* record) {
  CheckRecord(record, "tBinDataDef.PutData");
  const uint8_t flags = static_cast<uint8_t>((compress ? kBinCompressed : 0) |
                                             (table_->GetSubSchCryptoKey().empty() ? 0 : kBinEnciphered));
  tBinDataStorage& storage = GetStorage();
  storage.SetCryptoKey(table_->GetSubSchCryptoKey());
  tBinDataAddress address;
  storage.PutData(stream, count, address, flags);
  if (volume_ <= 0 && address.volume != 0)
    RaiseBin(core::Format("Внутренняя ошибка записи бинарных данных. Запись данных в том %d для "
                          "однотомных бинарных данных. Таблица: \"%s\".",
                          address.volume, std::string(table_->GetSubSchemaName()).c_str()));
  record->SetAsIntegerByNumber(start_, address.start);
  record->SetAsIntegerByNumber(stored_size_, address.length);
  record->SetAsIntegerByNumber(crc_, static_cast<int32_t>(address.crc));
  if (volume_ > 0) record->SetAsIntegerByNumber(volume_, address.volume);
  // This field takes the original length, while the stored size above counts the resource as it
  // lies, with its header and after any packing.
  if (size_ > 0) record->SetAsIntegerByNumber(size_, count);
}

// --- Searching stored data ---------------------------------------------------------------------

tTBDSearchRec::tTBDSearchRec(TSubSchema* table, int32_t user, Test test)
    : user_(user), test_(std::move(test)), buffer_(kWindow) {
  if (table == nullptr) RaiseLogged("tTBDSearchRec.Create: обязательный параметр-таблица не определён.");
  if (!SubContainsBinData(*table))
    RaiseLogged(core::Format("Не удалось получить описание бинарных данных для таблицы \"%s\".",
                             std::string(table->GetSubSchemaName()).c_str()));
  // This definition is the search's own and is not attached to the table. The storage built from
  // it calls back into it, so the definition must live longer.
  def_.reset(new tBinDataDef(table));
  storage_ = def_->GetNewStorage();
  // Virtual mode without a lock: volumes and their pages stay open from record to record, and
  // other stations are not shut out during a long search.
  storage_->SetVirtual(true);
}

int tTBDSearchRec::TestBinData(tIARecord* record) {
  tIARecord& r = *record;
  const int32_t volume = def_->VolumeField() > 0 ? r.GetAsIntegerByNumber(def_->VolumeField()) : 0;
  const int32_t start = r.GetAsIntegerByNumber(def_->StartField());
  if (r.GetAsIntegerByNumber(def_->StoredSizeField()) == 0 || (volume == 0 && start == 0)) return 0;
  core::Owned<core::tStream> data = storage_->GetReadStream(volume, start);
  int32_t left = data->GetSize(), carried = 0;
  while (left > 0) {
    // Each pass fills the window behind what was carried over. The carried part is always shorter
    // than the window, since the search below puts the tail at 3 or later, so every pass reads at
    // least one byte.
    const int32_t n = std::min(left, kWindow - carried);
    data->ReadRaw(buffer_.data() + carried, static_cast<size_t>(n));
    left -= n;
    const int32_t count = carried + n;
    int32_t tail = count;
    // Looks backwards for the last line end, so that an unfinished line is tested again together
    // with its continuation. With 1000 bytes and the last pair at 950, the tail is 952 and 48
    // bytes are carried. Without a line end nothing is carried, and a line longer than the window
    // is tested in pieces.
    for (int32_t at = count - 2; at >= 1; --at)
      if (buffer_[static_cast<size_t>(at)] == '\r' && buffer_[static_cast<size_t>(at) + 1] == '\n') {
        tail = at + 2;
        break;
      }
    if (test_(user_, buffer_.data(), count) > 0) return 1;
    carried = count - tail;
    std::memmove(buffer_.data(), buffer_.data() + tail, static_cast<size_t>(carried));
  }
  return 0;
}

}  // namespace dblayer

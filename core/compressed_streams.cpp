// Deflate blocks on object streams: the block header, packing with its CRCs and optional
// enciphering, unpacking with the header check, and the CRC routines.
#include "core/compressed_streams.h"

#include "core/coding.h"
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/crc32.h"
#include "core/format.h"
#include "core/log_hook.h"

namespace core {

// Packs data into a block on a base stream and unpacks it again. A block is a fixed-size header
// followed by deflate data, both optionally enciphered. The writer reserves the header, sends
// packed pieces through a buffer while it gathers sizes and CRCs, and fills the header in at
// Finish, so the base must allow seeking back. The reader loads and checks the header on first
// need, then inflates piece by piece. Both remember their own place in the base, which other code
// may move between calls.
VT_DEFINE_CLASS(TCustomZlibStream, tStream, 0)
VT_DEFINE_CLASS(TCompressionStream, TCustomZlibStream, 0)
VT_DEFINE_CLASS(TDecompressionStream, TCustomZlibStream, 0)

namespace {

// Indexed by TCompressionLevel, so the order must follow that type; -1 is zlib's own default
// level.
constexpr int kZlibLevels[] = {0, 1, -1, 9};
// Has to be a multiple of the cipher block, since CheckPackedCRC deciphers whole pieces without
// rounding.
constexpr int kCheckPiece = 4096;
constexpr uint32_t kStateComplete = 1;

tZlibCipherSetting& CipherSetting() {
  static tZlibCipherSetting setting;
  return setting;
}

// With a block size of 8, 13 gives (13 + 7) / 8 * 8 = 16, and 16 stays 16.
int32_t RoundUp8(int32_t n) {
  return (n + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
}

}  // namespace

void crcAssign(uint32_t& crc) {
  crc = 0xFFFFFFFF;
}

uint32_t crcOfArray(const void* data, uint32_t length, uint32_t crc) {
  return UpDateCRC(crc, data, length);
}

// Set this before opening a stream and leave it while the stream is in use: CheckPackedCRC builds
// a new cipher from the current setting, which must match the one the block was written with.
void SetZlibCipherSetting(const tZlibCipherSetting& setting) {
  CipherSetting() = setting;
}

const tZlibCipherSetting& ZlibCipherSetting() {
  return CipherSetting();
}

// tZlibHeader ------------------------------------------------------------------------------

void tZlibHeader::Encode(uint8_t (&bytes)[kZlibHeaderSize]) const {
  PutU32(bytes + 0, State);
  PutU32(bytes + 4, static_cast<uint32_t>(Size));
  PutU32(bytes + 8, DataCRC);
  PutU32(bytes + 12, static_cast<uint32_t>(PackedSize));
  PutU32(bytes + 16, PackedCRC);
  PutU32(bytes + 20, HeaderCRC);
}

void tZlibHeader::Decode(const uint8_t (&bytes)[kZlibHeaderSize]) {
  State = GetU32(bytes + 0);
  Size = static_cast<int32_t>(GetU32(bytes + 4));
  DataCRC = GetU32(bytes + 8);
  PackedSize = static_cast<int32_t>(GetU32(bytes + 12));
  PackedCRC = GetU32(bytes + 16);
  HeaderCRC = GetU32(bytes + 20);
}

uint32_t tZlibHeader::ComputeHeaderCRC() const {
  uint8_t bytes[kZlibHeaderSize];
  Encode(bytes);
  uint32_t crc = 0;
  crcAssign(crc);
  // Covers the five fields before HeaderCRC, so the value HeaderCRC holds at the time has no
  // effect on the result.
  return crcOfArray(bytes, 20, crc);
}

// TCustomZlibStream ------------------------------------------------------------------------

TCustomZlibStream::TCustomZlibStream(tStream* base, bool encipher) : tStream(1), base_(base) {
  if (base == nullptr) RaiseException(stInitError, 0);
  start_position_ = base->GetPos();
  base_position_ = start_position_;
  if (encipher) cipher_ = NewCipher();
}

TCustomZlibStream::~TCustomZlibStream() {
  delete cipher_;
}

tCryptograph* TCustomZlibStream::NewCipher() {
  auto* cipher = new tCryptograph();
  cipher->SetKey(ZlibCipherSetting().key);
  cipher->SetCTab(ZlibCipherSetting().table);
  return cipher;
}

void TCustomZlibStream::GetCRCInfo(uint32_t& packed_crc, uint32_t& data_crc) {
  packed_crc = header_.PackedCRC;
  data_crc = header_.DataCRC;
}

// The base may have been moved since the last call, by its other users or by CheckPackedCRC; this
// returns it to where the block's data goes on.
void TCustomZlibStream::SyncBase() {
  if (base_->GetPos() != base_position_) base_->Seek(base_position_);
}

// TCompressionStream -----------------------------------------------------------------------

TCompressionStream::TCompressionStream(TCompressionLevel level, bool encipher, tStream* base)
    : TCustomZlibStream(base, encipher) {
  const auto index = static_cast<size_t>(level);
  if (index >= std::size(kZlibLevels)) RaiseException(stInitError, static_cast<int>(index));
  // Holds the header's place until Finish knows the sizes and CRCs. Without a cipher, a block left
  // unfinished keeps State 0, which LoadHeader treats separately.
  const uint8_t placeholder[kZlibHeaderSize] = {};
  base_->WriteRaw(placeholder, sizeof placeholder);
  base_position_ = base_->GetPos();
  zlib_.next_out = buffer_;
  zlib_.avail_out = kZlibBufferSize;
  if (int rc = deflateInit(&zlib_, kZlibLevels[index]); rc < 0) {
    finished_ = true;  // nothing to end
    RaiseZlib(rc);
  }
}

void TCompressionStream::RaiseZlib(int code) {
  Raise(
      ELog(ECompressionException(stError, Format("Ошибка при сжатии, код (%d).", code), code), 1));
}

// Serves Done and the destructor, which must not let an exception out. A failure is at most
// logged, so a caller who needs to know of it has to call Finish itself, while the base is still
// alive.
void TCompressionStream::FinishQuietly() {
  if (finished_) return;
  try {
    Finish();
  } catch (const std::exception& e) {
    LogPrintLn(std::string("Сжатый блок не завершён: ") + e.what());
  } catch (...) {
  }
}

void TCompressionStream::Done() {
  FinishQuietly();
  TCustomZlibStream::Done();
}

TCompressionStream::~TCompressionStream() {
  FinishQuietly();
}

void TCompressionStream::Read(void*, uint16_t) {
  RaiseException(stError, 0);
}

void TCompressionStream::FlushBuffer(int32_t count) {
  // The CRC is taken before the enciphering, which changes the buffer in place, and leaves out the
  // padding. CheckPackedCRC counts the same way.
  header_.PackedCRC = crcOfArray(buffer_, static_cast<uint32_t>(count), header_.PackedCRC);
  int32_t stored = count;
  if (cipher_ != nullptr) {
    stored = RoundUp8(count);
    std::fill(buffer_ + count, buffer_ + stored, uint8_t{0});
    cipher_->EncryptData(buffer_, stored / kCipherBlockSize);
  }
  base_->WriteRaw(buffer_, static_cast<size_t>(stored));
  zlib_.next_out = buffer_;
  zlib_.avail_out = kZlibBufferSize;
}

void TCompressionStream::Write(const void* buffer, uint16_t count) {
  if (finished_) RaiseException(stWriteError, 0);
  zlib_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  zlib_.avail_in = count;
  header_.DataCRC = crcOfArray(buffer, count, header_.DataCRC);
  SyncBase();
  while (zlib_.avail_in > 0) {
    if (int rc = deflate(&zlib_, Z_NO_FLUSH); rc < 0) RaiseZlib(rc);
    // Emptying a full buffer at once means that deflate has room for output on its next call, in
    // this Write or a later one.
    if (zlib_.avail_out == 0) {
      FlushBuffer(kZlibBufferSize);
      base_position_ = base_->GetPos();
    }
  }
  header_.Size = static_cast<int32_t>(zlib_.total_in);
}

void TCompressionStream::Finish() {
  if (finished_) return;
  // Set before the work, so that after a failure the destructor does not try again on a deflate
  // state already released.
  finished_ = true;
  try {
    zlib_.next_in = nullptr;
    zlib_.avail_in = 0;
    SyncBase();
    for (;;) {
      int rc = deflate(&zlib_, Z_FINISH);
      if (rc < 0) RaiseZlib(rc);
      // A full buffer without the end of the stream means more output is waiting, so it is flushed
      // and deflate is called again. What the buffer holds at the end is flushed after the loop.
      if (rc == Z_STREAM_END || zlib_.avail_out != 0) break;
      FlushBuffer(kZlibBufferSize);
    }
    if (int32_t n = kZlibBufferSize - static_cast<int32_t>(zlib_.avail_out); n > 0) FlushBuffer(n);
  } catch (...) {
    deflateEnd(&zlib_);
    throw;
  }
  header_.Size = static_cast<int32_t>(zlib_.total_in);
  // Counts packed bytes without header or padding: 13 bytes enciphered in blocks of 8 take 16 in
  // the base, yet 13 is stored here.
  header_.PackedSize = static_cast<int32_t>(zlib_.total_out);
  deflateEnd(&zlib_);
  const int32_t end = base_->GetPos();
  // State is set before the CRC because the CRC covers it.
  header_.State = kStateComplete;
  header_.HeaderCRC = header_.ComputeHeaderCRC();
  uint8_t bytes[kZlibHeaderSize];
  header_.Encode(bytes);
  if (cipher_ != nullptr) {
    // The header is enciphered last but deciphered first, so it must start from a fresh chain and
    // not go on from the data.
    cipher_->ResetSynchroData();
    cipher_->EncryptData(bytes, kZlibHeaderSize / kCipherBlockSize);
  }
  base_->Seek(start_position_);
  base_->WriteRaw(bytes, sizeof bytes);
  base_->Seek(end);
  base_position_ = end;
}

// TDecompressionStream ---------------------------------------------------------------------

TDecompressionStream::TDecompressionStream(tStream* base, bool encipher)
    : TCustomZlibStream(base, encipher) {
  if (int rc = inflateInit(&zlib_); rc < 0) RaiseZlib(rc);
}

TDecompressionStream::~TDecompressionStream() {
  inflateEnd(&zlib_);
}

void TDecompressionStream::RaiseZlib(int code) {
  Raise(ELog(
      EDecompressionException(stError, Format("Ошибка при развертывании, код (%d).", code), code),
      3));
}

void TDecompressionStream::LoadHeader() {
  base_->Seek(start_position_);
  uint8_t bytes[kZlibHeaderSize];
  base_->ReadRaw(bytes, sizeof bytes);
  if (cipher_ != nullptr) {
    cipher_->DecryptData(bytes, kZlibHeaderSize / kCipherBlockSize);
    // The data was enciphered from a fresh chain too, so what the header left behind is dropped.
    cipher_->ResetSynchroData();
  }
  tZlibHeader header;
  header.Decode(bytes);
  bool accepted = false;
  if (header.State != 0)
    accepted = header.HeaderCRC == header.ComputeHeaderCRC();
  else  // unfinished or older: no header CRC to go by
    accepted = header.Size >= 0 && header.PackedSize >= 0 && base_->GetSize() >= header.PackedSize;
  if (!accepted) Raise(ELog(EError("Поврежден заголовок файла"), 1));
  // Taken over only after the check, so a refused header leaves the previous one in place.
  header_ = header;
  header_loaded_ = true;
  base_position_ = base_->GetPos();
}

void TDecompressionStream::EnsureHeader() {
  if (!header_loaded_) LoadHeader();
}

const tZlibHeader& TDecompressionStream::Header() {
  EnsureHeader();
  return header_;
}

int32_t TDecompressionStream::GetSize() {
  EnsureHeader();
  return header_.Size;
}

int32_t TDecompressionStream::GetPackSize() {
  EnsureHeader();
  return header_.PackedSize;
}

void TDecompressionStream::GetCRCInfo(uint32_t& packed_crc, uint32_t& data_crc) {
  EnsureHeader();
  TCustomZlibStream::GetCRCInfo(packed_crc, data_crc);
}

// Fills the whole request or raises. Packed bytes left in the buffer serve the next call.
void TDecompressionStream::Read(void* buffer, uint16_t count) {
  EnsureHeader();
  zlib_.next_out = static_cast<Bytef*>(buffer);
  zlib_.avail_out = count;
  SyncBase();
  const int64_t data_end = int64_t{start_position_} + kZlibHeaderSize + header_.PackedSize;
  while (zlib_.avail_out > 0) {
    if (zlib_.avail_in == 0) {
      // Padding can carry the base past the end of the data: with 13 packed bytes in blocks of 8,
      // 16 are read, the next n is -3, and the read error follows.
      const int64_t n = std::min<int64_t>(kZlibBufferSize, data_end - base_position_);
      if (n <= 0) RaiseException(stReadError, 0);
      const auto piece = static_cast<int32_t>(n);
      const int32_t stored = cipher_ != nullptr ? RoundUp8(piece) : piece;
      base_->ReadRaw(buffer_, static_cast<size_t>(stored));
      if (cipher_ != nullptr) cipher_->DecryptData(buffer_, stored / kCipherBlockSize);
      base_position_ = base_->GetPos();
      zlib_.next_in = buffer_;
      // The padding is deciphered but not given to inflate.
      zlib_.avail_in = static_cast<uInt>(piece);
    }
    int rc = inflate(&zlib_, Z_NO_FLUSH);
    // A zlib stream asking for a preset dictionary was never written here: damaged.
    if (rc < 0 || rc == Z_NEED_DICT) RaiseZlib(rc);
    if (rc == Z_STREAM_END && zlib_.avail_out > 0) RaiseException(stReadError, 0);
  }
  position_ += count;
}

// Goes back to the first unpacked byte whatever position is asked for. Cipher chain, inflate state
// and buffered input must all restart together, or the next Read would mix old bytes with new.
void TDecompressionStream::Seek(int32_t) {
  position_ = 0;
  if (cipher_ != nullptr) cipher_->ResetSynchroData();
  if (int rc = inflateReset(&zlib_); rc < 0) RaiseZlib(rc);
  zlib_.next_in = nullptr;
  zlib_.avail_in = 0;
  base_->Seek(start_position_ + kZlibHeaderSize);
  base_position_ = start_position_ + kZlibHeaderSize;
}

void TDecompressionStream::Reset() {
  base_->Reset();
  header_loaded_ = false;
  LoadHeader();
  Seek(0);
  size_ = header_.Size;
  tStream::Reset();
}

void TDecompressionStream::Write(const void*, uint16_t) {
  RaiseException(stWriteError, 0);
}

bool TDecompressionStream::CheckPackedCRC() {
  EnsureHeader();
  // A cipher of its own, so that the reading chain is not disturbed.
  std::unique_ptr<tCryptograph> cipher(cipher_ != nullptr ? NewCipher() : nullptr);
  // Starts from 0, not from the crcAssign value used for the header CRC.
  uint32_t crc = 0;
  base_->Seek(start_position_ + kZlibHeaderSize);
  uint8_t piece[kCheckPiece];
  // A header accepted by its CRC has not had the sign of its sizes checked; a negative size counts
  // as no data.
  const int32_t packed = std::max(header_.PackedSize, 0);
  for (int32_t i = 0; i < packed / kCheckPiece; ++i) {
    base_->ReadRaw(piece, kCheckPiece);
    if (cipher != nullptr) cipher->DecryptData(piece, kCheckPiece / kCipherBlockSize);
    crc = crcOfArray(piece, kCheckPiece, crc);
  }
  // For 10001 packed bytes, two full pieces leave 1809; in cipher blocks of 8, 1816 are read and
  // deciphered, and the CRC takes 1809.
  if (const int32_t rest = packed % kCheckPiece; rest > 0) {
    const int32_t stored = cipher != nullptr ? RoundUp8(rest) : rest;
    base_->ReadRaw(piece, static_cast<size_t>(stored));
    if (cipher != nullptr) cipher->DecryptData(piece, stored / kCipherBlockSize);
    crc = crcOfArray(piece, static_cast<uint32_t>(rest), crc);
  }
  return crc == header_.PackedCRC;
}

}  // namespace core

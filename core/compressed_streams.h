// Compressed object streams over another object stream (the base, never owned): what is
// written to a TCompressionStream becomes one deflate block on the base, and a
// TDecompressionStream reads such a block back, checking its header first. Optionally the
// packed bytes and the header are enciphered with the block cipher (core/block_cipher.h).
// Also the CRC routines crcAssign and crcOfArray.
//
// A block on the base, at the base's position when the stream was made (little-endian):
//   +0  4  state: 0 unfinished (placeholder), 1 complete
//   +4  4  size: uncompressed bytes
//   +8  4  data CRC: of the uncompressed bytes, from 0
//   +12 4  packed size: bytes deflate produced, without cipher padding
//   +16 4  packed CRC: of those bytes before enciphering, from 0
//   +20 4  header CRC: of bytes 0-19, from 0xFFFFFFFF
//   +24 …  the zlib stream (zlib header, deflate data, Adler-32); enciphered it is padded to a
//          multiple of 8 bytes
// No CRC is inverted at the end. Enciphered, the header is 3 cipher blocks of a chain of its
// own and the packed bytes one chain from the first.
//
// A compression stream writes a zero placeholder header when it is made, so an older block in
// its place never survives in front of new data. Finish ends the block and writes the header,
// raising on failure; freeing the stream finishes it too but only logs a failure.
//
// Writing does not move the position and seeking only goes back to the start, so Put and Get,
// which move back over what they wrote or peeked at, do not work on these streams: objects go
// into a memory stream whose bytes are then packed.
#ifndef CORE_COMPRESSED_STREAMS_H_
#define CORE_COMPRESSED_STREAMS_H_

#include <zlib.h>

#include <array>
#include <cstdint>

#include "core/block_cipher.h"
#include "core/object_stream.h"

namespace core {

class ECompressionException : public EStreamException {
  VT_EXCEPTION_CLASS_BODY(ECompressionException, EStreamException)
};
class EDecompressionException : public EStreamException {
  VT_EXCEPTION_CLASS_BODY(EDecompressionException, EStreamException)
};

// Sets a CRC variable to 0xFFFFFFFF.
void crcAssign(uint32_t& crc);
// Continues the CRC over `length` bytes (UpDateCRC).
uint32_t crcOfArray(const void* data, uint32_t length, uint32_t crc);

// Level indexes 0..3: zlib levels 0 (none), 1 (fastest), -1 (zlib's default), 9 (best).
enum class TCompressionLevel : uint8_t { clNone, clFastest, clDefault, clMax };

// The key and substitution table the compressed streams' cipher is given. Stored data depend
// on it; the default is all zero, which is what blocks written so far were enciphered with.
// It hides data from a casual look and protects nothing.
struct tZlibCipherSetting {
  std::array<uint8_t, kCipherKeySize> key{};
  std::array<uint8_t, kCipherTableSize> table{};
};
void SetZlibCipherSetting(const tZlibCipherSetting& setting);
const tZlibCipherSetting& ZlibCipherSetting();

inline constexpr int kZlibHeaderSize = 24;
inline constexpr int kZlibBufferSize = 16384;

struct tZlibHeader {
  uint32_t State = 0;
  int32_t Size = 0;
  uint32_t DataCRC = 0;
  int32_t PackedSize = 0;
  uint32_t PackedCRC = 0;
  uint32_t HeaderCRC = 0;

  void Encode(uint8_t (&bytes)[kZlibHeaderSize]) const;
  void Decode(const uint8_t (&bytes)[kZlibHeaderSize]);
  // The CRC of the first 20 bytes from 0xFFFFFFFF.
  uint32_t ComputeHeaderCRC() const;
};

class TCustomZlibStream : public tStream {
  VT_CLASS(TCustomZlibStream)
 public:
  ~TCustomZlibStream() override;

  // The header's size field.
  int32_t GetSize() override { return header_.Size; }
  // The header's packed CRC and data CRC.
  virtual void GetCRCInfo(uint32_t& packed_crc, uint32_t& data_crc);
  uint32_t GetHeaderCRC() const { return header_.ComputeHeaderCRC(); }

  tStream* Base() const { return base_; }
  int32_t StartPosition() const { return start_position_; }

 protected:
  // A nil base raises status -2.
  TCustomZlibStream(tStream* base, bool encipher);
  // Moves the base back to where this stream left it, when somebody else moved it.
  void SyncBase();
  // A cipher set up from the setting.
  static tCryptograph* NewCipher();

  tStream* base_;
  int32_t base_position_ = 0;
  tZlibHeader header_;
  int32_t start_position_ = 0;
  z_stream zlib_{};
  uint8_t buffer_[kZlibBufferSize] = {};
  tCryptograph* cipher_ = nullptr;
};

class TCompressionStream : public TCustomZlibStream {
  VT_CLASS(TCompressionStream)
 public:
  // Writes the placeholder header at the base's position and starts deflate.
  TCompressionStream(TCompressionLevel level, bool encipher, tStream* base);
  // Finishes the block; a failure is logged, not raised. A caller that must know the block
  // is whole calls Finish() first.
  void Done() override;
  // As Done: callers must Finish() first to see a failure.
  ~TCompressionStream() override;

  // Packs the bytes; the position does not move. Status -4 once the block is finished.
  void Write(const void* buffer, uint16_t count) override;
  // Ends deflate, writes the rest of the packed bytes and the header, and leaves the base
  // right behind the block. Raises on failure; the header then stays the placeholder.
  // Once run (even failed) it does nothing.
  void Finish();
  bool Finished() const { return finished_; }

  // A compression stream cannot be read: status -1.
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t) override {}
  void Truncate() override {}

 private:
  [[noreturn]] void RaiseZlib(int code);
  void FlushBuffer(int32_t count);
  void FinishQuietly();

  bool finished_ = false;
};

class TDecompressionStream : public TCustomZlibStream {
  VT_CLASS(TDecompressionStream)
 public:
  // The block starts at the base's position; its header is read on first need.
  TDecompressionStream(tStream* base, bool encipher);
  ~TDecompressionStream() override;

  int32_t GetSize() override;
  int32_t GetPackSize();
  void GetCRCInfo(uint32_t& packed_crc, uint32_t& data_crc) override;
  // Reads every packed byte again and compares their CRC with the header. The reading
  // position is kept: the next Read goes on where it was.
  bool CheckPackedCRC();

  // Exactly `count` bytes; past the data raises status -3.
  void Read(void* buffer, uint16_t count) override;
  // Starts over from the first byte, whatever position is asked.
  void Seek(int32_t position) override;
  // Reads the header again and starts over.
  void Reset() override;
  // Status -4: the stream cannot be extended.
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override {}

  const tZlibHeader& Header();

 private:
  [[noreturn]] void RaiseZlib(int code);
  void EnsureHeader();
  void LoadHeader();

  bool header_loaded_ = false;
};

}  // namespace core

#endif  // CORE_COMPRESSED_STREAMS_H_

// Compressed streams: blocks at every level, plain and enciphered, checked through their
// headers and unpacked data (never their packed bytes, which differ between zlib versions);
// damaged and crafted blocks; blocks back to back; finishing that fails; and the CRC routines.
#include "core/compressed_streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "core/coding.h"
#include "core/crc32.h"
#include "core/memory_stream.h"
#include "object_stream_fixture.h"

namespace core::testing_support {
namespace {

// The reflected CRC-32 step bit by bit, without inversions: the reference for the header.
uint32_t BitCrc(uint32_t crc, const Bytes& data) {
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

Bytes Sample(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    // Text-like, so that it packs, with some noise.
    b[i] = (i % 7 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>('a' + (i / 3) % 20);
  }
  return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(from + n));
}

uint32_t LE32(const Bytes& b, size_t at) {
  return GetU32(b.data() + at);
}

// Fails every write once told to.
class FailingStream : public VectorStream {
 public:
  using VectorStream::VectorStream;
  void Write(const void* buffer, uint16_t count) override {
    if (fail) RaiseException(stWriteError, 112);
    VectorStream::Write(buffer, count);
  }
  bool fail = false;
};

class CompressedStreamTest : public ObjectStreamTest {
 protected:
  void TearDown() override {
    SetZlibCipherSetting(tZlibCipherSetting());
    ObjectStreamTest::TearDown();
  }

  // Packs `data` at the base's position.
  static void Pack(tStream& base, const Bytes& data, TCompressionLevel level, bool encipher) {
    TCompressionStream z(level, encipher, &base);
    z.WriteRaw(data.data(), data.size());
    z.Finish();
  }
  static Bytes Unpack(tStream& base, bool encipher, int32_t* size = nullptr) {
    TDecompressionStream z(&base, encipher);
    Bytes out(static_cast<size_t>(z.GetSize()));
    if (size) *size = z.GetSize();
    z.ReadRaw(out.data(), out.size());
    return out;
  }
  static std::string DamagedHeaderMessage(const std::function<void()>& f) {
    try {
      f();
    } catch (const EError& e) {
      return e.Message();
    }
    return "";
  }
};

TEST_F(CompressedStreamTest, EveryLevelRoundTripsWithItsHeader) {
  const Bytes data = Sample(50000);  // several buffers of packed bytes at level 0
  for (auto level : {TCompressionLevel::clNone, TCompressionLevel::clFastest,
                     TCompressionLevel::clDefault, TCompressionLevel::clMax}) {
    VectorStream base;
    Pack(base, data, level, false);
    const Bytes& stored = base.bytes();
    ASSERT_GT(stored.size(), 24u);
    const uint32_t packed = static_cast<uint32_t>(stored.size() - 24);
    const Bytes packed_bytes = Slice(stored, 24, packed);
    // The header, field by field.
    EXPECT_EQ(LE32(stored, 0), 1u);
    EXPECT_EQ(LE32(stored, 4), data.size());
    EXPECT_EQ(LE32(stored, 8), BitCrc(0, data));
    EXPECT_EQ(LE32(stored, 12), packed);
    EXPECT_EQ(LE32(stored, 16), BitCrc(0, packed_bytes));
    EXPECT_EQ(LE32(stored, 20), BitCrc(0xFFFFFFFF, Slice(stored, 0, 20)));
    // A zlib stream of the data.
    Bytes check(data.size());
    uLongf length = check.size();
    ASSERT_EQ(uncompress(check.data(), &length, packed_bytes.data(), packed), Z_OK);
    EXPECT_EQ(check, data);
    if (level == TCompressionLevel::clNone) {
      EXPECT_GT(packed, data.size());
    }
    if (level == TCompressionLevel::clMax) {
      EXPECT_LT(packed, data.size() / 2);
    }

    base.Seek(0);
    TDecompressionStream z(&base, false);
    EXPECT_EQ(z.GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(z.GetPackSize(), static_cast<int32_t>(packed));
    uint32_t packed_crc = 0, data_crc = 0;
    z.GetCRCInfo(packed_crc, data_crc);
    EXPECT_EQ(packed_crc, LE32(stored, 16));
    EXPECT_EQ(data_crc, LE32(stored, 8));
    EXPECT_EQ(z.GetHeaderCRC(), LE32(stored, 20));
    EXPECT_TRUE(z.CheckPackedCRC());
    Bytes out(data.size());
    z.ReadRaw(out.data(), out.size());
    EXPECT_EQ(out, data);
    EXPECT_EQ(z.GetPos(), static_cast<int32_t>(data.size()));
  }
}

TEST_F(CompressedStreamTest, NothingWrittenStillMakesACompleteBlock) {
  VectorStream base;
  { TCompressionStream z(TCompressionLevel::clDefault, false, &base); }  // finished by going
  const Bytes& stored = base.bytes();
  ASSERT_GT(stored.size(), 24u);
  EXPECT_EQ(LE32(stored, 0), 1u);
  EXPECT_EQ(LE32(stored, 4), 0u);
  EXPECT_EQ(LE32(stored, 12), stored.size() - 24);
  uint8_t none[1];
  uLongf length = 0;
  EXPECT_EQ(uncompress(none, &length, stored.data() + 24, stored.size() - 24), Z_OK);
  base.Seek(0);
  TDecompressionStream z(&base, false);
  EXPECT_EQ(z.GetSize(), 0);
}

TEST_F(CompressedStreamTest, PlaceholderHeaderReplacesWhateverStoodThere) {
  VectorStream base;
  Pack(base, Sample(100), TCompressionLevel::clDefault, false);  // an old valid block
  base.Seek(0);
  TCompressionStream z(TCompressionLevel::clDefault, false, &base);
  EXPECT_EQ(Slice(base.bytes(), 0, 24), Bytes(24, 0));
  EXPECT_EQ(base.GetPos(), 24);
  z.Finish();
}

TEST_F(CompressedStreamTest, ShortBaseGetsTheZeroPlaceholder) {
  VectorStream base(Text("ab"));
  base.Seek(2);
  TCompressionStream z(TCompressionLevel::clFastest, false, &base);
  EXPECT_EQ(base.bytes(), Cat({Text("ab"), Bytes(24, 0)}));
  z.Finish();
}

TEST_F(CompressedStreamTest, AnyChangedHeaderByteIsADamagedHeader) {
  VectorStream good;
  Pack(good, Sample(1000), TCompressionLevel::clDefault, false);
  for (size_t at = 4; at < 24; ++at) {
    Bytes bytes = good.bytes();
    bytes[at] ^= 0x10;
    VectorStream base(bytes);
    TDecompressionStream z(&base, false);
    const std::string expected = "Поврежден заголовок файла";
    EXPECT_EQ(DamagedHeaderMessage([&] { z.GetSize(); }), expected) << at;
    // The check does not pass on a second try either.
    uint8_t one[1];
    EXPECT_EQ(DamagedHeaderMessage([&] { z.Read(one, 1); }), expected) << at;
    uint32_t a = 0, b = 0;
    EXPECT_EQ(DamagedHeaderMessage([&] { z.GetCRCInfo(a, b); }), expected) << at;
  }
}

TEST_F(CompressedStreamTest, UnfinishedHeaderIsAnEmptyBlock) {
  VectorStream base(Bytes(24, 0));
  TDecompressionStream z(&base, false);
  EXPECT_EQ(z.GetSize(), 0);
  uint8_t one[1];
  EXPECT_EQ(StatusOf([&] { z.Read(one, 1); }), stReadError);

  // State 0 is checked by its sizes instead of its CRC.
  Bytes bad(24, 0);
  bad[12] = 100;  // more packed bytes than the base holds
  VectorStream short_base(bad);
  TDecompressionStream y(&short_base, false);
  EXPECT_EQ(DamagedHeaderMessage([&] { y.GetSize(); }), "Поврежден заголовок файла");
}

TEST_F(CompressedStreamTest, BlocksBackToBack) {
  VectorStream base;
  const Bytes blocks[] = {Sample(10), Sample(20000), Bytes(), Sample(300)};
  std::vector<int32_t> starts;
  for (const Bytes& b : blocks) {
    starts.push_back(base.GetPos());
    Pack(base, b, TCompressionLevel::clDefault, false);
    EXPECT_EQ(base.GetPos(), base.GetSize());  // right behind the block
  }
  base.Seek(0);
  for (size_t i = 0; i < std::size(blocks); ++i) {
    EXPECT_EQ(base.GetPos(), starts[i]);
    TDecompressionStream z(&base, false);
    Bytes out(static_cast<size_t>(z.GetSize()));
    z.ReadRaw(out.data(), out.size());
    EXPECT_EQ(out, blocks[i]);
    base.Seek(starts[i] + 24 + z.GetPackSize());
  }
}

TEST_F(CompressedStreamTest, ReadingPastTheDataRaisesAndSeekStartsOver) {
  VectorStream base;
  const Bytes data = Sample(100);
  Pack(base, data, TCompressionLevel::clDefault, false);
  base.Seek(0);
  TDecompressionStream z(&base, false);
  uint8_t buffer[150] = {};
  EXPECT_EQ(StatusOf([&] { z.Read(buffer, 150); }), stReadError);
  EXPECT_EQ(Bytes(buffer, buffer + 100), data);
  EXPECT_EQ(z.GetPos(), 0);

  z.Seek(77);  // any position: the start
  EXPECT_EQ(z.GetPos(), 0);
  uint8_t first[10];
  z.Read(first, 10);
  EXPECT_EQ(Bytes(first, first + 10), Slice(data, 0, 10));
  base.Seek(3);  // somebody else moved the base
  z.Read(first, 10);
  EXPECT_EQ(Bytes(first, first + 10), Slice(data, 10, 10));
  z.Reset();
  z.Read(first, 10);
  EXPECT_EQ(Bytes(first, first + 10), Slice(data, 0, 10));
}

TEST_F(CompressedStreamTest, EncipheredBlocksRoundTrip) {
  const Bytes data = Sample(40000);
  VectorStream base;
  Pack(base, data, TCompressionLevel::clDefault, true);
  base.Seek(0);
  TDecompressionStream z(&base, true);
  const tZlibHeader header = z.Header();
  EXPECT_EQ(header.State, 1u);
  EXPECT_EQ(header.Size, 40000);
  EXPECT_EQ(header.DataCRC, BitCrc(0, data));
  // Padded to whole cipher blocks.
  EXPECT_EQ(base.GetSize(), 24 + (header.PackedSize + 7) / 8 * 8);
  // The stored header is the plain one enciphered by a cipher that was never given a key.
  uint8_t plain[kZlibHeaderSize];
  header.Encode(plain);
  tCryptograph fresh;
  fresh.EncryptData(plain, 3);
  EXPECT_EQ(Slice(base.bytes(), 0, 24), Bytes(plain, plain + 24));

  // Checking the packed CRC does not disturb the reading chain.
  Bytes out(data.size());
  z.ReadRaw(out.data(), 1000);
  EXPECT_TRUE(z.CheckPackedCRC());
  z.ReadRaw(out.data() + 1000, out.size() - 1000);
  EXPECT_EQ(out, data);

  // Read plain, the enciphered header does not pass.
  base.Seek(0);
  TDecompressionStream plain_reader(&base, false);
  EXPECT_EQ(DamagedHeaderMessage([&] { plain_reader.GetSize(); }), "Поврежден заголовок файла");
}

TEST_F(CompressedStreamTest, CipherKeyComesFromTheSetting) {
  const Bytes data = Sample(500);
  VectorStream zero_key;
  Pack(zero_key, data, TCompressionLevel::clDefault, true);

  tZlibCipherSetting setting;
  for (size_t i = 0; i < setting.key.size(); ++i) setting.key[i] = static_cast<uint8_t>(i * 13);
  for (size_t i = 0; i < setting.table.size(); ++i)
    setting.table[i] = static_cast<uint8_t>((i * 7) % 16);
  SetZlibCipherSetting(setting);
  VectorStream keyed;
  Pack(keyed, data, TCompressionLevel::clDefault, true);
  EXPECT_NE(Slice(keyed.bytes(), 0, 24), Slice(zero_key.bytes(), 0, 24));
  keyed.Seek(0);
  EXPECT_EQ(Unpack(keyed, true), data);
}

TEST_F(CompressedStreamTest, StoredObjectsThroughABlock) {
  // Put and Get move back and forth over what they write and read, which a block cannot do:
  // objects are stored in memory and their bytes go through the block.
  tRamStream memory(0, 1024);
  auto* list = new tCollection(4, 4);
  for (int i = 0; i < 100; ++i) list->Insert(new TestItem(i));
  memory.Put(list);
  DisposeObject(list);
  Bytes stored(static_cast<size_t>(memory.GetSize()));
  memory.Seek(0);
  memory.ReadRaw(stored.data(), stored.size());

  VectorStream base;
  Pack(base, stored, TCompressionLevel::clMax, true);
  base.Seek(0);
  VectorStream plain(Unpack(base, true));
  tSObject* object = plain.Get();
  auto* back = dynamic_cast<tCollection*>(object);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 100);
  EXPECT_EQ(static_cast<TestItem*>(back->At(99))->value, 99);
  DisposeObject(object);
}

TEST_F(CompressedStreamTest, DamagedAndCraftedPackedData) {
  VectorStream good;
  Pack(good, Sample(2000), TCompressionLevel::clDefault, false);

  // A changed packed byte: the CRC check sees it, inflate refuses the zlib header.
  Bytes bytes = good.bytes();
  bytes[24] = 0x00;
  VectorStream damaged(bytes);
  TDecompressionStream z(&damaged, false);
  EXPECT_FALSE(z.CheckPackedCRC());
  uint8_t buffer[100];
  try {
    z.Read(buffer, 100);
    ADD_FAILURE();
  } catch (const EDecompressionException& e) {
    EXPECT_EQ(e.Code(), Z_DATA_ERROR);
    EXPECT_EQ(e.Message(), "Ошибка при развертывании, код (-3).");
  }

  // Complete headers with a valid CRC around crafted contents.
  auto crafted = [](int32_t size, int32_t packed_size, const Bytes& packed) {
    tZlibHeader h;
    h.State = 1;
    h.Size = size;
    h.PackedSize = packed_size;
    h.HeaderCRC = h.ComputeHeaderCRC();
    uint8_t head[kZlibHeaderSize];
    h.Encode(head);
    return Cat({Bytes(head, head + 24), packed});
  };
  struct Case {
    Bytes block;
    int status;  // 0: a decompression error
  };
  const Case cases[] = {
      {crafted(10, 0x7FFFFFF0, {0x78, 0x9C}), stReadError},               // packed bytes missing
      {crafted(10, -5, {}), stReadError},                                 // negative packed size
      {crafted(10, 6, {0x78, 0xBB, 0, 0, 0, 1}), 0},                      // asks for a dictionary
      {crafted(10, 4, {0x78, 0x9C, 0xFF, 0xFF}), 0},                      // invalid deflate block
      {crafted(100, 8, {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}), stReadError},  // ends early
  };
  for (const Case& c : cases) {
    VectorStream base(c.block);
    TDecompressionStream y(&base, false);
    int status = 1;
    try {
      y.Read(buffer, 10);
    } catch (const EDecompressionException&) {
      status = 0;
    } catch (const EStreamException& e) {
      status = e.Status();
    }
    EXPECT_EQ(status, c.status);
  }

  // Shorter than a header.
  VectorStream tiny(Bytes(10, 0));
  TDecompressionStream t(&tiny, false);
  EXPECT_EQ(StatusOf([&] { t.GetSize(); }), stReadError);
}

TEST_F(CompressedStreamTest, FinishRaisesOnAFailedWriteAndFreeingOnlyLogs) {
  FailingStream base;
  {
    TCompressionStream z(TCompressionLevel::clDefault, false, &base);
    z.WriteRaw(Sample(100).data(), 100);
    base.fail = true;
    EXPECT_EQ(StatusOf([&] { z.Finish(); }), stWriteError);
    EXPECT_TRUE(z.Finished());
    z.Finish();  // once only
    EXPECT_EQ(StatusOf([&] { z.WriteU8(1); }), stWriteError);
  }
  EXPECT_EQ(base.bytes(), Bytes(24, 0));  // the placeholder stays

  FailingStream other;
  auto* z = new TCompressionStream(TCompressionLevel::clDefault, false, &other);
  z->WriteRaw(Sample(100).data(), 100);
  other.fail = true;
  log_.clear();
  DisposeObject(z);
  EXPECT_EQ(z, nullptr);
  EXPECT_FALSE(log_.empty());
}

TEST_F(CompressedStreamTest, WrongDirectionsAreStreamErrors) {
  VectorStream base;
  TCompressionStream c(TCompressionLevel::clNone, false, &base);
  uint8_t one[1];
  EXPECT_EQ(StatusOf([&] { c.Read(one, 1); }), stError);
  c.Seek(5);
  c.Truncate();
  c.WriteU8(7);
  EXPECT_EQ(c.GetPos(), 0);
  EXPECT_EQ(c.GetSize(), 1);
  c.Finish();

  base.Seek(0);
  TDecompressionStream d(&base, false);
  EXPECT_EQ(StatusOf([&] { d.WriteU8(1); }), stWriteError);
  d.Truncate();
  EXPECT_EQ(d.ReadU8(), 7);
  EXPECT_EQ(StatusOf([] { TDecompressionStream none(nullptr, false); }), stInitError);
}

TEST_F(CompressedStreamTest, CrcRoutines) {
  uint32_t crc = 0;
  crcAssign(crc);
  EXPECT_EQ(crc, 0xFFFFFFFFu);
  const Bytes small = Sample(1000);
  EXPECT_EQ(crcOfArray(small.data(), 1000, 0), BitCrc(0, small));
  // Lengths of 64 KB and more are taken whole.
  const Bytes big = Sample(65536);
  EXPECT_EQ(crcOfArray(big.data(), 65536, crc), BitCrc(crc, big));
  EXPECT_EQ(crcOfArray(big.data() + 32768, 32768, crcOfArray(big.data(), 32768, crc)),
            crcOfArray(big.data(), 65536, crc));
  EXPECT_EQ(crcOfArray(nullptr, 0, 1234), 1234u);
}

}  // namespace
}  // namespace core::testing_support

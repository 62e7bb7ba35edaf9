// The older binary-data storages: fixtures laid out byte by byte, read back resource by
// resource (SHA-256 of each), and damaged files refused with the system's message.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/files.h"
#include "packer/old_bin_data.h"
#include "platform/whole_files.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/packer/sha256.h"

namespace packer::testing {
namespace {

using dblayer::testing::Bytes;
using core::Owned;

void Append(Bytes& to, std::string_view text) {
  to.insert(to.end(), text.begin(), text.end());
}
// Writes the low byte first whatever the host's byte order, so 23 becomes 17 00 00 00 in hex.
void AppendU32(Bytes& to, uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The same size and seed give the same bytes on each run. Without the `i / 97` term the pattern
// would repeat after 256 bytes, and a read from a wrong offset could go unnoticed.
Bytes Payload(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed * 7 + i / 97) & 0xFF);
  return bytes;
}
// Reads from the stream's current position, so callers depend on where the storage or an earlier
// read left it. `count` must not be negative: the cast would turn it into a huge size.
Bytes ReadAll(core::tStream& s, int32_t count) {
  Bytes bytes(static_cast<size_t>(count));
  if (count > 0) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}
template <class E, class F>
std::string MessageOf(F&& f) {
  // Catches E and its descendants; an exception of another type escapes and fails the test. E has
  // to be named by the caller, while F is deduced.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so a comparison with the expected Russian message fails and
  // shows why.
  return "no error";
}
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds lock files and volumes in memory and puts them in the test's directory under the names
// the storage will look for. The cluster tests derive from it as well.
class OldBinDataTest : public dblayer::testing::DbLayerTest {
 protected:
  // A failed ASSERT leaves this helper but not the test that called it.
  void Write(const std::string& name, const Bytes& bytes) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), name,
                                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
              0u);
  }
  // Uses EXPECT because ASSERT macros need a function returning void; after a failed read the
  // result is whatever reached `s`.
  Bytes Read(const std::string& name) {
    std::string s;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), name, &s), 0u);
    return Bytes(s.begin(), s.end());
  }
  std::string Lock() const { return dir_ / "DOCS.ZVL"; }
  std::string Volume(int n) const { return dblayer::GetPartName(Lock(), n); }

  // A version-2 lock file of the sizes, with its CRC.
  static Bytes LockFile(const std::vector<int32_t>& sizes) {
    Bytes body;
    // The table has 256 slots whatever the length of `sizes`: missing entries become 0 and entries
    // past the 256th are ignored.
    for (int n = 0; n < 256; ++n) AppendU32(body, n < static_cast<int>(sizes.size()) ? static_cast<uint32_t>(sizes[n]) : 0);
    Bytes file;
    // The CRC covers the size table alone and goes in front of it, which is why the body has to be
    // complete first.
    AppendU32(file, core::UpDateCRC(0xFFFFFFFF, body.data(), body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
  }
  // Ten bytes: a six-character signature and a four-byte number. The first resource of a volume
  // therefore starts at 10, and index 6 is the low byte of the number, which later tests change to
  // 3.
  static Bytes VolumeHead() {
    Bytes v;
    Append(v, "Kelvo+");
    AppendU32(v, 2);
    return v;
  }
  // Appends an old resource; answers its start.
  static int32_t AddResource(Bytes& file, const Bytes& data, uint8_t flags = 0) {
    // Taken before anything is appended, so it points at the "bd" mark and not at the data. A
    // resource occupies three bytes more than its data: the mark and the flags byte.
    const auto start = static_cast<int32_t>(file.size());
    Append(file, "bd");
    file.push_back(flags);
    file.insert(file.end(), data.begin(), data.end());
    return start;
  }
};

// The other tests compare digests instead of bytes, so the hash helper is first checked against
// the published values for "abc" and for empty input.
TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(OldBinDataTest, LockFileOfVersionTwoHasItsBytes) {
  // No signature: the complement of the usual CRC-32 of the sizes, then the sizes.
  const Bytes empty = LockFile({});
  // Four bytes of CRC plus 256 sizes of four bytes: 4 + 1024 = 1028.
  ASSERT_EQ(empty.size(), 1028u);
  EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 4), (Bytes{0xD1, 0x50, 0x4A, 0x10}));
  const Bytes two = LockFile({40, 23});
  EXPECT_EQ(Bytes(two.begin(), two.begin() + 12), (Bytes{0x02, 0xB2, 0x29, 0x57, 40, 0, 0, 0, 23, 0, 0, 0}));
  Write(Lock(), two);
  EXPECT_TRUE(IsBinData4(Lock()));
  // The current storage's lock file starts with its signature, not a CRC.
  dblayer::CreateBinDataLockFile(dir_ / "NEW.ZVL", nullptr);
  EXPECT_FALSE(IsBinData4(dir_ / "NEW.ZVL"));
  // A file that does not exist gives false, not an exception.
  EXPECT_FALSE(IsBinData4(dir_ / "NONE.ZVL"));
}

TEST_F(OldBinDataTest, VersionTwoVolumesReadBackEveryResource) {
  // The sizes cover a single byte and a resource longer than 65535 bytes. The first volume gets
  // starts 10 and 14 (10 + 3 + 1), the second 10 and 70013 (10 + 3 + 70000).
  std::vector<Bytes> data = {Payload(1, 1), Payload(700, 2), Payload(70000, 3), Payload(5, 4)};
  Bytes v0 = VolumeHead(), v1 = VolumeHead();
  struct At {
    int volume;
    int32_t start;
    uint8_t flags;
  };
  std::vector<At> at;
  at.push_back({0, AddResource(v0, data[0]), 0});
  // Only the flag is set; the data stays as it is. The storage has to hand the flag back in the
  // header and leave the bytes alone.
  at.push_back({0, AddResource(v0, data[1], 1), 1});
  at.push_back({1, AddResource(v1, data[2]), 0});
  at.push_back({1, AddResource(v1, data[3]), 0});
  Write(Volume(0), v0);
  Write(Volume(1), v1);
  // The sizes are taken after the last AddResource, so they match the volumes as written.
  Write(Lock(), LockFile({static_cast<int32_t>(v0.size()), static_cast<int32_t>(v1.size())}));

  tBinData4Storage storage;
  storage.Reset(Lock(), true);
  storage.SetVirtual(true);
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    uint8_t header[3] = {};
    core::tStream* s = storage.GetExistentStream(at[i].volume, at[i].start, header);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(header[2], at[i].flags);
    // The stream must stand just past the three header bytes, since ReadAll does not seek. A
    // mismatch prints two digests rather than up to 70000 bytes.
    EXPECT_EQ(Sha256(ReadAll(*s, static_cast<int32_t>(data[i].size()))), Sha256(data[i]));
  }
  uint8_t header[3] = {};
  // Start 0 lies on the volume's signature, where no resource can be; the answer is null, without
  // an exception.
  EXPECT_EQ(storage.GetExistentStream(0, 0, header), nullptr);
}

TEST_F(OldBinDataTest, DamagedLockFilesAndVolumesGetTheirMessages) {
  Bytes v0 = VolumeHead();
  AddResource(v0, Payload(20, 5));
  Write(Volume(0), v0);
  Bytes short_lock = LockFile({static_cast<int32_t>(v0.size())});
  // One byte short, 1027 instead of 1028, so the size check has to refuse it.
  short_lock.pop_back();
  Bytes bad_crc = LockFile({static_cast<int32_t>(v0.size())});
  // Flips one bit inside the size table, past the four CRC bytes. The file keeps its right length,
  // so the CRC is what gives the damage away.
  bad_crc[600] ^= 1;
  struct Case {
    Bytes lock;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{short_lock, "Неверный размер файла блокировок бинарных данных.\rФайл \""},
                                         {bad_crc, "Файл блокировок бинарных данных повреждён.\rФайл \""}}) {
    Write(Lock(), c.lock);
    tBinData4Storage storage;
    EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { storage.Reset(Lock(), false); }), c.message));
  }
  EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] {
                    tBinData4Storage storage;
                    storage.Reset(dir_ / "NONE.ZVL", false);
                  }),
                  "не найден."));

  // The loop above left a damaged lock file on disk; the volume checks need a good one.
  Write(Lock(), LockFile({static_cast<int32_t>(v0.size())}));
  tBinData4Storage storage;
  storage.Reset(Lock(), false);
  storage.SetVirtual(true);
  uint8_t header[3] = {};
  struct Read {
    int volume;
    int32_t start;
    std::string message;
  };
  // The volume is 10 + 3 + 20 = 33 bytes long. Start 31 leaves two bytes where a header needs
  // three, and 2000000000 is far past the end. Start 11 has room but falls on the "d" of the mark,
  // so it gets the other header message. Volume 2 is over the limit of 1, while volume 1 is an
  // allowed number with no file behind it.
  const int32_t size = static_cast<int32_t>(v0.size());
  for (const Read& r : std::vector<Read>{
           {0, size - 2, "некорректный заголовок ресурса (по размеру)."},
           {0, 2000000000, "некорректный заголовок ресурса (по размеру)."},
           {0, 11, "некорректный заголовок ресурса.\r\n"},
           {2, 10, "Превышено максимальное число томов (1)"},
           {-1, 10, "Неверный номер тома: -1."},
           {1, 10, "не существует."},
       }) {
    SCOPED_TRACE(r.message);
    EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { storage.GetExistentStream(r.volume, r.start, header); }),
                    r.message));
  }
  // Nothing has locked this storage, so Unlock must throw instead of passing silently.
  EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { storage.Unlock(); }),
                  "Попытка снятия блокировки со свободного хранилища бинарных данных."));
  // A file of the current kind is no volume of this storage.
  Bytes v3 = VolumeHead();
  // Index 6 follows the six signature characters, so the volume's number becomes 3 while the
  // signature stays right.
  v3[6] = 3;
  tBinData4Storage numbered;
  numbered.Reset(Lock(), true);
  Write(Volume(1), v3);
  // The lock file has 256 slots, numbered 0 to 255, so 256 is the first number refused.
  EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { numbered.GetStream(256, 10, false); }),
                  "Превышено максимальное число томов (255)"));
  EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { numbered.GetStream(1, 10, false); }),
                  "не является файлом бинарных данных или повреждён."));
}

TEST_F(OldBinDataTest, BackupOfAVolumeComesBackOnlyWithItsSignature) {
  Write(Lock(), LockFile({}));
  const Bytes good = [] {
    Bytes v = VolumeHead();
    AddResource(v, Payload(9, 6));
    return v;
  }();
  Bytes wrong = good;
  // The backup of volume 2 differs from the good one in this byte alone, which isolates the reason
  // for its refusal.
  wrong[6] = 3;
  const std::string bak1 = dblayer::BakBinDataFileName(Volume(1));
  const std::string bak2 = dblayer::BakBinDataFileName(Volume(2));
  EXPECT_EQ(bak1, dir_ / "DOCS.$01");
  Write(bak1, good);
  Write(bak2, wrong);

  tBinData4Storage storage;
  storage.Reset(Lock(), true);
  storage.SetVirtual(true);
  uint8_t header[3] = {};
  // Volume 1 exists only as its backup at this point; asking for a resource has to bring the file
  // back first. Start 10 is the first resource after the head.
  core::tStream* s = storage.GetExistentStream(1, 10, header);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(*s, 9), Payload(9, 6));
  EXPECT_TRUE(core::SFileExistsE(Volume(1)));
  // The backup is moved, not copied: its old name must be gone.
  EXPECT_FALSE(core::SFileExistsE(bak1));

  EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { storage.GetExistentStream(2, 10, header); }), "не существует."));
  // A refused backup stays untouched under its own name, and no volume appears in its place.
  EXPECT_TRUE(core::SFileExistsE(bak2));
  EXPECT_FALSE(core::SFileExistsE(Volume(2)));
  // An empty volume is made anew only where the first resource would start.
  EXPECT_TRUE(Has(MessageOf<EBinData4Error>([&] { storage.GetStream(3, 11, true); }),
                  "Попытка позиционирования за конец файла: позиция 11, размер 10."));
  ASSERT_NE(storage.GetStream(3, 10, true), nullptr);
  // The new volume holds the ten-byte head and nothing else; the resource itself is left to the
  // caller.
  EXPECT_EQ(Read(Volume(3)), VolumeHead());
}

TEST_F(OldBinDataTest, OneFileStorageReadsEachResourceInsideTheFile) {
  const std::string zbd = OldOneFileBinDataFileName(dir_ / "DOCS.ZNB");
  EXPECT_EQ(zbd, dir_ / "DOCS.ZBD");
  Bytes file;
  // The signature here is in capitals and no number follows it, so the first resource starts at 6.
  // The next ones start at 3009 (6 + 3 + 3000) and 3013 (3009 + 3 + 1).
  Append(file, "KELVO+");
  const std::vector<Bytes> data = {Payload(3000, 7), Payload(1, 8), Payload(65536, 9)};
  std::vector<int32_t> starts;
  for (size_t i = 0; i < data.size(); ++i) starts.push_back(AddResource(file, data[i], i == 1 ? 1 : 0));
  Write(zbd, file);

  core::tDosStream stream(zbd, core::kOpenReadShareAll);
  // An arbitrary position away from the start: the header check has to read offset 0 and then
  // return the stream to where it was.
  stream.Seek(17);
  EXPECT_TRUE(CheckOldOneFileBinDataFileHeader(&stream));
  EXPECT_EQ(stream.GetPos(), 17);
  EXPECT_FALSE(CheckOldOneFileBinDataFileHeader(nullptr));
  for (size_t i = 0; i < data.size(); ++i) {
    // The stored length passed in includes the three header bytes, while `data_size` comes back
    // without them. The call also leaves the stream at the data, where ReadAll begins.
    const tOldResource r = GetOldOneFileResource(stream, starts[i], static_cast<int32_t>(data[i].size()) + 3);
    EXPECT_EQ(r.compressed, i == 1);
    EXPECT_EQ(Sha256(ReadAll(stream, r.data_size)), Sha256(data[i]));
  }
  struct Bad {
    int32_t start, stored;
  };
  // The file is 68552 bytes long. The cases are a length running past the end, a header cut off by
  // it, a start on the "d" of the mark, a start on the signature, and a length below the three
  // header bytes. In the last two, start plus length exceeds int32_t, so the bounds check must not
  // rely on a wrapped sum.
  const int32_t size = static_cast<int32_t>(file.size());
  for (const Bad& b : std::vector<Bad>{{starts[2], size}, {size - 2, 3}, {starts[0] + 1, 10},
                                       {0, 10}, {starts[0], 2}, {INT32_MAX, 3}, {starts[0], INT32_MAX}}) {
    SCOPED_TRACE(b.start);
    EXPECT_EQ(MessageOf<dblayer::EBinDataError>([&] { GetOldOneFileResource(stream, b.start, b.stored); }),
              "Некорректный заголовок ресурса бинарных данных.");
  }
  Bytes other = file;
  // One letter in lower case is enough for refusal: the signature is compared with regard to case.
  other[0] = 'k';
  Write(dir_ / "OTHER.ZBD", other);
  core::tDosStream wrong(dir_ / "OTHER.ZBD", core::kOpenReadShareAll);
  EXPECT_FALSE(CheckOldOneFileBinDataFileHeader(&wrong));
}

// --- Clusters ---------------------------------------------------------------------------------

constexpr int16_t kIdClusterTable = 30101;

// A cluster table over records kept in memory.
class ClusterTable : public dblayer::tStrSubdTable {
  VT_CLASS(ClusterTable)
 public:
  ClusterTable() = default;
  explicit ClusterTable(dblayer::tIARecord* record) : tStrSubdTable(record) {
    // The stream's item is a whole record, so positions and sizes below count records, not bytes.
    // The record's length must be final before it gets here.
    SetRecStream(new core::tRamStream(4, static_cast<uint16_t>(record->RecordLen()), 16));
  }
  // Has to equal the id under which SetUp registers the class.
  int16_t StoreID() const override { return kIdClusterTable; }
  void ItemScan() override {
    // Table positions start at 1 and stream positions at 0. The record is loaded into the buffer
    // before the base class scans it.
    rec_stream_->Seek(cur_pos_ - 1);
    rec_stream_->Read(buffer_.data(), 1);
    tStrSubdTable::ItemScan();
  }
  int32_t tItemNum() override { return rec_stream_->GetSize(); }
  // Fields go by number: 1 key, 2 cluster number, 3 bytes held, 4 data. `held` and `count` are
  // separate so that a test can store a false length. The record is built in the table's own
  // buffer, so call ItemGet afterwards before relying on the current record.
  void Append(const std::string& key, int32_t number, uint16_t held, const uint8_t* data, size_t count) {
    std::fill(buffer_.begin(), buffer_.end(), 0);
    own_rec_->SetAsStringByNumber(1, key);
    own_rec_->SetAsIntegerByNumber(2, number);
    own_rec_->SetAsIntegerByNumber(3, held);
    // SetField gets no length, so the data is first padded with zeros to the field's full size.
    // `count` must not exceed that size.
    Bytes field(own_rec_->FieldLen(4), 0);
    std::memcpy(field.data(), data, count);
    own_rec_->SetField(4, field.data());
    rec_stream_->Seek(rec_stream_->GetSize());
    rec_stream_->Write(buffer_.data(), 1);
  }
  // The data of the key in full clusters, numbered from `first_number`.
  void AppendData(const std::string& key, const Bytes& data, int capacity) {
    // With a capacity of 10, 25 bytes become clusters 1, 2 and 3 holding 10, 10 and 5. An exact
    // multiple adds no empty cluster at the end, and empty data adds no record at all.
    for (size_t at = 0, n = 1; at < data.size(); at += static_cast<size_t>(capacity), ++n) {
      const size_t part = std::min(data.size() - at, static_cast<size_t>(capacity));
      Append(key, static_cast<int32_t>(n), static_cast<uint16_t>(part), data.data() + at, part);
    }
  }
};
VT_DEFINE_CLASS(ClusterTable, dblayer::tStrSubdTable, 0)

class ClusterTest : public OldBinDataTest {
 protected:
  void SetUp() override {
    OldBinDataTest::SetUp();
    // Ties the class to the id that its StoreID returns.
    core::RegisterTypeAs(ClusterTable::StaticClass(), kIdClusterTable, "");
    auto* r = new dblayer::tMemRecord(4, "DOCS_CL", "DOCS_CL");
    r->AddField(dblayer::ftAsciz, 8, "ДОК");
    r->AddField(dblayer::ftLongInt, 11, kClusterNumberField);
    r->AddField(dblayer::ftWord, 5, kClusterSizeField);
    r->AddField(dblayer::ftBinary, 16, "ДАННЫЕ");
    // The fields must all be added before this, and the table made after it, because its
    // constructor uses the record's length.
    r->AllocateRecord();
    table_ = new ClusterTable(r);
    // A full cluster holds one byte less than the field's length; the stream's checks for full and
    // overfull clusters go by the same figure.
    capacity_ = static_cast<int>(r->FieldLen(4)) - 1;
  }
  void TearDown() override {
    // The table goes before the base fixture is torn down.
    core::DisposeObject(table_);
    OldBinDataTest::TearDown();
  }
  // Eight characters and a terminating zero, as in the key field. Longer keys would overrun the
  // buffer.
  Bytes Key(const std::string& key) {
    Bytes k(9, 0);
    std::memcpy(k.data(), key.data(), key.size());
    return k;
  }
  ClusterTable* table_ = nullptr;
  int capacity_ = 0;
};

TEST_F(ClusterTest, DataReadsAcrossClustersOfEachKey) {
  const std::vector<std::pair<std::string, Bytes>> docs = {
      {"A", Payload(static_cast<size_t>(capacity_) * 3 + 5, 1)},
      {"B", Payload(static_cast<size_t>(capacity_) * 2, 2)},  // the last cluster full
      {"C", Payload(1, 3)}};
  for (const auto& [key, data] : docs) table_->AppendData(key, data, capacity_);
  // Record 3 is the third cluster of "A", so the chains of "B" and "C" begin further on and that
  // of "A" begins before it.
  table_->ItemGet(3);
  const int32_t position = table_->tGetPos();
  for (const auto& [key, data] : docs) {
    SCOPED_TRACE(key);
    // The key's bytes live only until the end of this declaration.
    tClustBinDataStream s(table_, "ДОК", Key(key).data());
    // Finding the chain leaves the table on its record.
    EXPECT_EQ(table_->tGetPos(), position);
    ASSERT_EQ(s.GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(Sha256(ReadAll(s, s.GetSize())), Sha256(data));
    // Reading may have moved the table; going back to record 3 gives each key the same starting
    // point for the position check.
    table_->ItemGet(3);
  }
  // An unknown key gives an empty stream, not an exception.
  tClustBinDataStream none(table_, "ДОК", Key("Z").data());
  EXPECT_EQ(none.GetSize(), 0);
  EXPECT_EQ(none.ClusterCount(), 0);
  tClustBinDataStream part(table_, "ДОК", Key("A").data());
  // Two bytes before the end of cluster 1, so the four bytes read come half from it and half from
  // cluster 2.
  part.Seek(capacity_ - 2);
  EXPECT_EQ(ReadAll(part, 4), Bytes(docs[0].second.begin() + capacity_ - 2, docs[0].second.begin() + capacity_ + 2));
  EXPECT_EQ(MessageOf<core::EStreamException>([&] { ReadAll(part, part.GetSize()); }).empty(), false);
  // The stream is for reading only; writing must throw.
  EXPECT_THROW(part.Write("x", 1), core::EStreamException);
}

TEST_F(ClusterTest, ChainFoundPastTheCurrentRecordMustStartWithClusterOne) {
  const Bytes data = Payload(static_cast<size_t>(capacity_) + 3, 4);
  table_->AppendData("A", data, capacity_);
  table_->ItemGet(2);  // on the second cluster of "A"
  ASSERT_EQ(table_->Rec()->GetAsIntegerByNumber(2), 2);
  tClustBinDataStream s(table_, "ДОК", Key("A").data());
  // The current record has the right key but is cluster 2, so a search that stopped at the first
  // match would start the chain too late.
  EXPECT_EQ(s.FirstRecord(), 1);
  EXPECT_EQ(ReadAll(s, s.GetSize()), data);
}

TEST_F(ClusterTest, DamagedChainsAreReported) {
  // Passed with a count of 0, so no data is copied: these cases depend only on the cluster numbers
  // and the lengths held.
  const uint8_t bytes[64] = {};
  struct Case {
    std::vector<std::pair<int32_t, uint16_t>> clusters;  // number, bytes held
    std::string message;
  };
  const auto cap = static_cast<uint16_t>(capacity_);
  // In turn: number 2 is skipped; cluster 1 holds 2 bytes though another follows; the last cluster
  // claims one byte more than it can hold.
  const std::vector<Case> cases = {
      {{{1, cap}, {3, 2}}, "Номер кластера не соответствует записи. Возможно, некоторые кластеры утеряны. "
                           "Номер кластера в записи 3, ожидается 2."},
      {{{1, 2}, {2, 2}}, "Непоследний кластер должен быть полным. Кластер 1."},
      {{{1, cap}, {2, static_cast<uint16_t>(cap + 1)}}, "Последний кластер не может быть пустым или переполненым. Кластер 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets its own table over a copy of the record, so clusters of different cases do
    // not mix under key "A".
    auto* t = new ClusterTable(table_->Rec()->CopyIRec());
    for (const auto& [number, held] : c.clusters) t->Append("A", number, held, bytes, 0);
    t->ItemGet(1);
    {
      // Built outside MessageOf, so opening a damaged chain must not throw; the error is expected
      // from GetSize or the read. The inner block ends the stream's life before its table is
      // disposed of.
      tClustBinDataStream s(t, "ДОК", Key("A").data());
      const std::string message = MessageOf<EClustBinCorrupted>([&] { ReadAll(s, s.GetSize()); });
      EXPECT_TRUE(Has(message, "Нарушение структуры бинарных данных: " + c.message)) << message;
      EXPECT_TRUE(Has(message, "Таблица: DOCS_CL, ID ресурса: A")) << message;
    }
    core::DisposeObject(t);
  }
  // The missing key field is reported by the constructor itself, even though this table has no
  // records.
  EXPECT_TRUE(Has(MessageOf<core::EError>([&] { tClustBinDataStream s(table_, "НЕТ", Key("A").data()); }),
                  "Не удалось найти технические поля.  Таблица DOCS_CL."));
}

}  // namespace
}  // namespace packer::testing

// Binary-data storage: the lock file and volume bytes, puts and reads in every stored form,
// volume choice at the size limits, and damaged files refused without a write.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dblayer/bin_data.h"
#include "platform/testing/fault_env.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Ten bytes that open the lock file, the volumes and the switch note alike, so the four-byte field
// after them sits at offset 10 in each file built here.
const Bytes kSignature = {'K', 'e', 'l', 'v', 'o', '+', 3, 0, 0, 0};

// Fixture for one storage in the test directory, with its lock file at T.ZVL and volumes named
// from it by GetPartName. Put and Get go through the storage, while FileBytes and WriteFileBytes
// go round it, so a test can compare or damage the bytes on disk itself.
class BinDataTest : public DbLayerTest {
 protected:
  std::string LockName() const { return dir_ / "T.ZVL"; }
  std::string Volume(int n) const { return GetPartName(LockName(), n); }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are on disk before the next line opens the file again.
  static void WriteFileBytes(const std::string& name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Pattern(size_t size) {
    Bytes bytes(size);
    // The first term alone repeats every 256 bytes, since 256 * 7 is a multiple of 256. The second
    // term shifts each run of 251 bytes, so data read from a wrong page, such as 4096 bytes off,
    // does not compare equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
  }
  core::Owned<tBinDataStorage> Open(bool multi, std::string_view key = {}) {
    core::Owned<tBinDataStorage> s(new tBinDataStorage);
    s->SetCryptoKey(key);
    s->Reset(LockName(), true, multi);
    return s;
  }
  // Stores the data from a fresh stream and returns the address PutData filled in. Its length
  // counts the 16-byte resource header too: five plain bytes give 21.
  static tBinDataAddress Put(tBinDataStorage& s, const Bytes& data, uint8_t flags) {
    core::Owned<core::tStream> source = MemoryStream(data);
    tBinDataAddress address;
    s.PutData(source.get(), static_cast<int32_t>(data.size()), address, flags);
    return address;
  }
  // Reads the whole resource through a new stream, whose size is that of the original data and not
  // of the stored form. The empty case skips the read because data() of an empty vector may be
  // null.
  static Bytes Get(tBinDataStorage& s, const tBinDataAddress& a) {
    core::Owned<core::tStream> stream = s.GetReadStream(a.volume, a.start);
    Bytes bytes(static_cast<size_t>(stream->GetSize()));
    if (!bytes.empty()) stream->ReadRaw(bytes.data(), bytes.size());
    return bytes;
  }
  // A lock file with `size` for volume 0 and a sparse volume 0 whose header says the same.
  void FakeFullVolume(uint32_t size) {
    // The sizes in the lock file and in the volume header have to agree, or the storage reports a
    // mismatch as soon as it looks at the volume.
    tVolumeSizes sizes{};
    sizes[0] = size;
    CreateBinDataLockFile(LockName(), &sizes);
    Bytes header = kSignature;
    // Low byte first: a size of 35 becomes 35, 0, 0, 0 at offsets 10 to 13.
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(size >> (8 * i)));
    WriteFileBytes(Volume(0), header);
    // Extends the 14 header bytes to the size just recorded, which gives a nearly full volume
    // without writing its contents.
    std::filesystem::resize_file(Volume(0), size);
  }
};

TEST_F(BinDataTest, NewLockFileAndFirstPlainPutHaveTheirBytes) {
  CreateBinDataLockFile(LockName(), nullptr);
  Bytes lock = kSignature;
  for (int b : {0xD1, 0x50, 0x4A, 0x10}) lock.push_back(static_cast<uint8_t>(b));
  // The 14 bytes so far are followed by 1024 zero bytes of volume sizes, four per volume, so
  // volume n has its size at 14 + 4 * n.
  lock.resize(1038, 0);
  EXPECT_EQ(FileBytes(LockName()), lock);

  core::Owned<tBinDataStorage> s = Open(false);
  const tBinDataAddress a = Put(*s, {'h', 'e', 'l', 'l', 'o'}, 0);
  EXPECT_EQ(a.volume, 0);
  EXPECT_EQ(a.start, 14);
  EXPECT_EQ(a.length, 21);
  EXPECT_EQ(a.crc, 0xC9EF5979u);
  Bytes volume = kSignature;
  // After the signature comes the volume size, 35 = 14 + 16 + 5. The resource header follows at
  // 14: two mark bytes, its own start 14, the length 21 with the header counted, the CRC low byte
  // first, the flags and a check byte. The five data bytes come last.
  for (int b : {35, 0, 0, 0, int{'b'}, int{'d'}, 14, 0, 0, 0, 21, 0, 0, 0, 0x79, 0x59, 0xEF, 0xC9, 0, 37})
    volume.push_back(static_cast<uint8_t>(b));
  for (char c : std::string("hello")) volume.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(FileBytes(Volume(0)), volume);
  // The lock file records the same size.
  const Bytes after = FileBytes(LockName());
  // Volume 0 has the first entry, so its size is at offsets 14 to 17, right before that of volume
  // 1.
  EXPECT_EQ(Bytes(after.begin() + 14, after.begin() + 18), (Bytes{35, 0, 0, 0}));
  EXPECT_EQ(Get(*s, a), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(BinDataTest, SwitchNoteHasItsBytes) {
  const std::string note_name = dir_ / "T.ZSW";
  EXPECT_EQ(SwitchNoteName(LockName()), note_name);
  tSwitchNote none;
  // A note that does not exist is an ordinary answer of false. Exceptions are for a note that is
  // there but damaged.
  EXPECT_FALSE(ReadSwitchNote(LockName(), none));
  WriteSwitchNote(LockName(), {5, 0x01020304, 0x00070809, 0x1000, 14});
  Bytes bytes = kSignature;
  // Five four-byte fields follow the signature, low byte first, in the order volume, new size,
  // record, old start, new start: 30 bytes in all.
  for (int b : {5, 0, 0, 0, 4, 3, 2, 1, 9, 8, 7, 0, 0, 0x10, 0, 0, 14, 0, 0, 0}) bytes.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(FileBytes(note_name), bytes);
  // Read from fixed bytes: a record number beyond 16 bits and the starts as they were.
  bytes[10] = 255;
  bytes[11] = 0;
  WriteFileBytes(note_name, bytes);
  tSwitchNote note;
  ASSERT_TRUE(ReadSwitchNote(LockName(), note));
  EXPECT_EQ(note.volume, 255);
  EXPECT_EQ(note.new_size, 0x01020304u);
  EXPECT_EQ(note.record, 0x00070809);
  EXPECT_EQ(note.old_start, 0x1000);
  EXPECT_EQ(note.new_start, 14);
  // A note of another length, signature or volume number is damaged, never taken.
  Bytes short_note = bytes, alien = bytes, bad_volume = bytes;
  short_note.pop_back();
  alien[0] = 'k';
  // The volume number is four bytes from offset 10. With 255 in the low byte, a 1 in the next one
  // makes 511, which is refused, while 255 was accepted above.
  bad_volume[11] = 1;
  for (const Bytes& damaged : {short_note, alien, bad_volume}) {
    WriteFileBytes(note_name, damaged);
    try {
      ReadSwitchNote(LockName(), note);
      // Recorded without throwing, so the loop still tries the other damaged notes.
      ADD_FAILURE() << "taken";
    } catch (const EBinDataError& e) {
      EXPECT_EQ(e.Message(), "Запись о переключении тома хранилища бинарных данных повреждена.\rФайл \"" +
                                 note_name + "\".");
    }
  }
}

TEST_F(BinDataTest, ANoteIsSettledUnderTheFirstLockBeforeAnythingIsRead) {
  core::Owned<tBinDataStorage> s = Open(true);
  int calls = 0;
  // The handler runs with the lock already held and has to remove the note itself. A note left
  // behind would be found again by the next outermost lock, and the count below would go past 1.
  s->SetSwitchHandler([&](tBinDataStorage& storage) {
    ++calls;
    EXPECT_TRUE(storage.IsLocked());
    tSwitchNote note;
    ASSERT_TRUE(ReadSwitchNote(storage.LockFileName(), note));
    std::filesystem::remove(SwitchNoteName(storage.LockFileName()));
  });
  Put(*s, Pattern(100), 0);
  EXPECT_EQ(calls, 0);
  // Written behind the back of the open storage: the note is found when the lock is next taken,
  // not just when the storage is opened.
  WriteSwitchNote(LockName(), {0, 14, 0, 0, 0});
  s->Lock();
  s->Lock();  // nested: already settled
  s->Unlock();
  s->Unlock();
  EXPECT_EQ(calls, 1);
  Put(*s, Pattern(100), 0);
  EXPECT_EQ(calls, 1);
  // A note that cannot be settled fails the lock and leaves the storage unlocked.
  WriteSwitchNote(LockName(), {0, 14, 0, 0, 0});
  // This handler throws and leaves the note in place. Lock passes the exception on and has to give
  // back the lock it had taken before calling the handler.
  s->SetSwitchHandler([](tBinDataStorage&) { core::Raise(EBinDataError("unsettled")); });
  EXPECT_THROW(s->Lock(), EBinDataError);
  EXPECT_FALSE(s->IsLocked());
}

TEST_F(BinDataTest, VolumesAreLetGoAfterUseAndReadStreamsHoldTheirOwn) {
  core::Owned<tBinDataStorage> s = Open(true);
  const Bytes first = Pattern(5000);
  const tBinDataAddress a = Put(*s, first, 0);
  // Nobody holds the volume after the put: a pack could rename it.
  const std::string aside = Volume(0) + "_";
  // The rename stands in for another user of the file. It fails while a handle is open on the
  // volume, as the check inside the block below shows.
  ASSERT_NO_THROW(core::RenameFileE(Volume(0), aside));
  core::RenameFileE(aside, Volume(0));
  {
    core::Owned<core::tStream> stream = s->GetReadStream(a.volume, a.start);
    // The storage's own handles come and go under the stream.
    Put(*s, Pattern(300), kBinCompressed);
    // Read after the second put has appended to the same volume, so the stream must keep its own
    // position and bounds and not share the handle the put opened and closed.
    EXPECT_EQ(Contents(*stream), first);
    EXPECT_THROW(core::RenameFileE(Volume(0), aside), core::Exception);
  }
  EXPECT_NO_THROW(core::RenameFileE(Volume(0), aside));
}

TEST_F(BinDataTest, DataCrcOfTheSignBitAloneIsStoredOneHigher) {
  // These bytes leave the register at 0x80000000.
  const Bytes data = {99, 114, 99, 209, 247, 168, 216};
  core::Owned<tBinDataStorage> s = Open(false);
  const tBinDataAddress a = Put(*s, data, 0);
  EXPECT_EQ(a.crc, 0x80000001u);
  const Bytes volume = FileBytes(Volume(0));
  // The CRC starts 10 bytes into the resource header, after two mark bytes, the start and the
  // length: 14 + 10 = 24.
  EXPECT_EQ(Bytes(volume.begin() + 24, volume.begin() + 28), (Bytes{0x01, 0x00, 0x00, 0x80}));
  EXPECT_EQ(s->CrcOfResource(0, a.start), 0x80000001u);
}

TEST_F(BinDataTest, EveryStoredFormReadsBack) {
  const Bytes data = Pattern(100000);
  // The four values are every combination of the compressed and enciphered bits, from plain to
  // both.
  for (uint8_t flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(flags);
    core::Owned<tBinDataStorage> s = Open(true, "SECRET");
    const tBinDataAddress first = Put(*s, data, flags);
    const tBinDataAddress second = Put(*s, {1, 2, 3}, flags);
    // Resources lie back to back without padding, so the length of one, header included, leads to
    // the next.
    EXPECT_EQ(second.start, first.start + first.length);
    EXPECT_EQ(Get(*s, first), data);
    EXPECT_EQ(Get(*s, second), (Bytes{1, 2, 3}));
    EXPECT_EQ(s->CrcOfResource(first.volume, first.start), first.crc);

    const Bytes volume = FileBytes(Volume(0));
    // The first 14 skips the volume header, the second the marks, start, length and CRC of the
    // resource header. Stored data then begins at 14 + 16 = 30.
    EXPECT_EQ(volume[14 + 14], flags);
    const Bytes stored(volume.begin() + 30, volume.begin() + 14 + first.length);
    // With both bits set this branch is taken as well. The cipher then covers compressed bytes, so
    // stored and source bytes cannot be combined to get at the key, and just the size is compared.
    if (flags & kBinCompressed) {
      EXPECT_LT(stored.size(), data.size());
    } else if (flags & kBinEnciphered) {
      // The page cipher's key bytes for "SECRET": pages count from the first stored byte.
      auto key_bytes = [&](size_t at) {
        Bytes key(16);
        // The cipher combines key and data by XOR, so stored XOR source gives the key byte. Eight
        // bytes repeat through the page, and the page at 4096 has eight others.
        for (size_t i = 0; i < 16; ++i) key[i] = stored[at + i] ^ data[at + i];
        return key;
      };
      EXPECT_EQ(key_bytes(0), (Bytes{0x0E, 0x8E, 0x32, 0xC5, 0xFA, 0xA5, 0x98, 0x0D, 0x0E, 0x8E, 0x32, 0xC5,
                                     0xFA, 0xA5, 0x98, 0x0D}));
      EXPECT_EQ(key_bytes(4096), (Bytes{0xF0, 0x70, 0x33, 0x3A, 0x05, 0x5B, 0x99, 0x8C, 0xF0, 0x70, 0x33, 0x3A,
                                        0x05, 0x5B, 0x99, 0x8C}));
    } else {
      EXPECT_EQ(stored, data);
    }
    // Removes the lock file and volumes, so the next form starts again at offset 14, which the
    // fixed offsets above rely on.
    s->Remove();
    EXPECT_FALSE(std::filesystem::exists(Volume(0)));
    EXPECT_FALSE(std::filesystem::exists(LockName()));
  }
}

TEST_F(BinDataTest, StoredBytesArePutAsTheyAre) {
  core::Owned<tBinDataStorage> s = Open(true, "SECRET");
  const tBinDataAddress a = Put(*s, Pattern(9000), kBinCompressed | kBinEnciphered);
  const Bytes volume = FileBytes(Volume(0));
  // Skips the 16-byte resource header and takes the compressed and enciphered bytes just as they
  // lie in the volume.
  const Bytes stored(volume.begin() + a.start + 16, volume.begin() + a.start + a.length);
  // The length given here is that of the stored bytes without a header, though the address
  // returned for them counts the 16 header bytes. The start is left 0 for PutResource to fill in.
  tBinResHeader header{0, static_cast<uint32_t>(stored.size()), a.crc, kBinCompressed | kBinEnciphered, 0};
  core::Owned<core::tStream> source = MemoryStream(stored);
  tBinDataAddress b;
  s->PutResource(source.get(), header, b, true);
  EXPECT_EQ(b.start, a.start + a.length);
  EXPECT_EQ(b.length, a.length);
  EXPECT_EQ(b.crc, a.crc);
  EXPECT_EQ(header.start, static_cast<uint32_t>(b.start));
  EXPECT_EQ(Get(*s, b), Pattern(9000));
  // A header whose CRC is not that of the bytes is refused with the bytes left unrecorded.
  header = {0, static_cast<uint32_t>(stored.size()), a.crc ^ 1, kBinCompressed | kBinEnciphered, 0};
  // The first PutResource read the source to its end. Without the rewind the call could fail for
  // lack of bytes and not for the CRC.
  source->Seek(0);
  EXPECT_EQ(ErrorOf([&] { s->PutResource(source.get(), header, b, true); }),
            "Ошибка при размещении ресурса в хранилище: неверно указана CRC в заголовке ресурса.");
  // Two resources of equal length after the first start: the refused third one has not moved the
  // recorded size.
  EXPECT_EQ(s->GetVolumeSize(0), static_cast<uint32_t>(a.start + 2 * a.length));
}

TEST_F(BinDataTest, NothingStoredForNoBytes) {
  core::Owned<tBinDataStorage> s = Open(true);
  // An empty put succeeds with an all-zero address and creates no volume file. Start 0 lies inside
  // a volume header, so no real resource can have it, and reading it gives an empty stream even
  // though volume 0 does not exist.
  const tBinDataAddress a = Put(*s, {}, 0);
  EXPECT_EQ(a.volume, 0);
  EXPECT_EQ(a.start, 0);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.crc, 0u);
  EXPECT_FALSE(std::filesystem::exists(Volume(0)));
  EXPECT_TRUE(Get(*s, a).empty());
}

TEST_F(BinDataTest, AVolumeTakesUpToItsLimitExactly) {
  constexpr uint32_t kUsed = kMultiVolumeLimit - 100;
  // With 100 bytes left, 100 source bytes still go to volume 0 and 101 open volume 1, at start 14.
  // The 16 header bytes are not counted in the choice: the first put ends 16 bytes past the limit.
  for (auto [count, volume] : {std::pair{100, 0}, {101, 1}}) {
    FakeFullVolume(kUsed);
    core::Owned<tBinDataStorage> s = Open(true);
    const tBinDataAddress a = Put(*s, Pattern(static_cast<size_t>(count)), 0);
    EXPECT_EQ(a.volume, volume) << count;
    EXPECT_EQ(a.start, volume == 0 ? static_cast<int32_t>(kUsed) : 14);
    EXPECT_EQ(Get(*s, a), Pattern(static_cast<size_t>(count)));
    s->Remove();
  }
}

TEST_F(BinDataTest, SingleVolumePutPastSignedStartsIsRefused) {
  // Room for one source byte by the chooser's count; compressed it takes some 50 bytes.
  constexpr uint32_t kUsed = kSingleVolumeLimit - 2;
  FakeFullVolume(kUsed);
  const Bytes lock = FileBytes(LockName());
  core::Owned<tBinDataStorage> s = Open(false);
  // The chooser accepts the put, so the refusal comes later, once the stored size is known. By
  // then the lock file, the recorded size and the length of the volume must all still be, or again
  // be, what they were.
  EXPECT_THROW(Put(*s, {7}, kBinCompressed), core::Exception);
  EXPECT_EQ(FileBytes(LockName()), lock);
  EXPECT_EQ(s->GetVolumeSize(0), kUsed);
  EXPECT_EQ(std::filesystem::file_size(Volume(0)), kUsed);
}

TEST_F(BinDataTest, SingleVolumeStorageRefusesOtherVolumes) {
  core::Owned<tBinDataStorage> s = Open(false);
  Put(*s, {1}, 0);
  // Number 1 is a valid volume elsewhere but past the maximum of 0 here, while -1 is no volume
  // number at all, hence two messages.
  EXPECT_PRED2(Contains, ErrorOf([&] { s->GetReadStream(1, 14); }),
              ("Превышено максимальное число томов (0)"));
  EXPECT_PRED2(Contains, ErrorOf([&] { s->GetReadStream(-1, 14); }), ("Неверный номер тома: -1"));
}

TEST_F(BinDataTest, DamagedLockFilesFailOnTheNextLockedAccess) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  // The first two cases change the length by one from 1038. Byte 20 belongs to the size of volume
  // 1, which is not in use, so the size block is checked as a whole and not just in the entries
  // that matter to the put.
  const std::vector<Case> cases = {
      {"short", [](Bytes& b) { b.pop_back(); }, "некорректный размер - 1037, должен быть 1038"},
      {"long", [](Bytes& b) { b.push_back(0); }, "некорректный размер - 1039, должен быть 1038"},
      {"signature", [](Bytes& b) { b[3] ^= 1; }, "Заголовок в файле блокировок бинарных данных повреждён."},
      {"size", [](Bytes& b) { b[20] ^= 1; }, "Блок размеров в файле блокировок бинарных данных повреждён."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Owned<tBinDataStorage> s = Open(true);
    const tBinDataAddress a = Put(*s, {1, 2, 3}, 0);
    Bytes lock = FileBytes(LockName());
    c.damage(lock);
    WriteFileBytes(LockName(), lock);
    const Bytes volume = FileBytes(Volume(0));
    // The storage that was already open notices the damage on its next put, and a newly opened one
    // notices it at once. Neither repairs nor rewrites anything.
    EXPECT_PRED2(Contains, ErrorOf([&] { Put(*s, {4, 5}, 0); }), (c.message));
    EXPECT_PRED2(Contains, ErrorOf([&] { Open(true); }), (c.message));
    EXPECT_EQ(FileBytes(LockName()), lock);
    EXPECT_EQ(FileBytes(Volume(0)), volume);
    // Reading needs no lock.
    EXPECT_EQ(Get(*s, a), (Bytes{1, 2, 3}));
    s.reset();
    // The damaged lock file would make the next case fail in Open, before its own damage is done.
    std::filesystem::remove(LockName());
    std::filesystem::remove(Volume(0));
  }
}

// Whichever write of a put fails, the put fails and the lock file and the volume keep their
// bytes: the stored data still reads and the next put works.
TEST_F(BinDataTest, AFailedWriteOfAPutLeavesTheFilesAsTheyWere) {
  for (const bool multi : {false, true}) {
    bool put_through = false;
    // Fails the first write of the put, then the second, and so on, until a put finishes without
    // reaching the write that is to fail. That last round shows that every write before it was
    // tried.
    for (int nth = 1; !put_through; ++nth) {
      SCOPED_TRACE(::testing::Message() << (multi ? "multi" : "single") << " write " << nth);
      // Ends the test if the put keeps failing, which would otherwise loop for good.
      ASSERT_LT(nth, 100);
      core::Owned<tBinDataStorage> s = Open(multi);
      const tBinDataAddress old = Put(*s, {1, 2, 3}, 0);
      const Bytes lock = FileBytes(LockName());
      const Bytes volume = FileBytes(Volume(0));
      const Bytes data = Pattern(70000);
      std::string message;
      {
        // In force inside this block alone, so the put before it and the checks after it use the
        // real file system and do not count as writes.
        platform::FaultEnv env;
        env.FailNth(platform::FaultEnv::Op::kWrite, nth, platform::kErrorWriteFault);
        platform::ScopedEnv scoped(&env);
        message = ErrorOf([&] { Put(*s, data, kBinEnciphered); });
        put_through = !env.Failed(platform::FaultEnv::Op::kWrite);
      }
      if (!put_through) {
        EXPECT_NE(message, "");
        EXPECT_EQ(FileBytes(LockName()), lock);
        EXPECT_EQ(FileBytes(Volume(0)), volume);
      } else {
        EXPECT_EQ(message, "");
      }
      EXPECT_EQ(Get(*s, old), (Bytes{1, 2, 3}));
      tBinDataAddress next;
      EXPECT_EQ(ErrorOf([&] { next = Put(*s, {4, 5}, 0); }), "");
      EXPECT_EQ(Get(*s, next), (Bytes{4, 5}));
      core::Owned<tBinDataStorage> again = Open(multi);
      // A second storage opened on the same files has to accept them too, not just the one that
      // remembers the state from before the failure.
      EXPECT_EQ(ErrorOf([&] { Put(*again, {6}, 0); }), "");
      s.reset();
      again.reset();
      // Every round starts from no files, so the nth write is the same step of the put each time.
      RemoveBinDataFiles(LockName());
    }
  }
}

TEST_F(BinDataTest, VolumeAndHeaderDamageIsReported) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress a = Put(*s, {1, 2, 3}, 0);
  s.reset();
  // The volume header disagrees with the lock file.
  Bytes volume = FileBytes(Volume(0));
  // Low byte of the size in the volume header. The true size is 14 + 16 + 3 = 33, which the lock
  // file and the file length still give.
  volume[10] = 40;
  WriteFileBytes(Volume(0), volume);
  s = Open(true);
  EXPECT_EQ(ErrorOf([&] { s->GetVolumeSize(0); }),
            "Несоответствие размера тома №0 в хранилище бинарных данных \"" + LockName() +
                "\". \r\nВ томе размер 40, в файле блокировок -- 33, по данным ОС -- 33.");
  volume[10] = 33;
  // A changed header byte fails its check byte; a start off any header finds none.
  volume[16] ^= 1;
  WriteFileBytes(Volume(0), volume);
  s = Open(true);
  EXPECT_EQ(ErrorOf([&] { s->GetReadStream(0, a.start); }),
            "Ошибка при работе с ресурсом бинарных данных. Некорректный заголовок ресурса.");
  EXPECT_EQ(ErrorOf([&] { s->GetReadStream(0, a.start + 1); }),
            "Ошибка при работе с ресурсом бинарных данных. Не найден заголовок ресурса.");
  // A volume file without the signature.
  volume[0] = 'X';
  WriteFileBytes(Volume(0), volume);
  // Opening succeeds with a damaged volume. The error comes when the volume is first used, so the
  // storage is opened again after each change to the file.
  s = Open(true);
  EXPECT_PRED2(Contains, ErrorOf([&] { s->GetVolumeSize(0); }), ("не является файлом бинарных данных"));
}

TEST_F(BinDataTest, MisuseGetsItsMessages) {
  tBinDataStorage closed;
  // The false forbids creating the lock file. The failed Reset leaves the storage uninitialised,
  // which is what the Lock after it reports.
  EXPECT_EQ(ErrorOf([&] { closed.Reset(LockName(), false, true); }), "Файл \"" + LockName() + "\" не найден.");
  EXPECT_FALSE(std::filesystem::exists(LockName()));
  EXPECT_EQ(ErrorOf([&] { closed.Lock(); }), "Попытка работы с неинициализированным хранилищем.");
  core::Owned<tBinDataStorage> s = Open(true);
  EXPECT_EQ(ErrorOf([&] { s->Unlock(); }), "Попытка снятия блокировки со свободного хранилища бинарных данных.");
  EXPECT_EQ(ErrorOf([&] { s->GetReadStream(2, 14); }),
            "Невозможно открыть поток на том 2 хранилища \"" + LockName() + "\": файл \"" + Volume(2) +
                "\" не существует.");
  tBinDataAddress a;
  EXPECT_EQ(ErrorOf([&] { s->PutData(nullptr, 5, a); }),
            "Ошибка при записи бинарных данных. Нет потока для получения данных.");
  core::Owned<core::tStream> short_source = MemoryStream({1, 2});
  // The length is checked against the source stream first: five bytes are asked of a stream that
  // has two.
  EXPECT_EQ(ErrorOf([&] { s->PutData(short_source.get(), 5, a); }),
            "Ошибка при записи бинарных данных. Невозможно выполнить копирование 5 байт с позиции 0, потому что "
            "размер потока равен 2.");
  // The small streams refuse what they cannot do.
  tEmptyStream empty;
  uint8_t byte = 0;
  EXPECT_THROW(empty.Read(&byte, 1), core::EStreamException);
  EXPECT_THROW(empty.Write(&byte, 1), core::EStreamException);
  core::Owned<core::tStream> inner = MemoryStream({1, 2, 3});
  tCryptoStream read_only(inner.get(), "KEY", false);
  EXPECT_THROW(read_only.Write(&byte, 1), core::EStreamException);
  EXPECT_EQ(Contents(*inner), (Bytes{1, 2, 3}));
}

TEST_F(BinDataTest, MissingVolumeIsRestoredFromItsBackup) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress a = Put(*s, {9, 8, 7}, 0);
  s.reset();
  EXPECT_EQ(BakBinDataFileName(Volume(0)), dir_ / "T.$00");
  EXPECT_EQ(BakBinDataFileName(LockName()), dir_ / "T.$VL");
  std::filesystem::rename(Volume(0), dir_ / "T.$00");
  s = Open(true);
  // The backup is put back by the time this read returns, and it is moved, not copied, since the
  // backup name is gone afterwards.
  EXPECT_EQ(Get(*s, a), (Bytes{9, 8, 7}));
  EXPECT_TRUE(std::filesystem::exists(Volume(0)));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "T.$00"));
}

TEST_F(BinDataTest, UnusedVolumeTailsAreCutAndEmptyVolumesDeleted) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress a = Put(*s, {1, 2}, 0);
  s.reset();
  Bytes volume = FileBytes(Volume(0));
  // The file is now 82 bytes long while both recorded sizes say 32. A volume longer than its
  // recorded size is accepted.
  volume.resize(volume.size() + 50, 0xEE);  // a failed put's leftovers
  WriteFileBytes(Volume(0), volume);
  Bytes empty = kSignature;
  for (int b : {14, 0, 0, 0}) empty.push_back(static_cast<uint8_t>(b));
  // A volume with nothing but its header, which the lock file knows nothing of. It is left out of
  // the list and deleted below.
  WriteFileBytes(Volume(3), empty);
  s = Open(true);
  EXPECT_EQ(s->GetNonEmptyVolumeNumbers1(), std::vector<int>{0});
  // The next put writes over the leftovers.
  const tBinDataAddress b = Put(*s, {3}, 0);
  EXPECT_EQ(b.start, a.start + a.length);
  s->DeleteUnusedVolumes();
  // The second put takes 17 bytes from 32, so the file is cut from 82 to 49 bytes.
  EXPECT_EQ(FileBytes(Volume(0)).size(), static_cast<size_t>(b.start + b.length));
  EXPECT_FALSE(std::filesystem::exists(Volume(3)));
}

TEST_F(BinDataTest, CopyAndMoveTakeEveryVolume) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress a = Put(*s, Pattern(5000), 1);
  const std::string copy = dir_ / "C.ZVL", moved = dir_ / "M.ZVL";
  s->Copy(copy, false);
  EXPECT_EQ(FileBytes(copy), FileBytes(LockName()));
  EXPECT_EQ(FileBytes(GetPartName(copy, 0)), FileBytes(Volume(0)));
  // With true the storage follows its files: the old volume is gone, the lock file name changes
  // and the old address reads from the new place.
  s->Copy(moved, true);
  EXPECT_FALSE(std::filesystem::exists(Volume(0)));
  EXPECT_EQ(s->LockFileName(), moved);
  EXPECT_EQ(Get(*s, a), Pattern(5000));
}

TEST_F(BinDataTest, VirtualModeWithoutTheLockOnlyReads) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress a = Put(*s, Pattern(5000), kBinCompressed);
  const Bytes volume = FileBytes(Volume(0));
  s->SetVirtual(true);
  EXPECT_TRUE(s->fIsReadOnly());
  EXPECT_EQ(Get(*s, a), Pattern(5000));
  // The refusal comes before any write, as the unchanged volume shows. After ClearVirtual the same
  // put goes through, right after the first resource.
  EXPECT_EQ(ErrorOf([&] { Put(*s, {1, 2}, 0); }), "Попытка записи в хранилище, открытое только для чтения.");
  EXPECT_EQ(FileBytes(Volume(0)), volume);
  s->ClearVirtual(true);
  EXPECT_FALSE(s->fVirtualize());
  EXPECT_EQ(Put(*s, {1, 2}, 0).start, a.start + a.length);
}

TEST_F(BinDataTest, VirtualModeWithTheLockWritesThroughItsCache) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress first = Put(*s, Pattern(3000), 0);
  s->SetVirtual(false);
  EXPECT_FALSE(s->fIsReadOnly());
  const tBinDataAddress second = Put(*s, Pattern(7000), 0);
  EXPECT_EQ(Get(*s, first), Pattern(3000));
  EXPECT_EQ(Get(*s, second), Pattern(7000));
  // Taken before ClearVirtual: the data of the second put is already at the end of the file. The
  // sizes are compared after ClearVirtual, when header, lock file and file length must agree.
  const Bytes written = FileBytes(Volume(0));
  // Keeps the iterator arithmetic below inside the vector.
  ASSERT_GE(written.size(), 7000u);
  EXPECT_EQ(Bytes(written.end() - 7000, written.end()), Pattern(7000));
  // Its lock is the virtual mode's to let go.
  EXPECT_EQ(ErrorOf([&] { s->Unlock(); }), "Попытка снятия блокировки с хранилища с кэшем на запись.");
  s->ClearVirtual(false);
  const uint32_t end = static_cast<uint32_t>(second.start + second.length);
  const Bytes volume = FileBytes(Volume(0));
  ASSERT_EQ(volume.size(), end);
  EXPECT_EQ(Bytes(volume.end() - 7000, volume.end()), Pattern(7000));
  // The end is 14 + 3016 + 7016 = 10046, stored as 62, 39, 0, 0. The two upper bytes are zero
  // because the size is below 65536.
  EXPECT_EQ(Bytes(volume.begin() + 10, volume.begin() + 14),
            (Bytes{static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), 0, 0}));
  const Bytes lock = FileBytes(LockName());
  EXPECT_EQ(Bytes(lock.begin() + 14, lock.begin() + 18), Bytes(volume.begin() + 10, volume.begin() + 14));
}

TEST_F(BinDataTest, VolumeListsDifferOverAMissingVolume) {
  core::Owned<tBinDataStorage> s = Open(true);
  const tBinDataAddress a = Put(*s, {1, 2, 3}, 0);
  s->Close();
  tVolumeSizes sizes{};
  // Has to be the true size, 33, or volume 0 itself would be reported as a mismatch.
  sizes[0] = static_cast<uint32_t>(a.start + a.length);
  sizes[1] = 500;
  CreateBinDataLockFile(LockName(), &sizes);
  s = Open(true);
  // The lock file claims 500 bytes for volume 1, but there is no such file. This list leaves the
  // volume out, while the other one tries to open it and fails.
  EXPECT_EQ(s->GetNonEmptyVolumeNumbers1(), std::vector<int>{0});
  EXPECT_PRED2(Contains, ErrorOf([&] { s->GetNonEmptyVolumeNumbers(); }),
               "Невозможно открыть поток на том 1 хранилища");
  // With size 0 the missing file no longer matters: the second list does not try to open a volume
  // recorded as empty.
  sizes[1] = 0;
  s->Close();
  CreateBinDataLockFile(LockName(), &sizes);
  s = Open(true);
  EXPECT_EQ(s->GetNonEmptyVolumeNumbers(), std::vector<int>{0});
}

void AnswerSecret(core::tEventCall& call) {
  // The bound of 9 allows eight characters and the terminating zero. Marking the call handled
  // tells the sender that the buffer holds an answer.
  std::snprintf(static_cast<char*>(call.Data), 9, "%s", "SECRET");
  call.Handled = true;
}

TEST_F(BinDataTest, CipherKeyIsAskedOfTheStorage) {
  Bytes asked;
  {
    core::Owned<tBinDataStorage> s = Open(true);
    core::InstallEventHandler(s.get(), kEvGetCryptoKey, core::Proc2EventHandler(AnswerSecret));
    const tBinDataAddress a = Put(*s, Pattern(5000), kBinEnciphered);
    EXPECT_EQ(Get(*s, a), Pattern(5000));
    asked = FileBytes(Volume(0));
    // The second storage must start from no files, or its put would land after this one and the
    // volumes could not be equal.
    s->Remove();
  }
  core::Owned<tBinDataStorage> s = Open(true, "SECRET");
  Put(*s, Pattern(5000), kBinEnciphered);
  // Equal volumes mean that the key from the event and the key set directly encipher alike. The
  // next check rules out that both were stored plain.
  EXPECT_EQ(FileBytes(Volume(0)), asked);
  EXPECT_NE(Bytes(asked.end() - 5000, asked.end()), Pattern(5000));
}

}  // namespace
}  // namespace dblayer::testing

/*
 * Runs the database file streams over files in memory and compares what the caller gets with the
 * raw bytes stored. The fixture makes an engine context current before a file is created, and a
 * fault layer between the streams and the memory files can make a write fail. Positions are
 * counted from the end of the header, so a header shifts the raw bytes but neither the position
 * nor the key.
 */
#include "engine/db_file_stream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/data_io_manager.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "platform/testing/fault_env.h"
#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

class DbFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<tContextIO>();
    SetCurrentContext(context_.get());
    context_->io.SetParams(800, 1, 0, 32, "TEMP", "ST1");
  }
  void TearDown() override {
    // The destructor runs while the context is still the current one; the registration is cleared
    // only after it.
    context_.reset();
    SetCurrentContext(nullptr);
  }
  tDBFile* Create(const std::string& name) {
    tDBFile* f = nullptr;
    EXPECT_EQ(amCreate(name, f), 0);
    return f;
  }
  std::vector<uint8_t>& Bytes(const std::string& name) {
    return *engine_.memory.FileData(name);
  }

  // The members are destroyed in reverse order: the scoped environment goes before the fault layer
  // it points to, and that layer before the files in memory.
  testing::MemoryEngine engine_;
  platform::FaultEnv faults_{&engine_.memory};
  platform::ScopedEnv scoped_{&faults_};
  tFileSystem& fs_ = FileSystem();
  std::unique_ptr<tContextIO> context_;
};

TEST_F(DbFileStreamTest, EncipheredPagesAfterAHeader) {
  tPswdKey key;
  amPreparePswd(key, "pw");
  tDBFileStream s(Create("/mem/T.ZDT"), true, 10, &key);
  std::vector<uint8_t> plain(5000);
  std::iota(plain.begin(), plain.end(), 1);
  const std::vector<uint8_t> original = plain;
  s.Seek(4090, 0);
  s.Write(plain.data(), 10);   // crosses the first page boundary
  EXPECT_EQ(plain, original);  // the caller's buffer is unchanged
  EXPECT_EQ(s.Position(), 4100);

  std::vector<uint8_t> want(plain.begin(), plain.begin() + 10);
  // The key position is the stream's 4090, not the file's 4100, so the header does not shift the
  // cipher.
  CryptStreamData(want.data(), 4090, 10, &key);
  const auto& raw = Bytes("/mem/T.ZDT");
  ASSERT_EQ(raw.size(), 10u + 4100u);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 4100, raw.end()), want);

  std::vector<uint8_t> back(10);
  EXPECT_EQ(s.Seek(4090, 0), 4090);
  s.Read(back.data(), 10);
  EXPECT_EQ(back, std::vector<uint8_t>(plain.begin(), plain.begin() + 10));
}

TEST_F(DbFileStreamTest, PlainWithoutPasswordAndAssociatorCipher) {
  tPswdKey none{};
  {
    tDBFileStream s(Create("/mem/P"), true, 0, &none);
    s.Write("abc", 3);
  }
  EXPECT_EQ(Bytes("/mem/P"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  {
    tZASFileStream z(Create("/mem/Z.ZAS"), true, 2, 0x1234);
    z.Write("abc", 3);
    char back[3];
    z.Seek(0, 0);
    z.Read(back, 3);
    EXPECT_EQ(std::string(back, 3), "abc");
  }
  const auto& raw = Bytes("/mem/Z.ZAS");
  ASSERT_EQ(raw.size(), 5u);
  // Raw byte 2 is the first after the 2-byte header, and the low byte of 0x1234 enciphers it: 0x61
  // ^ 0x34 = 0x55.
  EXPECT_EQ(raw[2], 'a' ^ 0x34);
}

TEST_F(DbFileStreamTest, FailuresRaiseInTheSystemsWords) {
  tDBFileStream s(Create("/mem/F"), true, 0);
  char buf[4];
  try {
    // The file is empty, so a read of 4 bytes comes up short and throws; the exception carries the
    // system code that SaveException records below.
    s.Read(buf, 4);
    FAIL() << "no exception";
  } catch (const EDBFileStream& e) {
    EXPECT_STREQ(e.what(), "Ошибка ввода-вывода (чтение потока)");
    EXPECT_EQ(context_->error_info.SaveException(e), -1);
    EXPECT_EQ(context_->error_info.Info().os_code, 38);
  }
}

TEST_F(DbFileStreamTest, IsAByteStreamOfTheClassLibrary) {
  tPswdKey key;
  amPreparePswd(key, "pw");
  tDBFileStream s(Create("/mem/C.ZDT"), true, 6, &key);
  core::Objects2::tStream& stream = s;
  core::Objects2::tMemoryStream source;
  std::vector<uint8_t> plain(70000);
  std::iota(plain.begin(), plain.end(), 0);
  source.WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
  source.SetPosition(0);
  EXPECT_EQ(stream.CopyFrom(source, 70000), 70000);
  EXPECT_EQ(stream.GetSize(), 70000);  // the header is not the stream's
  EXPECT_EQ(Bytes("/mem/C.ZDT").size(), 70006u);
  stream.SetPosition(4000);
  std::vector<uint8_t> back(200);
  stream.ReadBuffer(back.data(), 200);
  EXPECT_EQ(back, std::vector<uint8_t>(plain.begin() + 4000, plain.begin() + 4200));
  // Only 10 bytes are left before the end at 70000, so an exact read of 20 throws instead of
  // returning short.
  stream.SetPosition(69990);
  EXPECT_THROW(stream.ReadBuffer(back.data(), 20), EDBFileStream);
}

TEST_F(DbFileStreamTest, FailedWholeWriteIsRetriedInPieces) {
  tDBFileStream s(Create("/mem/W"), true, 0);
  // Just the first write fails, so the smaller ones after it can put down all 150000 bytes and the
  // caller sees no error.
  faults_.FailNth(platform::FaultEnv::Op::kWrite, 1, platform::kErrorDiskFull);
  std::vector<uint8_t> data(150000, 9);
  s.Write(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(Bytes("/mem/W").size(), 150000u);
  EXPECT_EQ(s.Position(), 150000);
}

TEST_F(DbFileStreamTest, TemporaryStreamIsDeletedWithIt) {
  // The temporary stream gets its file in the station's work directory, which Activate has to make
  // first.
  ASSERT_EQ(context_->io.Activate(), 0);
  std::string full;
  {
    tDBTempFileStream t;
    full = t.File()->Name();
    EXPECT_EQ(full, "/mem/TEMP/ST1/" + t.FileName());
    t.Write("x", 1);
    EXPECT_EQ(fs_.FileSize(full), 1);
  }
  EXPECT_LT(fs_.FileSize(full), 0);
}

}  // namespace
}  // namespace engine

// File and temporary-file object streams: objects stored in a file byte for byte, share modes,
// element sizes, the 2 GB limit, the file stream's error texts, locks, and the temporary file
// that goes with its stream.
#include "core/file_streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "object_stream_fixture.h"
#include "platform/last_error.h"
#include "platform/testing/fault_env.h"
#include "tests/platform/test_support.h"

namespace core::testing_support {
namespace {

using platform::testing::TempDir;

// Asks the system directly, so the answer does not depend on the streams under test.
bool OnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Reads through a separate standard stream; a file that cannot be opened gives an empty result,
// not an error.
Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content, which lets one test reuse a name with another length.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class FileStreamTest : public ObjectStreamTest {
 protected:
  // The stream error `f` raises.
  template <class F>
  static EStreamException ErrorOf(F&& f) {
    // Only EStreamException is caught, so another type escapes and fails the test. When nothing is
    // raised the failure is recorded and a placeholder with status 0 is returned, letting the
    // caller's checks go on.
    try {
      f();
    } catch (const EStreamException& e) {
      return e;
    }
    ADD_FAILURE() << "no stream error";
    return EStreamException(0, "", 0);
  }

  TempDir dir_;
};

TEST_F(FileStreamTest, ObjectStoredInAFileIsTheObjectStreamForm) {
  const std::string name = dir_ / "item.dat";
  {
    // The block closes the stream before the bytes are read back and the file is opened again.
    tDosStream s(name, kStreamCreateMode);
    TestItem item(0x01020304);
    s.Put(&item);
    EXPECT_EQ(s.GetSize(), s.GetPos());
  }
  // The value 0x01020304 is stored low byte first, hence 04 03 02 01 after the type name.
  EXPECT_EQ(FileBytes(name),
            Cat({kPlainHeader, {0xFF, 0xFF}, ShortText("TestItem"), {0x04, 0x03, 0x02, 0x01}}));

  tDosStream s(name, kOpenReadShareRead);
  EXPECT_EQ(s.FileName(), name);
  tSObject* object = s.Get();
  ASSERT_NE(dynamic_cast<TestItem*>(object), nullptr);
  EXPECT_EQ(static_cast<TestItem*>(object)->value, 0x01020304);
  // An object returned by Get belongs to the caller.
  DisposeObject(object);
}

TEST_F(FileStreamTest, MissingFileRaisesOpenErrorNamingIt) {
  const std::string name = dir_ / "missing.dat";
  EStreamException e = ErrorOf([&] { tDosStream s(name, kOpenReadShareAll); });
  EXPECT_EQ(e.Status(), stInitError);
  EXPECT_EQ(e.Code(), 2);
  // The system's own text follows this prefix and is not compared; only the closing bracket after
  // it is.
  const std::string head = "Ошибка открытия файла \"" + name + "\".\r(cтатус :-2, ошибка ос : ";
  EXPECT_EQ(e.Message().substr(0, head.size()), head);
  EXPECT_EQ(e.Message().back(), ')');
}

TEST_F(FileStreamTest, MessagesOfStatusesWithoutOsText) {
  const std::string name = dir_ / "m.dat";
  tDosStream s(name, kStreamCreateMode);
  // A nonzero code is printed after the status and a zero one is left out, as the next check
  // shows. An unknown status drops the file name too.
  EXPECT_EQ(ErrorOf([&] { s.RaiseException(stGetError, 77); }).Message(),
            "Get для незарегистрированного типа объекта из файла \"" + name +
                "\".\r(cтатус :-5, код : 77)");
  EXPECT_EQ(ErrorOf([&] { s.RaiseException(stReadError, 0); }).Message(),
            "Чтение за концом файла \"" + name + "\".\r(cтатус :-3)");
  EXPECT_EQ(ErrorOf([&] { s.RaiseException(-20, 0); }).Message(),
            "Неизвестная ошибка.\r(cтатус :-20)");
}

TEST_F(FileStreamTest, ExclusiveOpenKeepsOthersOut) {
  const std::string name = dir_ / "x.dat";
  WriteFile(name, {1, 2, 3});
  tDosStream first(name, kOpenReadWriteExclusive);
  // The second open wants only to read and would share everything, yet the first one's exclusive
  // mode is enough to refuse it, even within one process.
  EStreamException e = ErrorOf([&] { tDosStream second(name, kOpenReadShareAll); });
  EXPECT_EQ(e.Status(), stInitError);
  EXPECT_EQ(e.Code(), 32);
}

TEST_F(FileStreamTest, DenyNoneMeasuresTheFileEachTime) {
  const std::string name = dir_ / "shared.dat";
  WriteFile(name, {1, 2, 3, 4});
  tDosStream reader(name, kOpenReadShareAll);
  tDosStream writer(name, kOpenReadWriteShareAll);
  EXPECT_EQ(reader.GetSize(), 4);
  writer.Seek(4);
  // Four bytes written at offset 4 take the file from 4 to 8, and the reader must see that without
  // being reopened.
  writer.WriteU32(0xAABBCCDD);
  EXPECT_EQ(reader.GetSize(), 8);
  reader.Seek(4);
  EXPECT_EQ(reader.ReadU32(), 0xAABBCCDDu);
}

TEST_F(FileStreamTest, SizeIsKeptWithoutDenyNone) {
  const std::string name = dir_ / "kept.dat";
  WriteFile(name, {1, 2, 3, 4});
  tDosStream measuring(name, kOpenReadShareAll);
  // A mode that does not let others write allows the size to be remembered from the open, so this
  // stream still answers 4 after the file has grown to 8.
  tDosStream keeping(name, kOpenReadShareRead);
  // Behind the share rules' back, as another program on another station could.
  std::ofstream(name, std::ios::binary | std::ios::app).write("more", 4);
  EXPECT_EQ(measuring.GetSize(), 8);
  EXPECT_EQ(keeping.GetSize(), 4);
}

TEST_F(FileStreamTest, ElementSizeMustDivideTheFile) {
  const std::string name = dir_ / "ten.dat";
  WriteFile(name, Bytes(10, 7));
  // 10 bytes leave a remainder of 2 when divided into elements of 4, so the constructor itself
  // raises.
  EXPECT_EQ(StatusOf([&] { tDosStream s(name, 4, kOpenReadShareAll); }), stElemSizeError);

  WriteFile(name, Bytes(12, 7));
  tDosStream s(name, 4, kOpenReadShareAll);
  // Size, position and counts are in elements, not bytes: 12 / 4 = 3. Reading 2 elements from
  // position 1 fills all 8 bytes of the buffer and ends at 3, where one more element is past the
  // end.
  EXPECT_EQ(s.GetSize(), 3);
  uint8_t two[8];
  s.Seek(1);
  s.Read(two, 2);
  EXPECT_EQ(s.GetPos(), 3);
  EXPECT_EQ(StatusOf([&] { s.Read(two, 1); }), stReadError);
}

TEST_F(FileStreamTest, ReadWriteSeekTruncate) {
  const std::string name = dir_ / "rw.dat";
  tDosStream s(name, kStreamCreateMode);
  s.WriteString("abcdef");
  EXPECT_EQ(s.GetSize(), 6);
  s.Seek(2);
  // Cuts at the current position, which stays where it was and is now the end.
  s.Truncate();
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.GetPos(), 2);
  s.Seek(0);
  std::string line;
  s.ReadLine(line);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(StatusOf([&] { s.Seek(-1); }), stError);
  EXPECT_EQ(StatusOf([&] { s.ReadU8(); }), stReadError);
  // FileBytes opens the file separately while s is still open, so everything written is pushed out
  // first.
  s.Flush();
  EXPECT_EQ(FileBytes(name), Text("ab"));
}

// A write the platform fails or cuts short raises a write error with the system's code; the
// stream's position and size follow what reached the file, and nothing written before is lost.
TEST_F(FileStreamTest, AFailedOrCutWriteRaisesAndKeepsWhatWasWritten) {
  using Op = platform::FaultEnv::Op;
  // With full set, the disk takes 6 bytes: "abcd" fits and the second write gets only "ef"
  // through, leaving 6. Otherwise the second write fails as a whole and the size stays 4.
  struct Case {
    bool full;
    uint32_t code;
    int32_t size;
  } const cases[] = {{true, platform::kErrorDiskFull, 6}, {false, platform::kErrorWriteFault, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string name = dir_ / "fault.dat";
    // Opened before the faulty environment is installed, so creating the file is not affected.
    // Destruction runs in reverse, which restores the environment before the stream closes.
    tDosStream s(name, kStreamCreateMode);
    platform::FaultEnv env;
    platform::ScopedEnv scoped(&env);
    if (c.full)
      env.DiskFullAfter(6);
    else
      env.FailNth(Op::kWrite, 2, c.code);
    // The fault is set for the second write, so this first string has to reach the file as a
    // single one.
    s.WriteString("abcd");
    EStreamException e = ErrorOf([&] { s.WriteString("efgh"); });
    EXPECT_EQ(e.Status(), stWriteError);
    EXPECT_EQ(e.Code(), static_cast<int>(c.code));
    EXPECT_EQ(s.GetPos(), c.size);
    EXPECT_EQ(s.GetSize(), c.size);
    EXPECT_EQ(FileBytes(name), Text(std::string("abcdef").substr(0, static_cast<size_t>(c.size))));
  }
}

TEST_F(FileStreamTest, ReadOnlyStreamRefusesWrites) {
  const std::string name = dir_ / "ro.dat";
  WriteFile(name, {1});
  tDosStream s(name, kOpenReadShareAll);
  // Opening for reading succeeds; the refusal comes only with the write.
  EStreamException e = ErrorOf([&] { s.WriteU8(1); });
  EXPECT_EQ(e.Status(), stWriteError);
  EXPECT_EQ(e.Code(), 5);
}

TEST_F(FileStreamTest, WritePastTwoGigabytesRaisesWithoutWriting) {
  const std::string name = dir_ / "big.dat";
  WriteFile(name, {});
  ASSERT_EQ(truncate(name.c_str(), 0x7FFFFFF0), 0);  // sparse
  tDosStream s(name, kOpenReadWriteExclusive);
  s.Seek(s.GetSize());
  uint8_t bytes[32] = {};
  // 0x7FFFFFF0 + 32 would pass 0x7FFFFFFF, the largest size a signed 32-bit value can hold. The
  // check comes before the write, so not even the part that would fit is stored; 15 bytes then
  // land exactly on the limit.
  EXPECT_EQ(StatusOf([&] { s.Write(bytes, sizeof bytes); }), stSizeLimit);
  EXPECT_EQ(s.GetSize(), 0x7FFFFFF0);
  s.Write(bytes, 15);
  EXPECT_EQ(s.GetSize(), 0x7FFFFFFF);
}

TEST_F(FileStreamTest, ByteRangeLocksConflictBetweenStreams) {
  const std::string name = dir_ / "locks.dat";
  WriteFile(name, Bytes(100, 0));
  tDosStream a(name, kOpenReadWriteShareAll);
  tDosStream b(name, kOpenReadWriteShareAll);
  a.Lock(10, 5);
  // Byte 12 lies inside the range 10 to 14 held by the other stream. The same request goes through
  // once that range is unlocked.
  EStreamException e = ErrorOf([&] { b.Lock(12, 1); });
  EXPECT_EQ(e.Status(), stError);
  EXPECT_EQ(e.Code(), 33);
  a.Unlock(10, 5);
  b.Lock(12, 1);
  b.Unlock(12, 1);
}

TEST_F(FileStreamTest, TemporaryFileLivesWithItsStream) {
  std::string name;
  {
    tTempStream s(dir_.path());
    name = s.FileName();
    // rfind with start 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(name.rfind(dir_.path(), 0), 0u);
    EXPECT_TRUE(OnDisk(name));
    s.WriteLine("temporary");
    // Nine characters and a two-byte line end.
    EXPECT_EQ(s.GetSize(), 11);
    // Exclusive: nobody else opens it.
    EXPECT_EQ(StatusOf([&] { tDosStream other(name, kOpenReadShareAll); }), stInitError);
  }
  EXPECT_FALSE(OnDisk(name));
}

TEST_F(FileStreamTest, TemporaryStreamInAMissingDirectoryFails) {
  // The missing directories are not created on the way; the constructor raises instead.
  EXPECT_EQ(StatusOf([&] { tTempStream s(dir_ / "no/such/dir"); }), stInitError);
}

}  // namespace
}  // namespace core::testing_support

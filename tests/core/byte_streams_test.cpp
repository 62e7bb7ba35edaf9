// Byte streams of the class library: buffers, copying, searching, memory growth, file and
// temporary-file streams, and mapped streams shared between processes.
#include "core/byte_streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "core/file_open.h"
#include "core/format.h"
#include "core/mapped_stream.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "tests/platform/test_support.h"

namespace core::Objects2 {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

// Asks the system itself, so the answer does not depend on the streams under test.
bool OnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Records the size of every write.
class RecordingStream : public tMemoryStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    // The requested count is noted before the write is passed on, so a short or refused write
    // would be listed as well.
    writes.push_back(count);
    return tMemoryStream::Write(buffer, count);
  }
  std::vector<int32_t> writes;
};

TEST(ByteStreams, ReadBufferAndWriteBuffer) {
  tMemoryStream s;
  s.WriteLine("ab");
  // Two letters plus the CR and LF that WriteLine appends.
  EXPECT_EQ(s.GetSize(), 4);
  char buffer[8];
  s.ReadBuffer(buffer, 0);  // at the end, nothing asked: no error
  s.SetPosition(0);
  s.ReadBuffer(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "ab\r\n");
  try {
    s.ReadBuffer(buffer, 1);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), Format("Поток в памяти\r\nОшибка ввода-вывода (чтение потока)\r\n"
                                  "область памяти %p\r\nразмер 4",
                                  s.Memory()));
  }
}

TEST(ByteStreams, CopyFromMovesPiecesOf64K) {
  tMemoryStream source;
  std::vector<char> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  source.WriteBuffer(data.data(), 70000);
  source.SetPosition(0);
  RecordingStream target;
  EXPECT_EQ(target.CopyFrom(source, 70000), 70000);
  // 70000 bytes go over as one full piece of 65536 and a rest of 70000 - 65536 = 4464.
  EXPECT_EQ(target.writes, (std::vector<int32_t>{65536, 4464}));
  EXPECT_EQ(std::memcmp(target.Memory(), data.data(), 70000), 0);
  // A count of zero copies nothing; it is not a request for the whole source.
  EXPECT_EQ(target.CopyFrom(source, 0), 0);
}

TEST(ByteStreams, MemoryGrowthAndFixedBlocks) {
  tMemoryStream grow;
  grow.WriteBuffer("x", 1);
  // Memory is taken in steps of 8192: one byte already needs the first step, and 1 + 8192 = 8193
  // bytes need the second, giving 16384.
  EXPECT_EQ(grow.Capacity(), 8192);
  std::vector<char> more(8192);
  grow.WriteBuffer(more.data(), 8192);
  EXPECT_EQ(grow.Capacity(), 16384);
  grow.SetPosition(10);
  // Truncate cuts at the current position, so the 8193 bytes shrink to the 10 before it.
  grow.Truncate();
  EXPECT_EQ(grow.GetSize(), 10);

  char block[10] = {};
  tCustomMemoryStream fixed;
  fixed.SetPointer(block, 10);
  fixed.Seek(8, soFromBeginning);
  // Four bytes at position 8 would end at 12 in a block of 10. The write is refused whole: the two
  // bytes that would fit are not stored either, as the next line checks.
  EXPECT_EQ(fixed.Write("abcd", 4), 0);
  EXPECT_EQ(block[8], 0);
  EXPECT_EQ(fixed.Write("ab", 2), 2);
  void* address = nullptr;
  int32_t length = 0;
  // With a length of 0 on entry the call reports what is left of the block, 10 - 4 = 6.
  EXPECT_TRUE(fixed.GetAddrParam(4, address, length));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(address, block + 4);
  length = 100;
  // Offset 10 is the end of the block, so the requested 100 becomes 0 and the address null.
  fixed.GetAddrParam(10, address, length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(address, nullptr);
}

TEST(ByteStreams, FindPosAcrossPieces) {
  tMemoryStream s;
  std::vector<char> data(70000, '.');
  // The three letters take 65534 to 65536 and so lie on both sides of the 64K mark, where a search
  // that looked at each piece alone would miss them.
  std::memcpy(data.data() + 65534, "XYZ", 3);
  s.WriteBuffer(data.data(), 70000);
  EXPECT_EQ(s.FindPos("XYZ", 0, 70000), 65534);
  // The result counts from the start of the stream, not from the start of the search, and a range
  // reaching past the end does no harm.
  EXPECT_EQ(s.FindPos("XYZ", 100, 1000000), 65534);
  EXPECT_EQ(s.FindPos("XYZ", 65535, 1000), -1);
  EXPECT_EQ(s.FindPos("", 0, 70000), -1);
}

TEST(FileStreams, OpenCreateTruncateAndErrors) {
  TempDir dir;
  std::string name = dir / "data.bin";
  {
    // The inner block ends the stream's life, so the file is closed before it is opened with other
    // sharing below.
    tFileStream s(name, kStreamCreate);
    s.WriteString("0123456789");
    s.SetPosition(4);
    s.Truncate();
    s.Flush();
    EXPECT_EQ(s.GetSize(), 4);
  }
  {
    tFileStream s(name, kOpenReadShareAll);
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_EQ(s.Write("x", 1), 0);  // no write access
    // A second exclusive handle is refused while this one is open.
    EXPECT_THROW(tFileStream(name, kOpenReadWriteExclusive), EFOpenError);
  }
  try {
    tFileStream s(dir / "missing", kOpenReadShareAll);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(),
              "Ошибка ввода-вывода (поток файла).\r\n Невозможно открыть файл, "
              "имя файла \"" +
                  (dir / "missing") + "\"");
  }
}

// A full disk injected through the Env reaches the caller as a stream error naming the file.
class DiskFullEnv : public platform::EnvWrapper {
 public:
  // Only WriteFile is replaced; the wrapper stands around the ordinary POSIX environment.
  DiskFullEnv() : EnvWrapper(&platform::PosixEnvInstance()) {}
  uint32_t WriteFile(FileHandle, const void*, size_t, size_t* done) override {
    *done = 0;
    // The code is set as the last error and also returned, so the test holds whichever of the two
    // the stream looks at.
    platform::SetLastError(platform::kErrorDiskFull);
    return platform::kErrorDiskFull;
  }
};

TEST(FileStreams, InjectedWriteFailureIsAStreamError) {
  TempDir dir;
  // The stream is opened before the environment is exchanged, so creating the file succeeds and
  // only the later write meets the full disk. Locals are destroyed in reverse order: the exchange
  // is ended first, then its environment goes, and the stream closes last.
  tFileStream s(dir / "full.dat", kStreamCreate);
  DiskFullEnv full;
  platform::ScopedEnv scoped(&full);
  try {
    s.WriteBuffer("abc", 3);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(),
              "Ошибка ввода-вывода (поток файла).\r\n Ошибка ввода-вывода (запись "
              "в поток), имя файла \"" +
                  (dir / "full.dat") + "\"");
    EXPECT_EQ(e.SystemErrorCode(), platform::kErrorDiskFull);
  }
}

TEST(FileStreams, TemporaryFileIsDeletedWithTheStream) {
  TempDir dir;
  std::string name;
  {
    tTempFileStream s(dir.path(), kOpenCreateExclusive, "zn");
    // The stream makes up the name itself, so it must be copied while the stream still exists.
    name = s.FileName();
    s.WriteString("temp");
    EXPECT_TRUE(OnDisk(name));
  }
  EXPECT_FALSE(OnDisk(name));
}

// Two processes over one view: this one writes "hello" at 100; the other, once told, reads it
// and writes "child" at 200, which this one then sees. `open` makes the other's stream.
template <class Open>
void ExchangeThroughTheView(tMappedFileStream& s, Open open) {
  // The channel fixes the order. The other process waits for 'g', which is sent after "hello" is
  // written, and this one waits for 'w', which is sent after "child" is written. Without these
  // waits either side could read its place before the bytes are there.
  Child child([&](Child::Channel& ch) {
    std::unique_ptr<tMappedFileStream> c = open();
    ch.Receive();
    char text[6] = {};
    c->Seek(100, soFromBeginning);
    c->ReadBuffer(text, 5);
    c->Seek(200, soFromBeginning);
    c->WriteBuffer("child", 5);
    ch.Send('w');
    // The comparison is made in the other process, so its result travels as the exit code that
    // Wait returns below.
    return std::string(text) == "hello" ? 0 : 1;
  });
  s.Seek(100, soFromBeginning);
  s.WriteBuffer("hello", 5);
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'w');
  EXPECT_EQ(std::string(static_cast<char*>(s.Memory()) + 200, 5), "child");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(MappedStreams, TwoProcessesShareTheView) {
  TempDir dir;
  std::string name = dir / "DBCDict";
  tMappedFileStream s(name, true, 4096);
  EXPECT_EQ(s.GetSize(), 4096);
  EXPECT_EQ(s.MappingName(), name);  // no backslashes to replace here
  ExchangeThroughTheView(s, [&] { return std::make_unique<tMappedFileStream>(name, true, 4096); });
}

TEST(MappedStreams, GrowingTheViewKeepsTheBytes) {
  TempDir dir;
  tMappedFileStream s(dir / "pool_R", true, 4096);
  s.WriteBuffer("abc", 3);
  s.SetViewSize(10000);
  EXPECT_EQ(s.GetSize(), 10000);
  EXPECT_EQ(std::string(static_cast<char*>(s.Memory()), 3), "abc");
  // The space gained by growing reads as zeros up to its last byte.
  EXPECT_EQ(static_cast<char*>(s.Memory())[9999], 0);
  s.SetResSize(20000);
  EXPECT_EQ(s.GetSize(), 20000);
  // From here the stream covers just the fragment, so GetSize gives 100 and no longer the 20000 of
  // the whole.
  s.MapFragment(8192, 100);
  EXPECT_EQ(s.FragmentPosition(), 8192);
  EXPECT_EQ(s.GetSize(), 100);
  // The fragment would end at 19990 + 100 = 20090, past the 20000 bytes set above.
  EXPECT_THROW(s.MapFragment(19990, 100), EStreamError);
}

TEST(MappedStreams, TemporaryFileGoesWithTheLastHolder) {
  TempDir dir;
  std::string name = dir / "_A";
  // Held by pointer so that the test can end this stream by hand and look at the disk afterwards.
  auto first = std::make_unique<tMappedFileStream>(name, false, 4096);
  {
    tMappedFileStream second(name, false, 4096);
    second.WriteBuffer("shared", 6);
  }
  // The other stream still maps it: neither emptied nor removed.
  EXPECT_TRUE(OnDisk(name));
  EXPECT_EQ(std::string(static_cast<char*>(first->Memory()), 6), "shared");
  first.reset();
  EXPECT_FALSE(OnDisk(name));
}

TEST(MappedStreams, WithoutAFileTheViewIsInMemory) {
  tMappedFileStream s("", 8192, 2 | (4 << 4) | (3 << 8), "");
  EXPECT_EQ(s.GetSize(), 8192);
  s.Seek(8000, soFromBeginning);
  s.WriteBuffer("end", 3);
  // There is no file to map again here, so growing must itself keep the bytes written at 8000.
  s.SetViewSize(16384);
  EXPECT_EQ(std::string(static_cast<char*>(s.Memory()) + 8000, 3), "end");
}

// Whether the system still keeps a shared memory object whose name holds the text.
bool SharedMemoryLeft(const std::string& text) {
  // The text is looked for anywhere in the name, so callers need not know the full name the system
  // uses.
  std::vector<platform::DirEntry> entries;
  platform::GetEnv().ListDirectory("/dev/shm", &entries);
  for (const platform::DirEntry& e : entries)
    if (e.name.find(text) != std::string::npos) return true;
  return false;
}

// A named mapping without a file is shared by the processes that map the name and goes with
// the last of them; one that processes left behind when they died starts empty again.
TEST(MappedStreams, ANamedMappingWithoutAFileIsSharedBetweenProcesses) {
  // The process number keeps runs at the same time, and leftovers of earlier runs, from being
  // taken for this one. Searching for the tag without its prefix leaves open how the prefix is
  // stored.
  const std::string tag = "VtShared" + std::to_string(getpid());
  const std::string name = "Local\\" + tag;
  const uint32_t mode = 2 | (4 << 4) | (3 << 8);
  {
    tMappedFileStream s("", 4096, mode, name);
    ExchangeThroughTheView(
        s, [&] { return std::make_unique<tMappedFileStream>("", 4096, mode, name); });
    EXPECT_TRUE(SharedMemoryLeft(tag));
  }
  EXPECT_FALSE(SharedMemoryLeft(tag));

  Child dying([&](Child::Channel&) {
    tMappedFileStream d("", 4096, mode, name);
    d.WriteBuffer("stale", 5);
    // _exit runs no destructors, so the mapping is left as if the process had died, with "stale"
    // still in it.
    _exit(0);  // never closed
    return 0;
  });
  EXPECT_EQ(dying.Wait(), 0);
  EXPECT_TRUE(SharedMemoryLeft(tag));
  {
    // The leftover object is found under the same name, but no living process holds it, so the
    // view must start with zeros instead of "stale". Closing this stream then removes the object.
    tMappedFileStream fresh("", 4096, mode, name);
    EXPECT_EQ(std::string(static_cast<char*>(fresh.Memory()), 5), std::string(5, '\0'));
  }
  EXPECT_FALSE(SharedMemoryLeft(tag));
}

}  // namespace
}  // namespace core::Objects2

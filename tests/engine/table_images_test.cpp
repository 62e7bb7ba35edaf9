// A table's images in the shared cache over real files: the constant part read from the
// cache through the table's files, its upload limits, and record images whose pages grow as
// the log state moves on.
#include "engine/table_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/case_tables.h"
#include "engine/data_io_manager.h"
#include "engine/paged_pool.h"
#include "platform/env.h"
#include "tests/platform/test_support.h"

namespace engine {
namespace {

using platform::testing::TempDir;

// Exercises the cache images directly on plain files of known bytes, without creating a table. The
// fixture makes its context current and sets up a tCRDictionary of 256 KB in a scratch directory,
// on which the images are built. An image attached to a tDBFile with SetCacheImage takes part in
// that file's FileRead; an index image is read on its own. Collect keeps a copy of each cache-read
// notice, so a test can tell how many bytes the cache supplied and for which table. The last test
// does without the fixture and checks the dictionary that activating a context's io sets up.
constexpr uint32_t kReadShared = 0x40;

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // As 13 is odd, the values run through all 256 bytes before they repeat, so a read shifted by
  // fewer than 256 bytes compares unequal.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  return v;
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before a tDBFile opens it.
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<tInfo_CacheRead> g_events;
void Collect(void*, const tEventNotify& n) {
  if (n.event_id == kCacheReadEventId)
    g_events.push_back(*static_cast<const tInfo_CacheRead*>(n.payload));
}

class TableImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    SetCurrentContext(&context_);
    // Notices go to the handler of this context, so it must be set before the first read whose
    // notice a test wants.
    context_.user_info.SetParam({Collect, nullptr});
    dictionary_ = std::make_unique<tCRDictionary>(dir_.path() + "/", context_);
    dictionary_->SetCacheSize(256);
  }
  void TearDown() override {
    // The dictionary holds on to context_ and is destroyed while that context is still the current
    // one.
    dictionary_.reset();
    SetCurrentContext(nullptr);
  }

  TempDir dir_;
  tContextIO context_;
  std::unique_ptr<tCRDictionary> dictionary_;
  int handle_ = 0;  // stands for the table's first handle
};

TEST_F(TableImagesTest, TheConstantPartIsReadFromTheCacheThroughTheTablesFiles) {
  const auto data = Bytes(5000, 1), assoc = Bytes(3000, 2);
  WriteFile(dir_ / "T.ZDT", data);
  WriteFile(dir_ / "T.ZAS", assoc);
  tDBFile zdt(context_.io, kReadShared, dir_ / "T.ZDT");
  tDBFile zas(context_.io, kReadShared, dir_ / "T.ZAS");
  tTabConstImage image(*dictionary_, dir_ / "T", zdt, zas, 256, 2048, &handle_);
  ASSERT_TRUE(image.CanUpLoad());
  // The upload reads both files, so it comes before they are closed; from then on the bytes have
  // to come from the cache.
  ASSERT_TRUE(image.AddToCache());
  zdt.SetCacheImage(&image, kSelData);
  zas.SetCacheImage(&image, kSelAssoc);
  zdt.FileClose();
  zas.FileClose();

  uint8_t out[20];
  // Ten bytes before the end of 5000: the read asks for 20 and, with false as its last argument,
  // returns the 10 that are there.
  zdt.FFileSeek(4990, 0);
  EXPECT_EQ(zdt.FileRead(out, 20, false), 10);
  EXPECT_EQ(std::memcmp(out, &data[4990], 10), 0);
  zas.FFileSeek(0, 0);
  ASSERT_EQ(zas.FileRead(out, 20, true), 20);
  EXPECT_EQ(std::memcmp(out, assoc.data(), 20), 0);
  EXPECT_FALSE(zdt.IsOpened());  // nothing came from the file
  ASSERT_EQ(g_events.size(), 2u);
  // The notice carries the handle pointer given to the image, which is how a handler tells the
  // tables apart.
  EXPECT_EQ(g_events[1].table, &handle_);
  EXPECT_EQ(g_events[1].kind, 1);
  EXPECT_EQ(g_events[1].bytes, 20);
}

TEST_F(TableImagesTest, AnIndexsSegmentArrayIsCachedDecipheredAndSharedByKey) {
  const auto assoc = Bytes(2000, 4);
  WriteFile(dir_ / "T.ZAS", assoc);
  tDBFile zas(context_.io, kReadShared, dir_ / "T.ZAS");
  // Stands in for deciphering. Applied twice it gives the file's bytes back, so a second pass over
  // a shared copy would make the comparison below fail.
  auto flip = [](uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) p[i] ^= 0x5A;
  };
  // Each image covers 40 bytes, from offset 100 for key 1 and from 500 for key 2. The third
  // repeats key 1 and must end up on the same cached copy.
  tIndexRefImage key1(*dictionary_, dir_ / "T", 1, zas, 100, 40, flip, &handle_);
  tIndexRefImage key2(*dictionary_, dir_ / "T", 2, zas, 500, 40, flip, &handle_);
  tIndexRefImage again(*dictionary_, dir_ / "T", 1, zas, 100, 40, flip, &handle_);
  ASSERT_TRUE(key1.AddToCache());
  ASSERT_TRUE(key2.AddToCache());
  ASSERT_TRUE(again.AddToCache());
  EXPECT_EQ(again.Id(), key1.Id());
  EXPECT_NE(key2.Id(), key1.Id());
  // The address stays in use until FreeAddr, so the two calls belong in pairs.
  const uint8_t* keys = again.GetAddr();
  ASSERT_NE(keys, nullptr);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(keys[i], assoc[100 + i] ^ 0x5A) << i;
  again.FreeAddr();
  uint8_t out[4];
  ASSERT_EQ(key2.Read(0, 0, 4, out), 4);
  // Byte 500 of the file is (500 * 13 + 4) mod 256 = 0x68, so the deciphered copy holds 0x32.
  EXPECT_EQ(out[0], assoc[500] ^ 0x5A);
  EXPECT_EQ(g_events.back().kind, 2);
}

TEST_F(TableImagesTest, UploadLimits) {
  WriteFile(dir_ / "T.ZDT", Bytes(5000, 1));
  WriteFile(dir_ / "T.ZAS", Bytes(3000, 2));  // 8 KB in all
  struct Case {
    uint32_t image_kb, pool_kb;
    // The files take 5000 + 3000 = 8000 bytes together, which fits into 8 KB (8192) but not into 7
    // KB (7168). Each limit is tried on its own at 7, and either one is enough to refuse the
    // upload.
    bool allowed;
  } cases[] = {{8, 8, true}, {7, 2048, false}, {256, 7, false}};
  for (const Case& c : cases) {
    tDBFile zdt(context_.io, kReadShared, dir_ / "T.ZDT");
    tDBFile zas(context_.io, kReadShared, dir_ / "T.ZAS");
    tTabConstImage image(*dictionary_, dir_ / "T", zdt, zas, c.image_kb, c.pool_kb, &handle_);
    EXPECT_EQ(image.CanUpLoad(), c.allowed) << c.image_kb << " " << c.pool_kb;
  }
  EXPECT_TRUE(IsRemotePath("\\\\SERVER\\DB\\T"));
  EXPECT_FALSE(IsRemotePath("/db/T"));
}

// The scratch directory as an NFS mount of the mount table.
class NfsScratch : public platform::EnvWrapper {
 public:
  explicit NfsScratch(const std::string& dir) : EnvWrapper(&platform::PosixEnvInstance()) {
    platform::FileInfo info;
    platform::PosixEnvInstance().GetFileInfo(dir, &info);
    // The entry carries the device number the directory really has and its path as spelled on
    // disk, so a lookup has both to go by.
    mount_ = {info.device, dir, "nfs4", "server:/export"};
  }
  uint32_t ListMounts(std::vector<platform::MountEntry>* mounts) override {
    *mounts = {mount_};
    return 0;
  }

 private:
  platform::MountEntry mount_;
};

TEST_F(TableImagesTest, ATableOnANetworkMountIsRemote) {
  // The engine's full names are upper case; the directory on disk is not.
  const std::string name = core::UpperCase(dir_ / "T");
  EXPECT_FALSE(IsRemotePath(name));
  // Declared before the ScopedEnv, so it is destroyed after it and outlives its use as the current
  // environment.
  NfsScratch nfs(dir_.path());
  platform::ScopedEnv scoped(&nfs);
  EXPECT_TRUE(IsRemotePath(name));
}

TEST_F(TableImagesTest, RecordImagePagesGrowWithTheLogState) {
  const auto zdr = Bytes(3 * 4096, 3);
  WriteFile(dir_ / "T.ZDR", zdr);
  tDBFile file(context_.io, kReadShared, dir_ / "T.ZDR");
  // The log state ends 100 bytes into the second page. The image asks for the end through the
  // lambda, so assigning to this variable is enough to move it.
  uint32_t end = 4096 + 100;
  tZDRImage image(
      *dictionary_, dir_ / "T", file, [&] { return end; }, &handle_);
  file.SetCacheImage(&image, 0);
  std::vector<uint8_t> out(8192);
  file.FFileSeek(0, 0);
  // Past the log state's end the file answers alone.
  ASSERT_EQ(file.FileRead(out.data(), 8192, false), 8192);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), zdr.begin()));
  // Looks the page up by its byte offset in the file and gives 0 when it has no slot. The pool
  // lock is held just for the length of the call.
  auto valid = [&](uint32_t page) {
    tPoolLock lock(*image.Pool());
    tPagedPool pp(*image.Pool(), dictionary_->CacheSizeKB());
    const int32_t slot = pp.FindPage(image.Id(), page);
    return slot < 0 ? 0u : pp.ValidLength(static_cast<uint32_t>(slot));
  };
  // The first read still cached what the log state covered: 4196 - 4096 = 100 bytes of this page.
  EXPECT_EQ(valid(4096), 100u);
  end = 3 * 4096;  // more images were written and the log state moved
  file.FFileSeek(4096, 0);
  ASSERT_EQ(file.FileRead(out.data(), 8192, true), 8192);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), zdr.begin() + 4096));
  // The same page was topped up from 100 bytes to its full size instead of keeping its old valid
  // length.
  EXPECT_EQ(valid(4096), 4096u);
  EXPECT_EQ(file.Position(), 4096 + 8192);
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back().kind, 3);
  EXPECT_EQ(g_events.back().bytes, 4096);  // the page cached before
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(PageCacheBinding, ActivateAttachesTheDictionaryToTheWorkDirectoryByDefault) {
  TempDir dir;
  tContextIO context;
  SetCurrentContext(&context);
  // The fourth argument, 64, is the cache size that the dictionary must report below.
  context.io.SetParams(800, 5, 3, 64, dir.path(), "ST1");
  ASSERT_EQ(context.io.Activate(), 0) << context.error_info.Info().os_code;
  auto* d = dynamic_cast<tCRDictionary*>(context.io.Dictionary());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->CacheSizeKB(), 64u);
  EXPECT_EQ(d->Directory(), context.io.WorkDirectory());
  // The context is a local, so the current-context pointer is cleared before it goes out of scope.
  SetCurrentContext(nullptr);
}

}  // namespace
}  // namespace engine

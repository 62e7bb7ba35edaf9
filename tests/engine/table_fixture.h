// A started engine over a scratch directory for table tests, with helpers that build tables
// and write their constant part the way a pack leaves it. The directory is in memory unless a
// test asks for real files (other processes, the page cache, facts of the file system).
#ifndef TESTS_ENGINE_TABLE_FIXTURE_H_
#define TESTS_ENGINE_TABLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "engine/byte_order.h"
#include "engine/engine_entry.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/index_builder.h"
#include "engine/table.h"
#include "engine/table_layout.h"
#include "engine/table_manager.h"
#include "engine/table_views.h"
#include "tests/engine/memory_engine.h"
#include "tests/platform/test_support.h"

namespace engine::testing {

inline tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t key = 0) {
  tElemDesc e;
  SetElemName(e, name);
  e.type = type;
  e.size = size;
  e.flags = key;
  return e;
}

class TableTest : public ::testing::Test {
 protected:
  explicit TableTest(bool on_disk = false) {
    if (on_disk) return;
    memory_.emplace();
    scoped_.emplace(&memory_->memory);
    dir_ = Scratch("/mem");
  }
  void SetUp() override {
    init_.temp_directory = dir_.path();
    init_.station_name = "ST1";
    init_.trans_directory = dir_.path();
    init_.mode = kZnModeTransactions;
    ASSERT_EQ(znCreate(context_), 0);
    ASSERT_EQ(znInit(context_, &init_), 0);
  }
  void TearDown() override { znShut(context_); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  // NAME text 10, CODE long word; `keyed` makes NAME a key with duplicates.
  tTableHandle Create(const std::string& name, bool keyed = false, uint32_t mode = kOmShared) {
    tTableHandle h = nullptr;
    EXPECT_EQ(amTableCreate(Path(name), "", "", h,
                            {Field("NAME", 0, 10, keyed ? 1 : 0), Field("CODE", 8, 4)}, mode, ""),
              0);
    return h;
  }
  // The file of `kind` of table `name`, as the engine names it.
  std::string File(const std::string& name, int kind) const {
    std::string canonical;
    amCanonizeName(canonical, Path(name));
    return amSysFileName(canonical, kind);
  }
  // An empty constant part: associator and data file of storage kind `storage`.
  void WriteConstPart(const std::string& name, bool indexed, uint32_t storage = kStoreTrim,
                      uint16_t record_length = 17) {
    std::vector<uint8_t> asso(kAssocHeaderSize + 4 + 2 * kKeyHeadSize, 0);  // empty key heads
    WriteAssocHeader({0, 2, indexed}, asso.data());
    Write(File(name, kTfAssoc), asso);
    tDataHeader data;
    data.storage = storage;
    data.record_length = record_length;
    Write(File(name, kTfData), BuildDataFile(data, {}));
  }
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    tDBFile* f = nullptr;
    ASSERT_EQ(amCreate(path, f), 0);
    ASSERT_EQ(amWriteFile(f, 0, bytes.data(), true, static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    amClose(f);
  }
  std::vector<uint8_t> Read(const std::string& path) {
    tDBFile* f = nullptr;
    EXPECT_EQ(amOpen(path, kZnOpenShared | kZnOpenReadOnly, f), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(0, amFileLength(f))));
    if (!bytes.empty()) amReadFile(f, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    amClose(f);
    return bytes;
  }
  // Writes `records` (record number first) as the constant part of a table opened without
  // sharing, storage kind 1 (or `storage`), the way a bulk load leaves it, and builds its indexes unless
  // `index` is false. The log head follows the new constant part.
  tZnResult LoadConstPart(tTab& t, const std::vector<std::vector<uint8_t>>& records,
                          bool index = true, tVile* duplicates = nullptr,
                          uint32_t storage = kStoreTrim) {
    for (int kind : {kTfAssoc, kTfData}) {
      t.CloseFile(kind);
      tDBFile* f = nullptr;
      EXPECT_EQ(amCreate(t.SysFileName(kind), f), 0);
      amClose(f);
      EXPECT_EQ(t.OpenWritten(kind), 0);
    }
    t.SetStorage(storage, {}, {});
    t.SetConstPart(0, 0, 0, 0xFFFFFFFF);
    auto data = t.BuildZdtAr();
    auto offsets = t.BuildAssoAr();
    data->StartScan(true);
    offsets->StartScan(kScanWrite, 0);
    uint32_t crc = 0xFFFFFFFF, surrogate = 0;
    for (const std::vector<uint8_t>& r : records) {
      PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
      data->PutNext(r.data());
      crc = core::UpDateCRC(crc, r.data(), r.size());
      if (t.SurrogateOffset() != 0)
        surrogate = std::max(surrogate, GetU32(&r[t.SurrogateOffset()]));
    }
    PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
    data->Flush();
    offsets->FlushBuf();
    const auto n = static_cast<uint32_t>(records.size());
    t.SetConstPart(n, static_cast<uint32_t>(data->Length()), surrogate, crc);
    t.SetState(kTsHasConst);
    t.ClearState(kTsIndexed);
    if (tZnResult rc = t.VetlanDataHead(); rc < 0) return rc;
    if (tZnResult rc = t.VetlanAssoHead(false); rc < 0) return rc;
    t.LogState() = tLogState();
    t.LogState().total = n;
    t.LogState().surrogate = surrogate;
    if (tZnResult rc = t.WriteLogHead(); rc < 0) return rc;
    return index ? BuildTableIndexes(t, 0, duplicates) : 0;
  }
  // A record of the NAME/CODE table.
  static std::vector<uint8_t> Record(uint32_t number, const std::string& name, uint32_t code) {
    std::vector<uint8_t> r(17, ' ');
    PutU24(r.data(), number);
    std::memcpy(&r[3], name.data(), std::min<size_t>(name.size(), 10));
    PutU32(&r[13], code);
    return r;
  }
  tTableManager& Manager() { return *CurrentTableManager(); }
  const std::string& ErrorName() { return context_->error_info.Info().error_name; }

  std::optional<MemoryEngine> memory_;
  std::optional<platform::ScopedEnv> scoped_;
  platform::testing::TempDir disk_;
  Scratch dir_{disk_.path()};
  INIT init_;
  tZnContext* context_ = nullptr;
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_TABLE_FIXTURE_H_

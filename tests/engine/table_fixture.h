// A started engine over a scratch directory for table tests, with helpers that build tables
// and write their constant part the way a pack leaves it.
#ifndef TESTS_ENGINE_TABLE_FIXTURE_H_
#define TESTS_ENGINE_TABLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_entry.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/table.h"
#include "engine/table_layout.h"
#include "engine/table_manager.h"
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
  tTableManager& Manager() { return *CurrentTableManager(); }
  const std::string& ErrorName() { return context_->error_info.Info().error_name; }

  platform::testing::TempDir dir_;
  INIT init_;
  tZnContext* context_ = nullptr;
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_TABLE_FIXTURE_H_

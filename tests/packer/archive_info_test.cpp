// The description files of a database archive against fixed bytes, and damaged ones refused.
#include "packer/archive_info.h"

#include <gtest/gtest.h>

namespace packer::testing {
namespace {

using namespace std::string_literals;

TEST(ArchiveInfo, BackupInfBytes) {
  // The layout is a version byte 1, the folder after its length byte (7), the name after its
  // length byte (4), then the flags byte. The literals are split because "\x07D" would be read as
  // the single escape 0x7D.
  const std::string golden = "\x01\x07" "D:\\SHOP" "\x04" "SHOP" "\x03"s;
  std::string bytes;
  ASSERT_TRUE(StoreArchiveInfo({"D:\\SHOP", "SHOP", kArchiveHasIndexes | kArchiveHasService}, bytes));
  EXPECT_EQ(bytes, golden);
  tArchiveInfo info;
  ASSERT_TRUE(RestoreArchiveInfo(golden, info));
  EXPECT_EQ(info.folder, "D:\\SHOP");
  EXPECT_EQ(info.name, "SHOP");
  EXPECT_EQ(info.flags, 3);
  // A length byte holds at most 255, so a folder of 256 characters is refused rather than cut.
  EXPECT_FALSE(StoreArchiveInfo({std::string(256, 'A'), "SHOP", 0}, bytes));
}

TEST(ArchiveInfo, DamagedBackupInfIsRefused) {
  const std::string damaged[] = {
      ""s,
      "\x02\x07" "D:\\SHOP" "\x04" "SHOP" "\x03"s,  // another version
      "\x01\x07" "D:\\SHOP" "\x04" "SHOP"s,          // no flags
      "\x01\x07" "D:\\SHOP" "\x09" "SHOP" "\x03"s,  // name past the end
      "\x01\xFF" "D:"s,                               // folder past the end
      "\x01\x07" "D:\\SHOP" "\x04" "SHOP" "\x03\x00"s,  // bytes after the flags
      "\x01\x00\x04" "SHOP" "\x00"s,                 // no folder
  };
  for (const std::string& d : damaged) {
    // The preset values show that a refused record leaves the caller's folder as it was.
    tArchiveInfo info{"keep", "keep", 9};
    EXPECT_FALSE(RestoreArchiveInfo(d, info)) << d.size();
    EXPECT_EQ(info.folder, "keep");
  }
}

TEST(ArchiveInfo, FilesInfBytes) {
  // There is no version and no count here: a name follows its length byte (0x10 is 16, 0x0A is
  // 10), and the list runs to the end of the data.
  const std::string golden = "\x10" "D:\\SHOP\\SHOP.ZST" "\x0A" "E:\\X\\A.ZDT"s;
  std::string bytes;
  ASSERT_TRUE(StoreFilesInfo({"D:\\SHOP\\SHOP.ZST", "E:\\X\\A.ZDT"}, bytes));
  EXPECT_EQ(bytes, golden);
  std::vector<std::string> names;
  ASSERT_TRUE(RestoreFilesInfo(golden, names));
  EXPECT_EQ(names, (std::vector<std::string>{"D:\\SHOP\\SHOP.ZST", "E:\\X\\A.ZDT"}));
  for (const std::string& d : {""s, "\x00"s, golden + "\x05" "AB"s, "\x10" "D:"s}) {
    EXPECT_FALSE(RestoreFilesInfo(d, names)) << d.size();
  }
  EXPECT_FALSE(StoreFilesInfo({""}, bytes));
}

TEST(ArchiveInfo, ServiceInfBytes) {
  // The 16-bit code length 2 comes first, low byte first. The codes then stand without length
  // bytes, while a text has its own: 0x0E is 14, and 0 is an allowed empty text.
  const std::string golden = "\x02\x00" "AB" "\x0E" "D:\\M\\A.SCR - x" "CD" "\x00"s;
  std::string bytes;
  ASSERT_TRUE(StoreServiceInfo(2, {{"AB", "D:\\M\\A.SCR - x"}, {"CD", ""}}, bytes));
  EXPECT_EQ(bytes, golden);
  uint16_t length = 0;
  std::vector<tServiceEntry> entries;
  ASSERT_TRUE(RestoreServiceInfo(golden, length, entries));
  EXPECT_EQ(length, 2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].code, "AB");
  EXPECT_EQ(entries[0].text, "D:\\M\\A.SCR - x");
  EXPECT_EQ(entries[1].text, "");
  for (const std::string& d : {""s, "\x02"s, "\x02\x00" "A"s, "\x02\x00" "AB"s, "\x02\x00" "AB\x05" "x"s}) {
    EXPECT_FALSE(RestoreServiceInfo(d, length, entries)) << d.size();
  }
  // A code of three characters cannot be stored when the common length is 2.
  EXPECT_FALSE(StoreServiceInfo(2, {{"ABC", ""}}, bytes));
}

}  // namespace
}  // namespace packer::testing
